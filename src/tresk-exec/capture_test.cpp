/*
 * Tests value extraction and the daemon request without a running daemon. Plain and JSON outputs
 * go through a helper that turns the secret into an ordinary optional string for comparison. The
 * request test replaces the daemon call with a function that records what was sent and returns a
 * prepared reply, so both directions can be checked.
 */
#include "tresk/exec/capture.hpp"

#include <gtest/gtest.h>

namespace tresk::exec {
namespace {

// Copies the text out before the secret string goes out of scope; an absent value stays distinct
// from an empty one.
std::optional<std::string> extract(std::string_view out, std::optional<std::string> path = std::nullopt) {
  auto v = extract_captured(out, path);
  if (!v) return std::nullopt;
  return std::string(v->view());
}

TEST(Capture, PlainOutput) {
  EXPECT_EQ(extract("  new-token \n"), "new-token");
  EXPECT_EQ(extract(" \n\t"), std::nullopt);
  EXPECT_EQ(extract("tok\xff"), std::nullopt);
  // Invalid UTF-8 is refused before the JSON parser is reached.
  EXPECT_EQ(extract("tok\xff", "a"), std::nullopt);
}

TEST(Capture, JsonPaths) {
  // The spaces around the object show that output is trimmed before parsing.
  const std::string doc = R"( {"a": {"b": [10, "x"]}, "t": true, "n": null, "f": 1.50, "neg": -3, "e": ""} )";
  const struct {
    std::string path;
    std::optional<std::string> value;
  } cases[] = {
      {"a.b[1]", "x"},       {"a.b[0]", "10"},      {"a..b[1]", "x"},   {".a.b[1].", "x"},
      {"a.b", std::nullopt}, {"a.c", std::nullopt}, {"a.b[2]", std::nullopt},
      {"a.b[x]", std::nullopt},  // the bracket part ignored: a.b, an array
      {"a.b[+1]", "x"},      {"a.b[1]]", "x"},      {"a.b[1", "x"},     {"t", "true"},
      {"n", std::nullopt},   {"f", "1.5"},          {"neg", "-3"},      {"e", ""},
      {"a", std::nullopt},   {"[0]", std::nullopt}, {"", std::nullopt},  // the root object
  };
  for (const auto& c : cases) EXPECT_EQ(extract(doc, c.path), c.value) << c.path;
  // Trimming brackets leaves "0][0", which is no number, so the index is ignored and the path ends
  // on the outer array. A dot makes two segments, and each one then applies its own index.
  EXPECT_EQ(extract(R"([["deep"]])", "[0][0]"), std::nullopt);  // one index per segment
  EXPECT_EQ(extract(R"([["deep"]])", "[0].[0]"), "deep");
  // Two documents in a row are not one JSON text, so nothing is captured, not even from the first.
  EXPECT_EQ(extract(R"({"a":1} {"a":2})", "a"), std::nullopt);
  EXPECT_EQ(extract("not json", "a"), std::nullopt);
}

TEST(Capture, RequestAndReplies) {
  std::optional<proto::ipc::method::Capture> sent;
  // The returned function keeps a reference to `sent` but its own copy of the reply, so each call
  // overwrites the last recorded request and the prepared reply outlives this lambda.
  auto answer = [&](CallResult reply) {
    return [&sent, reply](proto::ipc::Method m) -> CallResult {
      sent = std::get<proto::ipc::method::Capture>(m);
      return reply;
    };
  };
  auto stored = capture_to_daemon("TOKEN", "v4lue", std::nullopt, "/s.sock",
                                  answer(proto::ipc::ResponseBody(proto::ipc::result::Captured{"TOKEN", 5})));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, 5u);
  // The base64 form of the five bytes of "v4lue"; the padding sign is there because five is not a
  // multiple of three.
  EXPECT_EQ(sent->value_b64.view(), "djRsdWU=");
  EXPECT_EQ(sent->session_id, std::nullopt);
  EXPECT_EQ(sent->role, proto::ipc::CallerRole::Exec);

  auto refused = capture_to_daemon(
      "TOKEN", "v", std::string("s1"), "/s.sock",
      answer(std::unexpected(CallFailure{false, ipc::IpcError::daemon(proto::ipc::ErrorCode::Forbidden, "no")})));
  // The connecting flag is false here, so no "connect" context is put in front.
  EXPECT_EQ(refused.error().render_joined(), "daemon error [Forbidden]: no");
  EXPECT_EQ(sent->session_id, "s1");
  auto down = capture_to_daemon(
      "TOKEN", "v", std::nullopt, "/s.sock",
      answer(std::unexpected(CallFailure{true, ipc::IpcError::io(std::make_error_code(std::errc::connection_refused))})));
  // Only the start is compared, because the rest is the system's own text for the error code.
  EXPECT_TRUE(down.error().render_joined().starts_with("connect /s.sock: io: ")) << down.error().render_joined();
  // A valid reply of the wrong kind must not pass for a stored value.
  auto odd = capture_to_daemon("TOKEN", "v", std::nullopt, "/s.sock",
                               answer(proto::ipc::ResponseBody(proto::ipc::result::Ok{})));
  EXPECT_EQ(odd.error().render_joined(), "unexpected daemon response for capture");
}

}  // namespace
}  // namespace tresk::exec
