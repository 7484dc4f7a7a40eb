// A walk through the main job on a throw-away vault: create it, store
// secrets with sub-fields and a TOTP seed, list what an agent may see,
// release a value through the audit log, verify the chain, back up and
// restore into a second vault, and rotate the passphrase.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "tresk/audit/audit_log.hpp"
#include "tresk/proto/audit_entry.hpp"
#include "tresk/base/json.hpp"
#include "tresk/base/time.hpp"
#include "tresk/vault/backup.hpp"
#include "tresk/vault/totp.hpp"
#include "tresk/vault/vault.hpp"

namespace fs = std::filesystem;
using namespace tresk;

namespace {

// Ends the process with status 1. std::exit does not unwind the stack, so main's local objects,
// the open vaults among them, are not destroyed on this path. Being noreturn, it lets callers use
// a result straight after testing it.
[[noreturn]] void fail(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "demo: %s: %s\n", what.c_str(), why.c_str());
  std::exit(1);
}

// Unwraps a vault result or ends the demo. The dereference is reached only with a value present,
// since fail does not return, and the value is moved out to the caller.
template <class T>
T check(std::expected<T, vault::VaultError> r, const char* what) {
  if (!r) fail(what, r.error().message());
  return std::move(*r);
}
// For a result without a value this plain overload is preferred to the template, whose body would
// have nothing to move.
void check(std::expected<void, vault::VaultError> r, const char* what) {
  if (!r) fail(what, r.error().message());
}

// Views the characters in place, without a copy or a terminating zero. The text must outlive the
// span; the callers pass literals or the passphrase string that main keeps.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void step(const char* text) { std::printf("\n== %s\n", text); }

}  // namespace

// Exits with 2 for wrong usage, 1 when a step fails and 0 at the end. The steps build on each
// other: the login and its otp field must be stored before the release, and the passphrase is
// rotated last because earlier steps open the vault with the first one.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vantrel-demo <empty directory>\n");
    return 2;
  }
  const fs::path home = argv[1];
  const fs::path vault_path = home / ".tresk" / "vault.tresk";
  const std::string passphrase = "correct horse battery staple";

  step("create a vault (Argon2id 256 MiB, 3 passes, 4 lanes)");
  auto v = check(vault::Vault::init(vault_path, bytes(passphrase)), "init");
  std::printf("created %s, device %s\n", vault_path.c_str(), v.device_id().c_str());

  step("store secrets");
  check(v.add("OPENAI_API_KEY", proto::SecretKind::ApiKey, std::nullopt, std::string("model calls from the build"),
              base::to_secret_bytes("sk-demo-0123456789")),
        "add api key");
  check(v.add("GITHUB_LOGIN", proto::SecretKind::Login, std::string("github.com"), std::nullopt,
              base::to_secret_bytes("hunter2")),
        "add login");
  check(v.set_field("GITHUB_LOGIN", "username", proto::FieldKind::Text, std::nullopt, base::to_secret_bytes("octocat")),
        "set username");
  // The seed goes in lower case and in spaced groups; the release step below shows that a code can
  // be made from this spelling.
  check(v.set_field("GITHUB_LOGIN", "otp", proto::FieldKind::Totp, std::string_view("2FA"),
                    base::to_secret_bytes("jbsw y3dp ehpk 3pxp")),
        "set totp");
  check(v.set_approval("OPENAI_API_KEY", proto::ApprovalMode::Ask), "set approval");

  step("reopen and list what an agent may see (metadata redacted for the model, no values)");
  // Opening again makes the later steps work on what reached the disk. The new handle is opened
  // while the old one still exists, and only then replaces it.
  v = check(vault::Vault::open(vault_path, bytes(passphrase)), "open");
  for (const auto& m : v.list_metadata(false)) {
    std::printf("%s\n", base::json::to_json(m.to_wire().redacted_for_model()).c_str());
  }

  step("release a value: audit first, then the value");
  // The log is kept in the vault's own directory, the .tresk directory under the one given.
  auto log = audit::AuditLog::open_with(vault_path.parent_path(), /*on_rotate=*/false, 64 * 1024 * 1024);
  if (!log) fail("audit open", log.error().to_string());
  proto::AuditEntry entry;
  entry.ts = base::now_ts();
  entry.tool = "resolve";
  entry.secret_name = "GITHUB_LOGIN";
  entry.destination = proto::Destination{proto::destination::CommandPlaceholder{}};
  entry.actor = "daemon";
  entry.outcome = "ok";
  // A failed append ends the program here, so the field below is never read without its record.
  if (auto r = log->append(entry); !r) fail("audit append", r.error().to_string());
  auto field = check(v.get_field_with_kind("GITHUB_LOGIN", "otp"), "get otp");
  // The code depends on the current Unix time, so only its length is printed.
  auto code = vault::totp::generate_totp(base::as_view(field.first), static_cast<std::uint64_t>(std::time(nullptr)));
  if (!code) fail("totp", "no code");
  std::printf("released a %zu-digit TOTP code to a command placeholder (not shown)\n", code->code.size());
  auto verified = log->verify();
  if (!verified) fail("audit verify", verified.error().to_string());
  std::printf("audit chain verified: %llu records\n", static_cast<unsigned long long>(*verified));

  step("back up and restore into a fresh vault");
  const fs::path backup = home / "demo.tresk-backup";
  check(vault::export_backup(v, backup, bytes("backup passphrase")), "export");
  auto other = check(vault::Vault::init(home / "other" / "vault.tresk", bytes("another passphrase")), "init other");
  // The backup has a passphrase of its own, different from those of both vaults. The target was
  // just created, so Skip has none of the demo's names to skip.
  auto report = check(vault::import_backup(other, backup, bytes("backup passphrase"), vault::ConflictPolicy::Skip),
                      "import");
  std::printf("imported: added=%u overwritten=%u skipped=%u; restored login keeps %zu fields\n", report.added,
              report.overwritten, report.skipped, check(other.describe("GITHUB_LOGIN"), "describe").fields.size());

  step("rotate the passphrase");
  check(v.rotate_passphrase(bytes("a new passphrase")), "rotate");
  // Here success is the failure: any error from open counts as the refusal that is wanted,
  // whatever its reason.
  if (vault::Vault::open(vault_path, bytes(passphrase))) fail("rotate", "old passphrase still opens the vault");
  auto reopened = check(vault::Vault::open(vault_path, bytes("a new passphrase")), "open with new passphrase");
  std::printf("old passphrase refused; new one opens %zu secrets\n", reopened.list_metadata(false).size());
  std::printf("\ndemo finished\n");
  return 0;
}
