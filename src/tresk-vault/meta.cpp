/*
 * Builds the metadata view of a vault secret and converts it to the protocol's wire type.
 * meta_from_record takes the id from the record and everything else from the body, renumbering the
 * fields by position. to_wire then carries that result over member by member, leaving the id out.
 */
#include "tresk/vault/meta.hpp"

#include <algorithm>

namespace tresk::vault {

namespace {

// One template serves both to_wire overloads: M deduces to a const reference for the copying one
// and to a plain type for the moving one. Forwarding m repeatedly is fine because each use moves
// from a single, different member.
template <class M>
proto::SecretMeta wire_of(M&& m) {
  proto::SecretMeta w;
  w.name = std::forward<M>(m).name;
  w.kind = m.kind;
  w.scope = std::forward<M>(m).scope;
  w.created_at = std::forward<M>(m).created_at;
  w.last_used_at = std::forward<M>(m).last_used_at;
  w.purpose = std::forward<M>(m).purpose;
  w.tags = std::forward<M>(m).tags;
  w.notes = std::forward<M>(m).notes;
  w.env = m.env;
  w.tier = m.tier;
  w.rotation = std::forward<M>(m).rotation;
  w.deleted_at = std::forward<M>(m).deleted_at;
  w.purge_after = std::forward<M>(m).purge_after;
  w.never_reveal = m.never_reveal;
  w.approval = m.approval;
  w.allowed_paths = std::forward<M>(m).allowed_paths;
  w.inventory = std::forward<M>(m).inventory;
  w.fields = std::forward<M>(m).fields;
  w.expires_at = std::forward<M>(m).expires_at;
  w.pinned = m.pinned;
  return w;
}

}  // namespace

proto::SecretMeta SecretMeta::to_wire() const& { return wire_of(*this); }
proto::SecretMeta SecretMeta::to_wire() && { return wire_of(std::move(*this)); }

SecretMeta meta_from_record(const VaultRecord& record, const VaultSecretBody& body) {
  SecretMeta m;
  m.id = record.id;
  m.name = body.name;
  m.kind = body.kind;
  m.scope = body.scope;
  m.created_at = body.created_at;
  m.last_used_at = body.last_used_at;
  m.purpose = body.purpose;
  m.tags = body.tags;
  m.notes = body.notes;
  m.env = body.env;
  m.tier = body.tier;
  // A schedule needs both the interval and the last rotation time; with either one absent,
  // m.rotation keeps its default.
  if (body.rotation_interval_days && body.rotation_last_rotated_at) {
    m.rotation = proto::RotationSchedule::compute(*body.rotation_interval_days, *body.rotation_last_rotated_at);
  }
  m.deleted_at = body.deleted_at;
  m.purge_after = body.purge_after;
  m.never_reveal = body.never_reveal;
  m.approval = body.approval;
  m.allowed_paths = body.allowed_paths;
  m.inventory = body.inventory;

  // Stored order values only sort; callers see positions.
  std::vector<const SecretField*> sorted;
  // Sorting pointers leaves the const body untouched and avoids copying whole fields.
  sorted.reserve(body.fields.size());
  for (const auto& f : body.fields) sorted.push_back(&f);
  // Ties keep their stored sequence (the pointers follow it).
  std::sort(sorted.begin(), sorted.end(), [](const SecretField* a, const SecretField* b) {
    return a->order != b->order ? a->order < b->order : a < b;
  });
  m.fields.reserve(sorted.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    // Stored orders 10, 5, 10 come out as positions 0, 1, 2: the second field first, then the
    // first and third.
    m.fields.push_back(proto::SecretFieldMeta{sorted[i]->name, sorted[i]->kind, sorted[i]->label,
                                              static_cast<std::uint32_t>(i)});
  }
  m.expires_at = body.expires_at;
  m.pinned = body.pinned;
  return m;
}

}  // namespace tresk::vault
