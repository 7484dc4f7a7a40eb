// Feeds arbitrary command lines (words separated by NUL bytes) to the parser.
// Every line must give a command or a stop with its own status and text; a
// parsed command's words must read into its record without an invariant
// failure (which aborts).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "tresk/cli/parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  while (args.size() < 64) {
    const auto end = input.find('\0');
    args.push_back(input.substr(0, end));
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  auto cli = tresk::cli::parse_command_line(std::span<const std::string_view>(args));
  if (cli) {
    if (tresk::cli::command_path(cli->cmd).empty()) std::abort();
    return 0;
  }
  const auto& stop = cli.error();
  if (stop.text.empty() || (stop.status != 0 && stop.status != 2)) std::abort();
  return 0;
}
