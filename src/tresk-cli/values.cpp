#include "values.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "tresk/base/unicode.hpp"

namespace tresk::cli::values {
namespace {

using grammar::ArgSpec;
using grammar::Kind;

constexpr std::string_view kInvalidDigit = "invalid digit found in string";
constexpr std::string_view kEmpty = "cannot parse integer from empty string";
constexpr std::string_view kTooLarge = "number too large to fit in target type";
constexpr std::string_view kTooSmall = "number too small to fit in target type";

// Digits only, accumulated with an overflow check; `limit` is the largest
// magnitude allowed.
std::expected<std::uint64_t, std::string_view> read_digits(std::string_view digits, std::uint64_t limit,
                                                           std::string_view overflow) {
  if (digits.empty()) return std::unexpected(kInvalidDigit);
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(kInvalidDigit);
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (limit - d) / 10) return std::unexpected(overflow);
    v = v * 10 + d;
  }
  return v;
}

std::vector<char32_t> scalars(std::string_view s) {
  std::vector<char32_t> out;
  base::unicode::for_each_scalar(s, [&](char32_t c, std::string_view) { out.push_back(c); });
  return out;
}

std::string list_refusal(const ArgSpec& arg, std::string_view word) {
  const grammar::ListRow& list = *arg.list;
  std::string out = word.empty() ? "a value is required for '" + grammar::display_name(arg) + "' but none was supplied"
                                 : "invalid value '" + shown(word) + "' for '" + grammar::display_name(arg) + "'";
  out += "\n  " + possible_values(list);
  if (auto tip = similar_entry(list, word); tip && !word.empty()) {
    out += "\n\n  tip: a similar value exists: '" + std::string(*tip) + "'";
  }
  return out;
}

}  // namespace

std::string shown(std::string_view word) { return base::unicode::decode_utf8_lossy(word); }

std::string possible_values(const grammar::ListRow& list) {
  std::string out = "[possible values: ";
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    if (i > 0) out += ", ";
    out += list.entries[i].name;
  }
  return out + "]";
}

std::expected<std::uint64_t, std::string> read_u64(std::string_view word) {
  if (word.empty()) return std::unexpected(std::string(kEmpty));
  if (word.front() == '+') word.remove_prefix(1);
  auto v = read_digits(word, std::numeric_limits<std::uint64_t>::max(), kTooLarge);
  if (!v) return std::unexpected(std::string(v.error()));
  return *v;
}

std::expected<std::int64_t, std::string> read_i64(std::string_view word) {
  if (word.empty()) return std::unexpected(std::string(kEmpty));
  const bool negative = word.front() == '-';
  if (negative || word.front() == '+') word.remove_prefix(1);
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  auto v = read_digits(word, negative ? max + 1 : max, negative ? kTooSmall : kTooLarge);
  if (!v) return std::unexpected(std::string(v.error()));
  if (negative) return *v == max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(*v);
  return static_cast<std::int64_t>(*v);
}

std::expected<std::uint32_t, std::string> read_u32(std::string_view word) {
  auto v = read_i64(word);
  if (!v) return std::unexpected(v.error());
  if (*v < 0 || *v > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
    return std::unexpected(std::to_string(*v) + " is not in 0..=4294967295");
  }
  return static_cast<std::uint32_t>(*v);
}

double jaro(std::string_view a_text, std::string_view b_text) {
  const auto a = scalars(a_text);
  const auto b = scalars(b_text);
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  const std::size_t window = std::max(a.size(), b.size()) / 2 > 0 ? std::max(a.size(), b.size()) / 2 - 1 : 0;
  std::vector<bool> a_hit(a.size()), b_hit(b.size());
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t lo = i > window ? i - window : 0;
    const std::size_t hi = std::min(b.size(), i + window + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      if (b_hit[j] || a[i] != b[j]) continue;
      a_hit[i] = b_hit[j] = true;
      ++matches;
      break;
    }
  }
  if (matches == 0) return 0.0;
  std::size_t out_of_order = 0;
  for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
    if (!a_hit[i]) continue;
    while (!b_hit[j]) ++j;
    if (a[i] != b[j]) ++out_of_order;
    ++j;
  }
  const double m = static_cast<double>(matches);
  const double t = static_cast<double>(out_of_order) / 2.0;
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) + (m - t) / m) / 3.0;
}

std::optional<std::string_view> most_similar(std::span<const std::string_view> names, std::string_view word) {
  std::optional<std::string_view> best;
  double best_score = 0.7;
  for (const auto name : names) {
    const double score = jaro(name, word);
    if (score > 0.7 && score >= best_score) {
      best = name;
      best_score = score;
    }
  }
  return best;
}

std::optional<std::string_view> similar_entry(const grammar::ListRow& list, std::string_view word) {
  std::vector<std::string_view> names;
  for (const auto& e : list.entries) names.push_back(e.name);
  return most_similar(names, word);
}

std::optional<std::string> refusal(const ArgSpec& arg, std::string_view word) {
  const auto required = [&] {
    return "a value is required for '" + grammar::display_name(arg) + "' but none was supplied";
  };
  const auto invalid = [&](std::string_view why) {
    return "invalid value '" + shown(word) + "' for '" + grammar::display_name(arg) + "': " + std::string(why);
  };
  switch (arg.kind) {
    case Kind::Flag:
    case Kind::Raw: return std::nullopt;
    case Kind::Text:
      if (base::unicode::is_valid_utf8(word)) return std::nullopt;
      return "invalid UTF-8 was detected in the value of '" + grammar::display_name(arg) + "'";
    case Kind::Path:
      if (word.empty()) return required();
      return std::nullopt;
    case Kind::U32:
      if (word.empty()) return required();
      if (auto v = read_u32(word); !v) return invalid(v.error());
      return std::nullopt;
    case Kind::I64:
      if (word.empty()) return required();
      if (auto v = read_i64(word); !v) return invalid(v.error());
      return std::nullopt;
    case Kind::U64:
    case Kind::Usize:
      if (word.empty()) return required();
      if (auto v = read_u64(word); !v) return invalid(v.error());
      return std::nullopt;
    case Kind::List:
    case Kind::Bool:
      if (arg.list->find(word)) return std::nullopt;
      return list_refusal(arg, word);
  }
  return std::nullopt;
}

}  // namespace tresk::cli::values
