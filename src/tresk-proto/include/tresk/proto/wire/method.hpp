/*
 * Models every request the protocol can carry as a plain aggregate and ties each one to its wire
 * name and its role rule at compile time. A record lists its parameters once in `json_fields`, and
 * the role table is computed from that same list. `Method` joins the records in a fixed order and
 * `json_union` names them in the same order, so one index serves the record, its tag and its entry
 * in `kRoleParams`. There is no mutable state. Adding a method touches three places that have to
 * agree: the record, the variant and the name list.
 */
#pragma once
// The request methods: one record per method, its parameters in declaration
// order (the order clients write them in and the element order of the array
// form), and `Method`, the union of all 89 tagged by "method".
//
// Presence follows the wire contract: a required parameter has no default; an
// optional one ("none, element needed") is absent when missing or null but
// still needs its element in the array form; a defaulted one takes its member
// initialiser when missing (an optional type also accepts null). A `role`
// that defaults reads as `mcp`, never `cli`.
//
// Values (`value_b64`, passphrases, tokens) are base::SecretString so that the
// request's copies are wiped with it.
//
// The clients write every parameter in declaration order, an absent optional
// one as null, except the nine declared SkipIfAbsent (`field` of resolve and
// reveal, the `label`s, `source_field`, `new_label`, `expires_at`, `pinned`),
// which are left out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "tresk/base/json_record.hpp"
#include "tresk/base/secret.hpp"
#include "tresk/proto/wire/domain.hpp"
#include "tresk/proto/wire/values.hpp"

namespace tresk::proto::ipc {
namespace method {

// Without parameters the request is nothing but its tag, {"method":"status"}. The record still
// declares `json_fields`, because `role_param_of` calls it for each alternative of `Method` and
// would not compile without it.
struct Status {
  // The type's own name, kept apart from the tag that selects the method: that one is "status" and
  // comes from `json_union`. Renaming one leaves the other as it was.
  static constexpr std::string_view json_name = "Status";
  static constexpr auto json_fields() {
    // An empty tuple gives the fold in `role_param_of` nothing to run over, so its result stays
    // `RoleParam::None`.
    return std::tuple{};
  }
  // Compares member by member, so two records without members are equal. A new member in any
  // record needs a type with its own ==, or the defaulted operator becomes deleted and comparing
  // two `Method` values stops compiling.
  friend bool operator==(const Status&, const Status&) = default;
};

// The passphrase is required, so a request without the key cannot be read at all, rather than
// being taken for an empty passphrase. There is no `role` member, so `declared_role` gives nothing
// for it.
struct Unlock {
  base::SecretString passphrase;

  static constexpr std::string_view json_name = "Unlock";
  static constexpr auto json_fields() {
    using namespace base::json;
    // Each entry pairs a wire key with a member pointer, so one description serves both reading
    // and writing. An entry without `Defaulted` is required unless its member is a std::optional.
    // The order of the entries is the wire order; moving one changes what clients write and how
    // the array form is read.
    return std::tuple{
        base::json::field("passphrase", &Unlock::passphrase),
    };
  }
  friend bool operator==(const Unlock&, const Unlock&) = default;
};

// Carries no parameters, not even a role, so it is told from `Status` and `ListDeleted` by its tag
// alone.
struct Lock {
  static constexpr std::string_view json_name = "Lock";
  static constexpr auto json_fields() {
    return std::tuple{};
  }
  friend bool operator==(const Lock&, const Lock&) = default;
};

// Every key may be left out: {"method":"list"} reads as role `mcp`, no scope, no cwd,
// `project_only` false and a default filter. Giving any of these a required presence would refuse
// requests that are readable now.
struct List {
  CallerRole role = CallerRole::Mcp;
  // The one parameter here declared without `Defaulted`. As an object key it may be missing, but
  // the array form has to hold its element, null when there is no scope.
  std::optional<std::string> scope;
  std::optional<std::string> cwd;
  bool project_only = false;
  // A missing `filter` leaves the member as ListFilter's own initialisers set it, so changing a
  // default in that type changes what a bare `list` request means.
  ListFilter filter;

  static constexpr std::string_view json_name = "List";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("role", &List::role, Defaulted),
        base::json::field("scope", &List::scope),
        base::json::field("cwd", &List::cwd, Defaulted),
        base::json::field("project_only", &List::project_only, Defaulted),
        base::json::field("filter", &List::filter, Defaulted),
    };
  }
  friend bool operator==(const List&, const List&) = default;
};

// `scope` and `purpose` are optional without `Defaulted`: a missing key and a null both read as
// absent, while the array form needs an element for each. Clients write both as null when unset,
// so {"scope":null,"purpose":null} is the usual shape of a plain add.
struct Add {
  std::string name;
  // The `{}` only keeps a record built in code from holding an indeterminate value. The parameter
  // is required, so the reader refuses a request without `kind` and does not fall back to this.
  SecretKind kind{};
  std::optional<std::string> scope;
  std::optional<std::string> purpose;
  // Held as the text that came in; the record neither decodes it nor checks that it is valid
  // base64.
  base::SecretString value_b64;

  static constexpr std::string_view json_name = "Add";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &Add::name),
        base::json::field("kind", &Add::kind),
        base::json::field("scope", &Add::scope),
        base::json::field("purpose", &Add::purpose),
        base::json::field("value_b64", &Add::value_b64),
    };
  }
  friend bool operator==(const Add&, const Add&) = default;
};

// Changes the value and nothing else, since no other property fits in the request. Purpose and
// scope travel in `UpdateBasics`, and the kind in `SecretRetype`.
struct Update {
  std::string name;
  base::SecretString value_b64;

  static constexpr std::string_view json_name = "Update";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &Update::name),
        base::json::field("value_b64", &Update::value_b64),
    };
  }
  friend bool operator==(const Update&, const Update&) = default;
};

// `session_id` may be missing or null, but the required `role` stands after it. The array form
// therefore has to fill the place of `session_id`, with null if there is none, to reach the role.
struct Capture {
  std::string name;
  base::SecretString value_b64;
  std::optional<std::string> session_id;
  // Required, in contrast to `List`: a capture without a role is refused by the reader and not
  // treated as `mcp`. The table built by `role_params` lists it as `RoleParam::Required`.
  CallerRole role{};

  static constexpr std::string_view json_name = "Capture";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &Capture::name),
        base::json::field("value_b64", &Capture::value_b64),
        base::json::field("session_id", &Capture::session_id, Defaulted),
        base::json::field("role", &Capture::role),
    };
  }
  friend bool operator==(const Capture&, const Capture&) = default;
};

// Has the same single parameter as `Restore` and `PurgePrepare`. The three bodies differ only in
// their tag, so it is the tag's position in `json_union` that decides which of them is read.
struct Delete {
  std::string name;

  static constexpr std::string_view json_name = "Delete";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &Delete::name),
    };
  }
  friend bool operator==(const Delete&, const Delete&) = default;
};

// A type of its own although its members match those of `Delete`: the variant tells methods apart
// by type, and code that visits a `Method` can only branch on distinct types.
struct Restore {
  std::string name;

  static constexpr std::string_view json_name = "Restore";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &Restore::name),
    };
  }
  friend bool operator==(const Restore&, const Restore&) = default;
};

// Takes neither a role nor a filter, unlike `List`; `role_param` gives `None` for it.
struct ListDeleted {
  static constexpr std::string_view json_name = "ListDeleted";
  static constexpr auto json_fields() {
    return std::tuple{};
  }
  friend bool operator==(const ListDeleted&, const ListDeleted&) = default;
};

// Needs only the name. `Purge` asks for a `confirm_token` on top of that, so the two requests
// cannot stand in for each other.
struct PurgePrepare {
  std::string name;

  static constexpr std::string_view json_name = "PurgePrepare";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &PurgePrepare::name),
    };
  }
  friend bool operator==(const PurgePrepare&, const PurgePrepare&) = default;
};

// Both parameters are required. A request with the name alone fails in the reader, before any code
// sees a `Purge` record.
struct Purge {
  std::string name;
  std::string confirm_token;

  static constexpr std::string_view json_name = "Purge";
  static constexpr auto json_fields() {
    using namespace base::json;
    // The codec of `confirm_token` is spelled out because the member's type alone would not select
    // `Masked`. The argument names std::string, so changing the member's type means changing it
    // here too.
    return std::tuple{
        base::json::field("name", &Purge::name),
        base::json::field<base::json::Masked<base::json::Codec<std::string>>>("confirm_token", &Purge::confirm_token),
    };
  }
  friend bool operator==(const Purge&, const Purge&) = default;
};

