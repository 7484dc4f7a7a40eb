#pragma once
// Asking the user, never the model, for values: a native dialog per value
// (zenity, then kdialog), and only when none can be shown, one MCP
// elicitation for all of them, sent to a client that declared it can answer
// one. What the user types is kept in zeroing buffers and goes to the caller
// only.

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "tresk/base/secret.hpp"
#include "tresk/mcp/locale.hpp"
#include "tresk/mcp/rpc.hpp"
#include "tresk/mcp/state.hpp"
#include "tresk/mcp/value.hpp"

namespace tresk::mcp {

// One value to ask for.
struct CaptureSpec {
  std::string name;                   // key in the answers and the elicitation schema
  std::string title;                  // property title in the elicitation schema
  std::optional<std::string> prompt;  // absent: the dialog shows the call's message
  std::optional<std::string> hint;
  bool required = false;
  bool masked = false;
};

using Answers = std::map<std::string, base::SecretString, std::less<>>;
// Nothing: the user cancelled or declined.
using PromptResult = std::expected<std::optional<Answers>, RpcError>;

// A dialog that shows nothing for this long counts as cancelled.
inline constexpr std::chrono::minutes kDialogTimeout{10};
// How long a dialog that is closed from here may take to go before it is
// killed.
inline constexpr std::chrono::seconds kDialogGrace{2};

// Asks for `fields` in order. An empty list answers an empty map at once.
asio::awaitable<PromptResult> elicit_fields(ServerState& state, std::string title, std::string subject,
                                            std::string message, std::vector<CaptureSpec> fields);

// One masked value named "value"; nothing when the user cancelled.
asio::awaitable<std::expected<std::optional<base::SecretString>, RpcError>> elicit_password(ServerState& state,
                                                                                          std::string title,
                                                                                          std::string message);

// What the model wrote (a purpose, a label, a hint), as a prompt shows it:
// the locale's lead-in ("The agent says: ") and the text in quotes, all on
// one line. The text is cleaned as every dialog text is, its line breaks
// made spaces and its length bounded, so nothing in it can begin a line of
// its own: the marked part always runs to the end of its line, and callers
// put nothing of theirs after it. Empty when the text is empty.
std::string from_model(Locale locale, std::string_view text);

// A name the model gave (a secret's, a field's), shown inside the system's
// own words: one line, no controls, bounded.
std::string one_line(std::string_view text);

inline constexpr std::size_t kMaxModelText = 300;

// --- the pieces, for tests -------------------------------------------------

enum class DialogProgram { Zenity, Kdialog };

// `text` with control characters (line feeds kept when `keep_line_feeds`)
// and bidirectional controls removed, cut to `max_scalars` with "…".
std::string plain_text(std::string_view text, bool keep_line_feeds, std::size_t max_scalars = 4000);

// The argument vector of one dialog. Every text is passed as one argument
// (never through a shell) and escaped so that the program shows it as
// typed: zenity reads backslash escapes and mnemonics in its text, kdialog
// rich text where the text looks like markup.
std::vector<std::string> dialog_argv(DialogProgram program, bool masked, std::string_view title,
                                     std::string_view text);

// The `elicitation/create` request for `fields`.
Value elicitation_request(std::uint64_t id, std::string_view message, const std::vector<CaptureSpec>& fields);

// Reads the client's reply line to an elicitation for `fields`. The values
// go straight from the parsed document (whose storage is wiped) into the
// answers' zeroing buffers; nothing else holds them.
PromptResult read_elicitation_reply(std::string_view reply, const std::vector<CaptureSpec>& fields);

}  // namespace tresk::mcp
