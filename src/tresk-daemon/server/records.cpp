// Vault lifecycle and secret records. None of these releases a value.

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "server/frame.hpp"
#include "server/handlers.hpp"
#include "server/payloads.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/base/log.hpp"
#include "tresk/base/time.hpp"
#include "tresk/base/unicode.hpp"
#include "tresk/proto/wire/request.hpp"

namespace tresk::daemon::server {

namespace result = proto::ipc::result;

namespace {

constexpr std::string_view kTarget = "treskd::server";
// Used both for the deletion itself and for the text of its reply, so the two agree.
constexpr std::uint32_t kTrashDays = 30;
constexpr std::string_view kBadBase64 = "value_b64 is not valid base64";
constexpr std::string_view kBadPurgeToken = "invalid or expired purge_prepare token";
constexpr std::string_view kNoVaultFile = "no vault file at configured path — run `tresk init` first";

// Handed to vault_failure by the handlers that expect this failure; the two list handlers pass no
// match at all.
constexpr ErrorMatch kNotFound{"not found", ErrorCode::NotFound};
constexpr ErrorMatch kAlreadyExists{"already exists", ErrorCode::AlreadyExists};

// "scope <problem>" / "purpose <problem>" for a descriptive text the vault
// must not store.
std::optional<Outcome> descriptive_problem(std::string_view key, const std::optional<std::string>& text) {
  // Both an absent text and an acceptable one give nullopt; a value means the caller must return
  // it as the refusal.
  if (!text) return std::nullopt;
  auto problem = proto::descriptive_field_problem(*text);
  if (!problem) return std::nullopt;
  return err(ErrorCode::BadRequest, fmt::format("{} {}", key, *problem));
}

result::Ok ok_detail(std::string detail) {
  result::Ok ok;
  ok.detail = std::move(detail);
  return ok;
}

}  // namespace

// A locked vault is an ordinary answer here, not an error, and no audit entry is written.
asio::awaitable<Outcome> handle(Call& call, m::Status&) {
  auto state = call.state;
  const bool unlocked = co_await state->touch_and_is_unlocked();
  result::Status status;
  status.unlocked = unlocked;
  status.protocol_version = proto::ipc::kProtocolVersion;
  status.vault_path = base::unicode::decode_utf8_lossy(state->vault_path().string());
  co_return status;
}

asio::awaitable<Outcome> handle(Call& call, m::Unlock& p) {
  auto state = call.state;
  auto opened = co_await state->unlock(std::move(p.passphrase));
  if (opened) {
    // Written only once the vault is open. Of the failures below, only the wrong passphrase leaves
    // an entry; a missing vault file and other errors do not.
    co_await audit(call, std::nullopt, "unlock", "ok");
    co_return result::Ok{};
  }
  switch (opened.error().kind()) {
    case UnlockError::Kind::NoVaultFile:
      co_return err(ErrorCode::NotFound, kNoVaultFile);
    case UnlockError::Kind::BadPassphrase:
      co_await audit(call, std::nullopt, "unlock", "bad_passphrase");
      co_return err(ErrorCode::BadPassphrase, "bad passphrase");
    case UnlockError::Kind::Other:
      // Leaves the switch for the shared Internal reply, which carries the vault's own message.
      break;
  }
  co_return err(ErrorCode::Internal, opened.error().message());
}

asio::awaitable<Outcome> handle(Call& call, m::Lock&) {
  auto state = call.state;
  // Runs whatever the current state is, so locking a locked vault also answers Ok and is audited
  // again.
  co_await state->lock();
  co_await audit(call, std::nullopt, "lock", "ok");
  co_return result::Ok{};
}

asio::awaitable<Outcome> handle(Call& call, m::List& p) {
  auto state = call.state;
  // False selects the live records; ListDeleted passes true for the trashed ones.
  auto step = [](vault::Vault& v) { return v.list_metadata(false); };
  auto metas = co_await state->with_vault_mut(step);
  if (!metas) co_return vault_failure(metas.error(), {});
  ListQuery query;
  query.scope = std::move(p.scope);
  query.cwd = std::move(p.cwd);
  query.project_only = p.project_only;
  query.filter = std::move(p.filter);
  result::List list;
  // The role goes along with the query because the rows depend on both: the query picks them, and
  // the role decides whether notes and account details are left out.
  list.secrets = list_rows(std::move(*metas), query, p.role);
  co_return list;
}

asio::awaitable<Outcome> handle(Call& call, m::Describe& p) {
  auto state = call.state;
  // The step owns a copy of the name, since p.name is still needed afterwards for the statistics,
  // the audit entry and the row.
  auto step = [name = p.name](vault::Vault& v) { return v.describe(name); };
  auto meta = co_await state->with_vault_mut(step);
  if (!meta) co_return vault_failure(meta.error(), {kNotFound});
  // Read before this call writes its own audit entry, and only for a name the vault has just
  // confirmed.
  auto stats = co_await state->describe_stats(p.name);
  co_await audit(call, p.name, "describe", "ok");
  result::Describe reply;
  reply.secret = secret_row(std::move(*meta), p.role);
  reply.stats = std::move(stats);
  co_return reply;
}

asio::awaitable<Outcome> handle(Call& call, m::Add& p) {
  auto state = call.state;
  // All input checks come before the vault step, so a refused request stores nothing and leaves no
  // audit entry. An oversized scope, for example, answers "scope is too long (max 8192 bytes)".
  if (auto refused = descriptive_problem("scope", p.scope)) co_return std::move(*refused);
  if (auto refused = descriptive_problem("purpose", p.purpose)) co_return std::move(*refused);
  auto value = base::base64_decode_secret(p.value_b64.view());
  if (!value) co_return err(ErrorCode::BadRequest, kBadBase64);

  // The name is copied for the audit entry and the reply, while the texts and the value are moved.
  // The step is mutable because it moves its captures on into the vault, so it can be run only
  // once: a second run would pass moved-from data.
  auto step = [name = p.name, kind = p.kind, scope = std::move(p.scope), purpose = std::move(p.purpose),
               value = std::move(*value)](vault::Vault& v) mutable {
    return v.add(name, kind, std::move(scope), std::move(purpose), std::move(value));
  };
  auto added = co_await state->with_vault_mut(step);
  if (!added) co_return vault_failure(added.error(), {kAlreadyExists});
  co_await audit(call, p.name, "add", "ok");
  co_return ok_detail(fmt::format("stored '{}'", p.name));
}

asio::awaitable<Outcome> handle(Call& call, m::Update& p) {
  auto state = call.state;
  auto value = base::base64_decode_secret(p.value_b64.view());
  // Checked before the name is looked up, so bad base64 is reported even for a secret that does
  // not exist.
  if (!value) co_return err(ErrorCode::BadRequest, kBadBase64);
  auto step = [name = p.name, value = std::move(*value)](vault::Vault& v) mutable {
    return v.update(name, std::move(value));
  };
  auto updated = co_await state->with_vault_mut(step);
  if (!updated) co_return vault_failure(updated.error(), {kNotFound});
  co_await audit(call, p.name, "update", "ok");
  co_return ok_detail(fmt::format("updated '{}'", p.name));
}

asio::awaitable<Outcome> handle(Call& call, m::Delete& p) {
  auto state = call.state;
  // Looks among live secrets only: deleting the same name twice gives NotFound the second time.
  auto step = [name = p.name](vault::Vault& v) { return v.soft_delete(name, kTrashDays); };
  auto deleted = co_await state->with_vault_mut(step);
  if (!deleted) co_return vault_failure(deleted.error(), {kNotFound});
  co_await audit(call, p.name, "soft_delete", "ok");
  co_return ok_detail(fmt::format("soft-deleted '{}' — restorable for {}d", p.name, kTrashDays));
}

asio::awaitable<Outcome> handle(Call& call, m::Restore& p) {
  auto state = call.state;
  auto step = [name = p.name](vault::Vault& v) { return v.restore(name); };
  auto meta = co_await state->with_vault_mut(step);
  // Two failures are expected: nothing of that name is in the trash, or a live secret already
  // holds the name.
  if (!meta) co_return vault_failure(meta.error(), {kNotFound, kAlreadyExists});
  co_await audit(call, p.name, "restore", "ok");
  result::Describe reply;
  // Built without a role, unlike the row Describe returns, and the reply's statistics stay at
  // their defaults.
  reply.secret = meta_to_proto(std::move(*meta));
  co_return reply;
}

asio::awaitable<Outcome> handle(Call& call, m::ListDeleted&) {
  auto state = call.state;
  auto step = [](vault::Vault& v) { return v.list_metadata(true); };
  auto metas = co_await state->with_vault_mut(step);
  if (!metas) co_return vault_failure(metas.error(), {});
  result::List list;
  list.secrets = deleted_rows(std::move(*metas));
  co_return list;
}

asio::awaitable<Outcome> handle(Call& call, m::PurgePrepare& p) {
  auto state = call.state;
  // Finds trashed records only, so a live secret must be soft-deleted before a token can be issued
  // for it.
  auto step = [name = p.name](vault::Vault& v) { return v.describe_deleted(name); };
  auto meta = co_await state->with_vault_mut(step);
  if (!meta) co_return vault_failure(meta.error(), {kNotFound});
  // The token stands for this trashed record, so a purge later removes it
  // and never a namesake trashed in between.
  auto token = co_await state->purge_token_issue(p.name, meta->id, meta->deleted_at);
  // Taken from the state's clock rather than the system's, so the reported expiry follows a clock
  // set by a test.
  const auto expires = state->clock().wall_now() + kPurgeTokenLifetime;
  co_await audit(call, p.name, "purge_prepare", "ok");
  result::PurgeToken reply;
  reply.token = std::move(token);
  reply.expires_at = base::format_ts(std::chrono::time_point_cast<std::chrono::system_clock::duration>(expires));
  co_return reply;
}

asio::awaitable<Outcome> handle(Call& call, m::Purge& p) {
  auto state = call.state;
  // Redeemed before the vault is touched. A token works once, so when the purge below fails, for
  // instance on a locked vault, the client has to call purge_prepare again.
  auto token = co_await state->purge_token_redeem(p.name, std::move(p.confirm_token));
  if (!token) {
    // A refused token is audited as "denied"; a vault failure after a good token returns without
    // an entry.
    co_await audit(call, p.name, "purge_manual", "denied");
    co_return err(ErrorCode::BadRequest, kBadPurgeToken);
  }
  // Passing the record id with the name ties the purge to the record the token was issued for; a
  // namesake with another id gives NotFound.
  auto step = [name = p.name, record = token->record_id](vault::Vault& v) { return v.purge(name, record); };
  auto purged = co_await state->with_vault_mut(step);
  if (!purged) co_return vault_failure(purged.error(), {kNotFound});
  const auto& [record_id, deleted_at] = *purged;
  // The record is already gone at this point, so a mismatch can only be logged, and the reply
  // still reports success.
  if (record_id != token->record_id || std::optional<std::string>(deleted_at) != token->deleted_at)
    base::log::warn(kTarget, "purge succeeded but token/record metadata diverged", {{"name", p.name}});
  co_await audit(call, p.name, "purge_manual", "ok");
  co_return ok_detail(fmt::format("purged '{}' (record {}, was deleted {})", p.name, record_id, deleted_at));
}

asio::awaitable<Outcome> handle(Call& call, m::Audit& p) {
  auto state = call.state;
  const auto limit = static_cast<std::size_t>(p.limit);
  result::Audit reply;
  // Neither branch opens the vault, so the log can be read while it is locked, and reading it adds
  // no entry. With limit 2, offset 0 gives the two newest entries and offset 2 the two before
  // them.
  if (p.offset == 0) {
    reply.entries = co_await state->audit_tail(limit);
  } else {
    reply.entries = co_await state->audit_page(limit, static_cast<std::size_t>(p.offset));
  }
  co_return reply;
}

}  // namespace tresk::daemon::server
