// tresk-scrub against a real treskd: values released to an agent session
// through resolve (role exec), then the hook filter run the way an agent's
// post-tool hook runs it, on the hook's JSON. Fails closed when the daemon
// is locked, gone or silent.
#include <spawn.h>

#include <thread>

#include <gtest/gtest.h>

#include "daemon/vault_daemon.hpp"

namespace tresk::testing::e2e {
namespace {

constexpr std::string_view kSession = "agent-session-1";
const std::string kNull = R"({"decision":"allow","tool_output":null})";
const std::string kUnreachable =
    R"({"decision":"allow","tool_output":"[VANTREL: could not reach scrubber daemon; output withheld for safety.]"})";
const std::string kLocked =
    R"({"decision":"allow","tool_output":"[VANTREL: vault re-locked during this tool call; output withheld. Run `tresk unlock` and retry.]"})";

// Escapes only the quote, the backslash and the newline; another control character would go
// through raw and make invalid JSON, so test texts must not hold one. The text \/ leaves here as
// \\/ and the filter reads it back as \/.
std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

class ScrubE2E : public VaultDaemonTest {
 protected:
  // Runs tresk-scrub with `input` on standard input; its standard output.
  std::string scrub(const std::string& input, std::optional<std::string> socket = std::nullopt,
                    std::string* err_text = nullptr) {
    const auto n = std::to_string(++runs_);
    const auto in = d_.root() / ("hook-" + n + ".in"), out = d_.root() / ("hook-" + n + ".out"),
               err = d_.root() / ("hook-" + n + ".err");
    write_text(in, input);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child gets these three variables and nothing of the test's own environment, so a
    // TRESK_SOCKET set in the developer's shell cannot lead it to another daemon.
    std::vector<std::string> env_text = {"TRESK_SESSION=" + std::string(kSession),
                                         "TRESK_SOCKET=" + socket.value_or(d_.socket_path().string()),
                                         "HOME=" + d_.home().string()};
    std::vector<char*> envp;
    // These pointers reach into env_text, which must be complete before this loop and outlive the
    // spawn.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(TRESK_SCRUB_BIN), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, TRESK_SCRUB_BIN, &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(rc, 0);
    int status = -1;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    // Status 0 is demanded in the fail-closed cases too: the filter tells of withheld output in
    // its JSON, not by its exit status.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (err_text) *err_text = read_text(err);
    return read_text(out);
  }

  std::string hook_of(std::string_view stdout_text) {
    return R"({"tool_name":"Bash","tool_output":{"stdout":)" + json_string(stdout_text) + R"(,"stderr":""}})";
  }

  // Declares the test process's current directory, because the daemon refuses one that is not the
  // caller's. A refused call records a fatal failure but returns only from this helper; the test
  // body goes on.
  void register_names(std::vector<std::string> names) {
    method::ScrubRegister r;
    r.session_id = std::string(kSession);
    r.names = std::move(names);
    r.cwd = std::filesystem::current_path().string();
    r.role = CallerRole::Exec;
    auto reply = call(std::move(r));
    ASSERT_TRUE(reply) << message_of(reply);
  }

  // A refused call gives an empty string after ADD_FAILURE, since ASSERT macros cannot return from
  // a function with a result. The callers' ASSERT_EQ on the value then ends the test.
  std::string resolve(std::string name, std::optional<std::string> field = std::nullopt) {
    method::Resolve r;
    r.name = std::move(name);
    r.field = std::move(field);
    r.session_id = std::string(kSession);
    r.role = CallerRole::Exec;
    auto reply = call(std::move(r));
    if (!reply) {
      ADD_FAILURE() << message_of(reply);
      return {};
    }
    auto bytes = base::base64_decode(std::get<result::Resolved>(*reply).value_b64.view());
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  }

