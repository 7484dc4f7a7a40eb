#pragma once
// The JSON layer: strict reader, writer and declared records.
#include "tresk/base/json_document.hpp"
#include "tresk/base/json_record.hpp"
#include "tresk/base/json_writer.hpp"
