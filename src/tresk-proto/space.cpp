/*
 * Reduces a space to its view, withholding the name when confidential.
 */
#include "tresk/proto/space.hpp"

namespace tresk::proto {

SpaceView SpaceView::from(const Space& s) {
  SpaceView v{s.id, std::nullopt, s.order, s.confidential};
  if (!s.confidential) v.name = s.name;
  return v;
}

}  // namespace tresk::proto
