/*
 * Sends requests through the real dispatcher and reads the answers back as typed results, errors,
 * notices and audit entries. Every call gets a fresh Call with a fixed peer, whose hooks read and
 * write the fixture's own members, so a test sets the peer's directory before a request and looks
 * at the notices after it. The policy helpers change the vault directly and bypass dispatch, while
 * the request helpers fill one method struct and go through it.
 */
#pragma once
// A fixture for handler tests: requests go through `dispatch` as a
// connection would send them, with a recorder in place of the desktop
// notice and helpers that shape a secret's policy directly in the vault.

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/daemon/dispatch.hpp"

namespace tresk::daemon::testing {

namespace ipc = proto::ipc;
namespace method = proto::ipc::method;
namespace result = proto::ipc::result;

// One recorded approval notice; the defaulted comparison lets a test match a whole list of them at
// once.
struct Notice {
  std::string name;
  std::optional<std::string> cwd;
  friend bool operator==(const Notice&, const Notice&) = default;
};

class HandlerTest : public StateTest {
 protected:
  ipc::Outcome call(ipc::Method m) {
    // Audit entries built from this call carry this pid and path as their peer.
    Call c{state_, tresk::ipc::PeerInfo{.pid = 4242, .exe_path = "/usr/bin/agent"}, {}};
    // Reads the member when it is asked, not when the call is built, and ignores the pid it is
    // given.
    c.peer_cwd = [this](std::uint32_t) { return peer_cwd_; };
    // A coroutine lambda keeps its captures in the closure, here inside `c`, so `c` has to stay
    // alive while it runs.
    c.notify_approval = [this](std::string name, std::optional<std::string> cwd) -> asio::awaitable<void> {
      notices_.push_back({std::move(name), std::move(cwd)});
      co_return;
    };
    return run(dispatch(c, std::move(m)));
  }

  // A reference result leaves nothing to return on a mismatch, so the failure is recorded and the
  // whole test process ends. The reference points into `o`, which must outlive it.
  template <class R>
  static const R& ok_as(const ipc::Outcome& o) {
    if (!std::holds_alternative<ipc::ResponseBody>(o)) {
      const auto& e = std::get<ipc::ErrorOutcome>(o);
      ADD_FAILURE() << "error " << ipc::wire_name(e.code) << ": " << e.message;
      std::abort();
    }
    const auto& body = std::get<ipc::ResponseBody>(o);
    if (!std::holds_alternative<R>(body)) {
      ADD_FAILURE() << "unexpected result kind " << ipc::kind_name(body);
      std::abort();
    }
    return std::get<R>(body);
  }
  static std::optional<std::string> detail_of(const ipc::Outcome& o) { return ok_as<result::Ok>(o).detail; }
  static bool is_error(const ipc::Outcome& o) { return std::holds_alternative<ipc::ErrorOutcome>(o); }
  // Unlike ok_as, a mismatch records a failure and returns an empty outcome, so the test goes on
  // to its next check.
  static ipc::ErrorOutcome error_of(const ipc::Outcome& o) {
    if (!is_error(o)) {
      ADD_FAILURE() << "expected an error, got " << ipc::kind_name(std::get<ipc::ResponseBody>(o));
      return {};
    }
    return std::get<ipc::ErrorOutcome>(o);
  }
  // Text that does not decode fails the test and yields an empty string.
  static std::string decoded(const base::SecretString& b64) {
    auto bytes = base::base64_decode(b64.view());
    EXPECT_TRUE(bytes.has_value());
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  }

  std::vector<proto::AuditEntry> audit_entries() { return run(state().audit_tail(1000)); }
  // The newest entry; fails the test when there is none.
  proto::AuditEntry last_entry() {
    auto entries = audit_entries();
    if (entries.empty()) {
      ADD_FAILURE() << "no audit entry";
      return {};
    }
    // The tail lists the newest entry first.
    return entries.front();
  }

  template <class Op>
  void in_vault(Op op) {
    // ASSERT_TRUE returns from this helper only, which is why it returns void; the calling test
    // carries on after a failure.
    auto done = run(state().with_vault_mut(op));
    ASSERT_TRUE(done) << done.error().message();
  }
  void set_approval(const std::string& name, proto::ApprovalMode mode) {
    in_vault([name, mode](vault::Vault& v) { return v.set_approval(name, mode); });
  }
  void set_allowed(const std::string& name, std::vector<std::string> paths) {
    // Mutable so that the captured paths can be moved into the vault call.
    auto op = [name, paths = std::move(paths)](vault::Vault& v) mutable {
      return v.set_allowed_paths(name, std::move(paths));
    };
    in_vault(op);
  }
  void set_field(const std::string& name, const std::string& field, proto::FieldKind kind, std::string_view value) {
    auto op = [name, field, kind, value = bytes(value)](vault::Vault& v) mutable {
      return v.set_field(name, field, kind, std::nullopt, std::move(value));
    };
    in_vault(op);
  }

  // Goes through dispatch, so the role and policy rules apply, unlike in the setters above.
  ipc::Outcome resolve(std::string name, ipc::CallerRole role, std::optional<std::string> session = std::nullopt,
                       std::optional<std::string> field = std::nullopt) {
    method::Resolve r;
    r.name = std::move(name);
    r.role = role;
    r.session_id = std::move(session);
    r.field = std::move(field);
    return call(std::move(r));
  }
  // The peer's directory set here stays in force for later calls. To have a peer declare one
  // directory while running in another, clear `honest_peer_` and set `peer_cwd_` first.
  ipc::Outcome register_session(std::string session, std::vector<std::string> names,
                                std::optional<std::string> cwd = std::nullopt,
                                ipc::CallerRole role = ipc::CallerRole::Exec) {
    method::ScrubRegister r;
    // An honest peer declares where it runs unless a test says otherwise.
    if (cwd && honest_peer_) peer_cwd_ = cwd;
    r.session_id = std::move(session);
    r.names = std::move(names);
    r.cwd = std::move(cwd);
    r.role = role;
    return call(std::move(r));
  }
  ipc::Outcome fetch_session(std::string session, ipc::CallerRole role = ipc::CallerRole::Hook) {
    method::ScrubFetch f;
    f.session_id = std::move(session);
    f.role = role;
    return call(std::move(f));
  }
  // `once` has no default, so each test states which kind of approval it asks for.
  ipc::Outcome approve(std::string name, std::optional<std::string> session, bool once,
                       ipc::CallerRole role = ipc::CallerRole::Cli) {
    method::Approve a;
    a.name = std::move(name);
    a.session_id = std::move(session);
    a.once = once;
    a.role = role;
    return call(std::move(a));
  }

  // Grows in the order of the notices and is not cleared between calls.
  std::vector<Notice> notices_;
  // The working directory the peer really has (Call::peer_cwd).
  std::optional<std::string> peer_cwd_;
  // When false, register_session leaves `peer_cwd_` as the test set it.
  bool honest_peer_ = true;
};

}  // namespace tresk::daemon::testing
