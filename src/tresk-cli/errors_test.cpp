/*
 * Pins the exact text that error_text prints and what find_ipc_error and daemon_error_code recover
 * from a chain. Most errors are built by the IpcError factories and passed through ipc_failure, so
 * writing and reading the mark are tested as one round trip. The expected strings include the
 * "error: " prefix, the indentation and the final newline, so a change of wording has to be made
 * here as well.
 */
#include "tresk/cli/errors.hpp"

#include <gtest/gtest.h>

#include <system_error>

namespace tresk::cli {
namespace {

using proto::ipc::ErrorCode;

// Goes through ipc_failure because a plain base::Error has no mark, and error_text would then
// print the joined chain instead of the daemon wording.
base::Error daemon_error(ErrorCode code, std::string message) {
  return ipc_failure(ipc::IpcError::daemon(code, std::move(message)));
}

TEST(ErrorText, EachDaemonCodeHasItsOwnText) {
  struct Case {
    ErrorCode code;
    std::string message;
    std::string text;
  };
  // All twelve codes appear, with NotFound and AlreadyExists listed twice for an empty and a
  // filled message. The rows with "ignored" show that the daemon's message doesn't leak into a
  // fixed text.
  const std::vector<Case> cases{
      {ErrorCode::Locked, "ignored", "error: The vault is locked. Run `tresk unlock` first.\n"},
      {ErrorCode::BadPassphrase, "ignored", "error: Wrong passphrase. Try again.\n"},
      {ErrorCode::NotFound, "", "error: Not found.\n"},
      {ErrorCode::NotFound, "x", "error: Not found — x.\n"},
      {ErrorCode::AlreadyExists, "", "error: A secret with that name already exists.\n"},
      {ErrorCode::AlreadyExists, "DB", "error: A secret with that name already exists: DB\n"},
      {ErrorCode::Forbidden, "role mcp", "error: Not allowed: role mcp\n"},
      {ErrorCode::ApprovalRequired, "approve it first", "error: approve it first\n"},
      {ErrorCode::BadRequest, "bad", "error: The daemon rejected the request: bad\n"},
      {ErrorCode::VersionMismatch, "v14",
       "error: Protocol mismatch between this CLI and the running daemon: v14.\n       Restart `treskd` from the "
       "same Vantrel build as this `tresk` binary.\n"},
      {ErrorCode::Internal, "boom",
       "error: The daemon hit a problem it couldn't classify: boom.\n       Check `tresk daemon log` for more "
       "context.\n"},
      {ErrorCode::OriginMismatch, "o", "error: That login is not saved for this website: o\n"},
      {ErrorCode::UntrustedPeer, "p", "error: Refused: only the signed Vantrel browser host may use this — p\n"},
      {ErrorCode::BrowserUnsupportedPlatform, "ignored",
       "error: Browser autofill is not available on this platform yet.\n"},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run shows every row
  // that differs.
  for (const auto& c : cases) EXPECT_EQ(error_text(daemon_error(c.code, c.message)), c.text) << c.message;
}

TEST(ErrorText, ContextAroundADaemonErrorIsNotPrinted) {
  // Two layers of context put the mark behind other links, so this fails if the search looks at
  // the first link alone.
  auto wrapped = daemon_error(ErrorCode::NotFound, "db").context("describing db").context("outer");
  EXPECT_EQ(error_text(wrapped), "error: Not found — db.\n");
  EXPECT_EQ(daemon_error_code(wrapped), ErrorCode::NotFound);
}

TEST(ErrorText, ConnectionFailuresNameTheOperatingSystemError) {
  const std::error_code refused = std::make_error_code(std::errc::connection_refused);
  auto e = ipc_failure(ipc::IpcError::io(refused)).context("talking to the daemon");
  // The expected text is built from refused.message() because the wording depends on the platform.
  EXPECT_EQ(error_text(e), "error: couldn't reach the Vantrel daemon (" + refused.message() +
                               ").\n       Start it with `tresk daemon start` or re-run `tresk install`.\n");
  auto found = find_ipc_error(e);
  // ASSERT is needed here, since the next line dereferences the optional.
  ASSERT_TRUE(found);
  EXPECT_EQ(found->io_code, refused);
  // The mark is there but its kind is Io, so there is no daemon code to report.
  EXPECT_FALSE(daemon_error_code(e));
}

TEST(ErrorText, UnexpectedResponseHasItsOwnText) {
  // This kind has no payload link, so the mark alone must be enough to choose the text.
  EXPECT_EQ(error_text(ipc_failure(ipc::IpcError::unexpected_response())),
            "error: the daemon returned an unexpected response. Your `tresk` and `treskd` versions may be "
            "mismatched — re-run `tresk install`.\n");
}

TEST(ErrorText, OtherErrorsPrintTheWholeChain) {
  auto e = base::Error("read pid file /x/tresk.pid").caused_by("No such file or directory");
  EXPECT_EQ(error_text(e), "error: read pid file /x/tresk.pid: No such file or directory\n");
  // An IpcError that keeps its context: "reading" stays in front, and the size comes from the
  // error's message, not from the category's shorter "frame too large".
  EXPECT_EQ(error_text(ipc_failure(ipc::IpcError::frame_too_large(2000000)).context("reading")),
            "error: reading: frame too large: 2000000 bytes\n");
  // Despite the similar name, this error is unmarked, so it prints its own words and not the
  // advice to reinstall that the IpcError kind gives.
  EXPECT_EQ(error_text(unexpected_response()), "error: unexpected daemon response\n");
  EXPECT_FALSE(find_ipc_error(e));
}

// An OS error in a plain chain is not mistaken for a connection failure.
TEST(ErrorText, PlainOsErrorsAreNotIpcErrors) {
  auto e = base::Error("open log /x", std::make_error_code(std::errc::permission_denied));
  EXPECT_FALSE(find_ipc_error(e));
  // The code's own wording isn't added: for a link with an error code, just its message is
  // printed.
  EXPECT_EQ(error_text(e), "error: open log /x\n");
}

}  // namespace
}  // namespace tresk::cli
