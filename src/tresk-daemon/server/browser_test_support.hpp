/*
 * Builds browser method calls and sends them through the daemon's dispatcher under a chosen peer
 * identity, so tests can vary the caller and the request separately. Helpers that act for the
 * browser go through as_host, which supplies the pinned peer, and they also set the Browser role
 * in the method. The others use the base fixture's call. All of them work on the current state_,
 * which a test may replace.
 */
#pragma once
// A fixture for the browser methods: a state with a development pin, an
// unlocked vault, and calls made as the pinned browser host, as some other
// executable, or as the user's own tools.

#include <string>
#include <utility>
#include <vector>

#include "server/handler_test_support.hpp"
#include "tresk/base/codec.hpp"

namespace tresk::daemon::testing {

using ipc::BrowserField;
using ipc::CallerRole;
using ipc::ErrorCode;

// As long as a SHA-256 digest in hex. The parentheses matter: braces would give a two-character
// string made from the codes 64 and 'a'.
inline const std::string kPin(64, 'a');
inline constexpr std::string_view kHostExe = "/opt/vantrel/browser-host";

inline tresk::ipc::PeerInfo browser_host() {
  return tresk::ipc::PeerInfo{.pid = 777, .exe_path = std::string(kHostExe), .exe_sha256 = kPin};
}
// Differs from the host in pid, path and digest. The digest has the right length, so it fails by
// its value and not by its form.
inline tresk::ipc::PeerInfo stranger() {
  return tresk::ipc::PeerInfo{.pid = 778, .exe_path = "/tmp/not-the-host", .exe_sha256 = std::string(64, 'b')};
}

struct NewField {
  std::string name;
  proto::FieldKind kind;
  std::string value;
};

class BrowserTest : public HandlerTest {
 protected:
  // The pin and the taint file path are read from the options, so the state must be rebuilt with
  // them. The vault is unlocked afterwards because that acts on the new state.
  void SetUp() override {
    StateOptions options;
    options.dev_browser_peer_sha256 = kPin;
    options.browser.path = dir() / "browser-taint.json";
    state_.reset();
    state_ = make_state(std::move(options));
    unlock_new_vault();
  }

  ipc::Outcome call_as(tresk::ipc::PeerInfo peer, ipc::Method m) {
    // The call context is a local that stays alive until run has returned the outcome.
    Call c{state_, std::move(peer), {}};
    return run(dispatch(c, std::move(m)));
  }
  ipc::Outcome as_host(ipc::Method m) { return call_as(browser_host(), std::move(m)); }

  // The password becomes the item's primary value, not a field called "password"; pass such a
  // field explicitly to test the difference. The item must exist before its fields can be set, one
  // vault operation each.
  void add_login(const std::string& name, std::string_view password, std::vector<NewField> fields,
                 proto::SecretKind kind = proto::SecretKind::Login, std::optional<std::string> purpose = std::nullopt) {
    // mutable lets the lambda move the secret bytes out of its capture. It can therefore add the
    // item only once.
    auto op = [name, kind, purpose, value = bytes(password)](vault::Vault& v) mutable {
      return v.add(name, kind, std::nullopt, purpose, std::move(value));
    };
    in_vault(op);
    for (const auto& f : fields) set_field(name, f.name, f.kind, f.value);
  }

  ipc::Outcome candidates(std::string origin, std::optional<std::string> query = std::nullopt) {
    method::BrowserCandidates m;
    m.origin = std::move(origin);
    m.query = std::move(query);
    m.role = CallerRole::Browser;
    return as_host(std::move(m));
  }

  // Leaves the initiator, request id and link flag at their defaults, which stand for a plain user
  // fill. Tests for agents or linking change them before sending.
  method::BrowserFill fill_of(std::string name, std::string origin, std::vector<BrowserField> fields,
                              std::optional<std::int64_t> tab = std::nullopt) {
    method::BrowserFill m;
    m.name = std::move(name);
    m.origin = std::move(origin);
    m.fields = std::move(fields);
    m.tab_id = tab;
    m.role = CallerRole::Browser;
    return m;
  }
  ipc::Outcome fill(std::string name, std::string origin, std::vector<BrowserField> fields,
                    std::optional<std::int64_t> tab = std::nullopt) {
    return as_host(fill_of(std::move(name), std::move(origin), std::move(fields), tab));
  }

  // Sent without a role and not as the browser host, since any caller may ask for the taint.
  ipc::Outcome taint_check(std::optional<std::int64_t> tab) {
    method::BrowserTaintCheck m;
    m.tab_id = tab;
    return call(std::move(m));
  }

  // Only files the request, as an agent would through the Mcp role. The id needed for the later
  // fill is in the reply.
  ipc::Outcome fill_request(std::string name, std::optional<std::int64_t> tab = std::nullopt,
                            std::optional<std::string> reason = std::nullopt, CallerRole role = CallerRole::Mcp) {
    method::BrowserFillRequest m;
    m.name = std::move(name);
    m.tab_id = tab;
    m.reason = std::move(reason);
    m.role = role;
    return call(std::move(m));
  }

  std::vector<ipc::BrowserFillRequestInfo> pending(CallerRole role = CallerRole::Cli) {
    method::BrowserPendingRequests m;
    m.role = role;
    return ok_as<result::BrowserRequests>(call(std::move(m))).requests;
  }

  ipc::Outcome tab_event(std::int64_t tab, ipc::BrowserTabEventKind event) {
    method::BrowserTabEvent m;
    m.tab_id = tab;
    m.event = event;
    m.role = CallerRole::Browser;
    return as_host(std::move(m));
  }

  // A file that cannot be read, such as one not written yet, gives an empty text and not an error.
  std::string taint_file() const { return base::fs::read_file(dir() / "browser-taint.json").value_or(""); }

  // Seconds on the state's wall clock.
  std::uint64_t now_unix() { return browser_now_of(state()); }
  static std::uint64_t browser_now_of(const State& s) {
    // Whole seconds, with any fraction dropped, so tests can add offsets and compare with
    // timestamps that have no fraction.
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(s.clock().wall_now().time_since_epoch()).count());
  }

  // Checks the exact wording as well as the code, because several refusals share a code, such as
  // Forbidden, and differ only in the message.
  static void expect_error(const ipc::Outcome& out, ErrorCode code, std::string_view message) {
    auto e = error_of(out);
    EXPECT_EQ(e.code, code) << e.message;
    EXPECT_EQ(e.message, message);
  }
};

}  // namespace tresk::daemon::testing
