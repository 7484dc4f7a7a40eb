// Secret release: values leave the daemon here, each audited first.
//
// The value is read last, after every policy step (in the same locked step
// when the vault alone settles the policy), and its audit entry is written
// before the result is built; when the entry cannot be written the
// value is dropped. Values only ever sit in zeroing buffers. The dispatcher
// has applied the role rules before any of these runs.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "server/fetch.hpp"
#include "server/frame.hpp"
#include "server/handlers.hpp"
#include "server/notice.hpp"
#include "server/paths.hpp"
#include "server/placeholder.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/base/log.hpp"
#include "tresk/proto/wire/refusals.hpp"

namespace tresk::daemon::server {

namespace result = proto::ipc::result;
using proto::ApprovalMode;
using proto::ipc::CallerRole;

namespace {

constexpr std::string_view kTarget = "treskd::server";

constexpr std::string_view kPathAcl =
    "this secret is restricted to specific project directories and the requesting session is not in one of them "
    "(path-acl)";
constexpr std::string_view kFrozen =
    "this secret is frozen for agent use (approval=never) — a human must consume it directly via an interactive "
    "`tresk` session";
constexpr std::string_view kNeedsApproval =
    "this secret requires approval (approval=ask) — approve in the Vantrel app, run `tresk approve <NAME>`, then "
    "retry";
using proto::ipc::kViewProtected;
constexpr std::string_view kRegisteredDetail =
    "registered {} name(s); discarded {} (unusable or over the {}-name cap) — output containing those values will "
    "not be redacted by the PostToolUse layer";

constexpr std::string_view kCwdMismatch =
    "the declared cwd is not the working directory of the calling process; the session was not registered";

constexpr ErrorMatch kNotFound{"not found", ErrorCode::NotFound};

const std::optional<proto::Destination> kEnv = proto::Destination(proto::destination::Env{});
const std::optional<proto::Destination> kDisplay = proto::Destination(proto::destination::Display{});
const std::optional<proto::Destination> kClipboard = proto::Destination(proto::destination::Clipboard{});

std::uint64_t unix_seconds(const State& state) {
  const auto since = state.clock().wall_now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// The value of `name` (and `field`) at `now` (unix seconds: a TOTP code's
// time), read in one locked step.
asio::awaitable<VaultStep<FetchedValue>> fetch_value_at(State& state, std::string name,
                                                        std::optional<std::string> field, std::uint64_t now) {
  auto step = [name = std::move(name), field = std::move(field), now](vault::Vault& v) {
    return resolve_field_or_totp(v, name, field, now);
  };
  co_return co_await state.with_vault_mut(step);
}

asio::awaitable<VaultStep<FetchedValue>> fetch_value(State& state, std::string name, std::optional<std::string> field) {
  const std::uint64_t now = unix_seconds(state);
  co_return co_await fetch_value_at(state, std::move(name), std::move(field), now);
}

// The peer's working directory as the kernel knows it; none when it cannot
// be read (a process that made itself non-dumpable hides it from us).
std::optional<std::string> peer_cwd_of(const Call& call) {
  if (!call.peer || !call.peer->pid) return std::nullopt;
  if (call.peer_cwd) return call.peer_cwd(*call.peer->pid);
  std::error_code ec;
  auto real = std::filesystem::read_symlink("/proc/" + std::to_string(*call.peer->pid) + "/cwd", ec);
  if (ec || !real.is_absolute() || real.string().ends_with(" (deleted)")) return std::nullopt;
  return real.string();
}

// Whether the declared directory is the real one, links resolved.
bool same_directory(const std::string& declared, const std::string& real) {
  if (declared == real) return true;
  std::error_code ec;
  const auto resolved = std::filesystem::canonical(declared, ec);
  return !ec && resolved == std::filesystem::path(real);
}

Outcome session_refusal(StateError e) {
  return err(e == StateError::SessionIdLength ? ErrorCode::BadRequest : ErrorCode::Internal,
             message(e));
}

// What the agent policy of `name` says, read in one locked step.
struct ReleasePolicy {
  std::vector<std::string> allowed_paths;
  ApprovalMode mode = ApprovalMode::Always;
};

asio::awaitable<VaultStep<ReleasePolicy>> release_policy_of(State& state, std::string name) {
  auto step = [name = std::move(name)](vault::Vault& v) -> std::expected<ReleasePolicy, vault::VaultError> {
    auto allowed = v.get_allowed_paths(name);
    if (!allowed) return std::unexpected(std::move(allowed.error()));
    auto mode = v.get_approval(name);
    if (!mode) return std::unexpected(std::move(mode.error()));
    return ReleasePolicy{std::move(*allowed), *mode};
  };
  co_return co_await state.with_vault_mut(step);
}

// A resolve's first look at the secret, opened once: the policy, and the
// value too when that policy lets it go with no check outside the vault (the
// human's tool and a secret not protected from view; an agent and a secret
// with neither directories nor approval rules). The body is opened outside
// the state lock: decrypting and reading it is most of a resolve's work, and
// concurrent resolves would queue behind one another for it.
struct FirstLook {
  bool never_reveal = false;
  ReleasePolicy policy;
  std::optional<FetchedValue> value;
};

std::expected<FirstLook, std::string> first_look(vault::DetachedBody detached, std::string_view name,
                                                 const std::optional<std::string>& field, bool cli,
                                                 std::uint64_t now) {
  auto opened = vault::open_detached(detached);
  if (!opened) return std::unexpected(opened.error().message());
  auto& body = *opened;
  FirstLook look;
  look.never_reveal = body.never_reveal;
  look.policy.mode = body.approval;
  look.policy.allowed_paths = std::move(body.allowed_paths);
  const bool clear = cli ? !look.never_reveal
                         : look.policy.allowed_paths.empty() && look.policy.mode == ApprovalMode::Always;
  if (clear) {
    auto value = take_field_or_totp(body, name, field, now);
    if (!value) return std::unexpected(std::move(value.error()));
    look.value = std::move(*value);
  }
  return look;
}

asio::awaitable<std::optional<std::string>> cwd_of(State& state, const std::optional<std::string>& session) {
  if (!session) co_return std::nullopt;
  co_return co_await state.session_cwd(*session);
}

// The placeholder form a session registers: NAME or NAME.field.
std::string registered_form(const std::string& name, const std::optional<std::string>& field) {
  return field ? fmt::format("{}.{}", name, *field) : name;
}

}  // namespace

asio::awaitable<Outcome> handle(Call& call, m::Resolve& p) {
  auto state = call.state;
  const bool cli = p.role == CallerRole::Cli;
  auto detach_step = [name = p.name](const vault::Vault& v) { return v.detach_live_body(name); };
  auto detached = co_await state->with_vault_read(detach_step);
  if (!detached) co_return vault_failure(detached.error(), {kNotFound});
  auto look = first_look(std::move(*detached), p.name, p.field, cli, unix_seconds(*state));
  if (!look) co_return vault_failure(VaultStepError::failed(std::move(look.error())), {kNotFound});
  // The human's own tool asks in order to print the value (`tresk get`); a
  // view-protected one is only ever used, never shown.
  if (cli && look->never_reveal) {
    co_await audit(call, p.name, "resolve", "denied", kEnv);
    co_return err(ErrorCode::Forbidden, kViewProtected);
  }
  // The human's own tool is not held to the agent policy.
  if (!cli) {
    const ReleasePolicy& policy = look->policy;
    if (!policy.allowed_paths.empty()) {
      auto cwd = co_await cwd_of(*state, p.session_id);
      if (!cwd_within_allowed(cwd, policy.allowed_paths)) {
        co_await audit(call, p.name, "resolve", "denied", kEnv);
        co_return err(ErrorCode::Forbidden, kPathAcl);
      }
    }

    const ApprovalMode mode = policy.mode;
    if (mode == ApprovalMode::Never) {
      co_await audit(call, p.name, "resolve", "denied", kEnv);
      co_return err(ErrorCode::Forbidden, kFrozen);
    }
    if (mode == ApprovalMode::Ask) {
      const bool granted = co_await state->consume_approval_grant(p.session_id, p.name);
      if (!granted) {
        auto cwd = co_await cwd_of(*state, p.session_id);
        auto request = co_await state->register_pending_approval(p.name, p.session_id, cwd, std::nullopt);
        if (!request) {
          co_await audit(call, p.name, "resolve", "denied", kEnv);
          co_return err(ErrorCode::BadRequest, kTooManyPendingApprovals);
        }
        co_await approval_notice(call, p.name, cwd);
        co_await audit(call, p.name, "grant_request", "denied");
        co_await audit(call, p.name, "resolve", "denied", kEnv);
        co_return err(ErrorCode::ApprovalRequired, kNeedsApproval);
      }
    }
  }

  // A policy checked outside the vault is followed by a read of its own.
  VaultStep<FetchedValue> value = std::unexpected(VaultStepError::locked());
  if (look->value) {
    value = std::move(*look->value);
    look->value.reset();
  } else {
    value = co_await fetch_value(*state, p.name, p.field);
  }
  if (!value) co_return vault_failure(value.error(), {kNotFound});
  // The session keeps the very bytes it is given before they leave, so the
  // scrub filter masks them whatever the policy or the vault says later; a
  // value it cannot keep is not released.
  if (p.session_id) {
    const bool totp = std::holds_alternative<TotpValue>(*value);
    std::string registered = registered_form(p.name, p.field);
    auto recorded =
        co_await state->scrub_record_release(*p.session_id, std::move(registered), released_bytes(*value), totp);
    if (!recorded) co_return session_refusal(recorded.error());
  }
  result::Resolved resolved;
  resolved.value_b64 = base::base64_encode_secret(released_bytes(*value));
  value = std::unexpected(VaultStepError::locked());  // the raw bytes go now

  if (!co_await audit_egress(call, p.name, "resolve", "ok", kEnv)) co_return egress_refused();
  co_return std::move(resolved);
}

asio::awaitable<Outcome> handle(Call& call, m::Reveal& p) {
  auto state = call.state;
  const auto& destination = p.purpose == proto::ipc::RevealPurpose::Clipboard ? kClipboard : kDisplay;

  auto step = [name = p.name](vault::Vault& v) { return v.get_never_reveal(name); };
  auto protected_view = co_await state->with_vault_mut(step);
  if (!protected_view) co_return vault_failure(protected_view.error(), {kNotFound});
  if (*protected_view) {
    co_await audit(call, p.name, "reveal", "denied", destination);
    co_return err(ErrorCode::Forbidden, kViewProtected);
  }

  auto value = co_await fetch_value(*state, p.name, p.field);
  if (!value) co_return vault_failure(value.error(), {kNotFound});
  result::Resolved resolved;
  resolved.value_b64 = base::base64_encode_secret(released_bytes(*value));
  if (const auto* totp = std::get_if<TotpValue>(&*value)) {
    resolved.totp_period = totp->period;
    resolved.totp_expires_at = static_cast<std::uint64_t>(totp->expires_at);
  }
  value = std::unexpected(VaultStepError::locked());

  if (!co_await audit_egress(call, p.name, "reveal", "ok", destination)) co_return egress_refused();
  co_return std::move(resolved);
}

asio::awaitable<Outcome> handle(Call& call, m::ScrubRegister& p) {
  auto state = call.state;
  if (p.session_id.empty() || p.session_id.size() > kMaxScrubSessionIdBytes)
    co_return err(ErrorCode::BadRequest, message(StateError::SessionIdLength));

  std::vector<std::string> kept;
  std::size_t discarded = 0;
  for (auto& name : p.names) {
    if (!placeholder_name_ok(name)) {
      base::log::debug(kTarget, "dropping unusable name from scrub session", {{"name", name}});
      ++discarded;
    } else if (kept.size() < kMaxScrubNames) {
      kept.push_back(std::move(name));
    } else {
      ++discarded;
    }
  }
  if (discarded != 0) {
    base::log::warn(kTarget, "scrub session registered with some names discarded",
                    {{"rejected", static_cast<std::uint64_t>(discarded)},
                     {"kept", static_cast<std::uint64_t>(kept.size())},
                     {"cap", static_cast<std::uint64_t>(kMaxScrubNames)}});
  }
  std::optional<std::string> cwd = std::move(p.cwd);
  if (cwd && cwd->size() > kMaxScrubCwdBytes) cwd.reset();
  // The allowed-directories rule reads this directory: believe it only when
  // it is where the caller really runs.
  if (cwd) {
    const auto real = peer_cwd_of(call);
    if (!real) {
      base::log::warn(kTarget, "the caller's working directory cannot be read; registering the session without a cwd");
      cwd.reset();
    } else if (!same_directory(*cwd, *real)) {
      co_await audit(call, std::nullopt, "scrub_register", "denied");
      co_return err(ErrorCode::Forbidden, kCwdMismatch);
    }
  }

  const std::size_t kept_count = kept.size();
  auto registered = co_await state->scrub_register(std::move(p.session_id), std::move(kept), std::move(cwd));
  if (!registered) co_return session_refusal(registered.error());
  discarded += *registered;
  result::Ok ok;
  if (discarded != 0) ok.detail = fmt::format(kRegisteredDetail, kept_count, discarded, kMaxScrubNames);
  co_return ok;
}

asio::awaitable<Outcome> handle(Call& call, m::ScrubFetch& p) {
  auto state = call.state;
  // The session is not used up: a later tool may print what an earlier one
  // was given.
  auto session = co_await state->scrub_session(p.session_id);
  if (!session || session->names.empty()) co_return result::ScrubSet{};

  result::ScrubSet set;
  std::vector<std::string> released_secrets;  // audited, once each
  std::size_t skipped = 0;
  bool locked = false;
  const std::uint64_t now = unix_seconds(*state);
  for (const auto& registered : session->names) {
    const auto dot = registered.find('.');
    std::string secret = registered.substr(0, dot);
    std::optional<std::string> field;
    if (dot != std::string::npos) field = registered.substr(dot + 1);
    const std::size_t first_row = set.values.size();
    const auto add_row = [&](std::span<const std::uint8_t> bytes) {
      if (bytes.empty()) return;
      for (std::size_t k = first_row; k < set.values.size(); ++k) {
        auto known = base::base64_decode_secret(set.values[k].value_b64.view());
        if (known && std::ranges::equal(*known, bytes)) return;
      }
      proto::ipc::ScrubValue row;
      row.name = registered;
      row.value_b64 = base::base64_encode_secret(bytes);
      set.values.push_back(std::move(row));
    };

    // What was released goes back as it left. A name never released goes
    // only when the policy gives it to an agent without a grant: a grant is
    // for one release, not for every hook caller after it.
    const auto it = session->released.find(registered);
    const ReleasedName* released = it == session->released.end() ? nullptr : &it->second;
    if (released) {
      for (const auto& bytes : released->kept) add_row(bytes);
    } else {
      auto policy = co_await release_policy_of(*state, secret);
      if (!policy) {
        if (policy.error().is_locked()) {
          locked = true;
          break;
        }
        ++skipped;
        continue;
      }
      if (!policy->allowed_paths.empty() && !cwd_within_allowed(session->cwd, policy->allowed_paths)) {
        ++skipped;
        continue;
      }
      if (policy->mode != ApprovalMode::Always) {
        ++skipped;
        continue;
      }
    }

    // The current value too, unless the kept bytes say it all: a one-time
    // code also for the window before (a code shown just before it rolled).
    if (!released || released->totp || released->kept.empty()) {
      auto value = co_await fetch_value_at(*state, secret, field, now);
      if (!value && value.error().is_locked()) {
        locked = true;
        break;
      }
      if (value) {
        add_row(released_bytes(*value));
        if (const auto* code = std::get_if<TotpValue>(&*value); code && code->period != 0 && now >= code->period) {
          auto before = co_await fetch_value_at(*state, secret, field, now - code->period);
          if (before) add_row(released_bytes(*before));
        }
      } else if (!released) {
        ++skipped;
      }
    }
    if (set.values.size() > first_row && std::ranges::find(released_secrets, secret) == released_secrets.end())
      released_secrets.push_back(secret);
  }

  if (locked) {
    set.values.clear();
    co_await audit(call, std::nullopt, "scrub_fetch", "locked");
    co_return vault_locked();
  }
  if (skipped != 0) {
    base::log::debug(kTarget, "scrub set partially gated",
                     {{"skipped", static_cast<std::uint64_t>(skipped)},
                      {"released", static_cast<std::uint64_t>(set.values.size())}});
  }
  // One entry per secret whose value leaves, as for resolve.
  for (const auto& secret : released_secrets) {
    if (!co_await audit_egress(call, secret, "scrub_fetch", "ok")) co_return egress_refused();
  }
  co_return std::move(set);
}

}  // namespace tresk::daemon::server
