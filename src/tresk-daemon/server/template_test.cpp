/*
 * Checks the placeholder functions on plain strings and the file functions on real files in a
 * temporary directory. The file tests compare contents, modes and whole directory listings, so a
 * leftover temporary or a touched link target shows up as a difference. Failures are provoked
 * through the system itself, with links, FIFOs, directory modes and a lowered file size limit. The
 * .gitignore tests build on the same fixture and add a directory that passes for a repository.
 */
#include "server/template.hpp"

#include <fnmatch.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tresk/base/fs.hpp"
#include "tresk/base/testing/temp_dir.hpp"

namespace tresk::daemon::server {
namespace {

namespace fs = std::filesystem;

// A file that cannot be read yields a marker text, so a comparison fails with a readable message
// instead of an exception.
std::string read(const fs::path& p) { return base::fs::read_file(p).value_or("<missing>"); }
void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }
// Uses lstat, so a link reports its own mode, and masks off the file type to leave the permission
// bits with set-id and sticky.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}
// Turns a success into a marker, so a template that was read by mistake differs from each expected
// error text.
std::string failure(const std::expected<std::string, std::string>& read) { return read ? "<read>" : read.error(); }
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted before they are compared. Dot files
  // are included, and the temporaries are dot files.
  std::ranges::sort(names);
  return names;
}

TEST(Placeholders, ExtractsDistinctValidOnesInOrder) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  // A repeated name is reported once, at its first place. Blanks, a hyphen, a second dot, an empty
  // name and an empty field make the inner text invalid; the scan then goes on after its closing
  // braces, which is how GOOD is found after `{{bad name}}`. The long names sit on both sides of
  // the 128-byte limit.
  const std::vector<Case> cases = {
      {"url={{DB_URL}} token={{API.token}} again={{DB_URL}}", {"DB_URL", "API.token"}},
      {"{{{A}}}", {}},
      {"{{ A }} {{A-B}} {{A.b.c}} {{.x}} {{A.}}", {}},
      {"{{A}", {}},
      {"{{}}", {}},
      {"x{{A}}", {"A"}},
      {"{{A}}{{B}}", {"A", "B"}},
      {"{{" + std::string(128, 'a') + "}} {{" + std::string(129, 'b') + "}}", {std::string(128, 'a')}},
      {"{{bad name}} then {{GOOD}}", {"GOOD"}},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_placeholders(c.text), c.expected) << c.text;
}

TEST(Placeholders, BaseAndField) {
  EXPECT_EQ(placeholder_base("API.token"), "API");
  EXPECT_EQ(placeholder_field("API.token"), "token");
  EXPECT_EQ(placeholder_base("API"), "API");
  // Without a dot the field is empty, and the base is the whole text.
  EXPECT_EQ(placeholder_field("API"), "");
}

TEST(Substitution, OnePassNeverExpandsAValueAgain) {
  std::vector<PlaceholderValue> values;
  // The value of A is itself a placeholder that has a value. The scan moves through the template
  // and not through the output, so the `{{B}}` written for A is not looked at again.
  values.push_back({"A", base::SecretString("{{B}}")});
  values.push_back({"B", base::SecretString("b-value")});
  EXPECT_EQ(substitute_placeholders("a={{A}} b={{B}}", values).view(), "a={{B}} b=b-value");
}

TEST(Substitution, LeavesEverythingElseAsWritten) {
  std::vector<PlaceholderValue> values;
  values.push_back({"A", base::SecretString("v")});
  values.push_back({"A.f", base::SecretString("field")});
  // The lookup uses the whole inner text, so `A.f` finds its own value and not that of `A`.
  // `{{C}}` has no value and the last `{{` has no end, so both are copied byte by byte.
  EXPECT_EQ(substitute_placeholders("{{A}}{{A}} {{ A }} {{A-x}} {{A.f}} {{C}} {{", values).view(),
            "vv {{ A }} {{A-x}} field {{C}} {{");
  // A placeholder wrapped in a third brace is still found one brace in.
  EXPECT_EQ(substitute_placeholders("{{{A}}}", values).view(), "{v}");
}

