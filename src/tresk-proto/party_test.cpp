#include "tresk/proto/party.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tresk/base/testing/json_read_error.hpp"
#include "tresk/base/json.hpp"

namespace tresk::proto {
namespace {

using base::json::from_json;
using base::json::to_json;
using base::testing::read_error;

Party full_party() {
  Party p;
  p.id = "6f1c2a4e-9d3b-4c1a-8e2f-0a1b2c3d4e5f";
  p.kind = PartyKind::Organization;
  p.name = "Acme";
  p.legal_name = "Acme Corporation Ltd";
  p.domain = "acme.example";
  p.title = "Vendor";
  p.email = "ops@acme.example";
  p.phone = "+44 20 7946 0000";
  p.created_at = "2026-01-02T03:04:05Z";
  p.updated_at = "2026-02-03T04:05:06.5Z";
  p.device_id = "dev-1";
  p.deleted_at = "2026-03-04T05:06:07Z";
  p.aliases = {"ACME", "Acme Inc"};
  p.merged_into = "other-id";
  p.merged_ids = {"a", "b"};
  return p;
}

TEST(PartyJson, WritesOnlyWhatIsPresentInDeclarationOrder) {
  Party minimal;
  minimal.id = "p1";
  minimal.kind = PartyKind::Person;
  minimal.name = "Ada";
  minimal.created_at = "2026-01-02T03:04:05Z";
  EXPECT_EQ(to_json(minimal), R"({"id":"p1","kind":"person","name":"Ada","created_at":"2026-01-02T03:04:05Z"})");

  EXPECT_EQ(to_json(full_party()),
            R"({"id":"6f1c2a4e-9d3b-4c1a-8e2f-0a1b2c3d4e5f","kind":"organization","name":"Acme",)"
            R"("legal_name":"Acme Corporation Ltd","domain":"acme.example","title":"Vendor",)"
            R"("email":"ops@acme.example","phone":"+44 20 7946 0000","created_at":"2026-01-02T03:04:05Z",)"
            R"("updated_at":"2026-02-03T04:05:06.5Z","device_id":"dev-1","deleted_at":"2026-03-04T05:06:07Z",)"
            R"("aliases":["ACME","Acme Inc"],"merged_into":"other-id","merged_ids":["a","b"]})");
}

TEST(PartyJson, RoundTripsWithAndWithoutLists) {
  Party full = full_party();
  auto back = from_json<Party>(to_json(full));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, full);

