// secret_list's result written from the daemon's reply bytes. A listing of
// a thousand secrets is a megabyte of answer; reading it into records and
// writing them twice (compact and pretty) cost many times what moving the
// bytes does. Here each record is scanned once: its values are checked to be
// in the writer's exact form and then copied, in sorted order, into both
// forms. What the model's redaction touches (notes, the inventory) is never
// copied: it is read into a record, redacted and written from that.

#include "tresk/mcp/list_answer.hpp"

#include <array>
#include <cstring>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "tresk/base/json_direct.hpp"
#include "tresk/base/json_sorted.hpp"
#include "tresk/base/json_writer.hpp"
#include "tresk/mcp/dispatch.hpp"
#include "tresk/proto/meta.hpp"

namespace tresk::mcp {
namespace {

namespace json = base::json;
using proto::SecretMeta;

// The members of a listed secret, in the order the daemon writes them.
enum Member : std::uint8_t {
  kName, kKind, kScope, kCreatedAt, kLastUsedAt, kPurpose, kTags, kNotes, kEnv, kTier, kRotation,
  kDeletedAt, kPurgeAfter, kNeverReveal, kApproval, kAllowedPaths, kInventory, kFields, kExpiresAt, kPinned,
  kMembers
};
// The daemon always writes these; the rest it leaves out when empty.
constexpr std::size_t kAlwaysWritten = kInventory;

constexpr auto kNames = [] {
  constexpr auto fields = SecretMeta::json_fields();
  std::array<std::string_view, kMembers> names{};
  std::size_t i = 0;
  std::apply([&](const auto&... f) { ((names[i++] = f.name), ...); }, fields);
  return names;
}();
static_assert(std::tuple_size_v<decltype(SecretMeta::json_fields())> == kMembers,
              "a new member of SecretMeta needs its place in the direct listing writer");
static_assert(kNames[kName] == "name" && kNames[kKind] == "kind" && kNames[kScope] == "scope" &&
              kNames[kCreatedAt] == "created_at" && kNames[kLastUsedAt] == "last_used_at" &&
              kNames[kPurpose] == "purpose" && kNames[kTags] == "tags" && kNames[kNotes] == "notes" &&
              kNames[kEnv] == "env" && kNames[kTier] == "tier" && kNames[kRotation] == "rotation" &&
              kNames[kDeletedAt] == "deleted_at" && kNames[kPurgeAfter] == "purge_after" &&
              kNames[kNeverReveal] == "never_reveal" && kNames[kApproval] == "approval" &&
              kNames[kAllowedPaths] == "allowed_paths" && kNames[kInventory] == "inventory" &&
              kNames[kFields] == "fields" && kNames[kExpiresAt] == "expires_at" && kNames[kPinned] == "pinned");

constexpr auto kSorted = json::detail::sorted_field_order<SecretMeta>();

// A member's key as the reply and the compact form spell it, `,"name":`
// (no comma for the first), and as the pretty literal does. Fixed texts of
// known length, so that each is matched or stored in a few moves.
template <std::size_t I, bool Comma>
constexpr auto kCompactKey = [] {
  constexpr std::string_view name = kNames[I];
  std::array<char, name.size() + 3 + (Comma ? 1 : 0)> a{};
  std::size_t n = 0;
  if (Comma) a[n++] = ',';
  a[n++] = '"';
  for (const char ch : name) a[n++] = ch;
  a[n++] = '"';
  a[n++] = ':';
  return a;
}();
template <std::size_t I, bool Comma>
constexpr auto kLiteralKey = [] {
  constexpr std::string_view name = kNames[I];
  constexpr std::string_view open = R"(\n      \")", close = R"(\": )";
  std::array<char, name.size() + open.size() + close.size() + (Comma ? 1 : 0)> a{};
  std::size_t n = 0;
  if (Comma) a[n++] = ',';
  for (const std::string_view text : {open, name, close}) {
    for (const char ch : text) a[n++] = ch;
  }
  return a;
}();
static_assert(std::string_view(kCompactKey<kScope, true>.data(), kCompactKey<kScope, true>.size()) == R"(,"scope":)");
static_assert(std::string_view(kLiteralKey<kName, true>.data(), kLiteralKey<kName, true>.size()) ==
              R"(,\n      \"name\": )");

// Whether `p` starts with `text`, in word loads (the last one overlapping)
// rather than a library call.
template <std::size_t N>
[[gnu::always_inline]] inline bool starts_with(const char* p, const std::array<char, N>& text) {
  static_assert(N >= 4);
  using Word = std::conditional_t<N >= 8, std::uint64_t, std::uint32_t>;
  constexpr std::size_t kWord = sizeof(Word);
  Word diff = 0;
  auto word = [&](std::size_t at) __attribute__((always_inline)) {
    Word x, y;
    std::memcpy(&x, p + at, kWord);
    std::memcpy(&y, text.data() + at, kWord);
    diff |= x ^ y;
  };
  for (std::size_t at = 0; at + kWord < N; at += kWord) word(at);
  word(N - kWord);
  return diff == 0;
}

template <std::size_t N>
[[gnu::always_inline]] inline char* store(char* p, const std::array<char, N>& text) {
  std::memcpy(p, text.data(), N);
  return p + N;
}

// How a value found in the reply goes into the two forms.
enum class Form : std::uint8_t {
  Absent,  // left out of both
  Token,   // the same text in both: null, true, false, []
  Quoted,  // a string: its text compact, escaped once more in the literal
  Listed,  // compact from the reply, literal made in `scratch_lit`
  Made,    // both made: compact in `scratch_cmp`, literal in `scratch_lit`
};

struct Found {
  Form form = Form::Absent;
  bool escapes = false;  // Quoted: holds a backslash
  std::string_view text;  // Token, Quoted (quotes included), Listed
  std::uint32_t cmp_at = 0, cmp_len = 0, lit_at = 0, lit_len = 0;
};

// `s` with a backslash before each quote and backslash: a compact string
// token as it stands inside the pretty text's literal. Returns the end.
char* escape_again(char* p, std::string_view s) {
  const char* q = s.data();
  const char* const stop = q + s.size();
  while (q < stop) {
    const char* hit = q;
    while (hit < stop && *hit != '"' && *hit != '\\') ++hit;
    std::memcpy(p, q, static_cast<std::size_t>(hit - q));
    p += hit - q;
    if (hit == stop) break;
    *p++ = '\\';
    *p++ = *hit;
    q = hit + 1;
  }
  return p;
}

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The reply's cursor, with the readings of its own that the listing needs.
class Scanner : public json::DirectCursor {
 public:
  using DirectCursor::DirectCursor;

