// The method catalogue: every method read in its object and array forms,
// with its defaults, null rules and role group (one table row per method),
// and the parameter edge cases with their exact texts.
#include "tresk/proto/wire/request.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tresk/base/json_document.hpp"

namespace tresk::proto::ipc {
namespace {

// Checks how the request reader turns a method object or its array form into a Method, and the
// exact fault text when it can't. kRows holds one row per method as JSON text; the table test cuts
// those texts into members, then drops, repeats, reorders or nulls them and joins them again, so
// one row drives many readings. Row i must describe catalogue entry i, because names, role groups
// and variant indexes are looked up by that position. The later tests cover single faults,
// defaults and values the table can't show. Each reading goes through read_method, which wraps the
// text in a full request first.
struct MethodRow {
  // The name as it stands in the "method" key; it must equal method_name_at for the row's index.
  const char* wire;
  // Decides what declared_role gives for the minimal form: nothing for None, Mcp for DefaultMcp,
  // and Cli for Required, where the minimal text has to spell the role out.
  RoleParam group;
  // Each member listed here is also left out once, and the reader must then name it as missing, so
  // an optional parameter in this text would fail the test.
  const char* minimal;  // the required parameters only (role "cli" where required)
  // The order matters: the array form is built from these values by position, so two swapped
  // members would be read into each other's places. The role is "ui" so that it differs from both
  // the default and the minimal text.
  const char* full;     // every parameter, in declaration order (role "ui")
  // Every other member of full must refuse null. Having a default isn't enough to be listed:
  // offset in audit reads as 0 when missing, yet a null offset is a type fault.
  std::vector<std::string> null_ok;  // parameters that take null as absent
  // Shares no key with minimal, since the two are joined into one object and a shared key would be
  // a duplicate. For audit, {"limit":20,"offset":0} must read the same as {"limit":20}.
  const char* defaults;  // what each missing parameter reads as
};

// One row per method, in catalogue order.
const std::vector<MethodRow> kRows = {
    {"status", RoleParam::None, R"({})", R"({})", {}, R"({})"},
    {"unlock", RoleParam::None, R"({"passphrase":"c2VjcmV0"})", R"({"passphrase":"c2VjcmV0"})", {}, R"({})"},
    {"lock", RoleParam::None, R"({})", R"({})", {}, R"({})"},
    {"list", RoleParam::DefaultMcp, R"({})", R"({"role":"ui","scope":"s","cwd":"s","project_only":true,"filter":{"provider":"aws"}})", {"scope", "cwd"}, R"({"role":"mcp","scope":null,"cwd":null,"project_only":false,"filter":{}})"},
    {"add", RoleParam::None, R"({"name":"s","kind":"login","value_b64":"c2VjcmV0"})", R"({"name":"s","kind":"login","scope":"s","purpose":"s","value_b64":"c2VjcmV0"})", {"scope", "purpose"}, R"({"scope":null,"purpose":null})"},
    {"update", RoleParam::None, R"({"name":"s","value_b64":"c2VjcmV0"})", R"({"name":"s","value_b64":"c2VjcmV0"})", {}, R"({})"},
    {"capture", RoleParam::Required, R"({"name":"s","value_b64":"c2VjcmV0","role":"cli"})", R"({"name":"s","value_b64":"c2VjcmV0","session_id":"s","role":"ui"})", {"session_id"}, R"({"session_id":null})"},
    {"delete", RoleParam::None, R"({"name":"s"})", R"({"name":"s"})", {}, R"({})"},
    {"restore", RoleParam::None, R"({"name":"s"})", R"({"name":"s"})", {}, R"({})"},
    {"list_deleted", RoleParam::None, R"({})", R"({})", {}, R"({})"},
    {"purge_prepare", RoleParam::None, R"({"name":"s"})", R"({"name":"s"})", {}, R"({})"},
    {"purge", RoleParam::None, R"({"name":"s","confirm_token":"s"})", R"({"name":"s","confirm_token":"s"})", {}, R"({})"},
    {"resolve", RoleParam::Required, R"({"name":"s","role":"cli"})", R"({"name":"s","role":"ui","session_id":"s","field":"s"})", {"session_id", "field"}, R"({"session_id":null,"field":null})"},
    {"audit", RoleParam::None, R"({"limit":20})", R"({"limit":20,"offset":20})", {}, R"({"offset":0})"},
    {"scrub_register", RoleParam::DefaultMcp, R"({"session_id":"s","names":["a","b"]})", R"({"session_id":"s","names":["a","b"],"cwd":"s","agent_id":"s","role":"ui"})", {"cwd", "agent_id"}, R"({"cwd":null,"agent_id":null,"role":"mcp"})"},
    {"scrub_fetch", RoleParam::Required, R"({"session_id":"s","role":"cli"})", R"({"session_id":"s","role":"ui"})", {}, R"({})"},
    {"reveal", RoleParam::Required, R"({"name":"s","role":"cli"})", R"({"name":"s","role":"ui","purpose":"clipboard","field":"s"})", {"field"}, R"({"purpose":"display","field":null})"},
    {"secret_set_never_reveal", RoleParam::Required, R"({"name":"s","value":true,"role":"cli"})", R"({"name":"s","value":true,"role":"ui"})", {}, R"({})"},
    {"secret_set_approval", RoleParam::Required, R"({"name":"s","mode":"never","role":"cli"})", R"({"name":"s","mode":"never","role":"ui"})", {}, R"({})"},
    {"secret_set_acl", RoleParam::Required, R"({"name":"s","allowed_paths":["a","b"],"role":"cli"})", R"({"name":"s","allowed_paths":["a","b"],"role":"ui"})", {}, R"({})"},
    {"secret_set_inventory", RoleParam::Required, R"({"name":"s","patch":{"provider":"aws"},"role":"cli"})", R"({"name":"s","patch":{"provider":"aws"},"role":"ui"})", {}, R"({})"},
    {"secret_set_field", RoleParam::Required, R"({"name":"s","field":"s","kind":"url","value_b64":"c2VjcmV0","role":"cli"})", R"({"name":"s","field":"s","kind":"url","label":"s","value_b64":"c2VjcmV0","role":"ui"})", {"label"}, R"({"label":null})"},
    {"secret_merge_field", RoleParam::Required, R"({"source":"s","target":"s","field":"s","kind":"url","role":"cli"})", R"({"source":"s","source_field":"s","target":"s","field":"s","kind":"url","label":"s","consume":true,"role":"ui"})", {"source_field", "label"}, R"({"source_field":null,"label":null,"consume":false})"},
    {"secret_retype", RoleParam::Required, R"({"name":"s","kind":"login","role":"cli"})", R"({"name":"s","kind":"login","role":"ui"})", {}, R"({})"},
    {"secret_remove_field", RoleParam::Required, R"({"name":"s","field":"s","role":"cli"})", R"({"name":"s","field":"s","role":"ui"})", {}, R"({})"},
    {"secret_edit_field", RoleParam::Required, R"({"name":"s","field":"s","role":"cli"})", R"({"name":"s","field":"s","new_name":"s","new_kind":"url","new_label":"s","clear_label":true,"role":"ui"})", {"new_name", "new_kind", "new_label"}, R"({"new_name":null,"new_kind":null,"new_label":null,"clear_label":false})"},
    {"secret_reorder_fields", RoleParam::DefaultMcp, R"({"name":"s","order":["a","b"]})", R"({"name":"s","order":["a","b"],"role":"ui"})", {}, R"({"role":"mcp"})"},
    {"add_with_fields", RoleParam::None, R"({"name":"s","kind":"login","value_b64":"c2VjcmV0","fields":[{"slug":"u","kind":"text","value_b64":"dg=="}]})", R"({"name":"s","kind":"login","scope":"s","purpose":"s","value_b64":"c2VjcmV0","fields":[{"slug":"u","kind":"text","value_b64":"dg=="}]})", {"scope", "purpose"}, R"({"scope":null,"purpose":null})"},
    {"add_field_with_value", RoleParam::None, R"({"name":"s","field":"s","kind":"url","value_b64":"c2VjcmV0"})", R"({"name":"s","field":"s","kind":"url","label":"s","value_b64":"c2VjcmV0"})", {"label"}, R"({"label":null})"},
    {"request_reveal", RoleParam::Required, R"({"name":"s","reason":"s","role":"cli"})", R"({"name":"s","reason":"s","role":"ui"})", {}, R"({})"},
    {"pending_reveal_requests", RoleParam::Required, R"({"role":"cli"})", R"({"role":"ui"})", {}, R"({})"},
    {"reveal_request_dismiss", RoleParam::Required, R"({"request_id":"s","role":"cli"})", R"({"request_id":"s","role":"ui"})", {}, R"({})"},
    {"render_template", RoleParam::Required, R"({"template_path":"s","dest_path":"s","role":"cli"})", R"({"template_path":"s","dest_path":"s","gitignore":false,"session_id":"s","role":"ui"})", {"session_id"}, R"({"gitignore":true,"session_id":null})"},
    {"taint_check", RoleParam::None, R"({"path":"s"})", R"({"path":"s"})", {}, R"({})"},
    {"pending_approvals", RoleParam::Required, R"({"role":"cli"})", R"({"role":"ui"})", {}, R"({})"},
    {"approval_decide", RoleParam::Required, R"({"request_id":"s","approve":true,"role":"cli"})", R"({"request_id":"s","approve":true,"ttl_secs":7,"once":true,"role":"ui"})", {"ttl_secs"}, R"({"ttl_secs":null,"once":false})"},
    {"approve", RoleParam::Required, R"({"name":"s","role":"cli"})", R"({"name":"s","session_id":"s","ttl_secs":7,"once":true,"role":"ui"})", {"session_id", "ttl_secs"}, R"({"session_id":null,"ttl_secs":null,"once":false})"},
    {"request_access", RoleParam::Required, R"({"name":"s","reason":"s","role":"cli"})", R"({"name":"s","reason":"s","session_id":"s","cwd":"s","role":"ui"})", {"session_id", "cwd"}, R"({"session_id":null,"cwd":null})"},
    {"list_grants", RoleParam::Required, R"({"role":"cli"})", R"({"session_id":"s","role":"ui"})", {"session_id"}, R"({"session_id":null})"},
    {"release_grants", RoleParam::Required, R"({"role":"cli"})", R"({"name":"s","session_id":"s","role":"ui"})", {"name", "session_id"}, R"({"name":null,"session_id":null})"},
    {"describe", RoleParam::DefaultMcp, R"({"name":"s"})", R"({"name":"s","role":"ui"})", {}, R"({"role":"mcp"})"},
    {"update_metadata", RoleParam::DefaultMcp, R"({"name":"s"})", R"({"name":"s","add_tags":["a","b"],"remove_tags":["a","b"],"notes":"s","clear_notes":true,"env":"prod","clear_env":true,"tier":"paid","clear_tier":true,"expires_at":"s","clear_expires_at":true,"pinned":true,"role":"ui"})", {"notes", "env", "tier", "expires_at", "pinned"}, R"({"add_tags":[],"remove_tags":[],"notes":null,"clear_notes":false,"env":null,"clear_env":false,"tier":null,"clear_tier":false,"expires_at":null,"clear_expires_at":false,"pinned":null,"role":"mcp"})"},
    {"secret_history_list", RoleParam::Required, R"({"name":"s","role":"cli"})", R"({"name":"s","role":"ui"})", {}, R"({})"},
    {"secret_history_restore", RoleParam::Required, R"({"name":"s","index":7,"role":"cli"})", R"({"name":"s","index":7,"role":"ui"})", {}, R"({})"},
    {"secret_duplicate", RoleParam::Required, R"({"name":"s","new_name":"s","role":"cli"})", R"({"name":"s","new_name":"s","role":"ui"})", {}, R"({})"},
    {"update_basics", RoleParam::None, R"({"name":"s"})", R"({"name":"s","purpose":"s","clear_purpose":true,"scope":"s","clear_scope":true})", {"purpose", "scope"}, R"({"purpose":null,"clear_purpose":false,"scope":null,"clear_scope":false})"},
    {"set_rotation", RoleParam::None, R"({"name":"s"})", R"({"name":"s","interval_days":7,"clear":true})", {"interval_days"}, R"({"interval_days":null,"clear":false})"},
    {"rotation_due", RoleParam::None, R"({"within_days":-3})", R"({"within_days":-3})", {}, R"({})"},
    {"secret_strength_report", RoleParam::DefaultMcp, R"({})", R"({"role":"ui"})", {}, R"({"role":"mcp"})"},
    {"backup_export", RoleParam::DefaultMcp, R"({"dest":"s","backup_passphrase":"c2VjcmV0"})", R"({"dest":"s","backup_passphrase":"c2VjcmV0","force":true,"role":"ui"})", {}, R"({"force":false,"role":"mcp"})"},
    {"backup_import", RoleParam::DefaultMcp, R"({"src":"s","backup_passphrase":"c2VjcmV0","on_conflict":"s"})", R"({"src":"s","backup_passphrase":"c2VjcmV0","on_conflict":"s","role":"ui"})", {}, R"({"role":"mcp"})"},
    {"rotate_passphrase", RoleParam::DefaultMcp, R"({"new_passphrase":"c2VjcmV0"})", R"({"new_passphrase":"c2VjcmV0","role":"ui"})", {}, R"({"role":"mcp"})"},
    {"pair_init_start", RoleParam::Required, R"({"relay_url":"s","session_id":"s","role":"cli"})", R"({"relay_url":"s","session_id":"s","role":"ui","force":true})", {}, R"({"force":false})"},
    {"pair_init_finish", RoleParam::Required, R"({"pair_session":"s","peer_msg_b64":"s","role":"cli"})", R"({"pair_session":"s","peer_msg_b64":"s","role":"ui"})", {}, R"({})"},
    {"pair_accept_start", RoleParam::Required, R"({"pairing_code":"c2VjcmV0","role":"cli"})", R"({"pairing_code":"c2VjcmV0","role":"ui","force":true})", {}, R"({"force":false})"},
    {"pair_accept_finish", RoleParam::Required, R"({"pair_session":"s","peer_msg_b64":"s","sealed_handoff_b64":"s","role":"cli"})", R"({"pair_session":"s","peer_msg_b64":"s","sealed_handoff_b64":"s","role":"ui"})", {}, R"({})"},
    {"sync_status", RoleParam::DefaultMcp, R"({})", R"({"role":"ui"})", {}, R"({"role":"mcp"})"},
    {"sync_forget", RoleParam::Required, R"({"role":"cli"})", R"({"role":"ui"})", {}, R"({})"},
    {"sync_configure", RoleParam::Required, R"({"role":"cli"})", R"({"relay_url":"s","clear_relay_url":true,"bearer_token":"c2VjcmV0","clear_bearer_token":true,"role":"ui"})", {"relay_url", "bearer_token"}, R"({"relay_url":null,"clear_relay_url":false,"bearer_token":null,"clear_bearer_token":false})"},
    {"sync_now", RoleParam::Required, R"({"role":"cli"})", R"({"role":"ui"})", {}, R"({})"},
    {"capabilities", RoleParam::Required, R"({"role":"cli"})", R"({"role":"ui"})", {}, R"({})"},
    {"first_run_commit", RoleParam::Required, R"({"passphrase":"c2VjcmV0","unlock_method":"keystore","role":"cli"})", R"({"passphrase":"c2VjcmV0","unlock_method":"keystore","first_secret":{"name":"N","kind":"api_key","value_b64":"dg==","purpose":"p"},"role":"ui"})", {"first_secret"}, R"({"first_secret":null})"},
    {"restash_keychain", RoleParam::Required, R"({"passphrase":"c2VjcmV0","unlock_method":"keystore","role":"cli"})", R"({"passphrase":"c2VjcmV0","unlock_method":"keystore","role":"ui"})", {}, R"({})"},
    {"unlock_method_status", RoleParam::Required, R"({"role":"cli"})", R"({"role":"ui"})", {}, R"({})"},
    {"try_auto_restash", RoleParam::Required, R"({"unlock_method":"keystore","role":"cli"})", R"({"unlock_method":"keystore","role":"ui"})", {}, R"({})"},
    {"party_create", RoleParam::Required, R"({"draft":{"kind":"organization","name":"Acme"},"role":"cli"})", R"({"draft":{"kind":"organization","name":"Acme"},"role":"ui"})", {}, R"({})"},
    {"party_list", RoleParam::Required, R"({"role":"cli"})", R"({"role":"ui"})", {}, R"({})"},
    {"party_describe", RoleParam::Required, R"({"id":"s","role":"cli"})", R"({"id":"s","role":"ui"})", {}, R"({})"},
    {"party_update", RoleParam::Required, R"({"id":"s","patch":{"name":"B"},"role":"cli"})", R"({"id":"s","patch":{"name":"B"},"role":"ui"})", {}, R"({})"},
    {"project_create", RoleParam::Required, R"({"draft":{"name":"P"},"role":"cli"})", R"({"draft":{"name":"P"},"role":"ui"})", {}, R"({})"},
    {"project_list", RoleParam::Required, R"({"role":"cli"})", R"({"role":"ui"})", {}, R"({})"},
    {"project_describe", RoleParam::Required, R"({"id":"s","role":"cli"})", R"({"id":"s","role":"ui"})", {}, R"({})"},
    {"project_update", RoleParam::Required, R"({"id":"s","patch":{"name":"Q"},"role":"cli"})", R"({"id":"s","patch":{"name":"Q"},"role":"ui"})", {}, R"({})"},
    {"space_create", RoleParam::Required, R"({"draft":{"name":"S"},"role":"cli"})", R"({"draft":{"name":"S"},"role":"ui"})", {}, R"({})"},
    {"space_list", RoleParam::Required, R"({"role":"cli"})", R"({"role":"ui"})", {}, R"({})"},
    {"space_update", RoleParam::Required, R"({"id":"s","patch":{"name":"T"},"role":"cli"})", R"({"id":"s","patch":{"name":"T"},"role":"ui"})", {}, R"({})"},
    {"space_delete", RoleParam::Required, R"({"id":"s","role":"cli"})", R"({"id":"s","role":"ui"})", {}, R"({})"},
    {"entity_merge", RoleParam::Required, R"({"kind":"project","survivor_id":"s","absorbed_ids":["a","b"],"role":"cli"})", R"({"kind":"project","survivor_id":"s","absorbed_ids":["a","b"],"apply":true,"role":"ui"})", {}, R"({"apply":false})"},
    {"project_delete", RoleParam::Required, R"({"id":"s","role":"cli"})", R"({"id":"s","role":"ui"})", {}, R"({})"},
    {"party_delete", RoleParam::Required, R"({"id":"s","role":"cli"})", R"({"id":"s","role":"ui"})", {}, R"({})"},
    {"breach_check", RoleParam::DefaultMcp, R"({})", R"({"names":["a","b"],"role":"ui"})", {"names"}, R"({"names":null,"role":"mcp"})"},
    {"browser_candidates", RoleParam::DefaultMcp, R"({"origin":"s"})", R"({"origin":"s","query":"s","role":"ui"})", {"query"}, R"({"query":null,"role":"mcp"})"},
    {"browser_fill", RoleParam::DefaultMcp, R"({"name":"s","origin":"s","fields":["username","otp"]})", R"({"name":"s","origin":"s","tab_id":-3,"fields":["username","otp"],"initiator":"agent","request_id":"s","link_origin":true,"role":"ui"})", {"tab_id", "request_id"}, R"({"tab_id":null,"initiator":"user","request_id":null,"link_origin":false,"role":"mcp"})"},
    {"browser_save_login", RoleParam::DefaultMcp, R"({"origin":"s","username_b64":"c2VjcmV0","password_b64":"c2VjcmV0"})", R"({"origin":"s","name":"s","username_b64":"c2VjcmV0","password_b64":"c2VjcmV0","role":"ui"})", {"name"}, R"({"name":null,"role":"mcp"})"},
    {"browser_tab_event", RoleParam::DefaultMcp, R"({"tab_id":-3,"event":"closed"})", R"({"tab_id":-3,"event":"closed","origin":"s","role":"ui"})", {"origin"}, R"({"origin":null,"role":"mcp"})"},
    {"browser_taint_check", RoleParam::None, R"({})", R"({"tab_id":-3})", {"tab_id"}, R"({"tab_id":null})"},
    {"browser_fill_request", RoleParam::DefaultMcp, R"({"name":"s"})", R"({"name":"s","tab_id":-3,"reason":"s","role":"ui"})", {"tab_id", "reason"}, R"({"tab_id":null,"reason":null,"role":"mcp"})"},
    {"browser_pending_requests", RoleParam::DefaultMcp, R"({})", R"({"role":"ui"})", {}, R"({"role":"mcp"})"},
    {"browser_request_dismiss", RoleParam::DefaultMcp, R"({"request_id":"s"})", R"({"request_id":"s","role":"ui"})", {}, R"({"role":"mcp"})"},
};

// The method text is pasted in unchanged, so it may be an object or an array: ["lock"] gives
// {"id":"r","protocol_version":13,"method":["lock"]}. Text that isn't valid JSON would spoil the
// whole request.
std::string request_text(std::string_view method_object) {
  return std::string(R"({"id":"r","protocol_version":13,"method":)") + std::string(method_object) + "}";
}

// The method object: {"method":"<wire>", <params...>}.
std::string method_object(std::string_view wire, std::string_view params) {
  // The wire name goes in without escaping, which is enough for the plain lower-case names in
  // kRows.
  std::string out = "{\"method\":\"" + std::string(wire) + "\"";
  // Cuts off the outer braces. params must therefore be an object text of at least two characters
  // with no space around it; {"name":"s"} leaves "name":"s".
  std::string_view inner = params.substr(1, params.size() - 2);
  // For {} nothing is left, and a comma here would make the JSON invalid: lock becomes
  // {"method":"lock"}.
  if (!inner.empty()) out += "," + std::string(inner);
  return out + "}";
}

// Splits an object text into keys and raw value texts, in the order written. The result is a
// vector of pairs and not a map, because callers rely on that order and also add the same key
// twice.
std::vector<std::pair<std::string, std::string>> members(std::string_view object_text) {
  auto doc = base::json::Document::parse(object_text);
  EXPECT_TRUE(doc) << object_text;
  std::vector<std::pair<std::string, std::string>> out;
  // The value is cut from the source by its offsets, so strings keep their quotes and nested lists
  // stay whole: {"names":["a","b"]} gives the key names with the text ["a","b"]. The pieces are
  // copied, so they outlive the parsed document.
  for (const auto& m : doc->children(doc->root()))
    out.emplace_back(std::string(m.key()), std::string(object_text.substr(m.start, m.end - m.start)));
  return out;
}

// Reverses members: values go back in as raw JSON, and keys get plain quotes without escaping.
// Nothing is checked, so a null, a repeated key or a new order reaches the reader exactly as the
// test arranged it.
std::string object_of(const std::vector<std::pair<std::string, std::string>>& ms) {
  std::string out = "{";
  for (std::size_t i = 0; i < ms.size(); ++i) {
    if (i != 0) out += ",";
    out += "\"" + ms[i].first + "\":" + ms[i].second;
  }
  return out + "}";
}

// The way in for the tests below: it runs the whole request reader and gives back either the
// Method or the fault's message as text, so a test can compare the message directly.
std::expected<Method, std::string> read_method(std::string_view method_obj) {
  auto r = read_request(request_text(method_obj));
  // Copied into a std::string, because r and the message inside it end with this function.
  if (!r) return std::unexpected(std::string(r.error().message.view()));
  return std::move(r->method);
}

TEST(MethodCatalogue, HasEightyNineMethodsInCatalogueOrder) {
  // Stops here when the sizes differ, since the loop below would otherwise ask for names beyond
  // the catalogue's end.
  ASSERT_EQ(kRows.size(), kMethodCount);
  for (std::size_t i = 0; i < kRows.size(); ++i) EXPECT_EQ(method_name_at(i), kRows[i].wire) << i;
  std::size_t none = 0, mcp = 0, required = 0;
  for (RoleParam p : kRoleParams) {
    // Each comparison adds 0 or 1, so the three counters split the table by group.
    none += p == RoleParam::None;
    mcp += p == RoleParam::DefaultMcp;
    required += p == RoleParam::Required;
  }
  // 18 + 18 + 53 = 89, the count in the test's name. Moving a method to another group changes two
  // of these numbers.
  EXPECT_EQ(none, 18u);
  EXPECT_EQ(mcp, 18u);
  EXPECT_EQ(required, 53u);
}

// Each pass takes one row and reads variations of its two texts, with *minimal and *full as the
// values the variations are compared with. Both are asserted before use, so a row that fails to
// read ends the whole test and later rows aren't tried.
TEST(MethodCatalogue, EveryMethodReadsByItsTable) {
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    const MethodRow& row = kRows[i];
    // Adds the method's name to the failures of this pass; many of the expectations don't say
    // themselves which row they belong to.
    SCOPED_TRACE(row.wire);
    // The group is looked up by catalogue position, so a row put in the wrong place is caught here
    // too when the groups differ.
    EXPECT_EQ(kRoleParams[i], row.group);

    // The required parameters alone read, with the defaults in place.
    auto minimal = read_method(method_object(row.wire, row.minimal));
    // ASSERT and not EXPECT, as the lines after it dereference the result. The streamed error()
    // runs only on failure, when there is an error to show.
    ASSERT_TRUE(minimal) << minimal.error();
    // The alternatives of Method stand in catalogue order, so the index of the one that was read
    // must be the row number.
    EXPECT_EQ(minimal->index(), i);
    EXPECT_EQ(method_name(*minimal), row.wire);
    // None differs from a default: such a method has no role to report, while a DefaultMcp method
    // answers Mcp though the text never mentioned a role.
    switch (row.group) {
      case RoleParam::None: EXPECT_EQ(declared_role(*minimal), std::nullopt); break;
      case RoleParam::DefaultMcp: EXPECT_EQ(declared_role(*minimal), CallerRole::Mcp); break;
      case RoleParam::Required: EXPECT_EQ(declared_role(*minimal), CallerRole::Cli); break;
    }

    // Kept as separate pieces, so that the steps below can each change a copy and leave this one
    // as it is.
    auto min_members = members(row.minimal);

    // Spelling out the defaults reads the same as leaving them out.
    auto spelled = min_members;
    // The pairs belong to a temporary vector, so they can be moved out. For describe this gives
    // name followed by "role":"mcp".
    for (auto& m : members(row.defaults)) spelled.push_back(std::move(m));
    auto with_defaults = read_method(method_object(row.wire, object_of(spelled)));
    ASSERT_TRUE(with_defaults) << with_defaults.error();
    // Compares whole Method values, so each default in the row is checked against the one the
    // reader fills in by itself.
    EXPECT_EQ(*with_defaults, *minimal);

    // Unknown keys are skipped whatever they hold; `role` is one of them
    // where the method has none.
    auto extra = min_members;
    // The value holds an object and a null inside a list, so the reader has to skip a whole
    // subtree and not just one token.
    extra.emplace_back("zz_unknown", R"([1,{"a":null}])");
    if (row.group == RoleParam::None) {
      // For the other groups this key would count: it would repeat the role of a Required method,
      // or replace the Mcp default and make the comparison below fail.
      extra.emplace_back("role", R"("cli")");
    }
    auto with_extra = read_method(method_object(row.wire, object_of(extra)));
    ASSERT_TRUE(with_extra) << with_extra.error();
    EXPECT_EQ(*with_extra, *minimal);
    if (row.group == RoleParam::None) {
      // Asked again now that a role was sent: the ignored key must not turn up as the caller's
      // declared role.
      EXPECT_EQ(declared_role(*with_extra), std::nullopt);
    }

    // A null role is refused also where the role defaults.
    if (row.group == RoleParam::DefaultMcp) {
      // DefaultMcp rows leave the role out of minimal, so the null added here is its first mention
      // and can't be refused as a duplicate.
      auto null_role = min_members;
      null_role.emplace_back("role", "null");
      EXPECT_EQ(read_method(method_object(row.wire, object_of(null_role))).error(),
                "invalid type: null, expected string or map");
    }

    // Each required parameter left out is named.
    for (std::size_t k = 0; k < min_members.size(); ++k) {
      // A fresh copy each round, so exactly one parameter is missing and the text can name just
      // that one. For purge the rounds give "missing field `name`" and "missing field
      // `confirm_token`".
      auto fewer = min_members;
      // Iterator offsets are signed, hence the cast from the unsigned k.
      fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(k));
      auto r = read_method(method_object(row.wire, object_of(fewer)));
      ASSERT_FALSE(r) << min_members[k].first;
      EXPECT_EQ(r.error(), "missing field `" + min_members[k].first + "`");
    }

