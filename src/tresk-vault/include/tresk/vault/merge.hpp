#pragma once
// The result of a party or project merge (Vault::merge_parties,
// Vault::merge_projects): the same plan whether the merge was only planned
// or also applied. It is the wire record the daemon answers `entity_merge`
// with, so the vault uses the shared type as is.

#include "tresk/proto/wire/result.hpp"

namespace tresk::vault {

using MergePlan = proto::ipc::MergePlan;

}  // namespace tresk::vault