// With neither optional set a client writes
// {"method":"resolve","name":"x","role":"mcp","session_id":null}. The two optionals differ:
// `session_id` appears as null, while `field` is left out entirely.
struct Resolve {
  std::string name;
  CallerRole role{};
  std::optional<std::string> session_id;
  // Reads as absent both when missing and when null, so a reader cannot tell the two apart. Only
  // the writer treats it specially, through `SkipIfAbsent`.
  std::optional<std::string> field;

  static constexpr std::string_view json_name = "Resolve";
  // The calls below have to stay written as `base::json::field`. This record has a member called
  // `field`, and inside the class that member hides the function the using directive brings in, so
  // a bare `field(...)` would not compile.
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &Resolve::name),
        base::json::field("role", &Resolve::role),
        base::json::field("session_id", &Resolve::session_id, Defaulted),
        base::json::field("field", &Resolve::field, Defaulted, SkipIfAbsent),
    };
  }
  friend bool operator==(const Resolve&, const Resolve&) = default;
};

// Only `limit` must be given; {"method":"audit","limit":50} reads with an offset of 0. There is no
// role parameter.
struct Audit {
  // The 0 is not a wire default, since the parameter is required. It is what a record built in
  // code holds until somebody sets a limit.
  std::uint64_t limit = 0;
  std::uint64_t offset = 0;

  static constexpr std::string_view json_name = "Audit";
  static constexpr auto json_fields() {
    using namespace base::json;
    // Both numbers name the `Usize` codec explicitly, where other 64-bit members such as
    // `ttl_secs` take the codec of their type. Keep the pair alike, so that `limit` and `offset`
    // accept the same numbers.
    return std::tuple{
        base::json::field<base::json::Usize>("limit", &Audit::limit),
        base::json::field<base::json::Usize>("offset", &Audit::offset, Defaulted),
    };
  }
  friend bool operator==(const Audit&, const Audit&) = default;
};

// The session and the names are required; the rest falls back to no cwd, no agent and role `mcp`.
// Because the optional parameters all come last, the array form may stop after `names`.
struct ScrubRegister {
  std::string session_id;
  // The key must be present, but the list may be empty: [] reads as an empty vector, whereas
  // leaving `names` out is an error.
  std::vector<std::string> names;
  std::optional<std::string> cwd;
  std::optional<std::string> agent_id;
  CallerRole role = CallerRole::Mcp;

  static constexpr std::string_view json_name = "ScrubRegister";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("session_id", &ScrubRegister::session_id),
        base::json::field("names", &ScrubRegister::names),
        base::json::field("cwd", &ScrubRegister::cwd, Defaulted),
        base::json::field("agent_id", &ScrubRegister::agent_id, Defaulted),
        base::json::field("role", &ScrubRegister::role, Defaulted),
    };
  }
  friend bool operator==(const ScrubRegister&, const ScrubRegister&) = default;
};

// Needs an explicit role where `ScrubRegister` defaults it. A client that leaves the role out can
// thus have its register request read and its fetch request refused.
struct ScrubFetch {
  std::string session_id;
  CallerRole role{};

  static constexpr std::string_view json_name = "ScrubFetch";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("session_id", &ScrubFetch::session_id),
        base::json::field("role", &ScrubFetch::role),
    };
  }
  friend bool operator==(const ScrubFetch&, const ScrubFetch&) = default;
};

// Name and role are required. A request without `purpose` reads as `RevealPurpose::Display`, so
// any other purpose has to be stated by the client.
struct Reveal {
  std::string name;
  CallerRole role{};
  RevealPurpose purpose = RevealPurpose::Display;
  // Left out of the request when absent, as in `Resolve`, so a reveal without it is written with
  // name, role and purpose only.
  std::optional<std::string> field;

  static constexpr std::string_view json_name = "Reveal";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &Reveal::name),
        base::json::field("role", &Reveal::role),
        base::json::field("purpose", &Reveal::purpose, Defaulted),
        base::json::field("field", &Reveal::field, Defaulted, SkipIfAbsent),
    };
  }
  friend bool operator==(const Reveal&, const Reveal&) = default;
};

// Sets a flag to the value given and does not toggle it, so sending the same request twice asks
// for the same state.
struct SecretSetNeverReveal {
  std::string name;
  // Required despite the initialiser: a request without `value` is refused and not read as false,
  // which would ask for a change the client never stated.
  bool value = false;
  CallerRole role{};

  static constexpr std::string_view json_name = "SecretSetNeverReveal";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &SecretSetNeverReveal::name),
        base::json::field("value", &SecretSetNeverReveal::value),
        base::json::field("role", &SecretSetNeverReveal::role),
    };
  }
  friend bool operator==(const SecretSetNeverReveal&, const SecretSetNeverReveal&) = default;
};

// All three parameters are required, so neither the mode nor the role is ever filled in by the
// reader; the `{}` initialisers matter only to records built in code.
struct SecretSetApproval {
  std::string name;
  ApprovalMode mode{};
  CallerRole role{};

  static constexpr std::string_view json_name = "SecretSetApproval";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &SecretSetApproval::name),
        base::json::field("mode", &SecretSetApproval::mode),
        base::json::field("role", &SecretSetApproval::role),
    };
  }
  friend bool operator==(const SecretSetApproval&, const SecretSetApproval&) = default;
};

// Carries the list of paths as a whole, with no separate add and remove parts as `UpdateMetadata`
// has for tags.
struct SecretSetAcl {
  std::string name;
  // An empty list is a valid value and differs from a missing key, which is an error. A client
  // that wants no paths has to send [].
  std::vector<std::string> allowed_paths;
  CallerRole role{};

  static constexpr std::string_view json_name = "SecretSetAcl";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &SecretSetAcl::name),
        base::json::field("allowed_paths", &SecretSetAcl::allowed_paths),
        base::json::field("role", &SecretSetAcl::role),
    };
  }
  friend bool operator==(const SecretSetAcl&, const SecretSetAcl&) = default;
};

// The patch is a nested object with presence rules of its own, declared with InventoryPatch. Here
// it is required as a whole, so even a patch that changes nothing has to be sent.
struct SecretSetInventory {
  std::string name;
  InventoryPatch patch;
  CallerRole role{};

  static constexpr std::string_view json_name = "SecretSetInventory";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &SecretSetInventory::name),
        base::json::field("patch", &SecretSetInventory::patch),
        base::json::field("role", &SecretSetInventory::role),
    };
  }
  friend bool operator==(const SecretSetInventory&, const SecretSetInventory&) = default;
};

// Holds the same parameters as `AddFieldWithValue`, in the same order, and a required `role` after
// them. The role is the only difference in shape, and it moves the method from `RoleParam::None`
// to `RoleParam::Required`.
struct SecretSetField {
  std::string name;
  std::string field;
  FieldKind kind{};
  // An absent label is not written. There is no clear flag beside it as in `SecretEditField`, so
  // the request can only give a label or say nothing about one.
  std::optional<std::string> label;
  base::SecretString value_b64;
  CallerRole role{};

  static constexpr std::string_view json_name = "SecretSetField";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &SecretSetField::name),
        base::json::field("field", &SecretSetField::field),
        base::json::field("kind", &SecretSetField::kind),
        base::json::field("label", &SecretSetField::label, Defaulted, SkipIfAbsent),
        base::json::field("value_b64", &SecretSetField::value_b64),
        base::json::field("role", &SecretSetField::role),
    };
  }
  friend bool operator==(const SecretSetField&, const SecretSetField&) = default;
};

// Names two secrets: `source`, perhaps narrowed by `source_field`, and the `target` with the
// `field` to be written there. `kind` and `label` stand after `field` and before `consume`; the
// position matters only in the array form and in what clients write.
struct SecretMergeField {
  std::string source;
  // Comes second in wire order but is skipped when absent, so an object then goes straight from
  // `source` to `target`. The array form has no keys to skip by and needs null in this place.
  std::optional<std::string> source_field;
  std::string target;
  std::string field;
  FieldKind kind{};
  std::optional<std::string> label;
  // Defaults to false, so an omitted key never asks for the source to be consumed.
  bool consume = false;
  CallerRole role{};

