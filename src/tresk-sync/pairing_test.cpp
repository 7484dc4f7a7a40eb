/*
 * Runs the whole pairing in one process, with the initiator and the responder as two local states
 * whose messages are handed over directly. A good run is a start on both sides, the initiator's
 * finish, which yields the sealed handoff, and then the responder's finish, which must arrive at
 * the same repository id and sync key. Other cases disturb one step of that path and check the
 * exact error text. A state is moved into finish, so it serves one attempt.
 */
#include <gtest/gtest.h>

#include "tresk/base/codec.hpp"
#include "tresk/crypto/aead.hpp"
#include "tresk/crypto/hash.hpp"
#include "tresk/sync/pairing.hpp"

namespace tresk::sync {
namespace {

constexpr std::string_view kCode = "apple river tiger lemon quartz bloom";

TEST(Pairing, HandoffGivesTheResponderTheSameRepositoryAndKey) {
  auto init = InitiatorSession::start(kCode, std::nullopt);
  EXPECT_TRUE(base::is_uuid_v4(init.session.repo_id()));
  auto resp = spake::start(spake::Side::Responder, kCode);
  auto done = InitiatorSession::finish(std::move(init.session), resp.message);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->sealed_handoff.size(), crypto::aead::kOverhead + kHandoffPayloadSize);
  auto paired = ResponderSession::finish(std::move(resp.state), init.message, done->sealed_handoff);
  ASSERT_TRUE(paired) << paired.error().message();
  EXPECT_EQ(paired->repo_id, done->repo_id);
  EXPECT_TRUE(std::ranges::equal(paired->sync_key.bytes(), done->sync_key.bytes()));
}

// Code and repository are the same in both runs, so the differing sync keys come from the seed
// drawn in each start.
TEST(Pairing, StartKeepsAGivenRepositoryAndDrawsFreshSeeds) {
  const std::string repo = "0b7e7f0e-1f4c-4c8e-9a43-5c1e0b2f6d11";
  auto first = InitiatorSession::start(kCode, repo);
  auto second = InitiatorSession::start(kCode, repo);
  EXPECT_EQ(first.session.repo_id(), repo);
  auto r1 = spake::start(spake::Side::Responder, kCode);
  auto r2 = spake::start(spake::Side::Responder, kCode);
  auto d1 = InitiatorSession::finish(std::move(first.session), r1.message);
  auto d2 = InitiatorSession::finish(std::move(second.session), r2.message);
  ASSERT_TRUE(d1 && d2);
  EXPECT_FALSE(std::ranges::equal(d1->sync_key.bytes(), d2->sync_key.bytes()));
}

TEST(Pairing, WrongCodeFailsAtTheHandoff) {
  auto init = InitiatorSession::start(kCode, std::nullopt);
  auto resp = spake::start(spake::Side::Responder, "apple river tiger lemon quartz blaze");
  // The initiator cannot notice the wrong code: its finish succeeds, and only the responder's
  // attempt to open the handoff reveals it.
  auto done = InitiatorSession::finish(std::move(init.session), resp.message);
  ASSERT_TRUE(done);
  auto paired = ResponderSession::finish(std::move(resp.state), init.message, done->sealed_handoff);
  ASSERT_FALSE(paired);
  EXPECT_EQ(paired.error().message(), "pairing handoff authentication failed");
}

TEST(Pairing, TamperedOrForeignHandoffsFail) {
  auto init = InitiatorSession::start(kCode, std::nullopt);
  auto resp = spake::start(spake::Side::Responder, kCode);
  auto done = InitiatorSession::finish(std::move(init.session), resp.message);
  ASSERT_TRUE(done);

  // A handoff of another exchange with the same code.
  auto other_init = InitiatorSession::start(kCode, std::nullopt);
  auto other_resp = spake::start(spake::Side::Responder, kCode);
  auto other = InitiatorSession::finish(std::move(other_init.session), other_resp.message);
  ASSERT_TRUE(other);

  std::vector<std::vector<std::uint8_t>> bad;
  for (std::size_t at : {std::size_t{0}, std::size_t{30}, done->sealed_handoff.size() - 1}) {
    auto flipped = done->sealed_handoff;
    flipped[at] ^= 0x01;
    bad.push_back(flipped);
  }
  bad.emplace_back(done->sealed_handoff.begin(), done->sealed_handoff.end() - 1);
  bad.emplace_back();
  // This handoff is intact and belongs to an exchange with the same code, which shows that sharing
  // the code is not enough to open it.
  bad.push_back(other->sealed_handoff);
  for (const auto& handoff : bad) {
    auto r = spake::start(spake::Side::Responder, kCode);
    // Each attempt needs the state of the exchange the handoff was sealed in;
    // with a fresh responder state the key differs as well.
    auto paired = ResponderSession::finish(std::move(r.state), init.message, handoff);
    ASSERT_FALSE(paired);
    EXPECT_EQ(paired.error().message(), "pairing handoff authentication failed");
  }
  // Here the responder state is the one that belongs to this exchange, so the key is right and the
  // flipped bit alone causes the refusal. In the loop above the key was wrong as well.
  auto flipped = done->sealed_handoff;
  flipped[50] ^= 0x04;
  auto paired = ResponderSession::finish(std::move(resp.state), init.message, flipped);
  ASSERT_FALSE(paired);
  EXPECT_EQ(paired.error().message(), "pairing handoff authentication failed");
}

// A payload of the wrong shape sealed under the right key: an initiator of
// another build, or a broken one.
TEST(Pairing, MalformedPayloadUnderTheRightKeyIsNamed) {
  const std::span<const std::uint8_t> label{reinterpret_cast<const std::uint8_t*>(kHandoffLabel.data()),
                                            kHandoffLabel.size()};
  // The first payload stops at the size check, since 10 is not 68. The second is 36 + 32 = 68
  // bytes, so it passes that check and fails at the test of the id.
  const std::vector<std::pair<std::string, std::string>> cases{
      {std::string(10, 'a'), "pairing handoff payload was malformed: expected 68 bytes, got 10"},
      {std::string(36, 'x') + std::string(32, '\0'), "pairing handoff payload was malformed: repo_id is not a uuid"},
  };
  for (const auto& [payload, message] : cases) {
    auto init = spake::start(spake::Side::Initiator, kCode);
    auto resp = spake::start(spake::Side::Responder, kCode);
    const spake::Message init_msg = init.message;
    auto shared = spake::finish(std::move(init.state), resp.message);
    ASSERT_TRUE(shared);
    // This repeats by hand the derivation of the handoff key. If the two drift apart, the payload
    // no longer opens and the cases see the authentication error in place of the malformed one.
    base::SecretBytes raw = crypto::hkdf_sha256(*shared, {}, label, crypto::AeadKey::kSize);
    auto key = crypto::AeadKey::try_from_bytes(raw);
    ASSERT_TRUE(key);
    auto sealed = crypto::aead::seal(*key, label, {reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()});
    auto paired = ResponderSession::finish(std::move(resp.state), init_msg, sealed);
    ASSERT_FALSE(paired);
    EXPECT_EQ(paired.error().message(), message);
  }
}

TEST(Pairing, ResponderRefusesABadInitiatorMessage) {
  auto resp = spake::start(spake::Side::Responder, kCode);
  // Length and side byte are right, so the refusal comes from the element: 32 zero bytes encode a
  // point of small order. The handshake fails first, so the zero-filled handoff is never opened.
  std::vector<std::uint8_t> bogus(33, 0);
  bogus[0] = 'A';
  auto paired = ResponderSession::finish(std::move(resp.state), bogus, std::vector<std::uint8_t>(108, 0));
  ASSERT_FALSE(paired);
  EXPECT_EQ(paired.error().message(), "SPAKE2 handshake failed");
}

TEST(Pairing, LinkCarriesRelayAndSessionEncoded) {
  EXPECT_EQ(PairQr::encode("https://relay.example/dav?x=1&y=2", "abc-123"),
            "vantrel://pair/v1?relay=https%3A%2F%2Frelay.example%2Fdav%3Fx%3D1%26y%3D2&session=abc-123");
}

}  // namespace
}  // namespace tresk::sync
