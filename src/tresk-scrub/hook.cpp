// Reading the hook record. The members around `tool_output` are skipped by
// a small iterative scanner, which checks their syntax at any depth; the
// output value itself goes through the strict JSON reader.

#include "tresk/scrub/hook.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#include "tresk/base/json_document.hpp"
#include "tresk/base/json_writer.hpp"
#include "tresk/base/unicode.hpp"

namespace tresk::scrub {
namespace {

namespace json = base::json;

// The deepest `tool_output` accepted; the reader counts the record around it.
constexpr int kMaxOutputDepth = 126;

// A cursor over text it does not own. When string or value returns false the cursor may stand in
// the middle of a token, so callers give up on the record instead of trying something else.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  void white() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  // Skips white space even when `c` is not there, and moves no further. So a failed eat can be
  // followed by another, as locate_output does with '{' and then '['.
  bool eat(char c) {
    white();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool at_end() {
    white();
    return i_ == s_.size();
  }
  std::size_t pos() const { return i_; }

  // A string at the cursor; `equals` tells whether its contents (escapes
  // read) equal `expected`.
  bool string(std::string_view expected, bool& equals) {
    white();
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    ++i_;
    // Only as much as the comparison needs: ignored strings may be large.
    std::string contents;
    // Keeps one byte more than `expected` has, enough to make a longer string unequal. Against
    // "tool_output" (11 bytes), "tool_output_x" is held as "tool_output_" and differs.
    const auto keep = [&](char ch) {
      if (contents.size() <= expected.size()) contents.push_back(ch);
    };
    for (;;) {
      // A run of bytes that stand for themselves, the bulk of a long string.
      const std::size_t from = i_;
      std::size_t end = i_;
      while (end + 8 <= s_.size() && base::json::detail::plain_ascii8(s_.data() + end)) end += 8;
      // Finishes the run byte by byte. The cast to unsigned matters: bytes of 0x80 and up would be
      // negative as signed char and be taken for control characters.
      while (end < s_.size()) {
        const auto c = static_cast<unsigned char>(s_[end]);
        if (c < 0x20 || c == '"' || c == '\\') break;
        ++end;
      }
      i_ = end;
      if (contents.size() <= expected.size())
        contents.append(s_.substr(from, std::min(i_ - from, expected.size() + 1 - contents.size())));
      // The text ended before the closing quote.
      if (i_ >= s_.size()) return false;
      const auto c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') break;
      // A bare control character is not allowed in a JSON string; it has to be escaped.
      if (c < 0x20) return false;
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      switch (e) {
        case '"': case '\\': case '/': keep(e); break;
        case 'b': case 'f': case 'n': case 'r': case 't': keep('\x01'); break;
        case 'u': {
          unsigned unit = 0;
          for (int k = 0; k < 4; ++k, ++i_) {
            if (i_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[i_]))) return false;
            const char h = s_[i_];
            unit = unit * 16 + static_cast<unsigned>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
          }
          // Only ASCII matters for the comparison; anything else cannot match.
          keep(unit < 0x80 ? static_cast<char>(unit) : '\x80');
          break;
        }
        default: return false;
      }
    }
    equals = contents == expected;
    return true;
  }

