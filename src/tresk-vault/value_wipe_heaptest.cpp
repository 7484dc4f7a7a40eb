// A secret's value must not outlive its use in freed heap memory: opening the
// vault parses every sealed body (values stored as arrays of byte numbers,
// one parser node per byte), listing, reading and a backup import parse them
// again. After each, no block handed back to the allocator holds the value.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "test_support.hpp"
#include "tresk/base/json_document.hpp"
#include "tresk/base/testing/heap_probe.hpp"
#include "tresk/vault/backup.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::vault::testing {
namespace {

namespace heap = base::testing::heap;

constexpr std::string_view kPass = "correct horse";

// 40 bytes that appear nowhere else in the process.
std::string needle() {
  std::string v = "wipe-me:";
  for (int i = 0; i < 32; ++i) v.push_back(static_cast<char>('A' + (i * 7) % 26));
  return v;
}

class ValueWipe : public ::testing::Test {
 protected:
  crypto::testing::ScopedCheapKdf cheap_;
  TempDir dir_;
  std::filesystem::path path_ = dir_ / "vault.tresk";
};

// The value whole (the body text, decoded copies) or spread one byte per
// parser node.
class ValueWipeIn : public ValueWipe, public ::testing::WithParamInterface<std::size_t> {};

INSTANTIATE_TEST_SUITE_P(Layouts, ValueWipeIn, ::testing::Values(std::size_t{1}, sizeof(base::json::Node)),
                         [](const auto& info) { return info.param == 1 ? "Whole" : "OnePerNode"; });

TEST_P(ValueWipeIn, OpenListGetAndBackupImportLeaveNoCopyInFreedMemory) {
  const std::string value = needle();
  const std::filesystem::path backup = dir_ / "b.tresk-backup";
  {
    auto v = Vault::init(path_, pw(kPass));
    ASSERT_TRUE(v) << v.error().message();
    ASSERT_TRUE(v->add("api", SecretKind::ApiKey, std::nullopt, std::nullopt, bytes(value)));
    ASSERT_TRUE(export_backup(*v, backup, pw("backup pass")));
  }

  heap::FreedScan scan(value, GetParam());
  {
    auto v = Vault::open(path_, pw(kPass));
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(scan.hits(), 0U) << "after open";

    EXPECT_EQ(v->list_metadata(false).size(), 1U);
    EXPECT_EQ(scan.hits(), 0U) << "after list";

    {
      auto got = v->get_value("api");
      ASSERT_TRUE(got);
      EXPECT_EQ(base::as_view(*got), value);
    }
    EXPECT_EQ(scan.hits(), 0U) << "after get_value";

    // Overwrite makes the import open and re-seal the backup's body.
    auto report = import_backup(*v, backup, pw("backup pass"), ConflictPolicy::Overwrite);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(scan.hits(), 0U) << "after backup import";
  }
  {
    // A fresh vault takes the backup's whole body as a new secret.
    auto other = Vault::init(dir_ / "other.tresk", pw(kPass));
    ASSERT_TRUE(other);
    auto report = import_backup(*other, backup, pw("backup pass"), ConflictPolicy::Skip);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(scan.hits(), 0U) << "after import into a new vault";
  }
  EXPECT_EQ(scan.hits(), 0U) << "after the vaults are gone";
}

}  // namespace
}  // namespace tresk::vault::testing
