// Writing responses: golden bytes for every result kind and every error code.
#include "tresk/proto/wire/response.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "result_goldens.hpp"

namespace tresk::proto::ipc {
namespace {

// Goes through `write_result`, so the text has no envelope around it. The copy is needed because
// the secret string is a temporary that is gone once this line ends.
std::string written(const ResponseBody& body) { return std::string(write_result(body).view()); }

using testing::Golden;

TEST(ResultKinds, GoldenBytesForEveryKind) {
  const std::vector<Golden> goldens = testing::result_goldens();
  // One flag for each kind, by its index in the `ResponseBody` variant. The loop over the goldens
  // can only check kinds that have one; the flags are what reveal a kind that has none.
  std::vector<bool> covered(kResultKindCount, false);
  for (const auto& g : goldens) {
    covered[g.body.index()] = true;
    EXPECT_EQ(written(g.body), g.bytes) << kind_name(g.body);
    // The clients read the same declaration back.
    auto back = base::json::from_json<ResponseBody>(g.bytes);
    // A failed read ends the test here, because the next line dereferences `back`.
    ASSERT_TRUE(back) << kind_name(g.body) << ": " << back.error().to_string();
    // Equal bytes alone don't show that the reader restores the fields, so the value read back is
    // compared with the one that was written.
    EXPECT_EQ(*back, g.body) << kind_name(g.body);
  }
  // A kind added to the variant without a golden fails here with its index.
  for (std::size_t i = 0; i < kResultKindCount; ++i) EXPECT_TRUE(covered[i]) << "no golden for kind " << i;
}

// The order of keys is part of the contract: id, status, then either result or code and message.
// Clients may parse in any order, but these comparisons are by bytes.
TEST(ResponseEnvelope, ResultAndErrorKeyOrder) {
  Response ok{"3f2a", result::Ok{}};
  EXPECT_EQ(write_response(ok).view(), R"({"id":"3f2a","status":"ok","result":{"kind":"ok","detail":null}})");

  // Two treatments of absent values meet here. `ok` writes its empty `detail` as null, while
  // `resolved` leaves its unset optional fields, such as `totp_period`, out of the text.
  Response resolved{"a", result::Resolved{.value_b64 = base::SecretString("dg==")}};
  EXPECT_EQ(write_response(resolved).view(), R"({"id":"a","status":"ok","result":{"kind":"resolved","value_b64":"dg=="}})");

  // An empty id is still written as a key with an empty string.
  Response refused{"", err(ErrorCode::BadRequest, "invalid request json: EOF while parsing a value at line 1 column 0")};
  EXPECT_EQ(write_response(refused).view(),
            R"({"id":"","status":"err","code":"bad_request","message":"invalid request json: EOF while parsing a value at line 1 column 0"})");
}

TEST(ResponseEnvelope, EveryErrorCodeByItsWireName) {
  struct Code {
    ErrorCode code;
    const char* wire;
    const char* debug;
  };
  // The rows must follow the order of the enum, because the loop compares the numeric value of
  // each code with its row number.
  const std::vector<Code> codes = {
      {ErrorCode::Locked, "locked", "Locked"},
      {ErrorCode::BadPassphrase, "bad_passphrase", "BadPassphrase"},
      {ErrorCode::NotFound, "not_found", "NotFound"},
      {ErrorCode::AlreadyExists, "already_exists", "AlreadyExists"},
      {ErrorCode::Forbidden, "forbidden", "Forbidden"},
      {ErrorCode::ApprovalRequired, "approval_required", "ApprovalRequired"},
      {ErrorCode::BadRequest, "bad_request", "BadRequest"},
      {ErrorCode::VersionMismatch, "version_mismatch", "VersionMismatch"},
      {ErrorCode::Internal, "internal", "Internal"},
      {ErrorCode::OriginMismatch, "origin_mismatch", "OriginMismatch"},
      {ErrorCode::UntrustedPeer, "untrusted_peer", "UntrustedPeer"},
      {ErrorCode::BrowserUnsupportedPlatform, "browser_unsupported_platform", "BrowserUnsupportedPlatform"},
  };
  ASSERT_EQ(codes.size(), 12u);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const Code& c = codes[i];
    // Pins the numbers as well as the names: `Locked` is 0 and `BrowserUnsupportedPlatform` is 11.
    // A code inserted in the middle shifts those after it and fails here.
    EXPECT_EQ(static_cast<std::size_t>(c.code), i);
    EXPECT_EQ(wire_name(c.code), c.wire);
    EXPECT_EQ(debug_name(c.code), c.debug);
    // The id and message stay the same for each row, so a difference in the bytes can come only
    // from the code.
    Response r{"id-1", err(c.code, "vault is locked")};
    EXPECT_EQ(write_response(r).view(),
              std::string(R"({"id":"id-1","status":"err","code":")") + c.wire + R"(","message":"vault is locked"})");
  }
}

TEST(ResponseEnvelope, StringsEscapeOnlyWhatJsonNeeds) {
  Response r{"é/\x7f", err(ErrorCode::Internal, std::string("a\"b\nc\x1b\\d\b\f\r\t\x01 ünï/"))};
  EXPECT_EQ(write_response(r).view(),
            "{\"id\":\"é/\x7f\",\"status\":\"err\",\"code\":\"internal\",\"message\":\"a\\\"b\\nc\\u001b\\\\d\\b\\f\\r\\t\\u0001 ünï/\"}");
  // The lowest 64-bit value has no positive counterpart, so a writer that negates before printing
  // would overflow. The unset `reason` is written as null.
  EXPECT_EQ(write_response(Response{"x", result::BrowserRequests{.requests = {BrowserFillRequestInfo{"q", "L", INT64_MIN, std::nullopt, "t"}}}})
                .view(),
            R"({"id":"x","status":"ok","result":{"kind":"browser_requests","requests":[{"request_id":"q","name":"L","tab_id":-9223372036854775808,"reason":null,"created_at":"t"}]}})");
}

// A listing's buffer is sized from the number of secrets: listings whose
// records are shorter or far longer than that guess give the same bytes as
// the envelope around the result's own text.
TEST(ResponseEnvelope, ListingsOfEverySizeAreWrittenWhole) {
  // The buffer starts at 128 bytes plus 400 per secret. One record with a purpose of 5000 gets 528
  // bytes and has to grow, while 40 records with an empty purpose fit well inside 16128. At 399
  // the purpose alone passes the guess: the quote and newline added below are escaped to two bytes
  // each, which makes 403.
  for (std::size_t purpose : {0, 10, 399, 5000}) {
    for (int count : {0, 1, 3, 40}) {
      result::List list;
      for (int i = 0; i < count; ++i) {
        SecretMeta m;
        m.name = "S" + std::to_string(i);
        m.created_at = "2025-01-02T03:04:05Z";
        m.purpose = std::string(purpose, 'p') + "\"\n";
        m.tags = {"a", "b"};
        list.secrets.push_back(std::move(m));
      }
      // Must come before the list is moved into the response on the next line, or it would be
      // written from a moved-from list.
      const std::string result = written(list);
      EXPECT_EQ(write_response(Response{"id", std::move(list)}).view(),
                R"({"id":"id","status":"ok","result":)" + result + "}")
          << purpose << " x" << count;
    }
  }
}

}  // namespace
}  // namespace tresk::proto::ipc

