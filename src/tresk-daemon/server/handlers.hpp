#pragma once
// The handlers of the daemon's methods, one overload per method, grouped by
// the file that holds them. The dispatcher routes a method to its overload;
// a method with no overload here is answered `internal` "not implemented".

#include <asio/awaitable.hpp>

#include "tresk/daemon/dispatch.hpp"
#include "tresk/proto/wire/method.hpp"
#include "tresk/proto/wire/response.hpp"

namespace tresk::daemon::server {

namespace m = proto::ipc::method;
using proto::ipc::Outcome;

// server/release.cpp: Secret release: values leave the daemon here, each audited first.
asio::awaitable<Outcome> handle(Call& call, m::Resolve& params);
asio::awaitable<Outcome> handle(Call& call, m::Reveal& params);
asio::awaitable<Outcome> handle(Call& call, m::ScrubRegister& params);
asio::awaitable<Outcome> handle(Call& call, m::ScrubFetch& params);

// server/records.cpp: Vault lifecycle and secret records.
asio::awaitable<Outcome> handle(Call& call, m::Status& params);
asio::awaitable<Outcome> handle(Call& call, m::Unlock& params);
asio::awaitable<Outcome> handle(Call& call, m::Lock& params);
asio::awaitable<Outcome> handle(Call& call, m::List& params);
asio::awaitable<Outcome> handle(Call& call, m::Add& params);
asio::awaitable<Outcome> handle(Call& call, m::Update& params);
asio::awaitable<Outcome> handle(Call& call, m::Delete& params);
asio::awaitable<Outcome> handle(Call& call, m::Restore& params);
asio::awaitable<Outcome> handle(Call& call, m::ListDeleted& params);
asio::awaitable<Outcome> handle(Call& call, m::PurgePrepare& params);
asio::awaitable<Outcome> handle(Call& call, m::Purge& params);
asio::awaitable<Outcome> handle(Call& call, m::Audit& params);
asio::awaitable<Outcome> handle(Call& call, m::Describe& params);

// server/render.cpp: Capture, template rendering and taint.
asio::awaitable<Outcome> handle(Call& call, m::Capture& params);
asio::awaitable<Outcome> handle(Call& call, m::RenderTemplate& params);
asio::awaitable<Outcome> handle(Call& call, m::TaintCheck& params);

// server/reveal_requests.cpp: Reveal requests: an agent asks the human to look at a secret.
asio::awaitable<Outcome> handle(Call& call, m::RequestReveal& params);
asio::awaitable<Outcome> handle(Call& call, m::PendingRevealRequests& params);
asio::awaitable<Outcome> handle(Call& call, m::RevealRequestDismiss& params);

// server/policy.cpp: Secret policy methods.
asio::awaitable<Outcome> handle(Call& call, m::SecretSetNeverReveal& params);
asio::awaitable<Outcome> handle(Call& call, m::SecretSetApproval& params);
asio::awaitable<Outcome> handle(Call& call, m::SecretSetAcl& params);
asio::awaitable<Outcome> handle(Call& call, m::SetRotation& params);
asio::awaitable<Outcome> handle(Call& call, m::RotationDue& params);

// server/fields.cpp: Sub-field methods.
asio::awaitable<Outcome> handle(Call& call, m::SecretSetField& params);
asio::awaitable<Outcome> handle(Call& call, m::SecretMergeField& params);
asio::awaitable<Outcome> handle(Call& call, m::SecretRetype& params);
asio::awaitable<Outcome> handle(Call& call, m::SecretRemoveField& params);
asio::awaitable<Outcome> handle(Call& call, m::SecretEditField& params);
asio::awaitable<Outcome> handle(Call& call, m::SecretReorderFields& params);
asio::awaitable<Outcome> handle(Call& call, m::AddWithFields& params);
asio::awaitable<Outcome> handle(Call& call, m::AddFieldWithValue& params);

// server/approvals.cpp: Approvals and grants.
asio::awaitable<Outcome> handle(Call& call, m::PendingApprovals& params);
asio::awaitable<Outcome> handle(Call& call, m::ApprovalDecide& params);
asio::awaitable<Outcome> handle(Call& call, m::Approve& params);
asio::awaitable<Outcome> handle(Call& call, m::RequestAccess& params);
asio::awaitable<Outcome> handle(Call& call, m::ListGrants& params);
asio::awaitable<Outcome> handle(Call& call, m::ReleaseGrants& params);

// server/metadata.cpp: Metadata, inventory, history and duplicate methods.
asio::awaitable<Outcome> handle(Call& call, m::UpdateMetadata& params);
asio::awaitable<Outcome> handle(Call& call, m::SecretSetInventory& params);
asio::awaitable<Outcome> handle(Call& call, m::SecretHistoryList& params);
asio::awaitable<Outcome> handle(Call& call, m::SecretHistoryRestore& params);
asio::awaitable<Outcome> handle(Call& call, m::SecretDuplicate& params);
asio::awaitable<Outcome> handle(Call& call, m::UpdateBasics& params);

// server/entities.cpp: Party, project and space methods.
asio::awaitable<Outcome> handle(Call& call, m::PartyCreate& params);
asio::awaitable<Outcome> handle(Call& call, m::PartyList& params);
asio::awaitable<Outcome> handle(Call& call, m::PartyDescribe& params);
asio::awaitable<Outcome> handle(Call& call, m::PartyUpdate& params);
asio::awaitable<Outcome> handle(Call& call, m::ProjectCreate& params);
asio::awaitable<Outcome> handle(Call& call, m::ProjectList& params);
asio::awaitable<Outcome> handle(Call& call, m::ProjectDescribe& params);
asio::awaitable<Outcome> handle(Call& call, m::ProjectUpdate& params);
asio::awaitable<Outcome> handle(Call& call, m::SpaceCreate& params);
asio::awaitable<Outcome> handle(Call& call, m::SpaceList& params);
asio::awaitable<Outcome> handle(Call& call, m::SpaceUpdate& params);
asio::awaitable<Outcome> handle(Call& call, m::SpaceDelete& params);

// server/merge.cpp: Entity merge and deletion.
asio::awaitable<Outcome> handle(Call& call, m::EntityMerge& params);
asio::awaitable<Outcome> handle(Call& call, m::ProjectDelete& params);
asio::awaitable<Outcome> handle(Call& call, m::PartyDelete& params);

// server/setup.cpp: First run and keystore methods.
asio::awaitable<Outcome> handle(Call& call, m::Capabilities& params);
asio::awaitable<Outcome> handle(Call& call, m::FirstRunCommit& params);
asio::awaitable<Outcome> handle(Call& call, m::RestashKeychain& params);
asio::awaitable<Outcome> handle(Call& call, m::UnlockMethodStatus& params);
asio::awaitable<Outcome> handle(Call& call, m::TryAutoRestash& params);

// server/health.cpp: Password health: strength report and breach range check.
asio::awaitable<Outcome> handle(Call& call, m::SecretStrengthReport& params);
asio::awaitable<Outcome> handle(Call& call, m::BreachCheck& params);

// server/backup.cpp: Backup and passphrase methods.
asio::awaitable<Outcome> handle(Call& call, m::BackupExport& params);
asio::awaitable<Outcome> handle(Call& call, m::BackupImport& params);
asio::awaitable<Outcome> handle(Call& call, m::RotatePassphrase& params);

// server/pairing.cpp: Pairing methods.
asio::awaitable<Outcome> handle(Call& call, m::PairInitStart& params);
asio::awaitable<Outcome> handle(Call& call, m::PairInitFinish& params);
asio::awaitable<Outcome> handle(Call& call, m::PairAcceptStart& params);
asio::awaitable<Outcome> handle(Call& call, m::PairAcceptFinish& params);

// server/sync.cpp: Sync methods.
asio::awaitable<Outcome> handle(Call& call, m::SyncStatus& params);
asio::awaitable<Outcome> handle(Call& call, m::SyncForget& params);
asio::awaitable<Outcome> handle(Call& call, m::SyncConfigure& params);
asio::awaitable<Outcome> handle(Call& call, m::SyncNow& params);

}  // namespace tresk::daemon::server
