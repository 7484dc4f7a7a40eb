/*
 * Checks how a project label is split into several project names, as a table of labels and
 * expected parts run through a single loop. No value means that the label stands for one project
 * and is kept whole, which is also the answer when a part would be empty, a mere filler word or a
 * repeat of another part's slug.
 */
#include "tresk/proto/composite_label.hpp"

#include <gtest/gtest.h>

namespace tresk::proto {
namespace {

using Parts = std::optional<std::vector<std::string>>;

struct Case {
  std::string label;
  Parts parts;
};

// Differs from a list of one part: the splitter reports "do not split" by returning no value.
const Parts kWhole = std::nullopt;
Parts two(std::string a, std::string b) { return std::vector<std::string>{std::move(a), std::move(b)}; }

// Some rows pin down an order of steps. "Atlas (one/two)" gives "Atlas" and "two", so the slash
// splits even inside parentheses. A filler word rules a part out only when nothing else is in it:
// "Web App" does, "Vega Web" does not.
TEST(SplitCompositeProject, Table) {
  const std::vector<Case> cases{
      // Each separator.
      {"Atlas + Vega", two("Atlas", "Vega")},
      {"Atlas/Vega", two("Atlas", "Vega")},
      {"Atlas & Vega", two("Atlas", "Vega")},
      {"Atlas y Vega", two("Atlas", "Vega")},
      {"Atlas  y  Vega", two("Atlas", "Vega")},
      {"Atlas y\tVega", two("Atlas", "Vega")},
      {"Orion/Vega/Lyra", std::vector<std::string>{"Orion", "Vega", "Lyra"}},
      // A `y` that is not a separator.
      {"Atlas\ty Vega", kWhole},
      {"Atlas y", kWhole},
      {"Atlas Y Vega", kWhole},
      {"Royal Bay", kWhole},
      {"Atlas y/Vega", two("Atlas y", "Vega")},
      // Parentheses.
      {"Atlas (beta) + Vega", two("Atlas", "Vega")},
      {"Atlas (one/two)", two("Atlas", "two")},
      {"(Atlas) + Vega", kWhole},
      // Filler words.
      {"Atlas + API", kWhole},
      {"Atlas + Web App", kWhole},
      {"Atlas + Vega Web", two("Atlas", "Vega Web")},
      {"Atlas + ---", kWhole},
      // Equal slugs.
      {"Atlas + atlas", kWhole},
      {"Atlas + ATLAS!", kWhole},
      // Empty parts.
      {"Atlas +", kWhole},
      {"+ Atlas", kWhole},
      {"Atlas ++ Vega", kWhole},
      // One project.
      {"Atlas", kWhole},
      {"", kWhole},
      // Non-ASCII letters are words; white space is Unicode's.
      {"Über\u00a0+\u00a0Café", two("Über", "Café")},
      {"Søren y Ærø", two("Søren", "Ærø")},
  };
  // EXPECT lets the remaining rows run after a failure, and the label in the message tells which
  // row it was.
  for (const auto& c : cases) EXPECT_EQ(split_composite_project(c.label), c.parts) << "label: " << c.label;
}

}  // namespace
}  // namespace tresk::proto
