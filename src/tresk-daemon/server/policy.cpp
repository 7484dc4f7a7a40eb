// Secret policy methods: how a secret may leave the vault and when it is
// due for rotation.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "server/frame.hpp"
#include "server/payloads.hpp"
#include "server/handlers.hpp"
#include "server/paths.hpp"
#include "server/replies.hpp"
#include "tresk/proto/wire/role_rules.hpp"

namespace tresk::daemon::server {

namespace {

using proto::ApprovalMode;
using proto::ipc::CallerRole;

constexpr std::string_view kBadAclPath = "allowed paths must be absolute directories (or ~-prefixed)";


}  // namespace

// Stores the flag and answers with the updated metadata. An unknown name returns before the audit
// call, so it leaves no audit line.
asio::awaitable<Outcome> handle(Call& call, m::SecretSetNeverReveal& p) {
  auto step = [name = p.name, value = p.value](vault::Vault& v) { return v.set_never_reveal(name, value); };
  auto meta = co_await call.state->with_vault_mut(step);
  if (!meta) co_return vault_failure(meta.error(), {{"not found", ErrorCode::NotFound}});
  // The audit action depends on the value set, so turning protection on and off can be told apart
  // in the log.
  co_await audit(call, p.name, p.value ? "secret_protect" : "secret_unprotect", "ok");
  co_return reply::metadata(std::move(*meta), p.role);
}

// The model's request is first compared with the stored mode, which takes a vault call of its own.
// Other roles go straight to the change.
asio::awaitable<Outcome> handle(Call& call, m::SecretSetApproval& p) {
  if (p.role == CallerRole::Mcp) {
    auto read = [name = p.name](vault::Vault& v) { return v.get_approval(name); };
    auto current = co_await call.state->with_vault_mut(read);
    if (!current) co_return vault_failure(current.error(), {{"not found", ErrorCode::NotFound}});
    // A model moving from ask to never passes, as does setting ask on ask; going from never back
    // to ask is refused and the stored mode stays.
    if (!proto::is_tightening(*current, p.mode))
      co_return co_await reply::refused(call, p.name, "secret_set_approval", proto::ipc::kMcpMayOnlyTighten);
  }
  auto step = [name = p.name, mode = p.mode](vault::Vault& v) { return v.set_approval(name, mode); };
  auto meta = co_await call.state->with_vault_mut(step);
  if (!meta) co_return vault_failure(meta.error(), {{"not found", ErrorCode::NotFound}});
  co_await audit(call, p.name, "secret_set_approval", "ok");
  co_return reply::metadata(std::move(*meta), p.role);
}

// Normalises the whole list before the vault is touched, then applies the extra rule for the
// model, then stores. The stored list is therefore sorted, free of duplicates and made of absolute
// paths.
asio::awaitable<Outcome> handle(Call& call, m::SecretSetAcl& p) {
  std::vector<std::string> paths;
  paths.reserve(p.allowed_paths.size());
  for (const std::string& given : p.allowed_paths) {
    auto normal = normalize_acl_path(given);
    // One bad path refuses the entire request, so a list is never stored in part.
    if (!normal) co_return err(ErrorCode::BadRequest, kBadAclPath);
    paths.push_back(std::move(*normal));
  }
  // unique removes adjacent duplicates only, so the sort must come first. /srv/b/ and //srv//b
  // both normalise to /srv/b and end as one entry.
  std::ranges::sort(paths);
  paths.erase(std::ranges::unique(paths).begin(), paths.end());

  if (p.role == CallerRole::Mcp) {
    auto read = [name = p.name](vault::Vault& v) { return v.get_allowed_paths(name); };
    auto current = co_await call.state->with_vault_mut(read);
    if (!current) co_return vault_failure(current.error(), {{"not found", ErrorCode::NotFound}});
    // The model is refused if the secret already has a list, and also if the new list is empty,
    // even when there is nothing to clear.
    if (!current->empty() || paths.empty())
      co_return co_await reply::refused(call, p.name, "secret_set_acl", proto::ipc::kMcpAclOnlyFirstRule);
  }
  // The lambda is mutable because it moves its captured paths into the vault call, so it can
  // deliver them once.
  auto step = [name = p.name, paths = std::move(paths)](vault::Vault& v) mutable {
    return v.set_allowed_paths(name, std::move(paths));
  };
  auto meta = co_await call.state->with_vault_mut(step);
  if (!meta) co_return vault_failure(meta.error(), {{"not found", ErrorCode::NotFound}});
  co_await audit(call, p.name, "secret_set_acl", "ok");
  co_return reply::metadata(std::move(*meta), p.role);
}

// Passes the interval and the clear flag on together and leaves their meaning to the vault.
asio::awaitable<Outcome> handle(Call& call, m::SetRotation& p) {
  auto step = [name = p.name, days = p.interval_days, clear = p.clear](vault::Vault& v) {
    return v.set_rotation(name, days, clear);
  };
  auto meta = co_await call.state->with_vault_mut(step);
  if (!meta) co_return vault_failure(meta.error(), {{"not found", ErrorCode::NotFound}});
  co_await audit(call, p.name, "set_rotation", "ok");
  co_return reply::metadata(std::move(*meta), std::nullopt);
}

asio::awaitable<Outcome> handle(Call& call, m::RotationDue& p) {
  auto step = [](vault::Vault& v) { return v.list_metadata(false); };
  auto metas = co_await call.state->with_vault_mut(step);
  // No secret is looked up by name here, so there is no not-found case to map.
  if (!metas) co_return vault_failure(metas.error(), {});
  proto::ipc::result::List list;
  // Selection and order come from rotation_due_rows; a vault with nothing due gives an empty list,
  // not an error.
  list.secrets = rotation_due_rows(std::move(*metas), p.within_days);
  co_return proto::ipc::ResponseBody(std::move(list));
}

}  // namespace tresk::daemon::server