namespace tresk::proto::ipc {
namespace {

// The clients read results from the same declarations; held content names a
// null "unit value".
TEST(ResultKinds, ClientReadingRules) {
  struct Case {
    std::string text;
    std::string fault;  // "" when it reads
  };
  // Lengths in the array form leave out the kind name, so `["ok"]` has length 0. A field that may
  // be absent is stepped over: `["q","L",null]` has three elements but reports length 4, because
  // `reason` may be missing and `created_at`, the fifth, may not. Absent and null are different
  // things for `failed`: leaving it out reads, null is refused. Unknown keys are skipped, and key
  // names are case-sensitive, so `Names` does not supply `names`.
  const std::vector<Case> cases = {
      {R"({"kind":"status","unlocked":true,"vault_path":"v","protocol_version":13})", ""},
      {R"({"kind":"status","unlocked":true})", "missing field `protocol_version`"},
      {R"({"kind":"status","unlocked":"yes","vault_path":1})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"kind":"ok"})", ""},
      {R"(["ok"])", "invalid length 0, expected struct variant ResponseBody::Ok with 1 element"},
      {R"(["ok",null])", ""},
      {R"(["ok","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["resolved","dg=="])", ""},
      {R"(["resolved"])", "invalid length 0, expected struct variant ResponseBody::Resolved with 3 elements"},
      {R"(["resolved","dg==",1,2,3])", "invalid length 4, expected 3 elements in sequence"},
      {R"({"kind":"resolved","value_b64":"dg==","totp_period":null})", ""},
      {R"({"kind":"resolved","value_b64":"dg==","totp_period":30.0})",
       "invalid type: floating point `30.0`, expected u32"},
      {R"({"kind":"captured","name":"A","bytes":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"kind":"breach_report","results":[]})", ""},
      {R"({"kind":"breach_report","results":[],"failed":null})", "invalid type: unit value, expected u32"},
      {R"({"kind":"describe","stats":{"last_7d":[0,0,0],"last_30d":[0,0,0],"by_tool_30d":[],"last_resolved_at":null,"last_revealed_at":null}})",
       "missing field `secret`"},
      {R"({"kind":"purge_token","token":"a","token":"b","expires_at":"t"})", "duplicate field `token`"},
      {R"({"kind":"taint_status","tainted":false,"names":[],"since":[1,{"x":null}]})", ""},
      {R"({"kind":"rendered","dest_path":"d","secrets_used":[],"gitignored":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"kind":"taint_status","tainted":true,"Names":[]})", "missing field `names`"},
      {R"({"kind":"list","secrets":null})", "invalid type: unit value, expected a sequence"},
      {R"({"kind":"list","secrets":[]})", ""},
      {R"({"kind":"browser_candidates","exact":[],"related":[]})", ""},
      {R"({"kind":"sync_status","paired":false,"repo_id":null,"device_id":"d","paired_at":null})", ""},
      {R"({"kind":"sync_status","paired":false,"device_id":"d","paired_at":null})", ""},
      {R"(["sync_status",false,null,"d"])",
       "invalid length 3, expected struct variant ResponseBody::SyncStatus with 6 elements"},
      {R"({"kind":"browser_candidates","exact":[["L"]],"related":[]})",
       "invalid length 2, expected struct BrowserCandidate with 7 elements"},
      {R"({"kind":"browser_requests","requests":[["q","L",null]]})",
       "invalid length 4, expected struct BrowserFillRequestInfo with 5 elements"},
      {R"({"kind":"browser_requests","requests":[["q","L",null,null,"t"]]})", ""},
      {R"({"kind":"browser_fill_values","values":[{"field":"pin","value_b64":""}]})",
       "unknown variant `pin`, expected one of `username`, `password`, `otp`"},
      {R"({"kind":"grants","grants":[{"name":"A","session_scoped":true,"expires_in_secs":1}]})", ""},
      {R"({"kind":"strength_report","checked":1.5,"entries":[]})", "invalid type: floating point `1.5`, expected usize"},
      {R"({"kind":"audit","entries":[{"ts":"t","tool":"x","secret_name":null,"destination":{"kind":"tty"},"actor":"d","outcome":"ok"}]})",
       "unknown variant `tty`, expected one of `env`, `file`, `clipboard`, `command_placeholder`, `display`, `browser`"},
  };
  for (const auto& c : cases) {
    auto r = base::json::from_json<ResponseBody>(c.text);
    // `error()` is touched only when the read failed; a successful read is turned into the empty
    // text that the table uses for it.
    EXPECT_EQ(r ? std::string() : std::string(r.error().message.view()), c.fault) << c.text;
  }
  auto unknown = base::json::from_json<ResponseBody>(R"({"kind":"nope"})");
  ASSERT_FALSE(unknown);
  // Only the start is compared, which fixes the first two kinds in the list without repeating the
  // rest.
  EXPECT_TRUE(unknown.error().message.starts_with("unknown variant `nope`, expected one of `strength_report`, `status`"));
  auto ok = base::json::from_json<ResponseBody>(R"({"kind":"ok"})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(std::get<result::Ok>(*ok).detail, std::nullopt);
  auto report = base::json::from_json<ResponseBody>(R"({"kind":"breach_report","results":[]})");
  // The table shows that the text reads without `failed`; this shows that the absent count becomes
  // 0.
  EXPECT_EQ(std::get<result::BreachReport>(*report).failed, 0u);
}

}  // namespace
}  // namespace tresk::proto::ipc
