// The editing tools against a scripted daemon: the exact requests each call
// sends (keys in writer order, roles, the order of two-request calls), the
// arguments refused before anything is sent, and what of the replies
// reaches the model.

#include <gtest/gtest.h>

#include "scripted_daemon.hpp"
#include "tresk/mcp/daemon_client.hpp"

namespace tresk::mcp {
namespace {

using testing::call_tool;
using testing::ScriptedDaemon;
namespace result = proto::ipc::result;
namespace method = proto::ipc::method;

// A secret with everything the model must not see.
proto::SecretMeta full_secret() {
  // Each text here is distinctive, so AnswersShowTheModelsViewOnly can search a whole answer for
  // it. A new member that the model must not see should be filled in here and added to the lists
  // in that test, or a leak of it goes unnoticed.
  proto::SecretMeta m;
  m.name = "API";
  m.created_at = "2026-01-02T03:04:05Z";
  // Notes do not vanish from the answer: the key stays and its value is null. The hidden inventory
  // members below are left out altogether.
  m.notes = "call dana at home";
  // The provider and the project ids are the two inventory members that the answers are expected
  // to keep. They show that the view is filtered and not simply emptied.
  m.inventory.provider = "stripe";
  m.inventory.provider_account = "acct_123";
  m.inventory.client = "Acme Corp";
  m.inventory.dashboard_url = "https://dash.example";
  m.inventory.runbook_url = "https://runbook.example";
  m.inventory.owner = "dana";
  m.inventory.links.push_back({"logs", "https://logs.example"});
  m.inventory.project_ids.push_back("prj-1");
  return m;
}

// The reply that the secret-changing tools expect: the whole secret, unfiltered, so that any
// hiding seen in the answers is done on the tool's side. The second member of Describe is left at
// its default.
proto::ipc::Outcome describe_reply() { return proto::ipc::ResponseBody{result::Describe{full_secret(), {}}}; }

// Every tool of these groups, answered the way the daemon answers the model.
proto::ipc::Outcome model_replies(const proto::ipc::Request& r) {
  // The reply is chosen by the type of the request alone; its contents are not looked at. The
  // branches cover the requests whose reply is not a secret, and anything else falls through to
  // describe_reply at the end.
  if (std::holds_alternative<method::PartyList>(r.method)) {
    // The last member is the title. It is empty here and set to "CEO" in the PartyCreate reply, so
    // the answers show both forms: no title key at all, and a title with its value.
    proto::PartyView p{"pa-1", proto::PartyKind::Organization, "Acme", std::nullopt};
    return proto::ipc::ResponseBody{result::PartyViews{{p}}};
  }
  if (std::holds_alternative<method::PartyCreate>(r.method)) {
    return proto::ipc::ResponseBody{result::PartyView{{"pa-2", proto::PartyKind::Organization, "New", "CEO"}}};
  }
  if (std::holds_alternative<method::ProjectList>(r.method)) {
    proto::ProjectView open{"pr-1", "Web", "web", proto::ProjectStatus::Active, false};
    // A confidential project as the daemon sends it: the flag is true, and name and slug are
    // empty. The status and id are still there and are expected in the answer.
    proto::ProjectView hidden{"pr-2", std::nullopt, std::nullopt, proto::ProjectStatus::Archived, true};
    return proto::ipc::ResponseBody{result::ProjectViews{{open, hidden}}};
  }
  if (std::holds_alternative<method::ProjectCreate>(r.method)) {
    return proto::ipc::ResponseBody{result::ProjectView{{"pr-3", "Shop", "shop", proto::ProjectStatus::Active, false}}};
  }
  if (std::holds_alternative<method::SpaceList>(r.method)) {
    // The space has no name and is marked confidential, yet its member list still names a secret.
    // The expected answer keeps "members":["API"] and drops only the name.
    proto::ipc::SpaceViewWithMembers hidden{{"sp-1", std::nullopt, 2, true}, {"API"}};
    return proto::ipc::ResponseBody{result::SpaceViews{{hidden}}};
  }
  if (std::holds_alternative<method::EntityMerge>(r.method)) {
    // The plan's other lists are not filled in. They are expected in the answer as empty arrays,
    // not left out, so this reply also pins down that difference from empty optionals.
    proto::ipc::MergePlan plan;
    plan.survivor_id = "pr-1";
    plan.survivor_name = "Web";
    plan.absorbed_ids = {"pr-9"};
    plan.absorbed_names = {"Web old"};
    return proto::ipc::ResponseBody{result::MergePlan{plan}};
  }
  // Tools that send two requests get the same secret for both, which is enough where only the
  // requests are compared.
  return describe_reply();
}

// The seven clear flags of an inventory patch, in writer order. They are written even when false,
// while an unset value such as provider leaves no key, so this text is also the whole patch of a
// call that changes nothing. There is no trailing comma: a row that adds a list begins its own
// text with one.
constexpr const char* kNoPatchFlags =
    R"("clear_provider":false,"clear_provider_account":false,"clear_client":false,"clear_project":false,)"
    R"("clear_dashboard_url":false,"clear_runbook_url":false,"clear_owner":false)";

// Wraps the text of a patch in the request around it. The name is fixed to "API", so each row that
// uses this must name the same secret in its arguments.
std::string inventory(const std::string& patch) {
  return R"({"method":"secret_set_inventory","name":"API","patch":{)" + patch + R"(},"role":"mcp"})";
}

// Requests are compared as text, so a row fails on a changed key order, on a null where a key
// should be missing, and on an extra or missing request. When a request type gains a member, the
// rows that send it have to be updated too.
TEST(EditTools, SendExactlyTheRequestsTheCallAsksFor) {
  // A std::string copy, because the rows append to it with + and two C strings can't be added.
  const std::string flags = kNoPatchFlags;
  struct Case {
    const char* tool;
    const char* arguments;
    // In sending order. Most rows hold one request; secret_edit_metadata with both an expiry and a
    // scope holds two, with update_metadata first.
    std::vector<std::string> requests;
  };
  // The part of update_metadata between the name and the expiry when no label is touched. It ends
  // in a comma, so the expiry members can follow directly. The secret_classify row with a tier
  // cuts it just before "tier", keeping everything up to "clear_env":false and its comma, and then
  // writes its own tier members.
  const std::string untouched_labels =
      R"("add_tags":[],"remove_tags":[],"notes":null,"clear_notes":false,"env":null,"clear_env":false,)"
      R"("tier":null,"clear_tier":false,)";
  // The usage rows show how a removal key is built: platform, project and env are joined by
  // colons, trimmed where needed and in lower case. " Vercel ", "prj_1" and "Production" give
  // "vercel:prj_1:production", and "GitHub" alone gives "github::", with both colons kept. Adding
  // a usage sends the members as given instead. Other rows pin down that values pass through
  // unjudged: an interval of 0, an empty path and an expiry of "soon" all reach the daemon.
  const Case cases[] = {
      {"secret_tag", R"({"name":"API","remove":["old"]})",
       {R"({"method":"update_metadata","name":"API","add_tags":[],"remove_tags":["old"],"notes":null,"clear_notes":false,)"
        R"("env":null,"clear_env":false,"tier":null,"clear_tier":false,"clear_expires_at":false,"role":"mcp"})"}},
      // Not empty: the daemon decides what an empty tag means.
      {"secret_tag", R"({"name":"API","add":[""," Prod "]})",
       {R"({"method":"update_metadata","name":"API","add_tags":[""," Prod "],"remove_tags":[],"notes":null,)"
        R"("clear_notes":false,"env":null,"clear_env":false,"tier":null,"clear_tier":false,"clear_expires_at":false,)"
        R"("role":"mcp"})"}},
      {"secret_classify", R"({"name":"API","tier":"paid"})",
       {R"({"method":"update_metadata","name":"API",)" + untouched_labels.substr(0, untouched_labels.find(R"("tier")")) +
        R"("tier":"paid","clear_tier":false,"clear_expires_at":false,"role":"mcp"})"}},
      {"secret_classify", R"({"name":"API","env":"prod","env_clear":true,"tier_clear":true})",
       {R"({"method":"update_metadata","name":"API","add_tags":[],"remove_tags":[],"notes":null,"clear_notes":false,)"
        R"("env":"prod","clear_env":true,"tier":null,"clear_tier":true,"clear_expires_at":false,"role":"mcp"})"}},
      // Purpose and scope go alone in update_basics, which has no role.
      {"secret_edit_metadata", R"({"name":"API","purpose":"p"})",
       {R"({"method":"update_basics","name":"API","purpose":"p","clear_purpose":false,"scope":null,"clear_scope":false})"}},
      {"secret_edit_metadata", R"({"name":"API","purpose":""})",
       {R"({"method":"update_basics","name":"API","purpose":"","clear_purpose":false,"scope":null,"clear_scope":false})"}},
      {"secret_edit_metadata", R"({"name":"API","expires_at":"2027-01-31"})",
       {R"({"method":"update_metadata","name":"API",)" + untouched_labels +
        R"("expires_at":"2027-01-31","clear_expires_at":false,"role":"mcp"})"}},
      {"secret_edit_metadata", R"({"name":"API","expires_at_clear":true,"expires_at":null})",
       {R"({"method":"update_metadata","name":"API",)" + untouched_labels + R"("clear_expires_at":true,"role":"mcp"})"}},
      // Expiry first, then the basics; a value and its clear flag both go.
      {"secret_edit_metadata", R"({"name":"API","expires_at":"soon","scope_clear":true,"scope":"s"})",
       {R"({"method":"update_metadata","name":"API",)" + untouched_labels +
            R"("expires_at":"soon","clear_expires_at":false,"role":"mcp"})",
        R"({"method":"update_basics","name":"API","purpose":null,"clear_purpose":false,"scope":"s","clear_scope":true})"}},
      {"secret_edit_field", R"({"name":"API","field":"email","clear_label":true})",
       {R"({"method":"secret_edit_field","name":"API","field":"email","new_name":null,"new_kind":null,"clear_label":true,"role":"mcp"})"}},
      {"secret_edit_field", R"({"name":"API","field":"otp","new_kind":"totp"})",
       {R"({"method":"secret_edit_field","name":"API","field":"otp","new_name":null,"new_kind":"totp","clear_label":false,"role":"mcp"})"}},
      {"secret_edit_field", R"({"name":"API","field":"a","new_name":"b","new_label":"B","clear_label":true})",
       {R"({"method":"secret_edit_field","name":"API","field":"a","new_name":"b","new_kind":null,"new_label":"B","clear_label":true,"role":"mcp"})"}},
      {"secret_set_rotation", R"({"name":"API","interval_days":90})",
       {R"({"method":"set_rotation","name":"API","interval_days":90,"clear":false})"}},
      {"secret_set_rotation", R"({"name":"API","interval_days":0})",
       {R"({"method":"set_rotation","name":"API","interval_days":0,"clear":false})"}},
      {"secret_set_rotation", R"({"name":"API","clear":true})",
       {R"({"method":"set_rotation","name":"API","interval_days":null,"clear":true})"}},
      {"secret_set_rotation", R"(["API",5000,true])",
       {R"({"method":"set_rotation","name":"API","interval_days":5000,"clear":true})"}},
      {"secret_set_approval", R"({"name":"API","mode":"always"})",
       {R"({"method":"secret_set_approval","name":"API","mode":"always","role":"mcp"})"}},
      {"secret_bind_project", R"({"name":"API","cwd":"rel/dir"})",
       {R"({"method":"secret_set_acl","name":"API","allowed_paths":["rel/dir"],"role":"mcp"})"}},
      {"secret_bind_project", R"({"name":"API","cwd":""})",
       {R"({"method":"secret_set_acl","name":"API","allowed_paths":[""],"role":"mcp"})"}},
      // Only a name: a patch that sets and clears nothing is still sent.
      {"secret_set_inventory", R"({"name":"API","unknown":1})", {inventory(flags)}},
      {"secret_set_inventory", R"({"name":"API","provider":null})", {inventory(flags)}},
      {"secret_set_inventory", R"({"name":"API","provider":"stripe","provider_clear":true,"dashboard_url":""})",
       {inventory(R"("provider":"stripe","clear_provider":true,"clear_provider_account":false,"clear_client":false,)"
                  R"("clear_project":false,"dashboard_url":"","clear_dashboard_url":false,"clear_runbook_url":false,)"
                  R"("clear_owner":false)")}},
      {"secret_set_inventory", R"({"name":"API","owner":"dana","owner_clear":true,"client":"c"})",
       {inventory(R"("clear_provider":false,"clear_provider_account":false,"client":"c","clear_client":false,)"
                  R"("clear_project":false,"clear_dashboard_url":false,"clear_runbook_url":false,"owner":"dana",)"
                  R"("clear_owner":true)")}},
      // A usage is removed by its key: project id before project name, never the URL.
      {"secret_record_usage",
       R"({"name":"API","platform":" Vercel ","project_id":"prj_1","project_name":"web","env":"Production","url":"https://x.example","remove":true})",
       {inventory(flags + R"(,"remove_usage_keys":["vercel:prj_1:production"])")}},
      {"secret_record_usage", R"({"name":"API","platform":"GitHub","remove":true})",
       {inventory(flags + R"(,"remove_usage_keys":["github::"])")}},
      {"secret_record_usage", R"({"name":"API","platform":"vercel","project_name":"web","url":"https://w.example"})",
       {inventory(flags + R"(,"add_usages":[{"platform":"vercel","project_name":"web","url":"https://w.example"}])")}},
      {"secret_link", R"({"name":"API","label":"logs","url":"https://l.example","remove":true})",
       {inventory(flags + R"(,"remove_link_labels":["logs"])")}},
      {"secret_link", R"({"name":"API","label":"logs","url":"https://l.example"})",
       {inventory(flags + R"(,"add_links":[{"label":"logs","url":"https://l.example"}])")}},
      {"secret_project_link", R"({"name":"API","project_id":"pr-1"})",
       {inventory(flags + R"(,"add_project_ids":["pr-1"])")}},
      {"secret_project_link", R"({"name":"API","project_id":"pr-1","remove":true})",
       {inventory(flags + R"(,"remove_project_ids":["pr-1"])")}},
      {"secret_party_link", R"({"name":"API","party_id":"pa-1"})",
       {inventory(flags + R"(,"add_party_links":[{"party_id":"pa-1","role":"account","primary":false}])")}},
      {"secret_party_link", R"({"name":"API","party_id":"pa-1","role":"owner","primary":true})",
       {inventory(flags + R"(,"add_party_links":[{"party_id":"pa-1","role":"owner","primary":true}])")}},
      {"secret_party_link", R"({"name":"API","party_id":"pa-1","role":null,"primary":false})",
       {inventory(flags + R"(,"add_party_links":[{"party_id":"pa-1","role":"account","primary":false}])")}},
      // Unlinking drops the party in every role: role and primary are not read.
      {"secret_party_link", R"({"name":"API","party_id":"pa-1","remove":true,"role":"Nobody","primary":"x"})",
       {inventory(flags + R"(,"remove_party_link_ids":["pa-1"])")}},
      {"secret_party_list", R"({"any":1})", {R"({"method":"party_list","role":"mcp"})"}},
      {"secret_party_list", "null", {R"({"method":"party_list","role":"mcp"})"}},
      {"secret_project_list", "{}", {R"({"method":"project_list","role":"mcp"})"}},
      {"secret_space_list", "[]", {R"({"method":"space_list","role":"mcp"})"}},
      {"secret_party_create", R"({"name":"Acme","legal_name":"Acme Ltd","domain":"acme.example","email":"x@y"})",
       {R"({"method":"party_create","draft":{"kind":"organization","name":"Acme","legal_name":"Acme Ltd","domain":"acme.example"},"role":"mcp"})"}},
      {"secret_party_create", R"({"name":"Acme","legal_name":null})",
       {R"({"method":"party_create","draft":{"kind":"organization","name":"Acme"},"role":"mcp"})"}},
      {"secret_project_create", R"({"name":"Shop","party_id":"pa-1","aliases":["shop-old","Shoppe"]})",
       {R"({"method":"project_create","draft":{"name":"Shop","party_id":"pa-1","aliases":["shop-old","Shoppe"]},"role":"mcp"})"}},
      {"secret_project_create", R"({"name":"Shop"})",
       {R"({"method":"project_create","draft":{"name":"Shop"},"role":"mcp"})"}},
      {"secret_entity_merge_plan", R"({"survivor_id":"pr-1","absorbed_ids":["pr-9","pr-1"]})",
       {R"({"method":"entity_merge","kind":"project","survivor_id":"pr-1","absorbed_ids":["pr-9","pr-1"],"apply":false,"role":"mcp"})"}},
      {"secret_entity_merge_plan", R"({"survivor_id":"pa-1","absorbed_ids":["pa-2"],"kind":"party"})",
       {R"({"method":"entity_merge","kind":"party","survivor_id":"pa-1","absorbed_ids":["pa-2"],"apply":false,"role":"mcp"})"}},
  };
  for (const auto& c : cases) {
    // A new daemon for each row, so methods() holds the requests of this call alone.
    ScriptedDaemon daemon(model_replies);
    auto r = call_tool(daemon.path(), c.tool, c.arguments);
    // EXPECT lets the comparison below run even when the call failed, so the log shows both the
    // error and what had been sent. The conditional keeps r.error() from being read on a success.
    EXPECT_TRUE(r) << c.tool << " " << c.arguments << ": " << (r ? "" : r.error().message);
    // Compares the whole list, so the number and order of the requests count as well as their
    // text.
    EXPECT_EQ(daemon.methods(), c.requests) << c.tool << " " << c.arguments;
  }
}

// The counterpart of the test above: the same scripted daemon is there and would answer, so a
// refusal can come only from the tool's own reading of its arguments.
TEST(EditTools, RefuseArgumentsBeforeAnythingIsSent) {
  struct Case {
    const char* tool;
    const char* arguments;
    const char* message;
  };
  // Two styles of error text meet here. Most tools read their arguments through a struct and
  // report a missing name as "missing field `name`". The link, create and merge tools read key by
  // key and say "name is required", even when the value is there but has the wrong type. The
  // interval rows mark the edges of u32: -5 and 4294967296, which is one more than the largest
  // value 4294967295, are both whole numbers out of range, while 1.5 is refused for its type.
  const Case cases[] = {
      {"secret_tag", R"({"name":"API"})", "at least one of `add` or `remove` must be non-empty"},
      {"secret_tag", R"({"name":"API","add":[],"remove":[]})", "at least one of `add` or `remove` must be non-empty"},
      {"secret_tag", R"({"name":"API","add":null})", "invalid type: null, expected a sequence"},
      {"secret_tag", R"({"name":"API","remove":"old"})", "invalid type: string, expected a sequence"},
      {"secret_classify", R"({"name":"API","env":null})",
       "at least one of env, tier, env_clear, tier_clear must be provided"},
      {"secret_classify", R"({"name":"API","env_clear":false})",
       "at least one of env, tier, env_clear, tier_clear must be provided"},
      {"secret_classify", R"({"name":"API","env":"production"})",
       "unknown variant, expected one of `dev`, `staging`, `prod`"},
      {"secret_classify", R"({"name":"API","tier_clear":"true"})", "invalid type: string, expected a boolean"},
      {"secret_edit_metadata", R"({"name":"API"})",
       "at least one of purpose, scope, expires_at, purpose_clear, scope_clear, expires_at_clear must be provided"},
      {"secret_edit_metadata",
       R"({"name":"API","purpose":null,"scope":null,"expires_at":null,"purpose_clear":false,"scope_clear":false,"expires_at_clear":false})",
       "at least one of purpose, scope, expires_at, purpose_clear, scope_clear, expires_at_clear must be provided"},
      {"secret_edit_metadata", R"({"name":"API","scope_clear":null})", "invalid type: null, expected a boolean"},
      {"secret_edit_metadata", R"({"purpose":"p"})", "missing field `name`"},
      {"secret_edit_field", R"({"name":"API","field":"f"})",
       "provide at least one of new_name, new_kind, new_label or clear_label"},
      {"secret_edit_field", R"({"name":"API","field":"f","new_name":null,"new_label":null,"clear_label":false})",
       "provide at least one of new_name, new_kind, new_label or clear_label"},
      {"secret_edit_field", R"({"name":"API","field":"f","new_kind":"TOTP"})",
       "unknown variant, expected one of `text`, `password`, `otp`, `url`, `note`, `totp`, `email`, `phone`, "
       "`date`"},
      {"secret_edit_field", R"({"name":"API","new_name":"x"})", "missing field `field`"},
      {"secret_edit_field", R"({"name":"API","field":"f","clear_label":"true"})",
       "invalid type: string, expected a boolean"},
      {"secret_set_rotation", R"({"name":"API"})", "provide `interval_days` or set `clear=true`"},
      {"secret_set_rotation", R"({"name":"API","interval_days":null,"clear":false})",
       "provide `interval_days` or set `clear=true`"},
      {"secret_set_rotation", R"({"name":"API","interval_days":-5})", "invalid value: integer, expected u32"},
      {"secret_set_rotation", R"({"name":"API","interval_days":1.5})", "invalid type: floating point, expected u32"},
      {"secret_set_rotation", R"({"name":"API","interval_days":4294967296})",
       "invalid value: integer, expected u32"},
      {"secret_set_rotation", R"({"name":"API","clear":"true"})", "invalid type: string, expected a boolean"},
      {"secret_set_approval", R"({"name":"API"})", "missing field `mode`"},
      {"secret_set_approval", R"({"name":"API","mode":"loose"})",
       "unknown variant, expected one of `always`, `ask`, `never`"},
      {"secret_bind_project", R"({"name":"API"})", "missing field `cwd`"},
      {"secret_bind_project", R"({"name":"API","cwd":["/a","/b"]})", "invalid type: sequence, expected a string"},
      {"secret_set_inventory", R"({"provider":"x"})", "missing field `name`"},
      {"secret_set_inventory", R"({"name":"API","owner_clear":null})", "invalid type: null, expected a boolean"},
      {"secret_set_inventory", R"({"name":"API","owner_clear":"true"})",
       "invalid type: string, expected a boolean"},
      {"secret_set_inventory", R"({"name":"API","provider":7})", "invalid type: integer, expected a string"},
      {"secret_record_usage", R"({"name":"API"})", "missing field `platform`"},
      {"secret_record_usage", R"({"name":"API","platform":"v","remove":"true"})",
       "invalid type: string, expected a boolean"},
      {"secret_link", R"({"name":"API","label":"logs"})", "url is required unless remove=true"},
      {"secret_link", R"({"name":"API","label":"logs","url":null,"remove":false})", "url is required unless remove=true"},
      {"secret_link", R"({"name":"API","url":"https://l.example"})", "missing field `label`"},
      {"secret_link", R"({"name":"API","label":"logs","remove":"true"})",
       "invalid type: string, expected a boolean"},
      // Single keys: a missing or mistyped id keeps its own text...
      {"secret_project_link", R"({"project_id":"pr-1"})", "name is required"},
      {"secret_project_link", R"("API")", "name is required"},
      {"secret_project_link", R"({"name":"API"})", "project_id is required"},
      {"secret_project_link", R"({"name":"API","project_id":5})", "project_id is required"},
      // ...and a flag or choice of the wrong type is refused, never defaulted.
      {"secret_project_link", R"({"name":"API","project_id":"pr-1","remove":"true"})", "`remove` must be true or false"},
      {"secret_project_link", R"({"name":"API","project_id":"pr-1","remove":null})", "`remove` must be true or false"},
      {"secret_party_link", "{}", "name is required"},
      {"secret_party_link", R"({"name":"API"})", "party_id is required"},
      {"secret_party_link", R"({"name":"API","party_id":"pa-1","remove":1})", "`remove` must be true or false"},
      {"secret_party_link", R"({"name":"API","party_id":"pa-1","role":"Owner"})",
       "unknown role, expected one of `account`, `owner`, `billing`, `technical`, `security`, `contact`"},
      {"secret_party_link", R"({"name":"API","party_id":"pa-1","role":" owner"})",
       "unknown role, expected one of `account`, `owner`, `billing`, `technical`, `security`, `contact`"},
      {"secret_party_link", R"({"name":"API","party_id":"pa-1","role":3})",
       "`role` must be a string, one of `account`, `owner`, `billing`, `technical`, `security`, `contact`"},
      {"secret_party_link", R"({"name":"API","party_id":"pa-1","primary":"yes"})", "`primary` must be true or false"},
      {"secret_party_create", R"({"legal_name":"Acme Ltd"})", "name is required"},
      {"secret_party_create", R"({"name":"Acme","legal_name":5})", "`legal_name` must be a string"},
      {"secret_party_create", R"({"name":"Acme","domain":true})", "`domain` must be a string"},
      {"secret_project_create", R"({"name":7})", "name is required"},
      {"secret_project_create", R"({"name":"Shop","party_id":3})", "`party_id` must be a string"},
      {"secret_project_create", R"({"name":"Shop","aliases":"old"})", "`aliases` must be an array of strings"},
      {"secret_project_create", R"({"name":"Shop","aliases":["a",1,"b"]})", "`aliases` must be an array of strings"},
      {"secret_entity_merge_plan", R"({"absorbed_ids":["pr-2"]})", "survivor_id is required"},
      {"secret_entity_merge_plan", R"({"survivor_id":"pr-1"})", "absorbed_ids must name at least one project"},
      {"secret_entity_merge_plan", R"({"survivor_id":"pa-1","absorbed_ids":[],"kind":"party"})",
       "absorbed_ids must name at least one project"},
      {"secret_entity_merge_plan", R"({"survivor_id":"pr-1","absorbed_ids":[7]})",
       "`absorbed_ids` must be an array of strings"},
      {"secret_entity_merge_plan", R"({"survivor_id":"pr-1","absorbed_ids":["pr-2"],"kind":"Party"})",
       R"(kind must be "project" or "party")"},
      {"secret_entity_merge_plan", R"({"survivor_id":"pr-1","absorbed_ids":["pr-2"],"kind":1})",
       R"(kind must be "project" or "party")"},
  };
  for (const auto& c : cases) {
    // Answers with the replies of a working daemon, so an argument that slips through gives a
    // success and trips the ASSERT below.
    ScriptedDaemon daemon(model_replies);
    auto r = call_tool(daemon.path(), c.tool, c.arguments);
    // Stops at the first row that is accepted, since the checks after it read r.error().
    ASSERT_FALSE(r) << c.tool << " " << c.arguments;
    // The code separates a refusal of the arguments from a failure of the daemon call, which the
    // later tests expect as kInternalError.
    EXPECT_EQ(r.error().code, kInvalidParams) << c.tool << " " << c.arguments;
    EXPECT_EQ(r.error().message, c.message) << c.tool << " " << c.arguments;
    // The error alone would not show that the request was held back: a tool could send first and
    // complain afterwards. An empty list rules that out.
    EXPECT_TRUE(daemon.methods().empty()) << c.tool << " " << c.arguments;
  }
}

// A choice with an unknown value is answered with the list of allowed values only. A caller may
// have put a secret in the wrong argument, and repeating it would copy it into the conversation.
TEST(EditTools, MessagesOfOwnReadersNeverRepeatTheRefusedValue) {
  ScriptedDaemon daemon(model_replies);
  // The element type is spelled out because it can't be deduced from nested braces. The marker
  // sits in role for one tool and in kind for the other.
  for (auto [tool, arguments] : std::initializer_list<std::pair<const char*, const char*>>{
           {"secret_party_link", R"({"name":"A","party_id":"p","role":"sk_live_SEEKRIT"})"},
           {"secret_entity_merge_plan", R"({"survivor_id":"a","absorbed_ids":["b"],"kind":"sk_live_SEEKRIT"})"}}) {
    auto r = call_tool(daemon.path(), tool, arguments);
    ASSERT_FALSE(r) << tool;
    // Searches for the tail of the value, so a message that quotes only a part of it containing
    // the marker fails too. The message is printed on failure to show where it appears.
    EXPECT_EQ(r.error().message.find("SEEKRIT"), std::string::npos) << r.error().message;
  }
}

// Each call has valid arguments and gets a well-formed reply of the wrong type. The tool has to
// turn it into an error and must not pass any of it on.
TEST(EditTools, RepliesOfAnotherKindAreRefused) {
  struct Case {
    const char* tool;
    const char* arguments;
    proto::ipc::ResponseBody reply;
    const char* message;
  };
  // A plain success message, used for the tools that expect a secret or a plan. A daemon that only
  // says "done" is not enough for them, because their answer is built from the reply's data.
  const proto::ipc::ResponseBody ok = result::Ok{"done"};
  // Two kinds of refusal are told apart. A full record, such as Party or Parties for the party
  // list, gets a text saying that the data was not redacted or projected. A view in the wrong
  // number, such as one PartyView where PartyViews is expected, holds nothing extra and gets the
  // general "unexpected daemon response" text. That text names the request and not the tool, so
  // several tools share "SecretSetInventory".
  const Case cases[] = {
      {"secret_tag", R"({"name":"API","add":["a"]})", ok, "unexpected daemon response for UpdateMetadata"},
      {"secret_classify", R"({"name":"API","env":"dev"})", ok, "unexpected daemon response for UpdateMetadata"},
      {"secret_edit_metadata", R"({"name":"API","purpose":"p"})", ok, "unexpected daemon response for UpdateBasics"},
      {"secret_edit_metadata", R"({"name":"API","expires_at":"2027-01-01"})", ok,
       "unexpected daemon response for UpdateMetadata"},
      {"secret_edit_field", R"({"name":"API","field":"f","new_name":"g"})", ok,
       "unexpected daemon response for SecretEditField"},
      {"secret_set_rotation", R"({"name":"API","clear":true})", ok, "unexpected daemon response for SetRotation"},
      {"secret_set_approval", R"({"name":"API","mode":"ask"})", ok, "unexpected daemon response for SecretSetApproval"},
      {"secret_bind_project", R"({"name":"API","cwd":"/w"})", ok, "unexpected daemon response for SecretSetAcl"},
      {"secret_set_inventory", R"({"name":"API"})", ok, "unexpected daemon response for SecretSetInventory"},
      {"secret_record_usage", R"({"name":"API","platform":"v"})", ok, "unexpected daemon response for SecretSetInventory"},
      {"secret_link", R"({"name":"API","label":"l","remove":true})", ok,
       "unexpected daemon response for SecretSetInventory"},
      {"secret_project_link", R"({"name":"API","project_id":"p"})", result::List{},
       "unexpected daemon response for SecretSetInventory"},
      {"secret_party_link", R"({"name":"API","party_id":"p"})", ok, "unexpected daemon response for SecretSetInventory"},
      // Full records where views belong never reach the model.
      {"secret_party_list", "{}", result::Parties{{proto::Party{}}},
       "daemon returned un-redacted party data to the model role; refusing"},
      {"secret_party_list", "{}", result::Party{}, "daemon returned un-redacted party data to the model role; refusing"},
      {"secret_party_list", "{}", result::PartyView{}, "unexpected daemon response for PartyList"},
      {"secret_party_create", R"({"name":"N"})", result::Party{},
       "daemon returned an un-redacted party to the model role; refusing"},
      {"secret_party_create", R"({"name":"N"})", result::PartyViews{}, "unexpected daemon response for PartyCreate"},
      {"secret_project_list", "{}", result::Projects{},
       "daemon returned un-projected project data to the model role; refusing"},
      {"secret_project_list", "{}", result::Project{},
       "daemon returned un-projected project data to the model role; refusing"},
      {"secret_project_list", "{}", result::ProjectView{}, "unexpected daemon response for ProjectList"},
      {"secret_project_create", R"({"name":"N"})", result::Project{},
       "daemon returned an un-projected project to the model role; refusing"},
      {"secret_project_create", R"({"name":"N"})", result::ProjectViews{}, "unexpected daemon response for ProjectCreate"},
      {"secret_space_list", "{}", result::Spaces{}, "daemon returned un-projected space data to the model role; refusing"},
      {"secret_space_list", "{}", result::Space{}, "daemon returned un-projected space data to the model role; refusing"},
      {"secret_space_list", "{}", result::SpaceView{}, "unexpected daemon response for SpaceList"},
      {"secret_entity_merge_plan", R"({"survivor_id":"a","absorbed_ids":["b"]})", ok,
       "unexpected daemon response for EntityMerge"},
  };
  for (const auto& c : cases) {
    // Gives this row's reply whatever is asked. The return type is written out so that the
    // ResponseBody converts to an Outcome, and c outlives the daemon, which ends with the loop
    // body.
    ScriptedDaemon daemon([&](const proto::ipc::Request&) -> proto::ipc::Outcome { return c.reply; });
    auto r = call_tool(daemon.path(), c.tool, c.arguments);
    ASSERT_FALSE(r) << c.tool;
    // The arguments were fine and the daemon's answer was not, hence the internal code and not
    // kInvalidParams.
    EXPECT_EQ(r.error().code, kInternalError) << c.tool;
    EXPECT_EQ(r.error().message, c.message) << c.tool;
    // Exactly one request: the wrong reply was met after sending, and the tool did not try again.
    // For secret_edit_metadata each row uses only one of its two requests, so one is right there
    // as well.
    EXPECT_EQ(daemon.methods().size(), 1u) << c.tool;
  }
}

TEST(EditTools, DaemonRefusalsComeBackUnchanged) {
  // Contains characters outside ASCII, so the comparison below also shows that the text passes
  // through the socket and the error without being altered.
  constexpr std::string_view loosen =
      "the MCP role may only tighten approval policy (always→ask→never), never loosen it — ask the user to relax it "
      "from the CLI or app";
  ScriptedDaemon daemon([&](const proto::ipc::Request&) -> proto::ipc::Outcome {
    // Sent as an error outcome with a code, unlike the replies of the previous test, which were
    // successes of the wrong type.
    return proto::ipc::err(proto::ipc::ErrorCode::Forbidden, loosen);
  });
  auto r = call_tool(daemon.path(), "secret_set_approval", R"({"name":"API","mode":"always"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, kInternalError);
  // The tool puts its own prefix and the name of the code in front; the daemon's sentence follows
  // word for word. The user-facing advice in it therefore reaches the model.
  EXPECT_EQ(r.error().message, "daemon call: daemon error [Forbidden]: " + std::string(loosen));
}

// With both kinds of change, secret_edit_metadata sends two requests that are not undone together.
// The three blocks go through the outcomes: the second fails, the first fails, both succeed.
TEST(EditTools, AnExpiryChangedBeforeRefusedBasicsIsReported) {
  // The expiry is written; the basics are refused: the error says so.
  {
    ScriptedDaemon daemon([](const proto::ipc::Request& r) -> proto::ipc::Outcome {
      // Refuses only the second request. The update_metadata before it gets a normal secret, so
      // the call moves on to the basics.
      if (std::holds_alternative<method::UpdateBasics>(r.method))
        return proto::ipc::err(proto::ipc::ErrorCode::NotFound, "secret not found: API");
      return describe_reply();
    });
    auto r = call_tool(daemon.path(), "secret_edit_metadata", R"({"name":"API","expires_at":"2027-01-01","purpose":"p"})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, kInternalError);
    // Without the first half of this text a caller would take the whole edit as failed, though the
    // new date is already in place. The daemon's own error follows in its usual form.
    EXPECT_EQ(r.error().message,
              "the expiry date was changed, but purpose and scope were not: daemon call: daemon error [NotFound]: "
              "secret not found: API");
    // Both requests went out, which confirms that the expiry was answered before the failure and
    // that nothing was sent afterwards to take it back.
    EXPECT_EQ(daemon.methods().size(), 2u);
  }
  // A refused expiry ends the call before the basics are sent.
  {
    ScriptedDaemon daemon([](const proto::ipc::Request&) -> proto::ipc::Outcome {
      // Refuses whatever arrives, so only the count and the text of the requests can show which
      // one was sent.
      return proto::ipc::err(proto::ipc::ErrorCode::BadRequest, "expires_at: not a date: \"soon\"");
    });
    auto r = call_tool(daemon.path(), "secret_edit_metadata", R"({"name":"API","expires_at":"soon","scope":"s"})");
    ASSERT_FALSE(r);
    // No "was changed" prefix here: nothing had been written when the call ended.
    EXPECT_EQ(r.error().message, "daemon call: daemon error [BadRequest]: expires_at: not a date: \"soon\"");
    // ASSERT guards the index on the next line, which would read past the end of an empty list.
    ASSERT_EQ(daemon.methods().size(), 1u);
    EXPECT_NE(daemon.methods()[0].find("update_metadata"), std::string::npos);
  }
  // Both done: the answer is the secret from the second reply.
  {
    // Counts the requests. It is declared before the daemon, whose handler refers to it, so it is
    // destroyed after it.
    int n = 0;
    ScriptedDaemon daemon([&](const proto::ipc::Request&) -> proto::ipc::Outcome {
      auto m = full_secret();
      // n is raised before the comparison: the first request makes it 1 and gets "first", the
      // second makes it 2 and gets "second".
      m.purpose = ++n == 1 ? "first" : "second";
      return proto::ipc::ResponseBody{result::Describe{m, {}}};
    });
    auto r = call_tool(daemon.path(), "secret_edit_metadata", R"({"name":"API","expires_at_clear":true,"purpose":"p"})");
    ASSERT_TRUE(r) << r.error().message;
    // The later reply is the one that reflects both changes. Answering with the first would show
    // the secret as it was before the basics were written.
    EXPECT_EQ(*r->find("structuredContent")->find("secret")->find("purpose"), Value("second"));
  }
}

// Requests are not examined here, only answers. The replies carry more than the model may see, and
// the answers are checked both by member and as a whole text.
TEST(EditTools, AnswersShowTheModelsViewOnly) {
  // One daemon serves all the calls of this test, since nothing here depends on the list of
  // requests.
  ScriptedDaemon daemon(model_replies);
  // One valid call for each tool that answers with a secret. Some arguments repeat a URL that the
  // secret also holds, such as the runbook address, so an answer that echoes its arguments is
  // caught by the text search as well. A new tool that returns a secret needs a row here.
  const std::pair<const char*, const char*> secret_tools[] = {
      {"secret_tag", R"({"name":"API","add":["x"]})"},
      {"secret_classify", R"({"name":"API","tier_clear":true})"},
      {"secret_edit_metadata", R"({"name":"API","scope":"s"})"},
      {"secret_edit_field", R"({"name":"API","field":"f","new_name":"g"})"},
      {"secret_set_rotation", R"({"name":"API","interval_days":30})"},
      {"secret_set_approval", R"({"name":"API","mode":"never"})"},
      {"secret_bind_project", R"({"name":"API","cwd":"/w"})"},
      {"secret_set_inventory", R"({"name":"API","runbook_url":"https://runbook.example","provider":"stripe"})"},
      {"secret_record_usage", R"({"name":"API","platform":"v"})"},
      {"secret_link", R"({"name":"API","label":"logs","url":"https://logs.example"})"},
      {"secret_project_link", R"({"name":"API","project_id":"prj-1"})"},
      {"secret_party_link", R"({"name":"API","party_id":"pa-1"})"},
  };
  for (auto [tool, arguments] : secret_tools) {
    auto r = call_tool(daemon.path(), tool, arguments);
    // ASSERT, because the lines below follow pointers into the answer and would dereference an
    // error or a missing member.
    ASSERT_TRUE(r) << tool << ": " << r.error().message;
    const Value& content = *r->find("structuredContent");
    ASSERT_EQ(content.as_object()->size(), 1u) << tool;  // no stats
    const Value& secret = *content.find("secret");
    EXPECT_EQ(*secret.find("name"), Value("API"));
    // The key must be present for this line to work: notes are shown as null, not dropped.
    EXPECT_TRUE(secret.find("notes")->is_null()) << tool;
    const Value& inv = *secret.find("inventory");
    // A filter that removed the whole inventory would pass the checks for hidden members, so the
    // visible ones are checked first.
    EXPECT_EQ(*inv.find("provider"), Value("stripe")) << tool;
    EXPECT_EQ(*inv.find("project_ids"), Value(Array{Value("prj-1")})) << tool;
    // find gives a null pointer for a key that isn't there. A key with a null value would fail,
    // because even that would tell the model that the member exists.
    for (const char* hidden : {"provider_account", "client", "dashboard_url", "runbook_url", "owner", "links"})
      EXPECT_EQ(inv.find(hidden), nullptr) << tool << " shows " << hidden;
    // The whole result and not just structuredContent, so the copy of the data in the text content
    // is searched too.
    const std::string text = to_compact(*r);
    // Pieces of the hidden values and not their keys. "example" covers the dashboard, runbook and
    // link URLs at once, and "call " comes from the notes.
    for (const char* leaked : {"dana", "acct_123", "Acme Corp", "example", "call "})
      EXPECT_EQ(text.find(leaked), std::string::npos) << tool << " shows " << leaked;
  }

  auto parties = call_tool(daemon.path(), "secret_party_list", "{}");
  ASSERT_TRUE(parties);
  // The empty title leaves no key, in contrast to the notes of a secret, which stay as null.
  EXPECT_EQ(to_compact(*parties->find("structuredContent")),
            R"({"parties":[{"id":"pa-1","kind":"organization","name":"Acme"}]})");
  auto party = call_tool(daemon.path(), "secret_party_create", R"({"name":"New"})");
  ASSERT_TRUE(party);
  // Here the title is set and does appear, so its absence above follows from the data and is not a
  // general rule.
  EXPECT_EQ(to_compact(*party->find("structuredContent")),
            R"({"party":{"id":"pa-2","kind":"organization","name":"New","title":"CEO"}})");
  // A confidential project shows neither name nor slug, not even as null.
  auto projects = call_tool(daemon.path(), "secret_project_list", "{}");
  ASSERT_TRUE(projects);
  // Members come out sorted by key, not in the order in which the reply was built. The open
  // project has five of them and the confidential one three.
  EXPECT_EQ(to_compact(*projects->find("structuredContent")),
            R"({"projects":[{"confidential":false,"id":"pr-1","name":"Web","slug":"web","status":"active"},)"
            R"({"confidential":true,"id":"pr-2","status":"archived"}]})");
  auto project = call_tool(daemon.path(), "secret_project_create", R"({"name":"Shop"})");
  ASSERT_TRUE(project);
  // A created project uses the same view as the list, under "project" and as a single object in
  // place of an array.
  EXPECT_EQ(to_compact(*project->find("structuredContent")),
            R"({"project":{"confidential":false,"id":"pr-3","name":"Shop","slug":"shop","status":"active"}})");
  auto spaces = call_tool(daemon.path(), "secret_space_list", "{}");
  ASSERT_TRUE(spaces);
  // The members sit beside the space and not inside it. The space's empty name leaves no key, as
  // with the confidential project.
  EXPECT_EQ(to_compact(*spaces->find("structuredContent")),
            R"({"spaces":[{"members":["API"],"space":{"confidential":true,"id":"sp-1","order":2}}]})");
  auto plan = call_tool(daemon.path(), "secret_entity_merge_plan", R"({"survivor_id":"pr-1","absorbed_ids":["pr-9"]})");
  ASSERT_TRUE(plan);
  // The three lists that model_replies left unset appear as [], so the model can tell that nothing
  // is affected from a plan that says nothing about it.
  EXPECT_EQ(to_compact(*plan->find("structuredContent")),
            R"({"plan":{"absorbed_ids":["pr-9"],"absorbed_names":["Web old"],"affected_secrets":[],)"
            R"("already_merged":[],"kept_aliases":[],"survivor_id":"pr-1","survivor_name":"Web"}})");
  // isError is written on success too, so the key must exist here and hold false.
  EXPECT_EQ(to_compact(*plan->find("isError")), "false");
}

}  // namespace
}  // namespace tresk::mcp
