/*
 * Runs the resolver and the hook queries against a scripted daemon, with no socket involved. Each
 * test sets a Scripted's answer function, passes its call() to the code under test, then checks
 * both the result and the list of requests sent. The number of requests matters as much as the
 * result, since it shows where a run stopped. Small helpers build the replies: a daemon error, a
 * refused connection and a resolved value.
 */
#include "tresk/exec/resolve.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "tresk/base/codec.hpp"
#include "tresk/exec/hooks.hpp"

namespace tresk::exec {
namespace {

namespace method = proto::ipc::method;
namespace result = proto::ipc::result;
using proto::ipc::ErrorCode;

// The false flag says that the daemon was reached and answered with an error.
CallResult daemon_error(ErrorCode code, std::string message) {
  return std::unexpected(CallFailure{false, ipc::IpcError::daemon(code, std::move(message))});
}
// The true flag marks a failure to connect, which the resolver reports together with the socket
// path.
CallResult refused_connection() {
  return std::unexpected(CallFailure{true, ipc::IpcError::io(std::make_error_code(std::errc::connection_refused))});
}
// Encodes the value in base64, the form that resolve_one decodes.
CallResult resolved(std::string_view value) {
  result::Resolved r;
  r.value_b64 = base::SecretString(base::base64_encode(value));
  return proto::ipc::ResponseBody(std::move(r));
}

// A daemon that answers from a script and records what it was sent.
struct Scripted {
  std::function<CallResult(const proto::ipc::Method&)> answer;
  // Requests in the order they were sent.
  std::vector<proto::ipc::Method> sent;
  // The returned function holds `this`, so the Scripted must stay in place and outlive it.
  DaemonCall call() {
    return [this](proto::ipc::Method m) {
      // Recorded before the answer is worked out, so a request that gets a failure is counted too.
      sent.push_back(m);
      return answer(sent.back());
    };
  }
};

const ResolveRequest kSession{"/run/t.sock", "s1", "/work/app"};
// Differs from kSession only in the missing session id; the directory is set but goes unused, as
// nothing is registered.
const ResolveRequest kNoSession{"/run/t.sock", std::nullopt, "/work/app"};

TEST(Resolve, RegistersTheSessionThenResolvesEveryKey) {
  Scripted d;
  d.answer = [](const proto::ipc::Method& m) -> CallResult {
    // An Ok without detail means that every name was registered.
    if (std::holds_alternative<method::ScrubRegister>(m)) return proto::ipc::ResponseBody(result::Ok{});
    const auto& r = std::get<method::Resolve>(m);
    // The value shows whether a field was asked for, so mixing up "DB" and "DB.password" would
    // show in the map.
    return resolved(r.field ? "pw-of-" + r.name : "v-of-" + r.name);
  };
  auto map = resolve_all({"DB", "DB.password"}, kSession, d.call());
  ASSERT_TRUE(map) << map.error().render_joined();
  EXPECT_EQ(map->at("DB").view(), "v-of-DB");
  EXPECT_EQ(map->at("DB.password").view(), "pw-of-DB");
  // One registration and two resolves.
  ASSERT_EQ(d.sent.size(), 3u);
  const auto& reg = std::get<method::ScrubRegister>(d.sent[0]);
  EXPECT_EQ(reg.names, (std::vector<std::string>{"DB", "DB.password"}));
  EXPECT_EQ(reg.cwd, "/work/app");
  EXPECT_EQ(reg.agent_id, std::nullopt);
  EXPECT_EQ(reg.role, proto::ipc::CallerRole::Exec);
  // The second key: its name and field travel apart, although the map holds it as "DB.password".
  const auto& sub = std::get<method::Resolve>(d.sent[2]);
  EXPECT_EQ(sub.name, "DB");
  EXPECT_EQ(sub.field, "password");
  EXPECT_EQ(sub.session_id, "s1");

  auto patterns = patterns_for(*map);
  ASSERT_FALSE(patterns.empty());
  // Patterns carry the whole key, not just the name before the dot.
  EXPECT_TRUE(std::ranges::any_of(patterns, [](const auto& p) { return p.name == "DB.password"; }));

  // Without a session nothing is registered and nothing names one.
  Scripted plain;
  plain.answer = [](const proto::ipc::Method&) { return resolved("x"); };
  ASSERT_TRUE(resolve_all({"A"}, kNoSession, plain.call()));
  // Exactly one request: a registration would have been recorded as a second.
  ASSERT_EQ(plain.sent.size(), 1u);
  EXPECT_EQ(std::get<method::Resolve>(plain.sent[0]).session_id, std::nullopt);
  EXPECT_EQ(std::get<method::Resolve>(plain.sent[0]).field, std::nullopt);
  // No keys, no daemon.
  EXPECT_TRUE(resolve_all({}, kSession, plain.call())->empty());
  // Still the one request from the call before, even though kSession names a session.
  EXPECT_EQ(plain.sent.size(), 1u);
}

TEST(Resolve, ARegistrationThatFailsOnlyWarnsOneThatDropsNamesFailsTheRun) {
  // Two ways for a registration to fail: the daemon cannot be reached, or it refuses.
  for (auto reg_reply : {refused_connection(), daemon_error(ErrorCode::Forbidden, "cwd mismatch")}) {
    Scripted d;
    d.answer = [&](const proto::ipc::Method& m) -> CallResult {
      if (std::holds_alternative<method::ScrubRegister>(m)) return reg_reply;
      return resolved("x");
    };
    EXPECT_TRUE(resolve_all({"A"}, kSession, d.call()));
    // The registration was tried, and the key was resolved in spite of its failure.
    EXPECT_EQ(d.sent.size(), 2u);
  }

  Scripted d;
  d.answer = [](const proto::ipc::Method&) -> CallResult {
    // The detail text is what makes this a partial registration, and it has to reach the user in
    // the error.
    return proto::ipc::ResponseBody(result::Ok{"registered 64 name(s); discarded 1 (unusable or over the 64-name cap)"});
  };
  auto out = resolve_all({"A"}, kSession, d.call());
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().render_joined().find("discarded 1"), std::string::npos) << out.error().render_joined();
  EXPECT_EQ(d.sent.size(), 1u);  // nothing resolved
}

TEST(Resolve, TheFirstFailureEndsTheRun) {
  // Covers errors from the daemon, a failed connection, a reply of the wrong type and a value that
  // is not UTF-8. Only the connection failure carries the socket path.
  const struct {
    CallResult reply;
    std::string error;
  } cases[] = {
      {daemon_error(ErrorCode::ApprovalRequired, "approval needed"), "daemon error [ApprovalRequired]: approval needed"},
      {daemon_error(ErrorCode::Locked, "vault is locked"), "daemon error [Locked]: vault is locked"},
      {refused_connection(), "connect /run/t.sock: io: Connection refused"},
      {proto::ipc::ResponseBody(result::Ok{}), "unexpected daemon response for resolve 'A'"},
      {resolved("\xff\xfe"), "secret 'A' is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    Scripted d;
    // The same reply would meet both keys, so a single request shows that "B" was not tried after
    // "A" failed.
    d.answer = [&](const proto::ipc::Method&) { return c.reply; };
    auto out = resolve_all({"A", "B"}, kNoSession, d.call());
    ASSERT_FALSE(out) << c.error;
    EXPECT_EQ(out.error().render_joined(), c.error);
    EXPECT_EQ(d.sent.size(), 1u);
  }
  Scripted bad;
  bad.answer = [](const proto::ipc::Method&) -> CallResult {
    result::Resolved r;
    r.value_b64 = base::SecretString(std::string_view("not base64!"));
    return proto::ipc::ResponseBody(std::move(r));
  };
  auto out = resolve_all({"A"}, kNoSession, bad.call());
  ASSERT_FALSE(out);
  // Only the prefix is compared, since the rest is the decoder's own wording.
  EXPECT_TRUE(out.error().message().starts_with("bad b64 in daemon response: ")) << out.error().message();
}

// Without a usable answer the queries report taint, with daemon_answered false so that a caller
// can tell this from a real finding.
TEST(Hooks, TaintQueriesFailClosed) {
  Scripted d;
  d.answer = [](const proto::ipc::Method& m) -> CallResult {
    if (std::holds_alternative<method::TaintCheck>(m)) return proto::ipc::ResponseBody(result::TaintStatus{true, {"A"}});
    result::BrowserTaint t;
    t.network = true;
    t.origin = "https://x.test";
    return proto::ipc::ResponseBody(t);
  };
  EXPECT_EQ(base::json::to_json(taint_check("rel/file", std::string("/work/app"), d.call())),
            R"({"daemon_answered":true,"names":["A"],"tainted":true})");
  // The relative path was joined to the working directory before it was sent.
  EXPECT_EQ(std::get<method::TaintCheck>(d.sent.back()).path, "/work/app/rel/file");
  // Only the network flag was set in the reply; "state" follows from it.
  EXPECT_EQ(base::json::to_json(browser_taint_check(4, d.call())),
            R"({"daemon_answered":true,"dom":false,"expires_at":null,"network":true,"origin":"https://x.test",)"
            R"("state":"network"})");
  EXPECT_EQ(std::get<method::BrowserTaintCheck>(d.sent.back()).tab_id, 4);

  const std::string unknown_file = R"({"daemon_answered":false,"names":[],"tainted":true})";
  const std::string unknown_tab =
      R"({"daemon_answered":false,"dom":true,"expires_at":null,"network":true,"origin":null,"state":"unknown"})";
  // A refused connection, a daemon error and a reply of the wrong type must all give the same
  // unknown answer.
  for (auto reply : {refused_connection(), daemon_error(ErrorCode::UntrustedPeer, "no"),
                     CallResult(proto::ipc::ResponseBody(result::Ok{}))}) {
    Scripted down;
    down.answer = [&](const proto::ipc::Method&) { return reply; };
    EXPECT_EQ(base::json::to_json(taint_check("/abs", std::nullopt, down.call())), unknown_file);
    // A missing tab id is still sent as a query, unlike a relative path without a directory.
    EXPECT_EQ(base::json::to_json(browser_taint_check(std::nullopt, down.call())), unknown_tab);
  }
  // A relative path with nowhere to anchor it is not asked about.
  Scripted never;
  never.answer = [](const proto::ipc::Method&) -> CallResult { return proto::ipc::ResponseBody(result::TaintStatus{}); };
  EXPECT_EQ(base::json::to_json(taint_check("rel", std::nullopt, never.call())), unknown_file);
  // The daemon was ready to answer, so the empty list shows that the query stopped before the
  // call.
  EXPECT_TRUE(never.sent.empty());
}

// A name is known if the part before its dot is in the daemon's list. Matching is case-sensitive,
// and both order and repeats are kept.
TEST(Hooks, PreflightSortsNamesByTheirBase) {
  Scripted d;
  d.answer = [](const proto::ipc::Method& m) -> CallResult {
    // The status reply says that the vault is unlocked, which lets preflight go on to ask for the
    // list.
    if (std::holds_alternative<method::Status>(m)) return proto::ipc::ResponseBody(result::Status{13, true, "/v"});
    result::List list;
    list.secrets.resize(1);
    list.secrets[0].name = "APP";
    return proto::ipc::ResponseBody(std::move(list));
  };
  auto out = hook_preflight({"APP.token", "app", "APP", "APP"}, "/s", d.call());
  ASSERT_TRUE(out);
  // "APP.token" is known through "APP", "app" differs in case, and the repeated "APP" appears
  // twice.
  EXPECT_EQ(base::json::to_json(*out), R"({"known":["APP.token","APP","APP"],"unknown":["app"],"unlocked":true})");
  // The first request was the status, the second the list.
  EXPECT_EQ(std::get<method::List>(d.sent[1]).role, proto::ipc::CallerRole::Exec);

  Scripted locked;
  locked.answer = [](const proto::ipc::Method&) -> CallResult {
    return proto::ipc::ResponseBody(result::Status{13, false, "/v"});
  };
  EXPECT_EQ(base::json::to_json(*hook_preflight({"A", "B.password"}, "/s", locked.call())),
            R"({"known":[],"unknown":["A","B.password"],"unlocked":false})");
  // A locked vault ends the query after the status request, with every name reported as unknown.
  EXPECT_EQ(locked.sent.size(), 1u);

  Scripted down;
  down.answer = [](const proto::ipc::Method&) { return refused_connection(); };
  // An unreachable daemon is an error here, not a record as in the taint queries.
  EXPECT_EQ(hook_preflight({"A"}, "/s", down.call()).error().render_joined(), "connect /s: io: Connection refused");
}

}  // namespace
}  // namespace tresk::exec
