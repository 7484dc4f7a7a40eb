// Party records: create, list, read (with the one-step merge redirect),
// update and delete. The merge itself is in vault_merge.cpp.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tresk/base/codec.hpp"
#include "tresk/base/time.hpp"
#include "tresk/base/unicode.hpp"
#include "tresk/vault/entities.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::vault {

// A missing value, an empty one and one of white space alone all become nullopt, so a field set
// through here is either absent or holds trimmed, non-empty text.
std::optional<std::string> norm_entity_opt(std::optional<std::string> value) {
  if (!value) return std::nullopt;
  // The view points into value, so the text is copied into a new string before the function
  // returns.
  const std::string_view t = base::unicode::trim(*value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Three outcomes for a field holding "old": no value keeps it, "   " empties it, " x " makes it
// "x". The clear flag is tested first and wins over any value.
void apply_party_scalar(std::optional<std::string>& field, std::optional<std::string> value, bool clear) {
  if (clear) {
    field.reset();
  } else if (value) {
    field = norm_entity_opt(std::move(value));
  }
}

namespace {

constexpr std::string_view kEmptyPartyName = "party name cannot be empty";

}  // namespace

// Opens the very record given, so deleted and merged parties come out too. Callers that want live
// ones must check deleted_at themselves.
std::expected<proto::Party, VaultError> Vault::decrypt_party(const VaultRecord& record) const {
  return open_party(kek_, record);
}

// Names are not checked against existing parties; each call makes a new id, so the same name can
// occur twice.
std::expected<proto::Party, VaultError> Vault::create_party(proto::PartyDraft draft) {
  const std::string_view name = base::unicode::trim(draft.name);
  if (name.empty()) return std::unexpected(VaultError::invalid_input(std::string(kEmptyPartyName)));

  const std::string now = base::now_ts();
  proto::Party party;
  party.id = base::new_uuid_v4();
  party.kind = draft.kind;
  party.name = std::string(name);
  party.legal_name = norm_entity_opt(std::move(draft.legal_name));
  party.domain = norm_entity_opt(std::move(draft.domain));
  party.title = norm_entity_opt(std::move(draft.title));
  party.email = norm_entity_opt(std::move(draft.email));
  party.phone = norm_entity_opt(std::move(draft.phone));
  party.created_at = now;
  party.updated_at = now;
  party.device_id = device_id_;

  // Sealing comes before any change to parties_, so a failure here leaves the list as it was.
  auto record = seal_value(kek_, party.id, party);
  if (!record) return std::unexpected(std::move(record).error());
  // The record is added before saving and is not taken out again if persist() fails: the caller
  // gets the error while the party remains in memory.
  parties_.push_back(std::move(*record));
  if (auto saved = persist(); !saved) return std::unexpected(std::move(saved).error());
  return party;
}

// One record that cannot be opened fails the whole listing instead of being left out silently. The
// order is that of parties_, which is creation order.
std::expected<std::vector<proto::Party>, VaultError> Vault::list_parties() const {
  std::vector<proto::Party> out;
  for (const VaultRecord& record : parties_) {
    auto party = decrypt_party(record);
    if (!party) return std::unexpected(std::move(party).error());
    if (!party->deleted_at) out.push_back(std::move(*party));
  }
  return out;
}

// For an absorbed id the result is the survivor, so the returned id can differ from the one asked
// for.
std::expected<proto::Party, VaultError> Vault::get_party(std::string_view id) const {
  return live_or_merged_into<proto::Party>(parties_, id, [&](const VaultRecord& r) { return read_party(kek_, r); });
}

// Works on a decrypted copy and puts it back at the end, so an early return leaves the stored
// record untouched. Unlike get_party it does not follow a merge: an absorbed party is marked
// deleted and gives not found.
std::expected<proto::Party, VaultError> Vault::update_party(std::string_view id, proto::PartyPatch patch) {
  std::size_t index = 0;
  while (index < parties_.size() && parties_[index].id != id) ++index;
  if (index == parties_.size()) return std::unexpected(VaultError::not_found(std::string(id)));
  auto party = decrypt_party(parties_[index]);
  if (!party) return std::unexpected(std::move(party).error());
  if (party->deleted_at) return std::unexpected(VaultError::not_found(std::string(id)));

  // A blank name is an error, whereas a blank value in the optional fields below removes the
  // field.
  if (patch.name) {
    const std::string_view name = base::unicode::trim(*patch.name);
    if (name.empty()) return std::unexpected(VaultError::invalid_input(std::string(kEmptyPartyName)));
    party->name = std::string(name);
  }
  apply_party_scalar(party->legal_name, std::move(patch.legal_name), patch.clear_legal_name);
  apply_party_scalar(party->domain, std::move(patch.domain), patch.clear_domain);
  apply_party_scalar(party->title, std::move(patch.title), patch.clear_title);
  apply_party_scalar(party->email, std::move(patch.email), patch.clear_email);
  apply_party_scalar(party->phone, std::move(patch.phone), patch.clear_phone);
  // Stamped for an empty patch too, so each successful update seals and saves the record again.
  party->updated_at = base::now_ts();
  party->device_id = device_id_;

  auto record = seal_value(kek_, party->id, *party);
  if (!record) return std::unexpected(std::move(record).error());
  // Replaced at the same index, which keeps the party's place in list_parties().
  parties_[index] = std::move(*record);
  if (auto saved = persist(); !saved) return std::unexpected(std::move(saved).error());
  return std::move(*party);
}

// The record is marked, not erased, so its id stays known to the vault.
std::expected<void, VaultError> Vault::delete_party(std::string_view id) {
  std::size_t index = 0;
  while (index < parties_.size() && parties_[index].id != id) ++index;
  if (index == parties_.size()) return std::unexpected(VaultError::not_found(std::string(id)));
  auto party = decrypt_party(parties_[index]);
  if (!party) return std::unexpected(std::move(party).error());
  // Deleting twice succeeds without a save and keeps the first deletion time. Absorbed parties
  // also end here, and their survivor is not touched.
  if (party->deleted_at) return {};

  const std::string now = base::now_ts();
  party->deleted_at = now;
  party->updated_at = now;
  party->device_id = device_id_;
  auto record = seal_value(kek_, party->id, *party);
  if (!record) return std::unexpected(std::move(record).error());
  parties_[index] = std::move(*record);
  return persist();
}

}  // namespace tresk::vault
