/*
 * Turns log events into single text lines and writes them to stderr or an installed sink, provided
 * a filter lets them through. Filter text is split at commas into directives, and the longest
 * directive matching an event's target decides its minimum level. Filter, colour switch, sink and
 * an initialised flag sit in one process-wide state behind a mutex. Until init or set_filter has
 * run, events are dropped. An admitted event is stamped, formatted with its fields and written
 * while the mutex is still held.
 */
#include "tresk/base/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "tresk/base/io.hpp"
#include "tresk/base/normalize.hpp"
#include "tresk/base/unicode.hpp"

namespace tresk::base::log {

namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::trace: return "\x1b[35m";
    case Level::debug: return "\x1b[34m";
    case Level::info: return "\x1b[32m";
    case Level::warn: return "\x1b[33m";
    case Level::error: return "\x1b[31m";
  }
  return "";
}

// The parsed level of a directive: a Level, off, or not a level at all.
struct LevelWord {
  // Both "off" and an unknown word leave `level` empty, so this flag has to be tested first to
  // tell them apart.
  bool is_level = false;
  std::optional<Level> level;
};

LevelWord parse_level_word(std::string_view s) {
  static constexpr std::pair<std::string_view, Level> kNames[] = {
      {"trace", Level::trace}, {"debug", Level::debug}, {"info", Level::info},
      {"warn", Level::warn},   {"error", Level::error},
  };
  for (const auto& [name, level] : kNames) {
    if (ascii_iequals(s, name)) return {true, level};
  }
  if (ascii_iequals(s, "off") || s == "0") return {true, std::nullopt};
  if (s.size() == 1 && s[0] >= '1' && s[0] <= '5') {
    // Relies on Level's numeric values running from trace = 0 to error = 4: "2" gives 5 - 2 = 3,
    // which is warn. Reordering the enum would silently change what the digits mean.
    return {true, static_cast<Level>(5 - (s[0] - '0'))};  // 1 = error ... 5 = trace
  }
  return {};
}

bool valid_target(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == ':' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The comma-separated pieces of a filter, trimmed, empty ones left out.
std::vector<std::string_view> directive_pieces(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find(',', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = trim_ascii(text.substr(pos, end - pos));
    if (!piece.empty()) out.push_back(piece);
    // Steps past the comma. After the last piece `end` equals the text size, so `pos` goes one
    // beyond it and the loop ends.
    pos = end + 1;
  }
  return out;
}

std::optional<Filter::Directive> parse_directive(std::string_view piece) {
  const auto eq = piece.find('=');
  if (eq == std::string_view::npos) {
    // Level words win over target names, so a bare "info" sets the level for every target. A bare
    // "6" is not a level and becomes a target named "6" at trace.
    if (auto word = parse_level_word(piece); word.is_level) return Filter::Directive{"", word.level};
    if (valid_target(piece)) return Filter::Directive{std::string(piece), Level::trace};
    return std::nullopt;
  }
  const std::string_view target = piece.substr(0, eq);
  // Splits at the first '=' and trims nothing around it: "net = debug" is rejected because the
  // target would be "net " with a space, and "a=b=info" because "b=info" is no level.
  const auto word = parse_level_word(piece.substr(eq + 1));
  if (!valid_target(target) || !word.is_level) return std::nullopt;
  return Filter::Directive{std::string(target), word.level};
}

bool target_matches(std::string_view directive, std::string_view target) {
  if (directive.empty()) return true;
  if (!target.starts_with(directive)) return false;
  // A prefix counts only at a "::" boundary: "net" covers "net" and "net::tcp" but not "network".
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

// Appends `s` with control characters (and, when quoting, quotes and
// backslashes) escaped. Invalid UTF-8 is made visible as U+FFFD.
void append_escaped(std::string& out, std::string_view raw, bool quoting) {
  const std::string s = unicode::decode_utf8_lossy(raw);
  for (char ch : s) {
    // The unsigned copy keeps bytes of multi-byte UTF-8 characters, 0x80 and up, from comparing as
    // negative where char is signed and being taken for control characters below.
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '"':
      case '\\':
        if (quoting) out.push_back('\\');
        out.push_back(ch);
        continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out.push_back(ch);
    }
  }
}

bool needs_quotes(std::string_view s) {
  // An empty value is printed as "" so that the field does not look cut off after its '='.
  if (s.empty()) return true;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7f || ch == '"' || ch == '=' || ch == '\\') return true;
  }
  return false;
}

std::string render_text(std::string_view s) {
  std::string out;
  if (needs_quotes(s)) {
    out.push_back('"');
    append_escaped(out, s, true);
    out.push_back('"');
  } else {
    append_escaped(out, s, false);
  }
  return out;
}

struct State {
  std::mutex mutex;
  bool initialised = false;
  Filter filter;
  bool colour = false;
  std::function<void(std::string_view)> sink;
};

// Built on first use, which C++ makes thread-safe, so logging calls from other static initialisers
// find it ready.
State& state() {
  static State s;
  return s;
}

std::string timestamp_now() {
  using namespace std::chrono;
  const auto now = floor<microseconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day ymd{day};
  // `now` is already cut to whole microseconds, so the subsecond count lies in 0 to 999999 and
  // fits the six-digit field.
  const hh_mm_ss tod{now - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), tod.hours().count(),
                     tod.minutes().count(), tod.seconds().count(), tod.subseconds().count());
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warn: return "WARN";
    case Level::error: return "ERROR";
  }
  return "?";
}

