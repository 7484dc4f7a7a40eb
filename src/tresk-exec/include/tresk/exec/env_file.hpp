#pragma once
// --env-from files: KEY=VALUE lines whose values may hold placeholders.
//
// Lines end at "\n" (a "\r" before it belongs to the ending) and are
// numbered from 1, blank and comment lines included. Each line is trimmed;
// empty lines and lines starting with "#" are skipped. The key is the
// trimmed text before the first "=" and must be a shell variable name
// (A-Z a-z 0-9 _, not starting with a digit), so "export FOO=bar" is
// refused. The value is the trimmed rest; one pair of enclosing double
// quotes is removed and nothing else is interpreted.
//
// An error names the file and the line number, never the line's text: the
// line may hold a secret.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tresk/base/error.hpp"
#include "tresk/base/secret.hpp"

namespace tresk::exec {

struct EnvEntry {
  std::string key;
  base::SecretString value;
};

// The entries of one file's text, in line order, duplicates kept; the
// error is the message without the file ("line 3 is not KEY=VALUE").
std::expected<std::vector<EnvEntry>, std::string> parse_env_text(std::string_view text);

// Reads and parses the file at `path` (raw bytes, as given on the command
// line). Errors: "reading --env-from {path}" over the system's error (or
// "stream did not contain valid UTF-8"); "parsing {path}" over the parse
// error.
std::expected<std::vector<EnvEntry>, base::Error> parse_env_file(const std::string& path);

}  // namespace tresk::exec