TEST(Substitution, InvalidUtf8BecomesReplacementCharacters) {
  // 0xFF and 0xFE can occur nowhere in UTF-8, so they count as two ill-formed parts and give two
  // replacement characters.
  EXPECT_EQ(utf8_lossy_secret("ok\xff\xfe!").view(), "ok\xEF\xBF\xBD\xEF\xBF\xBD!");
  // Well-formed text passes unchanged, and so does a U+FFFD that was already in the input.
  EXPECT_EQ(utf8_lossy_secret("caf\xC3\xA9 \xEF\xBF\xBD").view(), "caf\xC3\xA9 \xEF\xBF\xBD");
}

class RenderedFile : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so no test sees the files of another.
  base::testing::TempDir tmp_{"tresk-render"};
  fs::path dir() const { return tmp_.path(); }
};

TEST_F(RenderedFile, NewFileIsPrivateAndNoTemporaryRemains) {
  const fs::path dest = dir() / ".env";
  ASSERT_TRUE(write_private_file(dest, "K=v\n"));
  EXPECT_EQ(read(dest), "K=v\n");
  // The mode is exact under any umask, because the file is given 0600 again after it is opened.
  EXPECT_EQ(mode_of(dest), 0600u);
  EXPECT_EQ(entries(dir()), std::vector<std::string>{".env"});
}

TEST_F(RenderedFile, ReplacesAnExistingFileWhole) {
  const fs::path dest = dir() / "config";
  // Longer than the new text, so that writing over it in place would leave a tail behind and be
  // noticed.
  write(dest, "old contents that are longer than the new ones");
  ::chmod(dest.c_str(), 0644);
  // The rename puts a new file in place of the old one, so the old mode of 0644 goes with the old
  // file.
  ASSERT_TRUE(write_private_file(dest, "new"));
  EXPECT_EQ(read(dest), "new");
  // The file now holds secrets: it is private whatever it was before.
  EXPECT_EQ(mode_of(dest), 0600u);
  EXPECT_EQ(entries(dir()), std::vector<std::string>{"config"});
}

TEST_F(RenderedFile, SymlinkAtTheDestinationIsLeftAlone) {
  const fs::path target = dir() / "target";
  write(target, "precious");
  const fs::path dest = dir() / "link";
  fs::create_symlink(target, dest);
  auto written = write_private_file(dest, "secret");
  ASSERT_FALSE(written);
  // The system's text for ELOOP, which the function reports from its own lstat check before it
  // creates a temporary.
  EXPECT_EQ(written.error(), "Too many levels of symbolic links");
  EXPECT_TRUE(fs::is_symlink(dest));
  EXPECT_EQ(read(target), "precious");
  EXPECT_EQ(entries(dir()), (std::vector<std::string>{"link", "target"}));
}

TEST_F(RenderedFile, FailuresLeaveTheOldFileAndNoTemporary) {
  // A missing parent directory is not created.
  auto missing = write_private_file(dir() / "no" / "such" / "file", "x");
  // The lstat of a destination that does not exist fails and is passed over; the error comes from
  // opening the temporary in the missing directory.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  EXPECT_FALSE(fs::exists(dir() / "no"));

  // A directory in the way: the rename fails after the write.
  fs::create_directory(dir() / "sub");
  write(dir() / "sub" / "keep", "k");
  // A file cannot be renamed over a directory. The temporary is complete by then, and its owner
  // object removes it on the way out.
  ASSERT_FALSE(write_private_file(dir() / "sub", "x"));
  EXPECT_EQ(read(dir() / "sub" / "keep"), "k");
  EXPECT_EQ(entries(dir()), std::vector<std::string>{"sub"});
}

// Holds this process's file size limit low, so that a write is cut short
// and then refused with EFBIG (the signal it would raise is ignored).
class FileSizeLimit {
 public:
  // Both settings hold for the whole process, so an object of this class should live just as long
  // as the one call under test.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // By default SIGXFSZ ends the process; when it is ignored, the write returns EFBIG instead.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit low = old_;
    // Lowers the soft limit and leaves the hard one, so the destructor can raise it again without
    // privileges.
    low.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &low);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    // Restored after the limit, so no write meets the low limit with the signal active.
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

