#include "tresk/proto/project.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tresk/base/testing/json_read_error.hpp"
#include "tresk/base/json.hpp"

namespace tresk::proto {
namespace {

using base::json::from_json;
using base::json::to_json;
using base::testing::read_error;

TEST(ProjectSlug, Examples) {
  struct Case {
    std::string_view name;
    std::string_view slug;
  };
  const Case cases[] = {
      {"  My Project  ", "my-project"},
      {"Shop -- API (beta 3)!", "shop-api-beta-3"},
      {"__init__", "init"},
      {"\xC3\x9Cn\xC3\xAF" "code Stra\xC3\x9F" "e", "\xC3\xBCn\xC3\xAF" "code-stra\xC3\x9F" "e"},  // Ünïcode Straße
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},  // İ lowers to i + combining dot above
      {"a_b", "a-b"},
      {"x\xC2\xB2", "x\xC2\xB2"},  // superscript two is numeric
      {"!!!", ""},
      {"", ""},
      {" \t\n ", ""},
      {"\xE3\x80\x80Tokyo\xE2\x80\x83", "tokyo"},  // ideographic space and em space are white space
      {"ABC", "abc"},
      {"\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x83"},  // each capital sigma lowers on its own
      {"\xD9\xA3" "-x", "\xD9\xA3" "-x"},  // Arabic-Indic digit three
      {"a\xE2\x80\x94\xE2\x80\x94" "b", "a-b"},  // em dashes are separators
      {"a\xFF" "b", "a-b"},  // an ill-formed byte is no letter
      {"--a--", "a"},
      {"v1.2.3", "v1-2-3"},
      {"\xF0\x9F\x94\x91 keys", "keys"},  // emoji
  };
  for (const auto& c : cases) EXPECT_EQ(project_slug(c.name), c.slug) << c.name;
}

Project full_project() {
  Project p;
  p.id = "0b8e2f9a-7c1d-4e3f-9a2b-6c5d4e3f2a1b";
  p.name = "Shop API";
  p.slug = "shop-api";
  p.aliases = {"shop", "storefront"};
  p.party_id = "party-1";
  p.repo_path = "/home/u/src/shop";
  p.status = ProjectStatus::Archived;
  p.confidential = true;
  p.created_at = "2026-01-02T03:04:05Z";
  p.updated_at = "2026-01-03T03:04:05.25Z";
  p.device_id = "dev";
  p.deleted_at = "2026-01-04T00:00:00Z";
  p.merged_into = "survivor";
  p.merged_ids = {"m1"};
  return p;
}

TEST(ProjectJson, Writer) {
  Project minimal;
  minimal.id = "i";
  minimal.name = "N";
  minimal.slug = "n";
  minimal.created_at = "2026-01-02T03:04:05Z";
  EXPECT_EQ(to_json(minimal),
            R"({"id":"i","name":"N","slug":"n","status":"active","confidential":false,)"
            R"("created_at":"2026-01-02T03:04:05Z"})");

  EXPECT_EQ(to_json(full_project()),
            R"({"id":"0b8e2f9a-7c1d-4e3f-9a2b-6c5d4e3f2a1b","name":"Shop API","slug":"shop-api",)"
            R"("aliases":["shop","storefront"],"party_id":"party-1","repo_path":"/home/u/src/shop",)"
            R"("status":"archived","confidential":true,"created_at":"2026-01-02T03:04:05Z",)"
            R"("updated_at":"2026-01-03T03:04:05.25Z","device_id":"dev","deleted_at":"2026-01-04T00:00:00Z",)"
            R"("merged_into":"survivor","merged_ids":["m1"]})");
}

TEST(ProjectJson, RoundTrip) {
  for (Project p : {full_project(), Project{"i", "N", "n", {}, {}, {}, ProjectStatus::Active, false, "t"}}) {
    auto back = from_json<Project>(to_json(p));
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, p);
  }
}