  static constexpr std::string_view json_name = "SecretMergeField";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("source", &SecretMergeField::source),
        base::json::field("source_field", &SecretMergeField::source_field, Defaulted, SkipIfAbsent),
        base::json::field("target", &SecretMergeField::target),
        base::json::field("field", &SecretMergeField::field),
        base::json::field("kind", &SecretMergeField::kind),
        base::json::field("label", &SecretMergeField::label, Defaulted, SkipIfAbsent),
        base::json::field("consume", &SecretMergeField::consume, Defaulted),
        base::json::field("role", &SecretMergeField::role),
    };
  }
  friend bool operator==(const SecretMergeField&, const SecretMergeField&) = default;
};

// Carries a new kind without a value, so the request cannot change the secret's content along with
// its type.
struct SecretRetype {
  std::string name;
  SecretKind kind{};
  CallerRole role{};

  static constexpr std::string_view json_name = "SecretRetype";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &SecretRetype::name),
        base::json::field("kind", &SecretRetype::kind),
        base::json::field("role", &SecretRetype::role),
    };
  }
  friend bool operator==(const SecretRetype&, const SecretRetype&) = default;
};

// Addresses a field by the secret's name and the field's name; both are required, so leaving out
// `field` cannot be read as meaning the whole secret.
struct SecretRemoveField {
  std::string name;
  std::string field;
  CallerRole role{};

  static constexpr std::string_view json_name = "SecretRemoveField";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &SecretRemoveField::name),
        base::json::field("field", &SecretRemoveField::field),
        base::json::field("role", &SecretRemoveField::role),
    };
  }
  friend bool operator==(const SecretRemoveField&, const SecretRemoveField&) = default;
};

// Each `new_` member is a change only when it holds a value; with none of them set and
// `clear_label` false the request asks for no change. The required `role` comes last, so the array
// form has to fill every place before it.
struct SecretEditField {
  std::string name;
  std::string field;
  // `new_name` and `new_kind` lack `Defaulted` and `SkipIfAbsent`, unlike `new_label`. Clients
  // write these two as null when unset and leave the label out.
  std::optional<std::string> new_name;
  std::optional<FieldKind> new_kind;
  std::optional<std::string> new_label;
  // Needed because a missing and a null `new_label` both read as absent, so neither can ask for
  // removal. The record can hold a new label and this flag together; whoever applies it has to
  // settle which one wins.
  bool clear_label = false;
  CallerRole role{};

  static constexpr std::string_view json_name = "SecretEditField";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &SecretEditField::name),
        base::json::field("field", &SecretEditField::field),
        base::json::field("new_name", &SecretEditField::new_name),
        base::json::field("new_kind", &SecretEditField::new_kind),
        base::json::field("new_label", &SecretEditField::new_label, Defaulted, SkipIfAbsent),
        base::json::field("clear_label", &SecretEditField::clear_label, Defaulted),
        base::json::field("role", &SecretEditField::role),
    };
  }
  friend bool operator==(const SecretEditField&, const SecretEditField&) = default;
};

// The only one of the field-editing requests (set, merge, remove, edit, reorder) whose role may be
// left out, reading as `mcp`.
struct SecretReorderFields {
  std::string name;
  // Taken as sent: the record does not check for repeated names, or that the list covers each
  // field of the secret.
  std::vector<std::string> order;
  CallerRole role = CallerRole::Mcp;

  static constexpr std::string_view json_name = "SecretReorderFields";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &SecretReorderFields::name),
        base::json::field("order", &SecretReorderFields::order),
        base::json::field("role", &SecretReorderFields::role, Defaulted),
    };
  }
  friend bool operator==(const SecretReorderFields&, const SecretReorderFields&) = default;
};

// Starts with the five parameters of `Add` in the same order and adds `fields` at the end. Keep
// the shared part in step if either record changes.
struct AddWithFields {
  std::string name;
  SecretKind kind{};
  std::optional<std::string> scope;
  std::optional<std::string> purpose;
  base::SecretString value_b64;
  // Required, and may be empty. A client with no extra fields sends [], since leaving the key out
  // is an error; that case is what `Add` covers.
  std::vector<FieldSpec> fields;

  static constexpr std::string_view json_name = "AddWithFields";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &AddWithFields::name),
        base::json::field("kind", &AddWithFields::kind),
        base::json::field("scope", &AddWithFields::scope),
        base::json::field("purpose", &AddWithFields::purpose),
        base::json::field("value_b64", &AddWithFields::value_b64),
        base::json::field("fields", &AddWithFields::fields),
    };
  }
  friend bool operator==(const AddWithFields&, const AddWithFields&) = default;
};

// Differs from `SecretSetField` by having no role, so `declared_role` returns nothing and code
// that needs a role cannot get one from this request.
struct AddFieldWithValue {
  std::string name;
  std::string field;
  FieldKind kind{};
  std::optional<std::string> label;
  base::SecretString value_b64;

  static constexpr std::string_view json_name = "AddFieldWithValue";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &AddFieldWithValue::name),
        base::json::field("field", &AddFieldWithValue::field),
        base::json::field("kind", &AddFieldWithValue::kind),
        base::json::field("label", &AddFieldWithValue::label, Defaulted, SkipIfAbsent),
        base::json::field("value_b64", &AddFieldWithValue::value_b64),
    };
  }
  friend bool operator==(const AddFieldWithValue&, const AddFieldWithValue&) = default;
};

// `reason` is a required string, so the key cannot be left out; the record itself does not ask for
// the text to be non-empty.
struct RequestReveal {
  std::string name;
  std::string reason;
  CallerRole role{};

  static constexpr std::string_view json_name = "RequestReveal";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &RequestReveal::name),
        base::json::field("reason", &RequestReveal::reason),
        base::json::field("role", &RequestReveal::role),
    };
  }
  friend bool operator==(const RequestReveal&, const RequestReveal&) = default;
};

// The role is the whole body, as in {"method":"pending_reveal_requests","role":"cli"}. Without it
// the request cannot be read.
struct PendingRevealRequests {
  CallerRole role{};

  static constexpr std::string_view json_name = "PendingRevealRequests";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("role", &PendingRevealRequests::role),
    };
  }
  friend bool operator==(const PendingRevealRequests&, const PendingRevealRequests&) = default;
};

// Refers to the request by its id and not by the secret's name, so two requests for the same
// secret can be told apart.
struct RevealRequestDismiss {
  std::string request_id;
  CallerRole role{};

  static constexpr std::string_view json_name = "RevealRequestDismiss";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("request_id", &RevealRequestDismiss::request_id),
        base::json::field("role", &RevealRequestDismiss::role),
    };
  }
  friend bool operator==(const RevealRequestDismiss&, const RevealRequestDismiss&) = default;
};

// Both paths are required and kept as plain strings; the record neither resolves them nor checks
// them. `gitignore` and `session_id` may be missing, but they need their elements in the array
// form, because the required role follows.
struct RenderTemplate {
  std::string template_path;
  std::string dest_path;
  // The one boolean in the catalogue that defaults to true. A client that does not want it must
  // send false, since leaving the key out turns it on.
  bool gitignore = true;
  std::optional<std::string> session_id;
  CallerRole role{};

  static constexpr std::string_view json_name = "RenderTemplate";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("template_path", &RenderTemplate::template_path),
        base::json::field("dest_path", &RenderTemplate::dest_path),
        base::json::field("gitignore", &RenderTemplate::gitignore, Defaulted),
        base::json::field("session_id", &RenderTemplate::session_id, Defaulted),
        base::json::field("role", &RenderTemplate::role),
    };
  }
  friend bool operator==(const RenderTemplate&, const RenderTemplate&) = default;
};

// Takes a path and no role; `BrowserTaintCheck` is the counterpart that takes a tab id.
struct TaintCheck {
  std::string path;

  static constexpr std::string_view json_name = "TaintCheck";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("path", &TaintCheck::path),
    };
  }
  friend bool operator==(const TaintCheck&, const TaintCheck&) = default;
};

// Same shape as `PendingRevealRequests`, so swapping their two names in `json_union` would still
// parse and simply yield the wrong record.
struct PendingApprovals {
  CallerRole role{};

  static constexpr std::string_view json_name = "PendingApprovals";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("role", &PendingApprovals::role),
    };
  }
  friend bool operator==(const PendingApprovals&, const PendingApprovals&) = default;
};

// Decides one request, found by its id, while `Approve` below names the secret directly. The
// `ttl_secs` and `once` parameters are shared, and the record allows both to be set.
struct ApprovalDecide {
  std::string request_id;
  // Required, so a request without a decision is refused. The false initialiser does not turn a
  // forgotten key into a denial.
  bool approve = false;
  // Absent and 0 are different values: a missing key or null gives std::nullopt, while 0 arrives
  // as an engaged optional holding 0. Test it with has_value() and not by comparing with 0.
  std::optional<std::uint64_t> ttl_secs;
  bool once = false;
  CallerRole role{};