TEST_F(RenderedFile, AFailedWriteIsReportedAndKeepsTheOldFile) {
  const fs::path dest = dir() / "config";
  write(dest, "old");
  std::expected<void, std::string> written;
  {
    // The inner block lifts the limit before the checks, whose own output could otherwise run into
    // it.
    FileSizeLimit limit(4);
    // Four bytes fit and the rest is refused, so the temporary is left partly written when the
    // error comes. The old file is whole because the rename is not reached.
    written = write_private_file(dest, "longer than four bytes");
  }
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "File too large");
  EXPECT_EQ(read(dest), "old");
  EXPECT_EQ(entries(dir()), std::vector<std::string>{"config"});
}

TEST_F(RenderedFile, UnwritableDirectoryKeepsTheOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory modes";
  const fs::path dest = dir() / "config";
  write(dest, "old");
  ::chmod(dir().c_str(), 0500);
  // Mode 0500 allows entering and listing the directory but not creating a file in it, so the
  // temporary cannot be opened. The mode is put back right after, so the directory can be changed
  // again.
  EXPECT_FALSE(write_private_file(dest, "new"));
  ::chmod(dir().c_str(), 0700);
  EXPECT_EQ(read(dest), "old");
}

// The line that follows the file's own entry in the expected results below.
const std::string kTemps = std::string(kRenderTempGitignore) + "\n";

class Gitignore : public RenderedFile {
 protected:
  fs::path repo() const { return dir() / "repo"; }
  // An empty `.git` directory is enough, since the search asks just whether an entry of that name
  // exists. The rendered file is not created: `add_to_gitignore` works on its path.
  void SetUp() override { fs::create_directories(repo() / ".git"); fs::create_directories(repo() / "config"); }
};

TEST_F(Gitignore, AppendsTheRelativePathOnALineOfItsOwn) {
  struct Case {
    std::optional<std::string> before;
    std::string after;
  };
  // No file and an empty file give the same result, with no blank line at the top. `node_modules`
  // without a line break gets one first, so that the new entry does not join it. Existing carriage
  // returns are kept.
  const std::vector<Case> cases = {
      {std::nullopt, "config/.env\n" + kTemps},
      {"", "config/.env\n" + kTemps},
      {"node_modules\n", "node_modules\nconfig/.env\n" + kTemps},
      {"node_modules", "node_modules\nconfig/.env\n" + kTemps},
      {"a\r\nb", "a\r\nb\nconfig/.env\n" + kTemps},
  };
  for (const Case& c : cases) {
    const fs::path gitignore = repo() / ".gitignore";
    // Each case starts without the file that the one before it left; removing a missing file is no
    // error.
    fs::remove(gitignore);
    if (c.before) write(gitignore, *c.before);
    EXPECT_TRUE(add_to_gitignore(repo() / "config" / ".env"));
    EXPECT_EQ(read(gitignore), c.after) << c.before.value_or("<none>");
  }
}

TEST_F(Gitignore, AnEntryAlreadyListedIsNotRepeated) {
  // Lines are compared with their surrounding white space trimmed, so an indented entry with a
  // CRLF ending still counts as listed.
  write(repo() / ".gitignore", "x\r\n  config/.env  \r\n" + kTemps);
  EXPECT_TRUE(add_to_gitignore(repo() / "config" / ".env"));
  EXPECT_EQ(read(repo() / ".gitignore"), "x\r\n  config/.env  \r\n" + kTemps);
  EXPECT_TRUE(add_to_gitignore(repo() / ".env"));
  // The second call finds what the first one appended, so `.env` appears once below.
  EXPECT_TRUE(add_to_gitignore(repo() / ".env"));
  EXPECT_EQ(read(repo() / ".gitignore"), "x\r\n  config/.env  \r\n" + kTemps + ".env\n");
  // A file listed before the temporaries' line was written gets only that line.
  write(repo() / ".gitignore", "config/.env");
  EXPECT_TRUE(add_to_gitignore(repo() / "config" / ".env"));
  // The entry is found although its line has no end; the missing line break is added before the
  // temporaries' line.
  EXPECT_EQ(read(repo() / ".gitignore"), "config/.env\n" + kTemps);
}