    // Every parameter given reads, in any order.
    auto full = read_method(method_object(row.wire, row.full));
    ASSERT_TRUE(full) << full.error();
    // Methods of the None group have no role in full either, so there is nothing to compare.
    if (row.group != RoleParam::None) {
      EXPECT_EQ(declared_role(*full), CallerRole::Ui);
    }
    auto full_members = members(row.full);
    auto reversed = full_members;
    std::reverse(reversed.begin(), reversed.end());
    std::string rev_obj = object_of(reversed);
    // Puts the method key last, just before the closing brace, so the reader meets all parameters
    // before it knows which method they belong to. The comma is left out when there are none,
    // which keeps {"method":"lock"} valid.
    rev_obj.insert(rev_obj.size() - 1, std::string(reversed.empty() ? "" : ",") + "\"method\":\"" + row.wire + "\"");
    auto reversed_read = read_method(rev_obj);
    ASSERT_TRUE(reversed_read) << reversed_read.error();
    // The reading in written order is the measure: in an object the keys decide where a value
    // goes, not their places.
    EXPECT_EQ(*reversed_read, *full);

    // Null is absent for optional parameters and the wrong type elsewhere.
    for (std::size_t k = 0; k < full_members.size(); ++k) {
      auto nulled = full_members;
      nulled[k].second = "null";
      auto r = read_method(method_object(row.wire, object_of(nulled)));
      // The row decides what to expect. In approve, ttl_secs is listed and reads as absent; once
      // isn't listed and is refused, though leaving it out altogether is fine.
      bool ok = std::find(row.null_ok.begin(), row.null_ok.end(), nulled[k].first) != row.null_ok.end();
      if (ok) {
        EXPECT_TRUE(r) << nulled[k].first << ": " << r.error();
      } else {
        // ASSERT because the next line reads the error, which exists only when the reading failed.
        ASSERT_FALSE(r) << nulled[k].first;
        // Only the start is compared, because the rest names what each parameter wants, such as "a
        // string" or "i64".
        EXPECT_TRUE(r.error().starts_with("invalid type: null, expected ")) << nulled[k].first << ": " << r.error();
      }
    }

