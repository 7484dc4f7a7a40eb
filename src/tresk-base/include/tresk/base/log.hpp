#pragma once
// Structured diagnostics on standard error, one line per event:
//
//   2026-12-27T12:00:00.123456Z  INFO treskd: starting treskd vault=/home/u/.tresk/vault.tresk idle_lock_secs=900
//
// time (RFC 3339, UTC, microseconds), level (right-aligned to 5), target
// (the emitting module, "treskd" or "treskd::server"), the message, then the
// fields as key=value. Text values that hold spaces, quotes, "=" or control
// characters are written quoted with escapes, and control characters in
// messages are escaped, so one event is always exactly one line.
//
// Use:
//
//   namespace log = tresk::base::log;
//   log::init("TRESK_LOG", log::Level::info);                 // once, in main
//   log::info("treskd", "starting treskd", {{"vault", path}, {"idle_lock_secs", 900}});
//   log::warnf("treskd::server", "peer {} rejected", pid);    // fmt-style, no fields
//
// Secret material (SecretString, SecretBytes) cannot be passed as a message,
// a field value or an fmt argument: those overloads are deleted or
// static_assert'ed, so the mistake is a compile error.
//
// Events before init() are dropped. All functions are thread-safe; a line is
// written with a single write(2).

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "tresk/base/secret.hpp"

namespace tresk::base::log {

enum class Level : std::uint8_t { trace, debug, info, warn, error };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_name(Level level);

namespace detail {
template <class T>
inline constexpr bool is_secret_v =
    std::is_same_v<std::remove_cvref_t<T>, SecretString> || std::is_same_v<std::remove_cvref_t<T>, SecretString::Base> ||
    std::is_same_v<std::remove_cvref_t<T>, SecretBytes>;
}  // namespace detail

// A message or target text. Not constructible from secret types.
class Text {
 public:
  Text(const char* s) : view_(s) {}
  Text(std::string_view s) : view_(s) {}
  Text(const std::string& s) : view_(s) {}
  Text(const SecretString&) = delete;
  Text(const SecretString::Base&) = delete;
  Text(const SecretBytes&) = delete;
  std::string_view view() const { return view_; }

 private:
  std::string_view view_;
};

// One key=value field. Values are texts, paths, integers, booleans or
// floating-point numbers; secret types are refused at compile time.
class Value {
 public:
  Value(const char* s) : v_(std::string_view(s)) {}
  Value(std::string_view s) : v_(s) {}
  Value(const std::string& s) : v_(std::string_view(s)) {}
  Value(const std::filesystem::path& p) : v_(p.string()) {}
  Value(bool b) : v_(b) {}
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
  Value(T n) : v_(std::is_signed_v<T> ? Variant(static_cast<std::int64_t>(n)) : Variant(static_cast<std::uint64_t>(n))) {}
  Value(double d) : v_(d) {}
  Value(const SecretString&) = delete;
  Value(const SecretString::Base&) = delete;
  Value(const SecretBytes&) = delete;

  // The value as written in a line (quoted and escaped where needed).
  std::string render() const;

 private:
  using Variant = std::variant<std::string_view, std::string, bool, std::int64_t, std::uint64_t, double>;
  Variant v_;
};

struct Field {
  std::string_view key;
  Value value;
};

// Which events pass: comma-separated directives, each `level`, `target` or
// `target=level`, where level is trace, debug, info, warn, error or off
// (letter case ignored; 0-5 also accepted, 0 = off). A bare level applies to
// every target; a bare target means `target=trace`. A directive's target
// matches an event target that equals it or continues it with "::"
// (`treskd` covers `treskd::server`, not `treskd_x`); the longest matching
// target wins, and of equal ones the last given. An event that no directive
// matches is dropped, so the empty filter lets nothing through.
class Filter {
 public:
  struct Directive {
    std::string target;          // empty: every target
    std::optional<Level> level;  // absent: off
    friend bool operator==(const Directive&, const Directive&) = default;
  };

  // Any malformed directive fails the whole text (the error names it). Blank
  // pieces between commas are skipped; the empty text is a valid empty filter.
  static std::expected<Filter, std::string> parse(std::string_view text);
  // Skips malformed directives; when no directive survives, the filter is
  // `fallback`.
  static Filter parse_lenient(std::string_view text, Level fallback);
  // Everything at `level` and above.
  static Filter at(Level level);

  bool enabled(Level level, std::string_view target) const;
  std::span<const Directive> directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;
};

struct InitOptions {
  // A malformed filter text: false ignores the whole text (the default level
  // applies), true keeps the directives that parse.
  bool lenient_filter = false;
  // Colours need standard error to be a terminal. Either way NO_COLOR set to
  // a non-empty UTF-8 value turns them off.
  bool colour_requires_terminal = true;
};

// Reads the filter from the environment variable `env_var`. When the
// variable is unset or not valid UTF-8, or (strict mode) holds a malformed
// directive, the filter is `default_level` and above.
void init(std::string_view env_var, Level default_level, InitOptions options = {});

// Replaces the active filter and colour choice (tests, programs with their
// own option for it).
void set_filter(Filter filter);
void set_colour(bool on);

bool enabled(Level level, std::string_view target);

// Emits one event if the filter lets it through.
void event(Level level, Text target, Text message, std::initializer_list<Field> fields = {});

inline void trace(Text target, Text message, std::initializer_list<Field> fields = {}) {
  event(Level::trace, target, message, fields);
}
inline void debug(Text target, Text message, std::initializer_list<Field> fields = {}) {
  event(Level::debug, target, message, fields);
}
inline void info(Text target, Text message, std::initializer_list<Field> fields = {}) {
  event(Level::info, target, message, fields);
}
inline void warn(Text target, Text message, std::initializer_list<Field> fields = {}) {
  event(Level::warn, target, message, fields);
}
inline void error(Text target, Text message, std::initializer_list<Field> fields = {}) {
  event(Level::error, target, message, fields);
}

// fmt-style messages; the text is only built when the event passes.
template <class... Args>
void eventf(Level level, Text target, fmt::format_string<Args...> format, Args&&... args) {
  static_assert(!(detail::is_secret_v<Args> || ...), "secret material must not be logged");
  if (!enabled(level, target.view())) return;
  event(level, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void tracef(Text target, fmt::format_string<Args...> format, Args&&... args) {
  eventf(Level::trace, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debugf(Text target, fmt::format_string<Args...> format, Args&&... args) {
  eventf(Level::debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void infof(Text target, fmt::format_string<Args...> format, Args&&... args) {
  eventf(Level::info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warnf(Text target, fmt::format_string<Args...> format, Args&&... args) {
  eventf(Level::warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void errorf(Text target, fmt::format_string<Args...> format, Args&&... args) {
  eventf(Level::error, target, format, std::forward<Args>(args)...);
}

// The line for one event, without its trailing newline. Exposed for tests.
std::string format_line(std::string_view timestamp, Level level, std::string_view target, std::string_view message,
                        std::span<const Field> fields, bool colour);

namespace testing {
// Sends lines (with their newline) to `sink` instead of standard error;
// an empty function restores standard error.
void set_sink(std::function<void(std::string_view)> sink);
}  // namespace testing

}  // namespace tresk::base::log
