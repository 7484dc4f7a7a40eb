/*
 * Runs a command line tool to its end and hands back what it printed, or an ImportError saying how
 * it failed. ensure_on_path does not return when the tool is absent: it ends the process with
 * status 2. run_tool passes the arguments as a separate vector and uses the joined text from
 * command_text in its messages only.
 */
#include "tresk/import/tool.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tresk::import {
namespace {

// 256 * 2^20 = 268435456 bytes; run_tool's overflow message spells out this size, so the two must
// change together.
constexpr std::size_t kMaxOutput = 256u << 20;

std::string command_text(const std::filesystem::path& program, std::span<const std::string> args) {
  std::string text = program.filename().string();
  for (const std::string& a : args) text += " " + a;
  return text;
}

}  // namespace

std::filesystem::path ensure_on_path(const ExternalTool& tool) {
  if (auto found = find_on_path(tool.name)) return *found;
  std::fwrite(tool.missing.data(), 1, tool.missing.size(), stderr);
  std::fflush(stderr);
  std::exit(2);
}

std::expected<base::SecretString, ImportError> run_tool(const std::filesystem::path& program,
                                                        std::span<const std::string> args) {
  const std::string command = command_text(program, args);
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = base::run_program_blocking(
      std::move(argv), {.capture_output = true, .max_output = kMaxOutput, .inherit_stderr = true});
  if (!run) {
    return std::unexpected(ImportError::tool(fmt::format("running `{}`: {}", command, run.error().message())));
  }
  // Checked before signal and exit status, so a run that overflowed is reported as such however it
  // ended.
  if (run->output_overflow) return std::unexpected(ImportError::tool(fmt::format("`{}` printed more than 256 MiB", command)));
  if (run->signal != 0) {
    return std::unexpected(ImportError::tool(fmt::format("`{}` was killed by signal {}", command, run->signal)));
  }
  if (run->exit_status != 0) {
    return std::unexpected(
        ImportError::tool(fmt::format("`{}` failed with exit status {}", command, run->exit_status)));
  }
  return std::move(run->out);
}

}  // namespace tresk::import
