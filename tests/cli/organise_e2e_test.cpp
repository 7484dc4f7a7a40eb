// The party, space and project commands and `tresk import` through the real
// `tresk` against a scripted daemon that keeps a little state: what each
// command sends, prints and ends with.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "scripted_daemon.hpp"
#include "support.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/base/json.hpp"

namespace tresk::cli::e2e {
namespace {

// Runs the real command as a child process while a fake in the test process answers its requests,
// so each test can compare both ends: the JSON that arrived and the text and status that came out.
// A test fills the fake's public lists, runs a command, and reads the recorded requests. Projects
// created, links added and secrets imported stay in the fake between commands, and several tests
// rely on a second run seeing what the first one wrote. Other changes are merely acknowledged, so
// for those the recorded request is the evidence.
const std::string kUnreachable = "daemon unreachable; run `tresk daemon start` and `tresk unlock` first";

proto::Party party(std::string id, proto::PartyKind kind, std::string name) {
  proto::Party p;
  p.id = std::move(id);
  p.kind = kind;
  p.name = std::move(name);
  p.created_at = "2025-01-01T00:00:00Z";
  return p;
}

proto::Project project(std::string id, std::string name, std::string slug) {
  proto::Project p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.slug = std::move(slug);
  p.created_at = "2025-01-01T00:00:00Z";
  return p;
}

// The inventory starts empty, with no project label and no links; tests that need them set them
// afterwards.
proto::SecretMeta meta_named(std::string name) {
  proto::SecretMeta meta;
  meta.name = std::move(name);
  meta.kind = proto::SecretKind::ApiKey;
  meta.created_at = "2025-01-02T03:04:05Z";
  return meta;
}

// A scripted daemon with a few secrets and projects, recording every
// request in full.
class Fake {
 public:
  // Tests read and write these lists without the lock, so they may do so only between commands,
  // when no request is being answered.
  std::vector<proto::SecretMeta> secrets;
  std::vector<proto::Project> projects;
  std::vector<proto::Party> parties;
  std::vector<proto::ipc::SpaceWithMembers> spaces;
  // Overrides the answer to one method name.
  std::map<std::string, proto::ipc::Outcome> fixed;
  // The value each add_with_fields carried, by name (base64 as sent).
  std::map<std::string, std::string> values;

  // The handler keeps a pointer to this object, so the fake has to outlive the daemon that calls
  // it.
  ScriptedDaemon::Handler handler() {
    return [this](const Method& method) {
      // Held for the whole answer, because `answer` also changes the lists. The mutex is not
      // recursive, so nothing called from here may take it again; `secret` takes no lock for that
      // reason.
      std::lock_guard lock(mutex_);
      // Recorded before an answer is chosen, so a request that gets an error or a fixed answer is
      // counted too.
      requests_.push_back(json_of(method));
      const std::string name(proto::ipc::method_name(method));
      // A fixed answer replaces the normal one completely: the change that `answer` would have
      // made to the lists does not happen.
      if (auto it = fixed.find(name); it != fixed.end()) return it->second;
      return answer(method);
    };
  }
  std::vector<std::string> sent() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Matches the method with its closing quote, so counting `update` does not also count
  // `update_metadata`. The search relies on `json_of` writing no space after the colon.
  std::size_t count(std::string_view method) {
    std::lock_guard lock(mutex_);
    return std::count_if(requests_.begin(), requests_.end(),
                         [&](const std::string& r) { return has(r, "\"method\":\"" + std::string(method) + "\""); });
  }
  // Gives the first match or null. The pointer goes stale when an import appends to `secrets`, so
  // look the name up again after each command.
  proto::SecretMeta* secret(std::string_view name) {
    for (auto& s : secrets) {
      if (s.name == name) return &s;
    }
    return nullptr;
  }

