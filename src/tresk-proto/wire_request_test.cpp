// Reading the request envelope: the reading rules and their exact texts.
#include "tresk/proto/wire/request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tresk::proto::ipc {
namespace {

// The error text without its position suffix, or "" when the request reads.
std::string fault(std::string_view text) {
  // Only the message is taken from the error, not the line and column, so the tables built on this
  // helper stay readable. PositionSuffix covers the positions through `to_string()`.
  auto r = read_request(text);
  // The empty string is the success marker that AcceptedRequests compares with.
  if (r) return "";
  // The text is copied because `r`, which holds the error, ends with this function.
  return std::string(r.error().message.view());
}

// One row of a table of refused requests. `name` appears in failure output only. `request` and
// `text` are owning strings because some rows are joined at run time, for example a prefix with
// `kAllMethods`, and a pointer into such a temporary would dangle.
struct Refused {
  const char* name;
  std::string request;
  std::string text;
};

// The tail of the "unknown variant" message for a method name, in the order the reader lists the
// names. It is compared character for character in three tests, so a method that is added, renamed
// or moved in the reader's list must be changed here in the same place.
const char* const kAllMethods =
    "`status`, `unlock`, `lock`, `list`, `add`, `update`, `capture`, `delete`, `restore`, `list_deleted`, "
    "`purge_prepare`, `purge`, `resolve`, `audit`, `scrub_register`, `scrub_fetch`, `reveal`, "
    "`secret_set_never_reveal`, `secret_set_approval`, `secret_set_acl`, `secret_set_inventory`, "
    "`secret_set_field`, `secret_merge_field`, `secret_retype`, `secret_remove_field`, `secret_edit_field`, "
    "`secret_reorder_fields`, `add_with_fields`, `add_field_with_value`, `request_reveal`, "
    "`pending_reveal_requests`, `reveal_request_dismiss`, `render_template`, `taint_check`, `pending_approvals`, "
    "`approval_decide`, `approve`, `request_access`, `list_grants`, `release_grants`, `describe`, "
    "`update_metadata`, `secret_history_list`, `secret_history_restore`, `secret_duplicate`, `update_basics`, "
    "`set_rotation`, `rotation_due`, `secret_strength_report`, `backup_export`, `backup_import`, "
    "`rotate_passphrase`, `pair_init_start`, `pair_init_finish`, `pair_accept_start`, `pair_accept_finish`, "
    "`sync_status`, `sync_forget`, `sync_configure`, `sync_now`, `capabilities`, `first_run_commit`, "
    "`restash_keychain`, `unlock_method_status`, `try_auto_restash`, `party_create`, `party_list`, "
    "`party_describe`, `party_update`, `project_create`, `project_list`, `project_describe`, `project_update`, "
    "`space_create`, `space_list`, `space_update`, `space_delete`, `entity_merge`, `project_delete`, "
    "`party_delete`, `breach_check`, `browser_candidates`, `browser_fill`, `browser_save_login`, "
    "`browser_tab_event`, `browser_taint_check`, `browser_fill_request`, `browser_pending_requests`, "
    "`browser_request_dismiss`";

// Wraps raw JSON text as the `method` value of an envelope whose id and version are good, so a
// fault that surfaces comes from the method part. The argument is pasted in unquoted and
// unchecked, which lets a row pass an array such as `[]` as easily as an object.
std::string with_method(std::string_view method_object) {
  return std::string(R"({"id":"a","protocol_version":13,"method":)") + std::string(method_object) + "}";
}

TEST(ReadRequestEnvelope, RefusedRequestsGiveTheExactText) {
  // The role names in the order the message lists them. Like `kAllMethods`, the order is part of
  // the expected text.
  const std::string roles = "`cli`, `mcp`, `hook`, `exec`, `ui`, `browser`";
  // Depth is counted from the outermost bracket: the request object is level 1, the method object
  // is level 2, and 126 arrays bring it to 128, which is refused. AcceptedRequests holds the other
  // side of the limit with one array fewer. Both numbers have to move together if the limit does.
  std::string nest_128 = std::string(R"({"id":"a","method":{"method":"status","x":)") + std::string(126, '[') +
                         std::string(126, ']') + "}}";
  // Some rows differ by a hair. 4294967296 is one above the u32 range but still an integer, so it
  // is an "invalid value". 18446744073709551616 no longer fits 64 bits, is read as floating point,
  // and so becomes an "invalid type" printed with rounded digits. In the array form `["a"]`
  // reports length 2, not 1, because the version may be absent and the first element really missed
  // is the third. A null counts as a given parameter, so `"field":null,"field":"x"` is a
  // duplicate.
  const std::vector<Refused> cases = {
      {"empty body", "", "EOF while parsing a value"},
      {"whitespace only", " \n\t", "EOF while parsing a value"},
      {"no id", R"({"method":{"method":"status"}})", "missing field `id`"},
      {"id only", R"({"id":"a"})", "missing field `method`"},
      {"empty object", "{}", "missing field `id`"},
      {"method as a string", R"({"id":"a","protocol_version":13,"method":"status"})",
       "invalid type: string \"status\", expected internally tagged enum Method"},
      {"method as null", R"({"id":"a","method":null})", "invalid type: null, expected internally tagged enum Method"},
      {"capitalised method name", with_method(R"({"method":"Status"})"),
       std::string("unknown variant `Status`, expected one of ") + kAllMethods},
      {"method name with a blank", with_method(R"({"method":"status "})"),
       std::string("unknown variant `status `, expected one of ") + kAllMethods},
      {"method name not a string", with_method(R"({"method":7})"),
       "invalid type: integer `7`, expected variant identifier"},
      {"resolve without role", with_method(R"({"method":"resolve","name":"API_KEY"})"), "missing field `role`"},
      {"method twice", with_method(R"({"method":"delete","method":"restore","name":"A"})"),
       "duplicate field `method`"},
      {"parameter twice", with_method(R"({"method":"delete","name":"A","name":"B"})"), "duplicate field `name`"},
      {"parameter twice after null", with_method(R"({"method":"resolve","role":"cli","field":null,"field":"x","name":"A"})"),
       "duplicate field `field`"},
      {"unknown role", with_method(R"({"method":"describe","name":"A","role":"root"})"),
       "unknown variant `root`, expected one of " + roles},
      {"role in capitals", with_method(R"({"method":"describe","name":"A","role":"CLI"})"),
       "unknown variant `CLI`, expected one of " + roles},
      {"role with a leading blank", with_method(R"({"method":"describe","name":"A","role":" cli"})"),
       "unknown variant ` cli`, expected one of " + roles},
      {"role map with a value", with_method(R"({"method":"describe","name":"A","role":{"cli":1}})"),
       "invalid type: integer `1`, expected unit"},
      {"role map with two keys", with_method(R"({"method":"describe","name":"A","role":{"cli":null,"mcp":null}})"),
       "invalid value: map, expected map with a single key"},
      {"role map with no key", with_method(R"({"method":"describe","name":"A","role":{}})"),
       "invalid value: map, expected map with a single key"},
      {"role map naming no role", with_method(R"({"method":"describe","name":"A","role":{"root":null}})"),
       "unknown variant `root`, expected one of " + roles},
      {"role null", with_method(R"({"method":"describe","name":"A","role":null})"),
       "invalid type: null, expected string or map"},
      {"role null where defaulted to mcp", with_method(R"({"method":"sync_status","role":null})"),
       "invalid type: null, expected string or map"},
      {"version as float", R"({"id":"a","protocol_version":13.0,"method":{"method":"status"}})",
       "invalid type: floating point `13.0`, expected u32"},
      {"negative version", R"({"id":"a","protocol_version":-1,"method":{"method":"status"}})",
       "invalid value: integer `-1`, expected u32"},
      {"version above u32", R"({"id":"a","protocol_version":4294967296,"method":{"method":"status"}})",
       "invalid value: integer `4294967296`, expected u32"},
      {"version above u64", R"({"id":"a","protocol_version":18446744073709551616,"method":{"method":"status"}})",
       "invalid type: floating point `18446744073709552000.0`, expected u32"},
      {"version as string", R"({"id":"a","protocol_version":"13","method":{"method":"status"}})",
       "invalid type: string \"13\", expected u32"},
      {"numeric id", R"({"id":7,"method":{"method":"status"}})", "invalid type: integer `7`, expected a string"},
      {"id twice", R"({"id":"a","id":"b","method":{"method":"status"}})", "duplicate field `id`"},
      {"version twice", R"({"id":"a","protocol_version":1,"protocol_version":1,"method":{"method":"status"}})",
       "duplicate field `protocol_version`"},
      {"second object after the request", R"({"id":"a","method":{"method":"status"}} {})", "trailing characters"},
      {"array form with the id only", R"(["a"])", "invalid length 2, expected struct Request with 3 elements"},
      {"array form with two elements", R"(["a",13])", "invalid length 2, expected struct Request with 3 elements"},
      {"empty array form", "[]", "invalid length 0, expected struct Request with 3 elements"},
      {"array form with a fourth element", R"(["a",13,{"method":"status"},1])", "trailing characters"},
      {"request as a string", R"("hello")", "invalid type: string \"hello\", expected struct Request"},
      {"request as null", "null", "invalid type: null, expected struct Request"},
      {"request as a number", "3.5", "invalid type: floating point `3.5`, expected struct Request"},
      {"status with an array element", with_method(R"(["status","x"])"),
       "invalid length 1, expected 0 elements in sequence"},
      {"empty method array", with_method("[]"), "missing field `method`"},
      {"method object without method", with_method(R"({"name":"A"})"), "missing field `method`"},
      {"type fault then broken json", R"({"id":"a","method":{"method":"delete","name":5,"x":[}})", "expected value"},
      {"unclosed object", R"({"id":"a")", "EOF while parsing an object"},
      {"unclosed list", R"(["a",13)", "EOF while parsing a list"},
      {"unclosed string", R"({"id":"a)", "EOF while parsing a string"},
      {"missing colon", R"({"id" "a"})", "expected `:`"},
      {"missing comma in list", R"(["a" 13])", "expected `,` or `]`"},
      {"missing comma in object", R"({"id":"a" "method":1})", "expected `,` or `}`"},
      {"bad literal", R"({"id":nul})", "expected ident"},
      {"no value", R"({"id":})", "expected value"},
      {"bad escape", R"({"id":"\q"})", "invalid escape"},
      {"leading zero", R"({"id":"a","protocol_version":013})", "invalid number"},
      {"huge exponent", R"({"id":"a","protocol_version":1e400})", "number out of range"},
      {"raw control character", "{\"id\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"numeric key", R"({1:2})", "key must be a string"},
      {"lone trailing surrogate", R"({"id":"\udc00"})", "lone leading surrogate in hex escape"},
      {"high surrogate without a pair", R"({"id":"\ud800x"})", "unexpected end of hex escape"},
      {"trailing comma", R"({"id":"a",})", "trailing comma"},
      {"invalid utf-8", "{\"id\":\"\xff\"}", "invalid unicode code point"},
      {"128 levels", nest_128, "recursion limit exceeded"},
  };
  // EXPECT rather than ASSERT keeps the loop going, so one run shows each row that differs. The
  // request is printed beside the row name because several rows share the same expected text.
  for (const auto& c : cases) EXPECT_EQ(fault(c.request), c.text) << c.name << ": " << c.request;
}

// A fault met before a later break in the JSON syntax is the one reported, as
// a reader that reads the text front to back would meet it.
TEST(ReadRequestEnvelope, TheFirstFaultWinsOverALaterSyntaxFault) {
  // Two rows expect this text, one for the object form of the method and one for the array form.
  const std::string all_methods = std::string("unknown variant `nope`, expected one of ") + kAllMethods;
  // What counts is the moment at which a fault becomes known. A wrong id, version or method name
  // is known at its value, a duplicate key at the key, and a missing id at the closing brace of
  // the request. Parameters are judged once the method object is complete: `{"method":"delete"}`
  // followed by broken text gives "missing field `name`", yet a break inside the method object,
  // after `"name":5`, gives the syntax fault. After the third element of the array form, anything
  // but `]` is "trailing characters", except a comma directly followed by `]`.
  const std::vector<Refused> cases = {
      {"id type before a break", R"({"id":7,"x":[})", "invalid type: integer `7`, expected a string"},
      {"id number at the end", R"({"id":7)", "invalid type: integer `7`, expected a string"},
      {"id container", R"({"id":{"a":[})", "invalid type: map, expected a string"},
      {"version container", R"({"id":"a","protocol_version":[1,})", "invalid type: sequence, expected u32"},
      {"version range before a break", R"({"protocol_version":-1,"id":"a","x":)", "invalid value: integer `-1`, expected u32"},
      {"duplicate id before its value", R"({"id":"a","id":[)", "duplicate field `id`"},
      {"unknown method name", R"({"id":"a","method":{"method":"nope","x":[}})", all_methods},
      {"unknown method name in the array form", R"({"id":"a","method":["nope",[}})", all_methods},
      {"method name not a string", R"({"id":"a","method":{"method":5,"x":[}})",
       "invalid type: integer `5`, expected variant identifier"},
      {"method name a container", R"({"id":"a","method":{"x":1,"method":{"a":}})",
       "invalid type: map, expected variant identifier"},
      {"method twice", R"({"id":"a","method":{"method":"status","method":"lock","x":[}})", "duplicate field `method`"},
      {"method as a string", R"({"id":"a","method":"status","x":[})",
       "invalid type: string \"status\", expected internally tagged enum Method"},
      {"parameters of a complete method object", R"({"id":"a","method":{"method":"delete"},"x":[})",
       "missing field `name`"},
      {"syntax inside the method object", R"({"id":"a","method":{"method":"delete","name":5,"x":[}})",
       "expected value"},
      {"complete request then junk", R"({"method":{"method":"status"}} x)", "missing field `id`"},
      {"complete request with a bad id then junk", R"({"id":5,"method":{"method":"status"}} x)",
       "invalid type: integer `5`, expected a string"},
      {"array form: a broken fourth element", R"(["a",13,{"method":"status"},[})", "trailing characters"},
      {"array form: junk after the third", R"(["a",13,{"method":"status"} x)", "trailing characters"},
      {"array form: a comma at the end", R"(["a",13,{"method":"status"},)", "trailing characters"},
      {"array form: trailing comma", R"(["a",13,{"method":"status"},])", "trailing comma"},
      {"array form: version type", R"(["a","13",[)", "invalid type: string \"13\", expected u32"},
      {"nothing earlier", R"({"id":"a","extra":[1,2],"method":{"method":"status"},"x":tru})", "expected ident"},
      {"escaped key", R"({"\u0069d":7,"x":[})", "invalid type: integer `7`, expected a string"},
      {"too deep before a bad id", std::string(R"({"x":)") + std::string(127, '[') + std::string(127, ']') + R"(,"id":7})",
       "recursion limit exceeded"},
  };
  // The broken tail of the request matters as much as the expected text, so both are printed on
  // failure.
  for (const auto& c : cases) EXPECT_EQ(fault(c.request), c.text) << c.name << ": " << c.request;
}

TEST(ReadRequestEnvelope, AcceptedRequests) {
  // Two objects and 125 arrays make 127 levels, the deepest nesting shown to pass. The nesting
  // sits under `x`, a key that `status` has no use for: a value that is skipped is still counted
  // against the depth limit, as the 128-level row above shows.
  std::string nest_127 = std::string(R"({"id":"a","method":{"method":"status","x":)") + std::string(125, '[') +
                         std::string(125, ']') + "}}";
  const std::vector<std::string> accepted = {
      R"({"id":"a","method":{"method":"status"}})",
      R"({"id":"","method":{"method":"status"}})",
      R"({"id":"a","method":{"method":"status"}})" "\n",
      " \t\r\n" R"({"method":{"method":"lock"},"id":"a","protocol_version":13})",
      R"({"id":"a","method":{"method":"status","role":"cli","x":[1,{"y":null}]}})",
      R"({"id":"a","extra":{"a":[1,2,3]},"method":{"method":"delete","name":"A","note":true}})",
      R"({"id":"a","extra":{"method":1},"extra":2,"method":{"method":"list_deleted","name":"A","name":"B"}})",
      R"(["a",13,{"method":"status"}])",
      R"(["a",13,["list_deleted"]])",
      R"({"id":"a","protocol_version":4294967295,"method":{"method":"status"}})",
      R"({"id":"\u00e9\ud83d\ude00","method":{"method":"status"}})",
      nest_127,
  };
  // An unexpected refusal shows its message here in place of the empty string, which tells which
  // rule was hit.
  for (const auto& text : accepted) EXPECT_EQ(fault(text), "") << text;
}

TEST(ReadRequestEnvelope, EnvelopeValues) {
  auto r = read_request(R"({"id":"a","method":{"method":"status"}})");
  // The lines below dereference `r`, so the test has to stop here if the read was refused.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "a");
  // An envelope without `protocol_version` reads as 0, the value that `check_protocol_version`
  // reports as Legacy. A different default would make such clients look current.
  EXPECT_EQ(r->protocol_version, 0u);
  EXPECT_TRUE(std::holds_alternative<method::Status>(r->method));

  // The raw literal holds a backslash and a quote inside the id. The reader must take the pair as
  // one escaped quote and not as the end of the string.
  r = read_request(R"({"id":"x\"y","protocol_version":13,"method":{"method":"lock"}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "x\"y");
  EXPECT_EQ(r->protocol_version, 13u);

  // The array form has no keys, so the position alone decides: id, then version, then method. The
  // blanks after the commas must not matter.
  r = read_request(R"(["a", 13, {"method": "status"}])");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->protocol_version, 13u);
}

// The parameters arrive before the name that says which method they belong to, so the reader can't
// judge them as it meets them. Reading them straight into a method type on the first pass would
// break this order of keys.
TEST(ReadRequestEnvelope, TheMethodNameMayComeLast) {
  auto r = read_request(R"({"id":"a","method":{"name":"API_KEY","role":"cli","method":"describe"}})");
  ASSERT_TRUE(r);
  // `std::get` throws when the variant holds another method, so a wrong choice fails the test
  // before the fields are compared.
  const auto& d = std::get<method::Describe>(r->method);
  EXPECT_EQ(d.name, "API_KEY");
  EXPECT_EQ(d.role, CallerRole::Cli);
}

TEST(ReadRequestEnvelope, OneKeyObjectsNameARole) {
  // A role may be written as a string or as an object with the role as its single key. Both null
  // and `{}` count as "no content" under that key, whereas `{"cli":1}` is refused among the rows
  // above.
  for (const char* form : {R"({"cli":null})", R"({"cli":{}})"}) {
    // The brace added here closes the method object. The envelope's own closing brace comes from
    // `with_method`.
    auto r = read_request(with_method(std::string(R"({"method":"describe","name":"A","role":)") + form + "}"));
    ASSERT_TRUE(r) << form << ": " << r.error().to_string();
    EXPECT_EQ(std::get<method::Describe>(r->method).role, CallerRole::Cli);
  }
}

// Where the reader stood when the fault surfaced.
TEST(ReadRequestEnvelope, PositionSuffix) {
  // A row has no name here, since the requests are short enough to identify themselves. `full` is
  // the message with its position.
  struct Case {
    std::string request;
    std::string full;
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"id":7})", "invalid type: integer `7`, expected a string at line 1 column 7"},
      {"{\n  \"id\": \"a\",\n  \"x\": [1,}", "expected value at line 3 column 11"},
      {R"({"id":"a","method":{"method":"nope"}})",
       std::string("unknown variant `nope`, expected one of ") + kAllMethods + " at line 1 column 35"},
      // A parameter fault once the method object is read; past the request's
      // closing bracket when the method object is the request's last value.
      {R"({"id":"a","method":{"method":"delete","name":5}})",
       "invalid type: integer `5`, expected a string at line 1 column 48"},
      {R"({"method":{"method":"delete"} ,"id":"a"})", "missing field `name` at line 1 column 29"},
      {R"(["a",13,{"method":"delete"} ])", "missing field `name` at line 1 column 29"},
      {R"({"id":"a","method":{"name":"A"} })", "missing field `method` at line 1 column 31"},
      {R"({"id":"a","method":{"method":"delete"}} x)", "missing field `name` at line 1 column 39"},
      {R"({"id":"a","method":{"method":"status"}} x)", "trailing characters at line 1 column 41"},
  };
  // A missing `method` key differs from a missing parameter: with `{"name":"A"} }` it is reported
  // at column 31, the method object's own brace, although that object is the last value.
  for (const auto& c : cases) {
    auto r = read_request(c.request);
    // `error()` is read next, so a request that was wrongly accepted has to end the test here.
    ASSERT_FALSE(r) << c.request;
    EXPECT_EQ(r.error().to_string().view(), c.full) << c.request;
    // The message sent to the client is a fixed prefix plus the full text, position included. The
    // response tests use a message of this same shape.
    EXPECT_EQ(bad_request_message(r.error()).view(), "invalid request json: " + c.full);
  }
}

// The cases sit on the edges of the three ranges: 0 alone is Legacy, 1 to 13 are Current, and 14
// upwards is TooNew. When the highest version moves, the expectations for 13 and 14 and the "max
// 13" text below move with it.
TEST(ProtocolVersion, ZeroIsLegacyAboveThirteenIsTooNew) {
  EXPECT_EQ(check_protocol_version(0), VersionCheck::Legacy);
  EXPECT_EQ(check_protocol_version(1), VersionCheck::Current);
  EXPECT_EQ(check_protocol_version(13), VersionCheck::Current);
  EXPECT_EQ(check_protocol_version(14), VersionCheck::TooNew);
  // The largest value the envelope reader lets through, so the comparison must be unsigned to the
  // end of the range.
  EXPECT_EQ(check_protocol_version(4294967295u), VersionCheck::TooNew);
  EXPECT_EQ(version_mismatch_message(14), "client protocol_version=14 is newer than this daemon understands (max 13)");
}

}  // namespace
}  // namespace tresk::proto::ipc