TEST(ProjectJson, ReaderDefaultsAndRefusals) {
  auto p = from_json<Project>(R"({"created_at":"t","slug":"s","name":"N","id":"i","party_id":null,"extra":1})");
  ASSERT_TRUE(p) << p.error().to_string();
  EXPECT_EQ(p->status, ProjectStatus::Active);
  EXPECT_FALSE(p->confidential);
  EXPECT_FALSE(p->party_id);
  EXPECT_TRUE(p->aliases.empty());
  EXPECT_TRUE(p->merged_ids.empty());

  struct Case {
    std::string_view json;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"id":"i","slug":"s","created_at":"t"})", "missing field `name`"},
      {R"({"id":"i","name":"N","created_at":"t"})", "missing field `slug`"},
      {R"({"id":"i","name":"N","slug":"s"})", "missing field `created_at`"},
      {R"({"name":"N","slug":"s","created_at":"t"})", "missing field `id`"},
      {R"({"id":"i","name":"N","slug":"s","created_at":"t","status":"Archived"})",
       "unknown variant `Archived`, expected `active` or `archived`"},
      {R"({"id":"i","name":"N","slug":"s","created_at":"t","status":null})",
       "invalid type: null, expected string or map"},
      {R"({"id":"i","name":"N","slug":"s","created_at":"t","aliases":null})",
       "invalid type: null, expected a sequence"},
      {R"({"id":"i","name":"N","slug":"s","created_at":"t","confidential":null})",
       "invalid type: null, expected a boolean"},
      {R"({"id":"i","name":"N","slug":"s","created_at":"t","id":"j"})", "duplicate field `id`"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<Project>(c.json), c.error) << c.json;
}

TEST(ProjectJson, ArrayForm) {
  const base::json::Reader held{nullptr, true};
  auto project = from_json<Project>(R"(["i","N","n"])", held);
  ASSERT_FALSE(project);
  EXPECT_EQ(project.error().message, "invalid length 8, expected struct Project with 14 elements");
  auto ok = from_json<Project>(R"(["i","N","n",[],null,null,"archived",true,"t"])", held);
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->status, ProjectStatus::Archived);

  auto view = from_json<ProjectView>(R"(["i"])", held);
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error().message, "invalid length 3, expected struct ProjectView with 5 elements");
  auto v = from_json<ProjectView>(R"(["i",null,null,"active"])", held);
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_FALSE(v->confidential);
}

TEST(ProjectStatusJson, Spellings) {
  EXPECT_EQ(*from_json<ProjectStatus>(R"("archived")"), ProjectStatus::Archived);
  EXPECT_EQ(*from_json<ProjectStatus>(R"({"active":null})"), ProjectStatus::Active);
  EXPECT_EQ(read_error<ProjectStatus>(R"("Archived")"), "unknown variant `Archived`, expected `active` or `archived`");
  EXPECT_EQ(read_error<ProjectStatus>(R"("done")"), "unknown variant `done`, expected `active` or `archived`");
  EXPECT_EQ(to_json(ProjectStatus::Archived), R"("archived")");
}

TEST(ProjectView, FromWithholdsNameAndSlugOfConfidentialProject) {
  const Project secret = full_project();
  const ProjectView hidden = ProjectView::from(secret);
  EXPECT_EQ(to_json(hidden), R"({"id":"0b8e2f9a-7c1d-4e3f-9a2b-6c5d4e3f2a1b","name":null,"slug":null,)"
                             R"("status":"archived","confidential":true})");

  Project open = full_project();
  open.confidential = false;
  open.status = ProjectStatus::Active;
  EXPECT_EQ(to_json(ProjectView::from(open)), R"({"id":"0b8e2f9a-7c1d-4e3f-9a2b-6c5d4e3f2a1b","name":"Shop API",)"
                                              R"("slug":"shop-api","status":"active","confidential":false})");
}