// The line must ignore the file it names: a name that reads as a comment,
// a negation or a glob is escaped, and a `..` path is placed where it lands.
TEST_F(Gitignore, TheLineMatchesExactlyTheRenderedFile) {
  struct Case {
    std::string file;
    std::string line;
  };
  // `#` and `!` are special at the start of a line, the glob characters and the backslash
  // anywhere. A `]` without an open bracket needs no escape. Blanks are escaped at the end, where
  // git would drop them, and left alone inside a name.
  const std::vector<Case> cases = {
      {"#secrets.env", "\\#secrets.env"},
      {"!keep.env", "\\!keep.env"},
      {"a*b?[c].env", "a\\*b\\?\\[c].env"},
      {"back\\slash", "back\\\\slash"},
      {"trailing  ", "trailing\\ \\ "},
      {"in side.env", "in side.env"},
  };
  for (const Case& c : cases) {
    fs::remove(repo() / ".gitignore");
    EXPECT_TRUE(add_to_gitignore(repo() / c.file)) << c.file;
    EXPECT_EQ(read(repo() / ".gitignore"), c.line + "\n" + kTemps) << c.file;
    // Found again in its escaped form.
    EXPECT_TRUE(add_to_gitignore(repo() / c.file)) << c.file;
    EXPECT_EQ(read(repo() / ".gitignore"), c.line + "\n" + kTemps) << c.file;
  }

  fs::remove(repo() / ".gitignore");
  // Refused before `.gitignore` is opened, so the check below finds that not even an empty one was
  // created.
  EXPECT_FALSE(add_to_gitignore(repo() / "two\nlines"));
  EXPECT_FALSE(fs::exists(repo() / ".gitignore"));

  fs::create_directories(dir() / "outside");
  // The path resolves to `outside/.env` beside the repository. A search on the unresolved path
  // would have met the repository's `.git` on its way up.
  EXPECT_FALSE(add_to_gitignore(repo() / "config" / ".." / ".." / "outside" / ".env"));
  EXPECT_FALSE(fs::exists(repo() / ".gitignore"));
  EXPECT_TRUE(add_to_gitignore(repo() / "config" / ".." / "config" / ".env"));
  EXPECT_EQ(read(repo() / ".gitignore"), "config/.env\n" + kTemps);
}

TEST_F(Gitignore, TheClosestRepositoryWinsAndAGitFileCounts) {
  fs::create_directories(repo() / "sub");
  // A `.git` that is a plain file, as git writes for submodules, marks a repository root too.
  write(repo() / "sub" / ".git", "gitdir: ../.git/modules/sub\n");
  EXPECT_TRUE(add_to_gitignore(repo() / "sub" / "app.env"));
  // The search starts at the file's own directory and stops at the first `.git`, and the entry is
  // relative to that root: `app.env`, not `sub/app.env`.
  EXPECT_EQ(read(repo() / "sub" / ".gitignore"), "app.env\n" + kTemps);
  EXPECT_FALSE(fs::exists(repo() / ".gitignore"));
}

TEST_F(Gitignore, ALinkedOrOddGitignoreIsRefusedAndItsTargetUntouched) {
  const fs::path target = dir() / "elsewhere";
  write(target, "theirs\n");
  fs::create_symlink(target, repo() / ".gitignore");
  // The open refuses a link in the last path component, so the target is not even read.
  EXPECT_FALSE(add_to_gitignore(repo() / "config" / ".env"));
  EXPECT_EQ(read(target), "theirs\n");
  EXPECT_TRUE(fs::is_symlink(repo() / ".gitignore"));

  // A dangling link is not created through either.
  fs::remove(target);
  // O_CREAT together with O_NOFOLLOW fails on the link itself instead of creating the file it
  // points to.
  EXPECT_FALSE(add_to_gitignore(repo() / "config" / ".env"));
  EXPECT_FALSE(fs::exists(target));

  fs::remove(repo() / ".gitignore");
  ASSERT_EQ(::mkfifo((repo() / ".gitignore").c_str(), 0600), 0);
  // The non-blocking open does not hang on the FIFO, and the type check on the opened descriptor
  // then refuses it.
  EXPECT_FALSE(add_to_gitignore(repo() / "config" / ".env"));
}

