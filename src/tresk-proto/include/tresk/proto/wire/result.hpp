/*
 * Declares the replies of the daemon as plain aggregates and describes their JSON form at compile
 * time. Each record pairs its members with json_fields(), a constexpr tuple of key, member pointer
 * and optional flags, so one table serves both writing and reading. Rows such as GrantInfo sit in
 * ipc, and the records in the nested namespace result wrap them or the domain types, one record
 * per kind. ResponseBody gathers those records, and json_union names its alternatives by position,
 * so the variant and the tag list must keep the same order. A new kind therefore needs a record,
 * an alternative, a tag at the same index and a higher count.
 */
#pragma once
// The result kinds: `ResponseBody`, the union of 47 records tagged by
// "kind", and the rows nested in them.
//
// Declared once for both sides: the daemon writes them (fields in declaration
// order, "or null" fields as null, "omitted when absent" fields left out) and
// the clients read them with the same declarations. Held content on the
// client side names a null "unit value".
//
// Kinds that carry values (`resolved`, `scrub_set`, `browser_fill_values`)
// hold them as base::SecretString, wiped when the response goes away.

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

// The enumerators count up from zero in the order of the name table below, so a new bucket needs a
// new name at the same position. A value-initialised bucket is Weak.
enum class StrengthBucket : std::uint8_t { Weak, Fair, Strong };
// Names are matched by position: Weak is 0 and lines up with "weak", Fair is 1 with "fair", Strong
// is 2 with "strong". The function stands in the namespace of the enum, so argument-dependent
// lookup finds it from generic code given a StrengthBucket.
constexpr auto json_enum_names(StrengthBucket) { return std::array<std::string_view, 3>{"weak", "fair", "strong"}; }

// Describes the strength of one value by bucket, bits and length, without the value itself. It is
// an aggregate, so positional initialisation follows the member order; moving two members of the
// same type would swap their meaning at such a call without a compile error.
struct StrengthEntry {
  std::string name;
  std::optional<std::string> field;
  // The braces give the zero enumerator, Weak, so an entry whose bucket is not set reads as weak
  // and not as strong.
  StrengthBucket bucket{};
  std::uint32_t entropy_bits = 0;
  // Absent and empty are different states: an absent group leaves the key out of the JSON, while a
  // present empty string is still a value and is written.
  std::optional<std::string> reuse_group;
  std::uint32_t length = 0;

  static constexpr std::string_view json_name = "StrengthEntry";
  // The tuple order is the order of the keys on the wire, independent of the member order above.
  // Calls are spelled base::json::field in full because this struct has a member named `field`,
  // which would hide the function from an unqualified call; the using directive serves the flags.
  static constexpr auto json_fields() {
    using namespace base::json;
    // The two optionals carry SkipIfAbsent, so an entry without them has four keys: name, bucket,
    // entropy_bits and length. With both present it has six.
    return std::tuple{
        base::json::field("name", &StrengthEntry::name),
        base::json::field("field", &StrengthEntry::field, SkipIfAbsent),
        base::json::field("bucket", &StrengthEntry::bucket),
        base::json::field("entropy_bits", &StrengthEntry::entropy_bits),
        base::json::field("reuse_group", &StrengthEntry::reuse_group, SkipIfAbsent),
        base::json::field("length", &StrengthEntry::length),
    };
  }
  // Compares member by member. Two optionals are equal when both are absent or both hold equal
  // values, so an absent `field` differs from one that holds an empty string.
  friend bool operator==(const StrengthEntry&, const StrengthEntry&) = default;
};

// Counts by outcome for one time window. The three members share a type, so positional
// initialisation must keep the order ok, denied, error: {5, 1, 0} means five ok, one denied and no
// errors.
struct UsageBucket {
  std::uint32_t ok = 0;
  std::uint32_t denied = 0;
  std::uint32_t error = 0;

  static constexpr std::string_view json_name = "UsageBucket";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("ok", &UsageBucket::ok),
        base::json::field("denied", &UsageBucket::denied),
        base::json::field("error", &UsageBucket::error),
    };
  }
  friend bool operator==(const UsageBucket&, const UsageBucket&) = default;
};

// A row of the per-tool breakdown in SecretStats. The rows travel as a JSON array and not as an
// object keyed by tool, so their order is kept and the type itself does not rule out the same tool
// twice.
struct ToolCount {
  std::string tool;
  std::uint32_t count = 0;

  static constexpr std::string_view json_name = "ToolCount";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("tool", &ToolCount::tool),
        base::json::field("count", &ToolCount::count),
    };
  }
  friend bool operator==(const ToolCount&, const ToolCount&) = default;
};

// Usage of one secret over the last 7 and 30 days, from the audit log. The
// daemon writes every key; a reader takes each missing one as zero or absent.
struct SecretStats {
  // The windows overlap, as the last 7 days lie inside the last 30. A use three days ago belongs
  // in both buckets, so adding the two would count it twice.
  UsageBucket last_7d;
  UsageBucket last_30d;
  std::vector<ToolCount> by_tool_30d;
  // An absent time is written as null, because the field is Defaulted but has no SkipIfAbsent.
  // Null and a missing key therefore both read back as absent.
  std::optional<std::string> last_resolved_at;
  std::optional<std::string> last_revealed_at;

