/*
 * Tests the reply builders directly on hand-made records, with no vault or dispatcher involved.
 * The cases cover row order and selection, space membership, and which result kind and fields each
 * role receives. Small helpers build vault records and reduce rows to their names, so expectations
 * read as ordered name lists.
 */
#include "server/payloads.hpp"

#include <gtest/gtest.h>

namespace tresk::daemon::server {
namespace {

// Without days_remaining the record has no schedule at all, which differs from a schedule with 0
// days left.
vault::SecretMeta secret(std::string name, std::optional<std::int64_t> days_remaining = std::nullopt) {
  vault::SecretMeta m;
  // The id is built first because the next line moves name away.
  m.id = "rec-" + name;
  m.name = std::move(name);
  if (days_remaining) {
    proto::RotationSchedule r;
    r.interval_days = 30;
    r.days_remaining = *days_remaining;
    m.rotation = r;
  }
  return m;
}

std::vector<std::string> names(const std::vector<proto::SecretMeta>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.name);
  return out;
}

TEST(Payloads, RotationDueKeepsOverdueAndDueSoonestFirst) {
  // A lambda makes a fresh list for each call, as rotation_due_rows consumes its argument.
  auto metas = [] {
    return std::vector<vault::SecretMeta>{secret("LATER", 10), secret("NONE"), secret("TODAY", 0),
                                          secret("OVERDUE", -3), secret("ALSO_TODAY", 0)};
  };
  // -5 counts as 0, which drops LATER. TODAY and ALSO_TODAY tie at 0 and keep their input order,
  // which shows that the sort is stable.
  EXPECT_EQ(names(rotation_due_rows(metas(), -5)), (std::vector<std::string>{"OVERDUE", "TODAY", "ALSO_TODAY"}));
  EXPECT_EQ(names(rotation_due_rows(metas(), 10)),
            (std::vector<std::string>{"OVERDUE", "TODAY", "ALSO_TODAY", "LATER"}));
}

TEST(Payloads, DeletedRowsNewestFirst) {
  auto a = secret("A");
  a.deleted_at = "2026-01-01T00:00:00Z";
  auto b = secret("B");
  b.deleted_at = "2026-02-01T00:00:00Z";
  auto c = secret("C");
  // The undated C stands between the dated rows in the input, so it reaches the end by sorting and
  // not by chance.
  EXPECT_EQ(names(deleted_rows({a, c, b})), (std::vector<std::string>{"B", "A", "C"}));
}

TEST(Payloads, SpaceMembersByIncludeAndAnchorEachOnce) {
  std::vector<proto::SecretMeta> secrets(3);
  secrets[0].name = "A";
  secrets[0].inventory.project_ids = {"p1"};
  secrets[1].name = "B";
  secrets[2].name = "C";
  secrets[2].inventory.project_ids = {"p1"};
  secrets[2].inventory.provider = "stripe";

  proto::Space by_project;
  by_project.anchor = proto::ProjectAnchor{"p1"};
  // B comes in by include, C by the project and A by both. The expected order A, B, C is that of
  // secrets, not of this list.
  by_project.include = {"B", "A"};
  proto::Space manual;
  // MISSING matches no secret and must not appear among the members.
  manual.include = {"C", "MISSING"};
  proto::Space by_filter;
  proto::ListFilter rule;
  // Written in upper case against a lower-case provider, to show that the match ignores case.
  rule.provider = "STRIPE";
  by_filter.anchor = proto::FilterAnchor{rule};
  proto::Space by_party;
  by_party.anchor = proto::PartyAnchor{"nobody"};

  auto members = space_members({by_project, manual, by_filter, by_party}, secrets);
  ASSERT_EQ(members.size(), 4u);
  EXPECT_EQ(members[0], (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(members[1], (std::vector<std::string>{"C"}));
  EXPECT_EQ(members[2], (std::vector<std::string>{"C"}));
  EXPECT_TRUE(members[3].empty());
}

TEST(Payloads, TheModelGetsViews) {
  proto::Space confidential;
  confidential.id = "s1";
  confidential.name = "Secret project";
  confidential.confidential = true;
  auto views = spaces_response({confidential}, {}, CallerRole::Mcp);
  ASSERT_TRUE(std::holds_alternative<proto::ipc::result::SpaceViews>(views));
  // A confidential space keeps its row in the model's view, but its name is absent.
  EXPECT_FALSE(std::get<proto::ipc::result::SpaceViews>(views).spaces[0].space.name);
  EXPECT_TRUE(std::holds_alternative<proto::ipc::result::Spaces>(spaces_response({confidential}, {}, CallerRole::Ui)));

  proto::Party party;
  party.name = "Acme";
  EXPECT_TRUE(std::holds_alternative<proto::ipc::result::PartyView>(party_response(party, CallerRole::Mcp)));
  EXPECT_TRUE(std::holds_alternative<proto::ipc::result::Parties>(parties_response({party}, CallerRole::Cli)));
  proto::Project project;
  EXPECT_TRUE(std::holds_alternative<proto::ipc::result::ProjectViews>(projects_response({project}, CallerRole::Mcp)));
  EXPECT_TRUE(std::holds_alternative<proto::ipc::result::Project>(project_response(project, CallerRole::Ui)));

  auto noted = secret("N");
  noted.notes = "private";
  // The same record is read under two roles: the notes vanish for the model and survive for the
  // command line.
  EXPECT_FALSE(secret_row(noted, CallerRole::Mcp).notes);
  EXPECT_EQ(secret_row(noted, CallerRole::Cli).notes, "private");
  EXPECT_FALSE(std::get<proto::ipc::result::Describe>(metadata_reply(noted, CallerRole::Mcp)).secret.notes);
}

}  // namespace
}  // namespace tresk::daemon::server
