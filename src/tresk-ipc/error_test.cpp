/*
 * Pins down the exact text of the IpcError forms, and checks which errors match a std::errc, an
 * IoErrc or a daemon code, both directly and after wrapping in a base::Error. The text tests run
 * through tables of an error and its expected strings, so a change to the wording or layout has to
 * be made here too. No sockets are involved: the errors come straight from the factory functions.
 */
#include "tresk/ipc/error.hpp"

#include <gtest/gtest.h>

#include <system_error>

#include "tresk/base/error.hpp"

namespace tresk::ipc {
namespace {

// message() puts texts in raw, while debug() quotes and escapes them; the passphrase row shows
// both with quotes and a newline in the text.
TEST(IpcErrorTest, DisplayAndDebugForms) {
  struct Case {
    IpcError error;
    std::string message;
    std::string debug;
  };
  // The second length is the largest 64-bit value, to show that nothing narrows it on its way into
  // the text.
  const Case cases[] = {
      {IpcError::frame_too_large(1'048'577), "frame too large: 1048577 bytes", "FrameTooLarge(1048577)"},
      {IpcError::frame_too_large(18'446'744'073'709'551'615ull),
       "frame too large: 18446744073709551615 bytes", "FrameTooLarge(18446744073709551615)"},
      {IpcError::daemon(proto::ipc::ErrorCode::NotFound, "x"), "daemon error [NotFound]: x",
       "Daemon { code: NotFound, message: \"x\" }"},
      {IpcError::daemon(proto::ipc::ErrorCode::BadPassphrase, "bad \"pass\"\n"),
       "daemon error [BadPassphrase]: bad \"pass\"\n",
       "Daemon { code: BadPassphrase, message: \"bad \\\"pass\\\"\\n\" }"},
      {IpcError::unexpected_response(), "unexpected response shape", "UnexpectedResponse"},
      {IpcError::json(JsonCategory::Eof, {"EOF while parsing a value", {1, 0}}),
       "json: EOF while parsing a value at line 1 column 0",
       "Json(Error { category: Eof, message: \"EOF while parsing a value\", line: 1, column: 0 })"},
      // Control bytes show escaped, NUL as \0, like every other debug form.
      {IpcError::json(JsonCategory::Data, {base::SecretString(std::string_view("bad \0 byte\x1b", 11)), {2, 7}}),
       std::string("json: bad ") + '\0' + " byte\x1b at line 2 column 7",
       "Json(Error { category: Data, message: \"bad \\0 byte\\u{1b}\", line: 2, column: 7 })"},
      {IpcError::io(make_error_code(IoErrc::early_eof)), "io: early eof",
       "Io(Custom { kind: UnexpectedEof, error: \"early eof\" })"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

// The layout nests by four spaces a level: 4 for the Custom or Os line, 8 for its fields. Each
// field and payload ends in a comma, the last included, and a variant without data stays a bare
// name.
TEST(IpcErrorTest, AlternateDebugFormPutsEachFieldOnALine) {
  struct Case {
    IpcError error;
    std::string debug;
  };
  // The 111 is Linux's number for ECONNREFUSED, so that row holds on that platform.
  const Case cases[] = {
      {IpcError::daemon(proto::ipc::ErrorCode::Locked, "vault is \"locked\""),
       "Daemon {\n    code: Locked,\n    message: \"vault is \\\"locked\\\"\",\n}"},
      {IpcError::frame_too_large(7), "FrameTooLarge(\n    7,\n)"},
      {IpcError::unexpected_response(), "UnexpectedResponse"},
      {IpcError::io(make_error_code(IoErrc::early_eof)),
       "Io(\n    Custom {\n        kind: UnexpectedEof,\n        error: \"early eof\",\n    },\n)"},
      {IpcError::io(std::make_error_code(std::errc::connection_refused)),
       "Io(\n    Os {\n        code: 111,\n        message: \"Connection refused\",\n    },\n)"},
      {IpcError::json(JsonCategory::Eof, {"EOF while parsing a value", {1, 0}}),
       "Json(\n    Error {\n        category: Eof,\n        message: \"EOF while parsing a value\",\n        line: 1,\n"
       "        column: 0,\n    },\n)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.debug_alternate(), c.debug) << c.error.debug();
}

TEST(IpcErrorTest, IoCarriesTheOsErrorAndItsText) {
  const auto e = IpcError::io(std::make_error_code(std::errc::connection_refused));
  EXPECT_EQ(e.kind(), IpcError::Kind::Io);
  EXPECT_EQ(e.io_code(), std::errc::connection_refused);
  EXPECT_EQ(e.message(), "io: Connection refused");

  // The caller's text replaces the category's in message(), but is() still goes by the code.
  const auto custom = IpcError::io(make_error_code(IoErrc::already_running),
                                   "a treskd is already listening on /run/x.sock");
  EXPECT_TRUE(custom.is(IoErrc::already_running));
  EXPECT_FALSE(custom.is(IoErrc::early_eof));
  EXPECT_EQ(custom.message(), "io: a treskd is already listening on /run/x.sock");
}

TEST(IpcErrorTest, TransportCodesMatchTheirNearestErrc) {
  EXPECT_EQ(make_error_code(IoErrc::already_running), std::errc::address_in_use);
  EXPECT_EQ(make_error_code(IoErrc::not_a_socket), std::errc::not_a_socket);
  EXPECT_EQ(make_error_code(IoErrc::invalid_input), std::errc::invalid_argument);
  // early_eof has no std::errc counterpart, and it must stay unequal even to its neighbour in the
  // same category.
  EXPECT_NE(make_error_code(IoErrc::early_eof), std::errc::address_in_use);
  EXPECT_NE(make_error_code(IoErrc::early_eof), make_error_code(IoErrc::write_zero));
}

TEST(IpcErrorTest, ChainsIntoTheProgramError) {
  const auto e = IpcError::io(make_error_code(IoErrc::already_running),
                              "a treskd is already listening on /run/x.sock");
  const auto chained = base::Error::from(e).context("binding /run/x.sock");
  // The code is still found beneath the added context, and matches through the category's mapping
  // from already_running to address_in_use.
  EXPECT_TRUE(chained.has(std::errc::address_in_use));
  EXPECT_EQ(chained.render_joined(), "binding /run/x.sock: io: a treskd is already listening on /run/x.sock");
  EXPECT_FALSE(base::Error::from(IpcError::frame_too_large(9)).has(std::errc::address_in_use));
}

TEST(IpcErrorTest, DaemonCodeSurvivesTheChain) {
  // Locked is code index 0, which a plain error_code value would lose.
  for (auto code : {proto::ipc::ErrorCode::Locked, proto::ipc::ErrorCode::ApprovalRequired,
                    proto::ipc::ErrorCode::BrowserUnsupportedPlatform}) {
    const auto e = IpcError::daemon(code, "m");
    EXPECT_EQ(e.daemon_code(), code);
    // io_code() stays empty although a daemon error does carry an error_code, so it can't be
    // mistaken for a transport failure.
    EXPECT_FALSE(e.io_code());
    const auto chained = base::Error::from(e).context("resolving API_KEY");
    // The free function searches the chain for a daemon-category code and takes off the one that
    // make_error_code added.
    EXPECT_EQ(daemon_code(chained), code);
    EXPECT_FALSE(chained.has(std::errc::address_in_use));
  }
  // Errors of other kinds give nullopt, in a chain or on their own.
  EXPECT_EQ(daemon_code(base::Error::from(IpcError::unexpected_response())), std::nullopt);
  EXPECT_EQ(IpcError::frame_too_large(1).daemon_code(), std::nullopt);
}

// is() and io_code() can be asked of these kinds too; the answer is then negative, not a failure.
TEST(IpcErrorTest, NonIoVariantsHaveNoIoCode) {
  EXPECT_FALSE(IpcError::frame_too_large(5).io_code());
  EXPECT_EQ(IpcError::frame_too_large(5).kind(), IpcError::Kind::FrameTooLarge);
  EXPECT_FALSE(IpcError::unexpected_response().is(IoErrc::early_eof));
}

}  // namespace
}  // namespace tresk::ipc
