#include "tresk/mcp/catalogue.hpp"

#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "tresk/base/json_writer.hpp"
#include "tresk/mcp/dispatch.hpp"
#include "tresk/mcp/reference.hpp"
#include "tresk/proto/templates.hpp"
#include "tresk/testing/source_dir.hpp"

namespace tresk::mcp {
namespace {

using tools::ToolDef;

const ToolDef& find(const std::vector<ToolDef>& defs, std::string_view name) {
  for (const auto& d : defs) {
    if (d.name == name) return d;
  }
  ADD_FAILURE() << "no tool " << name;
  static const ToolDef none;
  return none;
}

TEST(Catalogue, FortyUniqueToolsInOrderWithTheirHints) {
  const auto defs = tools::tool_defs();
  ASSERT_EQ(defs.size(), 40u);
  EXPECT_EQ(defs.front().name, "secret_status");
  EXPECT_EQ(defs.back().name, "secret_party_list");
  std::set<std::string> names;
  int read_only = 0, destructive = 0;
  for (const auto& d : defs) {
    EXPECT_TRUE(names.insert(d.name).second) << d.name;
    EXPECT_TRUE(d.name.starts_with("secret_")) << d.name;
    EXPECT_FALSE(d.read_only && d.destructive) << d.name;
    read_only += d.read_only;
    destructive += d.destructive;
    // Every schema is a closed object schema.
    const Value* type = d.input_schema.find("type");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(*type, Value("object"));
    EXPECT_EQ(*d.input_schema.find("additionalProperties"), Value(false)) << d.name;
    if (const Value* req = d.input_schema.find("required")) {
      EXPECT_FALSE(req->as_array()->empty()) << d.name;
    }
  }
  EXPECT_EQ(read_only, 12);
  EXPECT_EQ(destructive, 4);
  for (auto name : {"secret_rotate", "secret_delete", "secret_render_template", "secret_edit_field"}) {
    EXPECT_TRUE(find(defs, name).destructive) << name;
  }
  // Two builds are the same catalogue.
  const auto again = tools::tool_defs();
  for (std::size_t i = 0; i < defs.size(); ++i) {
    EXPECT_EQ(to_compact(tools::published_entry(defs[i])), to_compact(tools::published_entry(again[i])));
  }
}

TEST(Catalogue, PublishedEntriesAreSortedAndExact) {
  const auto defs = tools::tool_defs();
  EXPECT_EQ(to_compact(tools::published_entry(find(defs, "secret_lock"))),
            R"({"annotations":{"destructiveHint":false,"readOnlyHint":false,"title":"Lock the vault"},)"
            R"("description":"Lock the vault (forget the KEK until next unlock).",)"
            R"("inputSchema":{"additionalProperties":false,"properties":{},"type":"object"},)"
            R"("name":"secret_lock","title":"Lock the vault"})");
  EXPECT_EQ(to_compact(*find(defs, "secret_audit_log").input_schema.find("properties")->find("limit")),
            R"({"default":50,"maximum":1000,"minimum":1,"type":"integer"})");
  EXPECT_EQ(to_compact(find(defs, "secret_describe").input_schema),
            R"({"additionalProperties":false,"properties":{"name":{"type":"string"}},"required":["name"],"type":"object"})");
  EXPECT_EQ(to_compact(*find(defs, "secret_expiry_check").input_schema.find("properties")->find("within_days")),
            R"({"description":"Look-ahead window in days. Default 14.","maximum":3650,"minimum":0,"type":"integer"})");
  EXPECT_EQ(to_compact(*find(defs, "secret_set_approval").input_schema.find("required")), R"(["name","mode"])");
  EXPECT_EQ(to_compact(*find(defs, "secret_tag").input_schema.find("properties")->find("add")),
            R"({"description":"Tags to add.","items":{"type":"string"},"type":"array"})");
}

TEST(Catalogue, RequestToolsShareTheirDescriptionAndKinds) {
  const auto defs = tools::tool_defs();
  const auto& a = find(defs, "secret_request_from_user");
  const auto& b = find(defs, "secret_request_typed_from_user");
  EXPECT_EQ(a.description, b.description);
  EXPECT_EQ(&tools::request_from_user_description(), &tools::request_from_user_description());
  const std::string& d = a.description;
  const std::string hint = proto::templates::typed_fields_hint();
  EXPECT_EQ(d.size(), 673 + 622 + hint.size());
  EXPECT_TRUE(d.starts_with("Ask the user for a secret and store it"));
  EXPECT_TRUE(d.ends_with("collect anything left with `secret_add_field_from_user`."));
  EXPECT_NE(d.find("`fields` are the extras. " + hint + " Required fields for the kind"), std::string::npos);

  for (const auto* t : {&a, &b}) {
    const Value* kinds = t->input_schema.find("properties")->find("kind")->find("enum");
    ASSERT_NE(kinds, nullptr);
    ASSERT_EQ(kinds->as_array()->size(), 14u);
    EXPECT_EQ(kinds->as_array()->front(), Value("login"));
    EXPECT_EQ(kinds->as_array()->back(), Value("generic"));
    EXPECT_EQ(*t->input_schema.find("properties")->find("fields"), tools::fields_arg_schema());
  }
  EXPECT_NE(a.input_schema.find("properties")->find("kind")->find("description"), nullptr);
  EXPECT_EQ(b.input_schema.find("properties")->find("kind")->find("description"), nullptr);
  EXPECT_EQ(to_compact(*tools::fields_arg_schema().find("items")->find("required")), R"(["slug","kind"])");
}

TEST(Catalogue, IsDeclaredMatchesExactNamesOnly) {
  EXPECT_TRUE(tools::is_declared("secret_status"));
  EXPECT_TRUE(tools::is_declared("secret_party_list"));
  for (auto name : {"SECRET_STATUS", "secret_status ", "", "secret_get"}) EXPECT_FALSE(tools::is_declared(name));
}

TEST(Catalogue, EveryToolHasOneDispatchArmInCatalogueOrder) {
  const auto defs = tools::tool_defs();
  const auto arms = dispatch_table();
  ASSERT_EQ(arms.size(), defs.size());
  for (std::size_t i = 0; i < defs.size(); ++i) EXPECT_EQ(arms[i].name, defs[i].name);
}

TEST(Catalogue, InstructionsAreOneLine) {
  const auto text = tools::instructions();
  EXPECT_TRUE(text.starts_with("Manage secrets safely. BEFORE asking"));
  EXPECT_TRUE(text.ends_with("never type, paste or ask for the password yourself."));
  EXPECT_EQ(text.find('\n'), std::string_view::npos);
  // The form made at compile time is the writer's, byte for byte.
  std::string written;
  base::json::Writer<std::string>(written).string(text);
  EXPECT_EQ(tools::instructions_json(), written);
}

TEST(ReferenceDocument, LayoutFollowsTheCatalogue) {
  const std::string doc = reference_document();
  EXPECT_TRUE(doc.starts_with("<!-- GENERATED FILE — do not edit by hand.\n     Regenerate: "));
  EXPECT_NE(doc.find(" -->\n\n# Vantrel MCP API\n\n"), std::string::npos);
  EXPECT_NE(doc.find("\n## Deliberately absent\n\n"), std::string::npos);
  const auto tools_at = doc.find("\n## Tools (40)\n\n");
  ASSERT_NE(tools_at, std::string::npos);
  // Sections sort by name, whatever the catalogue order.
  EXPECT_EQ(doc.find("### `", tools_at), doc.find("### `secret_add_field_from_user` — Add a sub-field\n\n"));
  EXPECT_GT(doc.find("### `secret_unlock`"), doc.find("### `secret_tag`"));
  EXPECT_NE(doc.find("### `secret_lock` — Lock the vault\n\n*Write — additive or reversible.*\n\n"
                     "Lock the vault (forget the KEK until next unlock).\n\nInput schema:\n\n```json\n{\n"
                     "  \"additionalProperties\": false,\n  \"properties\": {},\n  \"type\": \"object\"\n}\n```\n\n"),
            std::string::npos);
  EXPECT_TRUE(doc.ends_with("}\n```\n\n"));
  EXPECT_EQ(doc, reference_document());
}

TEST(ReferenceDocument, HintSentencesPreferReadOnly) {
  std::vector<ToolDef> defs(3);
  defs[0] = {"b_both", "Both", "x", Value(Object{}), true, true};
  defs[1] = {"a_destructive", "Gone", "y", Value(Object{}), false, true};
  defs[2] = {"c_write", "Write", "z", Value(Object{}), false, false};
  const std::string doc = reference_document(defs);
  EXPECT_NE(doc.find("## Tools (3)\n\n### `a_destructive` — Gone\n\n*Destructive — overwrites or discards something.*"),
            std::string::npos);
  EXPECT_NE(doc.find("### `b_both` — Both\n\n*Read-only — returns metadata, changes nothing.*"), std::string::npos);
  EXPECT_NE(doc.find("### `c_write` — Write\n\n*Write — additive or reversible.*"), std::string::npos);
}

// The checked-in copy is what the program prints; regenerate it with the
// command in its header when the catalogue changes.
TEST(ReferenceDocument, CheckedInCopyHasNotDrifted) {
  std::ifstream in(std::string(TRESK_SOURCE_DIR) + "/docs/mcp-api.md", std::ios::binary);
  ASSERT_TRUE(in) << "docs/mcp-api.md is missing";
  std::ostringstream s;
  s << in.rdbuf();
  EXPECT_TRUE(s.str() == reference_document())
      << "docs/mcp-api.md differs from `tresk-mcp --dump-tools-md`; regenerate it";
}

}  // namespace
}  // namespace tresk::mcp