  static constexpr std::string_view json_name = "ApprovalDecide";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("request_id", &ApprovalDecide::request_id),
        base::json::field("approve", &ApprovalDecide::approve),
        base::json::field("ttl_secs", &ApprovalDecide::ttl_secs, Defaulted),
        base::json::field("once", &ApprovalDecide::once, Defaulted),
        base::json::field("role", &ApprovalDecide::role),
    };
  }
  friend bool operator==(const ApprovalDecide&, const ApprovalDecide&) = default;
};

// Has no `approve` flag, since the method itself is the decision. Only the name and the role are
// required; an omitted `session_id` and `ttl_secs` read as absent and `once` as false.
struct Approve {
  std::string name;
  std::optional<std::string> session_id;
  std::optional<std::uint64_t> ttl_secs;
  bool once = false;
  CallerRole role{};

  static constexpr std::string_view json_name = "Approve";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &Approve::name),
        base::json::field("session_id", &Approve::session_id, Defaulted),
        base::json::field("ttl_secs", &Approve::ttl_secs, Defaulted),
        base::json::field("once", &Approve::once, Defaulted),
        base::json::field("role", &Approve::role),
    };
  }
  friend bool operator==(const Approve&, const Approve&) = default;
};

// Like `RequestReveal` it insists on a reason, and adds an optional session and cwd. These two
// stand before the required role, so the array form gives each an element, null if unknown.
struct RequestAccess {
  std::string name;
  std::string reason;
  std::optional<std::string> session_id;
  std::optional<std::string> cwd;
  CallerRole role{};

  static constexpr std::string_view json_name = "RequestAccess";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &RequestAccess::name),
        base::json::field("reason", &RequestAccess::reason),
        base::json::field("session_id", &RequestAccess::session_id, Defaulted),
        base::json::field("cwd", &RequestAccess::cwd, Defaulted),
        base::json::field("role", &RequestAccess::role),
    };
  }
  friend bool operator==(const RequestAccess&, const RequestAccess&) = default;
};

// An absent `session_id` reads as std::nullopt, which is distinct from an empty string, so a
// listing without a session can be told from one with an empty id.
struct ListGrants {
  std::optional<std::string> session_id;
  CallerRole role{};

  static constexpr std::string_view json_name = "ListGrants";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("session_id", &ListGrants::session_id, Defaulted),
        base::json::field("role", &ListGrants::role),
    };
  }
  friend bool operator==(const ListGrants&, const ListGrants&) = default;
};

// Name and session are independent optionals, so four combinations can be read, including neither:
// {"method":"release_grants","role":"cli"} is complete. Code that handles it has to give that
// widest case a meaning on purpose.
struct ReleaseGrants {
  std::optional<std::string> name;
  std::optional<std::string> session_id;
  CallerRole role{};

  static constexpr std::string_view json_name = "ReleaseGrants";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &ReleaseGrants::name, Defaulted),
        base::json::field("session_id", &ReleaseGrants::session_id, Defaulted),
        base::json::field("role", &ReleaseGrants::role),
    };
  }
  friend bool operator==(const ReleaseGrants&, const ReleaseGrants&) = default;
};

// Only the name is needed; a request without a role reads as `mcp`, and `role_param` reports
// `DefaultMcp`.
struct Describe {
  std::string name;
  CallerRole role = CallerRole::Mcp;

  static constexpr std::string_view json_name = "Describe";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &Describe::name),
        base::json::field("role", &Describe::role, Defaulted),
    };
  }
  friend bool operator==(const Describe&, const Describe&) = default;
};

// Everything but the name is defaulted, so one request can change any mix of properties.
// {"name":"db","add_tags":["prod"]} reads with one tag to add and every other member at its
// initialiser. Tags travel as additions and removals; the single-valued properties use an optional
// and a matching `clear_` flag.
struct UpdateMetadata {
  std::string name;
  std::vector<std::string> add_tags;
  std::vector<std::string> remove_tags;
  // Absent means the request says nothing about the notes. Since null reads as absent too,
  // removing them needs `clear_notes`; `env`, `tier` and `expires_at` follow the same pattern.
  std::optional<std::string> notes;
  bool clear_notes = false;
  std::optional<SecretEnv> env;
  bool clear_env = false;
  std::optional<SecretTier> tier;
  bool clear_tier = false;
  // Left out when absent, where `notes`, `env` and `tier` are written as null. An update of tags
  // alone thus contains "tier":null but no `expires_at` key.
  std::optional<std::string> expires_at;
  bool clear_expires_at = false;
  // Three states fit here: absent, true and false. Because false is an explicit value, no clear
  // flag is needed, and a test must look at has_value() before it looks at the boolean.
  std::optional<bool> pinned;
  CallerRole role = CallerRole::Mcp;

  static constexpr std::string_view json_name = "UpdateMetadata";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &UpdateMetadata::name),
        base::json::field("add_tags", &UpdateMetadata::add_tags, Defaulted),
        base::json::field("remove_tags", &UpdateMetadata::remove_tags, Defaulted),
        base::json::field("notes", &UpdateMetadata::notes, Defaulted),
        base::json::field("clear_notes", &UpdateMetadata::clear_notes, Defaulted),
        base::json::field("env", &UpdateMetadata::env, Defaulted),
        base::json::field("clear_env", &UpdateMetadata::clear_env, Defaulted),
        base::json::field("tier", &UpdateMetadata::tier, Defaulted),
        base::json::field("clear_tier", &UpdateMetadata::clear_tier, Defaulted),
        base::json::field("expires_at", &UpdateMetadata::expires_at, Defaulted, SkipIfAbsent),
        base::json::field("clear_expires_at", &UpdateMetadata::clear_expires_at, Defaulted),
        base::json::field("pinned", &UpdateMetadata::pinned, Defaulted, SkipIfAbsent),
        base::json::field("role", &UpdateMetadata::role, Defaulted),
    };
  }
  friend bool operator==(const UpdateMetadata&, const UpdateMetadata&) = default;
};

// Name and role are both required. The entries are picked by number in `SecretHistoryRestore`, not
// by anything in this request.
struct SecretHistoryList {
  std::string name;
  CallerRole role{};

  static constexpr std::string_view json_name = "SecretHistoryList";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &SecretHistoryList::name),
        base::json::field("role", &SecretHistoryList::role),
    };
  }
  friend bool operator==(const SecretHistoryList&, const SecretHistoryList&) = default;
};

// All three parameters are required, so a restore without an index is refused and does not fall
// back to entry 0.
struct SecretHistoryRestore {
  std::string name;
  // Unsigned, so a negative position cannot be represented. The record sets no upper limit;
  // whether such an entry exists is for the handling code to check.
  std::uint32_t index = 0;
  CallerRole role{};

  static constexpr std::string_view json_name = "SecretHistoryRestore";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &SecretHistoryRestore::name),
        base::json::field("index", &SecretHistoryRestore::index),
        base::json::field("role", &SecretHistoryRestore::role),
    };
  }
  friend bool operator==(const SecretHistoryRestore&, const SecretHistoryRestore&) = default;
};

// `new_name` is a required string here, while in `SecretEditField` it is optional, so a copy
// always has to be given its name by the client.
struct SecretDuplicate {
  std::string name;
  std::string new_name;
  CallerRole role{};

  static constexpr std::string_view json_name = "SecretDuplicate";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &SecretDuplicate::name),
        base::json::field("new_name", &SecretDuplicate::new_name),
        base::json::field("role", &SecretDuplicate::role),
    };
  }
  friend bool operator==(const SecretDuplicate&, const SecretDuplicate&) = default;
};

// Carries the purpose and scope that `Update` has no room for. Here the two are `Defaulted`,
// unlike in `Add`, so the array form needs only the name. A request with the name alone changes
// nothing, and each removal needs its clear flag.
struct UpdateBasics {
  std::string name;
  std::optional<std::string> purpose;
  bool clear_purpose = false;
  std::optional<std::string> scope;
  bool clear_scope = false;

  static constexpr std::string_view json_name = "UpdateBasics";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &UpdateBasics::name),
        base::json::field("purpose", &UpdateBasics::purpose, Defaulted),
        base::json::field("clear_purpose", &UpdateBasics::clear_purpose, Defaulted),
        base::json::field("scope", &UpdateBasics::scope, Defaulted),
        base::json::field("clear_scope", &UpdateBasics::clear_scope, Defaulted),
    };
  }
  friend bool operator==(const UpdateBasics&, const UpdateBasics&) = default;
};

