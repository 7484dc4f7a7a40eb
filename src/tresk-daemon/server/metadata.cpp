// Metadata, inventory, history and duplicate methods.

#include <fmt/format.h>

#include <string>
#include <utility>

#include "server/frame.hpp"
#include "server/handlers.hpp"
#include "server/replies.hpp"
#include "tresk/base/unicode.hpp"
#include "tresk/daemon/vault_steps.hpp"
#include "tresk/proto/wire/role_rules.hpp"

namespace tresk::daemon::server {

namespace {

using proto::ipc::CallerRole;

// Compared with std::string::size(), so this counts bytes: 256 ASCII letters pass, while 129
// two-byte characters (258 bytes) do not.
constexpr std::size_t kMaxNewNameBytes = 256;


// A set-or-clear pair as one change: clearing wins, then a given value.
template <class T>
vault::Change<T> change_of(std::optional<T> value, bool clear) {
  if (clear) return vault::clear<T>();
  if (value) return vault::set_to(std::move(*value));
  // Neither a flag nor a value leaves the stored field as it is, so a request that sends just tags
  // does not wipe the notes.
  return vault::keep<T>();
}

using reply::descriptive_problem;

}  // namespace

asio::awaitable<Outcome> handle(Call& call, m::UpdateMetadata& p) {
  // Tests whether the flag was sent, not what it says: an Mcp request with pinned = false is
  // refused too. It runs before the change is built, so tags sent in the same request are not
  // applied either.
  if (p.role == CallerRole::Mcp && p.pinned)
    co_return co_await reply::refused(call, p.name, "update_metadata", proto::ipc::kPinnedNeedsCliOrUi);
  steps::MetadataChange change;
  change.add_tags = std::move(p.add_tags);
  change.remove_tags = std::move(p.remove_tags);
  change.notes = change_of(std::move(p.notes), p.clear_notes);
  change.env = change_of(p.env, p.clear_env);
  change.tier = change_of(p.tier, p.clear_tier);
  change.expires_at = change_of(std::move(p.expires_at), p.clear_expires_at);
  change.pinned = p.pinned;
  // The name is copied because the audit call below still needs p.name. The lambda is mutable so
  // that the captured change can be moved out, which leaves the step good for a single run.
  auto step = [name = p.name, change = std::move(change)](vault::Vault& v) mutable {
    return steps::update_metadata(v, name, std::move(change));
  };
  auto meta = co_await call.state->with_vault_mut(step);
  // Returns before the audit call, so a failed update gets no "ok" entry. The pairs choose the
  // reply code: an expiry of "next tuesday" ends as BadRequest, an unknown name as NotFound.
  if (!meta)
    co_return vault_failure(meta.error(), {{"not found", ErrorCode::NotFound}, {"invalid input", ErrorCode::BadRequest}});
  co_await audit(call, p.name, "update_metadata", "ok");
  // The model role gets the redacted row here as everywhere: its notes and
  // inventory details are not the model's to read back.
  co_return reply::metadata(std::move(*meta), p.role);
}

// Hands the patch over whole. Fields the patch leaves unset keep their stored values: a patch with
// just an owner does not remove an earlier client.
asio::awaitable<Outcome> handle(Call& call, m::SecretSetInventory& p) {
  auto step = [name = p.name, patch = std::move(p.patch)](vault::Vault& v) mutable {
    return steps::set_inventory(v, name, std::move(patch));
  };
  auto meta = co_await call.state->with_vault_mut(step);
  if (!meta)
    co_return vault_failure(meta.error(), {{"not found", ErrorCode::NotFound}, {"invalid input", ErrorCode::BadRequest}});
  co_await audit(call, p.name, "secret_set_inventory", "ok");
  co_return reply::metadata(std::move(*meta), p.role);
}

// Both texts are checked before the vault is touched, so a bad purpose also stops a good scope
// from being stored.
asio::awaitable<Outcome> handle(Call& call, m::UpdateBasics& p) {
  // Checked even when the matching clear flag is set: bad text is refused,
  // not silently dropped.
  if (auto problem = descriptive_problem("scope", p.scope)) co_return err(ErrorCode::BadRequest, *problem);
  if (auto problem = descriptive_problem("purpose", p.purpose)) co_return err(ErrorCode::BadRequest, *problem);
  // Purpose and scope go through change_of, so for each of them the clear flag beats a value, and
  // sending neither keeps what is stored.
  auto step = [name = p.name, purpose = change_of(p.purpose, p.clear_purpose),
               scope = change_of(p.scope, p.clear_scope)](vault::Vault& v) mutable {
    return v.edit_basics(name, std::move(purpose), std::move(scope));
  };
  auto meta = co_await call.state->with_vault_mut(step);
  if (!meta) co_return vault_failure(meta.error(), {{"not found", ErrorCode::NotFound}});
  co_await audit(call, p.name, "update_basics", "ok");
  // This request carries no role, hence the nullopt where the other handlers pass p.role.
  co_return reply::metadata(std::move(*meta), std::nullopt);
}

// Reads through with_vault_mut like the changing methods, but writes no audit entry here when it
// succeeds.
asio::awaitable<Outcome> handle(Call& call, m::SecretHistoryList& p) {
  auto step = [name = p.name](vault::Vault& v) { return v.history_list(name); };
  auto rows = co_await call.state->with_vault_mut(step);
  if (!rows) co_return vault_failure(rows.error(), {{"not found", ErrorCode::NotFound}});
  proto::ipc::result::SecretHistory history;
  history.name = p.name;
  history.entries = std::move(*rows);
  co_return proto::ipc::ResponseBody(std::move(history));
}

// Makes an earlier value current again. The value it replaces becomes entry 0 of the history, so
// indexes from an older listing may no longer point at the same value after a restore.
asio::awaitable<Outcome> handle(Call& call, m::SecretHistoryRestore& p) {
  auto step = [name = p.name, index = p.index](vault::Vault& v) { return v.history_restore(name, index); };
  auto meta = co_await call.state->with_vault_mut(step);
  if (!meta) {
    // Restores are audited under "rotate", failures included, except when the vault is locked. An
    // index of 7 with one stored entry gives "rotate/KEY/error"; the same call on a locked vault
    // adds no entry.
    if (!meta.error().is_locked()) co_await audit(call, p.name, "rotate", "error");
    co_return vault_failure(meta.error(), {{"not found", ErrorCode::NotFound}, {"invalid input", ErrorCode::BadRequest}});
  }
  co_await audit(call, p.name, "rotate", "ok");
  co_return reply::metadata(std::move(*meta), p.role);
}

asio::awaitable<Outcome> handle(Call& call, m::SecretDuplicate& p) {
  // The size is taken before trimming, so surrounding spaces count towards the limit. Trimming
  // serves just to reject names made of nothing but whitespace; the vault step gets the name as it
  // was sent.
  if (p.new_name.size() > kMaxNewNameBytes || base::unicode::trim(p.new_name).empty())
    co_return err(ErrorCode::BadRequest, "new_name must be 1..=256 characters");
  auto step = [name = p.name, new_name = p.new_name](vault::Vault& v) { return v.duplicate(name, new_name); };
  auto meta = co_await call.state->with_vault_mut(step);
  if (!meta)
    co_return vault_failure(meta.error(),
                            {{"not found", ErrorCode::NotFound}, {"already exists", ErrorCode::AlreadyExists}});
  // Audited under the new name, not the source: copying KEY to KEY_COPY gives
  // "secret_duplicate/KEY_COPY/ok".
  co_await audit(call, p.new_name, "secret_duplicate", "ok");
  co_return reply::metadata(std::move(*meta), p.role);
}

}  // namespace tresk::daemon::server
