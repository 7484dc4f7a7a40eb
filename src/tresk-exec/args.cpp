#include "tresk/exec/args.hpp"

#include <limits>

#include <fmt/format.h>

#include "tresk/base/unicode.hpp"

namespace tresk::exec {
namespace {

using base::Error;
using Args = std::span<const std::string>;

std::string text(const std::string& raw) { return base::unicode::decode_utf8_lossy(raw); }

std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }

std::expected<Mode, Error> parse_taint_check(Args args) {
  if (args.empty()) return fail("--taint-check requires --path");
  std::optional<std::string> path;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string arg = text(args[i]);
    if (arg != "--path") return fail(fmt::format("unknown --taint-check argument: {}", arg));
    if (i + 1 >= args.size()) return fail("--path requires a value");
    path = text(args[++i]);
  }
  return TaintCheckArgs{std::move(*path)};
}

std::expected<Mode, Error> parse_browser_taint(Args args) {
  if (args.empty()) return fail("--browser-taint-check requires a tab id or '-'");
  if (args.size() > 1) return fail("--browser-taint-check takes exactly one argument");
  const std::string arg = text(args[0]);
  if (arg == "-") return BrowserTaintArgs{};
  auto id = parse_tab_id(arg);
  if (!id) return std::unexpected(Error(fmt::format("not a tab id: {}", arg)).caused_by(id.error()));
  return BrowserTaintArgs{*id};
}

std::expected<Mode, Error> parse_preflight(Args args) {
  PreflightArgs out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string arg = text(args[i]);
    if (arg != "--names") return fail(fmt::format("unknown --hook-preflight argument: {}", arg));
    if (i + 1 >= args.size()) return fail("--names requires a value");
    const std::string list = text(args[++i]);
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = list.find(',', start);
      const std::string_view piece =
          base::unicode::trim(std::string_view(list).substr(start, comma == std::string::npos ? std::string::npos
                                                                                               : comma - start));
      if (!piece.empty()) out.names.emplace_back(piece);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return out;
}

std::expected<Mode, Error> parse_exec(Args args) {
  ExecOptions out;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string arg = text(args[i]);
    const bool takes_value = arg == "--capture" || arg == "--env-from" || arg == "--json-path" || arg == "--render";
    if (!takes_value) break;
    if (i + 1 >= args.size()) return fail(fmt::format("{} requires a value", arg));
    const std::string& raw = args[++i];
    if (arg == "--capture") {
      out.capture = text(raw);
    } else if (arg == "--env-from") {
      out.env_from.push_back(raw);
    } else if (arg == "--json-path") {
      out.json_path = text(raw);
    } else {
      const std::string value = text(raw);
      const std::size_t colon = value.rfind(':');
      if (colon == std::string::npos) return fail(fmt::format("--render expects <template>:<dest>, got '{}'", value));
      out.renders.push_back({value.substr(0, colon), value.substr(colon + 1)});
    }
  }
  if (out.json_path && !out.capture) return fail("--json-path requires --capture <NAME>");
  if (i < args.size() && args[i] == "--") ++i;
  if (i >= args.size()) return fail(std::string(kUsage));
  out.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return out;
}

}  // namespace

std::expected<std::int64_t, std::string> parse_tab_id(std::string_view s) {
  if (s.empty()) return std::unexpected("cannot parse integer from empty string");
  bool negative = false;
  std::string_view digits = s;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::unexpected("invalid digit found in string");
  // Accumulated as a negative number, which reaches INT64_MIN.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
    const int d = c - '0';
    if (value < (kMin + d) / 10) {
      return std::unexpected(negative ? "number too small to fit in target type" : "number too large to fit in target type");
    }
    value = value * 10 - d;
  }
  if (!negative) {
    if (value == kMin) return std::unexpected("number too large to fit in target type");
    value = -value;
  }
  return value;
}

std::expected<Mode, Error> parse_args(std::span<const std::string> argv) {
  if (argv.empty()) return fail("argv is empty");
  const Args args = argv.subspan(1);
  if (!args.empty()) {
    if (args[0] == "--taint-check") return parse_taint_check(args.subspan(1));
    if (args[0] == "--browser-taint-check") return parse_browser_taint(args.subspan(1));
    if (args[0] == "--hook-preflight") return parse_preflight(args.subspan(1));
  }
  return parse_exec(args);
}

}  // namespace tresk::exec
