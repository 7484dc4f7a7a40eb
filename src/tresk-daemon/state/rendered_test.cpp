/*
 * Drives the rendered-files table through the daemon state, and checks the path functions under it
 * directly. Registering stores a list of names under a resolved path, in memory and in a JSON
 * file; a lookup reads memory, first dropping entries whose file is gone. The tests therefore
 * create each file on disk before they look it up. The on-disk copy is read on its own to show
 * where it differs from memory.
 */
#include <sys/stat.h>

#include <fstream>

#include "test_support.hpp"
#include "tresk/base/fs.hpp"

namespace tresk::daemon {
namespace {

using Names = std::vector<std::string>;
namespace fs = std::filesystem;

// The parent directories come first because an ofstream does not create them. The content does not
// matter, but the file must exist, since a lookup forgets entries that stat cannot find.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "X=1\n";
}

// A failed read becomes a marker string, so it shows up as a plain mismatch in the comparison that
// uses it.
std::string slurp(const fs::path& p) {
  auto text = base::fs::read_file(p);
  return text ? *text : std::string("<missing>");
}

class RenderedTest : public testing::StateTest {
 protected:
  // Real paths: the scratch directory may sit behind a link.
  fs::path root() { return fs::canonical(tmp_.path()); }
  fs::path table_file() { return dir() / kRenderedPathsFile; }

