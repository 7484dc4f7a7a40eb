// Feeds arbitrary bytes to the strict JSON reader and, when they parse, to
// a declared record and back through the writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tresk/base/json.hpp"
#include "tresk/base/json_sorted.hpp"

namespace fz {
enum class Color { Red, Green };
// The names stand in the order of the enumerators, so a new colour needs its name at the same
// place.
constexpr auto json_enum_names(Color) { return std::array<std::string_view, 2>{"red", "green"}; }
// Mixes required, optional and defaulted members of different kinds, so that one round trip
// exercises them together.
struct Rec {
  std::string name;
  std::optional<std::string> note;
  std::vector<std::uint32_t> nums;
  Color color = Color::Red;
  double weight = 0;
  std::map<std::string, bool> flags;
  static constexpr std::string_view json_name = "Rec";
  static constexpr auto json_fields() {
    using namespace tresk::base::json;
    return std::tuple{field("name", &Rec::name), field("note", &Rec::note, SkipIfAbsent),
                      field("nums", &Rec::nums, Defaulted), field("color", &Rec::color, Defaulted),
                      field("weight", &Rec::weight, Defaulted), field("flags", &Rec::flags, Defaulted)};
  }
};
struct Unit {
  static constexpr std::string_view json_name = "Unit";
  static constexpr auto json_fields() { return std::tuple{}; }
};
using Tagged = std::variant<Unit, Rec>;
// The tags follow the order of the variant's alternatives, "unit" for Unit and "rec" for Rec, and
// the count 2 must match them.
constexpr auto json_union(std::type_identity<Tagged>) {
  return tresk::base::json::UnionInfo<2>{"kind", "Tagged", {"unit", "rec"}};
}
}  // namespace fz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tresk::base::json;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = Document::parse(text);
  if (!doc) {
    if (doc.error().pos.line == 0) std::abort();
    return 0;
  }
  // Text that is valid JSON but no Rec is simply passed over.
  if (auto rec = from_json<fz::Rec>(text)) {
    // Whatever we write must read back to the same text.
    std::string once = to_json(*rec);
    auto again = from_json<fz::Rec>(once);
    // Compares the two written texts, not the input, which may differ in spacing or member order
    // and still be valid.
    if (!again || to_json(*again) != once) std::abort();
    // The name-ordered form holds the same record.
    auto sorted = from_json<fz::Rec>(to_json_sorted(*rec));
    // Written again in declared order first, since the sorted text itself may differ from `once`.
    if (!sorted || to_json(*sorted) != once) std::abort();
  }
  // Tried whether or not the text was a Rec, and through the pretty writer, so that its output is
  // read back too.
  if (auto t = from_json<fz::Tagged>(text)) {
    std::string once = to_json_pretty(*t);
    auto again = from_json<fz::Tagged>(once);
    if (!again || to_json_pretty(*again) != once) std::abort();
    auto sorted = from_json<fz::Tagged>(to_json_sorted(*t));
    if (!sorted || to_json_pretty(*sorted) != once) std::abort();
  }
  return 0;
}
