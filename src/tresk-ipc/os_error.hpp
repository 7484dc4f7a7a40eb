#pragma once
// An operating-system failure as this component reports it: the errno value
// kept as the code, its text appended to what was being done.

#include <string>
#include <system_error>

#include <fmt/format.h>

#include "tresk/ipc/error.hpp"

namespace tresk::ipc::detail {

inline IpcError os_error(int err, const std::string& text) {
  return IpcError::io(std::error_code(err, std::system_category()),
                      fmt::format("{}: {}", text, std::system_category().message(err)));
}

}  // namespace tresk::ipc::detail
