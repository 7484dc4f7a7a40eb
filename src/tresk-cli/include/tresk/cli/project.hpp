/*
 * Describes the `tresk project` subcommands as value structs, each with a compile-time
 * `cli_command()` that maps its words and options onto its own fields. Parsing fills one struct,
 * and `ProjectCmd` carries it on as the alternative that names the subcommand. The structs hold
 * only what was typed: slugs, ids and aliases stay unresolved text. `Backfill` and `Merge` write
 * only when `apply` is set, so a default-constructed one stands for a preview.
 */
#pragma once
// `tresk project …`: projects as entities that secrets link to.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tresk/cli/grammar.hpp"

namespace tresk::cli {
namespace project {

// Shared by the subcommands that take one existing project, so their help stays the same. `Merge`
// words its own help because it accepts aliases as well. The view points at a string literal,
// which lives as long as the program.
inline constexpr std::string_view kIdHelp = "Project id, or its slug";

// Some option names are shorter than the fields they fill: `tresk project add "Orion Web" --party
// p7 --alias orion --alias web` gives `party_id` "p7" and `aliases` {"orion", "web"}, while
// `repo_path` stays absent.
struct Add {
  std::string name;
  std::optional<std::string> party_id;
  std::optional<std::string> repo_path;
  std::vector<std::string> aliases;

  // `long_name` sets the option's spelling apart from the field's id, so a field can be renamed
  // without changing what users type. The order of the `pos` entries matters wherever a command
  // has more than one, because positionals are told apart by place alone.
  static constexpr auto cli_command() {
    using namespace grammar;
    return command("add", "Create a project")
        .args(
            pos("name", &Add::name).help("Display name (\"Orion Web\")"),
            opt("party_id", &Add::party_id).long_name("party").help("Owning account (party id)"),
            opt("repo_path", &Add::repo_path)
                .long_name("repo")
                .help("Local checkout path. Informational only — it does NOT grant access and is never copied into "
                      "a secret's allowed_paths"),
            opt("aliases", &Add::aliases).long_name("alias").help("Other names this project has gone by (repeatable)"));
  }
  friend bool operator==(const Add&, const Add&) = default;
};

struct List {
  // False leaves archived projects out of the listing.
  bool all = false;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("list", "List projects").args(flag("all", &List::all).help("Include archived projects"));
  }
  friend bool operator==(const List&, const List&) = default;
};

struct Show {
  std::string id;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("show", "Show one project by id or slug").args(pos("id", &Show::id).help(kIdHelp));
  }
  friend bool operator==(const Show&, const Show&) = default;
};

// Tells "not mentioned" from "changed" for each property: absent optionals, false flags and empty
// vectors all ask for no change. The account and the checkout path can also be removed, which an
// absent optional cannot express, so each has a `clear_` flag.
struct Edit {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> party_id;
  bool clear_party = false;
  std::optional<std::string> repo_path;
  bool clear_repo = false;
  // Archiving takes two flags rather than one bool, so that an edit giving neither, such as a
  // plain rename, leaves the archived state as it is.
  bool archive = false;
  bool unarchive = false;
  // Aliases are changed by additions and removals, not by a full replacement list, so the caller
  // need not know the aliases already there. Here `--alias` fills `add_aliases`, and
  // `--remove-alias` fills the other.
  std::vector<std::string> add_aliases;
  std::vector<std::string> remove_aliases;
  // Has three states: absent leaves the setting alone, while true and false each set it. A plain
  // bool would make every unrelated edit look like a request to switch it off.
  std::optional<bool> confidential;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("edit",
                   "Edit a project. Renaming keeps the old name as an alias, so a search for the previous spelling "
                   "still finds it")
        .args(
            pos("id", &Edit::id).help(kIdHelp), opt("name", &Edit::name).help("New display name"),
            opt("party_id", &Edit::party_id).long_name("party").help("New owning account (party id)"),
            flag("clear_party", &Edit::clear_party).help("Detach from its account"),
            opt("repo_path", &Edit::repo_path).long_name("repo").help("New checkout path"),
            flag("clear_repo", &Edit::clear_repo).help("Forget the checkout path"),
            flag("archive", &Edit::archive).help("Archive it (hidden from pickers, links preserved)"),
            flag("unarchive", &Edit::unarchive).help("Bring an archived project back"),
            opt("add_aliases", &Edit::add_aliases).long_name("alias").help("Add an alias (repeatable)"),
            opt("remove_aliases", &Edit::remove_aliases).long_name("remove-alias").help("Remove an alias (repeatable)"),
            opt("confidential", &Edit::confidential)
                .help("Withhold this project's NAME from the model, keeping its id usable so the agent can still "
                      "route by it"));
  }
  friend bool operator==(const Edit&, const Edit&) = default;
};

