// Debug forms of the protocol and shared types, and the equality the
// "nothing to change" checks rely on.
#include "tresk/base/debug_form.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "result_goldens.hpp"
#include "tresk/proto/wire/method.hpp"
#include "tresk/proto/wire/response.hpp"

namespace tresk::proto::ipc {
namespace {

using base::debug_form;
using base::SecretString;

// Pins the exact text debug_form gives for response bodies, enumerations and methods, and checks
// what equality tells apart in patches and anchors. The DebugForm tests build a value in place,
// wrap it in its variant where it has one, and mostly compare the whole string, so a renamed,
// reordered or added member in a form shows up here. Secret values are also searched for in the
// output, since they must appear masked. The tests keep no state between them and can run in any
// order.
TEST(DebugForm, ResultsAsErrorTextsShowThem) {
  EXPECT_EQ(debug_form(ResponseBody{result::Status{13, true, "/home/u/.tresk/vault.tresk"}}),
            "Status { protocol_version: 13, unlocked: true, vault_path: \"/home/u/.tresk/vault.tresk\" }");
  EXPECT_EQ(debug_form(ResponseBody{result::Ok{}}), "Ok { detail: None }");
  // A quote inside the text comes out escaped, so the reader can still see where the string ends.
  EXPECT_EQ(debug_form(ResponseBody{result::Ok{"a\"b"}}), "Ok { detail: Some(\"a\\\"b\") }");
  EXPECT_EQ(debug_form(ResponseBody{result::Resolved{SecretString("c2VjcmV0"), std::nullopt, 1700000030}}),
            "Resolved { value_b64: <redacted>, totp_period: None, totp_expires_at: Some(1700000030) }");
  // Two different things print as None here: purpose is an absent optional, while match_kind holds
  // the enumerator BrowserMatchKind::None. Lists left empty print as [].
  EXPECT_EQ(debug_form(ResponseBody{result::BrowserCandidates{
                .exact = {BrowserCandidate{"L", std::nullopt, SecretKind::SecureNote, true, false, false, BrowserMatchKind::None}}}}),
            "BrowserCandidates { exact: [BrowserCandidate { name: \"L\", purpose: None, kind: SecureNote, has_username: true, "
            "has_password: false, has_otp: false, match_kind: None }], related: [], others: [] }");
  EXPECT_EQ(debug_form(ResponseBody{result::Audit{{AuditEntry{"t", "resolve", "A", destination::CommandPlaceholder{}, "daemon",
                                                              "ok", 42, std::nullopt, std::nullopt}}}}),
            "Audit { entries: [AuditEntry { ts: \"t\", tool: \"resolve\", secret_name: Some(\"A\"), destination: "
            "Some(CommandPlaceholder), actor: \"daemon\", outcome: \"ok\", peer_pid: Some(42), peer_exe_path: None, "
            "peer_exe_sha256: None }] }");
  // Five members are set; the rest show what a Space starts with, such as icon Box, color Neutral
  // and order 0, so changing a default changes this text.
  EXPECT_EQ(debug_form(ResponseBody{result::Space{Space{.id = "s", .name = "n", .slug = "n",
                                                        .anchor = FilterAnchor{ListFilter{.tier = SecretTier::Free}},
                                                        .created_at = "t"}}}),
            "Space { space: Space { id: \"s\", name: \"n\", slug: \"n\", icon: Box, color: Neutral, order: 0, anchor: "
            "Filter { rule: ListFilter { provider: None, project: None, client: None, env: None, tier: Some(Free) } }, "
            "include: [], confidential: false, created_at: \"t\", updated_at: None, device_id: None, deleted_at: None } }");
  // A default SpaceAnchor holds its Manual alternative, printed as a bare name without braces.
  EXPECT_EQ(debug_form(SpaceAnchor{}), "Manual");
  EXPECT_EQ(debug_form(SpaceAnchor{PartyAnchor{"p"}}), "Party { party_id: \"p\" }");
}

TEST(DebugForm, EnumerationsPrintTheirVariantNames) {
  EXPECT_EQ(debug_form(SecretKind::ApiKey), "ApiKey");
  EXPECT_EQ(debug_form(SecretKind::SecureNote), "SecureNote");
  EXPECT_EQ(debug_form(ApprovalMode::Never), "Never");
  EXPECT_EQ(debug_form(SecretPartyRole::Technical), "Technical");
  EXPECT_EQ(debug_form(Destination{destination::CommandPlaceholder{}}), "CommandPlaceholder");
  EXPECT_EQ(debug_form(StrengthBucket::Strong), "Strong");
  for (std::size_t i = 0; i < 12; ++i) {
    const auto code = static_cast<ErrorCode>(i);
    EXPECT_EQ(debug_form(code), debug_name(code));
  }
  // The sub-field listing shows the lower-cased form, which is the wire name.
  for (std::size_t i = 0; i < 9; ++i) {
    const auto kind = static_cast<FieldKind>(i);
    std::string lowered = debug_form(kind);
    // std::tolower is undefined for negative values other than EOF, so the char goes through
    // unsigned char first.
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Holds while the variant name and the wire name differ in case alone; a kind with an
    // underscore in its wire name would fail here.
    EXPECT_EQ(lowered, base::json::enum_name(kind));
  }
}

TEST(DebugForm, SecretsNeverShow) {
  struct Case {
    std::string form;
    std::string secret;
  };
  // The secrets sit at different depths: directly in a member, inside a list, or in a nested
  // struct. For "apple river" the search is for the first word, so a partly shown code is caught
  // too.
  const Case cases[] = {
      {debug_form(ResponseBody{result::ScrubSet{{ScrubValue{"A", SecretString("c2NydWI=")}}}}), "c2NydWI="},
      {debug_form(ResponseBody{result::BrowserFillValues{{BrowserFillValue{BrowserField::Password, SecretString("cHc=")}}}}), "cHc="},
      {debug_form(ResponseBody{result::PairInitStarted{"ps", {SecretString("apple"), SecretString("river")}, "m", "q"}}), "apple"},
      {debug_form(ResponseBody{result::PurgeToken{"tok-9f2", "t"}}), "tok-9f2"},
      {debug_form(Method{method::Purge{"A", "tok-9f2"}}), "tok-9f2"},
      {debug_form(Method{method::Unlock{SecretString("correct horse")}}), "correct horse"},
      {debug_form(Method{method::PairAcceptStart{SecretString("apple river"), CallerRole::Cli, false}}), "apple"},
      {debug_form(Method{method::SyncConfigure{"https://r", false, SecretString("bearer-1"), false, CallerRole::Cli}}), "bearer-1"},
      {debug_form(Method{method::AddWithFields{"L", SecretKind::Login, std::nullopt, std::nullopt, SecretString("cHc="),
                                               {FieldSpec{"u", FieldKind::Text, std::nullopt, SecretString("dXNlcg==")}}}}),
       "dXNlcg=="},
      {debug_form(Method{method::FirstRunCommit{SecretString("pw-1"), WizardUnlockMethod::Keystore,
                                                FirstSecret{"K", SecretKind::Token, SecretString("dg=="), std::nullopt},
                                                CallerRole::Cli}}),
       "pw-1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.form.find(c.secret), std::string::npos) << c.form;
    // Absence alone would also hold if the member were dropped from the form, so the mask has to
    // be there as well.
    EXPECT_NE(c.form.find(base::kMaskedValue), std::string::npos) << c.form;
  }
  EXPECT_EQ(debug_form(ResponseBody{result::PurgeToken{"tok", "t"}}), "PurgeToken { token: <redacted>, expires_at: \"t\" }");
  // An absent secret prints None and not the mask, so the form still tells whether a token was
  // given.
  EXPECT_EQ(debug_form(Method{method::SyncConfigure{std::nullopt, true, std::nullopt, false, CallerRole::Cli}}),
            "SyncConfigure { relay_url: None, clear_relay_url: true, bearer_token: None, clear_bearer_token: false, role: Cli }");
  // Every kind has a form.
  for (const auto& g : testing::result_goldens()) EXPECT_FALSE(debug_form(g.body).empty());
}

TEST(PatchEquality, WhatCountsAsAChange) {
  EXPECT_EQ(SpacePatch{}, SpacePatch{});
  EXPECT_NE(SpacePatch{.confidential = false}, SpacePatch{});  // a present false is a change
  // Lists compare in order, so the same two names swapped count as different. The extra
  // parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_NE((SpacePatch{.add_include = {"A", "B"}}), (SpacePatch{.add_include = {"B", "A"}}));
  EXPECT_NE(SpacePatch{.name = ""}, SpacePatch{});
  EXPECT_NE(ProjectPatch{.clear_party_id = true}, ProjectPatch{});
  EXPECT_EQ(ProjectPatch{}, ProjectPatch{});
  EXPECT_EQ(SpaceAnchor{PartyAnchor{"p"}}, SpaceAnchor{PartyAnchor{"p"}});
  // Both hold the id "p", but the alternatives differ, and that alone makes the anchors unequal.
  EXPECT_NE(SpaceAnchor{PartyAnchor{"p"}}, SpaceAnchor{ProjectAnchor{"p"}});
  EXPECT_NE(SpaceAnchor{FilterAnchor{ListFilter{}}}, SpaceAnchor{FilterAnchor{ListFilter{.tier = SecretTier::Free}}});
  EXPECT_EQ(SpaceAnchor{FilterAnchor{ListFilter{.provider = "aws"}}}, SpaceAnchor{FilterAnchor{ListFilter{.provider = "aws"}}});
  EXPECT_NE(SpaceAnchor{FilterAnchor{ListFilter{.provider = "aws"}}}, SpaceAnchor{FilterAnchor{ListFilter{.provider = "AWS"}}});
  // Setting the anchor to Manual must differ from leaving the anchor alone, even though Manual is
  // what a default SpaceAnchor holds.
  EXPECT_NE(SpacePatch{.anchor = SpaceAnchor{}}, SpacePatch{});
}

}  // namespace
}  // namespace tresk::proto::ipc