// Reads with a new interval, with `clear`, with both or with neither. {"name":"db"} gives no
// interval and `clear` false, so handling code has to be ready for a request that states no
// change.
struct SetRotation {
  std::string name;
  // An absent interval is distinct from 0, which arrives as an engaged value; the record does not
  // turn 0 into `clear`.
  std::optional<std::uint32_t> interval_days;
  bool clear = false;

  static constexpr std::string_view json_name = "SetRotation";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &SetRotation::name),
        base::json::field("interval_days", &SetRotation::interval_days, Defaulted),
        base::json::field("clear", &SetRotation::clear, Defaulted),
    };
  }
  friend bool operator==(const SetRotation&, const SetRotation&) = default;
};

// The number is required and signed, so negative day counts can be read, unlike the unsigned
// `interval_days` of `SetRotation`.
struct RotationDue {
  std::int64_t within_days = 0;

  static constexpr std::string_view json_name = "RotationDue";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("within_days", &RotationDue::within_days),
    };
  }
  friend bool operator==(const RotationDue&, const RotationDue&) = default;
};

// The only parameter is the role, and it is defaulted, so the bare tag is a complete request and
// counts as coming from `mcp`.
struct SecretStrengthReport {
  CallerRole role = CallerRole::Mcp;

  static constexpr std::string_view json_name = "SecretStrengthReport";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("role", &SecretStrengthReport::role, Defaulted),
    };
  }
  friend bool operator==(const SecretStrengthReport&, const SecretStrengthReport&) = default;
};

// `dest` and `backup_passphrase` are required. Leaving out `force` reads as false, so a client has
// to ask for it explicitly.
struct BackupExport {
  std::string dest;
  base::SecretString backup_passphrase;
  bool force = false;
  CallerRole role = CallerRole::Mcp;

  static constexpr std::string_view json_name = "BackupExport";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("dest", &BackupExport::dest),
        base::json::field("backup_passphrase", &BackupExport::backup_passphrase),
        base::json::field("force", &BackupExport::force, Defaulted),
        base::json::field("role", &BackupExport::role, Defaulted),
    };
  }
  friend bool operator==(const BackupExport&, const BackupExport&) = default;
};

// Mirrors `BackupExport` but has no default for its conflict rule: `on_conflict` must be stated,
// and only the role may be missing.
struct BackupImport {
  std::string src;
  base::SecretString backup_passphrase;
  // A plain string and not an enum, so the reader accepts any text. Checking that it names a known
  // rule falls to the code that handles the import.
  std::string on_conflict;
  CallerRole role = CallerRole::Mcp;

  static constexpr std::string_view json_name = "BackupImport";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("src", &BackupImport::src),
        base::json::field("backup_passphrase", &BackupImport::backup_passphrase),
        base::json::field("on_conflict", &BackupImport::on_conflict),
        base::json::field("role", &BackupImport::role, Defaulted),
    };
  }
  friend bool operator==(const BackupImport&, const BackupImport&) = default;
};

// Carries only the new passphrase; there is no parameter for the current one. Note the key
// `new_passphrase`, where `Unlock` uses `passphrase`.
struct RotatePassphrase {
  base::SecretString new_passphrase;
  CallerRole role = CallerRole::Mcp;

  static constexpr std::string_view json_name = "RotatePassphrase";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("new_passphrase", &RotatePassphrase::new_passphrase),
        base::json::field("role", &RotatePassphrase::role, Defaulted),
    };
  }
  friend bool operator==(const RotatePassphrase&, const RotatePassphrase&) = default;
};

// `force` stands after the required role, so the array form may stop at the role and leave `force`
// false. In the object form {"force":true} has to be sent to turn it on.
struct PairInitStart {
  std::string relay_url;
  std::string session_id;
  CallerRole role{};
  bool force = false;

  static constexpr std::string_view json_name = "PairInitStart";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("relay_url", &PairInitStart::relay_url),
        base::json::field("session_id", &PairInitStart::session_id),
        base::json::field("role", &PairInitStart::role),
        base::json::field("force", &PairInitStart::force, Defaulted),
    };
  }
  friend bool operator==(const PairInitStart&, const PairInitStart&) = default;
};

// All parameters are required, and `pair_session` is a key of its own: the start request calls its
// parameter `session_id`, and the two names are not interchangeable on the wire.
struct PairInitFinish {
  std::string pair_session;
  std::string peer_msg_b64;
  CallerRole role{};

  static constexpr std::string_view json_name = "PairInitFinish";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("pair_session", &PairInitFinish::pair_session),
        base::json::field("peer_msg_b64", &PairInitFinish::peer_msg_b64),
        base::json::field("role", &PairInitFinish::role),
    };
  }
  friend bool operator==(const PairInitFinish&, const PairInitFinish&) = default;
};

// The code is a base::SecretString, so it is wiped with the record, while the ids and messages of
// the other pairing requests are plain strings. As in `PairInitStart`, `force` is last and
// defaults to false.
struct PairAcceptStart {
  base::SecretString pairing_code;
  CallerRole role{};
  bool force = false;

  static constexpr std::string_view json_name = "PairAcceptStart";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("pairing_code", &PairAcceptStart::pairing_code),
        base::json::field("role", &PairAcceptStart::role),
        base::json::field("force", &PairAcceptStart::force, Defaulted),
    };
  }
  friend bool operator==(const PairAcceptStart&, const PairAcceptStart&) = default;
};

// Has the parameters of `PairInitFinish` and one more, `sealed_handoff_b64`, placed before the
// role. A body meant for one of them does not fit the other's array form, because the role sits in
// a different place.
struct PairAcceptFinish {
  std::string pair_session;
  std::string peer_msg_b64;
  std::string sealed_handoff_b64;
  CallerRole role{};

  static constexpr std::string_view json_name = "PairAcceptFinish";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("pair_session", &PairAcceptFinish::pair_session),
        base::json::field("peer_msg_b64", &PairAcceptFinish::peer_msg_b64),
        base::json::field("sealed_handoff_b64", &PairAcceptFinish::sealed_handoff_b64),
        base::json::field("role", &PairAcceptFinish::role),
    };
  }
  friend bool operator==(const PairAcceptFinish&, const PairAcceptFinish&) = default;
};

// Of the sync requests only this one may omit the role; `SyncForget`, `SyncConfigure` and
// `SyncNow` need it.
struct SyncStatus {
  CallerRole role = CallerRole::Mcp;

  static constexpr std::string_view json_name = "SyncStatus";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("role", &SyncStatus::role, Defaulted),
    };
  }
  friend bool operator==(const SyncStatus&, const SyncStatus&) = default;
};

// The role is required though nothing else is sent, so the bare tag {"method":"sync_forget"} is
// refused by the reader.
struct SyncForget {
  CallerRole role{};

  static constexpr std::string_view json_name = "SyncForget";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("role", &SyncForget::role),
    };
  }
  friend bool operator==(const SyncForget&, const SyncForget&) = default;
};

// Url and token are changed independently, each by a value or by its clear flag. A request with
// the role alone is readable and states no change; a value and its flag can also arrive together,
// so the code that applies them needs a fixed order.
struct SyncConfigure {
  std::optional<std::string> relay_url;
  bool clear_relay_url = false;
  // The optional wraps a SecretString, so a token that was sent is wiped as other values are,
  // while absent stays distinct from an empty token.
  std::optional<base::SecretString> bearer_token;
  bool clear_bearer_token = false;
  CallerRole role{};

  static constexpr std::string_view json_name = "SyncConfigure";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("relay_url", &SyncConfigure::relay_url, Defaulted),
        base::json::field("clear_relay_url", &SyncConfigure::clear_relay_url, Defaulted),
        base::json::field("bearer_token", &SyncConfigure::bearer_token, Defaulted),
        base::json::field("clear_bearer_token", &SyncConfigure::clear_bearer_token, Defaulted),
        base::json::field("role", &SyncConfigure::role),
    };
  }
  friend bool operator==(const SyncConfigure&, const SyncConfigure&) = default;
};

// Shares its shape with `SyncForget`, so only the order of the names in `json_union` keeps the two
// from being taken for each other.
struct SyncNow {
  CallerRole role{};

