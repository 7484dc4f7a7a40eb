#pragma once
// A fixture for the method tests: a real treskd with a fresh vault made by
// the first-run method, no session bus (the keystore falls back to files),
// and a notify-send stand-in on PATH that records every desktop notice.

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/support.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/proto/wire/role_rules.hpp"

namespace tresk::testing::e2e {

namespace ipc = proto::ipc;
using ipc::ErrorCode;
using Reply = std::expected<ipc::ResponseBody, tresk::ipc::IpcError>;

inline std::optional<ErrorCode> code_of(const Reply& reply) {
  if (reply) return std::nullopt;
  return reply.error().daemon_code();
}

// The daemon's own error text, without the client's framing.
inline std::string message_of(const Reply& reply) {
  if (reply) return {};
  if (const auto* d = std::get_if<tresk::ipc::IpcError::Daemon>(&reply.error().value())) return d->message;
  return reply.error().message();
}

// The result of kind `Kind`, or a test failure and an empty one.
template <class Kind>
Kind ok_as(const Reply& reply) {
  if (!reply) {
    ADD_FAILURE() << reply.error().message();
    return Kind{};
  }
  const auto* kind = std::get_if<Kind>(&*reply);
  if (!kind) {
    ADD_FAILURE() << "unexpected kind " << ipc::kind_name(*reply);
    return Kind{};
  }
  return *kind;
}

inline mode_t file_mode(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class VaultDaemonTest : public ::testing::Test {
 protected:
  // Starts the daemon on a fresh HOME, with no vault yet; with `with_bus` it
  // sees the caller's session bus (and its Secret Service).
  void launch_daemon(std::vector<std::string> extra_args = {}, bool with_bus = false) {
    const auto bin = d_.root() / "bin";
    std::filesystem::create_directories(bin);
    write_text(bin / "notify-send", "#!/bin/sh\nprintf '%s|%s\\n' \"$1\" \"$2\" >> \"" + notices_path().string() +
                                        "\"\n");
    std::filesystem::permissions(bin / "notify-send", std::filesystem::perms::owner_all);
    TestDaemon::Options options;
    options.env["PATH"] = bin.string() + ":/usr/local/bin:/usr/bin:/bin";
    options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (d_.root() / "no-bus").string();
    options.env["USER"] = keystore_user_;
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); with_bus && bus != nullptr)
      options.env["DBUS_SESSION_BUS_ADDRESS"] = bus;
    ASSERT_TRUE(d_.start(std::move(extra_args), options)) << d_.log();
  }
  // Starts the daemon and makes the vault; `extra_args` go to treskd.
  void start(std::vector<std::string> extra_args = {}) {
    launch_daemon(std::move(extra_args));
    if (::testing::Test::HasFatalFailure()) return;
    method::FirstRunCommit first;
    first.passphrase = base::SecretString(kPassphrase);
    first.unlock_method = ipc::WizardUnlockMethod::Interactive;
    first.role = CallerRole::Cli;
    ASSERT_TRUE(ok_as<result::FirstRunResult>(d_.call(std::move(first))).vault_initialized) << d_.log();
  }
  void SetUp() override { start(); }
  void TearDown() override {
    if (d_.running()) {
      EXPECT_EQ(d_.stop(), 0) << d_.log();
    }
  }

  Reply call(ipc::Method m) { return d_.call(std::move(m)); }

  void add(std::string name, std::string_view value, proto::SecretKind kind = proto::SecretKind::ApiKey) {
    method::Add a;
    a.name = std::move(name);
    a.kind = kind;
    a.value_b64 = base::SecretString(base::base64_encode(value));
    auto reply = call(std::move(a));
    ASSERT_TRUE(reply) << reply.error().message();
  }

  void add_field(std::string name, std::string field, proto::FieldKind kind, std::string_view value) {
    method::SecretSetField f;
    f.name = std::move(name);
    f.field = std::move(field);
    f.kind = kind;
    f.value_b64 = base::SecretString(base::base64_encode(value));
    f.role = CallerRole::Cli;
    auto reply = call(std::move(f));
    ASSERT_TRUE(reply) << reply.error().message();
  }

  // The current value (or field) as the human sees it; nothing on refusal.
  std::optional<std::string> reveal(std::string name, std::optional<std::string> field = std::nullopt) {
    method::Reveal r;
    r.name = std::move(name);
    r.field = std::move(field);
    r.role = CallerRole::Ui;
    auto reply = call(std::move(r));
    if (!reply) {
      if (code_of(reply) != ErrorCode::NotFound) ADD_FAILURE() << "reveal: " << message_of(reply);
      return std::nullopt;
    }
    const auto& resolved = std::get<result::Resolved>(*reply);
    auto bytes = base::base64_decode(resolved.value_b64.view());
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
  }

  proto::SecretMeta describe(std::string name) {
    method::Describe m;
    m.name = std::move(name);
    m.role = CallerRole::Cli;
    return ok_as<result::Describe>(call(std::move(m))).secret;
  }

  void set_approval(std::string name, proto::ApprovalMode mode) {
    method::SecretSetApproval m;
    m.name = std::move(name);
    m.mode = mode;
    m.role = CallerRole::Cli;
    ASSERT_TRUE(call(std::move(m)));
  }

  void set_never_reveal(std::string name, bool value) {
    method::SecretSetNeverReveal m;
    m.name = std::move(name);
    m.value = value;
    m.role = CallerRole::Cli;
    ASSERT_TRUE(call(std::move(m)));
  }

  std::vector<proto::AuditEntry> audit_entries() {
    method::Audit m;
    m.limit = 10000;
    return ok_as<result::Audit>(call(m)).entries;
  }
  // How many entries carry this action, secret name and outcome.
  std::size_t audit_count(std::string_view tool, std::optional<std::string_view> secret, std::string_view outcome) {
    std::size_t n = 0;
    for (const auto& e : audit_entries()) {
      const bool same_secret = secret ? e.secret_name == std::optional<std::string>(*secret) : !e.secret_name;
      if (e.tool == tool && same_secret && e.outcome == outcome) ++n;
    }
    return n;
  }

  std::filesystem::path notices_path() const { return d_.root() / "notices"; }
  std::vector<std::string> notices() const {
    std::vector<std::string> lines;
    std::istringstream in(read_text(notices_path()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  TestDaemon d_;
  // The keystore account; a test sharing a real keyring with others picks
  // its own.
  std::string keystore_user_ = "tresk-e2e";
};

}  // namespace tresk::testing::e2e