  static constexpr std::string_view json_name = "SecretStats";
  static constexpr auto json_fields() {
    using namespace base::json;
    // Defaulted stands on every field, so an empty object is valid input and yields zero counts,
    // no tools and no times. A field added here without the flag would break that.
    return std::tuple{
        base::json::field("last_7d", &SecretStats::last_7d, Defaulted),
        base::json::field("last_30d", &SecretStats::last_30d, Defaulted),
        base::json::field("by_tool_30d", &SecretStats::by_tool_30d, Defaulted),
        base::json::field("last_resolved_at", &SecretStats::last_resolved_at, Defaulted),
        base::json::field("last_revealed_at", &SecretStats::last_revealed_at, Defaulted),
    };
  }
  friend bool operator==(const SecretStats&, const SecretStats&) = default;
};

// Joins a space with its member names, the row type of result::Spaces. Unqualified `Space` is
// looked up from outside the namespace result, so it is the domain record and not the wrapper
// result::Space declared further down.
struct SpaceWithMembers {
  Space space;
  std::vector<std::string> members;

  static constexpr std::string_view json_name = "SpaceWithMembers";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("space", &SpaceWithMembers::space),
        base::json::field("members", &SpaceWithMembers::members),
    };
  }
  friend bool operator==(const SpaceWithMembers&, const SpaceWithMembers&) = default;
};

// The same shape and the same keys as SpaceWithMembers, with SpaceView in place of Space. The JSON
// keys do not tell the two apart; the kind of the enclosing response does.
struct SpaceViewWithMembers {
  SpaceView space;
  std::vector<std::string> members;

  static constexpr std::string_view json_name = "SpaceViewWithMembers";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("space", &SpaceViewWithMembers::space),
        base::json::field("members", &SpaceViewWithMembers::members),
    };
  }
  friend bool operator==(const SpaceViewWithMembers&, const SpaceViewWithMembers&) = default;
};

// The plan (or, applied, the outcome) of an entity merge; the vault builds it
// and the response carries it unchanged.
struct MergePlan {
  std::string survivor_id;
  std::string survivor_name;
  std::vector<std::string> absorbed_ids;
  std::vector<std::string> absorbed_names;
  // This list and the other unflagged ones are written even when empty, as []. That differs from
  // discarded_fields, whose key then disappears.
  std::vector<std::string> affected_secrets;
  std::vector<std::string> kept_aliases;
  std::vector<std::string> already_merged;
  std::vector<std::string> discarded_fields;

  static constexpr std::string_view json_name = "MergePlan";
  static constexpr auto json_fields() {
    using namespace base::json;
    // The two flags on discarded_fields work as a pair: SkipIfEmpty drops the key when the list is
    // empty, and Defaulted turns the missing key back into an empty list. A plan with nothing
    // discarded thus has seven keys on the wire and still compares equal after a round trip.
    return std::tuple{
        base::json::field("survivor_id", &MergePlan::survivor_id),
        base::json::field("survivor_name", &MergePlan::survivor_name),
        base::json::field("absorbed_ids", &MergePlan::absorbed_ids),
        base::json::field("absorbed_names", &MergePlan::absorbed_names),
        base::json::field("affected_secrets", &MergePlan::affected_secrets),
        base::json::field("kept_aliases", &MergePlan::kept_aliases),
        base::json::field("already_merged", &MergePlan::already_merged),
        base::json::field("discarded_fields", &MergePlan::discarded_fields, Defaulted, SkipIfEmpty),
    };
  }
  friend bool operator==(const MergePlan&, const MergePlan&) = default;
};

// One previous value of a secret, described: never the value itself.
struct SecretHistoryEntry {
  // Unsigned with no flag in json_fields, so the index is written even when it is 0; a reader can
  // tell the entry at index 0 from one whose key is missing.
  std::uint32_t index = 0;
  std::string replaced_at;
  std::uint32_t length = 0;

  static constexpr std::string_view json_name = "SecretHistoryEntry";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("index", &SecretHistoryEntry::index),
        base::json::field("replaced_at", &SecretHistoryEntry::replaced_at),
        base::json::field("length", &SecretHistoryEntry::length),
    };
  }
  friend bool operator==(const SecretHistoryEntry&, const SecretHistoryEntry&) = default;
};

// Pairs a name with its value in base64. The element type matters: result::ScrubSet holds a vector
// of these, and each SecretString wipes its own content when the vector is destroyed.
struct ScrubValue {
  std::string name;
  // Holding this as std::string would compile and produce a field of the same name, but it would
  // lose the wipe on destruction. Copies into ordinary strings lose it too.
  base::SecretString value_b64;

  static constexpr std::string_view json_name = "ScrubValue";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &ScrubValue::name),
        base::json::field("value_b64", &ScrubValue::value_b64),
    };
  }
  // The defaulted comparison needs an operator== for SecretString. Without one it would be
  // deleted, and so comparing ScrubSet and ResponseBody would stop compiling.
  friend bool operator==(const ScrubValue&, const ScrubValue&) = default;
};

// One request waiting for approval. The three optionals have no flag, so a request without a
// session, directory or reason still has six keys, with null for those three, for example
// "cwd":null.
struct PendingApprovalInfo {
  std::string id;
  std::string name;
  std::optional<std::string> session_id;
  std::optional<std::string> cwd;
  std::optional<std::string> reason;
  std::string requested_at;

  static constexpr std::string_view json_name = "PendingApprovalInfo";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("id", &PendingApprovalInfo::id),
        base::json::field("name", &PendingApprovalInfo::name),
        base::json::field("session_id", &PendingApprovalInfo::session_id),
        base::json::field("cwd", &PendingApprovalInfo::cwd),
        base::json::field("reason", &PendingApprovalInfo::reason),
        base::json::field("requested_at", &PendingApprovalInfo::requested_at),
    };
  }
  friend bool operator==(const PendingApprovalInfo&, const PendingApprovalInfo&) = default;
};