TEST_F(Gitignore, AFailedAppendAnswersNotIgnored) {
  write(repo() / ".gitignore", "node_modules\n");
  // Starts as true, so the false checked below has to come from the call.
  bool added = true;
  {
    // The file already holds 13 bytes, so 7 of the 27 to be appended fit. An append cut short must
    // not be answered as listed.
    FileSizeLimit limit(20);
    added = add_to_gitignore(repo() / "config" / ".env");
  }
  EXPECT_FALSE(added);
}

// What a render killed between its write and its rename leaves is matched
// by the line every .gitignore append writes.
TEST_F(Gitignore, TheTemporariesLineMatchesWhatARenderLeaves) {
  EXPECT_TRUE(is_render_temporary_of(".app.env.tresk-0a1b2c3d.tmp", "app.env"));
  // The base must be the whole file name: for `app` the expected length is 23, and this name has
  // 27 characters.
  EXPECT_FALSE(is_render_temporary_of(".app.env.tresk-0a1b2c3d.tmp", "app"));
  EXPECT_FALSE(is_render_temporary_of("app.env.tresk-0a1b2c3d.tmp", "app.env"));
  // Right length and frame, but `g` is not a hexadecimal digit.
  EXPECT_FALSE(is_render_temporary_of(".app.env.tresk-0a1b2c3g.tmp", "app.env"));
  EXPECT_FALSE(is_render_temporary_of(".app.env.tresk-0a1b2c3d.tmpx", "app.env"));
  EXPECT_FALSE(is_render_temporary_of(".app.env.tresk-0a1b2c3d", "app.env"));
  // With FNM_PERIOD a leading dot must be matched by a literal dot, which the pattern has.
  EXPECT_EQ(::fnmatch(std::string(kRenderTempGitignore).c_str(), ".app.env.tresk-0a1b2c3d.tmp", FNM_PERIOD), 0);
  // The line must not hide ordinary dot files that belong in the repository.
  EXPECT_NE(::fnmatch(std::string(kRenderTempGitignore).c_str(), ".env.example", FNM_PERIOD), 0);
}

TEST_F(RenderedFile, TemplatesAreBoundedRegularFiles) {
  const fs::path ok = dir() / "ok.tpl";
  write(ok, "A={{A}}");
  EXPECT_EQ(read_template(ok).value_or("<error>"), "A={{A}}");

  const fs::path at_limit = dir() / "limit.tpl";
  // Exactly 1 MiB is still accepted; the file below, one byte longer, is refused.
  write(at_limit, std::string(kMaxTemplateBytes, 'x'));
  EXPECT_EQ(read_template(at_limit).value_or("").size(), kMaxTemplateBytes);
  const fs::path over = dir() / "over.tpl";
  write(over, std::string(kMaxTemplateBytes + 1, 'x'));
  EXPECT_EQ(failure(read_template(over)), kTemplateTooLarge);

  // A FIFO with no writer: refused at once, not waited on.
  const fs::path fifo = dir() / "fifo.tpl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(failure(read_template(fifo)), kTemplateNotRegular);
  // Endless devices, a directory, and a link to a device.
  EXPECT_EQ(failure(read_template("/dev/zero")), kTemplateNotRegular);
  // A directory can be opened for reading, so it takes the type check to refuse it as well.
  EXPECT_EQ(failure(read_template(dir())), kTemplateNotRegular);
  fs::create_symlink("/dev/zero", dir() / "zero.tpl");
  // Links are followed for templates, so the type that counts is that of the target.
  EXPECT_EQ(failure(read_template(dir() / "zero.tpl")), kTemplateNotRegular);
  EXPECT_EQ(failure(read_template(dir() / "none.tpl")), "No such file or directory");
}

TEST_F(Gitignore, OutsideARepositoryNothingIsWritten) {
  fs::create_directories(dir() / "plain");
  // The search climbs to the file system root without finding a `.git`, so this test needs a
  // temporary directory that is not itself inside a repository.
  EXPECT_FALSE(add_to_gitignore(dir() / "plain" / ".env"));
  EXPECT_FALSE(fs::exists(dir() / "plain" / ".gitignore"));
}

}  // namespace
}  // namespace tresk::daemon::server