    // A parameter given twice is refused, the first value null or not.
    if (!full_members.empty()) {
      // Repeats the first parameter with the same value, so values that agree don't excuse the
      // second mention. Methods without parameters have nothing to repeat.
      auto twice = full_members;
      twice.push_back(full_members.front());
      EXPECT_EQ(read_method(method_object(row.wire, object_of(twice))).error(),
                "duplicate field `" + full_members.front().first + "`");
    }

    // The array form: element i is parameter i.
    std::string array = "[\"" + std::string(row.wire) + "\"";
    // Joins the values in written order and leaves the closing bracket off, because the two
    // readings below end the array differently. For purge the text so far is ["purge","s","s".
    for (const auto& m : full_members) array += "," + m.second;
    auto from_array = read_method(array + "]");
    ASSERT_TRUE(from_array) << from_array.error();
    // Place and key must lead to the same parameter, so both forms have to give equal methods.
    EXPECT_EQ(*from_array, *full);
    // Counts parameters only; the method name at the front isn't part of the length in the fault
    // text.
    std::size_t n = full_members.size();
    // One element too many, so the length given is n + 1. The noun follows the expected count:
    // delete gives "invalid length 2, expected 1 element in sequence", and lock gives "invalid
    // length 1, expected 0 elements in sequence".
    EXPECT_EQ(read_method(array + ",null]").error(),
              "invalid length " + std::to_string(n + 1) + ", expected " + std::to_string(n) +
                  (n == 1 ? " element in sequence" : " elements in sequence"));

