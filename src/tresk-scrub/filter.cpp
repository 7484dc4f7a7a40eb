/*
 * Reads a tool's hook record from standard input, masks the session's secrets in its text and
 * writes a JSON decision to standard output. scrub_main() collects the input and environment,
 * decide() chooses the outcome, and fetch_patterns() asks the daemon for the values to mask.
 * decide() receives the fetch as a callback, so its choices do not depend on a running daemon.
 * Once a session's record has been parsed, any failure to obtain or build the patterns replaces
 * the text with a notice instead of letting it through unmasked.
 */
#include "tresk/scrub/filter.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "tresk/base/codec.hpp"
#include "tresk/base/io.hpp"
#include "tresk/base/log.hpp"
#include "tresk/base/unicode.hpp"
#include "tresk/ipc/client.hpp"
#include "tresk/ipc/socket_path.hpp"
#include "tresk/mask/matcher.hpp"
#include "tresk/mask/memory.hpp"
#include "tresk/scrub/hook.hpp"

namespace tresk::scrub {
namespace {

namespace log = base::log;
namespace result = proto::ipc::result;

constexpr std::string_view kTarget = "tresk_scrub";

base::SecretString null_decision() { return decision_json("null"); }

// The notice is placed between quotes without escaping, so a text containing a quote or backslash
// would produce broken JSON.
base::SecretString withheld(std::string_view notice) {
  base::SecretString json;
  json.push_back('"');
  json.append(notice);  // plain ASCII without quotes or backslashes
  json.push_back('"');
  return decision_json(json);
}

void wipe_patterns(std::vector<mask::Pattern>& patterns) {
  // SecretBytes wipe on release; clear() releases nothing, so swap them out.
  std::vector<mask::Pattern>().swap(patterns);
}

// Empties the caller's patterns whether or not the matcher could be built, so they cannot be used
// again after this call.
base::SecretString masked_decision(const base::SecretString& text, std::vector<mask::Pattern>& patterns,
                                   const std::string& session) {
  auto matcher = mask::Matcher::build(patterns, text.size());
  wipe_patterns(patterns);
  if (!matcher) {
    log::warn(kTarget, "masking failed; redacting output for safety",
              {{"error", mask::message(matcher.error())}, {"session", session}});
    return withheld(kUnreachableNotice);
  }
  // Tries to keep the unmasked text from being swapped to disk while it is scanned. The lock is
  // released on the same buffer straight after.
  mask::try_mlock(text.data(), text.size());
  std::string masked = matcher->scrub(text.view());
  mask::munlock_buffer(text.data(), text.size());
  // A match that cut a multi-byte character leaves broken UTF-8 behind.
  if (!base::unicode::is_valid_utf8(masked)) masked = base::unicode::decode_utf8_lossy(masked);
  return decision_with_text(masked);
}

// Writes all of `bytes` to standard output.
std::error_code write_stdout(std::string_view bytes) {
  auto written = base::write_all(STDOUT_FILENO, bytes);
  return written ? std::error_code{} : written.error();
}

// Unset, empty and non-UTF-8 values all count as having no session, and decide() then returns the
// record without asking the daemon.
std::optional<std::string> session_from_env() {
  const char* raw = std::getenv("TRESK_SESSION");
  if (raw == nullptr || *raw == '\0' || !base::unicode::is_valid_utf8(raw)) return std::nullopt;
  return std::string(raw);
}

std::string socket_from_env() {
  if (const char* raw = std::getenv("TRESK_SOCKET")) return raw;
  return ipc::default_socket_path().string();
}

}  // namespace

Fetched fetch_patterns(const std::string& socket_path, const std::string& session_id,
                       std::chrono::milliseconds timeout) {
  Fetched fetched;
  proto::ipc::method::ScrubFetch request;
  request.session_id = session_id;
  request.role = proto::ipc::CallerRole::Hook;
  auto reply = ipc::call_blocking(socket_path, proto::ipc::Method(std::move(request)), {.timeout = timeout});
  if (!reply) {
    // Locked is kept apart from other failures because decide() answers it with a different
    // notice.
    if (reply.error().daemon_code() == proto::ipc::ErrorCode::Locked) {
      fetched.kind = Fetched::Kind::Locked;
    } else {
      fetched.kind = Fetched::Kind::Transient;
      fetched.message = fmt::format("daemon call: {}", reply.error().message());
    }
    return fetched;
  }
  auto* set = std::get_if<result::ScrubSet>(&*reply);
  if (set == nullptr) {
    fetched.kind = Fetched::Kind::Transient;
    fetched.message = "unexpected daemon response shape";
    return fetched;
  }
  if (set->values.empty()) return fetched;
  fetched.patterns.reserve(set->values.size() * 32);
  for (const auto& value : set->values) {
    auto bytes = base::base64_decode_secret(value.value_b64.view());
    if (!bytes) {
      // One undecodable value discards the whole set. Masking with the rest would leave that one
      // secret readable in the output.
      wipe_patterns(fetched.patterns);
      fetched.kind = Fetched::Kind::Transient;
      fetched.message = "bad b64 in scrub_set";
      return fetched;
    }
    // A value yields several patterns, so that other forms of the same secret are masked too.
    for (auto& p : mask::variants_for(value.name, *bytes)) fetched.patterns.push_back(std::move(p));
  }
  fetched.kind = Fetched::Kind::Patterns;
  return fetched;
}

// `truncated` may be true only when a session is set, because that branch dereferences it for the
// log. The order matters: a cut record is withheld before any attempt to parse it, and the daemon
// is asked only when there is a session and some text to mask.
base::SecretString decide(std::string_view input, const std::optional<std::string>& session, bool truncated,
                          const Fetch& fetch) {
  if (truncated) {
    // Only a session's input is cut; it cannot be shown unmasked.
    log::warn(kTarget, "tool output too large to mask; redacting output for safety",
              {{"limit_bytes", static_cast<std::uint64_t>(kMaxInputBytes)}, {"session", *session}});
    return withheld(kUnreachableNotice);
  }
  auto hook = read_hook_input(input);
  if (!hook) return null_decision();
  if (!session || hook->text.empty()) return decision_json(hook->output_json());

  Fetched fetched = fetch(*session);
  switch (fetched.kind) {
    case Fetched::Kind::Nothing: return decision_json(hook->output_json());
    case Fetched::Kind::Locked:
      log::warn(kTarget, "vault re-locked during tool call; redacting entire output", {{"session", *session}});
      return withheld(kLockedNotice);
    case Fetched::Kind::Transient:
      log::warn(kTarget, "transient daemon error; redacting output for safety",
                {{"error", fetched.message}, {"session", *session}});
      return withheld(kUnreachableNotice);
    case Fetched::Kind::Patterns: break;
  }
  if (fetched.patterns.empty()) return decision_json(hook->output_json());
  return masked_decision(hook->text, fetched.patterns, *session);
}

int scrub_main() {
  log::init("TRESK_LOG", log::Level::warn);
  const std::optional<std::string> session = session_from_env();

  // Without a session nothing is masked and the whole record comes back, so
  // only a session's input is bounded.
  base::SecretString input;
  input.reserve(8192);
  bool truncated = false;
  std::error_code read_error;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    // A signal can interrupt the read before any data arrives; that is not an error, so the read
    // is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      read_error = std::error_code(errno, std::generic_category());
      break;
    }
    if (n == 0) break;
    // Checked before appending, so the stored input never exceeds the limit. Input of exactly
    // kMaxInputBytes is still accepted; one byte more sets the flag and stops reading.
    if (session && input.size() + static_cast<std::size_t>(n) > kMaxInputBytes) {
      truncated = true;
      break;
    }
    input.append(buf, static_cast<std::size_t>(n));
  }
  // The buffer still holds raw tool output from the last reads, which may contain secrets.
  base::secure_zero(buf, sizeof buf);

  std::error_code write_error;
  if (read_error) {
    std::string line = "tresk-scrub: reading stdin: " + read_error.message() + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    (void)write_stdout(null_decision().view());
    return 0;
  }
  const std::string socket = socket_from_env();
  const base::SecretString decision = decide(input.view(), session, truncated, [&](const std::string& id) {
    return fetch_patterns(socket, id);
  });
  write_error = write_stdout(decision.view());
  // Read and write failures are reported on standard error only; the exit status stays 0 in both
  // cases.
  if (write_error) {
    std::string line = "tresk-scrub: writing stdout: " + write_error.message() + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    (void)write_stdout(null_decision().view());
  }
  return 0;
}

}  // namespace tresk::scrub
