/*
 * Tests path normalisation, link resolution and the containment check against literal paths and a
 * small temporary tree. HOME feeds the results, so tests that use ~ pin it with a scoped guard
 * that puts the old value back. The last test is the one that builds real directories; the others
 * work on path text alone and expect the normalised forms to be compared.
 */
#include "server/paths.hpp"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace tresk::daemon::server {
namespace {

// HOME set for the test's length.
class ScopedHome {
 public:
  // Copies the old value before changing it, since setenv may invalidate the pointer getenv
  // returned. A null value unsets HOME.
  explicit ScopedHome(const char* value) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    if (value) {
      ::setenv("HOME", value, 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  // Nested guards unwind in reverse order, so each one restores the value it found. A HOME that
  // was set but empty comes back as empty, not unset.
  ~ScopedHome() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(AclPaths, Normalisation) {
  ScopedHome home("/home/u");
  // An absent second value means the input must be refused. ~//etc gives /etc because the rest
  // after ~/ is itself absolute.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"~", "/home/u"},
      {"~/", "/home/u"},
      {"~/proj", "/home/u/proj"},
      {"~\\proj", "/home/u/proj"},
      {"~//etc", "/etc"},
      {"/a/./b/../c/", "/a/c"},
      {"/..", "/"},
      {"/../../x", "/x"},
      {"//a//b", "/a/b"},
      {"/", "/"},
      {"relative/dir", std::nullopt},
      {"", std::nullopt},
      {"~alice/x", std::nullopt},
      {"./x", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_acl_path(in), out) << in;
}

TEST(AclPaths, NoHomeNoExpansion) {
  // The cast gives both list elements the type const char*, without which the list type could not
  // be deduced.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedHome home(value);
    EXPECT_EQ(normalize_acl_path("~"), std::nullopt);
    EXPECT_EQ(normalize_acl_path("~/x"), std::nullopt);
    EXPECT_EQ(normalize_acl_path("/x"), "/x");
  }
}

TEST(AclPaths, ContainmentIsByComponent) {
  const std::vector<std::string> app{"/work/app"};
  EXPECT_TRUE(cwd_within_allowed("/work/app", app));
  EXPECT_TRUE(cwd_within_allowed("/work/app/src", app));
  EXPECT_TRUE(cwd_within_allowed("/work/app/src/", app));
  EXPECT_FALSE(cwd_within_allowed("/work/apple", app));
  EXPECT_FALSE(cwd_within_allowed("/work", app));
  // The .. is removed before the comparison, which leaves /work/apple.
  EXPECT_FALSE(cwd_within_allowed("/work/app/../apple", app));
  EXPECT_FALSE(cwd_within_allowed(std::nullopt, app));
  EXPECT_FALSE(cwd_within_allowed("work/app", app));
  EXPECT_FALSE(cwd_within_allowed("/work/app", {}));
  EXPECT_TRUE(cwd_within_allowed("/anything", std::vector<std::string>{"/"}));
  // The relative entry resolves to nothing and is passed over; /work then matches.
  EXPECT_TRUE(cwd_within_allowed("/work/app", std::vector<std::string>{"relative", "/work"}));
}

TEST(AclPaths, HomeIsReadAtTheCheck) {
  ScopedHome home("/home/u");
  // The stored text is fixed under the first HOME, while a cwd written with ~ is expanded anew at
  // each check.
  const std::vector<std::string> stored{*normalize_acl_path("~/proj")};
  EXPECT_EQ(stored[0], "/home/u/proj");
  EXPECT_TRUE(cwd_within_allowed("/home/u/proj/x", stored));
  EXPECT_TRUE(cwd_within_allowed("~/proj/x", stored));
  ScopedHome other("/home/v");
  // With HOME now /home/v the cwd becomes /home/v/proj/x, outside the stored /home/u/proj.
  EXPECT_FALSE(cwd_within_allowed("~/proj/x", stored));
}

TEST(AclPaths, SymbolicLinksAreFollowedBothWays) {
  testing::TempDir tmp;
  const auto app = tmp.path() / "work" / "app";
  std::filesystem::create_directories(app / "src");
  std::filesystem::create_symlink(app, tmp.path() / "link");
  const auto link = (tmp.path() / "link").string();
  EXPECT_TRUE(cwd_within_allowed(link + "/src", std::vector<std::string>{app.string()}));
  EXPECT_TRUE(cwd_within_allowed(app.string(), std::vector<std::string>{link}));
  // The expected value is made canonical too, since the temporary directory may itself lie behind
  // a link.
  EXPECT_EQ(resolve_acl_path(link), std::filesystem::canonical(app).string());
  // A path that does not exist stays in its normalised form.
  EXPECT_EQ(resolve_acl_path("/no/such/../dir"), "/no/dir");
}

}  // namespace
}  // namespace tresk::daemon::server