// Like PendingApprovalInfo without session and directory, but here `reason` is a plain string. A
// missing reason cannot be told from an empty one, and the key holds "" and not null.
struct PendingRevealInfo {
  std::string id;
  std::string name;
  std::string reason;
  std::string requested_at;

  static constexpr std::string_view json_name = "PendingRevealInfo";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("id", &PendingRevealInfo::id),
        base::json::field("name", &PendingRevealInfo::name),
        base::json::field("reason", &PendingRevealInfo::reason),
        base::json::field("requested_at", &PendingRevealInfo::requested_at),
    };
  }
  friend bool operator==(const PendingRevealInfo&, const PendingRevealInfo&) = default;
};

// A live grant; `remaining_uses` is null for a grant without a use count.
struct GrantInfo {
  std::string name;
  bool session_scoped = false;
  // A span in seconds and not a point in time, unlike the *_at strings elsewhere. It ages while a
  // response is held: a value of 300 read one minute late leaves about 240.
  std::uint64_t expires_in_secs = 0;
  // A present 0 and an absent value mean different things, so test has_value() before reading the
  // number. Using value_or(0) would turn a grant without a use count into one with no uses left.
  std::optional<std::uint32_t> remaining_uses;

  static constexpr std::string_view json_name = "GrantInfo";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &GrantInfo::name),
        base::json::field("session_scoped", &GrantInfo::session_scoped),
        base::json::field("expires_in_secs", &GrantInfo::expires_in_secs),
        base::json::field("remaining_uses", &GrantInfo::remaining_uses),
    };
  }
  friend bool operator==(const GrantInfo&, const GrantInfo&) = default;
};

// One hit of a breach check. `field` is written as null when absent, whereas StrengthEntry leaves
// the same key out, so a consumer that parses raw JSON must handle both forms.
struct BreachFinding {
  std::string name;
  std::optional<std::string> field;
  // Uses the default codec for a 64-bit number, so the codec choice made for `checked` and `bytes`
  // further down does not apply here.
  std::uint64_t pwned_count = 0;

  static constexpr std::string_view json_name = "BreachFinding";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &BreachFinding::name),
        base::json::field("field", &BreachFinding::field),
        base::json::field("pwned_count", &BreachFinding::pwned_count),
    };
  }
  friend bool operator==(const BreachFinding&, const BreachFinding&) = default;
};

// Offers a secret for a page without carrying its values: the three has_ flags only tell which
// parts exist. The values travel separately as BrowserFillValue.
struct BrowserCandidate {
  std::string name;
  std::optional<std::string> purpose;
  // This `kind` is a key of the nested row, so it does not clash with the "kind" tag of the
  // response. A result record itself must keep that key free, and none of them declares it.
  SecretKind kind{};
  bool has_username = false;
  bool has_password = false;
  bool has_otp = false;
  BrowserMatchKind match_kind{};

  static constexpr std::string_view json_name = "BrowserCandidate";
  static constexpr auto json_fields() {
    using namespace base::json;
    // `purpose` is Defaulted without SkipIfAbsent: it is written as null when absent, and a reader
    // also accepts a message without the key. The other six keys carry no such default.
    return std::tuple{
        base::json::field("name", &BrowserCandidate::name),
        base::json::field("purpose", &BrowserCandidate::purpose, Defaulted),
        base::json::field("kind", &BrowserCandidate::kind),
        base::json::field("has_username", &BrowserCandidate::has_username),
        base::json::field("has_password", &BrowserCandidate::has_password),
        base::json::field("has_otp", &BrowserCandidate::has_otp),
        base::json::field("match_kind", &BrowserCandidate::match_kind),
    };
  }
  friend bool operator==(const BrowserCandidate&, const BrowserCandidate&) = default;
};

// Names the form field that a value belongs to, so a filler goes by `field` and need not rely on
// the position in the list.
struct BrowserFillValue {
  BrowserField field{};
  // Base64 text in a wiping string. Decoded bytes are a separate copy, and their lifetime is up to
  // the caller.
  base::SecretString value_b64;

  static constexpr std::string_view json_name = "BrowserFillValue";
  static constexpr auto json_fields() {
    using namespace base::json;
    // Here too a member is called `field`, so the qualified base::json::field is required for the
    // call to name the function.
    return std::tuple{
        base::json::field("field", &BrowserFillValue::field),
        base::json::field("value_b64", &BrowserFillValue::value_b64),
    };
  }
  friend bool operator==(const BrowserFillValue&, const BrowserFillValue&) = default;
};

struct BrowserFillRequestInfo {
  std::string request_id;
  std::string name;
  // Signed and optional, so absence needs no special number: 0 and negative values stay ordinary
  // ids, and a request without a tab is written as null.
  std::optional<std::int64_t> tab_id;
  std::optional<std::string> reason;
  std::string created_at;

  static constexpr std::string_view json_name = "BrowserFillRequestInfo";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("request_id", &BrowserFillRequestInfo::request_id),
        base::json::field("name", &BrowserFillRequestInfo::name),
        base::json::field("tab_id", &BrowserFillRequestInfo::tab_id, Defaulted),
        base::json::field("reason", &BrowserFillRequestInfo::reason, Defaulted),
        base::json::field("created_at", &BrowserFillRequestInfo::created_at),
    };
  }
  friend bool operator==(const BrowserFillRequestInfo&, const BrowserFillRequestInfo&) = default;
};