 private:
  proto::ipc::Outcome answer(const Method& method) {
    if (std::holds_alternative<m::List>(method)) return ResponseBody{r::List{secrets}};
    if (std::holds_alternative<m::ProjectList>(method)) return ResponseBody{r::Projects{projects}};
    if (std::holds_alternative<m::PartyList>(method)) return ResponseBody{r::Parties{parties}};
    if (std::holds_alternative<m::SpaceList>(method)) return ResponseBody{r::Spaces{spaces}};
    // The new party is answered but not added to `parties`, and its id is the same each time. The
    // optional fields are copied back so that the command has them to print.
    if (auto* c = std::get_if<m::PartyCreate>(&method)) {
      auto p = party("party-1", c->draft.kind, c->draft.name);
      p.legal_name = c->draft.legal_name;
      p.domain = c->draft.domain;
      p.title = c->draft.title;
      p.email = c->draft.email;
      p.phone = c->draft.phone;
      return ResponseBody{r::Party{p}};
    }
    if (auto* c = std::get_if<m::ProjectCreate>(&method)) {
      std::string slug;
      // Blanks become hyphens and other characters are lowered, so `Orion Web` gets the slug
      // `orion-web`.
      for (char ch : c->draft.name) slug += static_cast<char>(ch == ' ' ? '-' : std::tolower(ch));
      // The number is the size of the list plus one: with one seeded project the next one is
      // `proj-2`, which the backfill test expects.
      auto p = project("proj-" + std::to_string(projects.size() + 1), c->draft.name, slug);
      projects.push_back(p);
      return ResponseBody{r::Project{p}};
    }
    // Finds a project by its id alone, so the command has to turn a name, slug or alias into an id
    // before it asks.
    if (auto* c = std::get_if<m::ProjectDescribe>(&method)) {
      for (const auto& p : projects) {
        if (p.id == c->id) return ResponseBody{r::Project{p}};
      }
      return proto::ipc::err(ErrorCode::NotFound, c->id);
    }
    // Additions are written to the stored secret; removals are acknowledged without a change, so
    // the unlink tests look at the request instead. Ids are appended without a check for
    // duplicates, so a link sent twice would show up in the stored list.
    if (auto* c = std::get_if<m::SecretSetInventory>(&method)) {
      auto* s = secret(c->name);
      if (!s) return proto::ipc::err(ErrorCode::NotFound, c->name);
      for (const auto& id : c->patch.add_project_ids) s->inventory.project_ids.push_back(id);
      for (const auto& link : c->patch.add_party_links) s->inventory.party_links.push_back(link);
      return ResponseBody{r::Describe{*s, {}}};
    }
    if (auto* c = std::get_if<m::AddWithFields>(&method)) {
      // The secret joins the list, so a later import of the same name meets a conflict.
      secrets.push_back(meta_named(c->name));
      values[c->name] = std::string(c->value_b64.view());
      return ResponseBody{r::Ok{}};
    }
    if (std::holds_alternative<m::Update>(method)) return ResponseBody{r::Ok{}};
    // The answer names a secret `any` whatever was asked; it only has to be of the type the
    // command expects.
    if (std::holds_alternative<m::SecretSetField>(method) || std::holds_alternative<m::UpdateMetadata>(method)) {
      return ResponseBody{r::Describe{meta_named("any"), {}}};
    }
    if (auto* c = std::get_if<m::PartyUpdate>(&method)) {
      return ResponseBody{r::Party{party(c->id, proto::PartyKind::Organization, c->patch.name.value_or("Same"))}};
    }
    // Returns the stored project unchanged, so the effect of an edit is visible in the request and
    // not in a later list.
    if (auto* c = std::get_if<m::ProjectUpdate>(&method)) {
      for (const auto& p : projects) {
        if (p.id == c->id) return ResponseBody{r::Project{p}};
      }
      return proto::ipc::err(ErrorCode::NotFound, c->id);
    }
    if (std::holds_alternative<m::EntityMerge>(method)) return ResponseBody{r::MergePlan{}};
    // Creating and updating share one answer. An update comes back as `Renamed` whatever was sent,
    // which is the text the edit test expects.
    if (std::holds_alternative<m::SpaceCreate>(method) || std::holds_alternative<m::SpaceUpdate>(method)) {
      proto::Space s;
      s.id = "space-1";
      s.name = std::holds_alternative<m::SpaceCreate>(method) ? std::get<m::SpaceCreate>(method).draft.name : "Renamed";
      s.created_at = "2025-01-01T00:00:00Z";
      return ResponseBody{r::Space{s}};
    }
    // Methods without a case above, such as the removals, get a plain acknowledgement.
    return ResponseBody{r::Ok{}};
  }

