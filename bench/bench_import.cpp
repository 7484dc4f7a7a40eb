// `tresk import bitwarden` of a 1,000-item JSON export against adding the
// same 1,000 secrets through the client library directly, both against an
// in-process responder that answers the way treskd does. The ratio shows
// what reading the export and the import's bookkeeping add to the bare
// requests (the import's one process start included).
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tresk/base/codec.hpp"
#include "tresk/ipc/client.hpp"
#include "tresk/proto/wire/request.hpp"
#include "tresk/proto/wire/response.hpp"

namespace {

namespace fs = std::filesystem;
namespace ipc = tresk::proto::ipc;
constexpr int kItems = 1000;
constexpr int kRounds = 3;

bool full(int fd, void* buf, std::size_t len, bool writing) {
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = writing ? ::write(fd, static_cast<char*>(buf) + done, len - done)
                              : ::read(fd, static_cast<char*>(buf) + done, len - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// An empty vault that accepts every addition.
class Responder {
 public:
  explicit Responder(const fs::path& socket) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 64) != 0) std::abort();
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        serve(c);
        ::close(c);
      }
    });
  }
  ~Responder() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::size_t added() const { return added_; }

 private:
  void serve(int c) {
    unsigned char head[4];
    if (!full(c, head, 4, false)) return;
    const std::size_t len = (std::size_t{head[0]} << 24) | (std::size_t{head[1]} << 16) | (std::size_t{head[2]} << 8) |
                            head[3];
    std::string body(len, '\0');
    if (!full(c, body.data(), len, false)) return;
    auto request = ipc::read_request(body);
    if (!request) return;
    ipc::ResponseBody result = ipc::result::Ok{};
    if (std::holds_alternative<ipc::method::List>(request->method)) result = ipc::result::List{};
    if (std::holds_alternative<ipc::method::AddWithFields>(request->method)) ++added_;
    const ipc::Response response{request->id, ipc::Outcome{std::move(result)}};
    const auto text = ipc::write_response(response);
    const std::size_t n = text.size();
    unsigned char out[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                            static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    if (full(c, out, 4, true)) full(c, const_cast<char*>(text.data()), n, true);
  }

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> added_{0};
  std::thread thread_;
};

std::string export_json() {
  std::string json = R"({"encrypted":false,"folders":[],"items":[)";
  for (int i = 0; i < kItems; ++i) {
    if (i) json += ",";
    json += R"({"id":"i-)" + std::to_string(i) + R"(","type":1,"name":"SECRET_)" + std::to_string(i) +
            R"(","login":{"password":"pw-)" + std::to_string(i) + R"("}})";
  }
  return json + "]}";
}

bool run_import(const std::string& file, const std::vector<std::string>& env) {
  std::vector<std::string> a{TRESK_BIN, "import", "bitwarden", file, "--on-conflict", "update"}, e = env;
  std::vector<char*> argv, envp;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool add_directly(const std::string& socket) {
  for (int i = 0; i < kItems; ++i) {
    ipc::method::AddWithFields add;
    add.name = "SECRET_" + std::to_string(i);
    add.kind = tresk::proto::SecretKind::Login;
    add.value_b64 = tresk::base::SecretString(tresk::base::base64_encode("pw-" + std::to_string(i)));
    if (!tresk::ipc::call_blocking(socket, std::move(add))) return false;
  }
  return true;
}

double seconds(auto&& f, bool& ok) {
  const auto start = std::chrono::steady_clock::now();
  ok = ok && f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  char pattern[] = "/tmp/tresk-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  const fs::path socket = dir / "tresk.sock";
  const fs::path file = dir / "export.json";
  std::ofstream(file) << export_json();
  const std::vector<std::string> env{"HOME=" + dir.string(), "PATH=/usr/bin:/bin", "TRESK_SOCKET=" + socket.string()};
  auto responder = std::make_unique<Responder>(socket);

  bool ok = true;
  double ours = 1e9, reference = 1e9;
  for (int round = 0; round < kRounds && ok; ++round) {
    ours = std::min(ours, seconds([&] { return run_import(file.string(), env); }, ok));
    reference = std::min(reference, seconds([&] { return add_directly(socket.string()); }, ok));
  }
  const std::size_t added = responder->added();
  responder.reset();
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!ok || added != std::size_t{2} * kItems * kRounds) {
    std::fprintf(stderr, "import_1000: a run failed (%zu additions)\n", added);
    return 1;
  }
  std::printf("daemon: in-process responder\n");
  std::printf("tresk import bitwarden (%d items): %.1f ms, client adds x%d: %.1f ms\n", kItems, ours * 1e3, kItems,
              reference * 1e3);
  std::printf("import_1000 ratio=%.2f (ours/reference, lower is better)\n", ours / reference);
  return 0;
}