  // A string token as our writer spells it: valid UTF-8 as it is, and only
  // the escapes it writes (the short ones and \u00xx for other controls).
  [[gnu::always_inline]] bool string(std::string_view& token, bool& escapes) {
    const char* const begin = at();
    const char* const stop = end();
    if (begin == stop || *begin != '"') return false;
    const char* p = begin + 1;
    escapes = false;
    for (;;) {
      p = json::detail::skip_plain(p, stop);
      if (p == stop) return false;
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c >= 0x80) {
        std::size_t bad = 0;
        const std::size_t len =
            json::detail::utf8_sequence(std::string_view(p, static_cast<std::size_t>(stop - p)), 0, bad);
        if (len == 0) return false;
        p += len;
        continue;
      }
      // A backslash.
      if (!escape(p, stop)) return false;
      escapes = true;
    }
    ++p;
    token = std::string_view(begin, static_cast<std::size_t>(p - begin));
    skip_to(p);
    return true;
  }

  // A fixed text such as a member's key.
  template <std::size_t N>
  [[gnu::always_inline]] bool take(const std::array<char, N>& text) {
    if (static_cast<std::size_t>(end() - at()) < N || !starts_with(at(), text)) return false;
    skip_to(at() + N);
    return true;
  }
  using DirectCursor::take;

