#pragma once
// The relay: a WebDAV collection reached over HTTPS with a bearer token.
// Objects live at <base>/repos/<repo_id>/<name>; the relay only ever sees
// sealed bytes under names that tell it nothing (engine.hpp).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tresk/base/secret.hpp"

namespace tresk::sync {

class SyncError {
 public:
  enum class Kind {
    Transport,  // "relay request failed: {}"
    Status,     // "relay answered {status} to {method} {name}"
    Deadline,   // "sync round took longer than {} s; stopped"
    Vault,      // the vault's text
    Setup,      // "relay is not usable: {}"
  };
  static SyncError transport(std::string detail) { return {Kind::Transport, std::move(detail)}; }
  static SyncError status(long code, std::string_view method, std::string_view name);
  static SyncError deadline(std::chrono::seconds bound);
  static SyncError vault(std::string text) { return {Kind::Vault, std::move(text)}; }
  static SyncError setup(std::string detail) { return {Kind::Setup, std::move(detail)}; }

  Kind kind() const noexcept { return kind_; }
  std::string message() const;

 private:
  SyncError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

// Paths are "<repo_id>/<name>" (objects) and "<repo_id>" (the collection).
class Transport {
 public:
  virtual ~Transport() = default;
  virtual std::expected<void, SyncError> put(std::string_view path, std::span<const std::uint8_t> data) = 0;
  // Nothing when the relay has no such object.
  virtual std::expected<std::optional<std::vector<std::uint8_t>>, SyncError> get(std::string_view path) = 0;
  // An object already gone is no error.
  virtual std::expected<void, SyncError> remove(std::string_view path) = 0;
  // The names of the objects in a collection; empty when it does not exist.
  virtual std::expected<std::vector<std::string>, SyncError> list(std::string_view collection) = 0;
  // Makes a collection (and repos/ above it) if it is missing.
  virtual std::expected<void, SyncError> ensure_collection(std::string_view collection) = 0;
};

struct HttpTransportOptions {
  // Each request: connect, send and the whole answer.
  std::chrono::milliseconds request_timeout{15'000};
  // PEM certificates trusted in addition to the system roots.
  std::optional<std::filesystem::path> extra_ca_file;
};

// WebDAV over HTTPS (PUT, GET, DELETE, PROPFIND, MKCOL) with
// "Authorization: Bearer <token>". Plain http:// is refused unless the host
// is a loopback address, so the token and the sealed objects never cross a
// network in the clear. Certificates are always verified. Building it cannot
// fail; a relay it cannot use fails the first request.
class HttpTransport final : public Transport {
 public:
  static std::unique_ptr<HttpTransport> create(std::string base_url, base::SecretString bearer,
                                               HttpTransportOptions options = {});
  ~HttpTransport() override;

  std::expected<void, SyncError> put(std::string_view path, std::span<const std::uint8_t> data) override;
  std::expected<std::optional<std::vector<std::uint8_t>>, SyncError> get(std::string_view path) override;
  std::expected<void, SyncError> remove(std::string_view path) override;
  std::expected<std::vector<std::string>, SyncError> list(std::string_view collection) override;
  std::expected<void, SyncError> ensure_collection(std::string_view collection) override;

  struct Impl;

 private:
  explicit HttpTransport(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Whether a relay address may be used: https://, or http:// to a loopback
// host (127.0.0.0/8, ::1, localhost). Compared case-sensitively, as the
// daemon stores it.
bool relay_url_allowed(std::string_view url);

}  // namespace tresk::sync
