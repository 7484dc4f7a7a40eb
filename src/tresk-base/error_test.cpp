/*
 * Checks how error chains are built, rendered for each program and searched for system error
 * codes. three_links supplies a chain of three, enough to bring out the numbered causes, while
 * shorter chains cover the plain and single-cause layouts. Two small structs and a file error go
 * through Error::from, which turns each into a chain that the same queries then work on.
 */
#include "tresk/base/error.hpp"

#include <gtest/gtest.h>

#include "tresk/base/fs.hpp"

namespace tresk::base {
namespace {

// Offers both a text and a code; the conversion has to keep the code searchable as well as the
// text.
struct ComponentError {
  std::string message() const { return "io error: Address already in use"; }
  std::error_code code = std::make_error_code(std::errc::address_in_use);
};
// Offers to_string() and no code, so the converted error has a message but nothing for has() to
// match.
struct OtherError {
  std::string to_string() const { return "bad thing"; }
};

// Each context call wraps what came before it, so the last one, "reading vault list", ends up
// first in the chain.
Error three_links() {
  return Error("connection refused").context("connect /run/user/1/tresk.sock").context("reading vault list");
}

TEST(Error, ContextChainsOutermostFirst) {
  const Error e = three_links();
  EXPECT_EQ(e.message(), "reading vault list");
  ASSERT_EQ(e.chain().size(), 3u);
  EXPECT_EQ(e.chain()[1].message, "connect /run/user/1/tresk.sock");
  EXPECT_EQ(e.chain()[2].message, "connection refused");
  // base is a const lvalue, so context takes the copying overload and base must still have its
  // single link afterwards.
  const Error base("x");
  const Error wrapped = base.context("y");
  EXPECT_EQ(base.chain().size(), 1u);
  EXPECT_EQ(wrapped.render_joined(), "y: x");
}

TEST(Error, RendersEachProgramsConvention) {
  const Error one("no $HOME");
  const Error two = Error("a treskd is already listening on /s").context("binding /s");
  const Error three = three_links();
  struct Case {
    Program program;
    // A reference, so the three errors above have to outlive the table.
    const Error& error;
    std::string_view text;
  } cases[] = {
      {Program::treskd, one, "Error: no $HOME\n"},
      {Program::treskd, two, "Error: binding /s\n\nCaused by:\n    a treskd is already listening on /s\n"},
      {Program::tresk_mcp, three,
       "Error: reading vault list\n\nCaused by:\n    0: connect /run/user/1/tresk.sock\n    1: connection refused\n"},
      {Program::tresk, three, "error: reading vault list: connect /run/user/1/tresk.sock: connection refused\n"},
      {Program::tresk_exec, two, "tresk-exec: binding /s: a treskd is already listening on /s\n"},
      {Program::tresk_scrub, one, "tresk-scrub: no $HOME\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_for(c.program, c.error), c.text);
  EXPECT_EQ(exit_status_for(Program::treskd), 1);
  EXPECT_EQ(exit_status_for(Program::tresk_mcp), 1);
  EXPECT_EQ(exit_status_for(Program::tresk), 1);
  EXPECT_EQ(exit_status_for(Program::tresk_exec), 2);
  EXPECT_EQ(exit_status_for(Program::tresk_scrub), 0);
}

TEST(Error, IndentsMultiLineCauses) {
  // The cause is the only one, so it is indented by four spaces, and its second line must line up
  // with the first.
  const Error e = Error("line one\nline two").context("outer");
  EXPECT_EQ(e.render_report(), "Error: outer\n\nCaused by:\n    line one\n    line two\n");
}

TEST(Error, KeepsOsErrorKindsForTheChainTest) {
  const Error e = Error::from(ComponentError{}).context("binding /s");
  // The code sits on the inner link, behind a context link that has none, so the search has to go
  // through the whole chain.
  EXPECT_TRUE(e.has(std::errc::address_in_use));
  EXPECT_FALSE(e.has(std::errc::permission_denied));
  EXPECT_EQ(e.render_joined(), "binding /s: io error: Address already in use");
  EXPECT_FALSE(Error::from(OtherError{}).has(std::errc::address_in_use));
  // caused_by appends, so "connect /s" stays the outer message and the code belongs to the link
  // after it.
  const Error nested = Error("connect /s").caused_by("Connection refused", std::make_error_code(std::errc::connection_refused));
  EXPECT_EQ(nested.render_joined(), "connect /s: Connection refused");
  EXPECT_TRUE(nested.has(std::errc::connection_refused));
  EXPECT_EQ(Error::from(OtherError{}).message(), "bad thing");

  // The converted message joins the operation, the path and the text of the code.
  const fs::FsError fe{"reading", "/x", std::make_error_code(std::errc::no_such_file_or_directory)};
  const Error from_fs = Error::from(fe);
  EXPECT_TRUE(from_fs.has(std::errc::no_such_file_or_directory));
  EXPECT_EQ(from_fs.message(), "reading /x: No such file or directory");
}

}  // namespace
}  // namespace tresk::base
