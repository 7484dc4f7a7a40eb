// The `pair` and `sync` groups: one daemon request each, the answer printed.
// All the pairing and sync work happens in the daemon.
#include <fmt/format.h>

#include "tresk/base/codec.hpp"
#include "tresk/cli/daemon.hpp"
#include "tresk/cli/output.hpp"

namespace tresk::cli {
namespace {

namespace method = proto::ipc::method;
namespace result = proto::ipc::result;
using proto::ipc::CallerRole;

template <class R>
std::expected<R, base::Error> ask(proto::ipc::Method request) {
  return expect_result<R>(daemon_rpc(std::move(request)));
}

Outcome run_pair(const PairCmd& command) {
  if (const auto* c = std::get_if<pair::InitStart>(&command)) {
    auto started = ask<result::PairInitStarted>(method::PairInitStart{
        .relay_url = c->relay, .session_id = c->session_id.value_or(base::new_uuid_v4()), .role = CallerRole::Cli,
        .force = c->force});
    if (!started) return std::unexpected(std::move(started.error()));
    std::string words;
    for (const auto& word : started->pairing_code) {
      if (!words.empty()) words.push_back(' ');
      words.append(word.view());
    }
    out_line(fmt::format("pair_session:    {}", started->pair_session));
    out_line(fmt::format("pairing_code:    {}", words));
    out_line(fmt::format("qr_uri:          {}", started->qr_uri));
    out_line(fmt::format("outbound_msg_b64: {}", started->outbound_msg_b64));
    out_line("");
    out_line("Show the pairing code + QR to the other device. Feed its SPAKE2 reply into `tresk pair init-finish`.");
    return {};
  }
  if (const auto* c = std::get_if<pair::InitFinish>(&command)) {
    auto finished = ask<result::PairInitFinished>(
        method::PairInitFinish{.pair_session = c->pair_session, .peer_msg_b64 = c->peer_msg, .role = CallerRole::Cli});
    if (!finished) return std::unexpected(std::move(finished.error()));
    out_line(fmt::format("repo_id:              {}", finished->repo_id));
    out_line(fmt::format("sealed_handoff_b64:   {}", finished->sealed_handoff_b64));
    out_line("");
    out_line("Forward the sealed handoff to the responder.");
    return {};
  }
  if (const auto* c = std::get_if<pair::AcceptStart>(&command)) {
    auto started = ask<result::PairAcceptStarted>(
        method::PairAcceptStart{.pairing_code = c->code, .role = CallerRole::Cli, .force = c->force});
    if (!started) return std::unexpected(std::move(started.error()));
    out_line(fmt::format("pair_session:     {}", started->pair_session));
    out_line(fmt::format("outbound_msg_b64: {}", started->outbound_msg_b64));
    out_line("");
    out_line(
        "Send this SPAKE2 reply to the initiator, then run `tresk pair accept-finish` with their sealed handoff.");
    return {};
  }
  const auto& c = std::get<pair::AcceptFinish>(command);
  auto finished = ask<result::PairAcceptFinished>(method::PairAcceptFinish{.pair_session = c.pair_session,
                                                                           .peer_msg_b64 = c.peer_msg,
                                                                           .sealed_handoff_b64 = c.sealed_handoff,
                                                                           .role = CallerRole::Cli});
  if (!finished) return std::unexpected(std::move(finished.error()));
  out_line(fmt::format("repo_id: {}", finished->repo_id));
  out_line("Vault paired.");
  return {};
}

Outcome run_sync(const SyncCmd& command) {
  if (std::holds_alternative<sync::Status>(command)) {
    auto status = ask<result::SyncStatus>(method::SyncStatus{.role = CallerRole::Cli});
    if (!status) return std::unexpected(std::move(status.error()));
    out_line(fmt::format("device_id:  {}", status->device_id));
    if (!status->paired) {
      out_line("paired:     no");
      return {};
    }
    out_line(fmt::format("repo_id:    {}", status->repo_id.value_or("(unknown)")));
    out_line(fmt::format("paired_at:  {}", status->paired_at.value_or("(unknown)")));
    out_line(fmt::format("relay_url:  {}", status->relay_url.value_or("(not configured)")));
    out_line(fmt::format("bearer:     {}", status->bearer_set ? "set" : "(not set)"));
    return {};
  }
  if (std::holds_alternative<sync::Forget>(command)) {
    auto done = ask<result::Ok>(method::SyncForget{.role = CallerRole::Cli});
    if (!done) return std::unexpected(std::move(done.error()));
    out_line("pairing forgotten");
    return {};
  }
  if (const auto* c = std::get_if<sync::Configure>(&command)) {
    auto done = ask<result::Ok>(method::SyncConfigure{.relay_url = c->relay,
                                                      .clear_relay_url = c->clear_relay,
                                                      .bearer_token = c->token,
                                                      .clear_bearer_token = c->clear_token,
                                                      .role = CallerRole::Cli});
    if (!done) return std::unexpected(std::move(done.error()));
    out_line(done->detail.value_or("sync configuration updated"));
    return {};
  }
  auto report = ask<result::SyncReport>(method::SyncNow{.role = CallerRole::Cli});
  if (!report) return std::unexpected(std::move(report.error()));
  out_line(fmt::format("pulled:          {}", report->pulled));
  out_line(fmt::format("pushed:          {}", report->pushed));
  out_line(fmt::format("kept_local:      {}", report->kept_local));
  out_line(fmt::format("rejected_remote: {}", report->rejected_remote));
  return {};
}

}  // namespace

Outcome cmd_pair(Context& ctx, const Pair& command) {
  if (auto ready = require_daemon(ctx); !ready) return ready;
  return run_pair(command.cmd);
}

Outcome cmd_sync(Context& ctx, const Sync& command) {
  if (auto ready = require_daemon(ctx); !ready) return ready;
  return run_sync(command.cmd);
}

}  // namespace tresk::cli