    // The clients' writer: "method" first, every parameter by its wire name,
    // read back to the same value.
    std::string written = base::json::to_json(*full);
    // Only the start of the text is fixed; the order of the other keys isn't checked.
    EXPECT_TRUE(written.starts_with("{\"method\":\"" + std::string(row.wire) + "\"")) << written;
    // A plain search, so it proves that the name is written somewhere and not that its value is
    // right. Reading the text back does that part.
    for (const auto& m : full_members) EXPECT_NE(written.find("\"" + m.first + "\":"), std::string::npos) << m.first;
    auto back = read_method(written);
    ASSERT_TRUE(back) << back.error();
    // Secrets have to come back equal too, so this writer can't mask them the way debug_form does.
    EXPECT_EQ(*back, *full);
  }
}

// One reading with its expected outcome.
struct ParamCase {
  // Labels the case in a failure message and plays no part in the reading.
  const char* name;
  // Handed to read_method as it stands; both forms work because the text is pasted into the
  // request.
  std::string method;  // the method object, or its array form
  std::string text;    // the fault, or "" when it reads
};

// The rows also fix which fault wins. A wrong type is reported before a missing parameter:
// entity_merge with "apply":1 and no survivor_id complains about the integer. Of several missing
// ones the first in declaration order is named, so survivor_id comes before role. For a short
// array the length is the place of the first element that is needed and not there, counting
// defaulted ones: ["entity_merge","party","s",[]] gives three values, apply takes its default at
// place 3, and role is missing at place 4, hence "invalid length 4".
TEST(MethodParameters, EdgeCasesGiveTheExactText) {
  // Several numbers sit just past the edge of their type. 4294967296 is one above the largest u32
  // and 9223372036854775808 one above the largest i64; both still read as integers and fail as an
  // invalid value. 18446744073709551616 is one above the largest u64, so it becomes a floating
  // point number and fails as an invalid type, with its digits rounded. 10.0 and 3.0 are refused
  // as well: a whole number written with a fraction isn't taken for an integer.
  const std::vector<ParamCase> cases = {
      {"resolve without name", R"({"method":"resolve","role":"exec"})", "missing field `name`"},
      {"type fault before missing", R"({"method":"resolve","role":"exec","name":5})",
       "invalid type: integer `5`, expected a string"},
      {"gitignore null", R"({"method":"render_template","template_path":"t","dest_path":"d","role":"cli","gitignore":null})",
       "invalid type: null, expected a boolean"},
      {"unknown purpose", R"({"method":"reveal","name":"A","role":"ui","purpose":"print"})",
       "unknown variant `print`, expected `display` or `clipboard`"},
      {"negative limit", R"({"method":"audit","limit":-1})", "invalid value: integer `-1`, expected usize"},
      {"fractional limit", R"({"method":"audit","limit":10.0})", "invalid type: floating point `10.0`, expected usize"},
      {"negative offset", R"({"method":"audit","limit":1,"offset":-5})", "invalid value: integer `-5`, expected usize"},
      {"index above u32", R"({"method":"secret_history_restore","name":"A","index":4294967296,"role":"cli"})",
       "invalid value: integer `4294967296`, expected u32"},
      {"negative interval", R"({"method":"set_rotation","name":"A","interval_days":-1})",
       "invalid value: integer `-1`, expected u32"},
      {"ttl above u64", R"({"method":"approve","name":"A","role":"cli","ttl_secs":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {"names as a string", R"({"method":"scrub_register","session_id":"s","names":"API_KEY"})",
       "invalid type: string \"API_KEY\", expected a sequence"},
      {"name element not a string", R"({"method":"scrub_register","session_id":"s","names":["A",1]})",
       "invalid type: integer `1`, expected a string"},
      {"filter null", R"({"method":"list","filter":null})", "invalid type: null, expected struct ListFilter"},
      {"filter env unknown", R"({"method":"list","filter":{"env":"qa"}})",
       "unknown variant `qa`, expected one of `dev`, `staging`, `prod`"},
      {"filter key twice", R"({"method":"list","filter":{"provider":"a","provider":"b"}})", "duplicate field `provider`"},
      {"patch as a string", R"({"method":"secret_set_inventory","name":"A","patch":"x","role":"cli"})",
       "invalid type: string \"x\", expected struct InventoryPatch"},
      {"field entry as a number", R"({"method":"add_with_fields","name":"A","kind":"login","scope":null,"purpose":null,"value_b64":"dg==","fields":[3]})",
       "invalid type: integer `3`, expected struct FieldSpec"},
      {"field entry without kind", R"({"method":"add_with_fields","name":"A","kind":"login","value_b64":"dg==","fields":[{"slug":"u","value_b64":"dg=="}]})",
       "missing field `kind`"},
      {"unknown secret kind", R"({"method":"add","name":"A","kind":"API_KEY","value_b64":"dg=="})",
       "unknown variant `API_KEY`, expected one of `api_key`, `password`, `token`, `env`, `ssh_key`, `cert`, "
       "`generic`, `login`, `database`, `cloud`, `credit_card`, `identity`, `wifi`, `secure_note`"},
      {"value without never_reveal value", R"({"method":"secret_set_never_reveal","name":"A","role":"cli"})",
       "missing field `value`"},
      {"approval without approve", R"({"method":"approval_decide","request_id":"r","role":"cli"})",
       "missing field `approve`"},
      {"capitalised key", R"({"method":"add","Name":"A","kind":"login","value_b64":"dg=="})", "missing field `name`"},
      {"space_list without role", R"({"method":"space_list"})", "missing field `role`"},
      {"sync_now without role", R"({"method":"sync_now"})", "missing field `role`"},
      {"approval mode unknown", R"({"method":"secret_set_approval","name":"A","mode":"sometimes","role":"cli"})",
       "unknown variant `sometimes`, expected one of `always`, `ask`, `never`"},
      {"force null", R"({"method":"backup_export","dest":"/x","backup_passphrase":"p","force":null})",
       "invalid type: null, expected a boolean"},
      {"force as a string", R"({"method":"pair_init_start","relay_url":"u","session_id":"s","role":"cli","force":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {"relay_url twice after null", R"({"method":"sync_configure","relay_url":null,"relay_url":"x","role":"cli"})",
       "duplicate field `relay_url`"},
      {"tab_id above i64", R"({"method":"browser_tab_event","tab_id":9223372036854775808,"event":"closed"})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"tab_id float", R"({"method":"browser_tab_event","tab_id":3.0,"event":"closed"})",
       "invalid type: floating point `3.0`, expected i64"},
      {"tab_id null where required", R"({"method":"browser_tab_event","tab_id":null,"event":"closed"})",
       "invalid type: null, expected i64"},
      {"survivor missing before role", R"({"method":"entity_merge","kind":"party","absorbed_ids":[]})",
       "missing field `survivor_id`"},
      {"apply type fault first", R"({"method":"entity_merge","kind":"party","absorbed_ids":[],"apply":1})",
       "invalid type: integer `1`, expected a boolean"},
      {"entity kind unknown", R"({"method":"entity_merge","kind":"space","survivor_id":"a","absorbed_ids":[],"role":"cli"})",
       "unknown variant `space`, expected `party` or `project`"},
      {"names number", R"({"method":"breach_check","names":5})", "invalid type: integer `5`, expected a sequence"},
      {"unknown initiator", R"({"method":"browser_fill","name":"n","origin":"o","fields":[],"initiator":"bot"})",
       "unknown variant `bot`, expected `user` or `agent`"},
      {"unknown browser field", R"({"method":"browser_fill","name":"n","origin":"o","fields":["email"]})",
       "unknown variant `email`, expected one of `username`, `password`, `otp`"},
      {"unknown unlock method", R"({"method":"try_auto_restash","unlock_method":"Keystore","role":"cli"})",
       "unknown variant `Keystore`, expected one of `biometric`, `keystore`, `interactive`"},
      {"first secret without kind", R"({"method":"first_run_commit","passphrase":"p","unlock_method":"interactive","first_secret":{"name":"N","value_b64":"dg=="},"role":"cli"})",
       "missing field `kind`"},
      {"first secret as a string", R"({"method":"first_run_commit","passphrase":"p","unlock_method":"interactive","first_secret":"N","role":"cli"})",
       "invalid type: string \"N\", expected struct FirstSecret"},
      {"first secret array of two", R"({"method":"first_run_commit","passphrase":"p","unlock_method":"interactive","first_secret":["N","api_key"],"role":"cli"})",
       "invalid length 2, expected struct FirstSecret with 4 elements"},
      {"first secret array of five", R"({"method":"first_run_commit","passphrase":"p","unlock_method":"interactive","first_secret":["N","api_key","dg==",null,1],"role":"cli"})",
       "invalid length 5, expected 4 elements in sequence"},
      {"party draft without name", R"({"method":"party_create","draft":{"kind":"person"},"role":"cli"})",
       "missing field `name`"},
      {"party draft twice a key", R"({"method":"party_create","draft":{"kind":"person","name":"a","name":"b"},"role":"cli"})",
       "duplicate field `name`"},
      {"party patch as a number", R"({"method":"party_update","id":"i","patch":1,"role":"cli"})",
       "invalid type: integer `1`, expected struct PartyPatch"},
      {"project draft as a bool", R"({"method":"project_create","draft":true,"role":"cli"})",
       "invalid type: boolean `true`, expected struct ProjectDraft"},
      {"project patch as null", R"({"method":"project_update","id":"i","patch":null,"role":"cli"})",
       "invalid type: null, expected struct ProjectPatch"},
      {"space draft as a string", R"({"method":"space_create","draft":"x","role":"cli"})",
       "invalid type: string \"x\", expected struct SpaceDraft"},
      {"space patch as a number", R"({"method":"space_update","id":"i","patch":2,"role":"cli"})",
       "invalid type: integer `2`, expected struct SpacePatch"},
      // The array form.
      {"add too short", R"(["add","API_KEY","api_key"])",
       "invalid length 2, expected struct variant Method::Add with 5 elements"},
      {"entity_merge too short", R"(["entity_merge","party","s",[]])",
       "invalid length 4, expected struct variant Method::EntityMerge with 5 elements"},
      {"space_list too long", R"(["space_list","cli","x"])", "invalid length 2, expected 1 element in sequence"},
      {"unlock empty", R"(["unlock"])", "invalid length 0, expected struct variant Method::Unlock with 1 element"},
      {"sync_forget empty", R"(["sync_forget"])",
       "invalid length 0, expected struct variant Method::SyncForget with 1 element"},
      {"list without its scope element", R"(["list","cli"])",
       "invalid length 1, expected struct variant Method::List with 5 elements"},
      {"edit field needs new_kind element", R"(["secret_edit_field","A","f",null])",
       "invalid length 3, expected struct variant Method::SecretEditField with 7 elements"},
      {"lock with elements", R"(["lock",1,2])", "invalid length 2, expected 0 elements in sequence"},
      {"array form null inside held content", R"(["resolve",null])", "invalid type: null, expected a string"},
      // Readings that succeed.
      {"describe default role", R"({"method":"describe","name":"API_KEY"})", ""},
      {"describe array", R"(["describe","API_KEY"])", ""},
      {"update_basics array", R"(["update_basics","API_KEY"])", ""},
      {"audit array", R"(["audit",20])", ""},
      {"list array with scope", R"(["list","cli",null])", ""},
      {"sync_status alone", R"(["sync_status"])", ""},
      {"breach_check alone", R"({"method":"breach_check"})", ""},
      {"browser_taint_check with role", R"({"method":"browser_taint_check","role":"cli"})", ""},
      {"browser_fill four elements", R"(["browser_fill","n","o",null,["password"]])", ""},
      {"status with members", R"({"method":"status","role":"cli","x":[1,{"y":null}]})", ""},
      {"list_deleted with members", R"({"method":"list_deleted","name":1,"name":2})", ""},
      {"first_run_commit array", R"(["first_run_commit","p","interactive",null,"cli"])", ""},
      {"empty names and paths", R"({"method":"secret_set_acl","name":"","allowed_paths":[],"role":"cli"})", ""},
      {"negative tab id", R"({"method":"browser_tab_event","tab_id":-1,"event":{"navigated":{}}})", ""},
      {"tab id null where optional", R"({"method":"browser_fill","name":"n","origin":"o","tab_id":null,"fields":[]})", ""},
  };
  // The loop uses EXPECT throughout, so one wrong text doesn't keep the remaining cases from
  // running.
  for (const auto& c : cases) {
    auto r = read_method(c.method);
    // A reading that succeeds is turned into an empty text, so one comparison serves both kinds of
    // row. If a case expected to read is refused, the failure shows the reader's message.
    EXPECT_EQ(r ? std::string() : r.error(), c.text) << c.name << ": " << c.method;
  }
}

