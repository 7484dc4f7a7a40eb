#pragma once
// The tool's two streams: results as whole lines on standard output, notices
// and warnings on standard error. Each call writes one line with its line
// end and flushes, so that output and prompts interleave in order.

#include <string_view>

namespace tresk::cli {

void out_line(std::string_view text);
void err_line(std::string_view text);

}  // namespace tresk::cli