  static constexpr std::string_view json_name = "SyncNow";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("role", &SyncNow::role),
    };
  }
  friend bool operator==(const SyncNow&, const SyncNow&) = default;
};

// Requires the role, so a client cannot ask for its capabilities without saying which role it asks
// for.
struct Capabilities {
  CallerRole role{};

  static constexpr std::string_view json_name = "Capabilities";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("role", &Capabilities::role),
    };
  }
  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

// Bundles the passphrase, the unlock method and perhaps a first secret in one request, so they are
// read together or not at all: a fault in any of them refuses the whole.
struct FirstRunCommit {
  base::SecretString passphrase;
  WizardUnlockMethod unlock_method{};
  // Missing and null both mean that no first secret is given. When the object is present, the
  // presence rules of FirstSecret apply inside it.
  std::optional<FirstSecret> first_secret;
  CallerRole role{};

  static constexpr std::string_view json_name = "FirstRunCommit";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("passphrase", &FirstRunCommit::passphrase),
        base::json::field("unlock_method", &FirstRunCommit::unlock_method),
        base::json::field("first_secret", &FirstRunCommit::first_secret, Defaulted),
        base::json::field("role", &FirstRunCommit::role),
    };
  }
  friend bool operator==(const FirstRunCommit&, const FirstRunCommit&) = default;
};

// Has the parameters of `FirstRunCommit` without the first secret, all of them required.
struct RestashKeychain {
  base::SecretString passphrase;
  WizardUnlockMethod unlock_method{};
  CallerRole role{};

  static constexpr std::string_view json_name = "RestashKeychain";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("passphrase", &RestashKeychain::passphrase),
        base::json::field("unlock_method", &RestashKeychain::unlock_method),
        base::json::field("role", &RestashKeychain::role),
    };
  }
  friend bool operator==(const RestashKeychain&, const RestashKeychain&) = default;
};

// Asks with the role alone. The similar name `unlock_method` is a parameter of other requests, not
// part of this one.
struct UnlockMethodStatus {
  CallerRole role{};

  static constexpr std::string_view json_name = "UnlockMethodStatus";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("role", &UnlockMethodStatus::role),
    };
  }
  friend bool operator==(const UnlockMethodStatus&, const UnlockMethodStatus&) = default;
};

// Same as `RestashKeychain` but without a passphrase, so handling code cannot take one from the
// request.
struct TryAutoRestash {
  WizardUnlockMethod unlock_method{};
  CallerRole role{};

  static constexpr std::string_view json_name = "TryAutoRestash";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("unlock_method", &TryAutoRestash::unlock_method),
        base::json::field("role", &TryAutoRestash::role),
    };
  }
  friend bool operator==(const TryAutoRestash&, const TryAutoRestash&) = default;
};

// The new party's properties travel in a nested draft and not beside the role, so a property added
// to PartyDraft needs no change here. `ProjectCreate` and `SpaceCreate` are built the same way.
struct PartyCreate {
  PartyDraft draft;
  CallerRole role{};

  static constexpr std::string_view json_name = "PartyCreate";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("draft", &PartyCreate::draft),
        base::json::field("role", &PartyCreate::role),
    };
  }
  friend bool operator==(const PartyCreate&, const PartyCreate&) = default;
};

// Takes no filter or paging parameters, only the required role.
struct PartyList {
  CallerRole role{};

  static constexpr std::string_view json_name = "PartyList";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("role", &PartyList::role),
    };
  }
  friend bool operator==(const PartyList&, const PartyList&) = default;
};

// Looks up by `id`, where the secret requests use `name`. This `id` sits inside the method object
// and is separate from the request's own id in the envelope.
struct PartyDescribe {
  std::string id;
  CallerRole role{};

  static constexpr std::string_view json_name = "PartyDescribe";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("id", &PartyDescribe::id),
        base::json::field("role", &PartyDescribe::role),
    };
  }
  friend bool operator==(const PartyDescribe&, const PartyDescribe&) = default;
};

// Keeps the id outside the patch, so the patch can only hold changes and never decides which party
// they apply to. The patch object is required even if it is empty of changes.
struct PartyUpdate {
  std::string id;
  PartyPatch patch;
  CallerRole role{};

  static constexpr std::string_view json_name = "PartyUpdate";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("id", &PartyUpdate::id),
        base::json::field("patch", &PartyUpdate::patch),
        base::json::field("role", &PartyUpdate::role),
    };
  }
  friend bool operator==(const PartyUpdate&, const PartyUpdate&) = default;
};

// Draft and role are both required; a project without its draft object cannot be read, even if the
// draft would hold only defaults.
struct ProjectCreate {
  ProjectDraft draft;
  CallerRole role{};

  static constexpr std::string_view json_name = "ProjectCreate";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("draft", &ProjectCreate::draft),
        base::json::field("role", &ProjectCreate::role),
    };
  }
  friend bool operator==(const ProjectCreate&, const ProjectCreate&) = default;
};

// Same shape as `PartyList` and `SpaceList`; a distinct type lets a visitor tell the three apart.
struct ProjectList {
  CallerRole role{};

  static constexpr std::string_view json_name = "ProjectList";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("role", &ProjectList::role),
    };
  }
  friend bool operator==(const ProjectList&, const ProjectList&) = default;
};

// Parties and projects have a describe request; the catalogue holds none for spaces.
struct ProjectDescribe {
  std::string id;
  CallerRole role{};

  static constexpr std::string_view json_name = "ProjectDescribe";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("id", &ProjectDescribe::id),
        base::json::field("role", &ProjectDescribe::role),
    };
  }
  friend bool operator==(const ProjectDescribe&, const ProjectDescribe&) = default;
};

// Follows `PartyUpdate` with a ProjectPatch: id, patch, role, in that order for the array form
// too.
struct ProjectUpdate {
  std::string id;
  ProjectPatch patch;
  CallerRole role{};

  static constexpr std::string_view json_name = "ProjectUpdate";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("id", &ProjectUpdate::id),
        base::json::field("patch", &ProjectUpdate::patch),
        base::json::field("role", &ProjectUpdate::role),
    };
  }
  friend bool operator==(const ProjectUpdate&, const ProjectUpdate&) = default;
};

// The draft's type is what sets this apart from the other create requests; the keys, `draft` and
// `role`, are the same.
struct SpaceCreate {
  SpaceDraft draft;
  CallerRole role{};

  static constexpr std::string_view json_name = "SpaceCreate";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("draft", &SpaceCreate::draft),
        base::json::field("role", &SpaceCreate::role),
    };
  }
  friend bool operator==(const SpaceCreate&, const SpaceCreate&) = default;
};

// A client that leaves out the role gets a read error here, unlike with `List`, where the role
// falls back to `mcp`.
struct SpaceList {
  CallerRole role{};

  static constexpr std::string_view json_name = "SpaceList";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("role", &SpaceList::role),
    };
  }
  friend bool operator==(const SpaceList&, const SpaceList&) = default;
};

// Id, patch and role are all required, as for parties and projects, so a shared client helper can
// write all three updates alike.
struct SpaceUpdate {
  std::string id;
  SpacePatch patch;
  CallerRole role{};

  static constexpr std::string_view json_name = "SpaceUpdate";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("id", &SpaceUpdate::id),
        base::json::field("patch", &SpaceUpdate::patch),
        base::json::field("role", &SpaceUpdate::role),
    };
  }
  friend bool operator==(const SpaceUpdate&, const SpaceUpdate&) = default;
};

// Carries no force or confirm parameter, so any condition on deleting has to be reported in the
// reply and cannot be overridden by this request.
struct SpaceDelete {
  std::string id;
  CallerRole role{};

  static constexpr std::string_view json_name = "SpaceDelete";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("id", &SpaceDelete::id),
        base::json::field("role", &SpaceDelete::role),
    };
  }
  friend bool operator==(const SpaceDelete&, const SpaceDelete&) = default;
};

// One request covers several entity types: `kind` says which type the ids belong to, so ids of
// different types cannot be mixed in one merge. `kind`, the ids and the role are required.
struct EntityMerge {
  EntityKind kind{};
  std::string survivor_id;
  // Passed on as sent. The record accepts an empty list, repeated ids and the survivor's own id,
  // so code that applies the merge has to deal with those cases.
  std::vector<std::string> absorbed_ids;
  // Defaults to false, so a client has to send true explicitly. Handling code should treat false
  // as the ordinary case of an omitted key.
  bool apply = false;
  CallerRole role{};

