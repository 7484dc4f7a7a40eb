#pragma once
// The file store: one file per item at <root>/<service>/<account>, both names
// sanitised, holding exactly the secret's bytes. The root and the service
// directories are 0700 and an item file 0600; a put writes a temporary file
// and renames it over the item, so no reader ever meets a truncated item and
// a failed put leaves the previous one in place.
//
// A name that sanitises to "", "." or ".." could not name a file inside its
// directory (it would name the directory itself or its parent), so no item
// can live under it: a get answers NotFound and a put is refused.
//
// Holds only its root path; safe to share between threads. Of two writers of
// one item, the last rename wins.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tresk/keystore/keystore.hpp"

namespace tresk::keystore {

// Keeps ASCII letters, digits, '-', '.' and '_'; every other character (one
// Unicode scalar value, or one byte of malformed UTF-8) becomes one '_'.
std::string sanitize(std::string_view name);

class FileVault final : public Keystore {
 public:
  // Creates `root` and any missing parents (mode 0700) and sets the root to
  // 0700 (a failure of that last step is ignored).
  static std::expected<FileVault, KeystoreError> open(std::filesystem::path root);

  // The store at <home>/.tresk/keystore, the home directory being $HOME when
  // set and not empty, else the user database's; Platform("no $HOME") without
  // one. Tests pass the home directory.
  static std::expected<FileVault, KeystoreError> default_at_home();
  static std::expected<FileVault, KeystoreError> default_at_home(const std::filesystem::path& home);

  const std::filesystem::path& root() const noexcept { return root_; }

  // <root>/<sanitised service>/<sanitised account>; Platform for a name that
  // cannot name a file (see above).
  std::expected<std::filesystem::path, KeystoreError> path_for(std::string_view service,
                                                               std::string_view account) const;

  std::expected<base::SecretBytes, KeystoreError> get(std::string_view service, std::string_view account) override;
  std::expected<void, KeystoreError> put(std::string_view service, std::string_view account,
                                         base::SecretBytes secret) override;

 private:
  explicit FileVault(std::filesystem::path root) : root_(std::move(root)) {}

  std::filesystem::path root_;
};

}  // namespace tresk::keystore
