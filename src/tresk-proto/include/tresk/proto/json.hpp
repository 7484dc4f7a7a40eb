#pragma once
// The JSON layer: strict reader, writer and declared records.
#include "tresk/proto/json_document.hpp"
#include "tresk/proto/json_record.hpp"
#include "tresk/proto/json_writer.hpp"
