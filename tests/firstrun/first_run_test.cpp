// The first run as a new user meets it, typed into a shell under tmux: the
// daemon started, `tresk setup` with a first secret, `tresk add` of another,
// an agent host (the MCP SDK client) listing them through tresk-mcp, and
// `tresk run` handing a value to a command whose output comes back masked.
// The screen, with what varies from run to run normalised, is compared with
// first_run.golden; TRESK_UPDATE_GOLDEN=1 rewrites that file instead.

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tresk/base/run.hpp"

#ifndef TRESK_BIN
#error "TRESK_BIN must name the tresk binary"
#endif

namespace tresk::testing::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A step waits this long for the screen: key derivation, node's start and
// the daemon's first answers can be slow on a loaded machine.
constexpr auto kDeadline = std::chrono::seconds(120);

constexpr std::string_view kPassphrase = "amber kettle violin 42";
constexpr std::string_view kFirstValue = "sk-first-run-value-0001";
constexpr std::string_view kTokenValue = "ghp_firstRunTokenValue";

// The commands typed at the shell's prompts, in order; the README's first
// steps are these.
constexpr std::string_view kStartCommand = "tresk daemon start";
constexpr std::string_view kSetupCommand = "tresk setup";
constexpr std::string_view kAddCommand = R"(tresk add GITHUB_TOKEN --kind token --purpose "release uploads")";
constexpr std::string_view kAgentCommand = "node agent.mjs";
constexpr std::string_view kRunCommand =
    R"(tresk run -- sh -c 'echo "token: {{GITHUB_TOKEN}}"; printf %s "{{GITHUB_TOKEN}}" | wc -c')";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

bool process_gone(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) == pid) return true;
  if (::kill(pid, 0) != 0) return true;
  // Not ours to reap (we were not its reaper): dead all the same.
  const std::string stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || stat.substr(close + 2, 1) == "Z";
}

