// Space records: the rail of saved lenses. A space is referred to by id, slug
// or name (get_space); its anchor and include list are stored as given and
// never checked against secrets, projects or parties.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "tresk/base/codec.hpp"
#include "tresk/proto/project.hpp"
#include "tresk/base/time.hpp"
#include "tresk/base/unicode.hpp"
#include "tresk/vault/entities.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::vault {

// The other space methods build on this list, so a deleted space is out of reach for all of them.
// Results are decrypted copies: changing one has no effect on the vault until it is sealed into
// entities_ again.
std::vector<proto::Space> Vault::list_spaces() const {
  // Stored position breaks ties, so the sort is stable without
  // std::stable_sort (whose buffer helper clang flags as deprecated).
  std::vector<std::pair<std::size_t, proto::Space>> keyed;
  for_each_readable_entity(kek_, entities_, [&](VaultEntityBody body) {
    // Records of other entity types have no space part and are passed over. The position counts
    // only the spaces kept so far, which is enough to break ties in stored order.
    if (body.space && !body.space->deleted_at) keyed.emplace_back(keyed.size(), std::move(*body.space));
  });
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    // std::string compares bytes as unsigned (char_traits<char>).
    return std::tie(a.second.order, a.second.name, a.first) < std::tie(b.second.order, b.second.name, b.first);
  });
  std::vector<proto::Space> out;
  out.reserve(keyed.size());
  for (auto& [position, space] : keyed) out.push_back(std::move(space));
  return out;
}

// The reference is matched as it stands against ids and in slug form against slugs, which is how
// names work too: " MY  space " becomes "my-space". The first match in rail order wins.
std::expected<proto::Space, VaultError> Vault::get_space(std::string_view reference) const {
  const std::string slug = proto::project_slug(reference);
  for (proto::Space& space : list_spaces()) {
    if (space.id == reference || space.slug == slug) return std::move(space);
  }
  return std::unexpected(VaultError::not_found(std::string(reference)));
}

// Name, slug and clash are settled before anything is sealed, so a refusal stores nothing. Slugs
// are compared with live spaces only, which means that deleting a space frees its name.
std::expected<proto::Space, VaultError> Vault::create_space(proto::SpaceDraft draft) {
  auto named = entity_name_and_slug(draft.name, "space");
  if (!named) return std::unexpected(std::move(named).error());
  auto& [name, slug] = *named;

  const std::vector<proto::Space> spaces = list_spaces();
  for (const proto::Space& other : spaces) {
    if (other.slug == slug) {
      return std::unexpected(
          VaultError::invalid_input("a space named '" + other.name + "' already exists (slug '" + slug + "')"));
    }
  }

  // The first space gets 0, later ones the largest order plus one and not the count: with orders 1
  // and 10 the next is 11.
  std::uint32_t order = 0;
  if (!spaces.empty()) {
    const std::uint32_t largest =
        std::max_element(spaces.begin(), spaces.end(), [](const auto& a, const auto& b) { return a.order < b.order; })
            ->order;
    // A space already at the top of the range shares it rather than wrapping
    // round to the front of the rail.
    order = largest == std::numeric_limits<std::uint32_t>::max() ? largest : largest + 1;
  }

  const std::string now = base::now_ts();
  proto::Space space;
  space.id = base::new_uuid_v4();
  space.name = std::move(name);
  space.slug = std::move(slug);
  space.icon = draft.icon;
  space.color = draft.color;
  space.order = order;
  space.anchor = std::move(draft.anchor);
  space.created_at = now;
  space.updated_at = now;
  space.device_id = device_id_;

  auto record = seal_value(kek_, space.id, VaultEntityBody::of(space));
  if (!record) return std::unexpected(std::move(record).error());
  entities_.push_back(std::move(*record));
  if (auto saved = persist(); !saved) return std::unexpected(std::move(saved).error());
  return space;
}

// Edits a decrypted copy and puts it back only at the end, so a refused name leaves the record as
// it was, whatever else the patch holds.
std::expected<proto::Space, VaultError> Vault::update_space(std::string_view reference, proto::SpacePatch patch) {
  auto found = get_space(reference);
  if (!found) return std::unexpected(std::move(found).error());
  proto::Space space = std::move(*found);
  // get_space gives the contents but not the place, so the record is found again by id. The
  // iterator stays valid up to the reseal because nothing in between adds to or removes from
  // entities_.
  const auto at = std::find_if(entities_.begin(), entities_.end(), [&](const auto& r) { return r.id == space.id; });
  if (at == entities_.end()) return std::unexpected(VaultError::not_found(std::string(reference)));

  if (patch.name) {
    auto named = entity_name_and_slug(*patch.name, "space");
    if (!named) return std::unexpected(std::move(named).error());
    auto& [name, slug] = *named;
    for (const proto::Space& other : list_spaces()) {
      if (other.slug != slug) continue;
      if (other.id != space.id) {
        return std::unexpected(
            VaultError::invalid_input("'" + name + "' collides with the existing space '" + other.name + "'"));
      }
      // The match is the space itself, so a new spelling with the same slug passes, as from "Home"
      // to "HOME". create_space and this check keep live slugs apart, so the search can stop here.
      break;
    }
    space.name = std::move(name);
    space.slug = std::move(slug);
  }
  if (patch.icon) space.icon = *patch.icon;
  if (patch.color) space.color = *patch.color;
  if (patch.order) space.order = *patch.order;
  if (patch.anchor) space.anchor = std::move(*patch.anchor);
  if (patch.confidential) space.confidential = *patch.confidential;
  for (const std::string& raw : patch.add_include) {
    // Additions are trimmed, blank ones are ignored and duplicates are dropped by exact text: "
    // DB_URL " followed by "DB_URL" adds one entry.
    const std::string_view entry = base::unicode::trim(raw);
    if (entry.empty() || std::find(space.include.begin(), space.include.end(), entry) != space.include.end()) continue;
    space.include.emplace_back(entry);
  }
  if (!patch.remove_include.empty()) {
    // Runs after the additions, so an entry named in both lists ends up absent. The removal texts
    // are not trimmed: " DB_URL" does not remove "DB_URL".
    std::erase_if(space.include, [&](const std::string& entry) {
      return std::find(patch.remove_include.begin(), patch.remove_include.end(), entry) != patch.remove_include.end();
    });
  }
  // Sealing through the iterator keeps the record's position in entities_, on which the order of
  // otherwise equal spaces depends.
  if (auto sealed = reseal_entity(kek_, space, base::now_ts(), device_id_, *at); !sealed) {
    return std::unexpected(std::move(sealed).error());
  }
  if (auto saved = persist(); !saved) return std::unexpected(std::move(saved).error());
  return space;
}

// The record is marked and stays in entities_. As get_space no longer sees it, a second delete of
// the same space ends in not_found.
std::expected<void, VaultError> Vault::delete_space(std::string_view reference) {
  auto found = get_space(reference);
  if (!found) return std::unexpected(std::move(found).error());
  if (auto marked = mark_entity_deleted(kek_, entities_, std::move(*found), reference, device_id_); !marked) {
    return marked;
  }
  return persist();
}

}  // namespace tresk::vault
