#include "tresk/proto/party.hpp"

namespace tresk::proto {

PartyView PartyView::from(const Party& p) { return PartyView{p.id, p.kind, p.name, p.title}; }

}  // namespace tresk::proto
