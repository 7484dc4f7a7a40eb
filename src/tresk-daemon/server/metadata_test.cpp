// Metadata, inventory, history and duplicate methods through the dispatcher.

#include "server/methods_test_support.hpp"

namespace tresk::daemon::testing {
namespace {

using ipc::CallerRole;
using ipc::ErrorCode;

// Each test begins with a new, unlocked vault holding KEY with the value "v1". Setting that up
// leaves no audit entries, so the expected audit lists below start with the first request a test
// sends.
class MetadataTest : public MethodsTest {
 protected:
  void SetUp() override {
    unlock_new_vault();
    add_secret("KEY", "v1");
  }
  // The smallest update request: with no other field set it would change nothing, so a test sees
  // just the effect of what it adds.
  m::UpdateMetadata update(CallerRole role) {
    m::UpdateMetadata p;
    p.name = "KEY";
    p.role = role;
    return p;
  }
  // Goes straight to the vault rather than through `call`, so the replacement adds no line to the
  // audit lists the tests compare.
  void replace_value(std::string_view value) {
    auto op = [value = bytes(value)](vault::Vault& v) mutable { return v.update("KEY", std::move(value)); };
    vault_step(op);
  }
};

TEST_F(MetadataTest, UpdateMetadataSetsAndClears) {
  auto p = update(CallerRole::Cli);
  p.add_tags = {"prod", "billing"};
  p.notes = "rotate quarterly";
  p.env = proto::SecretEnv::Prod;
  p.expires_at = "2030-01-01";
  p.pinned = true;
  auto meta = described(call(p));
  EXPECT_EQ(meta.notes, "rotate quarterly");
  EXPECT_EQ(meta.env, proto::SecretEnv::Prod);
  EXPECT_TRUE(meta.pinned);
  // Compared by its beginning, so the stored expiry may carry more than the date that was sent.
  EXPECT_TRUE(meta.expires_at && meta.expires_at->starts_with("2030-01-01"));
  EXPECT_EQ(meta.tags.size(), 2u);

  // Clearing wins over a value given in the same request.
  auto clear = update(CallerRole::Ui);
  clear.notes = "ignored";
  clear.clear_notes = true;
  clear.clear_expires_at = true;
  // Of the stored tags prod and billing one is removed, which must leave the other in place.
  clear.remove_tags = {"prod"};
  meta = described(call(clear));
  EXPECT_FALSE(meta.notes);
  EXPECT_FALSE(meta.expires_at);
  EXPECT_EQ(meta.tags, std::vector<std::string>{"billing"});

  auto bad = update(CallerRole::Cli);
  bad.expires_at = "next tuesday";
  EXPECT_EQ(error_of(call(bad)).code, ErrorCode::BadRequest);
  // The expiry is still the bad one, yet the answer changes to NotFound: an unknown name is
  // reported ahead of an invalid date.
  bad.name = "NOPE";
  EXPECT_EQ(error_of(call(bad)).code, ErrorCode::NotFound);
}

TEST_F(MetadataTest, TheModelMayNotTouchTheFavouriteFlagAndGetsRedactedRows) {
  auto notes = update(CallerRole::Cli);
  notes.notes = "private notes";
  call(notes);

  auto pin = update(CallerRole::Mcp);
  // False on purpose: sending the flag at all is what the model may not do, whichever value it
  // has.
  pin.pinned = false;
  // A tag that would be allowed by itself. The empty tag list below shows that the refusal covers
  // the whole request, not just the flag.
  pin.add_tags = {"x"};
  auto refused = call(pin);
  EXPECT_EQ(error_of(refused).code, ErrorCode::Forbidden);
  EXPECT_EQ(error_of(refused).message, "changing the favourite flag is permitted only for the Cli or Ui roles");
  EXPECT_TRUE(meta_of("KEY").tags.empty());

  auto tag = update(CallerRole::Mcp);
  tag.add_tags = {"x"};
  auto meta = described(call(tag));
  EXPECT_EQ(meta.tags, std::vector<std::string>{"x"});
  // The notes stored above are missing from this reply because of the role. The last check on
  // KEY's notes shows they were hidden, not erased.
  EXPECT_FALSE(meta.notes);

  m::SecretSetInventory inventory;
  inventory.name = "KEY";
  inventory.patch.client = "ACME";
  inventory.patch.provider = "stripe";
  inventory.role = CallerRole::Mcp;
  meta = described(call(inventory));
  // The Mcp reply leaves out the client but shows the provider, so redaction works by field and
  // does not blank the whole inventory.
  EXPECT_FALSE(meta.inventory.client);
  EXPECT_EQ(meta.inventory.provider, "stripe");
  inventory.role = CallerRole::Cli;
  // Starts from an empty patch with just an owner. Getting ACME back as Cli proves two things: the
  // client was stored although the model could not see it, and unset patch fields keep their
  // values.
  inventory.patch = {};
  inventory.patch.owner = "ops";
  meta = described(call(inventory));
  EXPECT_EQ(meta.inventory.client, "ACME");
  EXPECT_EQ(meta_of("KEY").notes, "private notes");

  inventory.role = CallerRole::Hook;
  EXPECT_EQ(error_of(call(inventory)).message, "secret_set_inventory is not permitted for the Hook or Exec roles");
  // One entry for each of the six requests, in order. The refused flag change and the Hook request
  // appear as denied, so refusals leave a trace as well as successes.
  EXPECT_EQ(audit_lines(),
            (std::vector<std::string>{"update_metadata/KEY/ok", "update_metadata/KEY/denied", "update_metadata/KEY/ok",
                                      "secret_set_inventory/KEY/ok", "secret_set_inventory/KEY/ok",
                                      "secret_set_inventory/KEY/denied"}));
}

TEST_F(MetadataTest, UpdateBasicsValidatesEvenWhenClearing) {
  m::UpdateBasics p;
  p.name = "KEY";
  // The spaces around the text are expected to be gone in the reply.
  p.purpose = "  payments  ";
  p.scope = "backend";
  auto meta = described(call(p));
  EXPECT_EQ(meta.purpose, "payments");
  EXPECT_EQ(meta.scope, "backend");

  // One byte over the 8192 limit. The clear flag would discard this text anyway, yet the request
  // is refused and the stored scope stays "backend".
  p.scope = std::string(8193, 's');
  p.clear_scope = true;
  auto refused = call(p);
  EXPECT_EQ(error_of(refused).code, ErrorCode::BadRequest);
  EXPECT_EQ(error_of(refused).message, "scope is too long (max 8192 bytes)");
  EXPECT_EQ(meta_of("KEY").scope, "backend");

  // Drops the oversized text, but clear_scope is still true from the step before, so this request
  // clears both scope and purpose.
  p.scope.reset();
  p.purpose.reset();
  p.clear_purpose = true;
  meta = described(call(p));
  EXPECT_FALSE(meta.scope);
  EXPECT_FALSE(meta.purpose);
  // Two entries for three requests: the one refused for its text is not audited.
  EXPECT_EQ(audit_lines(), (std::vector<std::string>{"update_basics/KEY/ok", "update_basics/KEY/ok"}));
}

TEST_F(MetadataTest, HistoryListAndRestore) {
  m::SecretHistoryList list;
  list.name = "KEY";
  list.role = CallerRole::Cli;
  auto empty = body<ipc::result::SecretHistory>(call(list));
  EXPECT_EQ(empty.name, "KEY");
  EXPECT_TRUE(empty.entries.empty());

  // The two values differ in length, 2 and 9 bytes, so the length in a history row tells which
  // value it holds.
  replace_value("v2-longer");
  auto rows = body<ipc::result::SecretHistory>(call(list)).entries;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].length, 2u);