struct Rm {
  std::string id;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("rm", "Soft-delete a project").args(pos("id", &Rm::id).help(kIdHelp));
  }
  friend bool operator==(const Rm&, const Rm&) = default;
};

// `project_backfill` takes these two values as adjacent bools in this same order, so swapping them
// in a call would still compile and would turn a request to keep labels whole into a write.
struct Backfill {
  bool apply = false;
  // Phrased as a negative so that the default false means the usual splitting: "A + B" yields two
  // links unless this is set, and then one project named by the whole label.
  bool no_split = false;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("backfill", "Turn the legacy `project` strings into linked Project entities")
        .long_help(
            "Previews by default; pass `--apply` to write. Idempotent: a value already backed by a project is "
            "reported and skipped, so running it twice changes nothing.\n\n"
            "A label naming TWO projects (\"A + B\") is split into two links, which is the relation the single-value "
            "field could never express. Labels that merely LOOK alike are left alone — deciding `Orion` and `Orion "
            "Web` are one project is a judgement, and it belongs to `tresk project edit` or to a merge, not to a "
            "bulk pass.")
        .args(flag("apply", &Backfill::apply).help("Apply the changes (default: preview only)"),
              flag("no_split", &Backfill::no_split)
                  .help("Keep a composite label as one project instead of splitting it"));
  }
  friend bool operator==(const Backfill&, const Backfill&) = default;
};

struct Merge {
  std::string survivor;
  // At least one is required, as a merge with nothing to absorb has no meaning. The first
  // positional goes to `survivor`, so the order typed decides which project remains.
  std::vector<std::string> absorbed;
  bool apply = false;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("merge", "Fold one or more projects into another")
        .long_help(
            "Previews by default; pass `--apply` to write. Nothing is deleted: the absorbed projects become "
            "signposts to the survivor, so any id already written down keeps resolving, and their names become "
            "aliases so a search for the old spelling still finds it.")
        .args(pos("survivor", &Merge::survivor).help("The project that survives (id, slug or alias)"),
              pos("absorbed", &Merge::absorbed).required().help("The projects folded into it (id, slug or alias)"),
              flag("apply", &Merge::apply).help("Apply the merge (default: preview only)"));
  }
  friend bool operator==(const Merge&, const Merge&) = default;
};

// Inside this namespace `Link` hides the command of the same name in `tresk::cli`; code outside
// must write `project::Link`.
struct Link {
  std::string secret;
  std::string id;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("link", "Link a secret to a project")
        .args(pos("secret", &Link::secret).help("Secret name"), pos("id", &Link::id).help(kIdHelp));
  }
  friend bool operator==(const Link&, const Link&) = default;
};

// Takes the same two words in the same order as `Link`, so a link is undone by changing only the
// verb. Both are strings, so the compiler cannot catch them being swapped.
struct Unlink {
  std::string secret;
  std::string id;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("unlink", "Unlink a secret from a project")
        .args(pos("secret", &Unlink::secret).help("Secret name"), pos("id", &Unlink::id).help(kIdHelp));
  }
  friend bool operator==(const Unlink&, const Unlink&) = default;
};

}  // namespace project

using ProjectCmd = std::variant<project::Add, project::List, project::Show, project::Edit, project::Rm,
                                project::Backfill, project::Merge, project::Link, project::Unlink>;

}  // namespace tresk::cli
