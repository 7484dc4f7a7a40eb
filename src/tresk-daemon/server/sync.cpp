// Sync methods: the pairing's status, forgetting it, the relay settings and
// one round on request. The bearer token lives in daemon memory only and is
// never logged. The round has the vault to itself for its whole length
// while other requests go on (State::sync_once_with), each relay request
// bounded by the transport's time limit and the round by the engine's.

#include <fmt/format.h>

#include "server/frame.hpp"
#include "server/handlers.hpp"
#include "tresk/base/unicode.hpp"
#include "tresk/daemon/vault_steps.hpp"
#include "tresk/sync/transport.hpp"

namespace tresk::daemon::server {

namespace ipc = proto::ipc;

namespace {

// Writes the audit row, then builds the error, so a refusal cannot leave a handler unrecorded.
// `outcome` is "denied" for a locked vault and "error" for the rest.
asio::awaitable<Outcome> refuse(Call& call, std::string_view action, std::string_view outcome, ErrorCode code,
                                std::string message) {
  co_await audit(call, std::nullopt, action, outcome);
  co_return err(code, message);
}

}  // namespace

// Combines two sources: the pairing comes from the vault, the bearer flag from the daemon's
// memory. The handler writes no audit row itself, and any failure of the step is answered as a
// locked vault.
asio::awaitable<Outcome> handle(Call& call, m::SyncStatus&) {
  const bool bearer = co_await call.state->has_sync_bearer();
  auto step = [](vault::Vault& v) { return steps::sync_status(v); };
  auto status = co_await call.state->with_vault_mut(step);
  if (!status) co_return vault_locked();
  status->bearer_set = bearer;
  co_return ipc::ResponseBody{std::move(*status)};
}

asio::awaitable<Outcome> handle(Call& call, m::SyncForget&) {
  constexpr std::string_view kAction = "sync_forget";
  // Done before the vault is touched, so the token is dropped even when the vault turns out to be
  // locked and the request is refused.
  co_await call.state->set_sync_bearer(std::nullopt);
  auto step = [](vault::Vault& v) { return v.clear_sync_config(); };
  auto cleared = co_await call.state->with_vault_mut(step);
  if (!cleared) {
    if (cleared.error().is_locked())
      co_return co_await refuse(call, kAction, "denied", ErrorCode::Locked, "vault is locked");
    co_return co_await refuse(call, kAction, "error", ErrorCode::Internal, cleared.error().message());
  }
  co_await audit(call, std::nullopt, kAction, "ok");
  co_return ipc::ResponseBody{ipc::result::Ok{std::string("pairing forgotten")}};
}

// Sets the relay address in the vault first and the token in memory second. These are separate
// steps: a blank token is refused after the address has already been handled.
asio::awaitable<Outcome> handle(Call& call, m::SyncConfigure& p) {
  constexpr std::string_view kAction = "sync_configure";
  // The address is moved out of the request, so p.relay_url must not be read after this.
  auto step = [url = std::move(p.relay_url), clear = p.clear_relay_url](vault::Vault& v) mutable {
    return steps::configure_relay(v, std::move(url), clear);
  };
  auto relay = co_await call.state->with_vault_mut(step);
  if (!relay) {
    if (relay.error().is_locked())
      co_return co_await refuse(call, kAction, "denied", ErrorCode::Locked, "vault is locked");
    co_return co_await refuse(call, kAction, "error", ErrorCode::BadRequest, relay.error().message());
  }
  // Clearing wins when a request both clears and brings a token; with neither, the current token
  // stays.
  if (p.clear_bearer_token) {
    co_await call.state->set_sync_bearer(std::nullopt);
  } else if (p.bearer_token) {
    // Surrounding whitespace, such as a newline from a pasted token, is cut off. The view points
    // into the request, so what is kept is a new SecretString. A token of blanks only is refused,
    // since unsetting has its own flag.
    const std::string_view trimmed = base::unicode::trim(p.bearer_token->view());
    if (trimmed.empty())
      co_return co_await refuse(call, kAction, "error", ErrorCode::BadRequest,
                                "bearer_token must not be empty (use clear_bearer_token=true to unset)");
    co_await call.state->set_sync_bearer(base::SecretString(trimmed));
  }
  co_await audit(call, std::nullopt, kAction, "ok");
  co_return ipc::ResponseBody{ipc::result::Ok{std::string("sync configuration updated")}};
}

// Checks what a round needs in turn, vault, relay address, then token, so the user is told the
// first thing missing and no transport is made before all are there.
asio::awaitable<Outcome> handle(Call& call, m::SyncNow&) {
  constexpr std::string_view kAction = "sync_now";
  auto step = [](vault::Vault& v) { return steps::relay_url(v); };
  auto relay = co_await call.state->with_vault_mut(step);
  if (!relay) co_return co_await refuse(call, kAction, "denied", ErrorCode::Locked, "vault is locked");
  // Two layers: the outer result says whether the vault could be read, the inner one whether an
  // address is configured.
  if (!*relay)
    co_return co_await refuse(call, kAction, "error", ErrorCode::BadRequest,
                              "relay URL is not configured \u2014 run `tresk sync configure --relay <URL>`");
  auto bearer = co_await call.state->sync_bearer_for_request();
  if (!bearer)
    co_return co_await refuse(call, kAction, "error", ErrorCode::BadRequest,
                              "bearer token is not set \u2014 run `tresk sync configure --token <TOKEN>`");

  // Address and token are moved into the transport; neither `relay` nor `bearer` holds a usable
  // value afterwards.
  auto transport = sync::HttpTransport::create(std::move(**relay), std::move(*bearer),
                                               {.extra_ca_file = call.state->sync_ca_file()});
  // The transport is a local of this coroutine and so outlives the awaited round that uses it.
  auto round = co_await call.state->sync_once_with(*transport);
  if (!round) {
    switch (round.error().kind()) {
      // The vault was readable above but can have been locked before the round began, so this case
      // is needed again here.
      case SyncOnceError::Kind::VaultLocked:
        co_return co_await refuse(call, kAction, "denied", ErrorCode::Locked, "vault is locked");
      case SyncOnceError::Kind::NotPaired:
        co_return co_await refuse(call, kAction, "error", ErrorCode::BadRequest,
                                  "vault is not paired \u2014 run `tresk pair init` or `tresk pair accept`");
      // The remaining kinds are answered as Internal with the round's own message.
      default:
        co_return co_await refuse(call, kAction, "error", ErrorCode::Internal, round.error().message());
    }
  }
  co_await audit(call, std::nullopt, kAction, "ok");
  co_return ipc::ResponseBody{
      ipc::result::SyncReport{round->pulled, round->pushed, round->kept_local, round->rejected_remote}};
}

}  // namespace tresk::daemon::server
