#pragma once
// The template language of rendered files, and the file steps of a render.
//
// A placeholder is `{{`, an inner text, and the first `}}` after it; the
// inner text is a secret name, optionally followed by one `.` and a field
// name, each made of ASCII letters, digits and `_` (1 to 128 bytes in all).
// Anything else between braces is ordinary text and stays as written.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tresk/base/secret.hpp"

namespace tresk::daemon::server {

// The distinct valid placeholders of `text` (inner texts, fields included),
// in order of first appearance.
std::vector<std::string> extract_placeholders(std::string_view text);

// The secret name of a placeholder: the part before the dot.
std::string_view placeholder_base(std::string_view inner);
// The field part, empty without one.
std::string_view placeholder_field(std::string_view inner);

// One placeholder's value, already in text form.
struct PlaceholderValue {
  std::string placeholder;
  base::SecretString text;
};

// `text` with every `{{P}}` whose P has a value replaced by that value, in
// one pass over the template: a value that itself looks like a placeholder
// is written as it is, never expanded again.
base::SecretString substitute_placeholders(std::string_view text, const std::vector<PlaceholderValue>& values);

// `bytes` as text, each ill-formed UTF-8 subpart replaced by U+FFFD.
base::SecretString utf8_lossy_secret(std::string_view bytes);

// The largest template (and .gitignore) read.
inline constexpr std::size_t kMaxTemplateBytes = 1024 * 1024;
inline constexpr std::string_view kTemplateNotRegular = "not a regular file";
inline constexpr std::string_view kTemplateTooLarge = "larger than 1 MiB";

// The whole template at `path`, a regular file of at most kMaxTemplateBytes
// (links followed; the type is checked on the opened file). Opening never
// waits on a FIFO. The error is the operating system's text, or one of the
// two above.
std::expected<std::string, std::string> read_template(const std::filesystem::path& path);

// The .gitignore line that covers every render temporary: they are named
// ".<file name>.tresk-<8 hex>.tmp" beside the file they become.
inline constexpr std::string_view kRenderTempGitignore = ".*.tresk-*.tmp";

// Whether `name` is a render temporary of a file named `base`.
bool is_render_temporary_of(std::string_view name, std::string_view base);

// Writes `contents` to `dest` through a new file (mode 0600, O_EXCL and
// O_NOFOLLOW) in the destination's directory that is then renamed over it:
// a failed write leaves an existing destination whole, and a destination
// that is a symbolic link is refused without touching it or its target.
// The error is the operating system's text.
std::expected<void, std::string> write_private_file(const std::filesystem::path& dest, std::string_view contents);

// Lists `dest` in the `.gitignore` of the closest enclosing git repository
// (a directory holding a `.git` entry of any kind), as a path relative to
// it, on a line of its own, escaped so that it matches that one path, and
// kRenderTempGitignore too, so a render killed mid-write leaves nothing
// that is not ignored. True when both are listed afterwards, already or
// newly; false outside a repository, for a name with a line break, when the
// .gitignore is a symbolic link or not a regular file, or when it cannot be
// written.
bool add_to_gitignore(const std::filesystem::path& dest);

}  // namespace tresk::daemon::server