  static constexpr std::string_view json_name = "EntityMerge";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("kind", &EntityMerge::kind),
        base::json::field("survivor_id", &EntityMerge::survivor_id),
        base::json::field("absorbed_ids", &EntityMerge::absorbed_ids),
        base::json::field("apply", &EntityMerge::apply, Defaulted),
        base::json::field("role", &EntityMerge::role),
    };
  }
  friend bool operator==(const EntityMerge&, const EntityMerge&) = default;
};

// Stands after `EntityMerge`, here and in the variant, and not with the other project requests.
// The position is its catalogue index, 78 counted from 0, so regrouping it means moving its name
// in `json_union` as well.
struct ProjectDelete {
  std::string id;
  CallerRole role{};

  static constexpr std::string_view json_name = "ProjectDelete";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("id", &ProjectDelete::id),
        base::json::field("role", &ProjectDelete::role),
    };
  }
  friend bool operator==(const ProjectDelete&, const ProjectDelete&) = default;
};

// Identical in shape to `ProjectDelete` and next to it in the catalogue, at index 79; if their
// names were swapped, each would parse as the other without an error.
struct PartyDelete {
  std::string id;
  CallerRole role{};

  static constexpr std::string_view json_name = "PartyDelete";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("id", &PartyDelete::id),
        base::json::field("role", &PartyDelete::role),
    };
  }
  friend bool operator==(const PartyDelete&, const PartyDelete&) = default;
};

// Both parameters may be missing, so the bare tag reads as a check without a list of names, made
// by `mcp`.
struct BreachCheck {
  // Absent and empty are different: a missing key or null gives std::nullopt, while [] gives an
  // engaged, empty vector. Test the optional itself before looking at the size.
  std::optional<std::vector<std::string>> names;
  CallerRole role = CallerRole::Mcp;

  static constexpr std::string_view json_name = "BreachCheck";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("names", &BreachCheck::names, Defaulted),
        base::json::field("role", &BreachCheck::role, Defaulted),
    };
  }
  friend bool operator==(const BreachCheck&, const BreachCheck&) = default;
};

// Only the origin is required. An absent `query` is distinct from an empty one, which arrives as
// an engaged empty string.
struct BrowserCandidates {
  std::string origin;
  std::optional<std::string> query;
  CallerRole role = CallerRole::Mcp;

  static constexpr std::string_view json_name = "BrowserCandidates";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("origin", &BrowserCandidates::origin),
        base::json::field("query", &BrowserCandidates::query, Defaulted),
        base::json::field("role", &BrowserCandidates::role, Defaulted),
    };
  }
  friend bool operator==(const BrowserCandidates&, const BrowserCandidates&) = default;
};

// Name, origin and fields are required and the rest is defaulted, so
// {"name":"x","origin":"y","fields":[]} is readable: no tab, initiator `User`, no request id,
// `link_origin` false and role `mcp`.
struct BrowserFill {
  std::string name;
  std::string origin;
  // Optional, but placed before the required `fields`. In the array form it therefore needs an
  // element, null when there is no tab.
  std::optional<std::int64_t> tab_id;
  std::vector<BrowserField> fields;
  // An omitted key counts as started by the user, so a client acting on any other initiative has
  // to say so.
  FillInitiator initiator = FillInitiator::User;
  std::optional<std::string> request_id;
  bool link_origin = false;
  CallerRole role = CallerRole::Mcp;

  static constexpr std::string_view json_name = "BrowserFill";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &BrowserFill::name),
        base::json::field("origin", &BrowserFill::origin),
        base::json::field("tab_id", &BrowserFill::tab_id, Defaulted),
        base::json::field("fields", &BrowserFill::fields),
        base::json::field("initiator", &BrowserFill::initiator, Defaulted),
        base::json::field("request_id", &BrowserFill::request_id, Defaulted),
        base::json::field("link_origin", &BrowserFill::link_origin, Defaulted),
        base::json::field("role", &BrowserFill::role, Defaulted),
    };
  }
  friend bool operator==(const BrowserFill&, const BrowserFill&) = default;
};

// The name may be absent, in which case the request itself offers only the origin to go by. User
// name and password are both SecretString and required, so a login with just one of them cannot be
// sent by leaving the other key out.
struct BrowserSaveLogin {
  std::string origin;
  std::optional<std::string> name;
  base::SecretString username_b64;
  base::SecretString password_b64;
  CallerRole role = CallerRole::Mcp;

  static constexpr std::string_view json_name = "BrowserSaveLogin";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("origin", &BrowserSaveLogin::origin),
        base::json::field("name", &BrowserSaveLogin::name, Defaulted),
        base::json::field("username_b64", &BrowserSaveLogin::username_b64),
        base::json::field("password_b64", &BrowserSaveLogin::password_b64),
        base::json::field("role", &BrowserSaveLogin::role, Defaulted),
    };
  }
  friend bool operator==(const BrowserSaveLogin&, const BrowserSaveLogin&) = default;
};

// Here `tab_id` is a plain required integer, while the other browser requests that carry one make
// it optional: an event always belongs to a tab.
struct BrowserTabEvent {
  // The 0 is only a starting value for records built in code. The reader demands the key, so 0
  // does not mean that no tab was given.
  std::int64_t tab_id = 0;
  BrowserTabEventKind event{};
  std::optional<std::string> origin;
  CallerRole role = CallerRole::Mcp;

  static constexpr std::string_view json_name = "BrowserTabEvent";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("tab_id", &BrowserTabEvent::tab_id),
        base::json::field("event", &BrowserTabEvent::event),
        base::json::field("origin", &BrowserTabEvent::origin, Defaulted),
        base::json::field("role", &BrowserTabEvent::role, Defaulted),
    };
  }
  friend bool operator==(const BrowserTabEvent&, const BrowserTabEvent&) = default;
};

// The only browser request without a role, so `declared_role` gives nothing for it even though its
// neighbours all default to `mcp`.
struct BrowserTaintCheck {
  std::optional<std::int64_t> tab_id;

  static constexpr std::string_view json_name = "BrowserTaintCheck";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("tab_id", &BrowserTaintCheck::tab_id, Defaulted),
    };
  }
  friend bool operator==(const BrowserTaintCheck&, const BrowserTaintCheck&) = default;
};

// Names the secret but no origin, which `BrowserFill` requires. The `reason` is optional here, in
// contrast to `RequestAccess` and `RequestReveal`.
struct BrowserFillRequest {
  std::string name;
  std::optional<std::int64_t> tab_id;
  std::optional<std::string> reason;
  CallerRole role = CallerRole::Mcp;

  static constexpr std::string_view json_name = "BrowserFillRequest";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &BrowserFillRequest::name),
        base::json::field("tab_id", &BrowserFillRequest::tab_id, Defaulted),
        base::json::field("reason", &BrowserFillRequest::reason, Defaulted),
        base::json::field("role", &BrowserFillRequest::role, Defaulted),
    };
  }
  friend bool operator==(const BrowserFillRequest&, const BrowserFillRequest&) = default;
};

// Defaults its role, where the otherwise similar `PendingRevealRequests` and `PendingApprovals`
// require one.
struct BrowserPendingRequests {
  CallerRole role = CallerRole::Mcp;

  static constexpr std::string_view json_name = "BrowserPendingRequests";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("role", &BrowserPendingRequests::role, Defaulted),
    };
  }
  friend bool operator==(const BrowserPendingRequests&, const BrowserPendingRequests&) = default;
};

// The id is required and the role falls back to `mcp`; `RevealRequestDismiss` takes the same two
// keys but refuses a request without a role.
struct BrowserRequestDismiss {
  std::string request_id;
  CallerRole role = CallerRole::Mcp;

  static constexpr std::string_view json_name = "BrowserRequestDismiss";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("request_id", &BrowserRequestDismiss::request_id),
        base::json::field("role", &BrowserRequestDismiss::role, Defaulted),
    };
  }
  friend bool operator==(const BrowserRequestDismiss&, const BrowserRequestDismiss&) = default;
};

}  // namespace method