  // An object or array, unread: its extent, for a reader of its own.
  bool composite(std::string_view& text) {
    const char* const begin = at();
    const char* const stop = end();
    const char* p = begin;
    if (p == stop || (*p != '{' && *p != '[')) return false;
    std::size_t depth = 0;
    while (p < stop) {
      const char c = *p++;
      if (c == '"') {
        while (p < stop && *p != '"') p += *p == '\\' ? 2 : 1;
        if (p >= stop) return false;
        ++p;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) {
          text = std::string_view(begin, static_cast<std::size_t>(p - begin));
          skip_to(p);
          return true;
        }
      }
    }
    return false;
  }

 private:
  // The escape at `p`, a backslash: moves `p` past it when it is one the
  // writer writes.
  static bool escape(const char*& p, const char* stop) {
    if (stop - p < 2) return false;
    switch (p[1]) {
      case '"': case '\\': case 'n': case 'r': case 't': case 'b': case 'f':
        p += 2;
        return true;
      case 'u': {
        if (stop - p < 6 || p[2] != '0' || p[3] != '0' || (p[4] != '0' && p[4] != '1') || !lower_hex(p[5])) {
          return false;
        }
        const int v = (p[4] - '0') * 16 + (p[5] <= '9' ? p[5] - '0' : p[5] - 'a' + 10);
        // These have short forms, which the writer uses.
        if (v == '\b' || v == '\t' || v == '\n' || v == '\f' || v == '\r') return false;
        p += 6;
        return true;
      }
      default:
        return false;
    }
  }
};

template <class E>
bool enum_name(std::string_view token) {
  const std::string_view s(token.data() + 1, token.size() - 2);
  for (std::string_view n : json::enum_names<E>()) {
    if (json::detail::same_name(n, s)) return true;
  }
  return false;
}

// One listing's writing: the scratch room and the record the redaction runs
// on are kept from one secret to the next.
class ListingWriter {
 public:
  explicit ListingWriter(std::size_t reply_size) : lit_(reply_size * 2 + 4096), cmp_(reply_size + 1024) {
    static constexpr std::string_view kLitOpen = R"("{\n  \"secrets\": [)";
    static constexpr std::string_view kCmpOpen = R"({"secrets":[)";
    lit_.append(kLitOpen.data(), kLitOpen.size());
    cmp_.append(kCmpOpen.data(), kCmpOpen.size());
  }

  // One secret's object, from `in`'s position; false when it is not in the
  // writer's form.
  bool secret(Scanner& in, bool first) {
    const char* const begin = in.at();
    if (!in.take('{')) return false;
    scratch_lit_.clear();
    scratch_cmp_.clear();
    // Every reading of a member sets what its form uses, so the forms are
    // all that is reset from one secret to the next.
    std::array<Found, kMembers>& found = found_;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((found[I].form = Form::Absent), ...);
    }(std::make_index_sequence<kMembers>{});
    if (!members(in, found, std::make_index_sequence<kMembers>{})) return false;
    if (!in.take('}')) return false;
    if (!redacted(found)) return false;
    write(found, static_cast<std::size_t>(in.at() - begin), first);
    return true;
  }

