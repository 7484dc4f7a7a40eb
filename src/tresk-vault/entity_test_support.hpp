#pragma once
// A real vault file in a scratch directory, reopened between steps, for the
// party, space, project, merge and backup tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_support.hpp"
#include "tresk/crypto/testing.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/vault/sealed.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::vault::testing {

inline constexpr std::string_view kPassphrase = "correct horse";

// The names of parties, spaces or projects, in the order given.
template <class T>
std::vector<std::string> names(const std::vector<T>& entities) {
  std::vector<std::string> out;
  for (const T& e : entities) out.push_back(e.name);
  return out;
}

class VaultFixture : public ::testing::Test {
 protected:
  VaultFixture() : file_(dir_.path() / "vault.tresk") {
    auto made = Vault::init(file_, pw(kPassphrase));
    if (!made) std::abort();
    vault_.emplace(std::move(*made));
  }

  Vault& vault() { return *vault_; }
  const std::filesystem::path& file() const { return file_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // Drops the in-memory vault and opens the file again.
  Vault& reopen() {
    vault_.reset();
    auto opened = Vault::open(file_, pw(kPassphrase));
    if (!opened) {
      ADD_FAILURE() << "reopen: " << opened.error().message();
      std::abort();
    }
    vault_.emplace(std::move(*opened));
    return *vault_;
  }

  // Appends a secret with exactly this body (trashed ones included) to the
  // file, as the secret operations would have sealed it, and reopens.
  // Returns the record id.
  std::string put_secret(VaultSecretBody body) {
    vault_.reset();
    std::vector<VaultSecretBody> bodies;
    bodies.push_back(std::move(body));
    std::string id = std::move(add_secrets(file_, kPassphrase, std::move(bodies)).front());
    reopen();
    return id;
  }

  // Appends a record that no key of this vault opens to the given list of the
  // file ("records", "parties" or "entities") and reopens.
  void put_unreadable(std::string_view list) {
    vault_.reset();
    VaultFile f = load(file_);
    const crypto::AeadKey other = crypto::AeadKey::generate();
    VaultRecord record;
    if (list == "records") {
      record = *seal_body(other, "0badc0de-0000-4000-8000-000000000000", secret_body("ghost", "x"));
      f.records.push_back(std::move(record));
    } else {
      proto::Party p;
      p.id = "0badc0de-0000-4000-8000-000000000001";
      p.name = "ghost";
      p.created_at = "2026-01-01T00:00:00Z";
      record = *seal_value(other, p.id, p);
      (list == "parties" ? f.parties : f.entities).push_back(std::move(record));
    }
    store(file_, f);
    reopen();
  }

  std::string file_text() const { return slurp(file_); }

  // The body of the first secret record named `name`, live or trashed.
  VaultSecretBody body_of(std::string_view name) {
    for (const VaultRecord& r : vault().records()) {
      auto b = open_body(vault().kek(), r);
      if (b && b->name == name) return std::move(*b);
    }
    ADD_FAILURE() << "no secret " << name;
    return {};
  }

 private:
  crypto::testing::ScopedCheapKdf cheap_;
  TempDir dir_;
  std::filesystem::path file_;
  std::optional<Vault> vault_;
};

}  // namespace tresk::vault::testing