namespace result {

// Opens the list of response records, which stand in the same order as the alternatives of
// ResponseBody. `checked` is a separate count, not derived from entries.size(), and the type does
// not tie the two together.
struct StrengthReport {
  std::uint64_t checked = 0;
  std::vector<StrengthEntry> entries;

  static constexpr std::string_view json_name = "StrengthReport";
  static constexpr auto json_fields() {
    using namespace base::json;
    // `checked` names its codec, Usize, where the other key takes the default for its type.
    // Falling back to plain field() would compile and change which codec handles the number.
    return std::tuple{
        base::json::field<base::json::Usize>("checked", &StrengthReport::checked),
        base::json::field("entries", &StrengthReport::entries),
    };
  }
  friend bool operator==(const StrengthReport&, const StrengthReport&) = default;
};

// A reply that needs no vault content: it says whether the vault is unlocked and where it lies.
// protocol_version starts at 0, so a sender has to fill it in.
struct Status {
  std::uint32_t protocol_version = 0;
  bool unlocked = false;
  std::string vault_path;

  static constexpr std::string_view json_name = "Status";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("protocol_version", &Status::protocol_version),
        base::json::field("unlocked", &Status::unlocked),
        base::json::field("vault_path", &Status::vault_path),
    };
  }
  friend bool operator==(const Status&, const Status&) = default;
};

// The plain success reply. `detail` has no flag, so a reply without text still writes
// "detail":null and does not drop the key.
struct Ok {
  std::optional<std::string> detail;

  static constexpr std::string_view json_name = "Ok";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("detail", &Ok::detail),
    };
  }
  friend bool operator==(const Ok&, const Ok&) = default;
};

struct List {
  std::vector<SecretMeta> secrets;

  static constexpr std::string_view json_name = "List";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("secrets", &List::secrets),
    };
  }
  friend bool operator==(const List&, const List&) = default;
};

// Combines the metadata of one secret with its usage. `stats` is defaulted at two levels: a
// missing "stats" key and "stats":{} both give zero counts, the first through the flag here and
// the second through the flags in SecretStats.
struct Describe {
  SecretMeta secret;
  SecretStats stats;

  static constexpr std::string_view json_name = "Describe";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("secret", &Describe::secret),
        base::json::field("stats", &Describe::stats, Defaulted),
    };
  }
  friend bool operator==(const Describe&, const Describe&) = default;
};

// Wraps the domain record under one key. The member type is fully qualified because inside this
// struct the bare name Party means the struct itself, which is still incomplete and cannot be its
// own member.
struct Party {
  ::tresk::proto::Party party;

  static constexpr std::string_view json_name = "Party";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("party", &Party::party),
    };
  }
  friend bool operator==(const Party&, const Party&) = default;
};

// Uses the same key "party" as result::Party with a different type behind it. A reader has to
// choose the record from the tag, "party" or "party_view", and cannot go by the keys.
struct PartyView {
  ::tresk::proto::PartyView party;

  static constexpr std::string_view json_name = "PartyView";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("party", &PartyView::party),
    };
  }
  friend bool operator==(const PartyView&, const PartyView&) = default;
};

struct Parties {
  // The qualification decides the wire form. Bare `Party` would now find the wrapper result::Party
  // and still compile, but each element would become {"party":{...}} in place of the party object
  // itself.
  std::vector<::tresk::proto::Party> parties;

  static constexpr std::string_view json_name = "Parties";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("parties", &Parties::parties),
    };
  }
  friend bool operator==(const Parties&, const Parties&) = default;
};

struct PartyViews {
  // Qualified for the same reason as in Parties: result::PartyView is already declared and would
  // otherwise be picked as the element type.
  std::vector<::tresk::proto::PartyView> parties;

  static constexpr std::string_view json_name = "PartyViews";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("parties", &PartyViews::parties),
    };
  }
  friend bool operator==(const PartyViews&, const PartyViews&) = default;
};

// Follows the pattern of result::Party: the wrapper has the name of the domain record, so the
// member must name that record from the global scope.
struct Project {
  ::tresk::proto::Project project;

  static constexpr std::string_view json_name = "Project";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("project", &Project::project),
    };
  }
  friend bool operator==(const Project&, const Project&) = default;
};

// Shares the key "project" with result::Project; the tag alone separates the full record from the
// view.
struct ProjectView {
  ::tresk::proto::ProjectView project;

  static constexpr std::string_view json_name = "ProjectView";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("project", &ProjectView::project),
    };
  }
  friend bool operator==(const ProjectView&, const ProjectView&) = default;
};

struct Projects {
  // Elements are domain projects, not result::Project wrappers. Without the qualification the
  // array would gain an extra "project" level per element.
  std::vector<::tresk::proto::Project> projects;

  static constexpr std::string_view json_name = "Projects";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("projects", &Projects::projects),
    };
  }
  friend bool operator==(const Projects&, const Projects&) = default;
};

// The rows come from ipc and are not shadowed by anything in result, so no qualification is needed
// here, unlike in Parties and Projects.
struct Spaces {
  std::vector<SpaceWithMembers> spaces;

  static constexpr std::string_view json_name = "Spaces";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("spaces", &Spaces::spaces),
    };
  }
  friend bool operator==(const Spaces&, const Spaces&) = default;
};

