#pragma once
// A small HTTPS client on libcurl, for the daemon's outside services (the
// breach range service, WebDAV storage). Only https:// addresses are used,
// for the request and for every redirect; certificates are always verified
// against the system roots plus an optional extra CA file; every request has
// a total time limit and a bounded response body.
//
//   auto client = net::HttpsClient::create({.user_agent = "Vantrel/1.8.0"});
//   net::Request req{.url = "https://example.org/range/ABCDE", .headers = {{"Add-Padding", "true"}}};
//   auto resp = client->send(req);   // resp->status, resp->body
//
// One client holds one connection cache: requests sent through it reuse the
// connection. A client is used by one thread at a time; send() blocks.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tresk::net {

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};

struct Request {
  // Any method token: GET, HEAD, PUT, DELETE, PROPFIND, MKCOL, ...
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  // Sent for every method but GET and HEAD (PUT with an empty body sends
  // Content-Length: 0). No Content-Type is added unless a header names one.
  std::string body;
};

struct Response {
  long status = 0;
  // The final response's headers, names lower-cased, values trimmed.
  std::vector<Header> headers;
  std::string body;

  // The first header of that name (compared without case).
  std::optional<std::string_view> header(std::string_view name) const;
};

struct ClientOptions {
  std::string user_agent;
  // Connect, send and read the whole body.
  std::chrono::milliseconds timeout{15'000};
  // PEM certificates trusted in addition to the system roots.
  std::optional<std::filesystem::path> extra_ca_file;
  // A longer body fails the request (NetError::Kind::TooLarge).
  std::size_t max_body_bytes = 16u << 20;
  // Redirects are followed (https only, at most 10) unless this is false.
  bool follow_redirects = true;
  // Also send to http:// addresses whose host is a loopback address
  // (loopback_http_host): traffic that never leaves the machine. Redirects
  // stay https only.
  bool allow_loopback_http = false;
};

class NetError {
 public:
  enum class Kind {
    Setup,      // the client could not be built (libcurl, the extra CA file)
    Url,        // not an https:// address
    Transport,  // no response: connection, TLS, time limit
    Body,       // a response began but its body could not be read
    TooLarge,   // the body passed max_body_bytes
  };

  NetError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }
  // "https request failed: <detail>" and the like, for logs.
  std::string message() const;

 private:
  Kind kind_;
  std::string detail_;
};

// Whether `url` starts with "https://" (scheme case ignored) and names a host.
bool is_https_url(std::string_view url);

// The host of an https:// address (no port, no user part); none for any
// other text.
std::optional<std::string> https_host(std::string_view url);

// The host of an http:// address when it is "localhost", an IPv4 address in
// 127.0.0.0/8 or "[::1]"; none otherwise.
std::optional<std::string> loopback_http_host(std::string_view url);

class HttpsClient {
 public:
  static std::expected<HttpsClient, NetError> create(ClientOptions options);

  HttpsClient(HttpsClient&&) noexcept;
  HttpsClient& operator=(HttpsClient&&) noexcept;
  ~HttpsClient();

  // Any status is a response; only a request without one is an error.
  std::expected<Response, NetError> send(const Request& request);

 private:
  struct Impl;
  explicit HttpsClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tresk::net
