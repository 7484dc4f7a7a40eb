#pragma once
// --capture NAME [--json-path PATH]: the child's standard output (its value
// at PATH when it is JSON) becomes the secret NAME's new value. The value is
// stored only when the child exited 0: a failed rotation prints an error,
// and that text must not become the secret.
//
// A JSON path is segments joined by "."; each is KEY, KEY[INDEX] or [INDEX]
// (INDEX from 0). Empty segments are skipped; an INDEX that is not an
// unsigned decimal makes the segment a plain KEY lookup.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tresk/base/error.hpp"
#include "tresk/base/secret.hpp"
#include "tresk/exec/daemon.hpp"

namespace tresk::exec {

// The value to capture from `output`, or nothing: output that is not UTF-8,
// empty once trimmed, not one JSON document (with a path), a path that is
// not there, or a null, array or object at it. A string gives its contents
// (possibly empty), a number its JSON text, a boolean "true"/"false".
std::optional<base::SecretString> extract_captured(std::string_view output, const std::optional<std::string>& json_path);

// Sends `capture` {name, value, session, role exec}; the number of bytes
// the daemon stored. Errors: "connect {socket}" over the client error, the
// client error itself, "unexpected daemon response for capture".
std::expected<std::uint64_t, base::Error> capture_to_daemon(const std::string& name, std::string_view value,
                                                            const std::optional<std::string>& session,
                                                            const std::string& socket_path, const DaemonCall& call);

}  // namespace tresk::exec