// Has the key "spaces" in common with Spaces, while its rows hold a SpaceView.
struct SpaceViews {
  std::vector<SpaceViewWithMembers> spaces;

  static constexpr std::string_view json_name = "SpaceViews";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("spaces", &SpaceViews::spaces),
    };
  }
  friend bool operator==(const SpaceViews&, const SpaceViews&) = default;
};

// Carries a space without its member list; the members appear in the rows of Spaces.
struct Space {
  ::tresk::proto::Space space;

  static constexpr std::string_view json_name = "Space";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("space", &Space::space),
    };
  }
  friend bool operator==(const Space&, const Space&) = default;
};

struct SpaceView {
  ::tresk::proto::SpaceView space;

  static constexpr std::string_view json_name = "SpaceView";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("space", &SpaceView::space),
    };
  }
  friend bool operator==(const SpaceView&, const SpaceView&) = default;
};

// Wraps ipc::MergePlan, which has the same name and the same json_name. The plan sits one level
// down under "plan", so the leaving out of an empty discarded_fields happens inside that object.
struct MergePlan {
  ::tresk::proto::ipc::MergePlan plan;

  static constexpr std::string_view json_name = "MergePlan";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("plan", &MergePlan::plan),
    };
  }
  friend bool operator==(const MergePlan&, const MergePlan&) = default;
};

// Stands after MergePlan and apart from Projects, and its alternative and tag do the same. Moving
// it in one of the lists means moving it in the other.
struct ProjectViews {
  std::vector<::tresk::proto::ProjectView> projects;

  static constexpr std::string_view json_name = "ProjectViews";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("projects", &ProjectViews::projects),
    };
  }
  friend bool operator==(const ProjectViews&, const ProjectViews&) = default;
};

// The reply that carries a secret value. For a value without a period or expiry both keys are left
// out, so value_b64 is the one field written beside the tag.
struct Resolved {
  base::SecretString value_b64;
  std::optional<std::uint32_t> totp_period;
  // A number here, whereas otp_expires_at in BrowserFillValues is a string. Code that reads one
  // cannot be reused for the other unchanged.
  std::optional<std::uint64_t> totp_expires_at;

  static constexpr std::string_view json_name = "Resolved";
  static constexpr auto json_fields() {
    using namespace base::json;
    // SkipIfAbsent drops the two totp keys on writing and Defaulted accepts their absence on
    // reading, so an ordinary value survives a round trip with both optionals still empty.
    return std::tuple{
        base::json::field("value_b64", &Resolved::value_b64),
        base::json::field("totp_period", &Resolved::totp_period, Defaulted, SkipIfAbsent),
        base::json::field("totp_expires_at", &Resolved::totp_expires_at, Defaulted, SkipIfAbsent),
    };
  }
  friend bool operator==(const Resolved&, const Resolved&) = default;
};

// Shares the key "entries" with StrengthReport and SecretHistory, each with its own element type.
struct Audit {
  std::vector<AuditEntry> entries;

  static constexpr std::string_view json_name = "Audit";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("entries", &Audit::entries),
    };
  }
  friend bool operator==(const Audit&, const Audit&) = default;
};

// The name is given once for the whole list, as the entries describe earlier values and do not
// repeat which secret they belong to.
struct SecretHistory {
  std::string name;
  std::vector<SecretHistoryEntry> entries;

  static constexpr std::string_view json_name = "SecretHistory";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &SecretHistory::name),
        base::json::field("entries", &SecretHistory::entries),
    };
  }
  friend bool operator==(const SecretHistory&, const SecretHistory&) = default;
};

// Wiping needs no code here: destroying the vector destroys the ScrubValue elements, and their
// SecretString members wipe themselves.
struct ScrubSet {
  std::vector<ScrubValue> values;

  static constexpr std::string_view json_name = "ScrubSet";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("values", &ScrubSet::values),
    };
  }
  friend bool operator==(const ScrubSet&, const ScrubSet&) = default;
};

// An empty queue is a normal reply, written as "requests":[].
struct PendingApprovals {
  std::vector<PendingApprovalInfo> requests;

  static constexpr std::string_view json_name = "PendingApprovals";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("requests", &PendingApprovals::requests),
    };
  }
  friend bool operator==(const PendingApprovals&, const PendingApprovals&) = default;
};

// Same key as PendingApprovals, but the rows lack session_id and cwd, so the two kinds need
// separate handling.
struct PendingRevealRequests {
  std::vector<PendingRevealInfo> requests;

  static constexpr std::string_view json_name = "PendingRevealRequests";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("requests", &PendingRevealRequests::requests),
    };
  }
  friend bool operator==(const PendingRevealRequests&, const PendingRevealRequests&) = default;
};

struct Grants {
  std::vector<GrantInfo> grants;

  static constexpr std::string_view json_name = "Grants";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("grants", &Grants::grants),
    };
  }
  friend bool operator==(const Grants&, const Grants&) = default;
};

// Reports where the output went and which secrets it used, by name and without values.
// `gitignored` starts as false, so a sender that does not set it makes the more cautious
// statement.
struct Rendered {
  std::string dest_path;
  std::vector<std::string> secrets_used;
  bool gitignored = false;

  static constexpr std::string_view json_name = "Rendered";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("dest_path", &Rendered::dest_path),
        base::json::field("secrets_used", &Rendered::secrets_used),
        base::json::field("gitignored", &Rendered::gitignored),
    };
  }
  friend bool operator==(const Rendered&, const Rendered&) = default;
};

