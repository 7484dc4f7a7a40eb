/*
 * Gives each `tresk party` subcommand a plain struct that pairs the values read from the command
 * line with a compile-time description of the arguments that supply them. The static
 * `cli_command()` ties each argument to its field through a member pointer, so the same fields are
 * the target of parsing and the input of whatever runs the command. `PartyCmd` joins the structs
 * into one variant, and the alternative it holds tells which subcommand was given. No id is looked
 * up here: ids and secret names travel as plain strings.
 */
#pragma once
// `tresk party …`: create, list, show, change, merge and delete parties, and
// link secrets to them by role.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tresk/cli/grammar.hpp"
#include "tresk/cli/value_lists.hpp"
#include "tresk/proto/inventory.hpp"
#include "tresk/proto/party.hpp"

namespace tresk::cli {
namespace party {

struct Add {
  // Stands when `--kind` is left out, so `tresk party add "Northwind Traders"` describes an
  // organization.
  proto::PartyKind kind = proto::PartyKind::Organization;
  std::string name;
  // This and the fields below are optional so that an option left out stays distinct from one
  // given with empty text. They are recorded as given, whatever `kind` says.
  std::optional<std::string> legal_name;
  std::optional<std::string> domain;
  std::optional<std::string> title;
  std::optional<std::string> email;
  std::optional<std::string> phone;

  // The using-directive sits inside the body so that short names such as `opt` and `pos` do not
  // leak into every file that includes this header. Member pointers to `Add` can be formed here
  // because a class counts as complete within its own member function bodies. The quoted id and
  // the member pointer are separate, so renaming a field means changing both.
  static constexpr auto cli_command() {
    using namespace grammar;
    return command("add", "Create a party (organization or person)")
        .args(opt("kind", &Add::kind).help("org | person"),
              pos("name", &Add::name).help("Display name (\"Northwind Traders\", \"Ada Lovelace\")"),
              opt("legal_name", &Add::legal_name).help("Organization legal name"),
              opt("domain", &Add::domain).help("Organization domain (example.com)"),
              opt("title", &Add::title).help("Person title / role (DBA, \"Security lead\")"),
              opt("email", &Add::email).help("Contact email — stored encrypted; never shown to the model"),
              opt("phone", &Add::phone).help("Contact phone — stored encrypted; never shown to the model"));
  }
  // Compares member by member. `std::variant` can be compared only when each alternative can, so a
  // struct newly added to `PartyCmd` needs this too.
  friend bool operator==(const Add&, const Add&) = default;
};

struct Merge {
  std::string survivor;
  // Collects the words after the survivor: `tresk party merge p1 p2 p3` gives survivor "p1" and
  // absorbed {"p2", "p3"}. A vector could be empty, hence the `required()` on this positional.
  std::vector<std::string> absorbed;
  bool apply = false;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("merge", "Fold one or more parties into another")
        .long_help(
            "Previews by default; pass `--apply` to write. Organizations and people cannot be mixed — they are "
            "different entities, not two spellings of one. Contact details on the absorbed party fill any the "
            "survivor lacks; where both have one the survivor wins and the FIELD is reported, so a phone number is "
            "never dropped silently.")
        .args(pos("survivor", &Merge::survivor).help("The party that survives (id)"),
              pos("absorbed", &Merge::absorbed).required().help("The parties folded into it (ids)"),
              flag("apply", &Merge::apply).help("Apply the merge (default: preview only)"));
  }
  friend bool operator==(const Merge&, const Merge&) = default;
};

struct List {
  static constexpr auto cli_command() { return grammar::command("list", "List all parties"); }
  friend bool operator==(const List&, const List&) = default;
};

struct Show {
  std::string id;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("show", "Show one party by id").args(pos("id", &Show::id).help("Party id"));
  }
  friend bool operator==(const Show&, const Show&) = default;
};

// An absent optional already means "leave this field alone", so removal needs its own flag beside
// it. For example, `--phone 555 --clear-title` sets `phone` to "555" and `clear_title` to true,
// and the other fields keep their defaults. `name` has no such flag, as `Add` takes a name as a
// positional too.
struct Edit {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> title;
  bool clear_title = false;
  std::optional<std::string> email;
  bool clear_email = false;
  std::optional<std::string> phone;
  bool clear_phone = false;
  std::optional<std::string> domain;
  bool clear_domain = false;
  std::optional<std::string> legal_name;
  bool clear_legal_name = false;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("edit", "Update a party. Use `--clear-<field>` to remove a field")
        .args(pos("id", &Edit::id).help("Party id"), opt("name", &Edit::name).help("New display name"),
              opt("title", &Edit::title).help("New title"),
              flag("clear_title", &Edit::clear_title).help("Clear the title"),
              opt("email", &Edit::email).help("New contact email"),
              flag("clear_email", &Edit::clear_email).help("Clear the email"),
              opt("phone", &Edit::phone).help("New contact phone"),
              flag("clear_phone", &Edit::clear_phone).help("Clear the phone"),
              opt("domain", &Edit::domain).help("New domain"),
              flag("clear_domain", &Edit::clear_domain).help("Clear the domain"),
              opt("legal_name", &Edit::legal_name).help("New legal name"),
              flag("clear_legal_name", &Edit::clear_legal_name).help("Clear the legal name"));
  }
  friend bool operator==(const Edit&, const Edit&) = default;
};

struct Rm {
  std::string id;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("rm", "Soft-delete a party").args(pos("id", &Rm::id).help("Party id"));
  }
  friend bool operator==(const Rm&, const Rm&) = default;
};

struct Link {
  std::string secret;
  std::string party_id;
  // The default is written twice, here as an enum value and in `cli_command()` as the text
  // "account"; change both together.
  proto::SecretPartyRole role = proto::SecretPartyRole::Account;
  bool primary = false;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("link", "Link a secret to a party with a role")
        .args(pos("secret", &Link::secret).help("Secret name"), pos("party_id", &Link::party_id).help("Party id"),
              opt("role", &Link::role).def("account").help("Role this party plays for the secret"),
              flag("primary", &Link::primary).help("Mark as the headline link for the secret"));
  }
  friend bool operator==(const Link&, const Link&) = default;
};

// Carries no role, since the command drops the party's links to the secret in all roles; `Link`
// adds them one role at a time.
struct Unlink {
  std::string secret;
  std::string party_id;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("unlink", "Unlink a secret from a party (removes all roles for that party)")
        .args(pos("secret", &Unlink::secret).help("Secret name"), pos("party_id", &Unlink::party_id).help("Party id"));
  }
  friend bool operator==(const Unlink&, const Unlink&) = default;
};

}  // namespace party

using PartyCmd = std::variant<party::Add, party::Merge, party::List, party::Show, party::Edit, party::Rm, party::Link,
                              party::Unlink>;

}  // namespace tresk::cli
