#pragma once
// Legacy project labels that name several projects at once ("Atlas + Vega",
// "Atlas y Vega"). Used by the project backfill to turn one label into links
// to several projects; whenever a part looks doubtful the label stays whole.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tresk::proto {

// The project names `label` splits into, in label order, or nothing when the
// label names one project. Separators are `/`, `+`, `&` and a lower-case `y`
// between a space and a blank. Text in parentheses is dropped from each part;
// a part that is empty, holds only filler words ("api", "web", …) or has the
// same slug as another part keeps the label whole. Pure.
std::optional<std::vector<std::string>> split_composite_project(std::string_view label);

}  // namespace tresk::proto