  // The result around both forms.
  Value finish(bool empty) && {
    static constexpr std::string_view kLitEmpty = R"(]\n}")";
    static constexpr std::string_view kLitClose = R"(\n  ]\n}")";
    // `[` is written already.
    const std::string_view close = empty ? kLitEmpty : kLitClose;
    lit_.append(close.data(), close.size());
    cmp_.append("]}", 2);
    return content_json_written(std::move(lit_).take(), std::move(cmp_).take());
  }

 private:
  // Each member in the daemon's order, its reading made for it alone. The
  // name comes first and is never left out, so no other member is first.
  template <std::size_t... I>
  bool members(Scanner& in, std::array<Found, kMembers>& found, std::index_sequence<I...>) {
    auto one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) __attribute__((always_inline)) {
      if (!in.take(kCompactKey<K, K != 0>)) return K >= kAlwaysWritten;
      return value(in, static_cast<Member>(K), found[K]);
    };
    return (one(std::integral_constant<std::size_t, I>{}) && ...);
  }

  [[gnu::always_inline]] bool value(Scanner& in, Member m, Found& f) {
    switch (m) {
      case kName:
      case kCreatedAt:
        return quoted(in, f);
      case kKind:
        return quoted(in, f) && !f.escapes && enum_name<proto::SecretKind>(f.text);
      case kApproval:
        return quoted(in, f) && !f.escapes && enum_name<proto::ApprovalMode>(f.text);
      case kEnv:
        return null(in, f) || (quoted(in, f) && !f.escapes && enum_name<proto::SecretEnv>(f.text));
      case kTier:
        return null(in, f) || (quoted(in, f) && !f.escapes && enum_name<proto::SecretTier>(f.text));
      case kScope:
      case kLastUsedAt:
      case kPurpose:
      case kDeletedAt:
      case kPurgeAfter:
        return null(in, f) || quoted(in, f);
      case kExpiresAt:
        // Absent and null are both left out.
        if (in.take("null")) return true;
        return quoted(in, f);
      case kNotes:
        // Checked as the strict reader would, then left to the redaction.
        if (in.take("null")) return true;
        if (!quoted(in, f)) return false;
        f.form = Form::Absent;
        notes_present_ = true;
        return true;
      case kNeverReveal:
        return token(in, "true", f) || token(in, "false", f);
      case kPinned:
        if (in.take("false")) return true;
        return token(in, "true", f);
      case kTags:
      case kAllowedPaths:
        return texts(in, f);
      case kRotation: {
        if (null(in, f)) return true;
        std::optional<proto::RotationSchedule> rotation;
        return read_made(in, rotation) && made(rotation, f);
      }
      case kInventory:
        // Read into the record the redaction runs on; written from it.
        inventory_read_ = true;
        return read_made(in, meta_.inventory);
      case kFields: {
        std::vector<proto::SecretFieldMeta> fields;
        if (!read_made(in, fields)) return false;
        return fields.empty() || made(fields, f);
      }
      case kMembers:
        break;
    }
    return false;
  }

  static bool quoted(Scanner& in, Found& f) {
    if (!in.string(f.text, f.escapes)) return false;
    f.form = Form::Quoted;
    return true;
  }
  [[gnu::always_inline]] static bool token(Scanner& in, std::string_view word, Found& f) {
    const char* const at = in.at();
    if (!in.take(word)) return false;
    f.form = Form::Token;
    f.text = std::string_view(at, word.size());
    return true;
  }
  [[gnu::always_inline]] static bool null(Scanner& in, Found& f) { return token(in, "null", f); }

  // A list of texts: `[]` as it is, else each text on its own line.
  bool texts(Scanner& in, Found& f) {
    const char* const at = in.at();
    if (!in.take('[')) return false;
    if (in.take(']')) {
      f.form = Form::Token;
      f.text = std::string_view(at, 2);
      return true;
    }
    f.lit_at = static_cast<std::uint32_t>(scratch_lit_.size());
    scratch_lit_ += '[';
    bool first = true;
    do {
      std::string_view s;
      bool escapes = false;
      if (!in.string(s, escapes)) return false;
      const std::string_view inner(s.data() + 1, s.size() - 2);
      // Each text in one store, into room the scratch text keeps from one
      // secret to the next.
      static constexpr std::string_view kOpen = R"(\n        \")";
      const std::size_t at = scratch_lit_.size();
      scratch_lit_.resize_and_overwrite(at + 1 + kOpen.size() + 2 * inner.size() + 2, [&](char* d, std::size_t) {
        char* p = d + at;
        if (!first) *p++ = ',';
        std::memcpy(p, kOpen.data(), kOpen.size());
        p += kOpen.size();
        if (escapes) {
          p = escape_again(p, inner);
        } else {
          json::detail::copy_short(p, inner.data(), inner.size());
          p += inner.size();
        }
        *p++ = '\\';
        *p++ = '"';
        return static_cast<std::size_t>(p - d);
      });
      first = false;
    } while (in.take(','));
    if (!in.take(']')) return false;
    scratch_lit_.append(R"(\n      ])");
    f.lit_len = static_cast<std::uint32_t>(scratch_lit_.size() - f.lit_at);
    f.form = Form::Listed;
    f.text = std::string_view(at, static_cast<std::size_t>(in.at() - at));
    return true;
  }

  // A composite member read by the direct record reader, which takes only
  // what the strict reader reads the same way.
  template <class T>
  static bool read_made(Scanner& in, T& out) {
    std::string_view text;
    if (!in.composite(text)) return false;
    json::DirectCursor cursor(text);
    return json::read_direct(cursor, out) && cursor.done();
  }

  // Both forms of a member written from its record.
  template <class T>
  bool made(const T& v, Found& f) {
    f.cmp_at = static_cast<std::uint32_t>(scratch_cmp_.size());
    {
      json::Writer<std::string> w(scratch_cmp_);
      json::write_sorted(w, v);
    }
    f.cmp_len = static_cast<std::uint32_t>(scratch_cmp_.size() - f.cmp_at);
    // At the depth of a secret's member: the listing, its array, the secret.
    const std::string literal =
        pretty_string_literal(std::string_view(scratch_cmp_).substr(f.cmp_at, f.cmp_len), 3);
    f.lit_at = static_cast<std::uint32_t>(scratch_lit_.size());
    scratch_lit_.append(literal, 1, literal.size() - 2);
    f.lit_len = static_cast<std::uint32_t>(scratch_lit_.size() - f.lit_at);
    f.form = Form::Made;
    return true;
  }

  // The members the model's redaction decides, from what it leaves of them.
  bool redacted(std::array<Found, kMembers>& found) {
    if (notes_present_) meta_.notes.emplace();
    meta_.redact_for_model_in_place();
    const bool notes_kept = meta_.notes.has_value();
    notes_present_ = false;
    found[kNotes].form = Form::Token;
    found[kNotes].text = "null";
    // Only a redaction that removes the notes is known here.
    if (notes_kept) return false;
    // Only a secret whose inventory was read has one to write and clear.
    if (inventory_read_ && !meta_.inventory.is_empty()) {
      made(meta_.inventory, found[kInventory]);
      meta_.inventory = {};
    }
    inventory_read_ = false;
    return true;
  }

  // The members in name order. The list of paths, which the daemon always
  // writes, sorts first.
  template <std::size_t... P>
  void write_members(const std::array<Found, kMembers>& found, char*& c, char*& l,
                            std::index_sequence<P...>) {
    static_assert(kSorted[0] == kAllowedPaths && kAllowedPaths < kAlwaysWritten);
    auto one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) __attribute__((always_inline)) {
      constexpr std::size_t i = kSorted[K];
      // Which forms each member can take, so that each writes only its own.
      constexpr bool can_leave = i >= kAlwaysWritten;
      constexpr bool can_list = i == kTags || i == kAllowedPaths;
      constexpr bool can_make = i == kRotation || i == kInventory || i == kFields;
      constexpr bool can_quote = !can_list && i != kRotation && i != kInventory && i != kFields && i != kNotes &&
                                 i != kNeverReveal && i != kPinned;
      constexpr bool can_token = i != kName && i != kCreatedAt && i != kKind && i != kApproval &&
                                 i != kInventory && i != kFields && i != kExpiresAt;
      const Found& f = found[i];
      if (can_leave && f.form == Form::Absent) return;
      c = store(c, kCompactKey<i, K != 0>);
      l = store(l, kLiteralKey<i, K != 0>);
      const Form form = !can_token && !can_list && !can_make ? Form::Quoted
                        : !can_quote && !can_list && !can_make  ? Form::Token
                                                                : f.form;
      switch (form) {
        case Form::Token:
          json::detail::copy_short(c, f.text.data(), f.text.size());
          c += f.text.size();
          json::detail::copy_short(l, f.text.data(), f.text.size());
          l += f.text.size();
          break;
        case Form::Quoted: {
          json::detail::copy_short(c, f.text.data(), f.text.size());
          c += f.text.size();
          const std::string_view inner(f.text.data() + 1, f.text.size() - 2);
          *l++ = '\\';
          *l++ = '"';
          if (f.escapes) {
            l = escape_again(l, inner);
          } else {
            json::detail::copy_short(l, inner.data(), inner.size());
            l += inner.size();
          }
          *l++ = '\\';
          *l++ = '"';
          break;
        }
        case Form::Listed:
          json::detail::copy_short(c, f.text.data(), f.text.size());
          c += f.text.size();
          json::detail::copy_short(l, scratch_lit_.data() + f.lit_at, f.lit_len);
          l += f.lit_len;
          break;
        case Form::Made:
          json::detail::copy_short(c, scratch_cmp_.data() + f.cmp_at, f.cmp_len);
          c += f.cmp_len;
          json::detail::copy_short(l, scratch_lit_.data() + f.lit_at, f.lit_len);
          l += f.lit_len;
          break;
        case Form::Absent:
          break;
      }
    };
    (one(std::integral_constant<std::size_t, P>{}), ...);
  }

  void write(const std::array<Found, kMembers>& found, std::size_t raw, bool first) {
    // The literal at most doubles the reply's text and adds the indentation;
    // what was made is in the scratch texts.
    char* l = lit_.tail(2 * raw + 512 + scratch_lit_.size());
    char* c = cmp_.tail(raw + 64 + scratch_cmp_.size());
    char* const l0 = l;
    char* const c0 = c;
    static constexpr std::string_view kLitFirst = R"(\n    {)";
    static constexpr std::string_view kLitNext = R"(,\n    {)";
    const std::string_view open = first ? kLitFirst : kLitNext;
    json::detail::copy_short(l, open.data(), open.size());
    l += open.size();
    if (!first) *c++ = ',';
    *c++ = '{';
    write_members(found, c, l, std::make_index_sequence<kMembers>{});
    *c++ = '}';
    static constexpr std::string_view kLitEnd = R"(\n    })";
    json::detail::copy_short(l, kLitEnd.data(), kLitEnd.size());
    l += kLitEnd.size();
    lit_.commit(static_cast<std::size_t>(l - l0));
    cmp_.commit(static_cast<std::size_t>(c - c0));
  }

  TextBuffer lit_;
  TextBuffer cmp_;
  std::array<Found, kMembers> found_{};
  std::string scratch_lit_;
  std::string scratch_cmp_;
  SecretMeta meta_;
  bool notes_present_ = false;
  bool inventory_read_ = false;
};

}  // namespace

