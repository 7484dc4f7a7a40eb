#include "tresk/cli/output.hpp"

#include <cstdio>
#include <string>

namespace tresk::cli {
namespace {

void line(std::FILE* to, std::string_view text) {
  std::string whole(text);
  whole.push_back('\n');
  std::fwrite(whole.data(), 1, whole.size(), to);
  std::fflush(to);
}

}  // namespace

void out_line(std::string_view text) { line(stdout, text); }
void err_line(std::string_view text) { line(stderr, text); }

}  // namespace tresk::cli
