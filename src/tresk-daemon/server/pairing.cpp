// Pairing methods: the initiator makes the code and seals the handoff, the
// responder types the code and opens it. The exchange runs outside the
// state lock; only the session map and the final save take it. The daemon
// never contacts the relay here.
//
// A forced re-pair leaves the working pairing in place until this side's
// finish has succeeded: a start stores nothing and a failed finish (wrong
// code, tampered handoff, expired session) changes nothing in the vault.

#include <fmt/format.h>

#include "server/frame.hpp"
#include "server/handlers.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/daemon/vault_steps.hpp"
#include "tresk/sync/diceware.hpp"
#include "tresk/sync/pairing.hpp"

namespace tresk::daemon::server {

namespace ipc = proto::ipc;

namespace {

constexpr std::string_view kAlreadyPaired = "vault is already paired; pass force=true to re-pair";
// One text for both cases: pair_session_take returns nothing either way, so the caller cannot tell
// an expired id from one that never existed.
constexpr std::string_view kUnknownSession = "pair_session unknown or expired";

// Awaits the audit entry first and then builds the error, so a refusal is on record before the
// caller sees it. The action and outcome views must outlive that wait; the callers pass constants
// and literals.
asio::awaitable<Outcome> refuse(Call& call, std::string_view action, std::string_view outcome, ErrorCode code,
                                std::string message) {
  co_await audit(call, std::nullopt, action, outcome);
  co_return err(code, message);
}

// The paired test of both start requests; nothing when the start may go on.
asio::awaitable<std::optional<Outcome>> paired_refusal(Call& call, std::string_view action, bool force) {
  auto step = [](vault::Vault& v) { return steps::is_paired(v); };
  // An empty result from with_vault_mut is read as a locked vault, since the step itself only
  // answers a yes or no question.
  auto paired = co_await call.state->with_vault_mut(step);
  // The lock is tested before `force`, so forcing does not get round a locked vault. The finish
  // handlers do not repeat the paired test; `force` matters only at the start.
  if (!paired) co_return co_await refuse(call, action, "denied", ErrorCode::Locked, "vault is locked");
  if (*paired && !force)
    co_return co_await refuse(call, action, "denied", ErrorCode::BadRequest, std::string(kAlreadyPaired));
  co_return std::nullopt;
}

// Saves a completed pairing; the key is moved into the step and wiped with it.
asio::awaitable<std::optional<Outcome>> save_pairing(Call& call, std::string_view action, std::string repo_id,
                                                     crypto::AeadKey key) {
  // The values are moved into the closure, and the closure is a local of this coroutine, so they
  // stay alive across the wait below.
  auto step = [repo_id = std::move(repo_id), key = std::move(key)](vault::Vault& v) {
    return steps::store_pairing(v, repo_id, key);
  };
  auto saved = co_await call.state->with_vault_mut(step);
  if (saved) co_return std::nullopt;
  // A vault locked since the start is an expected refusal, audited as "denied"; any other failure
  // to store is audited as "error" and passes its own message on.
  if (saved.error().is_locked())
    co_return co_await refuse(call, action, "denied", ErrorCode::Locked, "vault is locked");
  co_return co_await refuse(call, action, "error", ErrorCode::Internal, saved.error().message());
}

}  // namespace

asio::awaitable<Outcome> handle(Call& call, m::PairInitStart& p) {
  constexpr std::string_view kAction = "pair_init_start";
  if (auto refusal = co_await paired_refusal(call, kAction, p.force)) co_return std::move(*refusal);

  // The words are joined with single spaces because both sides must feed the same text into the
  // key exchange. The responder gets its text from canonicalize, so a change to the separator here
  // has to match that form.
  auto words = sync::diceware::generate_code();
  base::SecretString code;
  for (const auto& w : words) {
    if (!code.empty()) code.push_back(' ');
    code.append(w.view());
  }
  auto started = sync::InitiatorSession::start(code.view(), std::nullopt);
  const std::string message = base::base64_encode(started.message);
  // The QR text is built from the relay URL and the caller's session_id only. It does not carry
  // the code, and its session is not the pair_session id registered below.
  std::string qr = sync::PairQr::encode(p.relay_url, p.session_id);
  // The time stamp comes from the daemon state's clock, so a session's age can be driven by a test
  // clock.
  const Instant now = call.state->clock().now();
  std::string id = co_await call.state->pair_session_register(
      PairSession{PairInitiator{std::move(started.session)}, now});
  co_await audit(call, std::nullopt, kAction, "ok");
  co_return ipc::ResponseBody{ipc::result::PairInitStarted{std::move(id), std::move(words), message, std::move(qr)}};
}

asio::awaitable<Outcome> handle(Call& call, m::PairInitFinish& p) {
  constexpr std::string_view kAction = "pair_init_finish";
  // Decoding comes before pair_session_take, so a garbled message leaves the session usable for
  // another try. This return skips refuse and writes no audit entry here.
  auto peer = base::base64_decode(p.peer_msg_b64);
  if (!peer) co_return err(ErrorCode::BadRequest, "peer_msg_b64 is not valid base64");
  // Takes the session out of the map. From here on each failure uses it up, and the caller has to
  // begin again with a new start and a new code.
  auto session = co_await call.state->pair_session_take(p.pair_session);
  if (!session)
    co_return co_await refuse(call, kAction, "denied", ErrorCode::NotFound, std::string(kUnknownSession));
  // Both kinds of session share one map, so an id from the other flow can turn up here. It has
  // been taken by then and is lost to its own flow as well.
  auto* initiator = std::get_if<PairInitiator>(&session->side);
  if (initiator == nullptr)
    co_return co_await refuse(call, kAction, "denied", ErrorCode::BadRequest,
                              "pair_session belongs to a responder flow");

  // Success here does not prove that the codes matched. A responder who typed another code still
  // gets a handoff, and the mismatch shows only when that side fails to open it.
  auto finished = sync::InitiatorSession::finish(std::move(initiator->session), *peer);
  // Drops the rest of the session before the waits that follow; `initiator` points into it and
  // must not be used after this.
  session.reset();
  if (!finished)
    co_return co_await refuse(call, kAction, "error", ErrorCode::Internal,
                              fmt::format("pairing failed: {}", finished.error().message()));
  std::string handoff = base::base64_encode(finished->sealed_handoff);
  std::string repo_id = finished->repo_id;
  // The pairing is stored before the handoff is returned. If storing fails, the caller gets no
  // handoff, so the other side cannot complete an exchange that this side did not keep.
  if (auto failed = co_await save_pairing(call, kAction, repo_id, std::move(finished->sync_key)))
    co_return std::move(*failed);
  co_await audit(call, std::nullopt, kAction, "ok");
  co_return ipc::ResponseBody{ipc::result::PairInitFinished{std::move(handoff), std::move(repo_id)}};
}

asio::awaitable<Outcome> handle(Call& call, m::PairAcceptStart& p) {
  constexpr std::string_view kAction = "pair_accept_start";
  if (auto refusal = co_await paired_refusal(call, kAction, p.force)) co_return std::move(*refusal);
  // Brings the typed words to the initiator's form, so case and separators may differ. The error
  // text can quote the offending word back to the caller.
  auto code = sync::diceware::canonicalize(p.pairing_code.view());
  if (!code)
    co_return co_await refuse(call, kAction, "denied", ErrorCode::BadRequest,
                              fmt::format("invalid pairing code: {}", code.error().message()));
  auto started = sync::spake::start(sync::spake::Side::Responder, code->view());
  const std::string message = base::base64_encode(started.message);
  const Instant now = call.state->clock().now();
  std::string id =
      co_await call.state->pair_session_register(PairSession{PairResponder{std::move(started.state)}, now});
  co_await audit(call, std::nullopt, kAction, "ok");
  co_return ipc::ResponseBody{ipc::result::PairAcceptStarted{std::move(id), message}};
}

asio::awaitable<Outcome> handle(Call& call, m::PairAcceptFinish& p) {
  constexpr std::string_view kAction = "pair_accept_finish";
  auto peer = base::base64_decode(p.peer_msg_b64);
  if (!peer) co_return err(ErrorCode::BadRequest, "peer_msg_b64 is not valid base64");
  // Both texts are decoded before the session is taken, so a slip in either one costs nothing.
  auto handoff = base::base64_decode(p.sealed_handoff_b64);
  if (!handoff) co_return err(ErrorCode::BadRequest, "sealed_handoff_b64 is not valid base64");
  auto session = co_await call.state->pair_session_take(p.pair_session);
  if (!session)
    co_return co_await refuse(call, kAction, "denied", ErrorCode::NotFound, std::string(kUnknownSession));
  auto* responder = std::get_if<PairResponder>(&session->side);
  if (responder == nullptr)
    co_return co_await refuse(call, kAction, "denied", ErrorCode::BadRequest,
                              "pair_session belongs to an initiator flow");

  // Completes the exchange and opens the handoff in one step. A wrong code and an altered handoff
  // both surface here, as a bad request rather than the internal error of the initiator's finish.
  auto paired = sync::ResponderSession::finish(std::move(responder->state), *peer, *handoff);
  session.reset();
  if (!paired)
    co_return co_await refuse(call, kAction, "error", ErrorCode::BadRequest,
                              fmt::format("pairing failed: {}", paired.error().message()));
  std::string repo_id = paired->repo_id;
  // The key and repository id come out of the opened handoff, so both sides end up storing the
  // same repository.
  if (auto failed = co_await save_pairing(call, kAction, repo_id, std::move(paired->sync_key)))
    co_return std::move(*failed);
  co_await audit(call, std::nullopt, kAction, "ok");
  co_return ipc::ResponseBody{ipc::result::PairAcceptFinished{std::move(repo_id)}};
}

}  // namespace tresk::daemon::server
