// Reads a saved vault with an independent Python reader (testdata/read_vault.py,
// built on PyNaCl and argon2-cffi), so that the file format is checked
// against something other than our own reader.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "tresk/crypto/random.hpp"
#include "tresk/crypto/vault.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/vault/vault.hpp"
#include "test_support.hpp"
#include "tresk/testing/source_dir.hpp"

namespace tresk::vault {
namespace {

using namespace testing;

// Prefers the system interpreter by its full path; the bare name leaves the choice to the shell's
// PATH lookup when the command runs.
std::string python() { return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// Tries the imports in a child process and looks only at the exit status. A missing interpreter
// and a missing module both give a nonzero status, so the test is skipped rather than failed.
bool reader_available() {
  const std::string cmd = python() + " -c 'import nacl.bindings, argon2.low_level' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Runs the reader; returns its output and exit status.
std::pair<std::string, int> run_reader(const std::filesystem::path& vault, const std::filesystem::path& passfile) {
  const std::string script = std::string(TRESK_SOURCE_DIR) + "/src/tresk-vault/testdata/read_vault.py";
  // Single quotes keep a path with spaces in one argument. The passphrase arrives on standard
  // input, and stderr is folded into the output so that the test can look for the reader's error
  // message.
  const std::string cmd = python() + " '" + script + "' '" + vault.string() + "' < '" + passfile.string() + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return {"popen failed", -1};
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // pclose waits for the child and returns its wait status, not the bare exit code: on Linux an
  // exit code of 1 comes back as 256. The test therefore compares it only with zero.
  return {out, ::pclose(p)};
}

std::string hex(const base::SecretBytes& b) { return base::hex_encode(std::span<const std::uint8_t>(b.data(), b.size())); }

TEST(IndependentReaderTest, DecodesWhatTheVaultSaves) {
  if (!reader_available()) GTEST_SKIP() << "python3 with nacl and argon2 not available";
  TempDir dir;
  const auto path = dir.path() / "vault.tresk";

  // Several lanes and passes, so the reader's Argon2 must match ours in full.
  VaultFile file;
  file.magic = "vantrel-vault";
  file.device_id = new_device_id();
  file.kdf_params = {256, 2, 4};
  file.kdf_salt = crypto::random_bytes(16);
  // The KDF settings and the salt must be in the file by now, since the key is derived from the
  // file and the passphrase.
  const crypto::AeadKey kek = kek_of(file, "first");
  file.kek_check = crypto::vault::generate_wrapped_dek(kek).wrapped;

  // The explicit length of 6 keeps the whole value: without it the view would end at the leading
  // zero byte and be empty.
  VaultSecretBody full = secret_body("Grüße \"db\"", std::string_view("\x00\xff\x7f ok", 6));
  full.kind = SecretKind::Database;
  full.tags = {"prod", "ü"};
  full.env = SecretEnv::Staging;
  full.inventory.provider = "aws";
  full.fields.push_back(SecretField{"user", FieldKind::Text, "User", 0, bytes("admin")});
  full.fields.push_back(SecretField{"otp", FieldKind::Totp, std::nullopt, 4, bytes("otpauth://x")});
  full.history.push_back(HistoryEntry{"2026-01-01T00:00:00Z", bytes("old")});
  full.pinned = true;
  const std::string id_full = base::new_uuid_v4();
  const std::string id_plain = base::new_uuid_v4();
  file.records.push_back(*seal_body(kek, id_full, full));
  // An empty value is a case of its own: the reader's line for this record ends right after the
  // name and a space.
  file.records.push_back(*seal_body(kek, id_plain, secret_body("plain", "")));

  proto::Party party;
  party.id = base::new_uuid_v4();
  party.name = "Acme";
  party.created_at = "t";
  file.parties.push_back(*seal_value(kek, party.id, party));
  proto::Space space;
  space.id = base::new_uuid_v4();
  space.name = "Ops";
  space.slug = "ops";
  space.created_at = "t";
  file.entities.push_back(*seal_value(kek, space.id, VaultEntityBody::of(space)));
  const Bytes sync_key = crypto::random_bytes(32);
  file.sync_config = SyncConfig{"repo", std::nullopt, "t", crypto::vault::seal_sync_kek(kek, sync_key), "https://r", 1};
  store(path, file);

  // Through our own code: unlock, rotate (re-wraps every key), re-seal one
  // record (stamps it), save.
  auto v = Vault::open(path, pw("first"));
  ASSERT_TRUE(v) << v.error().message();
  ASSERT_TRUE(v->rotate_passphrase(pw("second passphrase")));
  auto plain = v->find_live_body("plain");
  ASSERT_TRUE(plain);
  // No kind and no fields are given, so the kind stays and the field list is replaced by an empty
  // one.
  ASSERT_TRUE(v->reseal_with(plain->first, plain->second, std::nullopt, {}));

  const auto passfile = dir.path() / "pass";
  spit(passfile, "second passphrase");
  const auto [out, status] = run_reader(path, passfile);
  ASSERT_EQ(status, 0) << out;
  std::ostringstream want;
  // Lines are expected in file order, values in hex, and the sync key as the plain bytes that were
  // sealed above.
  want << "device " << v->device_id() << "\n"
       << "secret " << id_full << " Grüße \"db\" " << hex(full.value) << "\n"
       << "secret " << id_plain << " plain \n"
       << "party " << party.id << " Acme\n"
       << "entity " << space.id << " space\n"
       << "sync " << base::hex_encode(sync_key) << "\n";
  EXPECT_EQ(out, want.str());

  // After the rotation the first passphrase must be turned away at the check value, with a message
  // that says so.
  spit(passfile, "first");
  const auto [old_out, old_status] = run_reader(path, passfile);
  EXPECT_NE(old_status, 0) << old_out;
  EXPECT_NE(old_out.find("kek_check: does not open"), std::string::npos) << old_out;
}

}  // namespace
}  // namespace tresk::vault
