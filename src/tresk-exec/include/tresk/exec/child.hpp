#pragma once
// The command tresk-exec runs: started with posix_spawn (empty signal mask,
// SIGPIPE back to its default action), standard input shared, standard
// output and error on two pipes that tresk-exec drains together.
//
// While the child runs, SIGINT, SIGTERM and SIGHUP sent to tresk-exec are
// forwarded to it (a terminal's own signals, which reach the whole
// foreground group anyway, are not sent twice); tresk-exec keeps draining
// and waiting, so that it can clean up after the child and exit as it did.

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tresk/base/error.hpp"
#include "tresk/base/secret.hpp"

namespace tresk::exec {

// Blocks the forwarded signals and SIGCHLD for its lifetime and reads them
// from a signalfd. Block before anything exists that a signal must not
// leave behind (rendered files); restoring the mask delivers any signal
// still pending, so let it go only after cleaning up.
class SignalGuard {
 public:
  static std::expected<SignalGuard, base::Error> block();
  SignalGuard(SignalGuard&& other) noexcept;
  SignalGuard& operator=(SignalGuard&&) = delete;
  ~SignalGuard();

  int fd() const noexcept { return fd_; }

 private:
  SignalGuard() = default;
  int fd_ = -1;
  sigset_t old_{};
};

struct ChildProcess {
  pid_t pid = -1;
  int out_fd = -1;  // read ends, owned
  int err_fd = -1;
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess();  // closes the pipes; never kills or waits
};

// Where `program` is found: as it is when it holds a "/", else the first
// executable file of that name in `path_value` (a PATH list, "" entries
// meaning the current directory). ENOENT when there is none, EACCES when
// only files without execute permission were found.
std::expected<std::string, std::error_code> find_program(std::string_view program, std::string_view path_value);

// Starts `argv[0]` (already looked up) with `argv` and `envp` ("KEY=VALUE").
// Errors: "spawn {as_written}" over the system's error.
std::expected<ChildProcess, base::Error> spawn_child(const std::string& executable,
                                                     const std::vector<base::SecretString>& argv,
                                                     const std::vector<base::SecretString>& envp,
                                                     std::string_view as_written);

// Takes what the child writes, stream by stream.
class Drain {
 public:
  enum Stream { Stdout = 0, Stderr = 1 };
  virtual ~Drain() = default;
  virtual std::expected<void, base::Error> piece(Stream stream, std::string_view bytes) = 0;
  virtual std::expected<void, base::Error> end(Stream stream) = 0;
};

// Reads both pipes to their end into `drain`, forwarding signals from
// `signals`, and reaps the child. Returns its wait status. Errors: "read
// child stdout" / "read child stderr", "wait for child", or the drain's.
std::expected<int, base::Error> pump(ChildProcess& child, const SignalGuard& signals, Drain& drain);

// The exit status tresk-exec passes on: the child's code, 1 after a signal.
int exit_status_of(int wait_status) noexcept;

}  // namespace tresk::exec