std::string Value::render() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string_view> || std::is_same_v<T, std::string>) {
          return render_text(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else {
          return fmt::format("{}", v);
        }
      },
      v_);
}

// Stops at the first bad piece and returns it in the error text. Empty text is no error: it gives
// a filter without directives, which admits nothing.
std::expected<Filter, std::string> Filter::parse(std::string_view text) {
  Filter f;
  for (const std::string_view piece : directive_pieces(text)) {
    auto d = parse_directive(piece);
    if (!d) return std::unexpected("invalid log filter directive: " + render_text(piece));
    f.directives_.push_back(std::move(*d));
  }
  return f;
}

Filter Filter::parse_lenient(std::string_view text, Level fallback) {
  Filter f;
  for (const std::string_view piece : directive_pieces(text)) {
    if (auto d = parse_directive(piece)) f.directives_.push_back(std::move(*d));
  }
  // The fallback applies only if no piece survived. With "net=loud,db=warn" the first is dropped
  // and db=warn stands alone, so targets outside db stay silent.
  if (f.directives_.empty()) return at(fallback);
  return f;
}

Filter Filter::at(Level level) {
  Filter f;
  f.directives_.push_back(Directive{"", level});
  return f;
}

bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    // The longest match wins, and `>=` lets a later directive replace an equal one. With
    // "info,net=debug,net::tcp=off", net::udp logs from debug, net::tcp is silent and web logs
    // from info.
    if (target_matches(d.target, target) && (best == nullptr || d.target.size() >= best->target.size())) best = &d;
  }
  // No matching directive means disabled, as does a best match of "off", even where a shorter
  // directive would admit the event.
  return best != nullptr && best->level.has_value() && level >= *best->level;
}

std::string format_line(std::string_view timestamp, Level level, std::string_view target, std::string_view message,
                        std::span<const Field> fields, bool colour) {
  std::string out;
  out.reserve(64 + message.size());
  const auto paint = [&](std::string_view code, std::string_view text) {
    if (colour) out += code;
    out += text;
    if (colour) out += kReset;
  };
  paint(kDim, timestamp);
  out.push_back(' ');
  const std::string_view name = level_name(level);
  // Right-aligns names to five columns, outside the coloured part. The subtraction is unsigned, so
  // a level name longer than five characters would wrap to a huge count.
  out.append(5 - name.size(), ' ');
  paint(level_colour(level), name);
  out.push_back(' ');
  std::string t;
  append_escaped(t, target, false);
  t.push_back(':');
  paint(kDim, t);
  out.push_back(' ');
  append_escaped(out, message, false);
  for (const auto& f : fields) {
    out.push_back(' ');
    std::string key;
    append_escaped(key, f.key, false);
    paint(kItalic, key);
    paint(kDim, "=");
    out += f.value.render();
  }
  return out;
}

void init(std::string_view env_var, Level default_level, InitOptions options) {
  // getenv needs a terminated string, which a string_view does not promise.
  const std::string name(env_var);
  const char* raw = std::getenv(name.c_str());
  Filter filter = Filter::at(default_level);
  if (raw != nullptr && unicode::is_valid_utf8(raw)) {
    if (options.lenient_filter) {
      // A strict parse that fails is not reported; the filter from `default_level` stays in place.
      filter = Filter::parse_lenient(raw, default_level);
    } else if (auto parsed = Filter::parse(raw)) {
      filter = std::move(*parsed);
    }
  }

  const char* no_colour = std::getenv("NO_COLOR");
  // NO_COLOR counts only when set to something non-empty; the terminal check can then turn colour
  // off but never on.
  bool colour = !(no_colour != nullptr && *no_colour != '\0' && unicode::is_valid_utf8(no_colour));
  if (colour && options.colour_requires_terminal) colour = ::isatty(STDERR_FILENO) == 1;

  State& s = state();
  std::lock_guard lock(s.mutex);
  s.filter = std::move(filter);
  s.colour = colour;
  s.initialised = true;
}

void set_filter(Filter filter) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.filter = std::move(filter);
  s.initialised = true;
}

// Does not mark the logger initialised, so on its own it lets no event through.
void set_colour(bool on) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.colour = on;
}

// The answer may be outdated as soon as the lock is released, which is why event() checks the
// filter again itself.
bool enabled(Level level, std::string_view target) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.initialised && s.filter.enabled(level, target);
}

void event(Level level, Text target, Text message, std::initializer_list<Field> fields) {
  State& s = state();
  // Held through formatting and writing, so lines from different threads do not mix and follow the
  // order of their clock readings. The mutex is not recursive: a sink must not call back into this
  // logger.
  std::lock_guard lock(s.mutex);
  if (!s.initialised || !s.filter.enabled(level, target.view())) return;
  // Stamped only once the event is known to be written.
  std::string line = format_line(timestamp_now(), level, target.view(), message.view(),
                                 std::span<const Field>(fields.begin(), fields.size()), s.colour);
  line.push_back('\n');
  if (s.sink) {
    // The sink receives the newline too, and its view points into a local string, so it has to
    // copy whatever it keeps.
    s.sink(line);
  } else {
    (void)write_all(STDERR_FILENO, line);  // nowhere left to report a failure
  }
}

namespace testing {
// An empty function brings back stderr output. As event() runs the sink under the same mutex, the
// old sink is no longer running once this returns.
void set_sink(std::function<void(std::string_view)> sink) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.sink = std::move(sink);
}
}  // namespace testing

}  // namespace tresk::base::log
