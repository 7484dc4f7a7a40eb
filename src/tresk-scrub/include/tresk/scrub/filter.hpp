#pragma once
// tresk-scrub: the post-tool hook filter. It reads one hook record on
// standard input, masks every value released to the agent session named by
// TRESK_SESSION (raw and encoded, see tresk/mask/pattern.hpp), and writes
// one decision record on standard output.
//
// It fails closed: with a session set, output that cannot be masked is
// withheld whole behind a notice. That covers a daemon that cannot be
// reached or does not answer within 5 s, a reply over the 1 MiB frame limit
// or of the wrong shape, a value that is not base64, a locked vault (its own
// notice), a tool output over kMaxInputBytes, and a matcher that cannot be
// built. It passes the output through unchanged when no session is set, the
// session has nothing to mask, or the output is the empty string. A
// malformed record gets tool_output null. The exit status is always 0.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tresk/base/secret.hpp"
#include "tresk/mask/pattern.hpp"

namespace tresk::scrub {

inline constexpr std::string_view kLockedNotice =
    "[VANTREL: vault re-locked during this tool call; output withheld. Run `tresk unlock` and retry.]";
inline constexpr std::string_view kUnreachableNotice =
    "[VANTREL: could not reach scrubber daemon; output withheld for safety.]";

// Larger hook records are not masked but withheld: masking holds the text,
// its masked copy and the automaton in memory at once.
inline constexpr std::size_t kMaxInputBytes = std::size_t{64} << 20;
// How long the daemon may take to answer the one scrub_fetch.
inline constexpr std::chrono::milliseconds kDaemonTimeout{5000};

// What the daemon gave for the session.
struct Fetched {
  enum class Kind { Patterns, Nothing, Locked, Transient };
  Kind kind = Kind::Nothing;
  std::vector<mask::Pattern> patterns;  // Patterns: each value's variants, in reply order
  std::string message;                  // Transient: why, for the log
};

// One scrub_fetch (role hook) on its own connection, within `timeout`.
Fetched fetch_patterns(const std::string& socket_path, const std::string& session_id,
                       std::chrono::milliseconds timeout = kDaemonTimeout);

using Fetch = std::function<Fetched(const std::string& session_id)>;

// The decision record for one hook record `input`. `session` is
// TRESK_SESSION when set, non-empty and UTF-8; `truncated` says that input
// was cut at kMaxInputBytes. `fetch` is called at most once, and only with
// a session and a non-empty text to mask.
base::SecretString decide(std::string_view input, const std::optional<std::string>& session, bool truncated,
                          const Fetch& fetch);

// The whole program: logging, standard input and output, the socket from
// TRESK_SOCKET or the default path. Returns the exit status (0).
int scrub_main();

}  // namespace tresk::scrub