using Method = std::variant<
    method::Status,
    method::Unlock,
    method::Lock,
    method::List,
    method::Add,
    method::Update,
    method::Capture,
    method::Delete,
    method::Restore,
    method::ListDeleted,
    method::PurgePrepare,
    method::Purge,
    method::Resolve,
    method::Audit,
    method::ScrubRegister,
    method::ScrubFetch,
    method::Reveal,
    method::SecretSetNeverReveal,
    method::SecretSetApproval,
    method::SecretSetAcl,
    method::SecretSetInventory,
    method::SecretSetField,
    method::SecretMergeField,
    method::SecretRetype,
    method::SecretRemoveField,
    method::SecretEditField,
    method::SecretReorderFields,
    method::AddWithFields,
    method::AddFieldWithValue,
    method::RequestReveal,
    method::PendingRevealRequests,
    method::RevealRequestDismiss,
    method::RenderTemplate,
    method::TaintCheck,
    method::PendingApprovals,
    method::ApprovalDecide,
    method::Approve,
    method::RequestAccess,
    method::ListGrants,
    method::ReleaseGrants,
    method::Describe,
    method::UpdateMetadata,
    method::SecretHistoryList,
    method::SecretHistoryRestore,
    method::SecretDuplicate,
    method::UpdateBasics,
    method::SetRotation,
    method::RotationDue,
    method::SecretStrengthReport,
    method::BackupExport,
    method::BackupImport,
    method::RotatePassphrase,
    method::PairInitStart,
    method::PairInitFinish,
    method::PairAcceptStart,
    method::PairAcceptFinish,
    method::SyncStatus,
    method::SyncForget,
    method::SyncConfigure,
    method::SyncNow,
    method::Capabilities,
    method::FirstRunCommit,
    method::RestashKeychain,
    method::UnlockMethodStatus,
    method::TryAutoRestash,
    method::PartyCreate,
    method::PartyList,
    method::PartyDescribe,
    method::PartyUpdate,
    method::ProjectCreate,
    method::ProjectList,
    method::ProjectDescribe,
    method::ProjectUpdate,
    method::SpaceCreate,
    method::SpaceList,
    method::SpaceUpdate,
    method::SpaceDelete,
    method::EntityMerge,
    method::ProjectDelete,
    method::PartyDelete,
    method::BreachCheck,
    method::BrowserCandidates,
    method::BrowserFill,
    method::BrowserSaveLogin,
    method::BrowserTabEvent,
    method::BrowserTaintCheck,
    method::BrowserFillRequest,
    method::BrowserPendingRequests,
    method::BrowserRequestDismiss>;

namespace method {
// Names the alternatives of `Method` by position: entry 12 is "resolve" because `method::Resolve`
// is alternative 12, counted from 0. An entry inserted in only one of the lists shifts every later
// name onto the wrong record. The function sits in namespace `method` because argument-dependent
// lookup for type_identity<Method> searches the namespace of the alternatives, and `Method` itself
// is only an alias for a std::variant.
constexpr auto json_union(std::type_identity<Method>) {
  // Requests describe a null they meet as "null", also inside held content.
  return base::json::UnionInfo<89>{
      "method",
      "Method",
      {
      "status", "unlock", "lock", "list", "add", "update", "capture", "delete", "restore", "list_deleted",
      "purge_prepare", "purge", "resolve", "audit", "scrub_register", "scrub_fetch", "reveal",
      "secret_set_never_reveal", "secret_set_approval", "secret_set_acl", "secret_set_inventory",
      "secret_set_field", "secret_merge_field", "secret_retype", "secret_remove_field", "secret_edit_field",
      "secret_reorder_fields", "add_with_fields", "add_field_with_value", "request_reveal",
      "pending_reveal_requests", "reveal_request_dismiss", "render_template", "taint_check",
      "pending_approvals", "approval_decide", "approve", "request_access", "list_grants", "release_grants",
      "describe", "update_metadata", "secret_history_list", "secret_history_restore", "secret_duplicate",
      "update_basics", "set_rotation", "rotation_due", "secret_strength_report", "backup_export",
      "backup_import", "rotate_passphrase", "pair_init_start", "pair_init_finish", "pair_accept_start",
      "pair_accept_finish", "sync_status", "sync_forget", "sync_configure", "sync_now", "capabilities",
      "first_run_commit", "restash_keychain", "unlock_method_status", "try_auto_restash", "party_create",
      "party_list", "party_describe", "party_update", "project_create", "project_list", "project_describe",
      "project_update", "space_create", "space_list", "space_update", "space_delete", "entity_merge",
      "project_delete", "party_delete", "breach_check", "browser_candidates", "browser_fill",
      "browser_save_login", "browser_tab_event", "browser_taint_check", "browser_fill_request",
      "browser_pending_requests", "browser_request_dismiss"
      },
      "null"};
}
}  // namespace method

// Counted from the variant, whereas the 89 in `json_union` is written by hand. After adding a
// method, update that number and the name list together with the variant.
inline constexpr std::size_t kMethodCount = std::variant_size_v<Method>;

// The wire name of the method a request names ("resolve", ...).
constexpr std::string_view method_name(const Method& m) { return base::json::union_name(m); }

// The wire name of the method at catalogue index `i` (0-based).
constexpr std::string_view method_name_at(std::size_t i) {
  // `i` is used as it comes, so the caller keeps it below `kMethodCount`. For example, 0 gives
  // "status" and 88, the last index, gives "browser_request_dismiss".
  return base::json::Codec<Method>::info.names[i];
}

// How a method carries the caller's role.
enum class RoleParam : std::uint8_t {
  None,        // no `role` parameter; a `role` key is an unknown key
  DefaultMcp,  // optional, read as `mcp` when the key is missing
  Required,    // a request without it cannot be read
};

namespace detail {
// Finds the role rule by looking for an entry with the wire key "role" in the record's field list.
// It sees only the presence, not the default's value: `DefaultMcp` is true because each record
// that defaults its role also initialises it to `CallerRole::Mcp`, and a new record has to keep to
// that.
template <class T>
constexpr RoleParam role_param_of() {
  // Being constexpr, the list is built during compilation, so a record whose `json_fields` cannot
  // be evaluated then fails to compile here and not at run time.
  constexpr auto fields = T::json_fields();
  RoleParam out = RoleParam::None;
  // Unpacks the tuple and folds over its entries with the comma operator. An entry not named
  // "role" evaluates to `out` and changes nothing. For `Capture` three entries pass by and the
  // fourth, required, sets `Required`; for `Describe` the second entry is defaulted and sets
  // `DefaultMcp`.
  std::apply(
      [&](const auto&... f) {
        ((f.name == "role" ? (out = f.presence == base::json::Presence::Required ? RoleParam::Required
                                                                          : RoleParam::DefaultMcp)
                           : out),
         ...);
      },
      fields);
  // Still `None` if no entry matched, as with `Unlock`, or if there were no entries, as with
  // `Lock`.
  return out;
}

// Takes the index sequence only to deduce the pack `I`; its value is not used, hence the unnamed
// parameter.
template <std::size_t... I>
constexpr std::array<RoleParam, sizeof...(I)> role_params(std::index_sequence<I...>) {
  // Expands in variant order, which is what lets a variant index address the table directly. The
  // first entries come out as `None` for status, unlock and lock and `DefaultMcp` for list.
  return {role_param_of<std::variant_alternative_t<I, Method>>()...};
}
}  // namespace detail

// The role group of each method, by catalogue index, read off the records.
inline constexpr auto kRoleParams = detail::role_params(std::make_index_sequence<kMethodCount>{});

// A plain table lookup without a visit. The variant has to hold a value: a valueless one reports
// std::variant_npos as its index, which lies outside the table.
constexpr RoleParam role_param(const Method& m) { return kRoleParams[m.index()]; }

// The role a read request declares: its `role` after defaulting, or none for
// the methods without one.
constexpr std::optional<CallerRole> declared_role(const Method& m) {
  // Reads the member from the record, so it belongs after a successful read, when defaults are in
  // place. A `List` sent without a role gives `mcp`, a `Resolve` gives the role it was sent with,
  // and an `Unlock` gives std::nullopt. Since a defaulted role looks the same as a sent one, use
  // `role_param` to learn whether the key could be omitted.
  return std::visit(
      [](const auto& v) -> std::optional<CallerRole> {
        // Tests for a C++ member called `role`, while `role_param_of` looks for the wire key. The
        // two agree as long as each record with such a member also lists it under "role"; a member
        // left out of `json_fields` would be reported here but count as `None` in the table.
        if constexpr (requires { v.role; }) {
          // Converts to the optional named as the lambda's return type. That type is spelled out
          // because std::visit needs the same result type from every alternative, and the two
          // branches would otherwise deduce different ones.
          return v.role;
        } else {
          // Means that the method has no role parameter, not that the client forgot one: a missing
          // required role has already failed in the reader, and a missing defaulted one is `mcp`.
          return std::nullopt;
        }
      },
      m);
}

}  // namespace tresk::proto::ipc
