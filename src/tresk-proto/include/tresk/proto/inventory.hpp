#pragma once
// A secret's inventory: non-secret organisational context about a credential
// (who issued it, whose it is, where it is used, who to call), never its
// value. It lives inside the sealed secret body and travels inside
// SecretMeta.
//
// The readers check no limits or normal forms: those are established by
// InventoryPatch::merge_into (inventory_merge.hpp), the only code that changes
// an inventory, so data from an older vault or a hand-written request may
// break them. All types here are plain values.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "tresk/base/json_record.hpp"

namespace tresk::proto {

// Where a credential is deployed or used.
struct UsageRef {
  std::string platform;
  std::optional<std::string> project_name;
  std::optional<std::string> project_id;
  std::optional<std::string> url;
  std::optional<std::string> env;  // a free label, not a SecretEnv
  std::optional<std::string> first_seen;
  std::optional<std::string> last_seen;

  // The identity of a usage: platform, project (project_id when present, even
  // empty, else project_name, else nothing) and env (or nothing), each base::trimmed
  // and lower-cased, joined by ":" without escaping. "github::" for a usage
  // with only a platform.
  std::string key() const;

  static constexpr std::string_view json_name = "UsageRef";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("platform", &UsageRef::platform),
        field("project_name", &UsageRef::project_name, Defaulted, SkipIfAbsent),
        field("project_id", &UsageRef::project_id, Defaulted, SkipIfAbsent),
        field("url", &UsageRef::url, Defaulted, SkipIfAbsent),
        field("env", &UsageRef::env, Defaulted, SkipIfAbsent),
        field("first_seen", &UsageRef::first_seen, Defaulted, SkipIfAbsent),
        field("last_seen", &UsageRef::last_seen, Defaulted, SkipIfAbsent),
    };
  }
  friend bool operator==(const UsageRef&, const UsageRef&) = default;
};

// A labelled external link.
struct NamedLink {
  std::string label;
  std::string url;

  static constexpr std::string_view json_name = "NamedLink";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("label", &NamedLink::label),
        field("url", &NamedLink::url),
    };
  }
  friend bool operator==(const NamedLink&, const NamedLink&) = default;
};

// A party's role for one secret.
enum class SecretPartyRole : std::uint8_t { Account, Owner, Billing, Technical, Security, Contact };
constexpr auto json_enum_names(SecretPartyRole) {
  return std::array<std::string_view, 6>{"account", "owner", "billing", "technical", "security", "contact"};
}

// A link from a secret to a party.
struct SecretPartyLink {
  std::string party_id;
  SecretPartyRole role = SecretPartyRole::Account;
  // Nothing limits how many links carry it.
  bool primary = false;
  std::optional<std::string> linked_at;

  // The identity of a link: base::trimmed, lower-cased party id and the role.
  // `primary` and `linked_at` play no part.
  std::pair<std::string, SecretPartyRole> key() const;

  static constexpr std::string_view json_name = "SecretPartyLink";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("party_id", &SecretPartyLink::party_id),
        field("role", &SecretPartyLink::role),
        field("primary", &SecretPartyLink::primary, Defaulted),
        field("linked_at", &SecretPartyLink::linked_at, Defaulted, SkipIfAbsent),
    };
  }
  friend bool operator==(const SecretPartyLink&, const SecretPartyLink&) = default;
};

struct SecretInventory {
  std::optional<std::string> provider;  // a lower-case slug
  std::optional<std::string> provider_account;
  std::optional<std::string> client;
  std::optional<std::string> project;
  std::optional<std::string> dashboard_url;
  std::optional<std::string> runbook_url;
  std::optional<std::string> owner;
  std::vector<UsageRef> usages;
  std::vector<NamedLink> links;
  std::vector<SecretPartyLink> party_links;
  std::vector<std::string> project_ids;

  // All seven texts absent and all four lists empty; a present but empty
  // text counts as content.
  bool is_empty() const;
  // For the JSON layer's SkipIfEmpty.
  bool empty() const { return is_empty(); }

