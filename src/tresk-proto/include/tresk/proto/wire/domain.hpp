#pragma once
// The shared domain types that requests and results carry.

#include "tresk/proto/audit_entry.hpp"
#include "tresk/proto/enums.hpp"
#include "tresk/proto/inventory.hpp"
#include "tresk/proto/list_filter.hpp"
#include "tresk/proto/meta.hpp"
#include "tresk/proto/origin.hpp"
#include "tresk/proto/party.hpp"
#include "tresk/proto/project.hpp"
#include "tresk/proto/space.hpp"
