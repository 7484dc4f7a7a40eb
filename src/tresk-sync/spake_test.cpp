/*
 * Checks the exchange in two ways: our two sides against each other, and each of our sides against
 * the python spake2 package in a child process. The local cases swap the messages of two start
 * calls, compare the keys from finish, and give finish messages it must refuse. The interop cases
 * talk over pipes in a fixed order: read the peer's message line, send ours, then read the peer's
 * key line and compare it in hex.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "tresk/base/codec.hpp"
#include "tresk/sync/spake.hpp"
#include "tresk/testing/source_dir.hpp"

extern char** environ;

namespace tresk::sync::spake {
namespace {

constexpr std::string_view kCode = "apple river tiger lemon quartz bloom";

// The python `spake2` package as the other side, over pipes.
class PythonPeer {
 public:
  PythonPeer(char side, std::string_view password) {
    int to_child[2];
    int from_child[2];
    // O_CLOEXEC closes all four pipe ends in the child at exec, while the copies made by dup2 on 0
    // and 1 stay open. If the child kept a write end of its own input, it would never see end of
    // file.
    EXPECT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    const std::string script = std::string(TRESK_SOURCE_DIR) + "/src/tresk-sync/testdata/spake_peer.py";
    std::vector<std::string> args{"/usr/bin/python3", script, std::string(1, side), std::string(password),
                                  std::string(kIdInitiator), std::string(kIdResponder)};
    // argv points into the strings of args, so args is complete before the first pointer is taken
    // and outlives the spawn call.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    // With the child's ends closed in this process, reading from out_ ends when the child exits
    // instead of blocking.
    in_ = ::fdopen(to_child[1], "w");
    out_ = ::fdopen(from_child[0], "r");
  }
  ~PythonPeer() {
    // in_ is closed before the wait, so a child still reading its input gets end of file;
    // otherwise waitpid could block for ever.
    if (in_) std::fclose(in_);
    if (out_) std::fclose(out_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  std::string read_line() {
    std::string line;
    int c;
    while ((c = std::fgetc(out_)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    return line;
  }
  void send_line(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), in_);
    std::fputc('\n', in_);
    // Without the flush the line could sit in the stdio buffer while the child waits for it and
    // the test waits for the child.
    std::fflush(in_);
  }

 private:
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

std::string hex(std::span<const std::uint8_t> b) { return base::hex_encode(b); }

TEST(Spake, BothSidesAgreeAndMessagesHaveTheirSideByte) {
  auto a = start(Side::Initiator, kCode);
  auto b = start(Side::Responder, kCode);
  EXPECT_EQ(a.message[0], 'A');
  EXPECT_EQ(b.message[0], 'B');
  auto ka = finish(std::move(a.state), b.message);
  auto kb = finish(std::move(b.state), a.message);
  ASSERT_TRUE(ka && kb);
  EXPECT_EQ(ka->size(), kKeySize);
  EXPECT_EQ(*ka, *kb);
}

TEST(Spake, DifferentCodesGiveDifferentKeys) {
  auto a = start(Side::Initiator, kCode);
  auto b = start(Side::Responder, "apple river tiger lemon quartz blaze");
  auto ka = finish(std::move(a.state), b.message);
  auto kb = finish(std::move(b.state), a.message);
  // Both sides finish without an error; the different codes show only in the keys.
  ASSERT_TRUE(ka && kb);
  EXPECT_NE(*ka, *kb);
}

TEST(Spake, RefusesMalformedPeerMessages) {
  auto a = start(Side::Initiator, kCode);
  auto b = start(Side::Responder, kCode);
  Message same_side = start(Side::Initiator, kCode).message;
  Message reflected = a.message;
  // Relabelled as the responder's, the message passes the side check and has to be caught by the
  // comparison with our own element.
  reflected[0] = 'B';
  Message identity{};
  identity[0] = 'B';
  identity[1] = 1;  // the neutral element's encoding
  Message small_order{};
  small_order[0] = 'B';  // y = 0: a point of order 4
  Message not_canonical{};  // y = p, the field's modulus itself
  not_canonical[0] = 'B';
  // p is 2^255 - 19, stored little-endian: the lowest byte is 256 - 19 = 237 = 0xed, then come
  // thirty bytes of 0xff and a last byte of 0x7f.
  not_canonical[1] = 0xed;
  for (std::size_t i = 2; i < 32; ++i) not_canonical[i] = 0xff;
  not_canonical[32] = 0x7f;
  std::vector<std::uint8_t> short_msg(b.message.begin(), b.message.end() - 1);
  std::vector<std::uint8_t> long_msg(b.message.begin(), b.message.end());
  long_msg.push_back(0);

  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases{
      {"same side", {same_side.begin(), same_side.end()}},
      {"identity", {identity.begin(), identity.end()}},
      {"small order", {small_order.begin(), small_order.end()}},
      {"not canonical", {not_canonical.begin(), not_canonical.end()}},
      {"short", short_msg},
      {"long", long_msg},
      {"empty", {}},
  };
  for (const auto& [what, msg] : cases) {
    // finish consumes its state, so each case starts a new one. The reflected message below needs
    // the state of a, whose own element it carries.
    auto fresh = start(Side::Initiator, kCode);
    auto key = finish(std::move(fresh.state), msg);
    ASSERT_FALSE(key) << what;
    EXPECT_EQ(key.error(), "SPAKE2 handshake failed") << what;
  }
  // Our own element sent back under the other side's byte.
  auto key = finish(std::move(a.state), reflected);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), "SPAKE2 handshake failed");
}

// The python package as the responder against our initiator, and as the
// initiator against our responder: the same key on both sides.
TEST(SpakeInterop, PythonPackageAgreesInBothRoles) {
  for (char python_side : {'B', 'A'}) {
    SCOPED_TRACE(std::string("python side ") + python_side);
    PythonPeer py(python_side, kCode);
    const std::string py_msg_hex = py.read_line();
    ASSERT_EQ(py_msg_hex.size(), 2 * kMessageSize) << py_msg_hex;
    auto py_msg = base::hex_decode(py_msg_hex);
    ASSERT_TRUE(py_msg);
    auto ours = start(python_side == 'B' ? Side::Initiator : Side::Responder, kCode);
    py.send_line(hex(ours.message));
    auto key = finish(std::move(ours.state), *py_msg);
    ASSERT_TRUE(key);
    EXPECT_EQ(py.read_line(), hex(*key));
  }
}

TEST(SpakeInterop, PythonPackageWithAnotherCodeDisagrees) {
  PythonPeer py('B', "apple river tiger lemon quartz blaze");
  auto py_msg = base::hex_decode(py.read_line());
  ASSERT_TRUE(py_msg);
  auto ours = start(Side::Initiator, kCode);
  py.send_line(hex(ours.message));
  auto key = finish(std::move(ours.state), *py_msg);
  ASSERT_TRUE(key);
  const std::string theirs = py.read_line();
  // 64 hex digits, a 32-byte key, show that the peer did finish; an empty line would also differ
  // from our key.
  EXPECT_EQ(theirs.size(), 64u);
  EXPECT_NE(theirs, hex(*key));
}

}  // namespace
}  // namespace tresk::sync::spake
