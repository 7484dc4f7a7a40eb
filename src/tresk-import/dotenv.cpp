// `.env` files: one KEY=VALUE assignment per line, as docker compose,
// python-dotenv and the shells read them, without variable expansion.

#include <fmt/format.h>

#include "text.hpp"
#include "tresk/import/readers.hpp"

namespace tresk::import {
namespace {

// Line breaks are not blanks, so skip_blanks stays on its line.
bool is_blank(char c) { return c == ' ' || c == '\t'; }
// Letters beyond ASCII are allowed: the text is checked to be UTF-8 first.
bool key_start(char c) {
  // The cast matters where char is signed: the first byte of "Ü" is 0xC3, which would be negative
  // there and fail the comparison with 0x80.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool key_char(char c) { return key_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

// Walks the text once with a cursor, pos_, and a line counter, line_, that the helpers move
// together. Wherever a line break is consumed, line_ must be raised too, or later errors and item
// origins name the wrong line. The object is meant for one parse() call, since nothing rewinds the
// cursor.
class DotenvParser {
 public:
  DotenvParser(std::string_view text, const std::filesystem::path& path) : text_(text), path_(path) {
    // The bytes of the mark are all at least 0x80, so key_start would take them as the beginning
    // of the first key.
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
  }

  // The first malformed line ends the parse, and the items read before it are dropped.
  std::expected<Items, ImportError> parse() {
    Items items;
    while (pos_ < text_.size()) {
      skip_blanks();
      if (at_line_end()) {
        next_line();
        continue;
      }
      if (text_[pos_] == '#') {
        skip_to_line_end();
        next_line();
        continue;
      }
      // Kept before the value is read, because a quoted value may run over several lines and the
      // item's origin is the line of its key.
      const std::uint32_t line = line_;
      // A blank must follow the word, so "exported=1" keeps its full key and "export=1" sets a key
      // named "export".
      if (text_.substr(pos_).starts_with("export") && pos_ + 6 < text_.size() && is_blank(text_[pos_ + 6])) {
        pos_ += 6;
        skip_blanks();
      }
      const std::size_t key_begin = pos_;
      if (pos_ < text_.size() && key_start(text_[pos_])) {
        while (pos_ < text_.size() && key_char(text_[pos_])) ++pos_;
      }
      const std::string_view key = text_.substr(key_begin, pos_ - key_begin);
      // A line without "=" is as likely a pasted value as a key: the
      // message names the line, never its words.
      if (key.empty()) return fail(line, "expected KEY=VALUE");
      skip_blanks();
      if (pos_ >= text_.size() || text_[pos_] != '=') return fail(line, "expected KEY=VALUE; the \"=\" is missing");
      ++pos_;
      auto value = read_value();
      if (!value) return std::unexpected(std::move(value.error()));
      ItemBuilder b(fmt::format("line {}", line), key, proto::SecretKind::Env);
      b.set_value(std::move(*value));
      items.push_back(std::move(b).finish());
      // read_value leaves pos_ at a line break or at the end of the text, so this step consumes
      // just that break.
      next_line();
    }
    keep_last_of_each_name(items);
    return items;
  }

 private:
  std::unexpected<ImportError> fail(std::uint32_t line, std::string_view what) const {
    return std::unexpected(ImportError::malformed(path_, line, what));
  }
  // The end of the text counts as a line end, so a false result also means text_[pos_] may be
  // read.
  bool at_line_end() const { return pos_ >= text_.size() || text_[pos_] == '\n' || text_[pos_] == '\r'; }
  void skip_blanks() {
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
  }
  void skip_to_line_end() {
    while (!at_line_end()) ++pos_;
  }
  // Past the line break at pos_, if there is one.
  void next_line() {
    // Two separate checks let LF, CRLF and a lone CR each count as one line.
    if (pos_ < text_.size() && text_[pos_] == '\r') ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
    ++line_;
  }

  // After a closing quote: only blanks or a comment may follow on the line.
  std::expected<void, ImportError> rest_of_line() {
    skip_blanks();
    if (at_line_end()) return {};
    if (text_[pos_] == '#') {
      skip_to_line_end();
      return {};
    }
    // Names the line where the quote closed, which for a value over several lines is not the line
    // of the key.
    return fail(line_, "text after the closing quote of a value");
  }

  // Expects pos_ just past the "=".
  std::expected<base::SecretString, ImportError> read_value() {
    const std::size_t raw_begin = pos_;
    skip_blanks();
    base::SecretString value;
    if (pos_ < text_.size() && (text_[pos_] == '"' || text_[pos_] == '\'')) {
      const char quote = text_[pos_];
      // An unclosed quote swallows the rest of the text, so the error names the line where it
      // opened and not the last one.
      const std::uint32_t opened_on = line_;
      ++pos_;
      while (true) {
        if (pos_ >= text_.size()) {
          return fail(opened_on,
                      quote == '"' ? "a double-quoted value is not closed" : "a single-quoted value is not closed");
        }
        const char c = text_[pos_++];
        if (c == quote) break;
        if (c == '\n') ++line_;
        // Escapes work in double quotes only. The escaped character is consumed here, so an
        // escaped quote does not reach the test that ends the value.
        if (c == '\\' && quote == '"' && pos_ < text_.size()) {
          const char e = text_[pos_++];
          switch (e) {
            case 'n': value.push_back('\n'); break;
            case 'r': value.push_back('\r'); break;
            case 't': value.push_back('\t'); break;
            case '"':
            case '\\':
            case '$': value.push_back(e); break;
            default:
              // Unknown escapes stay as written.
              value.push_back('\\');
              value.push_back(e);
              // A backslash before a line break consumes the break here, past the count made above
              // for c.
              if (e == '\n') ++line_;
          }
          continue;
        }
        value.push_back(c);
      }
      if (auto rest = rest_of_line(); !rest) return std::unexpected(std::move(rest.error()));
      return value;
    }
    // Bare: to the end of the line, less a comment that follows a blank.
    skip_to_line_end();
    std::string_view raw = text_.substr(raw_begin, pos_ - raw_begin);
    // Starts at 1 because a "#" directly after "=" belongs to the value: "A=#hash" gives "#hash".
    // raw still has its leading blanks, so "B= #comment" is cut at index 1 and trims to an empty
    // value.
    for (std::size_t i = 1; i < raw.size(); ++i) {
      if (raw[i] == '#' && is_blank(raw[i - 1])) {
        raw = raw.substr(0, i);
        break;
      }
    }
    while (!raw.empty() && is_blank(raw.front())) raw.remove_prefix(1);
    while (!raw.empty() && is_blank(raw.back())) raw.remove_suffix(1);
    value.assign(raw.data(), raw.size());
    return value;
  }

  std::string_view text_;
  // A reference, so the path must outlive the parser; read_dotenv uses the parser within one
  // expression.
  const std::filesystem::path& path_;
  std::size_t pos_ = 0;
  std::uint32_t line_ = 1;
};

}  // namespace

std::expected<Items, ImportError> read_dotenv(std::string_view text, const std::filesystem::path& path) {
  // Must run before parsing, since key_char accepts any byte from 0x80 up without checking the
  // sequence.
  if (auto bad = first_invalid_utf8_line(text)) {
    return std::unexpected(ImportError::malformed(path, *bad, "not UTF-8 text"));
  }
  return DotenvParser(text, path).parse();
}

}  // namespace tresk::import
