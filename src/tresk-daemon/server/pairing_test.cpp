/*
 * Runs the pairing and sync methods through the handler fixture, with one daemon playing initiator
 * and responder against a single vault. An exchange goes init start, accept start, init finish,
 * accept finish, each call feeding on the reply to an earlier one. That works on one vault because
 * a start stores nothing and a finish does not ask whether the vault is already paired.
 * PairingTest supplies the calls and the audit lookup; SyncMethodsTest builds on it to reach a
 * paired vault and then checks configuration, sync rounds and forgetting.
 */
#include <gtest/gtest.h>

#include "server/handler_test_support.hpp"
#include "tresk/sync/spake.hpp"

namespace tresk::daemon {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using ipc::CallerRole;
using ipc::ErrorCode;

// The wrappers fix the relay, session name and role, so a test spells out only what it varies. The
// accept start is made as Ui and the other calls default to Cli, which exercises both permitted
// roles.
class PairingTest : public HandlerTest {
 protected:
  ipc::Outcome init_start(bool force = false, CallerRole role = CallerRole::Cli) {
    return call(method::PairInitStart{"https://relay.example", "sess-1", role, force});
  }
  ipc::Outcome init_finish(std::string session, std::string peer, CallerRole role = CallerRole::Cli) {
    return call(method::PairInitFinish{std::move(session), std::move(peer), role});
  }
  ipc::Outcome accept_start(std::string code, bool force = false) {
    return call(method::PairAcceptStart{base::SecretString(code), CallerRole::Ui, force});
  }
  ipc::Outcome accept_finish(std::string session, std::string peer, std::string handoff) {
    return call(method::PairAcceptFinish{std::move(session), std::move(peer), std::move(handoff), CallerRole::Cli});
  }
  // Rebuilds the code as a user would read it out, the words separated by single spaces.
  static std::string joined(const result::PairInitStarted& s) {
    std::string out;
    for (const auto& w : s.pairing_code) out += (out.empty() ? "" : " ") + std::string(w.view());
    return out;
  }
  // Returns the first match, so it relies on audit_entries() listing the newest entry first.
  // "none" means that the action was not audited.
  std::string last_outcome_of(std::string_view action) {
    for (const auto& e : audit_entries()) {
      if (e.tool == action) return e.outcome;
    }
    return "none";
  }
  std::string message_of(const ipc::Outcome& o) { return error_of(o).message; }
  // An unpaired vault has no repository id and gives the empty string here.
  std::string sync_repo() {
    return ok_as<result::SyncStatus>(call(method::SyncStatus{CallerRole::Cli})).repo_id.value_or("");
  }
};

// The daemon plays both sides against itself: one vault, two sessions.
TEST_F(PairingTest, BothSidesFinishAndStoreTheSameRepository) {
  unlock_new_vault();
  const auto started = ok_as<result::PairInitStarted>(init_start());
  ASSERT_EQ(started.pairing_code.size(), 6u);
  EXPECT_TRUE(base::is_uuid(started.pair_session));
  // The relay address is percent-encoded, ":" as %3A and "/" as %2F, so that it fits into one
  // query parameter.
  EXPECT_EQ(started.qr_uri, "vantrel://pair/v1?relay=https%3A%2F%2Frelay.example&session=sess-1");
  EXPECT_EQ(base::base64_decode(started.outbound_msg_b64)->size(), 33u);
  EXPECT_EQ(last_outcome_of("pair_init_start"), "ok");

  std::string typed = joined(started);
  // Types the code with commas and capitals to show that canonicalize brings it back to the
  // initiator's form; otherwise the two sides would derive different keys.
  for (char& c : typed) c = c == ' ' ? ',' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto accepted = ok_as<result::PairAcceptStarted>(accept_start(typed));
  // The initiator finishes first because its reply carries the sealed handoff that the responder's
  // finish needs.
  const auto finished = ok_as<result::PairInitFinished>(init_finish(started.pair_session, accepted.outbound_msg_b64));
  // The initiator's side is stored already, before the responder has finished.
  EXPECT_EQ(sync_repo(), finished.repo_id);
  // The vault has been paired by the other finish at this point, yet this one needs no force: only
  // the starts test for an existing pairing.
  const auto done = ok_as<result::PairAcceptFinished>(
      accept_finish(accepted.pair_session, started.outbound_msg_b64, finished.sealed_handoff_b64));
  EXPECT_EQ(done.repo_id, finished.repo_id);
  EXPECT_EQ(last_outcome_of("pair_accept_finish"), "ok");
  EXPECT_EQ(sync_repo(), finished.repo_id);
}

TEST_F(PairingTest, RolesLockAndPairedRefusals) {
  // The vault is still locked here, so getting the role message shows that the role is judged
  // before the lock. The refusal is audited all the same.
  EXPECT_EQ(message_of(init_start(false, CallerRole::Mcp)), "pairing is permitted only for CLI and UI roles");
  EXPECT_EQ(last_outcome_of("pair_init_start"), "denied");
  EXPECT_EQ(error_of(init_start()).code, ErrorCode::Locked);
  unlock_new_vault();
  const auto started = ok_as<result::PairInitStarted>(init_start());
  const auto accepted = ok_as<result::PairAcceptStarted>(accept_start(joined(started)));
  // One finished side is enough to make the vault count as paired.
  ASSERT_TRUE(std::holds_alternative<ipc::ResponseBody>(init_finish(started.pair_session, accepted.outbound_msg_b64)));
  const std::string repo = sync_repo();

  auto again = init_start();
  EXPECT_EQ(error_of(again).code, ErrorCode::BadRequest);
  EXPECT_EQ(message_of(again), "vault is already paired; pass force=true to re-pair");
  // The code belongs to an exchange that is over, but the paired test comes first and so decides
  // the message.
  EXPECT_EQ(message_of(accept_start(joined(started))), "vault is already paired; pass force=true to re-pair");
  // Forced starts answer a new code and session and store nothing yet.
  const auto forced = ok_as<result::PairInitStarted>(init_start(true));
  EXPECT_NE(forced.pair_session, started.pair_session);
  // The old repository id is still in place, as a forced start replaces nothing until its finish
  // succeeds.
  EXPECT_EQ(sync_repo(), repo);
}

TEST_F(PairingTest, FinishRefusalsAndWhatTheyConsume) {
  unlock_new_vault();
  const auto started = ok_as<result::PairInitStarted>(init_start());
  const auto accepted = ok_as<result::PairAcceptStarted>(accept_start(joined(started)));

  // Bad base64 is refused before the session is looked at (not consumed).
  for (std::string bad : {"not base64!", "QUI"}) {  // outside the alphabet; padding missing
    EXPECT_EQ(message_of(init_finish(started.pair_session, bad)), "peer_msg_b64 is not valid base64") << bad;
  }
  // The peer message is checked before the handoff, so the empty handoff plays no part in this
  // answer.
  EXPECT_EQ(message_of(accept_finish(accepted.pair_session, "QUI", "")), "peer_msg_b64 is not valid base64");
  EXPECT_EQ(message_of(accept_finish(accepted.pair_session, started.outbound_msg_b64, "QUI")),
            "sealed_handoff_b64 is not valid base64");

  // The wrong side's finish consumes the session.
  EXPECT_EQ(message_of(init_finish(accepted.pair_session, started.outbound_msg_b64)),
            "pair_session belongs to a responder flow");
  EXPECT_EQ(last_outcome_of("pair_init_finish"), "denied");
  // The same call again now finds nothing, which shows that the mismatch above took the session
  // out of the map.
  const auto gone = init_finish(accepted.pair_session, started.outbound_msg_b64);
  EXPECT_EQ(error_of(gone).code, ErrorCode::NotFound);
  EXPECT_EQ(message_of(gone), "pair_session unknown or expired");
  // This session went through the bad base64 calls above and is still found, so those did not use
  // it up. This call does.
  EXPECT_EQ(message_of(accept_finish(started.pair_session, accepted.outbound_msg_b64, "")),
            "pair_session belongs to an initiator flow");

  // A message that is not a SPAKE2 message of the other side.
  const auto second = ok_as<result::PairInitStarted>(init_start());
  // Feeds the initiator its own message. It decodes well and the session is right, so the failure
  // comes from the key exchange itself.
  const auto bad_peer = init_finish(second.pair_session, second.outbound_msg_b64);
  EXPECT_EQ(error_of(bad_peer).code, ErrorCode::Internal);
  EXPECT_EQ(message_of(bad_peer), "pairing failed: SPAKE2 handshake failed");
  // The first finish for this action was audited as "denied"; a failed exchange is an "error"
  // instead.
  EXPECT_EQ(last_outcome_of("pair_init_finish"), "error");
  EXPECT_FALSE(ok_as<result::SyncStatus>(call(method::SyncStatus{CallerRole::Cli})).paired);
}

TEST_F(PairingTest, AHandoffOfAnotherExchangeOrAWrongCodeFails) {
  unlock_new_vault();
  const auto started = ok_as<result::PairInitStarted>(init_start());
  // The responder typed another code.
  std::string wrong = joined(started);
  // Swaps the last word for another valid one, so that accept_start takes the code. "apple" serves
  // unless the code already ends in it, as swapping apple for apple would change nothing.
  wrong = wrong.substr(0, wrong.rfind(' ')) + (wrong.ends_with(" apple") ? " acorn" : " apple");
  const auto accepted = ok_as<result::PairAcceptStarted>(accept_start(wrong));
  // The initiator's finish succeeds in spite of the differing codes; it cannot see the mismatch.
  const auto finished = ok_as<result::PairInitFinished>(init_finish(started.pair_session, accepted.outbound_msg_b64));
  const auto failed = accept_finish(accepted.pair_session, started.outbound_msg_b64, finished.sealed_handoff_b64);
  EXPECT_EQ(error_of(failed).code, ErrorCode::BadRequest);
  // The responder derived another key, so the handoff fails its authentication and nothing is
  // stored from it.
  EXPECT_EQ(message_of(failed), "pairing failed: pairing handoff authentication failed");
  EXPECT_EQ(last_outcome_of("pair_accept_finish"), "error");
}

TEST_F(PairingTest, CodesAreCheckedAndSessionsLapseAfter300Seconds) {
  unlock_new_vault();
  // The word count is checked with five words that are otherwise well formed, and the message
  // gives both numbers.
  EXPECT_EQ(message_of(accept_start("apple river tiger lemon quartz")),
            "invalid pairing code: expected 6 words, got 5");
  EXPECT_EQ(message_of(accept_start("apple river tiger lemon quartz nope")), "invalid pairing code: unknown word: nope");
  EXPECT_EQ(last_outcome_of("pair_accept_start"), "denied");

  const auto started = ok_as<result::PairInitStarted>(init_start());
  const auto accepted = ok_as<result::PairAcceptStarted>(accept_start(joined(started)));
  // Exactly 300 seconds already counts as expired; there is no grace at the boundary. Only the
  // test clock moves, so the test does not wait.
  clock().advance(300s);
  EXPECT_EQ(message_of(init_finish(started.pair_session, accepted.outbound_msg_b64)), "pair_session unknown or expired");
  // The empty handoff is valid base64 for zero bytes, so the call gets as far as the session
  // lookup.
  EXPECT_EQ(message_of(accept_finish(accepted.pair_session, started.outbound_msg_b64, "")),
            "pair_session unknown or expired");
}

TEST_F(PairingTest, AFinishAgainstALockedVaultFailsAndConsumes) {
  unlock_new_vault();
  const auto started = ok_as<result::PairInitStarted>(init_start());
  const auto accepted = ok_as<result::PairAcceptStarted>(accept_start(joined(started)));
  run(state().lock());
  // The session outlives the lock: the exchange completes and only the save is refused. The answer
  // is therefore Locked and not NotFound.
  const auto locked = init_finish(started.pair_session, accepted.outbound_msg_b64);
  EXPECT_EQ(error_of(locked).code, ErrorCode::Locked);
  EXPECT_EQ(last_outcome_of("pair_init_finish"), "denied");
  // The failed save has used up the session, so unlocking and repeating this finish would not
  // help.
  EXPECT_EQ(message_of(init_finish(started.pair_session, accepted.outbound_msg_b64)), "pair_session unknown or expired");
}

class SyncMethodsTest : public PairingTest {
 protected:
  // Both starts are forced so that this also works on a paired vault. Only the initiator finishes,
  // which is enough to store a pairing. A failed ASSERT leaves this helper, not the test that
  // called it.
  void pair() {
    const auto started = ok_as<result::PairInitStarted>(init_start(true));
    const auto accepted = ok_as<result::PairAcceptStarted>(accept_start(joined(started), true));
    ASSERT_TRUE(std::holds_alternative<ipc::ResponseBody>(init_finish(started.pair_session, accepted.outbound_msg_b64)));
  }
  // Each field has a value and a separate clear flag, so "leave as it is", "set" and "unset" can
  // be told apart; std::nullopt with false leaves the field alone.
  ipc::Outcome configure(std::optional<std::string> url, bool clear_url, std::optional<std::string> token,
                         bool clear_token) {
    std::optional<base::SecretString> t;
    if (token) t = base::SecretString(*token);
    return call(method::SyncConfigure{std::move(url), clear_url, std::move(t), clear_token, CallerRole::Cli});
  }
  result::SyncStatus status() { return ok_as<result::SyncStatus>(call(method::SyncStatus{CallerRole::Cli})); }
  ipc::Outcome now() { return call(method::SyncNow{CallerRole::Cli}); }
};

TEST_F(SyncMethodsTest, ConfigureRulesAndTheTokenInMemory) {
  unlock_new_vault();
  // A token cannot be set without a pairing, and the refused one is not kept, as the next check
  // shows.
  EXPECT_EQ(message_of(configure(std::nullopt, false, "tok", false)), "vault is not paired");
  EXPECT_FALSE(status().bearer_set);
  pair();
  // Blanks around the address are trimmed before it is stored.
  EXPECT_EQ(detail_of(configure("  https://relay.example/dav  ", false, std::nullopt, false)),
            "sync configuration updated");
  EXPECT_EQ(status().relay_url, "https://relay.example/dav");
  EXPECT_EQ(message_of(configure("HTTPS://relay.example", false, std::nullopt, false)),
            "relay_url must start with http:// or https://");
  EXPECT_EQ(message_of(configure("http://relay.example", false, std::nullopt, false)),
            "relay_url must use https:// (http:// only for a loopback address)");
  // A token of blanks trims to nothing and is refused rather than read as a request to clear it.
  // The URL in the same call has been stored by then, as the next check shows.
  EXPECT_EQ(message_of(configure("https://other.example", false, "   ", false)),
            "bearer_token must not be empty (use clear_bearer_token=true to unset)");
  EXPECT_EQ(status().relay_url, "https://other.example");
  EXPECT_FALSE(status().bearer_set);
  EXPECT_TRUE(detail_of(configure(std::nullopt, false, " tok ", false)));
  EXPECT_TRUE(status().bearer_set);
  // A clear flag wins over a value given in the same call, for the URL and the token alike.
  EXPECT_TRUE(detail_of(configure("https://ignored.example", true, "ignored", true)));
  EXPECT_EQ(status().relay_url, std::nullopt);
  EXPECT_FALSE(status().bearer_set);
  EXPECT_EQ(message_of(call(method::SyncStatus{CallerRole::Mcp})), "sync_status is permitted only for CLI and UI roles");
}

TEST_F(SyncMethodsTest, NowNamesWhatIsMissingAndTheLockWipesTheToken) {
  unlock_new_vault();
  // The relay URL is asked for first, so an unpaired vault gets the same message as a paired one
  // without a URL.
  EXPECT_EQ(message_of(now()), "relay URL is not configured \u2014 run `tresk sync configure --relay <URL>`");
  pair();
  EXPECT_EQ(message_of(now()), "relay URL is not configured \u2014 run `tresk sync configure --relay <URL>`");
  ASSERT_TRUE(detail_of(configure("https://127.0.0.1:1/dav", false, std::nullopt, false)));
  // With the URL in place the check moves on to the token; the messages name one missing item at a
  // time.
  EXPECT_EQ(message_of(now()), "bearer token is not set \u2014 run `tresk sync configure --token <TOKEN>`");
  ASSERT_TRUE(detail_of(configure(std::nullopt, false, "tok", false)));
  // Nothing listens there: the round's own failure.
  const auto failed = now();
  EXPECT_EQ(error_of(failed).code, ErrorCode::Internal);
  EXPECT_TRUE(message_of(failed).starts_with("relay request failed: ")) << message_of(failed);
  EXPECT_EQ(last_outcome_of("sync_now"), "error");

  run(state().lock());
  EXPECT_EQ(error_of(call(method::SyncStatus{CallerRole::Cli})).code, ErrorCode::Locked);
  ASSERT_TRUE(run(state().unlock(secret(kPassphrase))));
  // The token is held in memory only and does not come back with the unlock.
  EXPECT_FALSE(status().bearer_set);
  // The complaint is about the token and not the URL, so the URL did survive the lock, stored in
  // the vault.
  EXPECT_EQ(message_of(now()), "bearer token is not set \u2014 run `tresk sync configure --token <TOKEN>`");

  ASSERT_TRUE(detail_of(configure(std::nullopt, false, "tok", false)));
  run(state().lock());
  // Forgetting needs the unlocked vault as well. The refused call leaves the pairing as it was, so
  // the later one has something to forget.
  EXPECT_EQ(error_of(call(method::SyncForget{CallerRole::Cli})).code, ErrorCode::Locked);
  ASSERT_TRUE(run(state().unlock(secret(kPassphrase))));
  // Read before the forget, to compare afterwards: the device id has to survive it.
  const std::string device = status().device_id;
  EXPECT_EQ(detail_of(call(method::SyncForget{CallerRole::Cli})), "pairing forgotten");
  const auto after = status();
  EXPECT_FALSE(after.paired);
  EXPECT_EQ(after.repo_id, std::nullopt);
  // The relay URL goes together with the pairing, so pairing anew means configuring it again.
  EXPECT_EQ(after.relay_url, std::nullopt);
  EXPECT_EQ(after.device_id, device);
}

}  // namespace
}  // namespace tresk::daemon
