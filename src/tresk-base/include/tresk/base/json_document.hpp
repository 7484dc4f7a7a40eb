#pragma once
// The strict JSON reader: parses UTF-8 text into an order-keeping document.
//
// Objects keep their members in the order they came, duplicates included (the
// record readers refuse them with the exact texts); integers and floats stay
// apart; every node remembers where it starts and ends so that errors can name
// a line and column. Nesting is limited to 127 levels.
//
// A Document refers to the text it was parsed from: the caller keeps that text
// alive and unchanged while the document is used: keys and strings without
// escapes point into it, escaped ones are decoded into an arena. The arena
// and the nodes are wiped when the document goes away, since bodies and
// request documents carry secret values.

#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tresk/base/secret.hpp"

namespace tresk::base::json {

// 1-based line; column counts bytes of that line up to and including the
// last byte read (0 at the very start of the text).
struct Pos {
  std::uint32_t line = 1;
  std::uint32_t column = 0;
  friend bool operator==(const Pos&, const Pos&) = default;
};

// A JSON error: one message and where the reader stood. Record readers'
// messages repeat what they refused ("unknown variant `…`"), which may be a
// secret that a caller put in the wrong place: the text lives in wiped
// memory, and the log refuses it at compile time.
struct Error {
  SecretString message;
  Pos pos;
  // "<message> at line <L> column <C>"
  SecretString to_string() const;
};

enum class Type : std::uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

// One value of a document, 32 bytes: a 1 MiB frame can hold half a million
// values, so the node size decides what a request costs. Object members
// carry their key; array elements and the root have none. Integers without
// fraction or exponent are UInt (non-negative, up to 2^64-1) or Int
// (negative, down to -2^63); everything else numeric is Float.
class Node {
 public:
  Type type = Type::Null;

 private:
  friend class Parser;
  friend class Document;
  // How `key_` is to be read: a plain key points into the text with its
  // length here; an escaped or very long one points at a key record.
  enum class KeyForm : std::uint8_t { None, Plain, Record };
  KeyForm key_form_ = KeyForm::None;
  std::uint16_t key_len_ = 0;

 public:
  std::uint32_t start = 0;  // offset of the value's first byte
  std::uint32_t end = 0;    // offset just after the value
  std::uint32_t count = 0;  // containers: number of children; strings: bytes

  bool boolean() const { return v_.uint_value != 0; }
  std::uint64_t uint_value() const { return v_.uint_value; }
  std::int64_t int_value() const { return v_.int_value; }
  double float_value() const { return v_.float_value; }
  // String value, unescaped.
  std::string_view str() const { return type == Type::String ? std::string_view(v_.str, count) : std::string_view(); }
  // Containers: index of the first child in the document.
  std::uint32_t first() const { return v_.first; }
  // Member name, unescaped; empty for elements and the root.
  std::string_view key() const;

 private:
  // The key's first byte in the text, or a key record in the document's
  // arena: u32 length, u32 key end, then the bytes.
  const char* key_ = nullptr;
  union {
    std::uint64_t uint_value = 0;
    std::int64_t int_value;
    double float_value;
    const char* str;
    std::uint32_t first;
  } v_;
};

inline std::string_view Node::key() const {
  if (key_form_ == KeyForm::Plain) return {key_, key_len_};
  if (key_form_ == KeyForm::None) return {};
  std::uint32_t len = 0;
  std::memcpy(&len, key_, sizeof len);
  return {key_ + 2 * sizeof len, len};
}

static_assert(sizeof(Node) == 32);

inline constexpr int kMaxDepth = 127;

// What one parse may cost. A request frame is read under a value budget, so
// that its memory stays a small multiple of its size whatever its shape.
struct Limits {
  std::uint32_t max_values = UINT32_MAX;
};

// Enough for every request and response the programs exchange (a full frame
// of secret listings holds about one value per 15 bytes), and small enough
// that a 1 MiB frame of `[0,0,...]` stays far below 16 MiB of heap.
inline constexpr Limits kFrameLimits{.max_values = 131072};

class Document {
 public:
  // Parses the whole text; anything but whitespace after the value fails.
  // More values than `limits` allow fail with "too many values".
  static std::expected<Document, Error> parse(std::string_view text, Limits limits = {});

  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();

  const Node& root() const { return nodes_[root_]; }
  std::span<const Node> children(const Node& n) const { return {nodes_.data() + n.first(), n.count}; }
  std::string_view text() const { return text_; }
  Pos position(std::uint32_t offset) const;
  // A member's offset just after its key's closing quote (0 for elements).
  std::uint32_t key_end(const Node& member) const;

 private:
  Document() = default;
  friend class Parser;

  // Nodes hold secret numbers (a body stores a value as its bytes) and the
  // arena holds unescaped secret strings: every block is wiped when it is
  // released, old blocks left by growth included.
  struct ArenaBlock {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::size_t used = 0;
  };
  struct Arena {
    std::vector<ArenaBlock> blocks;
    Arena() = default;
    Arena(Arena&&) noexcept = default;
    Arena& operator=(Arena&& other) noexcept;
    ~Arena();
    void wipe() noexcept;
    // Room for `n` contiguous bytes.
    char* reserve(std::size_t n, std::size_t hint);
    void commit(std::size_t n) { blocks.back().used += n; }
  };

  std::string_view text_;
  std::vector<Node, ZeroingAllocator<Node>> nodes_;
  std::uint32_t root_ = 0;
  Arena arena_;
};

// Line and column of a byte offset into `text`.
Pos position_in(std::string_view text, std::uint32_t offset);

}  // namespace tresk::base::json
