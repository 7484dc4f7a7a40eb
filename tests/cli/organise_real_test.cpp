// The party, space and project commands and `tresk import` against a real
// `treskd`: what the user sees, and what the daemon stored, read back with
// the same tool.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <regex>

#include "real_vault.hpp"

#ifdef TRESKD_BIN

namespace tresk::cli::e2e {
namespace {

using OrganiseReal = RealVaultTest;

// The id at the start of a header line ("<id>  ...").
std::string leading_id(const std::string& text) { return text.substr(0, text.find(' ')); }

// The whole text has to match, in lower case, with a 4 opening the third group and 8, 9, a or b
// opening the fourth, the version 4 layout. Empty output fails here too: `leading_id` returns ""
// for it, and returns the whole text when there is no space. The pattern is static, so it is
// compiled once.
bool is_uuid(const std::string& text) {
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(text, uuid);
}

// ---------------------------------------------------------------------------
// parties

TEST_F(OrganiseReal, PartiesAreCreatedListedEditedMergedAndDeleted) {
  // This exact text holds only while the vault has no party, so the check has to come before the
  // first `party add`.
  EXPECT_EQ(tresk({"party", "list"}).out, "(no parties)\n");
  Result r = tresk({"party", "add", "--kind", "org", "Acme Corp", "--legal-name", "Acme Corporation Ltd", "--domain",
                    "acme.example", "--phone", "+1 555 0100"});
  // An ASSERT, because the commands and expected strings below are built from the id in this
  // output. The daemon's log joins the failure message, since the cause may lie on that side.
  ASSERT_EQ(r.status, 0) << r.err << daemon_log();
  const std::string acme = leading_id(r.out);
  EXPECT_TRUE(is_uuid(acme)) << r.out;
  EXPECT_EQ(r.out, acme + "  [org]  Acme Corp\n  legal:   Acme Corporation Ltd\n  domain:  acme.example\n"
                          "  phone:   +1 555 0100\n");
  r = tresk({"party", "add", "--kind", "person", "Jane Doe"});
  const std::string jane = leading_id(r.out);
  EXPECT_EQ(r.out, jane + "  [person]  Jane Doe\n");
  r = tresk({"party", "add", "--kind", "org", "ACME"});
  const std::string dup = leading_id(r.out);
  ASSERT_TRUE(is_uuid(dup)) << r.out << r.err;

  r = tresk({"party", "list"});
  // The list pads the kind to the width of "person", giving "[org   ]", while the single-party
  // block prints "[org]". The two forms are not interchangeable in expected strings.
  EXPECT_TRUE(has(r.out, acme + "  [org   ] Acme Corp\n")) << r.out;
  EXPECT_TRUE(has(r.out, jane + "  [person] Jane Doe\n")) << r.out;
  // One line per party: Acme Corp, Jane Doe and ACME. The merge further down is checked against
  // this count.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;

  // Edit: a new value, a cleared one, and a field the party lacked.
  r = tresk({"party", "edit", acme, "--name", "Acme", "--clear-phone", "--email", "billing@acme.example"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The phone line is gone and an email line has appeared, while the legal name and domain, which
  // the edit did not mention, keep their values.
  EXPECT_EQ(r.out, acme + "  [org]  Acme\n  legal:   Acme Corporation Ltd\n  domain:  acme.example\n"
                          "  email:   billing@acme.example\n");
  // A separate `show` reads the party back, so an edit that was echoed but not stored would fail
  // here.
  EXPECT_EQ(tresk({"party", "show", acme}).out, r.out);

  // Links from a secret, by role, shown through the secret's block.
  add("ACME_API", "v", {"--kind", "api-key"});
  r = tresk({"party", "link", "ACME_API", acme});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("name:       ACME_API\n")) << r.out;
  r = tresk({"party", "link", "ACME_API", jane, "--role", "owner", "--primary"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The duplicate needs a link of its own, or the merge below would have nothing to re-link.
  // ACME_API now has three linked parties: Acme, Jane and the duplicate.
  r = tresk({"party", "link", "ACME_API", dup, "--role", "billing"});
  EXPECT_EQ(r.status, 0) << r.err;

  // Merge: a preview writes nothing, --apply folds the duplicate in and
  // re-links the secret.
  r = tresk({"party", "merge", acme, dup});
  EXPECT_EQ(r.status, 0) << r.err;
  // The first id given is the survivor and the ones after it are absorbed, so the order of the
  // arguments decides which name and id live on.
  EXPECT_TRUE(r.out.starts_with("survivor: Acme (" + acme + ")\n  absorb  ACME  (" + dup + ")\n")) << r.out;
  EXPECT_TRUE(has(r.out, "  1 secret(s) re-linked:\n    - ACME_API\n")) << r.out;
  EXPECT_TRUE(r.out.ends_with("\nPreview only — nothing written. Re-run with --apply.\n")) << r.out;
  // The duplicate is still listed after the preview, which shows that the run without --apply
  // changed nothing.
  EXPECT_TRUE(has(tresk({"party", "list"}).out, dup));
  r = tresk({"party", "merge", acme, dup, "--apply"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("\nMerged. The absorbed ids still resolve to the survivor.\n")) << r.out;
  r = tresk({"party", "list"});
  EXPECT_FALSE(has(r.out, "  ACME\n")) << r.out;
  // Three parties less the absorbed one leaves two lines, Acme and Jane.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
  // The absorbed id still resolves to the survivor.
  EXPECT_TRUE(tresk({"party", "show", dup}).out.starts_with(acme + "  [org]  Acme\n"));
  // Ids that name no live party are reported, not merged.
  for (const std::string& gone : {dup, std::string("nope")}) {
    // One id was absorbed a moment ago and the other never existed. Both get the same skip line
    // and status 0, even with --apply, so a caller has to read the output to learn that nothing
    // was folded in.
    r = tresk({"party", "merge", acme, gone, "--apply"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "survivor: Acme (" + acme + ")\n  skip    " + gone +
                         "  (already merged)\n  no secrets are linked to the absorbed projects\n\n"
                         "Merged. The absorbed ids still resolve to the survivor.\n");
  }

  // An organisation and a person are never one party.
  r = tresk({"party", "merge", jane, acme});
  // The refusal comes without --apply, so mixed kinds are already rejected at the preview stage.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "an organization and a person are not the same entity")) << r.err;
  EXPECT_EQ(r.out, "");

  // Unlink takes every role of the party off the secret: merging the
  // person into another person then re-links nothing.
  r = tresk({"party", "unlink", "ACME_API", jane});
  EXPECT_EQ(r.status, 0) << r.err;
  // Joe is needed as a survivor of the same kind, because Jane cannot be merged into an
  // organisation.
  const std::string joe = leading_id(tresk({"party", "add", "--kind", "person", "Joe"}).out);
  r = tresk({"party", "merge", joe, jane});
  // The absorbed name becomes an alias of the survivor. This merge is only a preview, so Jane
  // stays a live party and the delete below acts on her own record, not on Joe's.
  EXPECT_TRUE(has(r.out, "  absorb  Jane Doe  (" + jane + ")\n  aliases kept on the survivor: Jane Doe\n"
                         "  no secrets are linked to the absorbed projects\n"))
      << r.out << r.err;

  // Delete echoes the typed id; the party is gone from the list.
  r = tresk({"party", "rm", jane});
  EXPECT_EQ(r.out, "deleted party " + jane + "\n");
  EXPECT_FALSE(has(tresk({"party", "list"}).out, jane));

  // Errors print nothing on standard output.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"party", "show", "00000000-0000-4000-8000-000000000000"},
           {"party", "edit", "nope", "--name", "x"},
           {"party", "rm", "nope"},
           {"party", "link", "NO_SECRET", acme}}) {
    // The cases are a well-formed id that no party has, a malformed id for edit and for rm, and a
    // link whose party is real but whose secret is not. `args[1]`, the subcommand, tells in a
    // failure message which case broke.
    r = tresk(args);
    EXPECT_EQ(r.status, 1) << args[1] << ": " << r.out;
    EXPECT_TRUE(r.err.starts_with("error: ")) << args[1] << ": " << r.err;
    EXPECT_EQ(r.out, "") << args[1];
  }
}

// ---------------------------------------------------------------------------
// spaces

TEST_F(OrganiseReal, SpacesAnchorListShowEditAndDelete) {
  EXPECT_EQ(tresk({"space", "list"}).out, "no spaces yet — `tresk space new <name>`\n");
  add("STRIPE_KEY", "a");
  add("DB", "b");
  add("OTHER", "c");
  // This provider value is what the Payments space filters on below; without it that space would
  // count 0 secrets.
  ASSERT_EQ(tresk({"inventory", "STRIPE_KEY", "--provider", "stripe"}).status, 0);
  Result r = tresk({"party", "add", "--kind", "org", "Acme"});
  const std::string acme = leading_id(r.out);
  r = tresk({"project", "add", "Checkout Flow"});
  const std::string checkout = leading_id(r.out);

  r = tresk({"space", "new", "Work"});
  ASSERT_EQ(r.status, 0) << r.err << daemon_log();
  const std::string work = leading_id(r.out);
  EXPECT_EQ(r.out, work + "  Work\n");
  // The flag given to `space new` picks the anchor: --provider makes a filter, --party an account
  // and --project a project. Work above was made with no flag and is manual.
  r = tresk({"space", "new", "Payments", "--provider", "stripe"});
  const std::string payments = leading_id(r.out);
  r = tresk({"space", "new", "Acme things", "--party", acme});
  const std::string acme_space = leading_id(r.out);
  // The project is named by its slug here, "checkout-flow" from "Checkout Flow", yet the list
  // below prints the project's id as the anchor.
  r = tresk({"space", "new", "Checkout", "--project", "checkout-flow"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string checkout_space = leading_id(r.out);
  r = tresk({"space", "new", "Broken", "--project", "no-such-project"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: no project matches 'no-such-project' — `tresk project list` shows what exists\n");

  r = tresk({"space", "edit", work, "--add", "DB", "--add", "OTHER"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, work + "  Work\n");
  r = tresk({"space", "list"});
  // The counts follow from the anchors: Work has the two secrets added by hand, Payments has the
  // one whose provider is stripe, and the other two have 0 because no secret is linked to that
  // party or project.
  EXPECT_TRUE(has(r.out, work + "  Work                       2 secret(s)  [manual]\n")) << r.out;
  EXPECT_TRUE(has(r.out, payments + "  Payments                   1 secret(s)  [filter provider=stripe]\n")) << r.out;
  EXPECT_TRUE(has(r.out, acme_space + "  Acme things                0 secret(s)  [account " + acme + "]\n")) << r.out;
  EXPECT_TRUE(has(r.out, checkout_space + "  Checkout                   0 secret(s)  [project " + checkout + "]\n"))
      << r.out;

  // show finds a space by id or by slug.
  r = tresk({"space", "show", "work"});
  EXPECT_EQ(r.out, work + "  Work\n  anchor:  manual\n  2 secret(s):\n    - DB\n    - OTHER\n");
  EXPECT_EQ(tresk({"space", "show", work}).out, r.out);
  r = tresk({"space", "show", "nothing"});
  EXPECT_EQ(r.err, "error: no space matches 'nothing'\n");

  r = tresk({"space", "edit", work, "--remove", "DB", "--name", "Work stuff", "--confidential", "true"});
  // Edit prints only the header line, so the removed member and the confidential flag can be seen
  // only through the `show` that follows.
  EXPECT_EQ(r.out, work + "  Work stuff\n");
  r = tresk({"space", "show", work});
  // The confidential flag adds a line but does not hide the name from the person at the command
  // line.
  EXPECT_EQ(r.out, work + "  Work stuff\n  anchor:  manual\n  name withheld from the model\n  1 secret(s):\n"
                          "    - OTHER\n");
  EXPECT_EQ(tresk({"space", "edit", work}).err, "error: nothing to change — pass at least one flag\n");
  r = tresk({"space", "edit", "no-such-space", "--name", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");

  r = tresk({"space", "rm", payments});
  EXPECT_EQ(r.out, "deleted\n");
  EXPECT_FALSE(has(tresk({"space", "list"}).out, payments));
  // The secrets the space showed are untouched.
  EXPECT_TRUE(has(tresk({"list"}).out, "STRIPE_KEY"));
}

// ---------------------------------------------------------------------------
// projects

TEST_F(OrganiseReal, ProjectsByIdSlugAndAliasThroughTheirWholeLife) {
  EXPECT_EQ(tresk({"project", "list"}).out, "no projects yet — `tresk project add <name>`\n");
  Result r = tresk({"party", "add", "--kind", "org", "Acme"});
  const std::string acme = leading_id(r.out);
  r = tresk({"project", "add", "Atlas Web", "--alias", "atl", "--party", acme, "--repo", "/src/atlas"});
  ASSERT_EQ(r.status, 0) << r.err << daemon_log();
  const std::string atlas = leading_id(r.out);
  // The slug is derived from the name: "Atlas Web" is put in lower case and its space becomes a
  // hyphen. Lookups below rely on that form.
  EXPECT_EQ(r.out, atlas + "  Atlas Web\n  slug:    atlas-web\n  aka:     atl\n  account: " + acme +
                       "\n  repo:    /src/atlas\n");
  r = tresk({"project", "add", "Vega"});
  const std::string vega = leading_id(r.out);
  r = tresk({"project", "add", "Vega old"});
  const std::string vega_old = leading_id(r.out);

  // The same project by id, by slug (after slugging), by alias in any case.
  for (const std::string& ref : {atlas, std::string("atlas-web"), std::string("  Atlas WEB! "), std::string("ATL")}) {
    // "  Atlas WEB! " slugs to "atlas-web" once the outer spaces and the punctuation are dropped
    // and the case is lowered, and "ATL" reaches the alias "atl" regardless of case.
    r = tresk({"project", "show", ref});
    EXPECT_EQ(r.status, 0) << ref << ": " << r.err;
    EXPECT_TRUE(r.out.starts_with(atlas + "  Atlas Web\n")) << ref << ": " << r.out;
  }
  // A reference of spaces only counts as missing, with an error different from the one for a name
  // that matches nothing.
  r = tresk({"project", "show", "   "});
  EXPECT_EQ(r.err, "error: project id or slug required\n");
  r = tresk({"project", "show", "zeta"});
  EXPECT_EQ(r.err, "error: no project matches 'zeta' — `tresk project list` shows what exists\n");
  // A reference shaped like an id gets the "Not found" error, not the "no project matches" text
  // that a plain word such as "zeta" gets.
  r = tresk({"project", "show", "00000000-0000-4000-8000-00000000abcd"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("error: Not found")) << r.err;

  // Edit: rename keeps the id; archive hides it from the plain list.
  r = tresk({"project", "edit", "atl", "--name", "Atlas", "--clear-repo", "--remove-alias", "atl", "--alias",
             "atlas-site", "--confidential", "true"});
  // The project is addressed by the alias "atl" that this same command removes, so the reference
  // has to be resolved before the change is applied.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with(atlas + "  Atlas\n")) << r.out;
  // The old name stays as an alias; the removed one goes.
  EXPECT_TRUE(has(r.out, "  aka:     Atlas Web, atlas-site\n")) << r.out;
  // The former name still finds the project after the rename, so references written under it keep
  // working.
  EXPECT_TRUE(tresk({"project", "show", "atlas web"}).out.starts_with(atlas + "  Atlas\n"));
  EXPECT_FALSE(has(r.out, "repo:")) << r.out;
  EXPECT_TRUE(r.out.ends_with("  name withheld from the model (id stays usable)\n")) << r.out;
  EXPECT_EQ(tresk({"project", "edit", "vega"}).err, "error: nothing to change — pass at least one flag\n");
  EXPECT_EQ(tresk({"project", "edit", "vega", "--archive", "--unarchive"}).err,
            "error: --archive and --unarchive are mutually exclusive\n");
  r = tresk({"project", "edit", "vega-old", "--archive"});
  EXPECT_TRUE(has(r.out, "  status:  archived\n")) << r.out;
  r = tresk({"project", "list"});
  // Archiving hides a project from the plain list only. Vega is still there, which also shows that
  // the contradictory --archive --unarchive call above changed nothing.
  EXPECT_FALSE(has(r.out, vega_old)) << r.out;
  EXPECT_TRUE(has(r.out, vega + "  Vega\n")) << r.out;
  EXPECT_TRUE(has(tresk({"project", "list", "--all"}).out, vega_old + "  Vega old (archived)\n"));

  // Links from secrets show in the secret's block.
  add("API", "v");
  r = tresk({"project", "link", "API", "vega"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "projects:   1 linked\n  - " + vega + "\n")) << r.out;
  // An archived project can still be linked. The secret now points at both projects, and the merge
  // below has to reduce that to one link.
  r = tresk({"project", "link", "API", "vega-old"});
  EXPECT_TRUE(has(r.out, "projects:   2 linked\n")) << r.out;
  r = tresk({"project", "link", "NO_SECRET", "vega"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("error: Not found")) << r.err;

  // Merge: the same project named twice is skipped; a real merge re-links.
  r = tresk({"project", "merge", "vega", "Vega", vega});
  // "Vega" and the id both resolve to the survivor itself. With no name left to absorb, the
  // command prints neither a survivor header nor the preview notice.
  EXPECT_EQ(r.out,
            "  skip    Vega  (already part of the survivor)\n"
            "  skip    " + vega + "  (already part of the survivor)\n"
            "nothing to merge — every name given already resolves to the survivor\n");
  r = tresk({"project", "merge", "vega", "vega-old"});
  EXPECT_TRUE(r.out.starts_with("survivor: Vega (" + vega + ")\n  absorb  Vega old  (" + vega_old + ")\n")) << r.out;
  EXPECT_TRUE(r.out.ends_with("Preview only — nothing written. Re-run with --apply.\n")) << r.out;
  r = tresk({"project", "merge", "vega", "vega-old", "--apply"});
  EXPECT_TRUE(has(r.out, "  1 secret(s) re-linked:\n    - API\n")) << r.out;
  EXPECT_TRUE(r.out.ends_with("Merged. The absorbed ids still resolve to the survivor.\n")) << r.out;
  r = tresk({"describe", "API"});
  // API was linked to both projects before the merge. The count drops from 2 to 1, so the moved
  // link coincides with the existing one instead of doubling it.
  EXPECT_TRUE(has(r.out, "projects:   1 linked\n  - " + vega + "\n")) << r.out;
  // An absorbed project is missing even with --all, unlike an archived one, which --all shows.
  EXPECT_FALSE(has(tresk({"project", "list", "--all"}).out, vega_old));

  r = tresk({"project", "unlink", "API", "vega"});
  // With the last link gone the block has no projects line at all, rather than one that says 0.
  EXPECT_FALSE(has(r.out, "projects:")) << r.out;

  // Delete is soft: the project is gone from both lists.
  r = tresk({"project", "rm", "atlas"});
  EXPECT_EQ(r.out, "deleted\n") << r.err;
  EXPECT_FALSE(has(tresk({"project", "list", "--all"}).out, atlas));
}

// Project labels on secrets are turned into real projects and links. The test previews both ways
// of reading a composite label, applies the split one, then applies again to show that a second
// run finds nothing to do.
TEST_F(OrganiseReal, BackfillPreviewsAppliesAndThenChangesNothing) {
  add("ONE", "1");
  add("TWO", "2");
  add("THREE", "3");
  add("FOUR", "4");
  // The labels cover three cases. Vega also stands alone as the label of TWO, in another case, and
  // "Atlas + Vega" is split; API stands alone nowhere, and "Atlas + API" stays whole. FOUR has no
  // label and must not appear in the plan.
  ASSERT_EQ(tresk({"inventory", "ONE", "--project", "Atlas + Vega"}).status, 0);
  ASSERT_EQ(tresk({"inventory", "TWO", "--project", "vega"}).status, 0);
  ASSERT_EQ(tresk({"inventory", "THREE", "--project", "Atlas + API"}).status, 0);
  const std::string atlas = leading_id(tresk({"project", "add", "Atlas"}).out);

  Result r = tresk({"project", "backfill"});
  ASSERT_EQ(r.status, 0) << r.err << daemon_log();
  // Atlas exists already, so its line carries an id; "(new)" stands in for projects that have none
  // yet. "Vega" and "vega" lead to one project. That gives 2 creations and 4 links: two for ONE,
  // one each for TWO and THREE.
  EXPECT_EQ(r.out,
            "  link    ONE  → Atlas (" + atlas + ")\n"
            "  create  project 'Vega'\n"
            "  link    ONE  → Vega (new)\n"
            "  link    TWO  → Vega (new)\n"
            "  create  project 'Atlas + API'\n"
            "  link    THREE  → Atlas + API (new)\n"
            "would create 2 project(s) and add 4 link(s); 0 already linked — pass --apply to write\n");
  // Only Atlas is listed and ONE has no links, so neither the plan nor the --no-split plan after
  // it was written.
  EXPECT_EQ(tresk({"project", "list"}).out, atlas + "  Atlas\n");
  EXPECT_FALSE(has(tresk({"describe", "ONE"}).out, "projects:"));
  // Kept whole, the composite label is one project of its own.
  r = tresk({"project", "backfill", "--no-split"});
  EXPECT_TRUE(has(r.out, "  create  project 'Atlas + Vega'\n  link    ONE  → Atlas + Vega (new)\n")) << r.out;
  EXPECT_EQ(tresk({"project", "list"}).out, atlas + "  Atlas\n");

  r = tresk({"project", "backfill", "--apply"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "created 2 project(s), added 4 link(s); 0 already linked\n")) << r.out;
  r = tresk({"project", "list"});
  EXPECT_TRUE(has(r.out, "  Vega\n") && has(r.out, "  Atlas + API\n")) << r.out;
  const std::string vega = leading_id(tresk({"project", "show", "vega"}).out);
  EXPECT_TRUE(has(tresk({"describe", "ONE"}).out, "projects:   2 linked\n  - " + atlas + "\n  - " + vega + "\n"));
  EXPECT_TRUE(has(tresk({"describe", "TWO"}).out, "projects:   1 linked\n  - " + vega + "\n"));
  // The daemon names the label after the first linked project.
  EXPECT_TRUE(has(tresk({"describe", "ONE"}).out, "project:    Atlas\n"));
  // TWO was labelled "vega" by hand; it now reads "Vega", the stored name of its project.
  EXPECT_TRUE(has(tresk({"describe", "TWO"}).out, "project:    Vega\n"));

  const std::string projects_before = tresk({"project", "list", "--all"}).out;
  r = tresk({"project", "backfill", "--apply"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The three labels are those of ONE, TWO and THREE. ONE counts once although it has two links,
  // because its label is now just "Atlas".
  EXPECT_TRUE(r.out.ends_with("nothing to backfill (3 label(s) already linked)\n")) << r.out;
  EXPECT_EQ(tresk({"project", "list", "--all"}).out, projects_before);
  EXPECT_TRUE(has(tresk({"describe", "ONE"}).out, "projects:   2 linked\n"));
  // Splitting makes no difference any more: ONE's composite label has been replaced, and "Atlas +
  // API" is itself the name of a project.
  EXPECT_EQ(tresk({"project", "backfill", "--no-split"}).out, r.out);
}

// ---------------------------------------------------------------------------
// import

TEST_F(OrganiseReal, DotenvUnderEachConflictPolicy) {
  add("API_KEY", "old");
  const fs::path env = home_.dir() / "app.env";
  write_file(env, "# app settings\nAPI_KEY=new-key\nexport DB_URL=\"postgres://u:p@h/db\"\nEMPTY=\nQUOTED='a b'\n");

  // abort: the other items go in, the conflict is named, not overwritten,
  // and the error says what was sent.
  Result r = tresk({"import", "dotenv", env.string()});
  EXPECT_EQ(r.status, 1) << r.out;
  // With no --on-conflict the run behaves as abort, but it is not all or nothing: DB_URL, EMPTY
  // and QUOTED are the 3 imported, and the status is still 1 because of API_KEY.
  EXPECT_EQ(r.err,
            "error: 1 name is already in the vault and was not imported: 'API_KEY' (use --on-conflict update or "
            "--on-conflict skip to import it); the other items were sent: imported 3 secrets, skipped 0, errored 0\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(value_of("API_KEY"), "old");
  // The stored value has lost the `export` prefix and the double quotes of the file.
  EXPECT_EQ(value_of("DB_URL"), "postgres://u:p@h/db");

  // skip: nothing that exists is touched.
  r = tresk({"import", "dotenv", env.string(), "--on-conflict", "skip"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("imported ")) << r.out;
  EXPECT_EQ(value_of("API_KEY"), "old");
  EXPECT_EQ(value_of("DB_URL"), "postgres://u:p@h/db");
  EXPECT_EQ(value_of("QUOTED"), "a b");

  // update: the existing value is rotated, its old one kept in history.
  r = tresk({"import", "dotenv", env.string(), "--on-conflict", "update"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("imported ")) << r.out;
  EXPECT_EQ(value_of("API_KEY"), "new-key");
  // Exactly one earlier value proves that the abort and skip runs did not rotate API_KEY; only the
  // update run did.
  EXPECT_TRUE(has(tresk({"history", "API_KEY"}).out, "API_KEY: 1 previous value(s)")) << daemon_log();
  // Only the pairs of the file, once each; a comment is no secret.
  r = tresk({"list"});
  // API_KEY keeps the Generic kind it got from `add`, even after the update, while the names first
  // seen in the file are Env. EMPTY is listed too, so a pair with no value is still stored.
  EXPECT_EQ(r.out,
            "API_KEY                  Generic\n"
            "DB_URL                   Env\n"
            "EMPTY                    Env\n"
            "QUOTED                   Env\n");
}

TEST_F(OrganiseReal, BitwardenExportLandsInKindsAndFields) {
  const std::string data = TRESK_IMPORT_TESTDATA;
  Result r = tresk({"import", "bitwarden", data + "/bitwarden.json"});
  ASSERT_EQ(r.status, 0) << r.err << daemon_log();
  EXPECT_TRUE(r.out.starts_with("imported ")) << r.out;
  // Both streams are searched, because a password could slip out through a warning as well as
  // through the summary.
  EXPECT_FALSE(has(r.out + r.err, "gl-pass")) << "a value was printed";
  const std::string list = tresk({"list"}).out;

  // A login with its user name, URL and TOTP seed in their fields.
  EXPECT_TRUE(has(list, "GitLab                   Login")) << list;
  EXPECT_EQ(value_of("GitLab"), "gl-pass");
  EXPECT_EQ(released(agent_resolve(home_.socket(), "GitLab", std::nullopt, "username")), "dev@example.com");
  const std::string fields = tresk({"field", "ls", "GitLab"}).out;
  EXPECT_TRUE(has(fields, " url ") || has(fields, "  url")) << fields;
  const auto totp_line = fields.find(" totp ");
  EXPECT_NE(totp_line, std::string::npos) << fields;
  // A secure note, a card and an identity keep their kinds.
  EXPECT_TRUE(has(list, "Recovery plan            SecureNote")) << list;
  // Name and kind are looked for separately, so the padding after a name with non-ASCII letters is
  // not pinned down.
  EXPECT_TRUE(has(list, "Visa Ünïcode") && has(list, "CreditCard")) << list;
  EXPECT_TRUE(has(list, "Me                       Identity")) << list;

  // Importing the same file again under each policy.
  const std::string before = tresk({"list"}).out;
  r = tresk({"import", "bitwarden", data + "/bitwarden.json", "--on-conflict", "skip"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("imported 0 secrets, skipped ")) << r.out;
  EXPECT_EQ(tresk({"list"}).out, before);
  r = tresk({"import", "bitwarden", data + "/bitwarden.json"});
  // Abort is the default here as well. The names are already in the vault from the first import,
  // so the run fails, names the conflict and leaves the list as it was.
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(has(r.err, "GitLab")) << r.err;
  EXPECT_EQ(tresk({"list"}).out, before);
  r = tresk({"import", "bitwarden", data + "/bitwarden.json", "--on-conflict", "update"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tresk({"list"}).out, before);
  // The list shows names and kinds but no values, so the password is read back separately after
  // the update.
  EXPECT_EQ(value_of("GitLab"), "gl-pass");
}

TEST_F(OrganiseReal, CsvExportsAndBrokenFilesThroughTheDaemon) {
  const std::string data = TRESK_IMPORT_TESTDATA;
  Result r = tresk({"import", "bitwarden", data + "/bitwarden.csv"});
  ASSERT_EQ(r.status, 0) << r.err << daemon_log();
  EXPECT_EQ(value_of("AWS Console"), "aws-secret-pass");
  EXPECT_EQ(released(agent_resolve(home_.socket(), "AWS Console", std::nullopt, "username")), "admin@example.com");
  // Both the name and the value are Cyrillic, so this covers UTF-8 on the way in through the CSV
  // and on the way out through the daemon.
  EXPECT_EQ(value_of("Почта"), "пароль");
  // The unmapped column is kept in the notes, not dropped.
  EXPECT_TRUE(has(tresk({"describe", "AWS Console"}).out, "Root account")) << tresk({"describe", "AWS Console"}).out;

  r = tresk({"import", "csv", data + "/chrome.csv", "--on-conflict", "skip"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("imported ")) << r.out;

  // Taken after the good imports, so the comparison at the end shows that neither broken file left
  // even a partial item behind.
  const std::string before = tresk({"list"}).out;
  const fs::path broken = home_.dir() / "broken.csv";
  write_file(broken, "name,url,username,password\nsite,https://a,u,\"unclosed\n");
  r = tresk({"import", "csv", broken.string(), "--flavor", "chrome"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, broken.string())) << r.err;
  const fs::path bad_json = home_.dir() / "bad.json";
  // The text stops before the items array is closed. The password sits ahead of the break, so an
  // error message that quoted its input would print it; the check below guards against that.
  write_file(bad_json, R"({"items":[{"name":"x","type":1,"login":{"password":"hunter2"}})");
  r = tresk({"import", "bitwarden", bad_json.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(has(r.err, "hunter2")) << r.err;
  EXPECT_EQ(tresk({"list"}).out, before);
}

TEST_F(OrganiseReal, AThousandItemsArriveOneByOne) {
  std::string json = R"({"encrypted":false,"folders":[],"items":[)";
  // Every seventh name ends in a non-ASCII letter: 7 gives "svc-7-ü" and 8 gives "svc-8". The file
  // and the check loop share this function, so they cannot drift apart.
  auto name_of = [](int i) { return "svc-" + std::to_string(i) + (i % 7 == 0 ? "-ü" : ""); };
  for (int i = 0; i < 1000; ++i) {
    // The comma goes before each item but the first, because JSON allows none after the last.
    if (i) json += ",";
    json += R"({"id":"i-)" + std::to_string(i) + R"(","type":1,"name":")" + name_of(i) +
            R"(","login":{"username":"u)" + std::to_string(i) + R"(","password":"pw-)" + std::to_string(i) + R"("}})";
  }
  json += "]}";
  const fs::path file = home_.dir() / "big.json";
  write_file(file, json);
  Result r = tresk({"import", "bitwarden", file.string()});
  ASSERT_EQ(r.status, 0) << r.err << daemon_log();
  EXPECT_EQ(r.out, "imported 1000 secrets, skipped 0, errored 0\n");
  r = tresk({"list"});
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1000);
  for (int i = 0; i < 1000; ++i) {
    const std::string name = name_of(i);
    m::Resolve req;
    req.name = name;
    req.role = proto::ipc::CallerRole::Cli;
    // Item 7 must answer with "pw-7" here and "u7" for its user name below, so a value stored
    // under a neighbour's name would show. ASSERT stops at the first mismatch instead of reporting
    // up to two thousand.
    ASSERT_EQ(released(daemon_request(home_.socket(), req)), "pw-" + std::to_string(i)) << name;
    ASSERT_EQ(released(agent_resolve(home_.socket(), name, std::nullopt, "username")), "u" + std::to_string(i))
        << name;
  }
}

TEST_F(OrganiseReal, DopplerThroughAStandInTool) {
  const fs::path bin = home_.dir() / "bin";
  fs::create_directories(bin);
  const fs::path doppler = bin / "doppler";
  // The script ignores its arguments and prints a fixed JSON object, so the test covers how the
  // output is read, not which flags reach the tool. It has to be made executable before it can be
  // run by name.
  write_file(doppler, "#!/bin/sh\necho '{\"STRIPE_SECRET\":\"sk-1\",\"ÜBER_TOKEN\":\"ü-value\"}'\n");
  ::chmod(doppler.c_str(), 0755);
  const std::string path = "PATH=" + bin.string() + ":/usr/bin:/bin";
  Result r = tresk({"import", "doppler", "--project", "api", "--config", "dev"}, std::nullopt, {path});
  ASSERT_EQ(r.status, 0) << r.err << daemon_log();
  EXPECT_EQ(r.out, "imported 2 secrets, skipped 0, errored 0\n");
  EXPECT_EQ(value_of("STRIPE_SECRET"), "sk-1");
  EXPECT_EQ(value_of("ÜBER_TOKEN"), "ü-value");
  r = tresk({"import", "doppler", "--project", "api", "--config", "dev", "--on-conflict", "skip"}, std::nullopt, {path});
  EXPECT_EQ(r.out, "imported 0 secrets, skipped 2, errored 0\n");
  // No tool on PATH: status 2, nothing sent.
  r = tresk({"import", "doppler", "--project", "api", "--config", "dev"}, std::nullopt,
            {"PATH=" + (home_.dir() / "empty").string()});
  // The "empty" directory is never created by this test, so the lookup finds no tool. Status 2
  // sets this apart from the refusals above, which end with status 1.
  EXPECT_EQ(r.status, 2) << r.err;
}

}  // namespace
}  // namespace tresk::cli::e2e

#endif