  static constexpr std::string_view json_name = "SecretInventory";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("provider", &SecretInventory::provider, Defaulted, SkipIfAbsent),
        field("provider_account", &SecretInventory::provider_account, Defaulted, SkipIfAbsent),
        field("client", &SecretInventory::client, Defaulted, SkipIfAbsent),
        field("project", &SecretInventory::project, Defaulted, SkipIfAbsent),
        field("dashboard_url", &SecretInventory::dashboard_url, Defaulted, SkipIfAbsent),
        field("runbook_url", &SecretInventory::runbook_url, Defaulted, SkipIfAbsent),
        field("owner", &SecretInventory::owner, Defaulted, SkipIfAbsent),
        field("usages", &SecretInventory::usages, Defaulted, SkipIfEmpty),
        field("links", &SecretInventory::links, Defaulted, SkipIfEmpty),
        field("party_links", &SecretInventory::party_links, Defaulted, SkipIfEmpty),
        field("project_ids", &SecretInventory::project_ids, Defaulted, SkipIfEmpty),
    };
  }
  friend bool operator==(const SecretInventory&, const SecretInventory&) = default;
};

// A partial update of an inventory: for each text a value and a clear flag
// (the flag wins), for each list the entries to add and the identities of the
// entries to remove (usage keys, link labels, party ids, project ids).
struct InventoryPatch {
  std::optional<std::string> provider;
  bool clear_provider = false;
  std::optional<std::string> provider_account;
  bool clear_provider_account = false;
  std::optional<std::string> client;
  bool clear_client = false;
  std::optional<std::string> project;
  bool clear_project = false;
  std::optional<std::string> dashboard_url;
  bool clear_dashboard_url = false;
  std::optional<std::string> runbook_url;
  bool clear_runbook_url = false;
  std::optional<std::string> owner;
  bool clear_owner = false;
  std::vector<UsageRef> add_usages;
  std::vector<std::string> remove_usage_keys;
  std::vector<NamedLink> add_links;
  std::vector<std::string> remove_link_labels;
  std::vector<SecretPartyLink> add_party_links;
  std::vector<std::string> remove_party_link_ids;
  std::vector<std::string> add_project_ids;
  std::vector<std::string> remove_project_ids;

  // True when the patch asks for nothing: no text present (an empty one
  // counts as present), no clear flag set, every list empty.
  bool is_noop() const;

  // Applies the patch with every normal form and limit; on failure returns
  // the one error text and nothing of the patch is kept. `now` is the current
  // time as base::format_ts text. Defined in inventory_merge.cpp.
  std::expected<SecretInventory, std::string> merge_into(SecretInventory inventory, std::string_view now) &&;
  std::expected<SecretInventory, std::string> merge_into(SecretInventory inventory, std::string_view now) const&;

  static constexpr std::string_view json_name = "InventoryPatch";
  static constexpr auto json_fields() {
    using namespace base::json;
    using P = InventoryPatch;
    return std::tuple{
        field("provider", &P::provider, Defaulted, SkipIfAbsent),
        field("clear_provider", &P::clear_provider, Defaulted),
        field("provider_account", &P::provider_account, Defaulted, SkipIfAbsent),
        field("clear_provider_account", &P::clear_provider_account, Defaulted),
        field("client", &P::client, Defaulted, SkipIfAbsent),
        field("clear_client", &P::clear_client, Defaulted),
        field("project", &P::project, Defaulted, SkipIfAbsent),
        field("clear_project", &P::clear_project, Defaulted),
        field("dashboard_url", &P::dashboard_url, Defaulted, SkipIfAbsent),
        field("clear_dashboard_url", &P::clear_dashboard_url, Defaulted),
        field("runbook_url", &P::runbook_url, Defaulted, SkipIfAbsent),
        field("clear_runbook_url", &P::clear_runbook_url, Defaulted),
        field("owner", &P::owner, Defaulted, SkipIfAbsent),
        field("clear_owner", &P::clear_owner, Defaulted),
        field("add_usages", &P::add_usages, Defaulted, SkipIfEmpty),
        field("remove_usage_keys", &P::remove_usage_keys, Defaulted, SkipIfEmpty),
        field("add_links", &P::add_links, Defaulted, SkipIfEmpty),
        field("remove_link_labels", &P::remove_link_labels, Defaulted, SkipIfEmpty),
        field("add_party_links", &P::add_party_links, Defaulted, SkipIfEmpty),
        field("remove_party_link_ids", &P::remove_party_link_ids, Defaulted, SkipIfEmpty),
        field("add_project_ids", &P::add_project_ids, Defaulted, SkipIfEmpty),
        field("remove_project_ids", &P::remove_project_ids, Defaulted, SkipIfEmpty),
    };
  }
  friend bool operator==(const InventoryPatch&, const InventoryPatch&) = default;
};

}  // namespace tresk::proto