  int runs_ = 0;
};

TEST_F(ScrubE2E, EveryEncodedFormIsMaskedOnEveryLaterToolCall) {
  const std::string token = "tok3n/Value+z&<x>";
  add("TOKEN", token);
  register_names({"TOKEN"});
  ASSERT_EQ(resolve("TOKEN"), token);

  const std::string forms[] = {
      token,
      base::base64_encode(token),
      base::base64url_encode(token),
      base::base64_encode("user:" + token),  // Authorization: Basic, as curl -v prints it
      base::percent_encode(token),
      "tok3n%2FValue%2Bz%26%3Cx%3E",
      "tok3n\\/Value+z&<x>",                     // PHP's JSON
      "tok3n/Value+z\\u0026\\u003cx\\u003e",     // Go's JSON
      base::hex_encode(token),
  };
  std::string text;
  for (const auto& f : forms) text += "out: " + f + "\n";
  const std::string input = hook_of(text);
  for (int call = 0; call < 2; ++call) {
    const std::string out = scrub(input);
    SCOPED_TRACE(out);
    EXPECT_TRUE(out.starts_with(R"({"decision":"allow","tool_output":")"));
    EXPECT_EQ(out.find("tok3n"), std::string::npos);
    // Twelve base64 characters stand for the first nine bytes, tok3n/Val, so this also finds a
    // value masked only in its tail. The "user:" form is shifted by five bytes and reads
    // differently; the marker count covers it.
    EXPECT_EQ(out.find(base::base64_encode(token).substr(0, 12)), std::string::npos);
    EXPECT_EQ(out.find(base::hex_encode(token)), std::string::npos);
    std::size_t markers = 0;
    for (auto at = out.find("[REDACTED:TOKEN]"); at != std::string::npos; at = out.find("[REDACTED:TOKEN]", at + 1))
      ++markers;
    // Nine forms must give nine markers: fewer means that a form got through or two were merged,
    // more that one was masked in pieces.
    EXPECT_EQ(markers, std::size(forms));
  }
  // Each fetch is audited under the secret's name.
  EXPECT_EQ(audit_count("scrub_fetch", "TOKEN", "ok"), 2u);
}

TEST_F(ScrubE2E, AReleasedCodeStaysMaskedAfterItsWindowRolled) {
  add("BANK", "pw");
  // With a period of one second the code rolls quickly, and the 2100 ms sleep below crosses at
  // least two window boundaries wherever in a window it starts.
  add_field("BANK", "otp", proto::FieldKind::Totp,
            "otpauth://totp/Vantrel?secret=JBFHX9CSUMMI2IFV&algorithm=SHA1&digits=8&period=1");
  register_names({"BANK.otp"});
  const std::string code = resolve("BANK", "otp");
  ASSERT_EQ(code.size(), 8u);
  // Two windows later the daemon computes other codes; the released one
  // must still be masked.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const std::string out = scrub(hook_of("your code is " + code + "\n"));
  // stdout, then "\n" before the empty stderr.
  EXPECT_EQ(out, R"({"decision":"allow","tool_output":"your code is [REDACTED:BANK.otp]\n\n"})");
}

TEST_F(ScrubE2E, FailsClosedWhenTheDaemonIsLockedGoneOrSilent) {
  add("TOKEN", "sk-live-abcdef");
  register_names({"TOKEN"});
  // The release has to succeed first: a session that was given nothing has its output passed
  // through, and the cases below would then test something else.
  ASSERT_EQ(resolve("TOKEN"), "sk-live-abcdef");
  const std::string input = hook_of("sk-live-abcdef");

  {
    const auto silent = d_.root() / "silent.sock";
    // The real daemon keeps running meanwhile; only this one run is pointed at the silent socket,
    // which closes with the block.
    const SilentDaemon daemon(silent);
    std::string err;
    EXPECT_EQ(scrub(input, silent.string(), &err), kUnreachable);
    EXPECT_NE(err.find("transient daemon error"), std::string::npos) << err;
  }

  method::Lock lock;
  ASSERT_TRUE(call(lock));
  EXPECT_EQ(scrub(input), kLocked);
  ASSERT_EQ(d_.stop(), 0);
  EXPECT_EQ(scrub(input), kUnreachable);
}

TEST_F(ScrubE2E, MalformedInputGetsTheFixedAnswerAndNoSessionPassesThrough) {
  EXPECT_EQ(scrub("not json"), kNull);
  // A repeated key counts as malformed, because JSON readers differ in which of the two values
  // they keep.
  EXPECT_EQ(scrub(R"({"tool_output":"a","tool_output":"b"})"), kNull);
  EXPECT_EQ(scrub(""), kNull);
  // The session has released nothing yet.
  EXPECT_EQ(scrub(R"({"tool_output":{"stdout":"x"}})"), R"({"decision":"allow","tool_output":{"stdout":"x"}})");
}

TEST_F(ScrubE2E, TheDeclaredDirectoryMustBeTheCallersOwn) {
  method::ScrubRegister r;
  r.session_id = std::string(kSession);
  r.names = {"TOKEN"};
  // Picks a directory that surely differs from the test's own: "/" as a rule, "/tmp" when the test
  // itself runs in "/".
  r.cwd = std::filesystem::current_path() == "/" ? "/tmp" : "/";
  r.role = CallerRole::Exec;
  auto reply = call(std::move(r));
  EXPECT_EQ(code_of(reply), ErrorCode::Forbidden) << message_of(reply);
}

}  // namespace
}  // namespace tresk::testing::e2e