std::optional<Value> list_result_direct(std::string_view reply, std::string_view request_id) {
  Scanner in(reply);
  if (!in.take(R"({"id":")") || !in.take(request_id) || !in.take(R"(","status":"ok","result":{"kind":"list","secrets":[)")) {
    return std::nullopt;
  }
  ListingWriter out(reply.size());
  bool empty = true;
  if (!in.take(']')) {
    do {
      if (!out.secret(in, empty)) return std::nullopt;
      empty = false;
    } while (in.take(','));
    if (!in.take(']')) return std::nullopt;
  }
  if (!in.take("}}") || !in.done()) return std::nullopt;
  return std::move(out).finish(empty);
}

Value list_result(const proto::ipc::result::List& list) {
  // Both forms are written from the records, keys sorted as a value's
  // would be, never built as a tree.
  TextBuffer compact(list.secrets.size() * 512 + 64);
  {
    json::Writer<TextBuffer> w(compact);
    w.begin_object();
    w.plain_key("secrets");
    json::write_sorted(w, list.secrets);
    w.end_object();
  }
  TextBuffer literal(list.secrets.size() * 640 + 64);
  {
    PrettyLiteralWriter w(literal);
    w.begin_object();
    w.plain_key("secrets");
    json::write_sorted(w, list.secrets);
    w.end_object();
    w.finish();
  }
  return content_json_written(std::move(literal).take(), std::move(compact).take());
}

}  // namespace tresk::mcp