TEST(ProjectView, Reader) {
  auto v = from_json<ProjectView>(R"({"id":"i","status":"active"})");
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(*v, (ProjectView{"i", std::nullopt, std::nullopt, ProjectStatus::Active, false}));
  auto nulls = from_json<ProjectView>(R"({"id":"i","name":null,"slug":null,"status":"archived","confidential":true})");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->name);
  EXPECT_TRUE(nulls->confidential);
  EXPECT_EQ(read_error<ProjectView>(R"({"id":"i","name":"n"})"), "missing field `status`");
  EXPECT_EQ(read_error<ProjectView>(R"({"status":"active"})"), "missing field `id`");
}

TEST(ProjectDraft, ReaderAndWriter) {
  auto d = from_json<ProjectDraft>(R"({"name":"Shop","confidential":true,"status":"archived"})");
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_EQ(*d, (ProjectDraft{"Shop", std::nullopt, std::nullopt, {}}));
  EXPECT_EQ(read_error<ProjectDraft>(R"({"aliases":["a"]})"), "missing field `name`");
  EXPECT_EQ(read_error<ProjectDraft>(R"({"name":"n","aliases":null})"), "invalid type: null, expected a sequence");
  EXPECT_EQ(read_error<ProjectDraft>(R"({"name":"n","aliases":"a"})"),
            "invalid type: string \"a\", expected a sequence");
  EXPECT_EQ(read_error<ProjectDraft>(R"({"name":"n","party_id":null,"repo_path":null})"), "ok");

  EXPECT_EQ(to_json(ProjectDraft{"Shop", std::nullopt, std::nullopt, {}}), R"({"name":"Shop"})");
  ProjectDraft all{"Shop", "p", "/r", {"a", "b"}};
  EXPECT_EQ(to_json(all), R"({"name":"Shop","party_id":"p","repo_path":"/r","aliases":["a","b"]})");
  EXPECT_EQ(*from_json<ProjectDraft>(to_json(all)), all);
}

TEST(ProjectPatch, ReaderAndWriter) {
  auto empty = from_json<ProjectPatch>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, ProjectPatch{});
  EXPECT_TRUE(empty->is_empty());

  auto nulls = from_json<ProjectPatch>(R"({"name":null,"party_id":null,"status":null,"confidential":null})");
  ASSERT_TRUE(nulls) << nulls.error().to_string();
  EXPECT_TRUE(nulls->is_empty());

  // Both are carried; the vault decides which wins.
  auto both = from_json<ProjectPatch>(R"({"party_id":"p","clear_party_id":true})");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->party_id, std::optional<std::string>("p"));
  EXPECT_TRUE(both->clear_party_id);
  EXPECT_FALSE(both->is_empty());

  struct Case {
    std::string_view json;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"clear_party_id":null})", "invalid type: null, expected a boolean"},
      {R"({"clear_repo_path":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"add_aliases":null})", "invalid type: null, expected a sequence"},
      {R"({"remove_aliases":[null]})", "invalid type: null, expected a string"},
      {R"({"status":"Active"})", "unknown variant `Active`, expected `active` or `archived`"},
      {R"({"confidential":0})", "invalid type: integer `0`, expected a boolean"},
      {R"({"name":"a","name":"b"})", "duplicate field `name`"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<ProjectPatch>(c.json), c.error) << c.json;

  EXPECT_EQ(to_json(ProjectPatch{}), R"({"clear_party_id":false,"clear_repo_path":false})");
  ProjectPatch p;
  p.name = "New";
  p.clear_repo_path = true;
  p.status = ProjectStatus::Archived;
  p.add_aliases = {"old"};
  p.remove_aliases = {"older"};
  p.confidential = false;
  EXPECT_EQ(to_json(p), R"({"name":"New","clear_party_id":false,"clear_repo_path":true,"status":"archived",)"
                        R"("add_aliases":["old"],"remove_aliases":["older"],"confidential":false})");
  EXPECT_EQ(*from_json<ProjectPatch>(to_json(p)), p);
  // A patch that only sets confidential to false still asks for a change.
  ProjectPatch flag_only;
  flag_only.confidential = false;
  EXPECT_FALSE(flag_only.is_empty());
}

}  // namespace
}  // namespace tresk::proto