// The flag and the list are independent members. Nothing in the type forces `names` to be empty
// when `tainted` is false, so the sender has to keep them consistent.
struct TaintStatus {
  bool tainted = false;
  std::vector<std::string> names;

  static constexpr std::string_view json_name = "TaintStatus";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("tainted", &TaintStatus::tainted),
        base::json::field("names", &TaintStatus::names),
    };
  }
  friend bool operator==(const TaintStatus&, const TaintStatus&) = default;
};

// Confirms a capture by name and size and does not echo the content.
struct Captured {
  std::string name;
  std::uint64_t bytes = 0;

  static constexpr std::string_view json_name = "Captured";
  static constexpr auto json_fields() {
    using namespace base::json;
    // `bytes` goes through the Usize codec, as `checked` does in StrengthReport. The explicit
    // template argument replaces the default codec for std::uint64_t.
    return std::tuple{
        base::json::field("name", &Captured::name),
        base::json::field<base::json::Usize>("bytes", &Captured::bytes),
    };
  }
  friend bool operator==(const Captured&, const Captured&) = default;
};

struct PurgeToken {
  std::string token;
  std::string expires_at;

  static constexpr std::string_view json_name = "PurgeToken";
  static constexpr auto json_fields() {
    using namespace base::json;
    // Masked wraps the ordinary string codec for the token, while expires_at keeps the default.
    // Writing the token with plain field() would still compile but drop the masking.
    return std::tuple{
        base::json::field<base::json::Masked<base::json::Codec<std::string>>>("token", &PurgeToken::token),
        base::json::field("expires_at", &PurgeToken::expires_at),
    };
  }
  friend bool operator==(const PurgeToken&, const PurgeToken&) = default;
};

// Three separate outcome counts of one type. Positional initialisation must follow added,
// overwritten, skipped, or the numbers land under the wrong keys.
struct BackupImportReport {
  std::uint32_t added = 0;
  std::uint32_t overwritten = 0;
  std::uint32_t skipped = 0;

  static constexpr std::string_view json_name = "BackupImportReport";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("added", &BackupImportReport::added),
        base::json::field("overwritten", &BackupImportReport::overwritten),
        base::json::field("skipped", &BackupImportReport::skipped),
    };
  }
  friend bool operator==(const BackupImportReport&, const BackupImportReport&) = default;
};

// The opening reply of the initiating side. It has the same pair_session and outbound_msg_b64 keys
// as PairAcceptStarted and adds the code and the URI.
struct PairInitStarted {
  std::string pair_session;
  // The code is held in parts, and the vector order is the order of the JSON array, so it must not
  // be sorted or deduplicated: a repeated part still counts. Each part is a SecretString and wipes
  // itself.
  std::vector<base::SecretString> pairing_code;
  std::string outbound_msg_b64;
  std::string qr_uri;

  static constexpr std::string_view json_name = "PairInitStarted";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("pair_session", &PairInitStarted::pair_session),
        base::json::field("pairing_code", &PairInitStarted::pairing_code),
        base::json::field("outbound_msg_b64", &PairInitStarted::outbound_msg_b64),
        base::json::field("qr_uri", &PairInitStarted::qr_uri),
    };
  }
  friend bool operator==(const PairInitStarted&, const PairInitStarted&) = default;
};

// The closing reply of the initiating side carries no pair_session; a client that still needs the
// session name has to keep it from PairInitStarted.
struct PairInitFinished {
  std::string sealed_handoff_b64;
  std::string repo_id;

  static constexpr std::string_view json_name = "PairInitFinished";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("sealed_handoff_b64", &PairInitFinished::sealed_handoff_b64),
        base::json::field("repo_id", &PairInitFinished::repo_id),
    };
  }
  friend bool operator==(const PairInitFinished&, const PairInitFinished&) = default;
};

struct PairAcceptStarted {
  std::string pair_session;
  std::string outbound_msg_b64;

  static constexpr std::string_view json_name = "PairAcceptStarted";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("pair_session", &PairAcceptStarted::pair_session),
        base::json::field("outbound_msg_b64", &PairAcceptStarted::outbound_msg_b64),
    };
  }
  friend bool operator==(const PairAcceptStarted&, const PairAcceptStarted&) = default;
};

// The accepting side ends with the repo id alone, without the sealed handoff that PairInitFinished
// returns.
struct PairAcceptFinished {
  std::string repo_id;

  static constexpr std::string_view json_name = "PairAcceptFinished";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("repo_id", &PairAcceptFinished::repo_id),
    };
  }
  friend bool operator==(const PairAcceptFinished&, const PairAcceptFinished&) = default;
};

// repo_id and paired_at are written as null when absent. `paired` is a flag of its own and not
// computed from them, so check an optional before using it even when `paired` is true.
struct SyncStatus {
  bool paired = false;
  std::optional<std::string> repo_id;
  std::string device_id;
  std::optional<std::string> paired_at;
  std::optional<std::string> relay_url;
  // Tells whether a bearer is set without sending it.
  bool bearer_set = false;

  static constexpr std::string_view json_name = "SyncStatus";
  static constexpr auto json_fields() {
    using namespace base::json;
    // relay_url and bearer_set are Defaulted, so a message without them reads as no relay and
    // false. A reader cannot tell such a message from one that states those values.
    return std::tuple{
        base::json::field("paired", &SyncStatus::paired),
        base::json::field("repo_id", &SyncStatus::repo_id),
        base::json::field("device_id", &SyncStatus::device_id),
        base::json::field("paired_at", &SyncStatus::paired_at),
        base::json::field("relay_url", &SyncStatus::relay_url, Defaulted),
        base::json::field("bearer_set", &SyncStatus::bearer_set, Defaulted),
    };
  }
  friend bool operator==(const SyncStatus&, const SyncStatus&) = default;
};