// Ends `pid`: SIGTERM, then SIGKILL when it has not gone by the deadline.
void stop_process(pid_t pid) {
  if (pid <= 0 || process_gone(pid)) return;
  ::kill(pid, SIGTERM);
  const auto end = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < end) {
    if (process_gone(pid)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  const auto last = Clock::now() + std::chrono::seconds(10);
  while (!process_gone(pid) && Clock::now() < last) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Each line without its trailing blanks, and no blank lines at the end (the
// unused rows of the pane).
std::string trim_screen(std::string_view raw) {
  std::string out;
  std::size_t at = 0;
  while (at < raw.size()) {
    auto nl = raw.find('\n', at);
    if (nl == std::string_view::npos) nl = raw.size();
    std::string_view line = raw.substr(at, nl - at);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
    out.append(line);
    out.push_back('\n');
    at = nl + 1;
  }
  while (out.size() >= 2 && out.ends_with("\n\n")) out.pop_back();
  if (out == "\n") out.clear();
  return out;
}

// A private tmux server on a socket of its own, one session whose pane runs
// an interactive bash with a plain prompt. The shell has a time limit: should
// this process be killed before it stops the server, the session ends and
// the server with it.
class Tmux {
 public:
  explicit Tmux(fs::path socket) : socket_(std::move(socket)) {}
  ~Tmux() { stop(); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  bool start(const std::vector<std::string>& env, const fs::path& cwd, const fs::path& rc) {
    std::vector<std::string> argv{"/usr/bin/env", "-i"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.insert(argv.end(), {tmux_, "-u", "-S", socket_.string(), "-f", "/dev/null", "new-session", "-d", "-s",
                             "first", "-x", "120", "-y", "40", "-c", cwd.string(),
                             "timeout -s KILL 900 /bin/bash --noprofile --rcfile " + rc.string() + " -i"});
    auto run = base::run_program_blocking(argv, {.timeout = std::chrono::seconds(60)});
    if (!run || run->exit_status != 0) return false;
    const auto pid = command({"display-message", "-p", "-t", "first", "#{pid}"});
    if (pid) server_ = std::atoi(pid->c_str());
    return server_ > 0;
  }

  // The whole pane, its history too, wrapped lines joined.
  std::string screen() {
    auto out = command({"capture-pane", "-p", "-J", "-S", "-", "-E", "-", "-t", "first"});
    return out ? trim_screen(*out) : std::string();
  }

  // Types `text` and Enter.
  void type(std::string_view text) {
    command({"send-keys", "-t", "first", "-l", std::string(text)});
    command({"send-keys", "-t", "first", "Enter"});
  }

  void stop() {
    if (server_ <= 0) return;
    command({"kill-server"});
    stop_process(server_);
    server_ = -1;
  }

  static std::string program() { return kTmux; }

 private:
  static constexpr const char* kTmux = "/usr/bin/tmux";

  std::optional<std::string> command(std::vector<std::string> args) {
    std::vector<std::string> argv{"/usr/bin/env", "-i", "LANG=C.UTF-8", tmux_, "-u", "-S", socket_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = base::run_program_blocking(
        argv, {.timeout = std::chrono::seconds(60), .capture_output = true, .max_output = 1 << 20});
    if (!run || run->exit_status != 0) return std::nullopt;
    return std::string(run->out.view());
  }

  std::string tmux_ = kTmux;
  fs::path socket_;
  pid_t server_ = -1;
};

class FirstRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(Tmux::program())) GTEST_SKIP() << "tmux is not installed";
    sdk_modules_ = fs::path(TRESK_MCP_SDK_DIR) / "node_modules";
    if (!fs::exists(sdk_modules_ / "@modelcontextprotocol" / "sdk" / "package.json"))
      GTEST_SKIP() << "the MCP SDK client is not installed in " << sdk_modules_.string() << "; run scripts/dev deps";
    // treskd and the tmux server leave their starters behind; as their
    // reaper this process can wait for them at the end.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    char pattern[] = "/tmp/tresk-first-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    home_ = root_ / "home";
    runtime_ = root_ / "run";
    project_ = home_ / "project";
    const fs::path bin = home_ / ".local" / "bin";
    fs::create_directories(bin);
    fs::create_directories(project_);
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    for (const char* dir : {".config", ".cache", ".local/share", ".local/state"}) fs::create_directories(home_ / dir);
    // The programs where `tresk install` puts them.
    for (const fs::path program : {TRESK_BIN, TRESKD_BIN, TRESK_EXEC_BIN, TRESK_MCP_BIN})
      fs::create_symlink(program, bin / program.filename());
    // The agent's project: its script and the SDK it imports.
    fs::copy_file(fs::path(TRESK_FIRSTRUN_DIR) / "agent.mjs", project_ / "agent.mjs");
    fs::create_directory_symlink(sdk_modules_, project_ / "node_modules");
    std::ofstream(root_ / "bashrc") << "PS1='$ '\nunset HISTFILE\n";

    tmux_.emplace(root_ / "tmux.sock");
    std::vector<std::string> env{"HOME=" + home_.string(),
                                 "USER=tester",
                                 "LOGNAME=tester",
                                 "SHELL=/bin/bash",
                                 "PATH=" + bin.string() + ":/usr/local/bin:/usr/bin:/bin",
                                 "LANG=C.UTF-8",
                                 "TERM=xterm-256color",
                                 "NO_COLOR=1",
                                 "XDG_RUNTIME_DIR=" + runtime_.string(),
                                 "XDG_CONFIG_HOME=" + (home_ / ".config").string(),
                                 "XDG_CACHE_HOME=" + (home_ / ".cache").string(),
                                 "XDG_DATA_HOME=" + (home_ / ".local/share").string(),
                                 "XDG_STATE_HOME=" + (home_ / ".local/state").string(),
                                 // Tests talk to loopback only: a breach check goes to a closed port.
                                 "TRESK_BREACH_RANGE_URL=https://127.0.0.1:1"};
    // A sanitizer build's programs report as the other tests' do.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    ASSERT_TRUE(tmux_->start(env, project_, root_ / "bashrc")) << "tmux did not start";
  }

  void TearDown() override {
    if (tmux_) tmux_->stop();
    if (root_.empty()) {
      ::prctl(PR_SET_CHILD_SUBREAPER, 0);
      return;
    }
    // The daemon `tresk daemon start` left running, when it is one.
    const std::string pid_text = read_file(runtime_ / "tresk.pid");
    const pid_t pid = std::atoi(pid_text.c_str());
    if (pid > 0 && read_file(fs::path("/proc") / std::to_string(pid) / "comm") == "treskd\n") stop_process(pid);
    int status = 0;
    while (::waitpid(-1, &status, WNOHANG) > 0) {
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Waits until `text` shows after what the last wait found.
  bool expect(std::string_view text) {
    return wait_for([&](const std::string& s) {
      const auto at = s.find(text, seen_);
      if (at == std::string::npos) return false;
      seen_ = at + text.size();
      return true;
    });
  }

  // Waits for the shell's prompt number `n`: the pane ends with an empty
  // prompt and `n` prompt lines have shown.
  bool prompt(int n) {
    return wait_for([&](const std::string& s) {
      int prompts = 0;
      std::size_t at = 0, last = 0;
      while (at < s.size()) {
        const auto nl = s.find('\n', at);
        const std::string_view line(s.data() + at, nl - at);
        if (line == "$" || line.starts_with("$ ")) ++prompts;
        last = at;
        at = nl + 1;
      }
      if (prompts != n || std::string_view(s).substr(last) != "$\n") return false;
      seen_ = s.size();
      return true;
    });
  }

  // Types a command at the prompt number `n`.
  bool command(int n, std::string_view text) {
    if (!prompt(n)) return false;
    tmux_->type(text);
    return true;
  }

  template <class F>
  bool wait_for(F done) {
    const auto end = Clock::now() + kDeadline;
    while (Clock::now() < end) {
      screen_ = tmux_->screen();
      if (done(screen_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // What the person saw, plus the daemon's log, for a failure.
  std::string seen() const {
    return screen_ + "\n--- daemon log\n" + read_file(runtime_ / "tresk.log");
  }

  // The transcript with what differs between runs replaced: the temporary
  // directory and the daemon's pid.
  std::string normalised() const {
    std::string out = screen_;
    for (auto at = out.find(root_.string()); at != std::string::npos; at = out.find(root_.string(), at))
      out.replace(at, root_.string().size(), "<tmp>");
    return std::regex_replace(out, std::regex(R"(\(pid [0-9]+\))"), "(pid <pid>)");
  }

  fs::path sdk_modules_, root_, home_, runtime_, project_;
  std::optional<Tmux> tmux_;
  std::string screen_;
  std::size_t seen_ = 0;
};

TEST_F(FirstRun, SetupAddAgentListAndMaskedRunMatchTheGoldenTranscript) {
  ASSERT_TRUE(command(1, kStartCommand)) << seen();
  ASSERT_TRUE(expect("Daemon started")) << seen();

  ASSERT_TRUE(command(2, kSetupCommand)) << seen();
  ASSERT_TRUE(expect("New passphrase:")) << seen();
  tmux_->type(kPassphrase);
  ASSERT_TRUE(expect("Confirm passphrase:")) << seen();
  tmux_->type(kPassphrase);
  ASSERT_TRUE(expect("(blank to skip):")) << seen();
  tmux_->type("OPENAI_API_KEY");
  ASSERT_TRUE(expect("[generic]:")) << seen();
  tmux_->type("api-key");
  ASSERT_TRUE(expect("(blank to leave out):")) << seen();
  tmux_->type("summariser");
  ASSERT_TRUE(expect("Value (not shown):")) << seen();
  tmux_->type(kFirstValue);
  ASSERT_TRUE(expect("✓ Vault created and unlocked.")) << seen();

  ASSERT_TRUE(command(3, kAddCommand)) << seen();
  ASSERT_TRUE(expect("Value (input hidden):")) << seen();
  tmux_->type(kTokenValue);
  ASSERT_TRUE(expect("Stored 'GITHUB_TOKEN'")) << seen();

  ASSERT_TRUE(command(4, kAgentCommand)) << seen();
  ASSERT_TRUE(command(5, kRunCommand)) << seen();
  ASSERT_TRUE(prompt(6)) << seen();

  for (std::string_view secret : {kPassphrase, kFirstValue, kTokenValue})
    EXPECT_EQ(screen_.find(secret), std::string::npos) << secret << " shows on the screen:\n" << screen_;

  const fs::path golden = fs::path(TRESK_FIRSTRUN_DIR) / "first_run.golden";
  const std::string transcript = normalised();
  if (const char* update = std::getenv("TRESK_UPDATE_GOLDEN"); update && std::string_view(update) == "1") {
    std::ofstream(golden, std::ios::binary | std::ios::trunc) << transcript;
    return;
  }
  EXPECT_EQ(transcript, read_file(golden)) << "TRESK_UPDATE_GOLDEN=1 rewrites " << golden.string()
                                           << "\n--- daemon log\n"
                                           << read_file(runtime_ / "tresk.log");
}

// The README's first-use block: its commands, each without the comment
// beside it, are the transcript's, in the same order.
TEST(FirstRunReadme, FirstUseCommandsAreTheTranscriptsCommands) {
  const std::string readme = read_file(TRESK_README);
  const auto section = readme.find("\n## First use\n");
  ASSERT_NE(section, std::string::npos) << "README.md has no First use section";
  const auto open = readme.find("```sh\n", section);
  ASSERT_NE(open, std::string::npos);
  const auto body = open + 6;
  const auto close = readme.find("```", body);
  ASSERT_NE(close, std::string::npos);
  std::vector<std::string> commands;
  std::istringstream lines(readme.substr(body, close - body));
  for (std::string line; std::getline(lines, line);) {
    if (const auto comment = line.find("  #"); comment != std::string::npos) line.erase(comment);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) commands.push_back(line);
  }
  const std::vector<std::string> typed{std::string(kStartCommand), std::string(kSetupCommand),
                                       std::string(kAddCommand), std::string(kAgentCommand),
                                       std::string(kRunCommand)};
  EXPECT_EQ(commands, typed);
}

}  // namespace
}  // namespace tresk::testing::e2e
