/*
 * Lets a test send a request as a client would and then look at its effects from outside. Requests
 * take the route through `dispatch`, with its role tests and audit entries, while the vault
 * helpers step around it to prepare or inspect state without adding handler entries. Replies are
 * unpacked by helpers that report a wrong kind as a test failure instead of throwing. Notices end
 * up in a log file or in a member list, so no desktop is needed.
 */
#pragma once
// A fixture for the tests of the render, reveal-request, policy, sub-field
// and metadata handlers: requests go through `dispatch` as a connection
// sends them; the approval notices are recorded, and the reveal notices run a
// stand-in `notify-send` that writes its arguments to a file.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/base/fs.hpp"
#include "tresk/base/testing/scoped_env.hpp"
#include "tresk/daemon/dispatch.hpp"

namespace tresk::daemon::testing {

namespace ipc = proto::ipc;
namespace m = proto::ipc::method;

class MethodsTest : public StateTest {
 protected:
  MethodsTest() {
    std::filesystem::create_directories(bin());
    const auto script = bin() / "notify-send";
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it is made executable and run. It appends, so several notices add up in the log.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s\\n' \"$1\" \"$2\" >> '" << notices_path().string() << "'\n";
    ::chmod(script.c_str(), 0700);
    // PATH holds nothing but this directory, so an installed notify-send cannot be picked up.
    // Scripts run under it need absolute paths or shell builtins.
    path_ = std::make_unique<base::testing::ScopedEnv>("PATH", bin().string());
  }

  std::filesystem::path bin() const { return tmp_.path() / "bin"; }
  std::filesystem::path notices_path() const { return tmp_.path() / "notices.log"; }
  std::filesystem::path scratch() const { return tmp_.path(); }

  // The notify-send runs so far, "title|body" each.
  std::vector<std::string> notices() const {
    std::vector<std::string> lines;
    // If no notice ran, the file does not exist, the first read fails and the list is empty.
    std::ifstream in(notices_path());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Each request gets a new Call with the same made-up peer. The Call and its notifier live on
  // this stack frame, which is enough because `run` returns after the dispatch has finished.
  ipc::Outcome call(ipc::Method method) {
    Call c{state_, tresk::ipc::PeerInfo{.pid = 42, .exe_path = "/usr/bin/agent"}, {}};
    c.notify_approval = [this](std::string name, std::optional<std::string> cwd) -> asio::awaitable<void> {
      approval_notices_.push_back(name + (cwd ? " in " + *cwd : std::string()));
      co_return;
    };
    return run(dispatch(c, std::move(method)));
  }

  static bool is_error(const ipc::Outcome& o) { return std::holds_alternative<ipc::ErrorOutcome>(o); }
  static const ipc::ErrorOutcome& error_of(const ipc::Outcome& o) {
    static const ipc::ErrorOutcome none{ipc::ErrorCode::Internal, "<not an error>"};
    return is_error(o) ? std::get<ipc::ErrorOutcome>(o) : none;
  }
  template <class T>
  static const T& body(const ipc::Outcome& o) {
    // Returned after a recorded failure, so the test goes on with empty fields instead of stopping
    // on a bad variant access.
    static const T none{};
    if (!std::holds_alternative<ipc::ResponseBody>(o)) {
      ADD_FAILURE() << "error: " << std::get<ipc::ErrorOutcome>(o).message;
      return none;
    }
    const auto& b = std::get<ipc::ResponseBody>(o);
    if (!std::holds_alternative<T>(b)) {
      ADD_FAILURE() << "another result kind";
      return none;
    }
    return std::get<T>(b);
  }
  static const proto::SecretMeta& described(const ipc::Outcome& o) { return body<ipc::result::Describe>(o).secret; }

  static base::SecretString b64(std::string_view text) { return base::SecretString(base::base64_encode(text)); }

  // The newest audit entries, oldest first.
  std::vector<proto::AuditEntry> audit_log(std::size_t n = 50) {
    auto entries = run(state().audit_tail(n));
    // The tail comes newest first; tests read more easily in the order of the requests.
    std::ranges::reverse(entries);
    return entries;
  }
  // "tool/secret/outcome" of each entry, oldest first.
  std::vector<std::string> audit_lines() {
    std::vector<std::string> lines;
    // Uses the default of 50 entries, so a longer log would lose its oldest lines here. An entry
    // without a secret shows "-" in the middle.
    for (const auto& e : audit_log())
      lines.push_back(e.tool + "/" + e.secret_name.value_or("-") + "/" + e.outcome);
    return lines;
  }

  template <class Op>
  auto vault_step(Op op) {
    auto result = run(state().with_vault_mut(op));
    // The streamed message is evaluated just when the check fails, so error() is not called on a
    // result that holds a value.
    EXPECT_TRUE(result) << result.error().message();
    return result;
  }
  std::string value_of(std::string name) {
    auto op = [name](vault::Vault& v) { return v.get_value(name); };
    auto value = vault_step(op);
    // A failed read has already been reported by vault_step; the empty string merely lets the test
    // continue.
    return value ? std::string(base::as_view(*value)) : std::string();
  }
  vault::SecretMeta meta_of(std::string name) {
    auto op = [name](vault::Vault& v) { return v.describe(name); };
    return vault_step(op).value_or(vault::SecretMeta{});
  }
  void set_field(std::string name, std::string field, vault::FieldKind kind, std::string_view value) {
    // The view is turned into owned bytes for the vault, and mutable allows them to be moved out
    // when the step runs.
    auto op = [=, value = bytes(value)](vault::Vault& v) mutable {
      return v.set_field(name, field, kind, std::nullopt, std::move(value));
    };
    vault_step(op);
  }
  void set_approval(std::string name, proto::ApprovalMode mode) {
    auto op = [=](vault::Vault& v) { return v.set_approval(name, mode); };
    vault_step(op);
  }
  void set_never_reveal(std::string name) {
    auto op = [=](vault::Vault& v) { return v.set_never_reveal(name, true); };
    vault_step(op);
  }

  // The approval notices asked for: "NAME" or "NAME in CWD".
  std::vector<std::string> approval_notices_;

 private:
  // A pointer, so that PATH can be replaced in the constructor body, after the script has been
  // written.
  std::unique_ptr<base::testing::ScopedEnv> path_;
};

}  // namespace tresk::daemon::testing
