/*
 * Keeps each secret in a file of its own at root/service/account. Both names are sanitised into
 * single path components by path_for, which get and put both go through, so they agree on the
 * file. Directories are made with mode 0700, the root in open() and the service directory on each
 * put. Failures come back as KeystoreError: not found for an absent item, platform for the rest.
 */
#include "tresk/keystore/file_vault.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <string>
#include <system_error>

#include "tresk/base/fs.hpp"
#include "tresk/base/json_record.hpp"
#include "tresk/base/unicode.hpp"

namespace tresk::keystore {
namespace {

namespace fs = std::filesystem;

// Keeps ASCII only, which is what makes the narrowing to char in sanitize lossless.
bool is_kept(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'-' || c == U'.' ||
         c == U'_';
}

// A sanitised name that would not stay inside its directory.
bool names_no_file(const std::string& sanitised) { return sanitised.empty() || sanitised == "." || sanitised == ".."; }

// Shared by both not-found exits of get, so they read the same. It shows the names as the caller
// gave them, not sanitised.
std::string not_in_file_vault(std::string_view service, std::string_view account) {
  return fmt::format("{}/{} not in file-vault", service, account);
}

}  // namespace

std::string sanitize(std::string_view name) {
  std::string out;
  // Enough for any result: each character yields one byte and takes up at least one. "a/b" becomes
  // "a_b", and a two-byte letter becomes a single "_".
  out.reserve(name.size());
  // An ill-formed UTF-8 subpart counts as one character, as a lossy decode
  // would see it.
  base::unicode::for_each_scalar(
      name, [&](char32_t c, std::string_view) { out.push_back(is_kept(c) ? static_cast<char>(c) : '_'); });
  return out;
}

std::expected<FileVault, KeystoreError> FileVault::open(fs::path root) {
  if (auto made = base::fs::ensure_private_dir(root, 0700); !made) {
    return std::unexpected(
        KeystoreError::platform(fmt::format("creating {}: {}", root.string(), made.error().code.message())));
  }
  ::chmod(root.c_str(), 0700);
  return FileVault(std::move(root));
}

std::expected<FileVault, KeystoreError> FileVault::default_at_home() {
  const auto home = base::fs::home_dir();
  if (!home) return std::unexpected(KeystoreError::platform("no $HOME"));
  return default_at_home(*home);
}

std::expected<FileVault, KeystoreError> FileVault::default_at_home(const fs::path& home) {
  return open(home / ".tresk" / "keystore");
}

std::expected<fs::path, KeystoreError> FileVault::path_for(std::string_view service, std::string_view account) const {
  const std::string safe_service = sanitize(service);
  const std::string safe_account = sanitize(account);
  // Pairs each raw name with its sanitised form: the second is tested, the first is quoted in the
  // error.
  for (const auto& [name, safe] : {std::pair{service, &safe_service}, std::pair{account, &safe_account}}) {
    // Dots survive sanitising, so ".." would still climb out of the directory and must be refused
    // here. A separator does not survive: "../x" is already ".._x" and passes as an ordinary name.
    if (names_no_file(*safe)) {
      return std::unexpected(KeystoreError::platform(
          fmt::format("keystore name {} cannot name a file in the file-vault", base::json::debug_quote(name))));
    }
  }
  return root_ / safe_service / safe_account;
}

std::expected<base::SecretBytes, KeystoreError> FileVault::get(std::string_view service, std::string_view account) {
  const auto path = path_for(service, account);
  // put refuses such a name, so no item can exist under it: to a reader it is simply absent.
  if (!path) return std::unexpected(KeystoreError::not_found(not_in_file_vault(service, account)));

  auto read = base::fs::read_file_secret(*path);
  if (!read) {
    // Also covers a service directory that was never made. Other read errors, such as denied
    // permission, must not pass for a missing item.
    if (read.error().code == std::errc::no_such_file_or_directory) {
      return std::unexpected(KeystoreError::not_found(not_in_file_vault(service, account)));
    }
    return std::unexpected(KeystoreError::platform(read.error().code.message()));
  }
  // Moved out, so that no second copy of the secret is made.
  return std::move(*read);
}

std::expected<void, KeystoreError> FileVault::put(std::string_view service, std::string_view account,
                                                  base::SecretBytes secret) {
  // `secret` wipes itself when this frame ends, whatever the path out.
  const auto path = path_for(service, account);
  // Unlike get, put passes on the platform error that explains why the name cannot be used.
  if (!path) return std::unexpected(path.error());

  const fs::path dir = path->parent_path();
  if (auto made = base::fs::ensure_private_dir(dir, 0700); !made) {
    return std::unexpected(KeystoreError::platform(made.error().code.message()));
  }
  ::chmod(dir.c_str(), 0700);
  // A fresh 0600 file renamed over the item: a reader or a crash meets the
  // old item or the new one, whole, and an existing item never keeps a wider
  // mode.
  if (auto written = base::fs::write_file_atomic(*path, secret); !written) {
    return std::unexpected(KeystoreError::platform(written.error().code.message()));
  }
  return {};
}

}  // namespace tresk::keystore