// A first secret given as an array may leave out its trailing purpose.
TEST(MethodParameters, FirstSecretArrayOfThreeHasNoPurpose) {
  // purpose is the last of the four elements, so it alone can be left off. The table above shows
  // that an array of two or of five is refused.
  auto r = read_method(
      R"({"method":"first_run_commit","passphrase":"p","unlock_method":"biometric","first_secret":["N","api_key","dg=="],"role":"cli"})");
  ASSERT_TRUE(r) << r.error();
  const auto& commit = std::get<method::FirstRunCommit>(*r);
  // The arrow on the next line needs a value to be present.
  ASSERT_TRUE(commit.first_secret);
  EXPECT_EQ(commit.first_secret->purpose, std::nullopt);
}

// Reads one method and returns it as its own struct, so a test can name the members directly. The
// text must read as a T: with another alternative, std::get throws std::bad_variant_access. The
// struct is returned by value, since r ends with the function.
template <class T>
T read_as(std::string_view method_obj) {
  auto r = read_method(method_obj);
  EXPECT_TRUE(r) << method_obj << ": " << (r ? "" : r.error());
  EXPECT_TRUE(std::holds_alternative<T>(*r)) << method_obj;
  return std::get<T>(*r);
}

// Covers missing, null, false and zero, which look alike but don't always read the same. The table
// test compares whole methods with each other; here single members are checked against constants.
TEST(MethodParameters, DefaultsThatDifferFromTheObvious) {
  auto render = read_as<method::RenderTemplate>(R"({"method":"render_template","template_path":"t","dest_path":"d","role":"exec"})");
  // The one boolean in kRows that is true when missing; the others read as false.
  EXPECT_TRUE(render.gitignore);
  EXPECT_EQ(render.session_id, std::nullopt);

  auto reveal = read_as<method::Reveal>(R"({"method":"reveal","name":"A","role":"ui"})");
  // Without a purpose the reveal is for display; the clipboard has to be asked for by name.
  EXPECT_EQ(reveal.purpose, RevealPurpose::Display);

  // offset comes last and has a default, so the array can stop before it. That isn't so for every
  // parameter that may be null: ["list","cli"] is refused for want of its scope element, while
  // ["list","cli",null] reads.
  auto audit = read_as<method::Audit>(R"(["audit",20])");
  EXPECT_EQ(audit.limit, 20u);
  EXPECT_EQ(audit.offset, 0u);

  // No parameter is given, so all five come from defaults. A missing filter becomes an empty
  // ListFilter, while "filter":null is a type fault, as a case above shows.
  auto list = read_as<method::List>(R"({"method":"list"})");
  EXPECT_EQ(list.role, CallerRole::Mcp);
  EXPECT_EQ(list.filter, ListFilter{});
  EXPECT_FALSE(list.project_only);

  // Skipping unknown keys applies inside the filter as well: owner is dropped and provider is
  // kept.
  auto filtered = read_as<method::List>(R"({"method":"list","filter":{"provider":"aws","owner":"x"}})");
  EXPECT_EQ(filtered.filter.provider, "aws");
  EXPECT_EQ(filtered.filter.project, std::nullopt);

  // A null interval reads as absent and doesn't set the separate clear flag, so the two can't be
  // mixed up.
  auto rotation = read_as<method::SetRotation>(R"({"method":"set_rotation","name":"A","interval_days":null})");
  EXPECT_EQ(rotation.interval_days, std::nullopt);
  EXPECT_FALSE(rotation.clear);

  auto approve = read_as<method::Approve>(R"({"method":"approve","name":"A","role":"cli"})");
  EXPECT_EQ(approve.ttl_secs, std::nullopt);
  EXPECT_FALSE(approve.once);
  // Zero is a present value and must stay apart from the absent one above, so code that uses
  // ttl_secs has to test for presence and not for a nonzero number.
  EXPECT_EQ(read_as<method::Approve>(R"({"method":"approve","name":"A","role":"cli","ttl_secs":0})").ttl_secs, 0u);

  // The tag lists become empty lists when missing, while pinned has three states: absent, false
  // and true. The readings below show that null counts as absent and false doesn't.
  auto meta = read_as<method::UpdateMetadata>(R"({"method":"update_metadata","name":"A"})");
  EXPECT_TRUE(meta.add_tags.empty());
  EXPECT_TRUE(meta.remove_tags.empty());
  EXPECT_EQ(meta.pinned, std::nullopt);
  EXPECT_EQ(meta.role, CallerRole::Mcp);
  EXPECT_EQ(read_as<method::UpdateMetadata>(R"({"method":"update_metadata","name":"A","pinned":null})").pinned,
            std::nullopt);
  // Compares an optional with a plain false, which is equal only when a value is present and that
  // value is false.
  EXPECT_EQ(read_as<method::UpdateMetadata>(R"({"method":"update_metadata","name":"A","pinned":false})").pinned,
            false);

  // Gives the first four of eight elements; initiator, request_id, link_origin and role take their
  // defaults. tab_id stands before fields, so its place has to be filled even when there is no
  // tab, and null does that.
  auto fill = read_as<method::BrowserFill>(R"(["browser_fill","n","o",7,["password"]])");
  EXPECT_EQ(fill.initiator, FillInitiator::User);
  EXPECT_FALSE(fill.link_origin);
  EXPECT_EQ(fill.role, CallerRole::Mcp);
  EXPECT_EQ(fill.tab_id, 7);

  // The role is sent but this method has none, so it is skipped like an unknown key and leaves
  // tab_id absent.
  auto taint = read_as<method::BrowserTaintCheck>(R"({"method":"browser_taint_check","role":"cli"})");
  EXPECT_EQ(taint.tab_id, std::nullopt);

  // tab_id is signed, so a negative id reads as given and isn't refused the way a negative limit
  // is.
  auto tab = read_as<method::BrowserTabEvent>(R"({"method":"browser_tab_event","tab_id":-1,"event":"closed"})");
  EXPECT_EQ(tab.tab_id, -1);

  auto backup = read_as<method::BackupExport>(R"({"method":"backup_export","dest":"/b","backup_passphrase":"p"})");
  EXPECT_FALSE(backup.force);
  // declared_role takes the variant and not the single struct, so the struct is wrapped again
  // first.
  EXPECT_EQ(declared_role(Method{backup}), CallerRole::Mcp);

  auto unlock = read_as<method::Unlock>(R"({"method":"unlock","passphrase":"pw","role":"cli"})");
  EXPECT_EQ(unlock.passphrase.view(), "pw");
  // The role sent with unlock causes no fault, but it isn't kept either: code behind the reader
  // sees a request without a declared role.
  EXPECT_EQ(declared_role(Method{unlock}), std::nullopt);

  // Read twice, once with a null and once without the key, to show that both give equal methods
  // and can't be told apart afterwards.
  auto commit_null = read_as<method::FirstRunCommit>(
      R"({"method":"first_run_commit","passphrase":"p","unlock_method":"interactive","first_secret":null,"role":"cli"})");
  auto commit_absent = read_as<method::FirstRunCommit>(
      R"({"method":"first_run_commit","passphrase":"p","unlock_method":"interactive","role":"cli"})");
  EXPECT_EQ(commit_null, commit_absent);
  EXPECT_EQ(commit_null.first_secret, std::nullopt);

  // Optional values at two levels: first_secret is present, while the purpose inside it is null
  // and so absent.
  auto commit = read_as<method::FirstRunCommit>(
      R"({"method":"first_run_commit","passphrase":"p","unlock_method":"keystore","first_secret":{"name":"N","kind":"login","value_b64":"dg==","purpose":null},"role":"ui"})");
  ASSERT_TRUE(commit.first_secret);
  EXPECT_EQ(commit.first_secret->name, "N");
  EXPECT_EQ(commit.first_secret->kind, SecretKind::Login);
  EXPECT_EQ(commit.first_secret->purpose, std::nullopt);
  EXPECT_EQ(commit.unlock_method, WizardUnlockMethod::Keystore);
}