// Four counts of the same type, none of them Defaulted, so a zero is written out and not implied
// by a missing key.
struct SyncReport {
  std::uint32_t pulled = 0;
  std::uint32_t pushed = 0;
  std::uint32_t kept_local = 0;
  std::uint32_t rejected_remote = 0;

  static constexpr std::string_view json_name = "SyncReport";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("pulled", &SyncReport::pulled),
        base::json::field("pushed", &SyncReport::pushed),
        base::json::field("kept_local", &SyncReport::kept_local),
        base::json::field("rejected_remote", &SyncReport::rejected_remote),
    };
  }
  friend bool operator==(const SyncReport&, const SyncReport&) = default;
};

// The flags start as false, so a capability that was not filled in looks unavailable and not
// present.
struct Capabilities {
  std::string os;
  std::string arch;
  bool biometric_keystore = false;
  bool os_keystore_usable = false;
  bool ever_installed = false;
  bool vault_present = false;

  static constexpr std::string_view json_name = "Capabilities";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("os", &Capabilities::os),
        base::json::field("arch", &Capabilities::arch),
        base::json::field("biometric_keystore", &Capabilities::biometric_keystore),
        base::json::field("os_keystore_usable", &Capabilities::os_keystore_usable),
        base::json::field("ever_installed", &Capabilities::ever_installed),
        base::json::field("vault_present", &Capabilities::vault_present),
    };
  }
  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

struct FirstRunResult {
  bool vault_initialized = false;
  // A plain string and not an enum, so decoding accepts any text. A client that branches on it
  // needs a case for words it does not know.
  std::string unlock_outcome;
  bool first_secret_added = false;
  bool hooks_registered = false;
  bool mcp_registered = false;

  static constexpr std::string_view json_name = "FirstRunResult";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("vault_initialized", &FirstRunResult::vault_initialized),
        base::json::field("unlock_outcome", &FirstRunResult::unlock_outcome),
        base::json::field("first_secret_added", &FirstRunResult::first_secret_added),
        base::json::field("hooks_registered", &FirstRunResult::hooks_registered),
        base::json::field("mcp_registered", &FirstRunResult::mcp_registered),
    };
  }
  friend bool operator==(const FirstRunResult&, const FirstRunResult&) = default;
};

// Shares the key unlock_outcome, and its free string form, with FirstRunResult.
struct RestashResult {
  std::string unlock_outcome;

  static constexpr std::string_view json_name = "RestashResult";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("unlock_outcome", &RestashResult::unlock_outcome),
    };
  }
  friend bool operator==(const RestashResult&, const RestashResult&) = default;
};

// `failed` keeps incomplete checks visible: an empty `results` with failed = 2 is not the same as
// a run without findings. The key is Defaulted, so a message that lacks it reads as 0.
struct BreachReport {
  std::vector<BreachFinding> results;
  std::uint32_t failed = 0;

  static constexpr std::string_view json_name = "BreachReport";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("results", &BreachReport::results),
        base::json::field("failed", &BreachReport::failed, Defaulted),
    };
  }
  friend bool operator==(const BreachReport&, const BreachReport&) = default;
};

struct UnlockMethodStatus {
  std::string configured_mode;
  // Three states: null, false and true. `if (configured_biometric)` tests presence and is true for
  // a held false, so compare the contained value when the setting itself matters.
  std::optional<bool> configured_biometric;
  // Null keeps an unknown answer apart from a definite false; mapping it to false would claim that
  // the entry is absent.
  std::optional<bool> keystore_entry_present;
  bool biometric_available = false;
  std::string os;

  static constexpr std::string_view json_name = "UnlockMethodStatus";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("configured_mode", &UnlockMethodStatus::configured_mode),
        base::json::field("configured_biometric", &UnlockMethodStatus::configured_biometric),
        base::json::field("keystore_entry_present", &UnlockMethodStatus::keystore_entry_present),
        base::json::field("biometric_available", &UnlockMethodStatus::biometric_available),
        base::json::field("os", &UnlockMethodStatus::os),
    };
  }
  friend bool operator==(const UnlockMethodStatus&, const UnlockMethodStatus&) = default;
};

// Splits the candidates into three lists, so the grouping is carried by the key as well as by
// match_kind in each row.
struct BrowserCandidates {
  std::vector<BrowserCandidate> exact;
  std::vector<BrowserCandidate> related;
  std::vector<BrowserCandidate> others;

  static constexpr std::string_view json_name = "BrowserCandidates";
  static constexpr auto json_fields() {
    using namespace base::json;
    // `others` is Defaulted but has no SkipIfEmpty: an empty list is still written as [], and a
    // message without the key reads as an empty list.
    return std::tuple{
        base::json::field("exact", &BrowserCandidates::exact),
        base::json::field("related", &BrowserCandidates::related),
        base::json::field("others", &BrowserCandidates::others, Defaulted),
    };
  }
  friend bool operator==(const BrowserCandidates&, const BrowserCandidates&) = default;
};

// One expiry serves the whole set of values. It is a string, written as null when absent, and a
// missing key reads the same way.
struct BrowserFillValues {
  std::vector<BrowserFillValue> values;
  std::optional<std::string> otp_expires_at;