  m::SecretHistoryRestore restore;
  restore.name = "KEY";
  restore.index = 0;
  restore.role = CallerRole::Ui;
  EXPECT_EQ(described(call(restore)).name, "KEY");
  EXPECT_EQ(value_of("KEY"), "v1");
  // After the restore the newest row has length 9: "v2-longer", which was current until then, has
  // itself moved into the history.
  EXPECT_EQ(body<ipc::result::SecretHistory>(call(list)).entries[0].length, 9u);

  restore.index = 7;
  auto out_of_range = call(restore);
  EXPECT_EQ(error_of(out_of_range).code, ErrorCode::BadRequest);
  // The index is still out of range, but the role text comes back, so the role is tested before
  // the restore is tried.
  restore.role = CallerRole::Mcp;
  EXPECT_EQ(error_of(call(restore)).message, "restoring a previous value is permitted only for the Cli or Ui roles");
  list.role = CallerRole::Exec;
  EXPECT_EQ(error_of(call(list)).message, "secret_history_list is permitted only for the Cli or Ui roles");
  // The successful listings are absent: for this method just the denied request shows up.
  EXPECT_EQ(audit_lines(), (std::vector<std::string>{"rotate/KEY/ok", "rotate/KEY/error", "rotate/KEY/denied",
                                                     "secret_history_list/KEY/denied"}));

  // With the vault locked the restore fails as Locked, and the count stays at the four entries
  // above.
  run(state().lock());
  restore.role = CallerRole::Cli;
  EXPECT_EQ(error_of(call(restore)).code, ErrorCode::Locked);
  EXPECT_EQ(audit_lines().size(), 4u);
}

TEST_F(MetadataTest, Duplicate) {
  m::SecretDuplicate p;
  p.name = "KEY";
  p.new_name = "KEY_COPY";
  p.role = CallerRole::Cli;
  EXPECT_EQ(described(call(p)).name, "KEY_COPY");
  EXPECT_EQ(value_of("KEY_COPY"), "v1");
  // The same request again: the copy made a moment ago now blocks its own name.
  EXPECT_EQ(error_of(call(p)).code, ErrorCode::AlreadyExists);
  for (std::string bad : {std::string("   "), std::string(), std::string(257, 'n')}) {
    p.new_name = bad;
    EXPECT_EQ(error_of(call(p)).message, "new_name must be 1..=256 characters");
  }
  // Exactly at the limit, the counterpart of the 257 bytes refused in the loop.
  p.new_name = std::string(256, 'n');
  EXPECT_FALSE(is_error(call(p)));
  p.name = "NOPE";
  p.new_name = "OTHER";
  EXPECT_EQ(error_of(call(p)).code, ErrorCode::NotFound);
  // The source still does not exist, yet the role refusal wins over NotFound. It is audited under
  // the source name, whereas successes are listed under the new one.
  p.role = CallerRole::Mcp;
  EXPECT_EQ(error_of(call(p)).message, "secret_duplicate is permitted only for the Cli or Ui roles");
  EXPECT_EQ(audit_lines(), (std::vector<std::string>{"secret_duplicate/KEY_COPY/ok",
                                                     "secret_duplicate/" + std::string(256, 'n') + "/ok",
                                                     "secret_duplicate/NOPE/denied"}));
}

}  // namespace
}  // namespace tresk::daemon::testing