  // A failed ASSERT here leaves just this helper; the calling test carries on.
  void render(const fs::path& path, Names names) {
    ASSERT_TRUE(run(state().register_rendered(path.string(), std::move(names))));
  }
  // A refusal fails the test and also returns a marker, so it cannot pass for an empty list of
  // names.
  Names tainted(const fs::path& path) {
    auto names = run(state().taint_names(path.string()));
    EXPECT_TRUE(names) << path;
    return names.value_or(Names{"<refused>"});
  }
};

TEST_F(RenderedTest, AFileTaintsItselfAndEveryDirectoryAboveIt) {
  const fs::path env = root() / "p" / "app" / ".env";
  touch(env);
  // Never rendered, but its directory must exist: the last lookup below steps through it with
  // "..", and a path that does not exist is not resolved.
  touch(root() / "p" / "application" / ".env");
  render(env, {"DB", "API", "DB"});
  EXPECT_EQ(tainted(env), (Names{"API", "DB"}));
  EXPECT_EQ(tainted(root() / "p" / "app"), (Names{"API", "DB"}));
  EXPECT_EQ(tainted("/"), (Names{"API", "DB"}));
  EXPECT_EQ(tainted(root() / "p" / "application"), Names{});
  EXPECT_EQ(tainted(root() / "p" / "app" / "other"), Names{});
  // Another spelling of the same file finds it.
  EXPECT_EQ(tainted(root() / "p" / "application" / ".." / "app" / "." / ".env"), (Names{"API", "DB"}));
}

TEST_F(RenderedTest, NamesFromSeveralFilesBelowADirectoryAreMerged) {
  touch(root() / "p" / "a.env");
  touch(root() / "p" / "sub" / "b.env");
  render(root() / "p" / "a.env", {"B", "A"});
  render(root() / "p" / "sub" / "b.env", {"C", "A"});
  EXPECT_EQ(tainted(root() / "p"), (Names{"A", "B", "C"}));
  // Rendering a file again replaces its list.
  render(root() / "p" / "a.env", {"Z"});
  // B and the old A of a.env are gone; the A that remains comes from sub/b.env.
  EXPECT_EQ(tainted(root() / "p"), (Names{"A", "C", "Z"}));
}

// With the link's own path as key, the lookup of the real directory would find nothing, because
// link.env lies outside it.
TEST_F(RenderedTest, ALinkedDestinationIsKeyedByItsTarget) {
  const fs::path target = root() / "real" / ".env";
  touch(target);
  const fs::path link = root() / "link.env";
  fs::create_symlink(target, link);
  render(link, {"DB"});
  EXPECT_EQ(tainted(link), Names{"DB"});
  EXPECT_EQ(tainted(target), Names{"DB"});
  EXPECT_EQ(tainted(root() / "real"), Names{"DB"});
}

TEST_F(RenderedTest, AVanishedFileIsForgottenInMemoryButStaysInTheFileUntilTheNextRender) {
  const fs::path env = root() / "app" / ".env";
  touch(env);
  render(env, {"DB"});
  fs::remove(env);
  // This lookup is what erases the entry, and it does so without saving. Registering sweeps
  // nothing itself, so the render below writes a table without the entry because the lookup ran
  // first.
  EXPECT_EQ(tainted(env), Names{});
  EXPECT_NE(slurp(table_file()).find(env.string()), std::string::npos);
  touch(root() / "other");
  render(root() / "other", {"X"});
  EXPECT_EQ(slurp(table_file()).find(env.string()), std::string::npos);
}

TEST_F(RenderedTest, TheTableSurvivesARestartInAPrivatePrettyFile) {
  const fs::path env = root() / "app" / ".env";
  touch(env);
  render(env, {"DB", "API"});
  // The file keeps the names in the order they were given; sorting and removing duplicates happen
  // at lookup.
  EXPECT_EQ(slurp(table_file()), "{\n  \"" + env.string() + "\": [\n    \"DB\",\n    \"API\"\n  ]\n}");
  struct stat st {};
  ASSERT_EQ(::stat(table_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  restart(StateOptions{.rendered = load_rendered_paths(dir())});
  EXPECT_EQ(tainted(env), (Names{"API", "DB"}));
}

TEST_F(RenderedTest, AMalformedOrMissingTableReadsAsEmpty) {
  EXPECT_TRUE(load_rendered_paths(dir()).empty());
  // In turn: cut off in the middle, a list at the top level, a string in place of the list of
  // names, and a byte that is not valid UTF-8.
  for (const char* text : {"{\"/a\": [\"x\"", "[]", "{\"/a\": \"x\"}", "\xff"}) {
    ASSERT_TRUE(base::fs::write_file_atomic(table_file(), std::string_view(text)));
    EXPECT_TRUE(load_rendered_paths(dir()).empty()) << text;
  }
  // Keys that are not absolute would resolve against wherever the daemon runs.
  ASSERT_TRUE(base::fs::write_file_atomic(table_file(), std::string_view(R"({"rel/.env": ["A"], "/abs/.env": []})")));
  // The relative key is dropped alone, and the rest of the table still loads, even an entry with
  // no names.
  EXPECT_EQ(load_rendered_paths(dir()), (RenderedTable{{"/abs/.env", {}}}));
}

TEST_F(RenderedTest, AFailedSaveKeepsTheOldFileWholeAndTheEntryInMemory) {
  const fs::path first = root() / "a.env";
  const fs::path second = root() / "b.env";
  touch(first);
  touch(second);
  render(first, {"A"});
  const std::string before = slurp(table_file());
  {
    // The fault is confined to this block. The render inside must still report success, although
    // its save fails at the rename.
    base::fs::testing::ScopedFault fault(base::fs::testing::Step::rename);
    render(second, {"B"});
  }
  EXPECT_EQ(slurp(table_file()), before);
  EXPECT_EQ(tainted(second), Names{"B"});
  // One entry on disk, a.env, against two in memory.
  EXPECT_EQ(load_rendered_paths(dir()).size(), 1u);
}

TEST_F(RenderedTest, RelativePathsAreRefused) {
  auto taint = run(state().taint_names("app/.env"));
  ASSERT_FALSE(taint);
  EXPECT_EQ(taint.error(), StateError::RelativePath);
  EXPECT_EQ(message(taint.error()), "path must be absolute");
  auto rendered = run(state().register_rendered(".env", {"A"}));
  ASSERT_FALSE(rendered);
  // The refusal comes before the save, and nothing was saved earlier in this test, so no table
  // file exists.
  EXPECT_FALSE(fs::exists(table_file()));
}

TEST_F(RenderedTest, TaintChecksNeedNoOpenVault) {
  const fs::path env = root() / ".env";
  touch(env);
  render(env, {"DB"});
  run(state().lock());
  EXPECT_EQ(tainted(env), Names{"DB"});
}

TEST(RenderedPaths, PathsCompareByWholeComponents) {
  struct Case {
    const char* key;
    const char* prefix;
    bool within;
  };
  // A path lies within itself, and "/" holds every absolute path. "/p/application" shares its
  // first letters with "/p/app" but not its second component, and a doubled slash does not count
  // as a component.
  const Case cases[] = {
      {"/p/app/.env", "/p/app", true},  {"/p/app/.env", "/p/app/", true}, {"/p/app", "/p/app", true},
      {"/p/app/.env", "/", true},       {"/p/application", "/p/app", false}, {"/p/app", "/p/app/.env", false},
      {"/p//app/x", "/p/app", true},    {"p/app", "/p/app", false},
  };
  for (const Case& c : cases) EXPECT_EQ(path_within(c.key, c.prefix), c.within) << c.key << " in " << c.prefix;
}

TEST(RenderedPaths, KeysResolveOnlyAbsolutePathsThatExist) {
  testing::TempDir tmp;
  const fs::path real = fs::canonical(tmp.path());
  // Since "missing" does not exist, the path comes back as written; the ".." is not folded away by
  // text alone.
  EXPECT_EQ(canonical_taint_key((real / "missing" / ".." / "x").string()), (real / "missing" / ".." / "x").string());
  EXPECT_EQ(canonical_taint_key((real / "." ).string()), real.string());
  EXPECT_EQ(canonical_taint_key("."), ".");
  // The explicit length of 6 keeps the NUL and the x after it. Cut at the NUL, the path would be
  // /tmp, a different key.
  EXPECT_EQ(canonical_taint_key(std::string_view("/tmp\0x", 6)), std::string("/tmp\0x", 6));
  EXPECT_EQ(state_directory("vault.tresk"), fs::path("."));
  EXPECT_EQ(state_directory("/home/u/.tresk/vault.tresk"), fs::path("/home/u/.tresk"));
  // No directory means that registering skips the save and keeps the entry in memory alone.
  EXPECT_EQ(state_directory("/"), std::nullopt);
}

}  // namespace
}  // namespace tresk::daemon
