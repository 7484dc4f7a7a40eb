#pragma once
// `tresk` and a real `treskd` together on a temporary HOME: a fixture with a
// vault made by `tresk init`, a daemon on the HOME's socket and the vault
// unlocked through `tresk unlock`; a run with a controlling terminal but
// piped output (a person piping `tresk get` from their shell); and requests
// sent straight to the daemon the way tresk-exec does in an agent session.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdio>
#include <ctime>

#include "support.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/proto/wire/client_codec.hpp"

#ifdef TRESKD_BIN

namespace tresk::cli::e2e {

inline constexpr const char* kRealPass = "TRESK_PASSPHRASE=correct horse battery";
inline constexpr std::string_view kUnreachableDaemon =
    "error: daemon unreachable; run `tresk daemon start` and `tresk unlock` first\n";

// Runs `tresk` in a session whose controlling terminal is a fresh
// pseudo-terminal (also its standard input), with standard output and error
// on pipes.
inline Result run_with_terminal(const TempHome& home, std::vector<std::string> args,
                                const std::vector<std::string>& env = {}) {
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) std::abort();
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
  std::vector<std::string> argv_s{TRESK_BIN};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s = home.env(env);
  auto argv = c_strings(argv_s);
  auto envp = c_strings(env_s);
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::close(master);
    ::close(slave);
    ::execve(TRESK_BIN, argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(slave);
  ::close(out[1]);
  ::close(err[1]);
  Result r;
  drain_pipes(out[0], err[0], r.out, r.err);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  r.status = decode_status(status);
  return r;
}

// daemon_request sent from inside `dir`: the daemon believes a declared
// session directory only when it is the caller's own working directory.
inline proto::ipc::Outcome daemon_request_from(const fs::path& dir, const fs::path& socket,
                                               const proto::ipc::Method& method);

// Sends one request on its own connection and returns the daemon's answer;
// an error code with the text "no answer" when the exchange failed.
inline proto::ipc::Outcome daemon_request(const fs::path& socket, const proto::ipc::Method& method) {
  const proto::ipc::Outcome failed = proto::ipc::err(ErrorCode::Internal, "no answer");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return failed;
  }
  const auto body = proto::ipc::write_request("00000000-0000-4000-8000-00000000e2e0", method);
  std::string frame;
  const std::size_t n = body.size();
  for (int shift : {24, 16, 8, 0}) frame.push_back(static_cast<char>((n >> shift) & 0xff));
  frame.append(body.view());
  auto io = [fd](char* data, std::size_t len, bool writing) {
    for (std::size_t done = 0; done < len;) {
      const ssize_t k = writing ? ::write(fd, data + done, len - done) : ::read(fd, data + done, len - done);
      if (k <= 0) return false;
      done += static_cast<std::size_t>(k);
    }
    return true;
  };
  unsigned char head[4];
  std::string reply;
  bool ok = io(frame.data(), frame.size(), true) && io(reinterpret_cast<char*>(head), 4, false);
  if (ok) {
    reply.resize((std::size_t{head[0]} << 24) | (std::size_t{head[1]} << 16) | (std::size_t{head[2]} << 8) | head[3]);
    ok = io(reply.data(), reply.size(), false);
  }
  ::close(fd);
  if (!ok) return failed;
  auto response = proto::ipc::read_response(reply);
  if (!response) return failed;
  return std::move(response->outcome);
}

inline proto::ipc::Outcome daemon_request_from(const fs::path& dir, const fs::path& socket,
                                               const proto::ipc::Method& method) {
  const fs::path back = fs::current_path();
  fs::current_path(dir);
  auto out = daemon_request(socket, method);
  fs::current_path(back);
  return out;
}

// An agent session's `resolve` as tresk-exec sends it.
inline proto::ipc::Outcome agent_resolve(const fs::path& socket, std::string name,
                                         std::optional<std::string> session = std::nullopt,
                                         std::optional<std::string> field = std::nullopt) {
  m::Resolve req;
  req.name = std::move(name);
  req.role = proto::ipc::CallerRole::Exec;
  req.session_id = std::move(session);
  req.field = std::move(field);
  return daemon_request(socket, req);
}

// The released value, or "<code>: <message>" for a refusal.
inline std::string released(const proto::ipc::Outcome& outcome) {
  if (const auto* e = std::get_if<proto::ipc::ErrorOutcome>(&outcome)) {
    return std::string(proto::ipc::wire_name(e->code)) + ": " + e->message;
  }
  const auto* resolved = std::get_if<r::Resolved>(&std::get<ResponseBody>(outcome));
  if (!resolved) return "unexpected answer";
  auto bytes = base::base64_decode_secret(resolved->value_b64.view());
  if (!bytes) return "bad base64";
  return std::string(base::as_view(*bytes));
}

// A fresh HOME, a vault made by `tresk init`, a real daemon on the HOME's
// socket and the vault unlocked through `tresk unlock`.
class RealVaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const Result init = tresk({"init"});
    ASSERT_EQ(init.status, 0) << init.out << init.err;
    daemon_.emplace(home_);
    ASSERT_TRUE(daemon_->ready()) << daemon_log();
    const Result unlock = tresk({"unlock"});
    ASSERT_EQ(unlock.status, 0) << unlock.out << unlock.err << daemon_log();
  }

  Result tresk(std::vector<std::string> args, std::optional<std::string> input = std::nullopt,
               std::vector<std::string> env = {}) {
    env.insert(env.begin(), kRealPass);
    return run(home_, std::move(args), {.env = std::move(env), .input = std::move(input)});
  }

  // `tresk` run by /bin/sh, for a working directory or a redirection of
  // standard input from a file.
  Result tresk_sh(const std::string& script, std::vector<std::string> env = {}) {
    env.insert(env.begin(), kRealPass);
    return run(home_, {"-c", script, TRESK_BIN}, {.env = std::move(env), .program = "/bin/sh"});
  }

  // Adds a secret through the daemon with its value piped in.
  void add(const std::string& name, const std::string& value, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"add", name};
    args.insert(args.end(), extra.begin(), extra.end());
    const Result r = tresk(args, value);
    ASSERT_EQ(r.status, 0) << name << ": " << r.err << daemon_log();
    ASSERT_EQ(r.out, "Stored '" + name + "' via daemon.\n");
  }

  // The value as `tresk get --force-stdout` prints it into a pipe from a
  // terminal session, without the line feed it appends; the error output
  // when it fails.
  std::string value_of(const std::string& name) {
    const Result r = run_with_terminal(home_, {"get", name, "--force-stdout"}, {kRealPass});
    if (r.status != 0) return r.err;
    EXPECT_TRUE(r.out.ends_with("\n")) << name;
    return r.out.substr(0, r.out.size() - 1);
  }

  std::string daemon_log() const { return read_file(home_.dir() / "treskd-test.log"); }

  TempHome home_;
  std::optional<RealDaemon> daemon_;
};

// Lines of `text` that do not start with any of `prefixes`: drops the
// lines that carry the time of the run.
inline std::string without_lines(const std::string& text, std::initializer_list<std::string_view> prefixes) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto nl = text.find('\n', at);
    const std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at + 1);
    at = nl == std::string::npos ? text.size() : nl + 1;
    bool drop = false;
    for (auto p : prefixes) drop = drop || line.starts_with(p);
    if (!drop) out += line;
  }
  return out;
}

}  // namespace tresk::cli::e2e

#endif
