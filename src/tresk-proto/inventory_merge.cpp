/*
 * Applies a patch to an inventory taken by value and returns either the merged inventory or the
 * text of the first fault met. Scalar fields go first, then usages, links, party links and project
 * ids. Each list step removes entries, then adds or updates them, and checks the count last.
 * Because the work happens on the function's own inventory, a failure part way returns only the
 * error and no half-merged record. Values from the patch are normalised on the way in, while
 * stored entries the patch does not touch stay as they are.
 */
#include "tresk/proto/inventory_merge.hpp"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "tresk/base/normalize.hpp"

namespace tresk::proto {

namespace inventory_merge {

namespace {

std::string cat(std::string_view a, std::string_view b) {
  std::string out(a);
  out += b;
  return out;
}

std::string exceeds(std::string_view field, std::size_t limit) {
  return cat(field, " exceeds " + std::to_string(limit) + " characters");
}

std::string too_many(std::string_view what, std::size_t limit) {
  return "too many " + std::string(what) + " (max " + std::to_string(limit) + ")";
}

// The base::trimmed, lower-cased forms of a patch's removal list.
std::set<std::string> identity_set(const std::vector<std::string>& entries) {
  std::set<std::string> out;
  for (const std::string& e : entries) out.insert(base::trim_lower(e));
  return out;
}

}  // namespace

// Trims before testing, so a blank value is an error here and not a way to clear the field. The
// limit counts characters of the trimmed text before lower-casing, which can lengthen it: 120
// times U+0130 passes and is stored as 240 characters.
Result norm_set(std::string_view value, std::string_view field, bool lower) {
  const std::string_view t = base::trimmed(value);
  if (t.empty()) return std::unexpected(cat(field, " cannot be set to an empty value (use the clear flag instead)"));
  if (base::char_count(t) > kMaxTextChars) return std::unexpected(exceeds(field, kMaxTextChars));
  return lower ? base::lowercased(t) : std::string(t);
}

// Absent and blank input both succeed with nullopt. UsageRef::key() relies on this: a project_id
// kept as an empty string would take the place of the project_name in the key.
std::expected<std::optional<std::string>, std::string> norm_opt(const std::optional<std::string>& value,
                                                                 std::string_view field, bool lower) {
  if (!value || base::trimmed(*value).empty()) return std::optional<std::string>{};
  auto r = norm_set(*value, field, lower);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<std::string>{std::move(*r)};
}

Result norm_url(std::string_view value, std::string_view field) {
  const std::string_view t = base::trimmed(value);
  if (t.empty()) return std::unexpected(cat(field, " cannot be empty"));
  if (t.size() > kMaxUrlBytes) return std::unexpected(exceeds(field, kMaxUrlBytes));
  if (!t.starts_with("http://") && !t.starts_with("https://")) {
    return std::unexpected(cat(field, " must be an http(s) URL"));
  }
  return std::string(t);
}

namespace {

// The clear flag wins; a given value replaces the field once `normalise` accepts it.
template <class Normalise>
std::expected<void, std::string> apply(std::optional<std::string>& target, const std::optional<std::string>& value,
                                       bool clear, Normalise&& normalise) {
  // Returning before `normalise` runs means that a clear succeeds even when the value beside it is
  // blank or too long.
  if (clear) {
    target.reset();
    return {};
  }
  if (!value) return {};
  // The target is written only after the value has been accepted, so on an error it still holds
  // its old text.
  auto r = normalise(*value);
  if (!r) return std::unexpected(std::move(r.error()));
  target = std::move(*r);
  return {};
}

}  // namespace

std::expected<void, std::string> apply_scalar(std::optional<std::string>& target,
                                              const std::optional<std::string>& value, bool clear,
                                              std::string_view field, bool lower) {
  return apply(target, value, clear, [&](std::string_view v) { return norm_set(v, field, lower); });
}

std::expected<void, std::string> apply_url(std::optional<std::string>& target, const std::optional<std::string>& value,
                                           bool clear, std::string_view field) {
  return apply(target, value, clear, [&](std::string_view v) { return norm_url(v, field); });
}

namespace {

std::expected<void, std::string> merge_usages(const InventoryPatch& patch, std::vector<UsageRef>& usages,
                                              std::string_view now) {
  // Removal must come first. A patch that removes and re-adds one key then gets a new entry at the
  // end of the list with a new first_seen, while adding alone refreshes the stored entry in place.
  if (!patch.remove_usage_keys.empty()) {
    const auto remove = identity_set(patch.remove_usage_keys);
    std::erase_if(usages, [&](const UsageRef& u) { return remove.contains(u.key()); });
  }
  for (const UsageRef& given : patch.add_usages) {
    UsageRef fresh;
    auto platform = norm_set(given.platform, "platform", true);
    if (!platform) return std::unexpected(std::move(platform.error()));
    fresh.platform = std::move(*platform);
    auto project_name = norm_opt(given.project_name, "project_name", false);
    if (!project_name) return std::unexpected(std::move(project_name.error()));
    fresh.project_name = std::move(*project_name);
    auto project_id = norm_opt(given.project_id, "project_id", false);
    if (!project_id) return std::unexpected(std::move(project_id.error()));
    fresh.project_id = std::move(*project_id);
    // A blank url counts as not given; without this test norm_url would reject it.
    if (given.url && !base::trimmed(*given.url).empty()) {
      auto url = norm_url(*given.url, "usage url");
      if (!url) return std::unexpected(std::move(url.error()));
      fresh.url = std::move(*url);
    }
    auto env = norm_opt(given.env, "env", true);
    if (!env) return std::unexpected(std::move(env.error()));
    fresh.env = std::move(*env);
    // Recording a usage is what stamps it; times a client sends are ignored.
    fresh.first_seen = std::string(now);
    fresh.last_seen = std::string(now);

    // The key is built from the normalised fields, and the search covers entries pushed earlier in
    // this same loop. Two additions with one key in a single patch therefore end as one usage.
    const std::string key = fresh.key();
    auto it = std::find_if(usages.begin(), usages.end(), [&](const UsageRef& u) { return u.key() == key; });
    if (it == usages.end()) {
      usages.push_back(std::move(fresh));
      continue;
    }
    // A refresh replaces these four fields as a whole and does not fill gaps from the stored
    // entry: if the patch gives no url, the stored url is dropped. Only the platform and an
    // existing first_seen survive.
    it->project_name = std::move(fresh.project_name);
    it->project_id = std::move(fresh.project_id);
    it->url = std::move(fresh.url);
    it->env = std::move(fresh.env);
    if (!it->first_seen) it->first_seen = std::string(now);
    it->last_seen = std::string(now);
  }
  // Counted after removals and additions, so a full list can swap one entry for another in a
  // single patch. A stored list that is already too long fails even a patch that leaves it alone.
  if (usages.size() > kMaxUsages) return std::unexpected(too_many("usages", kMaxUsages));
  return {};
}

std::expected<void, std::string> merge_links(const InventoryPatch& patch, std::vector<NamedLink>& links) {
  if (!patch.remove_link_labels.empty()) {
    const auto remove = identity_set(patch.remove_link_labels);
    std::erase_if(links, [&](const NamedLink& l) { return remove.contains(base::trim_lower(l.label)); });
  }
  for (const NamedLink& given : patch.add_links) {
    auto label = norm_set(given.label, "link label", false);
    if (!label) return std::unexpected(std::move(label.error()));
    auto url = norm_url(given.url, "link url");
    if (!url) return std::unexpected(std::move(url.error()));
    // norm_set has already trimmed the label, so lower-casing alone gives the form in which stored
    // labels are compared.
    const std::string wanted = base::lowercased(*label);
    auto it = std::find_if(links.begin(), links.end(), [&](const NamedLink& l) { return base::trim_lower(l.label) == wanted; });
    if (it == links.end()) {
      links.push_back(NamedLink{std::move(*label), std::move(*url)});
    } else {
      // The label is its own identity, so a match also takes the new spelling: adding ` logs `
      // over `Logs` leaves `logs` with the new url.
      it->label = std::move(*label);
      it->url = std::move(*url);
    }
  }
  if (links.size() > kMaxLinks) return std::unexpected(too_many("links", kMaxLinks));
  return {};
}

std::expected<void, std::string> merge_party_links(const InventoryPatch& patch, std::vector<SecretPartyLink>& links,
                                                   std::string_view now) {
  // Removal goes by party id alone and drops that party's links in every role, whereas the
  // additions below match on id and role together.
  if (!patch.remove_party_link_ids.empty()) {
    const auto remove = identity_set(patch.remove_party_link_ids);
    std::erase_if(links, [&](const SecretPartyLink& l) { return remove.contains(base::trim_lower(l.party_id)); });
  }
  for (const SecretPartyLink& given : patch.add_party_links) {
    const std::string_view id = base::trimmed(given.party_id);
    if (id.empty()) return std::unexpected(std::string("party link requires a party_id"));
    if (base::char_count(id) > kMaxIdChars) return std::unexpected(exceeds("party_id", kMaxIdChars));
    // The id keeps its letter case here, as only key() folds it. A linked_at sent by the client is
    // kept as given, unlike the times of a usage; `now` fills in only when it is absent.
    SecretPartyLink fresh{std::string(id), given.role, given.primary,
                          given.linked_at ? given.linked_at : std::optional<std::string>(std::string(now))};
    const auto key = fresh.key();
    auto it = std::find_if(links.begin(), links.end(), [&](const SecretPartyLink& l) { return l.key() == key; });
    if (it == links.end()) {
      links.push_back(std::move(fresh));
    } else {
      // Only `primary` is taken from the patch; the stored spelling of the id and the stored
      // linked_at stay.
      it->primary = fresh.primary;
    }
  }
  if (links.size() > kMaxPartyLinks) return std::unexpected(too_many("party links", kMaxPartyLinks));
  return {};
}

std::expected<void, std::string> merge_project_ids(const InventoryPatch& patch, std::vector<std::string>& ids) {
  if (!patch.remove_project_ids.empty()) {
    const auto remove = identity_set(patch.remove_project_ids);
    std::erase_if(ids, [&](const std::string& id) { return remove.contains(base::trim_lower(id)); });
  }
  for (const std::string& given : patch.add_project_ids) {
    const std::string_view id = base::trimmed(given);
    if (id.empty()) return std::unexpected(std::string("project link requires a project id"));
    if (base::char_count(id) > kMaxIdChars) return std::unexpected(exceeds("project id", kMaxIdChars));
    const std::string wanted = base::lowercased(id);
    // An id that is already there in another letter case is skipped without an error and the first
    // spelling stays: `ABC` followed by `abc` leaves `ABC`.
    const bool present =
        std::any_of(ids.begin(), ids.end(), [&](const std::string& have) { return base::trim_lower(have) == wanted; });
    if (!present) ids.emplace_back(id);
  }
  if (ids.size() > kMaxProjectIds) return std::unexpected(too_many("project links", kMaxProjectIds));
  return {};
}

std::expected<SecretInventory, std::string> merge(const InventoryPatch& p, SecretInventory inv, std::string_view now) {
  struct Scalar {
    // `target` refers into `inv`, so applying a row changes the result directly.
    std::optional<std::string>& target;
    const std::optional<std::string>& value;
    bool clear;
    std::string_view field;
    bool url;
    bool lower;
  };
  // Row order decides which fault is reported when several fields are bad: provider comes first
  // and owner last. Only provider is lower-cased.
  const Scalar scalars[] = {
      {inv.provider, p.provider, p.clear_provider, "provider", false, true},
      {inv.provider_account, p.provider_account, p.clear_provider_account, "provider_account", false, false},
      {inv.client, p.client, p.clear_client, "client", false, false},
      {inv.project, p.project, p.clear_project, "project", false, false},
      {inv.dashboard_url, p.dashboard_url, p.clear_dashboard_url, "dashboard_url", true, false},
      {inv.runbook_url, p.runbook_url, p.clear_runbook_url, "runbook_url", true, false},
      {inv.owner, p.owner, p.clear_owner, "owner", false, false},
  };
  for (const Scalar& s : scalars) {
    auto r = s.url ? apply_url(s.target, s.value, s.clear, s.field)
                   : apply_scalar(s.target, s.value, s.clear, s.field, s.lower);
    if (!r) return std::unexpected(std::move(r.error()));
  }
  // The list steps run in a fixed order and the first error ends the merge, so later lists are not
  // looked at once one has failed.
  if (auto r = merge_usages(p, inv.usages, now); !r) return std::unexpected(std::move(r.error()));
  if (auto r = merge_links(p, inv.links); !r) return std::unexpected(std::move(r.error()));
  if (auto r = merge_party_links(p, inv.party_links, now); !r) return std::unexpected(std::move(r.error()));
  if (auto r = merge_project_ids(p, inv.project_ids); !r) return std::unexpected(std::move(r.error()));
  return inv;
}

}  // namespace

}  // namespace inventory_merge

// The patch is read through a const reference even when it is an rvalue, so this overload does the
// same work as the const& one and leaves the patch unchanged.
std::expected<SecretInventory, std::string> InventoryPatch::merge_into(SecretInventory inventory,
                                                                       std::string_view now) && {
  return inventory_merge::merge(*this, std::move(inventory), now);
}

std::expected<SecretInventory, std::string> InventoryPatch::merge_into(SecretInventory inventory,
                                                                       std::string_view now) const& {
  return inventory_merge::merge(*this, std::move(inventory), now);
}

}  // namespace tresk::proto
