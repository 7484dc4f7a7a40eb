/*
 * Answers the set-up questions by reading files under the home directory and beside the vault
 * file, keeping no state between calls. The two registration probes are plain text searches, while
 * the marker's content is parsed as JSON. An absent path gives an absent answer or a default
 * MarkerContent, and a file that cannot be read gives false or the same defaults.
 */
#include "server/probes.hpp"

#include <string_view>
#include <system_error>

#include "tresk/base/fs.hpp"
#include "tresk/base/json_document.hpp"
#include "tresk/base/unicode.hpp"

namespace tresk::daemon::server {

namespace {

constexpr std::string_view kMarkerFile = "install.json";

bool file_contains(const std::filesystem::path& path, std::string_view needle) {
  auto text = base::fs::read_file(path);
  // A failed read and text that is not valid UTF-8 both count as "does not contain".
  if (!text || !base::unicode::is_valid_utf8(*text)) return false;
  return text->find(needle) != std::string::npos;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds only A-Z, so the result does not depend on the locale.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> marker_dir(const std::filesystem::path& vault_path) {
  auto parent = vault_path.parent_path();
  // A bare "vault.db" has an empty parent and gives absent; "/a/vault.db" gives "/a".
  if (parent.empty()) return std::nullopt;
  return parent;
}

std::optional<bool> mcp_registered(const std::optional<std::filesystem::path>& home) {
  if (!home) return std::nullopt;
  return file_contains(*home / ".claude.json", "\"vantrel\"");
}

std::optional<bool> hooks_registered(const std::optional<std::filesystem::path>& home) {
  if (!home) return std::nullopt;
  return file_contains(*home / ".claude" / "settings.json", "vantrel-pre-bash.sh");
}

std::optional<bool> marker_present(const std::optional<std::filesystem::path>& dir) {
  if (!dir) return std::nullopt;
  std::error_code ec;
  // The error_code overload keeps a filesystem error from throwing; it reads as false.
  return std::filesystem::exists(*dir / kMarkerFile, ec) && !ec;
}

MarkerContent marker_content(const std::optional<std::filesystem::path>& dir) {
  MarkerContent out;
  if (!dir) return out;
  auto text = base::fs::read_file(*dir / kMarkerFile);
  if (!text) return out;
  auto doc = base::json::Document::parse(*text);
  if (!doc || doc->root().type != base::json::Type::Object) return out;
  // A repeated member counts as its last occurrence, as a JSON map reads it.
  for (const auto& member : doc->children(doc->root())) {
    if (member.key() == "unlock_mode") {
      // Reset before the checks, so a later duplicate with another type or an unrecognised text
      // undoes an earlier "keychain".
      out.unlock_mode = "unknown";
      if (member.type != base::json::Type::String) continue;
      if (equals_ignoring_ascii_case(member.str(), "keychain")) {
        out.unlock_mode = "keychain";
      } else if (equals_ignoring_ascii_case(member.str(), "no_keychain") ||
                 equals_ignoring_ascii_case(member.str(), "nokeychain")) {
        out.unlock_mode = "no_keychain";
      }
    } else if (member.key() == "biometric") {
      // A later duplicate that is not a boolean clears an earlier answer in the same way.
      out.biometric = member.type == base::json::Type::Bool ? std::optional<bool>(member.boolean()) : std::nullopt;
    }
  }
  return out;
}

}  // namespace tresk::daemon::server
