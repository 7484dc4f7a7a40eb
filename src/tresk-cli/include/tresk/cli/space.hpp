/*
 * Models the `tresk space` subcommands as structs whose static `cli_command()` describes, at
 * compile time, how words and options fill their fields. One parsed struct travels as the active
 * alternative of `SpaceCmd`. `New` picks what a Space follows, while `Edit` adjusts its name,
 * place, confidentiality and hand-added secrets. Ids, slugs and secret names are kept as typed.
 */
#pragma once
// `tresk space …`: Spaces, named lenses over the vault. A Space follows at most
// one anchor (a project, a party or a saved provider filter) or only what is
// added to it by hand.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tresk/cli/grammar.hpp"
#include "tresk/cli/value_lists.hpp"

namespace tresk::cli {
namespace space {

struct New {
  std::string name;
  // At most one of these three may be given. Each option lists the other two in `conflicts`, by id
  // and separated by spaces, so a fourth anchor would have to be added to all of these lists. With
  // none given, the Space has no anchor and holds only secrets added by hand.
  std::optional<std::string> project;
  std::optional<std::string> party;
  std::optional<std::string> provider;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("new", "Create a Space")
        .args(pos("name", &New::name).help("Display name"),
              opt("project", &New::project)
                  .conflicts("party provider")
                  .help("Follow a project (id or slug): the Space holds whatever it holds"),
              opt("party", &New::party).conflicts("project provider").help("Follow an account (party id), in any role"),
              opt("provider", &New::provider).conflicts("project party").help("Follow a saved filter on provider"));
  }
  friend bool operator==(const New&, const New&) = default;
};

// Has no fields, so any two values compare equal.
struct List {
  static constexpr auto cli_command() {
    return grammar::command("list", "List Spaces in rail order, with how many secrets each holds");
  }
  friend bool operator==(const List&, const List&) = default;
};

struct Show {
  std::string id;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("show", "Show one Space and the secrets in it").args(pos("id", &Show::id).help("Space id or slug"));
  }
  friend bool operator==(const Show&, const Show&) = default;
};

struct Edit {
  std::string id;
  std::optional<std::string> name;
  // Optional because 0 is a usable position, and the lowest one; a plain number could not tell
  // `--order 0` from no option at all.
  std::optional<std::uint32_t> order;
  // Absent means unchanged, which is not the same as false.
  std::optional<bool> confidential;
  // Filled by `--add`, and the next field by `--remove`. Both concern only secrets added by hand,
  // so removing one does not shut out a secret that the anchor itself matches.
  std::vector<std::string> add_include;
  std::vector<std::string> remove_include;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("edit", "Rename, recolour, reorder, or re-anchor a Space")
        .args(pos("id", &Edit::id).help("Space id or slug"), opt("name", &Edit::name).help("New display name"),
              opt("order", &Edit::order).help("New position in the rail (lower sorts first)"),
              opt("confidential", &Edit::confidential)
                  .help("Withhold the Space's NAME from the model, keeping its id usable"),
              opt("add_include", &Edit::add_include)
                  .long_name("add")
                  .help("Add a secret by hand, on top of whatever the anchor matches"),
              opt("remove_include", &Edit::remove_include)
                  .long_name("remove")
                  .help("Stop including a secret added by hand"));
  }
  friend bool operator==(const Edit&, const Edit&) = default;
};

// Removes the Space only; the secrets seen through it stay.
struct Rm {
  std::string id;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("rm", "Soft-delete a Space. Deleting a lens never touches what it looked at")
        .args(pos("id", &Rm::id).help("Space id or slug"));
  }
  friend bool operator==(const Rm&, const Rm&) = default;
};

}  // namespace space

using SpaceCmd = std::variant<space::New, space::List, space::Show, space::Edit, space::Rm>;

}  // namespace tresk::cli
