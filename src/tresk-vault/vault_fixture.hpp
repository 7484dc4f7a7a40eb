#pragma once
// A fixture for the secret operations' tests: a real vault file in a scratch
// directory, reopened from disk between steps, with ways to look at what the
// file holds, to plant a damaged record and to make saves fail.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.hpp"
#include "tresk/crypto/testing.hpp"
#include "tresk/base/log.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::vault::testing {

inline std::string text_of(const base::SecretBytes& b) { return std::string(base::as_view(b)); }

class VaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto v = Vault::init(path_, pw(kPass));
    ASSERT_TRUE(v) << v.error().message();
    vault_.emplace(std::move(*v));
  }
  void TearDown() override { base::log::testing::set_sink({}); }

  Vault& v() { return *vault_; }

  // Drops the vault in memory and unlocks the file again.
  void reopen() {
    vault_.reset();
    auto v = Vault::open(path_, pw(kPass));
    ASSERT_TRUE(v) << v.error().message();
    vault_.emplace(std::move(*v));
  }

  void add(std::string_view name, std::string_view value = "v") {
    auto r = v().add(name, SecretKind::ApiKey, std::nullopt, std::nullopt, bytes(value));
    ASSERT_TRUE(r) << r.error().message();
  }

  // The bodies as the file holds them, in record order.
  std::vector<VaultSecretBody> stored_bodies() {
    const VaultFile file = load(path_);
    const crypto::AeadKey kek = kek_of(file, kPass);
    std::vector<VaultSecretBody> out;
    for (const VaultRecord& r : file.records) {
      auto b = open_body(kek, r);
      if (!b) ADD_FAILURE() << b.error().message();
      if (b) out.push_back(std::move(*b));
    }
    return out;
  }
  VaultSecretBody stored_body(std::string_view name) {
    for (auto& b : stored_bodies()) {
      if (b.name == name && b.is_live()) return std::move(b);
    }
    ADD_FAILURE() << "no live " << name << " in the file";
    return {};
  }

  // Puts a record sealed under a foreign key at `pos` of the file's secret
  // records and reopens.
  void plant_foreign_record(std::size_t pos) {
    VaultFile file = load(path_);
    const crypto::AeadKey other = crypto::AeadKey::generate();
    auto r = seal_body(other, "00000000-0000-4000-8000-000000000000", secret_body("alien", "x"));
    ASSERT_TRUE(r);
    file.records.insert(file.records.begin() + static_cast<std::ptrdiff_t>(pos), std::move(*r));
    store(path_, file);
    reopen();
  }

  // Installs `body` under `id` the way a sync pull would, then reopens.
  void plant_body(std::string id, VaultSecretBody body) {
    auto r = v().apply_remote_body(id, std::move(body));
    ASSERT_TRUE(r) << r.error().message();
    reopen();
  }

  // Saves fail while a non-empty directory stands where the file is; the
  // file as it was is kept aside and put back by allow_saves().
  void break_saves() {
    std::filesystem::rename(path_, aside_);
    std::filesystem::create_directory(path_);
    spit(path_ / "keep", "x");
  }
  void allow_saves() {
    std::filesystem::remove_all(path_);
    std::filesystem::rename(aside_, path_);
  }

  // Log lines written while `f` runs.
  template <class F>
  std::string logged(F&& f) {
    std::string out;
    base::log::set_filter(base::log::Filter::at(base::log::Level::warn));
    base::log::testing::set_sink([&](std::string_view line) { out += line; });
    f();
    base::log::testing::set_sink({});
    base::log::set_filter(base::log::Filter::at(base::log::Level::info));
    return out;
  }

  static constexpr std::string_view kPass = "correct horse";
  crypto::testing::ScopedCheapKdf cheap_;
  TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "vault.tresk";
  std::filesystem::path aside_ = dir_.path() / "vault.aside";
  std::optional<Vault> vault_;
};

}  // namespace tresk::vault::testing
