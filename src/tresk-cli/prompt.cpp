/*
 * Reads passphrases and secret values from the controlling terminal with echo off, or from
 * standard input when they are piped in. Terminal questions go through prompt_hidden, which opens
 * /dev/tty itself, so they work while standard input is redirected. It holds an EchoOff for the
 * time of the question; that object shares the saved terminal state and the previous signal
 * actions with the signal handler through globals, so only one may exist at a time. Failures come
 * back as base::Error in the std::expected result.
 */
#include "tresk/cli/prompt.hpp"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

#include "tresk/base/io.hpp"

namespace tresk::cli {
namespace {

base::Error os_error(int code) {
  const std::error_code ec(code, std::system_category());
  return base::Error(ec.message(), ec);
}

// The terminal state a signal handler puts back while echo is off. Only the
// prompt writes these, with the handled signals blocked.
int g_tty_fd = -1;
termios g_saved_tty{};
constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_previous[std::size(kHandledSignals)];

// Calls only functions that POSIX permits in a signal handler. The signal is blocked while its own
// handler runs, so the one raised at the end stays pending until return and then meets the action
// put back here.
extern "C" void restore_tty_and_reraise(int sig) {
  if (g_tty_fd >= 0) {
    ::tcsetattr(g_tty_fd, TCSANOW, &g_saved_tty);
    // The cursor still stands behind the prompt, so whatever prints next starts on its own line.
    const char newline = '\n';
    [[maybe_unused]] auto n = ::write(g_tty_fd, &newline, 1);
  }
  for (std::size_t i = 0; i < std::size(kHandledSignals); ++i) {
    if (kHandledSignals[i] == sig) ::sigaction(sig, &g_previous[i], nullptr);
  }
  ::raise(sig);
}

sigset_t handled_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kHandledSignals) sigaddset(&set, sig);
  return set;
}

// Echo off on `fd` for its lifetime; the terminal comes back as it was on
// return, on error, and when a signal ends the process meanwhile.
class EchoOff {
 public:
  // If `fd` has no terminal attributes to read, nothing is changed and g_tty_fd stays -1, which
  // makes the destructor do nothing.
  explicit EchoOff(int fd) : fd_(fd) {
    termios current{};
    if (::tcgetattr(fd, &current) != 0) return;
    // Blocked until the globals, the handlers and the terminal mode are all set; a signal arriving
    // in between waits and then finds a complete state to restore.
    const sigset_t set = handled_set();
    sigset_t old;
    ::sigprocmask(SIG_BLOCK, &set, &old);
    g_saved_tty = current;
    g_tty_fd = fd;
    struct sigaction action{};
    action.sa_handler = restore_tty_and_reraise;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kHandledSignals); ++i) {
      ::sigaction(kHandledSignals[i], &action, &g_previous[i]);
    }
    termios quiet = current;
    // Only the echo bit is cleared, so line editing such as backspace keeps the mode the terminal
    // had.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // The Enter key still moves the cursor to the next line.
    quiet.c_lflag |= ECHONL;
    active_ = ::tcsetattr(fd, TCSANOW, &quiet) == 0;
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
  }
  ~EchoOff() {
    if (g_tty_fd != fd_) return;
    const sigset_t set = handled_set();
    sigset_t old;
    ::sigprocmask(SIG_BLOCK, &set, &old);
    // The terminal goes back before the handlers do, and all of it with the signals blocked, so no
    // signal can end the process with echo still off.
    if (active_) ::tcsetattr(fd_, TCSANOW, &g_saved_tty);
    for (std::size_t i = 0; i < std::size(kHandledSignals); ++i) {
      ::sigaction(kHandledSignals[i], &g_previous[i], nullptr);
    }
    g_tty_fd = -1;
    base::secure_zero(&g_saved_tty, sizeof g_saved_tty);
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  bool active_ = false;
};

// One line from `fd`, byte by byte so that nothing after its line feed is
// consumed.
std::expected<base::SecretString, base::Error> read_line(int fd) {
  base::SecretString line;
  // Room up front, so that a line of usual length does not make the buffer grow and move the
  // secret.
  line.reserve(256);
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error(errno));
    // End of input also ends the line: "abc" without a line feed is returned as is, and no input
    // at all gives an empty string, not an error.
    if (n == 0) break;
    line.push_back(c);
    if (c == '\n') break;
  }
  base::secure_zero(&c, 1);
  return line;
}

bool equal_bytes(const base::SecretString& a, const base::SecretString& b) { return a == b; }

// What to tell a user whose command could not open the terminal to ask on
// (a pipeline, a job without one, an agent's shell).
constexpr std::string_view kNoTerminalForPassphrase =
    "there is no terminal to ask for the vault passphrase on; pipe it in with --passphrase-stdin or set "
    "TRESK_PASSPHRASE";
