#pragma once
// The strict JSON reader: parses UTF-8 text into an order-keeping document.
//
// Objects keep their members in the order they came, duplicates included (the
// record readers refuse them with the exact texts); integers and floats stay
// apart; every node remembers where it starts and ends so that errors can name
// a line and column. Nesting is limited to 127 levels.
//
// A Document refers to the text it was parsed from: the caller keeps that text
// alive and unchanged while the document is used. Unescaped strings are copied
// into an arena that is wiped when the document goes away, since request
// documents carry secret values.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tresk::base::json {

// 1-based line; column counts bytes of that line up to and including the
// last byte read (0 at the very start of the text).
struct Pos {
  std::uint32_t line = 1;
  std::uint32_t column = 0;
  friend bool operator==(const Pos&, const Pos&) = default;
};

// A JSON error: one fixed message and where the reader stood.
struct Error {
  std::string message;
  Pos pos;
  // "<message> at line <L> column <C>"
  std::string to_string() const;
};

enum class Type : std::uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

// One value of a document. Object members carry their key; array elements and
// the root have an empty key. Integers without fraction or exponent are UInt
// (non-negative, up to 2^64-1) or Int (negative, down to -2^63); everything else
// numeric is Float.
struct Node {
  Type type = Type::Null;
  bool boolean = false;
  std::uint32_t start = 0;    // offset of the value's first byte
  std::uint32_t end = 0;      // offset just after the value
  std::uint32_t key_end = 0;  // for members: offset just after the key's closing quote
  std::uint32_t first = 0;    // containers: index of the first child in the document
  std::uint32_t count = 0;    // containers: number of children
  std::uint64_t uint_value = 0;
  std::int64_t int_value = 0;
  double float_value = 0;
  std::string_view key;  // member name, unescaped
  std::string_view str;  // string value, unescaped
};

inline constexpr int kMaxDepth = 127;

class Document {
 public:
  // Parses the whole text; anything but whitespace after the value fails.
  static std::expected<Document, Error> parse(std::string_view text);

  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();

  const Node& root() const { return nodes_[root_]; }
  std::span<const Node> children(const Node& n) const { return {nodes_.data() + n.first, n.count}; }
  std::string_view text() const { return text_; }
  Pos position(std::uint32_t offset) const;

 private:
  Document() = default;
  friend class Parser;

  std::string_view text_;
  std::vector<Node> nodes_;
  std::uint32_t root_ = 0;
  std::unique_ptr<char[]> arena_;
  std::size_t arena_size_ = 0;
};

// Line and column of a byte offset into `text`.
Pos position_in(std::string_view text, std::uint32_t offset);

}  // namespace tresk::base::json