  // One value of any nesting, its syntax checked; `depth` is how deep its
  // arrays and objects go.
  bool value(int& depth) {
    depth = 0;
    // An explicit stack instead of recursion, so deep nesting in an ignored member uses heap and
    // not call stack. Its greatest size is the depth: 0 for a scalar, 2 for [[1]].
    std::vector<char> open;  // the closing bracket of each open container
    for (;;) {
      white();
      if (i_ >= s_.size()) return false;
      const char c = s_[i_];
      if (c == '{' || c == '[') {
        ++i_;
        open.push_back(c == '{' ? '}' : ']');
        depth = std::max(depth, static_cast<int>(open.size()));
        // An empty container is already a complete value, so control falls to the closing loop
        // below. Otherwise the first element is read next, after its key when this is an object.
        if (eat(open.back())) {
          open.pop_back();
        } else {
          if (open.back() == '}' && !member_key()) return false;
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // After a value: close what ends here, or go on to the next element.
      for (;;) {
        if (open.empty()) return true;
        // A comma must be followed by another element: in [1,] the outer loop then meets ']' where
        // a value should start, and scalar refuses it.
        if (eat(',')) {
          if (open.back() == '}' && !member_key()) return false;
          break;
        }
        // Neither a comma nor the bracket that matches the innermost container, so [1} fails here.
        if (!eat(open.back())) return false;
        open.pop_back();
      }
    }
  }

 private:
  // A key and its colon. The contents do not matter, so the string is compared with "" and the
  // result dropped.
  bool member_key() {
    bool unused = false;
    return string("", unused) && eat(':');
  }

  // Looks only at the word itself. In "truex" the leftover x is refused by the caller, which
  // expects a comma, a bracket or the end.
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  // At least one digit is required, which rules out "-", "1." and "1e".
  bool digits() {
    const std::size_t from = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > from;
  }

  // The cursor must stand on a byte: value has checked for the end before calling. Whatever is not
  // a string or a literal is tried as a number, so a stray character fails in digits.
  bool scalar() {
    const char c = s_[i_];
    if (c == '"') {
      bool unused = false;
      return string("", unused);
    }
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    if (c == '-') ++i_;
    // A leading zero stands alone. For 01 the scalar ends after the 0, and the caller then refuses
    // the 1.
    if (i_ < s_.size() && s_[i_] == '0') {
      ++i_;
    } else if (!digits()) {
      return false;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!digits()) return false;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return false;
    }
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// Finds the output value in the record: its text, or empty for none. False
// when the record is malformed.
bool locate_output(std::string_view input, std::string_view& output) {
  // `output` becomes a slice of `input`, not a copy, and is valid only as long as `input` is.
  Scanner scan(input);
  output = {};
  int depth = 0;
  bool found = false;
  const auto take = [&](std::size_t from) {
    output = input.substr(from, scan.pos() - from);
    found = true;
  };
  if (scan.eat('{')) {
    if (!scan.eat('}')) {
      do {
        bool is_output = false;
        if (!scan.string("tool_output", is_output) || !scan.eat(':')) return false;
        if (is_output && found) return false;
        // White space is skipped before the start is noted, and value stops right behind the
        // value, so the slice holds the value and nothing around it.
        scan.white();
        const std::size_t from = scan.pos();
        if (!scan.value(depth)) return false;
        if (is_output) {
          // Only the output has a depth limit; ignored members may go deeper.
          if (depth > kMaxOutputDepth) return false;
          take(from);
        }
      } while (scan.eat(','));
      if (!scan.eat('}')) return false;
    }
  } else if (scan.eat('[')) {
    if (!scan.eat(']')) {
      scan.white();
      const std::size_t from = scan.pos();
      // The one element is the output. A second one fails at the bracket check below, because a
      // comma is found there.
      if (!scan.value(depth) || depth > kMaxOutputDepth) return false;
      take(from);
      if (!scan.eat(']')) return false;
    }
  } else {
    return false;
  }
  // Only white space may follow the record.
  return scan.at_end();
}

using Writer = json::Writer<base::SecretString>;

// Writes `node` and what is under it by recursion. That is bounded, since locate_output lets no
// output through that is nested deeper than kMaxOutputDepth.
void write_node(const json::Document& doc, const json::Node& node, Writer& w) {
  switch (node.type) {
    case json::Type::Null: w.null(); break;
    case json::Type::Bool: w.boolean(node.boolean()); break;
    case json::Type::UInt: w.uint(node.uint_value()); break;
    case json::Type::Int: w.sint(node.int_value()); break;
    case json::Type::Float: w.number(node.float_value()); break;
    case json::Type::String: w.string(node.str()); break;
    case json::Type::Array:
      w.begin_array();
      for (const auto& child : doc.children(node)) write_node(doc, child, w);
      w.end_array();
      break;
    case json::Type::Object: {
      // A map: keys in byte order, a repeated key's last value kept.
      std::vector<const json::Node*> members;
      for (const auto& child : doc.children(node)) members.push_back(&child);
      // Members sit in document order in memory: the address breaks ties.
      std::sort(members.begin(), members.end(), [](const json::Node* a, const json::Node* b) {
        return a->key() < b->key() || (a->key() == b->key() && a < b);
      });
      w.begin_object();
      for (std::size_t k = 0; k < members.size(); ++k) {
        // Equal keys are neighbours after the sort, in document order, so skipping each one
        // followed by its equal leaves the last. {"b":1,"a":2,"b":3} is written as {"a":2,"b":3}.
        if (k + 1 < members.size() && members[k + 1]->key() == members[k]->key()) continue;
        w.key(members[k]->key());
        write_node(doc, *members[k], w);
      }
      w.end_object();
      break;
    }
  }
}

// The last member with this key, or null. Taking the last agrees with write_node, so the text to
// mask and the JSON written back use the same value when a key repeats.
const json::Node* member(const json::Document& doc, const json::Node& object, std::string_view key) {
  const json::Node* found = nullptr;
  for (const auto& child : doc.children(object)) {
    if (child.key() == key) found = &child;
  }
  return found;
}

}  // namespace

std::optional<HookInput> read_hook_input(std::string_view input) {
  // Checked over the whole record first, because the scanner lets bytes of 0x80 and up pass in
  // strings without looking at them.
  if (!base::unicode::is_valid_utf8(input)) return std::nullopt;
  std::string_view output_text;
  if (!locate_output(input, output_text)) return std::nullopt;

  HookInput hook;
  // No output given. Setting json_ here matters: doc_ stays empty, and output_json would otherwise
  // dereference it.
  if (output_text.empty()) {
    hook.json_.emplace("null");
    hook.text = "null";
    return hook;
  }
  // The scanner checked syntax only; this parse can still refuse the value, and the record then
  // counts as malformed.
  auto doc = json::Document::parse(output_text);
  if (!doc) return std::nullopt;
  hook.doc_.emplace(std::move(*doc));
  const json::Node& root = hook.doc_->root();
  if (root.type == json::Type::String) {
    hook.text.assign(root.str());
  } else if (root.type == json::Type::Object) {
    const json::Node* out = member(*hook.doc_, root, "stdout");
    const json::Node* err = member(*hook.doc_, root, "stderr");
    if (out && out->type == json::Type::String) hook.text.append(out->str());
    if (err && err->type == json::Type::String) {
      // The newline depends on stdout having given text, not on stderr having any: "a" and "" give
      // "a\n", while "" and "b" give "b".
      if (!hook.text.empty()) hook.text.push_back('\n');
      hook.text.append(err->str());
    }
    // Reached when neither member is a string with contents, such as {"stdout":5}. The object's
    // JSON is then the text, so its other members are masked too.
    if (hook.text.empty()) hook.text = hook.output_json();
  } else {
    hook.text = hook.output_json();
  }
  return hook;
}

// The JSON is kept in json_ after the first call, and the reference points into this object. It
// needs doc_ or a json_ already set, which read_hook_input provides.
const base::SecretString& HookInput::output_json() {
  if (!json_) {
    base::SecretString& out = json_.emplace();
    Writer w(out);
    write_node(*doc_, doc_->root(), w);
  }
  return *json_;
}

// The argument goes in as it stands, unchecked. The fixed part is 35 bytes, so the 40 reserved
// cover it.
base::SecretString decision_json(std::string_view tool_output_json) {
  base::SecretString out;
  out.reserve(tool_output_json.size() + 40);
  out.append(R"({"decision":"allow","tool_output":)");
  out.append(tool_output_json);
  out.push_back('}');
  return out;
}

// The extra eighth leaves room for escapes: 800 bytes of text reserve 940, of which 37 go to the
// fixed part and the quotes.
base::SecretString decision_with_text(std::string_view text) {
  base::SecretString out;
  out.reserve(text.size() + text.size() / 8 + 40);
  Writer w(out);
  w.begin_object();
  w.key("decision");
  w.string("allow");
  w.key("tool_output");
  w.string(text);
  w.end_object();
  return out;
}

}  // namespace tresk::scrub