constexpr std::string_view kNoTerminalForNewPassphrase =
    "there is no terminal to ask for the new passphrase on; run this command from a terminal (the new passphrase "
    "is only ever typed, never taken from --passphrase-stdin or TRESK_PASSPHRASE)";
constexpr std::string_view kNoTerminalForValue =
    "there is no terminal to ask for the value on; pipe the value in on standard input instead";

}  // namespace

// Strips the whole run of line endings: "pw\r\n\r\n" becomes "pw".
void trim_passphrase_line(base::SecretString& line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
}

// Takes off one line ending at most, since the rest may belong to the value: "a\n\n" becomes
// "a\n", "a\r\n" becomes "a", and "a\r" stays whole.
void trim_piped_value(base::SecretBytes& value) {
  if (value.empty() || value.back() != '\n') return;
  value.pop_back();
  if (!value.empty() && value.back() == '\r') value.pop_back();
}

std::expected<base::SecretString, base::Error> prompt_hidden(std::string_view prompt, std::string_view no_terminal) {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because later calls may overwrite errno.
    const int code = errno;
    if (no_terminal.empty()) return std::unexpected(os_error(code));
    const std::error_code ec(code, std::system_category());
    return std::unexpected(base::Error(std::string(no_terminal)).caused_by(ec.message(), ec));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Echo goes off before the prompt shows, so that an answer typed as soon
  // as the prompt appears is neither echoed nor lost.
  std::expected<base::SecretString, base::Error> line = [&]() -> std::expected<base::SecretString, base::Error> {
    // Lives only inside the lambda, so the terminal is restored before `closer` closes the
    // descriptor.
    EchoOff quiet(fd);
    if (auto written = base::write_all(fd, prompt); !written) return std::unexpected(os_error(written.error().value()));
    return read_line(fd);
  }();
  if (!line) return line;
  // An empty answer is passed on as an empty string; whether that is acceptable is up to the
  // caller.
  if (!line->empty() && line->back() == '\n') {
    line->pop_back();
    if (!line->empty() && line->back() == '\r') line->pop_back();
  }
  return line;
}

// The first source present wins: standard input, then cli.passphrase, then the terminal. `confirm`
// matters only for the terminal, where a typing slip is possible.
std::expected<base::SecretString, base::Error> read_passphrase(const Cli& cli, bool confirm) {
  if (cli.passphrase_stdin) {
    // Takes just the first line, leaving the rest of standard input for a later reader such as
    // read_secret_value.
    auto line = read_line(STDIN_FILENO);
    if (!line) return line;
    trim_passphrase_line(*line);
    if (line->empty()) return std::unexpected(base::Error("--passphrase-stdin: empty input"));
    return line;
  }
  if (cli.passphrase) return base::SecretString(*cli.passphrase);
  auto first = prompt_hidden("Passphrase: ", kNoTerminalForPassphrase);
  if (!first || !confirm) return first;
  auto second = prompt_hidden("Confirm:   ", kNoTerminalForPassphrase);
  if (!second) return std::unexpected(std::move(second.error()));
  if (!equal_bytes(*first, *second)) return std::unexpected(base::Error("passphrases did not match"));
  return first;
}

std::expected<base::SecretString, base::Error> read_new_passphrase_confirmed() {
  auto first = prompt_hidden("New passphrase:     ", kNoTerminalForNewPassphrase);
  if (!first) return first;
  auto second = prompt_hidden("Confirm passphrase: ", kNoTerminalForNewPassphrase);
  if (!second) return std::unexpected(std::move(second.error()));
  if (!equal_bytes(*first, *second)) return std::unexpected(base::Error("passphrases did not match"));
  // Checked after the comparison, so two empty answers are reported as empty, not as a mismatch.
  if (first->empty()) return std::unexpected(base::Error("passphrase must not be empty"));
  return first;
}

std::expected<base::SecretBytes, base::Error> read_secret_value() {
  if (::isatty(STDIN_FILENO)) {
    auto answer = prompt_hidden("Value (input hidden): ", kNoTerminalForValue);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return base::SecretBytes(answer->bytes().begin(), answer->bytes().end());
  }
  base::SecretBytes value;
  value.reserve(4096);
  for (;;) {
    std::uint8_t buf[4096];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before the wipe, which could change errno.
      const int code = errno;
      base::secure_zero(buf, sizeof buf);
      return std::unexpected(os_error(code));
    }
    if (n == 0) break;
    // Appended by length, so zero bytes and inner line feeds in the value survive.
    value.insert(value.end(), buf, buf + n);
    base::secure_zero(buf, static_cast<std::size_t>(n));
  }
  trim_piped_value(value);
  return value;
}

}  // namespace tresk::cli