  std::mutex mutex_;
  std::vector<std::string> requests_;
};

class OrganiseTest : public ::testing::Test {
 protected:
  void SetUp() override { daemon_ = std::make_unique<ScriptedDaemon>(home_.socket(), fake_.handler()); }
  Result tresk(std::vector<std::string> args, RunOptions options = {}) { return run(home_, std::move(args), options); }

  // Members are destroyed in reverse order: the daemon goes first, then the fake that its handler
  // points to, then the directory that holds the socket.
  TempHome home_;
  Fake fake_;
  std::unique_ptr<ScriptedDaemon> daemon_;
};

// ---------------------------------------------------------------------------

TEST(OrganiseNoDaemon, EveryCommandFailsBeforeAnythingElse) {
  TempHome home;
  // Several of these are wrong in a second way as well: contradictory flags, a blank reference, a
  // file that does not exist. Each must still report the unreachable daemon, which shows that this
  // test comes first.
  const std::vector<std::vector<std::string>> commands{
      {"party", "list"},
      {"party", "add", "--kind", "org", "Acme"},
      {"party", "rm", "p1"},
      {"space", "list"},
      {"space", "edit", "s1"},  // the daemon test comes before "nothing to change"
      {"project", "list"},
      {"project", "edit", "X", "--archive", "--unarchive"},
      {"project", "show", "   "},
      {"project", "backfill", "--apply"},
      {"import", "1password"},  // before looking for `op`
      {"import", "dotenv", "/nonexistent/.env"},
  };
  for (const auto& args : commands) {
    const auto r = run(home, args);
    EXPECT_EQ(r.status, 1) << args[0] << " " << args[1];
    EXPECT_TRUE(has(r.err, kUnreachable)) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// ---------------------------------------------------------------------------
// Parties

TEST_F(OrganiseTest, PartyListEmptyAndFull) {
  auto r = tresk({"party", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "(no parties)\n");
  fake_.parties = {party("p1", proto::PartyKind::Organization, "Acme"),
                   party("p2", proto::PartyKind::Person, "Ada")};
  r = tresk({"party", "list"});
  // The kind is padded to six characters, the width of `person`, so that the names line up.
  EXPECT_EQ(r.out, "p1  [org   ] Acme\np2  [person] Ada\n");
}

TEST_F(OrganiseTest, PartyAddSendsOnlyWhatWasGiven) {
  auto r = tresk({"party", "add", "--kind", "person", " Ada L "});
  EXPECT_EQ(r.status, 0) << r.err;
  // The name is kept as typed: two separating blanks and its own leading one make three before
  // `Ada`.
  EXPECT_EQ(r.out, "party-1  [person]   Ada L \n");
  const auto sent = fake_.sent();
  ASSERT_EQ(sent.size(), 1u);
  // The closing brace right after the name shows that options not given are left out, not sent as
  // null or empty.
  EXPECT_TRUE(has(sent[0], R"("draft":{"kind":"person","name":" Ada L "})")) << sent[0];

  r = tresk({"party", "add", "--kind", "org", "Acme", "--domain", "acme.example", "--phone", "+1"});
  EXPECT_EQ(r.out, "party-1  [org]  Acme\n  domain:  acme.example\n  phone:   +1\n");
}

TEST_F(OrganiseTest, PartyMergeEditRmLink) {
  EXPECT_EQ(tresk({"party", "merge", "A", "B", "C"}).status, 0);
  EXPECT_EQ(tresk({"party", "merge", "A", "B", "--apply"}).status, 0);
  // With no flags this still sends an update, unlike `space edit` and `project edit`, which stop
  // with "nothing to change".
  EXPECT_EQ(tresk({"party", "edit", "p1"}).status, 0);
  // The fake answers "not found" for a secret it does not hold, so the link needs this one.
  fake_.secrets = {meta_named("API")};
  auto linked = tresk({"party", "link", "API", "p1"});
  EXPECT_EQ(linked.status, 0) << linked.err;
  EXPECT_TRUE(has(linked.out, "API")) << linked.out;
  EXPECT_EQ(tresk({"party", "unlink", "API", "p1"}).status, 0);
  const auto rm = tresk({"party", "rm", " p1"});
  EXPECT_EQ(rm.out, "deleted party  p1\n");

  const auto sent = fake_.sent();
  // Six commands, six requests: party ids are passed on as typed, without a list request to look
  // them up first.
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_TRUE(has(sent[0], R"("kind":"party","survivor_id":"A","absorbed_ids":["B","C"],"apply":false)")) << sent[0];
  EXPECT_TRUE(has(sent[1], R"("absorbed_ids":["B"],"apply":true)")) << sent[1];
  EXPECT_TRUE(has(sent[2], R"("clear_legal_name":false)")) << sent[2];
  // The quotes on both sides matter: `clear_legal_name` ends in the same word but does not contain
  // the quoted key.
  EXPECT_FALSE(has(sent[2], R"("name")")) << sent[2];
  // Neither the role nor the primary flag was given, so these are the command's defaults.
  EXPECT_TRUE(has(sent[3], R"("party_id":"p1","role":"account","primary":false)")) << sent[3];
  EXPECT_TRUE(has(sent[4], R"("remove_party_link_ids":["p1"])")) << sent[4];
  EXPECT_TRUE(has(sent[5], R"("id":" p1")")) << sent[5];
}

TEST_F(OrganiseTest, PartyErrorsPrintNothingOnStandardOutput) {
  // A valid answer of the wrong type: the command has to report it, not print an empty party.
  fake_.fixed["party_describe"] = ResponseBody{r::Ok{}};
  auto r = tresk({"party", "show", "p1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "unexpected daemon response")) << r.err;
  EXPECT_EQ(r.out, "");

  // The message is empty, so the advice to unlock is the command's own text for this error code.
  fake_.fixed["party_update"] = proto::ipc::err(ErrorCode::Locked, "");
  r = tresk({"party", "edit", "p1", "--name", "X"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "The vault is locked. Run `tresk unlock` first.")) << r.err;
  EXPECT_EQ(r.out, "");
}

// ---------------------------------------------------------------------------
// Spaces

TEST_F(OrganiseTest, SpaceNewAnchors) {
  fake_.projects = {project("proj-9", "Orion Web", "orion-web")};
  auto r = tresk({"space", "new", "Work", "--project", "Orion Web"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "space-1  Work\n");
  EXPECT_EQ(tresk({"space", "new", "Acme", "--party", "p1"}).status, 0);
  EXPECT_EQ(tresk({"space", "new", "Cloud", "--provider", "aws"}).status, 0);
  EXPECT_EQ(tresk({"space", "new", "Loose"}).status, 0);
  r = tresk({"space", "new", "Bad", "--project", "nope"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "no project matches 'nope' — `tresk project list` shows what exists")) << r.err;

  const auto sent = fake_.sent();
  // A project anchor costs a list request before the create, so the first command sends two. The
  // party, provider and plain ones send one each, and the failed one stops after its list: 2 + 3 +
  // 1 = 6.
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_TRUE(has(sent[1], R"("icon":"box","color":"neutral","anchor":{"kind":"project","project_id":"proj-9"})"))
      << sent[1];
  EXPECT_TRUE(has(sent[2], R"("anchor":{"kind":"party","party_id":"p1"})")) << sent[2];
  EXPECT_TRUE(has(sent[3], R"("kind":"filter","rule":{"provider":"aws")")) << sent[3];
  EXPECT_TRUE(has(sent[4], R"("anchor":{"kind":"manual"})")) << sent[4];
  EXPECT_EQ(fake_.count("space_create"), 4u);
}

TEST_F(OrganiseTest, SpaceListShowEditRm) {
  auto r = tresk({"space", "list"});
  EXPECT_EQ(r.out, "no spaces yet — `tresk space new <name>`\n");

  proto::ipc::SpaceWithMembers row;
  row.space.id = "s1";
  row.space.name = "Work";
  row.space.slug = "work";
  row.space.anchor = proto::PartyAnchor{"p1"};
  row.members = {"A", "B", "C"};
  fake_.spaces = {row};
  r = tresk({"space", "list"});
  EXPECT_EQ(r.out, "s1  Work" + std::string(23, ' ') + "3 secret(s)  [account p1]\n");
  // Case and punctuation are ignored when a name or slug is compared, so `WORK!` finds the space.
  r = tresk({"space", "show", "WORK!"});
  EXPECT_EQ(r.out, "s1  Work\n  anchor:  account p1\n  3 secret(s):\n    - A\n    - B\n    - C\n");
  // An id is compared exactly as typed: neither the capital letter nor the trailing blank is
  // forgiven.
  r = tresk({"space", "show", "S1 "});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "no space matches 'S1 '")) << r.err;

  const auto before = fake_.sent().size();
  r = tresk({"space", "edit", "s1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "nothing to change — pass at least one flag")) << r.err;
  // The empty edit is refused before the space is even looked up, so the number of requests does
  // not move.
  EXPECT_EQ(fake_.sent().size(), before);
  r = tresk({"space", "edit", "s1", "--confidential", "false", "--add", "X", "--add", "Y"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "space-1  Renamed\n");
  // Repeated `--add` flags gather into one list in the order given, and `false` is sent as a
  // value, distinct from leaving the flag out.
  EXPECT_TRUE(has(fake_.sent().back(), R"("add_include":["X","Y"],"confidential":false)")) << fake_.sent().back();
  r = tresk({"space", "rm", "s1"});
  EXPECT_EQ(r.out, "deleted\n");
}

// ---------------------------------------------------------------------------
// Projects

TEST_F(OrganiseTest, ProjectReferencesAndTheirErrors) {
  auto r = tresk({"project", "show", "  \t "});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "project id or slug required")) << r.err;
  // A reference of nothing but blanks is refused locally, without asking for the project list.
  EXPECT_TRUE(fake_.sent().empty());

  fake_.projects = {project("proj-1", "Orion Web", "orion-web")};
  fake_.projects[0].aliases = {"OW"};
  // Finds the project by its alias `OW`, after trimming the blanks and ignoring case. The request
  // then carries the id.
  r = tresk({"project", "show", "  ow "});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "proj-1  Orion Web\n  slug:    orion-web\n  aka:     OW\n");
  EXPECT_TRUE(has(fake_.sent().back(), R"("id":"proj-1")"));

  r = tresk({"project", "show", "nothing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "no project matches 'nothing' — `tresk project list` shows what exists")) << r.err;
  // Has the shape of an id, so although no listed project matches, it is sent to the daemon
  // unchanged. The error is then the daemon's "Not found" and not the local "no project matches".
  const std::string id_shaped = "01234567-89ab-cdef-0123-456789ABCDEF";
  r = tresk({"project", "show", id_shaped});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(fake_.sent().back(), "\"id\":\"" + id_shaped + "\""));
  EXPECT_TRUE(has(r.err, "Not found")) << r.err;
}

TEST_F(OrganiseTest, ProjectListAndEdit) {
  auto archived = project("proj-1", "Old", "old");
  archived.status = proto::ProjectStatus::Archived;
  fake_.projects = {archived};
  // Archived projects are hidden by default, so a list with nothing else in it prints the same
  // text as an empty one.
  EXPECT_EQ(tresk({"project", "list"}).out, "no projects yet — `tresk project add <name>`\n");
  EXPECT_EQ(tresk({"project", "list", "--all"}).out, "proj-1  Old (archived)\n");

  auto r = tresk({"project", "edit", "old", "--archive", "--unarchive"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "--archive and --unarchive are mutually exclusive")) << r.err;
  EXPECT_EQ(fake_.count("project_list"), 2u);  // only the two lists above
  r = tresk({"project", "edit", "old"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "nothing to change — pass at least one flag")) << r.err;
  EXPECT_EQ(fake_.count("project_update"), 0u);
  r = tresk({"project", "edit", "old", "--confidential", "false", "--unarchive"});
  EXPECT_EQ(r.status, 0) << r.err;
  // `--unarchive` has no field of its own in the request: it is sent as the status `active`.
  EXPECT_TRUE(has(fake_.sent().back(), R"("status":"active","confidential":false)")) << fake_.sent().back();
  r = tresk({"project", "rm", "old"});
  EXPECT_EQ(r.out, "deleted\n");
  EXPECT_TRUE(has(fake_.sent().back(), R"("id":"proj-1")"));
}

TEST_F(OrganiseTest, ProjectMerge) {
  fake_.projects = {project("a-id", "Atlas", "atlas"), project("b-id", "Vega", "vega")};
  // Both references lead to the same project. The name is reported as skipped, and with nothing
  // left to absorb no merge is sent.
  auto r = tresk({"project", "merge", "atlas", "Atlas"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "  skip    Atlas  (already part of the survivor)\n"
            "nothing to merge — every name given already resolves to the survivor\n");
  EXPECT_EQ(fake_.count("entity_merge"), 0u);

  r = tresk({"project", "merge", "atlas", "vega", "Vega", "--apply"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The slug and the name both resolve to `b-id`, and the command passes the id on twice without
  // removing the repeat.
  EXPECT_TRUE(has(fake_.sent().back(),
                  R"("kind":"project","survivor_id":"a-id","absorbed_ids":["b-id","b-id"],"apply":true)"))
      << fake_.sent().back();

  const auto before = fake_.sent().size();
  // Each reference is resolved with a list request of its own, and one that fails stops the
  // command before anything is merged or printed.
  r = tresk({"project", "merge", "atlas", "vega", "nope"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(fake_.sent().size(), before + 3);  // three lists, no merge
}

TEST_F(OrganiseTest, ProjectLinkUnlink) {
  fake_.projects = {project("a-id", "Atlas", "atlas")};
  fake_.secrets = {meta_named("API")};
  auto r = tresk({"project", "link", "API", "atlas"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(fake_.sent().back(), R"("add_project_ids":["a-id"])")) << fake_.sent().back();
  r = tresk({"project", "unlink", "API", "atlas"});
  EXPECT_TRUE(has(fake_.sent().back(), R"("remove_project_ids":["a-id"])")) << fake_.sent().back();
  // The project resolves, so the error comes from the daemon's answer about the secret.
  r = tresk({"project", "link", "MISSING", "atlas"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "Not found")) << r.err;
}

TEST_F(OrganiseTest, BackfillPreviewThenApplyThenNothing) {
  fake_.projects = {project("a-id", "Atlas", "atlas")};
  auto s1 = meta_named("ONE");
  // Split at the plus sign, this label stands for two projects, one that exists and one that does
  // not.
  s1.inventory.project = "Atlas + Vega";
  auto s2 = meta_named("TWO");
  // Differs from the other label in case only and must lead to the same new project, which is
  // spelled as it was first met.
  s2.inventory.project = "vega";
  auto s3 = meta_named("THREE");
  fake_.secrets = {s1, s2, s3};

  auto preview = tresk({"project", "backfill"});
  EXPECT_EQ(preview.status, 0) << preview.err;
  // Three links: `ONE` to both projects and `TWO` to the new one. `Vega` is created once for two
  // labels, and `THREE`, which has no label, does not appear.
  EXPECT_EQ(preview.out,
            "  link    ONE  → Atlas (a-id)\n"
            "  create  project 'Vega'\n"
            "  link    ONE  → Vega (new)\n"
            "  link    TWO  → Vega (new)\n"
            "would create 1 project(s) and add 3 link(s); 0 already linked — pass --apply to write\n");
  EXPECT_EQ(fake_.count("project_create") + fake_.count("secret_set_inventory"), 0u);

  auto applied = tresk({"project", "backfill", "--apply"});
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_TRUE(has(applied.out, "created 1 project(s), added 3 link(s); 0 already linked\n")) << applied.out;
  EXPECT_EQ(fake_.count("project_create"), 1u);
  // One request per secret and not per link: the two links of `ONE` travel together.
  EXPECT_EQ(fake_.count("secret_set_inventory"), 2u);
  EXPECT_EQ(fake_.secret("ONE")->inventory.project_ids, (std::vector<std::string>{"a-id", "proj-2"}));
  EXPECT_EQ(fake_.secret("TWO")->inventory.project_ids, std::vector<std::string>{"proj-2"});

  // The labels are still on the secrets; the links stored by the run before are what leaves
  // nothing to do. The totals below therefore stay as they were.
  auto again = tresk({"project", "backfill", "--apply"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(has(again.out, "nothing to backfill (3 label(s) already linked)\n")) << again.out;
  EXPECT_EQ(fake_.count("project_create"), 1u);
  EXPECT_EQ(fake_.count("secret_set_inventory"), 2u);

  // Kept whole, the composite label is a project of its own.
  auto whole = tresk({"project", "backfill", "--no-split"});
  EXPECT_TRUE(has(whole.out, "  create  project 'Atlas + Vega'\n")) << whole.out;
}

// ---------------------------------------------------------------------------
// Import

TEST_F(OrganiseTest, DotenvUnderEachPolicy) {
  const auto env = home_.dir() / "app.env";
  write_file(env, "API_KEY=one\nDB_URL=postgres://x\nNEW_ONE=three\n");
  fake_.secrets = {meta_named("API_KEY")};

  // Without `--on-conflict` an existing name ends the import with an error that names the secret.
  auto aborted = tresk({"import", "dotenv", env.string()});
  EXPECT_EQ(aborted.status, 1);
  EXPECT_TRUE(has(aborted.err, "'API_KEY'")) << aborted.err;
  EXPECT_FALSE(has(aborted.err, "one")) << aborted.err;  // never a value
  EXPECT_FALSE(has(aborted.out, "imported")) << aborted.out;
  EXPECT_EQ(fake_.count("update"), 0u);

  auto skipped = tresk({"import", "dotenv", env.string(), "--on-conflict", "skip"});
  EXPECT_EQ(skipped.status, 0) << skipped.err;
  // All three names conflict by now: besides the seeded key, the fake still holds the other two
  // from the aborted run.
  EXPECT_TRUE(has(skipped.out, "imported 0 secrets, skipped 3, errored 0\n")) << skipped.out;

  // Resets the list so that one name conflicts again: one update and two additions make the three
  // imported below.
  fake_.secrets = {meta_named("API_KEY")};
  auto updated = tresk({"import", "dotenv", env.string(), "--on-conflict", "update"});
  EXPECT_EQ(updated.status, 0) << updated.err;
  EXPECT_TRUE(has(updated.out, "imported 3 secrets, skipped 0, errored 0\n")) << updated.out;
  EXPECT_EQ(fake_.count("update"), 1u);
}

TEST_F(OrganiseTest, BitwardenJsonCsvAndDetectedCsv) {
  const std::string data = TRESK_IMPORT_TESTDATA;
  auto json = tresk({"import", "bitwarden", data + "/bitwarden.json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(has(json.out, "imported ")) << json.out;
  const auto after_json = fake_.count("add_with_fields");
  EXPECT_GT(after_json, 0u);

  // The secrets from the JSON import are still in the fake, and a name found in both files would
  // stop the import under the default policy.
  auto csv = tresk({"import", "bitwarden", data + "/bitwarden.csv", "--on-conflict", "skip"});
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_TRUE(has(csv.out, "imported ")) << csv.out;

  auto chrome = tresk({"import", "csv", data + "/chrome.csv", "--on-conflict", "skip"});
  EXPECT_EQ(chrome.status, 0) << chrome.err;
  EXPECT_TRUE(has(chrome.out, "imported ")) << chrome.out;
  // Looks at the list as it stands after all three imports.
  EXPECT_NE(fake_.secret("AWS Console"), nullptr);
}

TEST_F(OrganiseTest, ThousandItemBitwardenExportArrivesItemByItem) {
  std::string json = R"({"encrypted":false,"folders":[],"items":[)";
  // Every seventh name, from 0 on, ends in a letter outside ASCII: 7 gives `Dienst-7-ü`, 8 gives
  // `Dienst-8`. The same function builds the file and checks the result.
  auto name_of = [](int i) { return "Dienst-" + std::to_string(i) + (i % 7 == 0 ? "-ü" : ""); };
  for (int i = 0; i < 1000; ++i) {
    if (i) json += ",";
    // Item 8 becomes an entry with id `i-8`, name `Dienst-8`, user `u8` and password `pw-8`, so a
    // value that lands under another name is noticed.
    json += R"({"id":"i-)" + std::to_string(i) + R"(","type":1,"name":")" + name_of(i) +
            R"(","login":{"username":"u)" + std::to_string(i) + R"(","password":"pw-)" + std::to_string(i) + R"("}})";
  }
  json += "]}";
  const auto file = home_.dir() / "big.json";
  write_file(file, json);
  auto r = tresk({"import", "bitwarden", file.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "imported 1000 secrets, skipped 0, errored 0\n")) << r.out;
  // The map is keyed by name, so 1000 entries mean that none was lost and none overwrote another.
  ASSERT_EQ(fake_.values.size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    auto it = fake_.values.find(name_of(i));
    ASSERT_NE(it, fake_.values.end()) << name_of(i);
    EXPECT_EQ(it->second, base::base64_encode("pw-" + std::to_string(i))) << name_of(i);
  }
}

TEST_F(OrganiseTest, MalformedExportsSendNothing) {
  const auto broken_json = home_.dir() / "broken.json";
  // Breaks off after the password, with the item, the list and the object still open. The error
  // has to name the file without quoting what was in it.
  write_file(broken_json, "{\"items\": [ {\"name\": \"x\", \"type\": 1, \"login\": {\"password\": \"hunter2\"}\n");
  auto r = tresk({"import", "bitwarden", broken_json.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, broken_json.string())) << r.err;
  EXPECT_FALSE(has(r.err, "hunter2")) << r.err;

  const auto broken_csv = home_.dir() / "broken.csv";
  write_file(broken_csv, "name,url,username,password\nsite,https://a,u,\"unclosed\n");
  // The flavor is given, so the failure comes from the unclosed quote and not from guessing the
  // format.
  r = tresk({"import", "csv", broken_csv.string(), "--flavor", "chrome"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, broken_csv.string())) << r.err;
  EXPECT_TRUE(has(r.err, "line")) << r.err;

  const auto empty = home_.dir() / "empty.json";
  // A file without content is an error, not an export with no items.
  write_file(empty, "");
  r = tresk({"import", "bitwarden", empty.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, empty.string())) << r.err;

  r = tresk({"import", "dotenv", (home_.dir() / "missing.env").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "missing.env")) << r.err;
  // Covers all four runs: a file that cannot be read to its end must not leave part of its secrets
  // behind.
  EXPECT_EQ(fake_.count("add_with_fields") + fake_.count("update"), 0u);
}

TEST_F(OrganiseTest, ExternalToolsOnPath) {
  // No `op` on this PATH: status 2.
  const auto bin = home_.dir() / "bin";
  fs::create_directories(bin);
  // The search path is replaced, not extended, so a copy of `op` installed on the machine cannot
  // be found. The missing tool has a status of its own, 2 instead of 1.
  auto r = tresk({"import", "1password"}, RunOptions{.env = {"PATH=" + bin.string()}});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(fake_.count("add_with_fields"), 0u);

  // A stand-in `doppler` that prints the download's JSON shape.
  const auto doppler = bin / "doppler";
  write_file(doppler, "#!/bin/sh\necho '{\"API_KEY\":\"dk-1\",\"ÜBER\":\"ü\",\"DOPPLER_PROJECT\":\"api\"}'\n");
  ::chmod(doppler.c_str(), 0755);
  r = tresk({"import", "doppler", "--project", "api", "--config", "dev"},
            RunOptions{.env = {"PATH=" + bin.string() + ":/usr/bin:/bin"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "imported ")) << r.out;
  EXPECT_GT(fake_.count("add_with_fields"), 0u);
}

}  // namespace
}  // namespace tresk::cli::e2e