// kRows uses "s" for many strings, so two mixed-up parameters could go unnoticed there. Here the
// strings of one method differ from each other, and each is checked in its own member.
TEST(MethodParameters, ParametersKeepTheirValues) {
  // The keys come in exactly the reverse of the declared order, with source last, so a reader that
  // went by place would put values in the wrong members.
  auto r = read_as<method::SecretMergeField>(
      R"({"method":"secret_merge_field","role":"cli","consume":true,"label":"L","kind":"totp","field":"otp","target":"T","source_field":null,"source":"S"})");
  EXPECT_EQ(r.source, "S");
  EXPECT_EQ(r.source_field, std::nullopt);
  EXPECT_EQ(r.target, "T");
  EXPECT_EQ(r.field, "otp");
  EXPECT_EQ(r.kind, FieldKind::Totp);
  EXPECT_EQ(r.label, "L");
  EXPECT_TRUE(r.consume);

  auto resolve = read_as<method::Resolve>(R"({"method":"resolve","name":"API\u005fKEY","role":{"exec":{}},"session_id":"s1","field":"user"})");
  EXPECT_EQ(resolve.name, "API_KEY");
  EXPECT_EQ(resolve.role, CallerRole::Exec);
  EXPECT_EQ(resolve.session_id, "s1");
  EXPECT_EQ(resolve.field, "user");

  // The two entries use both forms of FieldSpec: an object, and an array in the order slug, kind,
  // label, value_b64, where the null keeps the place of the missing label.
  auto fields = read_as<method::AddWithFields>(
      R"({"method":"add_with_fields","name":"A","kind":"login","value_b64":"cA==","fields":[{"slug":"u","kind":"email","label":"User","value_b64":"dQ=="},["p","password",null,"cQ=="]]})");
  // Ends the test before the indexing below if an entry is missing.
  ASSERT_EQ(fields.fields.size(), 2u);
  EXPECT_EQ(fields.fields[0].label, "User");
  EXPECT_EQ(fields.fields[1].slug, "p");
  EXPECT_EQ(fields.fields[1].kind, FieldKind::Password);
  EXPECT_EQ(fields.fields[1].value_b64.view(), "cQ==");
  // The method's own value is checked beside the one in its field list, as both go by the key
  // value_b64 and must not overwrite each other.
  EXPECT_EQ(fields.value_b64.view(), "cA==");

  auto fill = read_as<method::BrowserFill>(
      R"({"method":"browser_fill","name":"n","origin":"https://a.example","fields":["username","otp"],"initiator":"agent","request_id":"q","link_origin":true,"role":"browser"})");
  // Compared as a vector, so the order and the number of fields must be kept and not just their
  // presence. The parentheses protect the comma from the macro.
  EXPECT_EQ(fill.fields, (std::vector<BrowserField>{BrowserField::Username, BrowserField::Otp}));
  EXPECT_EQ(fill.initiator, FillInitiator::Agent);
  EXPECT_EQ(fill.role, CallerRole::Browser);

  // Fills all five places: kind, survivor_id, absorbed_ids, apply and role. The required role
  // comes after apply, so an array can't leave apply out even though it has a default.
  auto merge = read_as<method::EntityMerge>(R"(["entity_merge","project","s",["a","b"],true,"ui"])");
  EXPECT_EQ(merge.kind, EntityKind::Project);
  EXPECT_EQ(merge.absorbed_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(merge.apply);

  // The kind and name belong to the nested draft; the method's own keys are just draft and role.
  auto draft = read_as<method::PartyCreate>(
      R"({"method":"party_create","draft":{"kind":"person","name":"Ann","email":"a@example.com"},"role":"mcp"})");
  EXPECT_EQ(draft.draft.kind, PartyKind::Person);
  EXPECT_EQ(draft.draft.email, "a@example.com");

  // A null relay_url together with clear_relay_url set to true: the flag is kept as sent, apart
  // from the value, and the reader doesn't refuse or combine the two.
  auto sync = read_as<method::SyncConfigure>(
      R"({"method":"sync_configure","relay_url":null,"bearer_token":"tok","clear_relay_url":true,"role":"cli"})");
  EXPECT_EQ(sync.relay_url, std::nullopt);
  // Checked first, because the next line looks into the optional.
  ASSERT_TRUE(sync.bearer_token);
  EXPECT_EQ(sync.bearer_token->view(), "tok");
  EXPECT_TRUE(sync.clear_relay_url);
}

}  // namespace
}  // namespace tresk::proto::ipc
