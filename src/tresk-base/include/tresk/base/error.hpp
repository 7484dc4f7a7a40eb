#pragma once
// The chained error that reaches the top of a program: the outermost message
// ("reading /home/u/.tresk/vault.tresk") followed by its causes, innermost
// last. Components keep their own typed errors; a program's main turns one
// into an Error, adds context on the way up and prints it once.
//
//   auto r = load(path);
//   if (!r) return std::unexpected(Error::from(r.error()).context(fmt::format("reading {}", path)));
//   ...
//   std::fputs(render_for(Program::tresk, err).c_str(), stderr);
//   return exit_status_for(Program::tresk);

#include <concepts>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tresk::base {

class Error {
 public:
  struct Link {
    std::string message;
    std::error_code code;  // the operating-system error behind this link, if any
  };

  explicit Error(std::string message, std::error_code code = {});

  // From a component error: its message() (or to_string()), and its `code`
  // member when that is a std::error_code.
  template <class E>
    requires requires(const E& e) {
      { e.message() } -> std::convertible_to<std::string>;
    } || requires(const E& e) {
      { e.to_string() } -> std::convertible_to<std::string>;
    }
  static Error from(const E& e) {
    std::string text;
    if constexpr (requires { e.message(); }) {
      text = e.message();
    } else {
      text = e.to_string();
    }
    std::error_code code;
    if constexpr (requires { { e.code } -> std::convertible_to<std::error_code>; }) code = e.code;
    return Error(std::move(text), code);
  }

  // Makes `message` the outermost link; the previous message becomes its
  // first cause.
  Error context(std::string message) &&;
  Error context(std::string message) const&;

  // Appends an innermost cause, for component errors that carry their own
  // chain (an I/O error behind "connect {}").
  Error caused_by(std::string message, std::error_code code = {}) &&;

  const std::string& message() const { return chain_.front().message; }
  // Outermost first; never empty.
  const std::vector<Link>& chain() const { return chain_; }

  // True when some link carries this error condition (e.g.
  // std::errc::address_in_use); looks at kinds, never at texts.
  bool has(std::errc condition) const;

  // "Error: msg\n" and, with causes, "\nCaused by:\n    cause\n" (one cause)
  // or "\nCaused by:\n    0: a\n    1: b\n" (several).
  std::string render_report() const;
  // "msg: cause: cause" on one line, no newline.
  std::string render_joined() const;

 private:
  std::vector<Link> chain_;
};

enum class Program { treskd, tresk_mcp, tresk, tresk_exec, tresk_scrub };

// The whole text a program writes to standard error when its main fails,
// trailing newline included: the report for treskd and tresk-mcp,
// "error: " / "tresk-exec: " / "tresk-scrub: " and the joined chain for the
// others.
std::string render_for(Program program, const Error& error);

// 1 for treskd, tresk-mcp and tresk; 2 for tresk-exec; 0 for tresk-scrub,
// which must never fail the agent's hook.
int exit_status_for(Program program);

}  // namespace tresk::base