  Party bare = full_party();
  bare.aliases.clear();
  bare.merged_ids.clear();
  bare.email.reset();
  const std::string text = to_json(bare);
  EXPECT_EQ(text.find("aliases"), std::string::npos);
  EXPECT_EQ(text.find("merged_ids"), std::string::npos);
  EXPECT_EQ(text.find("email"), std::string::npos);
  auto again = from_json<Party>(text);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(*again, bare);
}

TEST(PartyJson, ReaderRefusals) {
  struct Case {
    std::string_view json;
    std::string_view error;
  };
  const Case cases[] = {
      // Required keys are checked in declaration order.
      {R"({})", "missing field `id`"},
      {R"({"id":"p"})", "missing field `kind`"},
      {R"({"id":"p","kind":"person"})", "missing field `name`"},
      {R"({"id":"p","kind":"person","name":"n","legal_name":"l","domain":"d","title":"t","email":"e",)"
       R"("phone":"ph","updated_at":"u","device_id":"dv","deleted_at":"x","aliases":["a"],"merged_into":"m",)"
       R"("merged_ids":["i"]})",
       "missing field `created_at`"},
      {R"({"id":"p","kind":"person","name":null,"created_at":"t"})", "invalid type: null, expected a string"},
      {R"({"id":"p","kind":"person","name":"n","name":"m","created_at":"t"})", "duplicate field `name`"},
      {R"({"id":"p","kind":"person","name":"n","created_at":"t","aliases":null})",
       "invalid type: null, expected a sequence"},
      {R"({"id":"p","kind":"person","name":"n","created_at":"t","aliases":[1]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"id":"p","kind":"org","name":"n","created_at":"t"})",
       "unknown variant `org`, expected `organization` or `person`"},
      {R"({"id":"p","kind":"Organization","name":"n","created_at":"t"})",
       "unknown variant `Organization`, expected `organization` or `person`"},
      {R"("p")", "invalid type: string \"p\", expected struct Party"},
      {R"(null)", "invalid type: null, expected struct Party"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<Party>(c.json), c.error) << c.json;
}

TEST(PartyJson, ReaderTakesNullOptionalsAsAbsentAndSkipsUnknownKeys) {
  auto p = from_json<Party>(
      R"({"created_at":"t","email":null,"name":"n","future_key":{"x":[1,2]},"kind":"organization","id":"p",)"
      R"("merged_into":null})");
  ASSERT_TRUE(p) << p.error().to_string();
  EXPECT_EQ(p->id, "p");
  EXPECT_EQ(p->kind, PartyKind::Organization);
  EXPECT_FALSE(p->email);
  EXPECT_FALSE(p->merged_into);
  EXPECT_TRUE(p->aliases.empty());
}

// Clients read results as held content, where the array form is allowed
// and a defaulted field may be left off its end.
TEST(PartyJson, ArrayForm) {
  const base::json::Reader held{nullptr, true};
  auto read = [&](std::string_view text) {
    auto r = from_json<Party>(text, held);
    return r ? std::string("ok") : std::string(r.error().message.view());
  };
  EXPECT_EQ(read(R"(["p","person","Ada"])"), "invalid length 8, expected struct Party with 15 elements");
  EXPECT_EQ(read(R"(["p","person","Ada",null,null,null,null,null,"t"])"), "ok");
  EXPECT_EQ(read(R"(["p","person","Ada",null,null,null,null,null,"t",null,null,null,[],null,[],"extra"])"),
            "invalid length 16, expected 15 elements in sequence");
  auto p = from_json<Party>(R"(["p","person","Ada",null,null,"CTO",null,null,"t"])", held);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->title, std::optional<std::string>("CTO"));
  EXPECT_TRUE(p->aliases.empty());

  auto view = from_json<PartyView>(R"(["p","organization","Acme"])", held);
  ASSERT_TRUE(view) << view.error().to_string();
  EXPECT_FALSE(view->title);
}

TEST(PartyKindJson, AcceptsExactSpellingsAndUnitObjects) {
  struct Case {
    std::string_view json;
    std::string_view outcome;
  };
  const Case cases[] = {
      {R"("organization")", "ok"},
      {R"("person")", "ok"},
      {R"({"person":null})", "ok"},
      {R"("organisation")", "unknown variant `organisation`, expected `organization` or `person`"},
      {R"("PERSON")", "unknown variant `PERSON`, expected `organization` or `person`"},
      {R"(" person")", "unknown variant ` person`, expected `organization` or `person`"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"person":null,"organization":null})", "invalid value: map, expected map with a single key"},
      {R"({"robot":null})", "unknown variant `robot`, expected `organization` or `person`"},
      {R"(null)", "invalid type: null, expected string or map"},
      {R"(1)", "invalid type: integer `1`, expected string or map"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<PartyKind>(c.json), c.outcome) << c.json;
  EXPECT_EQ(*from_json<PartyKind>(R"({"person":null})"), PartyKind::Person);
  EXPECT_EQ(to_json(PartyKind::Organization), R"("organization")");
}

TEST(PartyView, CarriesNoContactDetails) {
  const PartyView org = PartyView::from(full_party());
  EXPECT_EQ(to_json(org), R"({"id":"6f1c2a4e-9d3b-4c1a-8e2f-0a1b2c3d4e5f","kind":"organization","name":"Acme",)"
                          R"("title":"Vendor"})");

  Party person = full_party();
  person.kind = PartyKind::Person;
  person.title.reset();
  EXPECT_EQ(to_json(PartyView::from(person)),
            R"({"id":"6f1c2a4e-9d3b-4c1a-8e2f-0a1b2c3d4e5f","kind":"person","name":"Acme"})");
}

TEST(PartyView, Reader) {
  auto v = from_json<PartyView>(R"({"name":"n","kind":"person","id":"i","email":"leak@example.com","title":null})");
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(*v, (PartyView{"i", PartyKind::Person, "n", std::nullopt}));
  EXPECT_EQ(read_error<PartyView>(R"({"id":"i","kind":"person"})"), "missing field `name`");
  EXPECT_EQ(read_error<PartyView>(R"({"name":"n","kind":"person"})"), "missing field `id`");
}

TEST(PartyDraft, ReaderAndWriter) {
  auto d = from_json<PartyDraft>(R"({"name":" Acme ","kind":"organization","aliases":["x"],"email":""})");
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_EQ(d->name, " Acme ");  // the vault trims; the reader keeps text as it came
  EXPECT_EQ(d->email, std::optional<std::string>(""));  // an empty text is given, not absent
  EXPECT_FALSE(d->phone);

  EXPECT_EQ(read_error<PartyDraft>(R"({"name":"Acme"})"), "missing field `kind`");
  EXPECT_EQ(read_error<PartyDraft>(R"({"kind":"person"})"), "missing field `name`");
  EXPECT_EQ(read_error<PartyDraft>(R"({})"), "missing field `kind`");
  EXPECT_EQ(read_error<PartyDraft>(R"({"kind":"person","name":"a","phone":7})"),
            "invalid type: integer `7`, expected a string");

  PartyDraft w{PartyKind::Person, "Ada", std::nullopt, std::nullopt, "CTO", std::nullopt, "123"};
  EXPECT_EQ(to_json(w), R"({"kind":"person","name":"Ada","title":"CTO","phone":"123"})");
  EXPECT_EQ(*from_json<PartyDraft>(to_json(w)), w);
}

TEST(PartyPatch, ReaderAndWriter) {
  auto empty = from_json<PartyPatch>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, PartyPatch{});

  // Both are carried; the vault lets the flag win.
  auto both = from_json<PartyPatch>(R"({"email":"a@b.example","clear_email":true})");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->email, std::optional<std::string>("a@b.example"));
  EXPECT_TRUE(both->clear_email);
  EXPECT_FALSE(both->clear_phone);

  EXPECT_EQ(read_error<PartyPatch>(R"({"clear_title":"yes"})"),
            "invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(read_error<PartyPatch>(R"({"clear_title":null})"), "invalid type: null, expected a boolean");
  EXPECT_EQ(read_error<PartyPatch>(R"({"clear_title":1})"), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(read_error<PartyPatch>(R"({"name":null,"kind":"person","aliases":["x"]})"), "ok");

  EXPECT_EQ(to_json(PartyPatch{}),
            R"({"clear_legal_name":false,"clear_domain":false,"clear_title":false,"clear_email":false,)"
            R"("clear_phone":false})");
  PartyPatch p;
  p.name = "New";
  p.domain = "d.example";
  p.clear_phone = true;
  EXPECT_EQ(to_json(p), R"({"name":"New","clear_legal_name":false,"domain":"d.example","clear_domain":false,)"
                        R"("clear_title":false,"clear_email":false,"clear_phone":true})");
  EXPECT_EQ(*from_json<PartyPatch>(to_json(p)), p);
}

}  // namespace
}  // namespace tresk::proto