  static constexpr std::string_view json_name = "BrowserFillValues";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("values", &BrowserFillValues::values),
        base::json::field("otp_expires_at", &BrowserFillValues::otp_expires_at, Defaulted),
    };
  }
  friend bool operator==(const BrowserFillValues&, const BrowserFillValues&) = default;
};

// Returns the name under which the entry was saved, and nothing of what was saved.
struct BrowserSaved {
  std::string name;

  static constexpr std::string_view json_name = "BrowserSaved";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("name", &BrowserSaved::name),
    };
  }
  friend bool operator==(const BrowserSaved&, const BrowserSaved&) = default;
};

// The two flags are separate, so four combinations are possible. A reply with both false can still
// hold an origin or an expiry as far as the type goes.
struct BrowserTaint {
  bool dom = false;
  bool network = false;
  std::optional<std::string> origin;
  std::optional<std::string> expires_at;

  static constexpr std::string_view json_name = "BrowserTaint";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("dom", &BrowserTaint::dom),
        base::json::field("network", &BrowserTaint::network),
        base::json::field("origin", &BrowserTaint::origin, Defaulted),
        base::json::field("expires_at", &BrowserTaint::expires_at, Defaulted),
    };
  }
  friend bool operator==(const BrowserTaint&, const BrowserTaint&) = default;
};

// Returns the id at once, without values. The same key appears in BrowserFillRequestInfo, which
// lets a client match its request in a BrowserRequests list.
struct BrowserFillRequested {
  std::string request_id;

  static constexpr std::string_view json_name = "BrowserFillRequested";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("request_id", &BrowserFillRequested::request_id),
    };
  }
  friend bool operator==(const BrowserFillRequested&, const BrowserFillRequested&) = default;
};

// The third record with the key "requests", after PendingApprovals and PendingRevealRequests. Its
// rows identify themselves by request_id, where the other two use id.
struct BrowserRequests {
  std::vector<BrowserFillRequestInfo> requests;

  static constexpr std::string_view json_name = "BrowserRequests";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        base::json::field("requests", &BrowserRequests::requests),
    };
  }
  friend bool operator==(const BrowserRequests&, const BrowserRequests&) = default;
};

}  // namespace result

using ResponseBody = std::variant<
    result::StrengthReport,
    result::Status,
    result::Ok,
    result::List,
    result::Describe,
    result::Party,
    result::PartyView,
    result::Parties,
    result::PartyViews,
    result::Project,
    result::ProjectView,
    result::Projects,
    result::Spaces,
    result::SpaceViews,
    result::Space,
    result::SpaceView,
    result::MergePlan,
    result::ProjectViews,
    result::Resolved,
    result::Audit,
    result::SecretHistory,
    result::ScrubSet,
    result::PendingApprovals,
    result::PendingRevealRequests,
    result::Grants,
    result::Rendered,
    result::TaintStatus,
    result::Captured,
    result::PurgeToken,
    result::BackupImportReport,
    result::PairInitStarted,
    result::PairInitFinished,
    result::PairAcceptStarted,
    result::PairAcceptFinished,
    result::SyncStatus,
    result::SyncReport,
    result::Capabilities,
    result::FirstRunResult,
    result::RestashResult,
    result::BreachReport,
    result::UnlockMethodStatus,
    result::BrowserCandidates,
    result::BrowserFillValues,
    result::BrowserSaved,
    result::BrowserTaint,
    result::BrowserFillRequested,
    result::BrowserRequests>;

namespace result {
// Placed in `result` because argument-dependent lookup goes by the namespaces of the variant's
// alternatives; the alias ResponseBody in ipc does not count, so a generic caller would not find
// an overload there. std::type_identity passes the type without building a value.
constexpr auto json_union(std::type_identity<ResponseBody>) {
  // Tag i belongs to alternative i: index 0 is StrengthReport and "strength_report", index 18 is
  // Resolved and "resolved", index 46 is BrowserRequests and "browser_requests". Two swapped tags
  // would still compile and send records under the wrong kind. The 47 is written by hand and must
  // match the variant.
  return base::json::UnionInfo<47>{
      "kind",
      "ResponseBody",
      {
      "strength_report", "status", "ok", "list", "describe", "party", "party_view", "parties", "party_views",
      "project", "project_view", "projects", "spaces", "space_views", "space", "space_view", "merge_plan",
      "project_views", "resolved", "audit", "secret_history", "scrub_set", "pending_approvals",
      "pending_reveal_requests", "grants", "rendered", "taint_status", "captured", "purge_token",
      "backup_import_report", "pair_init_started", "pair_init_finished", "pair_accept_started",
      "pair_accept_finished", "sync_status", "sync_report", "capabilities", "first_run_result",
      "restash_result", "breach_report", "unlock_method_status", "browser_candidates", "browser_fill_values",
      "browser_saved", "browser_taint", "browser_fill_requested", "browser_requests"
      },
      "unit value",
      /*index_tags=*/true};
}
}  // namespace result

// Taken from the variant, so it follows when an alternative is added, unlike the literal count in
// json_union. It is 47 now, and valid indexes run from 0 to 46.
inline constexpr std::size_t kResultKindCount = std::variant_size_v<ResponseBody>;

// The wire name of a result's kind ("resolved", ...).
constexpr std::string_view kind_name(const ResponseBody& b) { return base::json::union_name(b); }

}  // namespace tresk::proto::ipc
