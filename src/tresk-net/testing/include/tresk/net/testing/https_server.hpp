#pragma once
// A loopback HTTPS server for tests and benchmarks (testing/https_server.py):
// a throw-away CA made at start, a certificate for localhost and 127.0.0.1,
// files served from a directory, and a log of every request it answered.
//
//   net::testing::HttpsServer server;            // running once constructed
//   server.put_file("range/ABCDE", "...");       // answered with 200
//   server.put_file("range/BAD00", "", 500);     // answered with 500
//   ... send to server.base_url(), trusting server.ca_file() ...
//   auto seen = server.requests();                // in the order answered
//
// Waits poll with a generous deadline; nothing sleeps a fixed time.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace tresk::net::testing {

#ifndef TRESK_HTTPS_SERVER_PY
#error "link tresk-net-testing for TRESK_HTTPS_SERVER_PY"
#endif

struct SeenRequest {
  double arrived = 0;   // the server's monotonic clock, seconds
  double answered = 0;  // just before the answer was written
  std::string method;
  std::string path;
  std::size_t body_length = 0;
  int client_port = 0;  // the same for requests on one connection
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k == name) return v;
    }
    return std::nullopt;
  }
};

class HttpsServer {
 public:
  HttpsServer() {
    char tmpl[] = "/tmp/tresk-https-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    if (made == nullptr) std::abort();
    dir_ = made;
    std::filesystem::create_directories(root());
    ok_ = run({"python3", TRESK_HTTPS_SERVER_PY, "make-ca", (dir_ / "ca").string()}) && start();
  }
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;
  ~HttpsServer() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // False when the CA could not be made or the server did not come up.
  bool ok() const { return ok_; }
  int port() const { return port_; }
  // "https://127.0.0.1:<port>"
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::filesystem::path ca_file() const { return dir_ / "ca" / "ca.pem"; }
  // A CA that signed nothing this server shows.
  std::filesystem::path other_ca_file() const { return dir_ / "ca" / "other-ca.pem"; }
  std::filesystem::path root() const { return dir_ / "root"; }

  // Serves `body` for the path `relative` (no leading "/") with `status`
  // and, when given, a content type.
  void put_file(const std::string& relative, std::string_view body, int status = 200,
                std::optional<std::string> content_type = std::nullopt) const {
    const auto path = root() / relative;
    std::filesystem::create_directories(path.parent_path());
    write(path, body);
    std::error_code ec;
    std::filesystem::remove(path.string() + ".status", ec);
    std::filesystem::remove(path.string() + ".type", ec);
    if (status != 200) write(path.string() + ".status", std::to_string(status));
    if (content_type) write(path.string() + ".type", *content_type);
  }

  // Every request answered so far, in the order the log has them.
  std::vector<SeenRequest> requests() const {
    std::vector<SeenRequest> out;
    std::ifstream in(dir_ / "requests.log");
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> parts;
      std::size_t at = 0;
      for (;;) {
        const auto tab = line.find('\t', at);
        parts.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) break;
        at = tab + 1;
      }
      if (parts.size() < 6) continue;
      SeenRequest r;
      r.arrived = std::stod(parts[0]);
      r.answered = std::stod(parts[1]);
      r.method = parts[2];
      r.path = parts[3];
      r.body_length = std::stoul(parts[4]);
      r.client_port = std::stoi(parts[5]);
      for (std::size_t i = 6; i < parts.size(); ++i) {
        const auto colon = parts[i].find(": ");
        if (colon == std::string::npos) continue;
        r.headers.emplace_back(parts[i].substr(0, colon), parts[i].substr(colon + 2));
      }
      out.push_back(std::move(r));
    }
    return out;
  }

  // Forgets the requests answered so far.
  void clear_requests() const { write(dir_ / "requests.log", ""); }

  // Ends the server; requests() still reads its log.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  static void write(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }

  static std::optional<pid_t> spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return std::nullopt;
    return pid;
  }

  static bool run(const std::vector<std::string>& argv) {
    auto pid = spawn(argv);
    if (!pid) return false;
    int status = 0;
    if (::waitpid(*pid, &status, 0) != *pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  bool start() {
    const auto port_file = dir_ / "port";
    auto pid = spawn({"python3", TRESK_HTTPS_SERVER_PY, "serve", "--cert", (dir_ / "ca" / "server.pem").string(),
                      "--key", (dir_ / "ca" / "server.key").string(), "--root", root().string(), "--port-file",
                      port_file.string(), "--log", (dir_ / "requests.log").string()});
    if (!pid) return false;
    pid_ = *pid;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      std::ifstream in(port_file);
      if (in >> port_) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool ok_ = false;
};

}  // namespace tresk::net::testing
