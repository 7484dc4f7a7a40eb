// DaemonSink against a scripted daemon on a real socket: each request goes
// out as the daemon reads it, and each kind of answer comes back as the
// import expects.
#include "tresk/import/daemon_sink.hpp"

#include <gtest/gtest.h>

#include "tresk/import/import.hpp"
#include "tresk/ipc/testing/scripted_daemon.hpp"

namespace tresk::import {
namespace {

namespace wire = proto::ipc;

using ipc::testing::ScriptedDaemon;

// A default-constructed Describe is enough, because DaemonSink checks the type of a metadata
// answer and not its contents.
wire::Outcome describe() { return wire::result::Describe{}; }

// Three items take three paths under the Update policy. 'Fresh' is unknown and is added, 'Taken'
// is in the list and is updated, and 'Gone' looks free but the add is refused. That refusal counts
// as one errored item and the run goes on, which gives 2 imported and 1 errored.
TEST(DaemonSink, SendsAnImportAsDaemonRequests) {
  ScriptedDaemon daemon([](const wire::Request& r) -> wire::Outcome {
    if (std::holds_alternative<wire::method::List>(r.method)) {
      const auto& list = std::get<wire::method::List>(r.method);
      EXPECT_EQ(list.role, wire::CallerRole::Cli);
      wire::result::List out;
      // Only the name is set, since list_names reads nothing else from an entry.
      out.secrets.emplace_back().name = "Taken";
      return out;
    }
    if (const auto* add = std::get_if<wire::method::AddWithFields>(&r.method)) {
      // The scripted list leaves 'Gone' out, so this conflict comes to light only when the add is
      // answered.
      if (add->name == "Gone")
        return wire::err(wire::ErrorCode::AlreadyExists, "secret already exists: Gone (soft-deleted)");
      EXPECT_EQ(add->value_b64.view(), "cHc=");  // "pw"
      // The sink drops the text inside Ok, so the empty Ok returned for update below passes just
      // as well.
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
    // Only 'Fresh' has notes, so one update_metadata request is expected in the whole run.
    b.add_notes_text(std::string(name) == "Fresh" ? "with notes" : "");
    items.push_back(std::move(b).finish());
  }
  auto got = send_items(std::move(items), ConflictPolicy::Update, sink);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->summary(), "imported 2 secrets, skipped 0, errored 1");
  EXPECT_EQ(got->notes,
            (std::vector<std::string>{"line 1 'Gone': not imported: secret already exists: Gone (soft-deleted)"}));
  // After the list come two requests for 'Fresh', one for 'Gone' and two for 'Taken'. An update is
  // followed by a separate secret_set_field for the username, while 'Fresh' needs no such request
  // after its add.
  EXPECT_EQ(daemon.names(), (std::vector<std::string>{"list", "add_with_fields", "update_metadata", "add_with_fields",
                                                        "update", "secret_set_field"}));
}

TEST(DaemonSink, NoDaemonStopsTheImportBeforeAnythingIsSent) {
  base::testing::TempDir dir("tresk-sink", "/tmp");
  // Nothing listens at this path in the new directory, so the first request, the list, already
  // fails.
  DaemonSink sink((dir.path() / "tresk.sock").string());
  std::vector<ImportItem> items;
  items.push_back(ItemBuilder("line 1", "A", proto::SecretKind::Login).finish());
  auto got = send_items(std::move(items), ConflictPolicy::Abort, sink);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), ImportError::Kind::Daemon);
  // Only the start is compared, because the rest is the text of the IPC error.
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
  // An empty list means no conflict, so the item is sent even under Abort. The Describe answer
  // then fails the check for Ok, and the resulting error has no code.
  auto got = send_items(std::move(items), ConflictPolicy::Abort, sink);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "the import stopped at line 1 'A': unexpected daemon response; nothing was imported");
}

TEST(DaemonSink, ALockedVaultStopsTheImport) {
  ScriptedDaemon daemon([](const wire::Request& r) -> wire::Outcome {
    if (std::holds_alternative<wire::method::List>(r.method)) return wire::result::List{};
    // Unlike AlreadyExists in the first test, which costs one item, Locked ends the run.
    return wire::err(wire::ErrorCode::Locked, "vault is locked");
  });
  DaemonSink sink(daemon.path());
  std::vector<ImportItem> items;
  items.push_back(ItemBuilder("line 1", "A", proto::SecretKind::Login).finish());
  items.push_back(ItemBuilder("line 2", "B", proto::SecretKind::Login).finish());
  auto got = send_items(std::move(items), ConflictPolicy::Abort, sink);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "the import stopped at line 1 'A': vault is locked; nothing was imported");
  // A single add_with_fields shows that 'B' was not tried after 'A' failed.
  EXPECT_EQ(daemon.names(), (std::vector<std::string>{"list", "add_with_fields"}));
}

}  // namespace
}  // namespace tresk::import
