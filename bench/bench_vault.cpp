// Vault operations on vaults of 100, 1,000 and 10,000 secrets.
//
// add: adding one secret, which checks the name against every other and
// then replaces the whole file durably; the vault is warmed as the daemon
// warms it at unlock, so that no run pays for the first add's opening of
// every body. The reference writes and fsyncs a file of the same size with
// plain POSIX calls.
// list: the metadata of every secret; the reference opens ciphertexts of the
// same body sizes with bare libsodium XChaCha20-Poly1305 and parses the same
// body JSON with nlohmann.
// Key derivation is made cheap for the set-up; nothing measured derives a key.
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "tresk/crypto/kdf.hpp"
#include "tresk/crypto/testing.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/base/fs.hpp"
#include "tresk/base/time.hpp"
#include "tresk/vault/sealed.hpp"
#include "tresk/vault/vault.hpp"

namespace {

namespace stdfs = std::filesystem;
namespace tv = tresk::vault;
namespace base = tresk::base;

constexpr std::string_view kPass = "bench passphrase";

std::span<const std::uint8_t> pw(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct TempDir : tresk::bench::TempDir {
  TempDir() : tresk::bench::TempDir("tresk-bench-vault") {}
};

// A secret as people keep them: a token with a purpose, tags, an owner and a
// login field.
tv::VaultSecretBody typical_body(int i, const std::string& device_id) {
  tv::VaultSecretBody b;
  char name[32];
  std::snprintf(name, sizeof name, "SERVICE_%05d_TOKEN", i);
  b.name = name;
  b.kind = tv::SecretKind::ApiKey;
  b.created_at = "2026-03-04T05:06:07Z";
  b.updated_at = "2026-03-04T05:06:07Z";
  b.device_id = device_id;
  b.purpose = "deploy token for the CI pipeline of service " + std::to_string(i);
  b.tags = {"ci", "prod"};
  b.inventory.provider = "github";
  b.inventory.owner = "platform-team";
  base::SecretBytes value(40);
  randombytes_buf(value.data(), value.size());
  b.value = std::move(value);
  b.fields.push_back(tv::SecretField{"user", tv::FieldKind::Text, std::string("Login"), 0, base::to_secret_bytes("deploy-bot")});
  return b;
}

// A vault file of `n` secrets, written in one go (adding them one by one
// would rewrite the file n times).
struct Fixture {
  TempDir dir;
  stdfs::path path;
  std::unique_ptr<tv::Vault> vault;
  int next = 0;

  explicit Fixture(int n) : path(dir.path() / "vault.tresk") {
    {
      auto v = tv::Vault::init(path, pw(kPass));
      if (!v) std::abort();
    }
    auto text = base::fs::read_file(path);
    auto file = tv::read_vault_file(*text);
    if (!file) std::abort();
    tresk::crypto::kdf::Salt salt{};
    std::copy(file->kdf_salt.begin(), file->kdf_salt.end(), salt.begin());
    auto kek = tresk::crypto::kdf::derive_kek(pw(kPass), salt, file->kdf_params);
    if (!kek) std::abort();
    for (int i = 0; i < n; ++i) {
      auto r = tv::seal_body(*kek, base::new_uuid_v4(), typical_body(i, *file->device_id));
      if (!r) std::abort();
      file->records.push_back(std::move(*r));
    }
    if (!base::fs::write_file_atomic(path, tv::write_vault_file(*file))) std::abort();
    auto v = tv::Vault::open(path, pw(kPass));
    if (!v) std::abort();
    vault = std::make_unique<tv::Vault>(std::move(*v));
    vault->warm();
    next = n;
  }
};

void BM_add(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    tv::VaultSecretBody b = typical_body(f.next++, f.vault->device_id());
    auto r = f.vault->add(b.name, b.kind, std::nullopt, b.purpose, std::move(b.value));
    if (!r) state.SkipWithError(r.error().message().c_str());
  }
}

void BM_reference_write(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  const std::size_t size = stdfs::file_size(f.path);
  const std::string bytes(size, 'x');
  const std::string target = (f.dir.path() / "plain").string();
  for (auto _ : state) {
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) state.SkipWithError("write");
    if (::fsync(fd) != 0) state.SkipWithError("fsync");
    ::close(fd);
  }
}

