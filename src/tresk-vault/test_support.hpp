#pragma once
// Helpers shared by this component's tests: a scratch directory, cheap key
// derivation, and a way to put records into a vault file the way a vault
// with more operations would have written them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tresk/crypto/kdf.hpp"
#include "tresk/crypto/testing.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/base/fs.hpp"
#include "tresk/base/secret.hpp"
#include "tresk/base/testing/temp_dir.hpp"
#include "tresk/vault/records.hpp"
#include "tresk/vault/sealed.hpp"

namespace tresk::vault::testing {

struct TempDir : base::testing::TempDir {
  TempDir() : base::testing::TempDir("tresk-vault") {}
};

using base::testing::mode_of;

inline std::span<const std::uint8_t> pw(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline base::SecretBytes bytes(std::string_view text) { return base::to_secret_bytes(text); }

inline std::string slurp(const std::filesystem::path& path) {
  auto text = base::fs::read_file(path);
  if (!text) std::abort();
  return *text;
}

inline void spit(const std::filesystem::path& path, std::string_view text) {
  if (!base::fs::write_file_atomic(path, text)) std::abort();
}

inline VaultFile load(const std::filesystem::path& path) {
  auto file = read_vault_file(slurp(path));
  if (!file) std::abort();
  return std::move(*file);
}

inline void store(const std::filesystem::path& path, const VaultFile& file) { spit(path, write_vault_file(file)); }

// The vault key of a file, derived the way open() does.
inline crypto::AeadKey kek_of(const VaultFile& file, std::string_view passphrase) {
  crypto::kdf::Salt salt{};
  std::copy(file.kdf_salt.begin(), file.kdf_salt.end(), salt.begin());
  auto kek = crypto::kdf::derive_kek(pw(passphrase), salt, file.kdf_params);
  if (!kek) std::abort();
  return std::move(*kek);
}

inline VaultSecretBody secret_body(std::string name, std::string_view value) {
  VaultSecretBody b;
  b.name = std::move(name);
  b.kind = SecretKind::ApiKey;
  b.created_at = "2026-01-02T03:04:05Z";
  b.value = bytes(value);
  return b;
}

}  // namespace tresk::vault::testing

namespace tresk::vault::testing {

// Seals `bodies` into the file's secret records (as the secret operations
// would), returning their ids in order.
inline std::vector<std::string> add_secrets(const std::filesystem::path& path, std::string_view passphrase,
                                            std::vector<VaultSecretBody> bodies) {
  VaultFile file = load(path);
  const crypto::AeadKey kek = kek_of(file, passphrase);
  std::vector<std::string> ids;
  for (auto& b : bodies) {
    std::string id = base::new_uuid_v4();
    auto record = seal_body(kek, id, std::move(b));
    if (!record) std::abort();
    file.records.push_back(std::move(*record));
    ids.push_back(std::move(id));
  }
  store(path, file);
  return ids;
}

}  // namespace tresk::vault::testing
