// DaemonSink against a scripted daemon on a real socket: each request goes
// out as the daemon reads it, and each kind of answer comes back as the
// import expects.
#include "tresk/import/daemon_sink.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "tresk/base/testing/temp_dir.hpp"
#include "tresk/import/import.hpp"
#include "tresk/ipc/frame.hpp"
#include "tresk/ipc/listener.hpp"
#include "tresk/proto/wire/request.hpp"
#include "tresk/proto/wire/response.hpp"

namespace tresk::import {
namespace {

namespace wire = proto::ipc;

// Answers every connection with what `reply` makes of the request, until
// the test ends.
class ScriptedDaemon {
 public:
  using Reply = std::function<wire::Outcome(const wire::Request&)>;

  explicit ScriptedDaemon(Reply reply) : reply_(std::move(reply)) {
    auto listener = ipc::UnixIpcListener::bind(io_.get_executor(), path_);
    if (!listener) {
      ADD_FAILURE() << listener.error().message();
      return;
    }
    listener_.emplace(std::move(*listener));
    asio::co_spawn(io_, serve(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ScriptedDaemon() {
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  const std::string& path() const { return path_; }
  // The methods asked for, in order. Read after the calls returned.
  std::vector<std::string> methods() const {
    std::lock_guard lock(mutex_);
    return methods_;
  }

 private:
  asio::awaitable<void> serve() {
    for (;;) {
      auto socket = co_await listener_->accept();
      if (!socket) co_return;
      auto body = co_await ipc::async_read_frame(*socket);
      if (!body) continue;
      auto request = wire::read_request(base::as_view(*body));
      if (!request) {
        ADD_FAILURE() << request.error().to_string();
        continue;
      }
      {
        std::lock_guard lock(mutex_);
        methods_.emplace_back(wire::method_name(request->method));
      }
      const base::SecretString out = wire::write_response(wire::Response{request->id, reply_(*request)});
      const ipc::FrameHeader h = ipc::encode_frame_header(static_cast<std::uint32_t>(out.size()));
      std::error_code ec;
      co_await asio::async_write(*socket, asio::buffer(h), asio::redirect_error(asio::use_awaitable, ec));
      co_await asio::async_write(*socket, asio::buffer(out.data(), out.size()),
                                 asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  base::testing::TempDir dir_{"tresk-sink", "/tmp"};
  std::string path_ = (dir_.path() / "tresk.sock").string();
  Reply reply_;
  asio::io_context io_;
  std::optional<ipc::UnixIpcListener> listener_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> methods_;
};

wire::Outcome describe() { return wire::result::Describe{}; }

TEST(DaemonSink, SendsAnImportAsDaemonRequests) {
  ScriptedDaemon daemon([](const wire::Request& r) -> wire::Outcome {
    if (std::holds_alternative<wire::method::List>(r.method)) {
      const auto& list = std::get<wire::method::List>(r.method);
      EXPECT_EQ(list.role, wire::CallerRole::Cli);
      wire::result::List out;
      out.secrets.emplace_back().name = "Taken";
      return out;
    }
    if (const auto* add = std::get_if<wire::method::AddWithFields>(&r.method)) {
      if (add->name == "Gone")
        return wire::err(wire::ErrorCode::AlreadyExists, "secret already exists: Gone (soft-deleted)");
      EXPECT_EQ(add->value_b64.view(), "cHc=");  // "pw"
      return wire::result::Ok{"stored"};
    }
    if (std::holds_alternative<wire::method::Update>(r.method)) return wire::result::Ok{};
    if (std::holds_alternative<wire::method::SecretSetField>(r.method)) return describe();
    if (const auto* meta = std::get_if<wire::method::UpdateMetadata>(&r.method)) {
      EXPECT_EQ(meta->notes, "with notes");
      EXPECT_EQ(meta->role, wire::CallerRole::Cli);
      return describe();
    }
    return wire::err(wire::ErrorCode::BadRequest, "unexpected method");
  });
  DaemonSink sink(daemon.path());

  std::vector<ImportItem> items;
  for (const char* name : {"Fresh", "Gone", "Taken"}) {
    ItemBuilder b("line 1", name, proto::SecretKind::Login);
    b.set_value(base::SecretString(std::string_view("pw")));
    b.add_field("username", proto::FieldKind::Text, std::nullopt, "me");
    b.add_notes_text(std::string(name) == "Fresh" ? "with notes" : "");
    items.push_back(std::move(b).finish());
  }
  auto got = send_items(std::move(items), ConflictPolicy::Update, sink);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->summary(), "imported 2 secrets, skipped 0, errored 1");
  EXPECT_EQ(got->notes,
            (std::vector<std::string>{"line 1 'Gone': not imported: secret already exists: Gone (soft-deleted)"}));
  EXPECT_EQ(daemon.methods(), (std::vector<std::string>{"list", "add_with_fields", "update_metadata", "add_with_fields",
                                                        "update", "secret_set_field"}));
}

TEST(DaemonSink, NoDaemonStopsTheImportBeforeAnythingIsSent) {
  base::testing::TempDir dir("tresk-sink", "/tmp");
  DaemonSink sink((dir.path() / "tresk.sock").string());
  std::vector<ImportItem> items;
  items.push_back(ItemBuilder("line 1", "A", proto::SecretKind::Login).finish());
  auto got = send_items(std::move(items), ConflictPolicy::Abort, sink);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), ImportError::Kind::Daemon);
  EXPECT_TRUE(got.error().message().starts_with("asking the daemon for the vault's secrets: "))
      << got.error().message();
}

TEST(DaemonSink, AnAnswerOfTheWrongKindStopsTheImport) {
  ScriptedDaemon daemon([](const wire::Request& r) -> wire::Outcome {
    if (std::holds_alternative<wire::method::List>(r.method)) return wire::result::List{};
    return describe();  // `add_with_fields` answers `ok`
  });
  DaemonSink sink(daemon.path());
  std::vector<ImportItem> items;
  items.push_back(ItemBuilder("line 1", "A", proto::SecretKind::Login).finish());
  auto got = send_items(std::move(items), ConflictPolicy::Abort, sink);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "the import stopped at line 1 'A': unexpected daemon response; nothing was imported");
}

TEST(DaemonSink, ALockedVaultStopsTheImport) {
  ScriptedDaemon daemon([](const wire::Request& r) -> wire::Outcome {
    if (std::holds_alternative<wire::method::List>(r.method)) return wire::result::List{};
    return wire::err(wire::ErrorCode::Locked, "vault is locked");
  });
  DaemonSink sink(daemon.path());
  std::vector<ImportItem> items;
  items.push_back(ItemBuilder("line 1", "A", proto::SecretKind::Login).finish());
  items.push_back(ItemBuilder("line 2", "B", proto::SecretKind::Login).finish());
  auto got = send_items(std::move(items), ConflictPolicy::Abort, sink);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "the import stopped at line 1 'A': vault is locked; nothing was imported");
  EXPECT_EQ(daemon.methods(), (std::vector<std::string>{"list", "add_with_fields"}));
}

}  // namespace
}  // namespace tresk::import