// The whole-file save alone (nothing changed), to show what add pays for
// besides its name scan.
void BM_persist(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (!f.vault->persist()) state.SkipWithError("persist");
  }
}

void BM_list(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto metas = f.vault->list_metadata(false);
    if (metas.size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("count");
    benchmark::DoNotOptimize(metas);
  }
}

void BM_reference_open_parse(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  // The same body JSON, sealed once under one key.
  std::vector<unsigned char> key(crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
  randombytes_buf(key.data(), key.size());
  struct Sealed {
    std::vector<unsigned char> nonce, ciphertext;
    std::size_t plain = 0;
  };
  std::vector<Sealed> sealed;
  for (const tv::VaultRecord& r : f.vault->records()) {
    auto body = tv::open_body(f.vault->kek(), r);
    const base::SecretString json = tv::write_secret_body(*body);
    Sealed s;
    s.nonce.resize(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
    randombytes_buf(s.nonce.data(), s.nonce.size());
    s.plain = json.size();
    s.ciphertext.resize(json.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
    unsigned long long clen = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(s.ciphertext.data(), &clen,
                                               reinterpret_cast<const unsigned char*>(json.data()), json.size(),
                                               nullptr, 0, nullptr, s.nonce.data(), key.data());
    sealed.push_back(std::move(s));
  }
  std::vector<unsigned char> plain;
  for (auto _ : state) {
    std::size_t parsed = 0;
    for (const Sealed& s : sealed) {
      plain.resize(s.plain);
      unsigned long long plen = 0;
      if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plen, nullptr, s.ciphertext.data(),
                                                     s.ciphertext.size(), nullptr, 0, s.nonce.data(),
                                                     key.data()) != 0) {
        state.SkipWithError("open");
      }
      auto doc = nlohmann::json::parse(plain.begin(), plain.end());
      parsed += doc.size();
    }
    benchmark::DoNotOptimize(parsed);
  }
}

// Each benchmark runs in several repetitions, interleaved at random; the
// ratios take each one's fastest repetition.
void register_all() {
  for (int n : {100, 1000, 10000}) {
    const int reps = n == 10000 ? 2 : 5;
    benchmark::RegisterBenchmark("BM_add", BM_add)->Arg(n)->Unit(benchmark::kMicrosecond)->MinTime(0.2)->Repetitions(reps);
    benchmark::RegisterBenchmark("BM_reference_write", BM_reference_write)
        ->Arg(n)->Unit(benchmark::kMicrosecond)->MinTime(0.2)->Repetitions(reps);
    benchmark::RegisterBenchmark("BM_persist", BM_persist)->Arg(n)->Unit(benchmark::kMicrosecond)->MinTime(0.2)->Repetitions(reps);
    benchmark::RegisterBenchmark("BM_list", BM_list)->Arg(n)->Unit(benchmark::kMicrosecond)->MinTime(0.2)->Repetitions(reps);
    benchmark::RegisterBenchmark("BM_reference_open_parse", BM_reference_open_parse)
        ->Arg(n)->Unit(benchmark::kMicrosecond)->MinTime(0.2)->Repetitions(reps);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  tresk::crypto::testing::ScopedCheapKdf cheap;
  tresk::bench::initialize_interleaved(argc, argv);
  register_all();
  tresk::bench::FastestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::cout << std::endl;  // the table's last colour reset stays on a line of its own
  for (const char* size : {"100", "1000", "10000"}) {
    std::printf("add_%s ns=%.0f reference_ns=%.0f\n", size, reporter.ns(std::string("BM_add/") + size),
                reporter.ns(std::string("BM_reference_write/") + size));
    std::printf("persist_%s ns=%.0f\n", size, reporter.ns(std::string("BM_persist/") + size));
    std::printf("list_%s ns=%.0f reference_ns=%.0f\n", size, reporter.ns(std::string("BM_list/") + size),
                reporter.ns(std::string("BM_reference_open_parse/") + size));
  }
  tresk::bench::print_ratio("add_1000", reporter.ns("BM_add/1000"), reporter.ns("BM_reference_write/1000"));
  tresk::bench::print_ratio("list_1000", reporter.ns("BM_list/1000"), reporter.ns("BM_reference_open_parse/1000"));
  return 0;
}
