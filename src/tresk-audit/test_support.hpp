/*
 * Supplies entries to log and lets a test rewrite an audit file by lines: slurp and lines_of take
 * it apart, join_lines and spit put it back.
 */
#pragma once
// Shared helpers of the audit tests: a private temporary directory and
// typical entries.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tresk/proto/audit_entry.hpp"
#include "tresk/base/fs.hpp"
#include "tresk/base/testing/temp_dir.hpp"

namespace tresk::audit::test {

struct TempDir : base::testing::TempDir {
  TempDir() : base::testing::TempDir("tresk-audit-test") {}
};

// Only the secret name and the pid depend on i. From 1 to 9 both keep their length, so the entries
// take equal room and a rotation size can be counted in lines.
inline proto::AuditEntry entry(int i) {
  return proto::AuditEntry{
      .ts = "2026-12-27T12:00:00.123456789Z",
      .tool = "resolve",
      .secret_name = "SECRET_" + std::to_string(i),
      .destination = proto::destination::Env{},
      .actor = "daemon",
      .outcome = "ok",
      .peer_pid = static_cast<std::uint32_t>(1000 + i),
      .peer_exe_path = "/usr/local/bin/tresk-exec",
      .peer_exe_sha256 = std::string(64, 'c'),
  };
}

// The whole file; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) { return base::fs::read_file(p).value_or(""); }

inline void spit(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Empty lines are kept and carriage returns stay in place. Text after the last line feed counts as
// a line, so a final line feed makes no difference to the result.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t lf = text.find('\n', pos);
    if (lf == std::string::npos) {
      out.push_back(text.substr(pos));
      break;
    }
    out.push_back(text.substr(pos, lf - pos));
    pos = lf + 1;
  }
  return out;
}

inline std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  // Each line gets a line feed, so a last line that had none comes back with one.
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace tresk::audit::test
