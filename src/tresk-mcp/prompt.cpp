/*
 * Asks the user for values, first through native dialog programs and, when the first dialog gives
 * no value, through the MCP client's elicitation. elicit_fields drives the exchange: it awaits
 * native_prompt field by field, or hands the whole set to elicit_via_client, whose single request
 * and reply are built and read by elicitation_request and read_elicitation_reply. A result is an
 * error, an empty optional when the user cancelled or declined, or a map of answers by field name.
 * Dialog text must pass through plain_text before dialog_argv escapes it for the chosen program.
 * ServerState supplies the client channel, its capability and the request ids.
 */
#include "tresk/mcp/prompt.hpp"

#include <cstdlib>

#include "tresk/base/json_record.hpp"
#include "tresk/base/run.hpp"
#include "tresk/base/unicode.hpp"
#include "tresk/mcp/locale.hpp"

namespace tresk::mcp {
namespace {

// What one native dialog gave.
enum class Native {
  Value,        // the user typed something and pressed OK
  Empty,        // OK with nothing usable (empty, not UTF-8)
  Cancelled,    // Cancel, the window closed, or no answer in time
  Unavailable,  // no program could be shown
};

// These characters change the direction in which text is drawn, so a text could read differently
// from what it holds: "pay", U+202E, "gpj.exe" would appear as "payexe.jpg".
bool bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Expects a decoded scalar value and checks nothing itself. U+20AC, for example, takes the
// three-byte branch and gives 0xE0 | 0x02 = 0xE2, 0x80 | 0x02 = 0x82 and 0x80 | 0x2C = 0xAC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string zenity_text(std::string_view text) {
  // zenity unescapes backslashes in its text and reads "_" as a mnemonic.
  std::string out;
  // One pass over the input, so an added character is not doubled again: MY_KEY becomes MY__KEY,
  // which zenity shows as MY_KEY.
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '_') {
      out += "__";
    } else {
      out += c;
    }
  }
  return out;
}

// Only a "<" turns the escaping on. "x & y" is returned unchanged, while "<b> & c" becomes
// "<qt>&lt;b&gt; &amp; c</qt>".
std::string kdialog_text(std::string_view text) {
  // kdialog shows a text that looks like markup as rich text; such a text
  // is escaped and marked as rich text, so that it reads as typed.
  if (text.find('<') == std::string_view::npos) return std::string(text);
  std::string out = "<qt>";
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // Rich text treats a line feed as mere white space, so the line structure of a prompt
      // survives only as tags.
      case '\n': out += "<br>"; break;
      default: out += c;
    }
  }
  return out + "</qt>";
}

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as no display.
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

// The default outcome is Unavailable, so a plain NativeAnswer{} means that no dialog was shown.
struct NativeAnswer {
  Native outcome = Native::Unavailable;
  base::SecretString value;
};

// Tries zenity, then kdialog, and goes on to the second only when the first could not be run. Once
// a program has run, its outcome is final, so the user is not asked twice for one field.
asio::awaitable<NativeAnswer> native_prompt(ServerState& state, std::string_view title, std::string_view text,
                                            bool masked) {
  // The mere presence of the variable switches dialogs off, even with an empty value.
  if (std::getenv("TRESK_NO_NATIVE_PROMPT") != nullptr) co_return NativeAnswer{};
  // Without a display a dialog program fails as if cancelled.
  if (!has_display()) co_return NativeAnswer{};
  // The title is held to one line of at most 200 scalars. The text keeps its line feeds, because
  // elicit_fields composes it from separate lines.
  const std::string clean_title = plain_text(title, false, 200);
  const std::string clean_text = plain_text(text, true);
  // A dialog nobody is waiting for any more (the call was cancelled, the
  // client went away) is closed, with whatever it started.
  base::RunOptions options{.timeout = kDialogTimeout, .capture_output = true, .own_process_group = true,
                           .kill_grace = kDialogGrace, .end_on_cancel = true};
  // The lambda holds the raw pointer, so the client must outlive the running dialog.
  if (ClientChannel* client = state.client) options.stop = [client] { return client->input_ended(); };
  for (DialogProgram program : {DialogProgram::Zenity, DialogProgram::Kdialog}) {
    auto run = co_await base::run_program(dialog_argv(program, masked, clean_title, clean_text), options);
    if (!run) {
      // Time running out or a cancelled call must not lead on to the next program, which would
      // open another dialog.
      if (run.error() == std::errc::timed_out || run.error() == std::errc::operation_canceled)
        co_return NativeAnswer{Native::Cancelled, {}};
      continue;  // not installed or cannot start
    }
    // Output beyond the capture limit counts as cancelled, since a cut-off value must not pass for
    // what the user typed.
    if (run->exit_status != 0 || run->output_overflow) co_return NativeAnswer{Native::Cancelled, {}};
    // Trailing line feeds are removed in place, inside the SecretString. The emptiness test comes
    // after that, so an output of "\n" alone is Empty and not a value.
    base::SecretString out = std::move(run->out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    if (out.empty() || !base::unicode::is_valid_utf8(out.view())) co_return NativeAnswer{Native::Empty, {}};
    co_return NativeAnswer{Native::Value, std::move(out)};
  }
  co_return NativeAnswer{};
}

// A member read where it lies in the document, so that its strings are
// never copied out.
struct NodeRef {
  // Null when the member was absent. Otherwise it points into the parsed Document and must not be
  // used after that is gone.
  const base::json::Node* node = nullptr;
};

}  // namespace
}  // namespace tresk::mcp

namespace tresk::base::json {

// The specialization has to stand in the namespace of its template, and ahead of the first
// decoding of an ElicitResult, which is why tresk::mcp is closed and reopened around it.
template <>
struct Codec<mcp::NodeRef> {
  static std::string expected() { return "any valid JSON value"; }
  static ReadResult read(const Reader&, const Node& n, mcp::NodeRef& out) {
    // Any JSON type is accepted here; read_elicitation_reply checks the type of each member it
    // looks up.
    out.node = &n;
    return {};
  }
  template <class W>
  static void write(W& w, const mcp::NodeRef&) {
    w.null();
  }
};

}  // namespace tresk::base::json

namespace tresk::mcp {
namespace {

// The action is mandatory, while content is Defaulted because a reply that declines or cancels
// need not carry any.
struct ElicitResult {
  std::string action;
  NodeRef content;

  static constexpr std::string_view json_name = "ElicitResult";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{field("action", &ElicitResult::action), field("content", &ElicitResult::content, Defaulted)};
  }
};

asio::awaitable<PromptResult> elicit_via_client(ServerState& state, const std::string& title,
                                                const std::string& subject, const std::string& message,
                                                const std::vector<CaptureSpec>& fields) {
  if (!state.client_elicitation || state.client == nullptr) {
    co_return std::unexpected(RpcError::internal(
        "cannot ask the user: no dialog program (zenity, kdialog) could be shown and the MCP client does not "
        "support elicitation"));
  }
  // The id is taken only after the capability check, so an attempt that cannot be sent uses none
  // up.
  const std::uint64_t id = state.take_elicitation_id();
  std::string text;
  // Empty parts are skipped together with their line feed: "Vantrel", "" and "Why" give
  // "Vantrel\nWhy", with no blank line between.
  for (const std::string* part : {&title, &subject, &message}) {
    if (part->empty()) continue;
    if (!text.empty()) text += '\n';
    text += *part;
  }
  auto reply = co_await state.client->request(id, to_compact(elicitation_request(id, text, fields)));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return read_elicitation_reply(reply->view(), fields);
}

}  // namespace

// Makes a text fit to show by dropping controls and direction marks. A max_scalars of 0 means no
// limit.
std::string plain_text(std::string_view text, bool keep_line_feeds, std::size_t max_scalars) {
  std::string out;
  base::unicode::for_each_scalar(text, [&](char32_t c, std::string_view) {
    if (c == '\n' && keep_line_feeds) {
      out += '\n';
    } else if (c == '\n' || c == '\t' || c == '\r') {
      // A space and not nothing, so that separated words stay apart: "MY\nKEY" on one line gives
      // "MY KEY".
      out += ' ';
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || bidi_control(c) || c == 0x2028 || c == 0x2029) {
      // dropped: nothing that moves the text around or hides part of it
    } else {
      append_utf8(out, c);
    }
  });
  // The limit counts scalars, not bytes, and the ellipsis takes one place: 300 letters with a
  // limit of 200 become 199 letters and "…", while exactly 200 stay whole.
  if (max_scalars > 0 && base::unicode::scalar_count(out) > max_scalars) {
    out = std::string(base::unicode::truncate_scalars(out, max_scalars - 1)) + "…";
  }
  return out;
}

// Line feeds are not kept, so the model's words stay on the one quoted line and cannot start a
// line that looks like the system's own. A text that is blank after cleaning gives an empty
// string, without lead or quotes.
std::string from_model(Locale locale, std::string_view text) {
  const std::string clean = plain_text(text, false, kMaxModelText);
  if (base::unicode::trim(clean).empty()) return {};
  return std::string(strings(locale).agent_says) + "\u201C" + clean + "\u201D";
}

std::string one_line(std::string_view text) { return plain_text(text, false, 200); }

std::vector<std::string> dialog_argv(DialogProgram program, bool masked, std::string_view title,
                                     std::string_view text) {
  if (program == DialogProgram::Zenity) {
    // The "=" form: a text that starts with "-" is never read as an option.
    std::vector<std::string> argv{"zenity", "--entry"};
    if (masked) argv.push_back("--hide-text");
    argv.push_back("--text=" + zenity_text(text));
    argv.push_back("--title=" + std::string(title));
    return argv;
  }
  return {"kdialog", masked ? "--password" : "--inputbox", kdialog_text(text), "--title", std::string(title)};
}

Value elicitation_request(std::uint64_t id, std::string_view message, const std::vector<CaptureSpec>& fields) {
  const PromptStrings& s = strings(detect_locale());
  Object properties;
  Array required;
  for (const CaptureSpec& f : fields) {
    // No "password" format: it is not one the protocol knows, and clients
    // refuse the whole request for it.
    Object p{{"type", "string"}, {"title", f.title}};
    // The field's own hint comes first; without one, a masked field warns against pasting and any
    // other says how it is stored.
    p.emplace("description", f.hint ? *f.hint : std::string(f.masked ? s.no_paste : s.stored_short));
    // The schema tells the client that an empty value will not do, which matches
    // read_elicitation_reply, where an empty required value is an error.
    if (f.required) {
      p.emplace("minLength", 1);
      required.emplace_back(f.name);
    }
    properties.insert_or_assign(f.name, Value(std::move(p)));
  }
  Value schema = Value::object(
      {{"properties", Value(std::move(properties))}, {"required", Value(std::move(required))}, {"type", "object"}});
  return Value::object({{"id", Value(id)},
                        {"jsonrpc", "2.0"},
                        {"method", "elicitation/create"},
                        {"params", Value::object({{"message", message}, {"requestedSchema", std::move(schema)}})}});
}

PromptResult read_elicitation_reply(std::string_view reply, const std::vector<CaptureSpec>& fields) {
  auto doc = base::json::Document::parse(reply);
  if (!doc) return std::unexpected(RpcError::internal("elicitation result: " + std::string(doc.error().message.view())));
  const base::json::Node& root = doc->root();
  // An error member decides the outcome even when a result is present as well.
  if (const base::json::Node* error = find_member(*doc, root, "error")) {
    return std::unexpected(RpcError::internal("elicitation failed: " + to_compact(from_node(*doc, *error))));
  }
  // A missing result is decoded from JSON null, so both cases have the same type and share the
  // check below.
  const base::json::Node* result = find_member(*doc, root, "result");
  auto read = result != nullptr ? base::json::from_node<ElicitResult>(*doc, *result)
                                : base::json::from_json<ElicitResult>("null");
  if (!read) return std::unexpected(RpcError::internal("elicitation result: " + std::string(read.error().message.view())));
  // The comparison is exact: "decline", "cancel" and even "Accept" all give the empty optional,
  // which means cancelled and not failed.
  if (read->action != "accept") return std::optional<Answers>();
  Answers answers;
  for (const CaptureSpec& f : fields) {
    const base::json::Node* v = read->content.node != nullptr ? find_member(*doc, *read->content.node, f.name) : nullptr;
    // A value of another type or an empty string counts as absent. An optional field is then left
    // out, while a required one fails the whole reply. Members that were not asked for are never
    // looked up.
    if (v != nullptr && v->type == base::json::Type::String && !v->str().empty()) {
      answers.emplace(f.name, base::SecretString(v->str().data(), v->str().size()));
    } else if (f.required) {
      return std::unexpected(RpcError::internal("elicitation accepted but returned no `" + f.name + "`"));
    }
  }
  return std::optional<Answers>(std::move(answers));
}

asio::awaitable<PromptResult> elicit_fields(ServerState& state, std::string title, std::string subject,
                                            std::string message, std::vector<CaptureSpec> fields) {
  // Nothing to ask counts as accepted with no answers, which differs from the empty optional of a
  // cancel.
  if (fields.empty()) co_return std::optional<Answers>(Answers{});
  const PromptStrings& s = strings(detect_locale());
  const std::size_t n = fields.size();
  Answers answers;
  for (std::size_t i = 0; i < n; ++i) {
    const CaptureSpec& f = fields[i];
    std::string dialog_title = title;
    // With two fields the first title reads "Vantrel · Step 1 of 2"; a single field keeps the bare
    // title.
    if (n > 1) {
      dialog_title += " · " + std::string(s.step) + " " + std::to_string(i + 1) + " " + std::string(s.of) + " " +
                      std::to_string(n);
    }
    std::string text;
    // Without a prompt of its own the field shows the message alone, as elicit_password relies on.
    if (!f.prompt) {
      text = message;
    } else {
      text = *f.prompt;
      if (!f.required) text += " " + std::string(s.optional_note);
      if (f.hint) text += "\n" + *f.hint;
      if (!subject.empty()) text += "\n" + subject;
      // The message is shown with the first field only, so later dialogs do not repeat it.
      if (i == 0 && !message.empty()) text += "\n" + message;
    }
    NativeAnswer got = co_await native_prompt(state, dialog_title, text, f.masked);
    // A cancel at any step drops the answers already collected.
    if (got.outcome == Native::Cancelled) co_return std::optional<Answers>();
    if (got.outcome == Native::Value) {
      answers.insert_or_assign(f.name, std::move(got.value));
      continue;
    }
    // Nothing from the first dialog: everything is asked through the client.
    if (i == 0) co_return co_await elicit_via_client(state, title, subject, message, fields);
  }
  co_return std::optional<Answers>(std::move(answers));
}

asio::awaitable<std::expected<std::optional<base::SecretString>, RpcError>> elicit_password(ServerState& state,
                                                                                          std::string title,
                                                                                          std::string message) {
  // No prompt and no hint, required and masked: the message becomes the text of a hidden-entry
  // dialog.
  std::vector<CaptureSpec> fields{{"value", "Value", std::nullopt, std::nullopt, true, true}};
  auto r = co_await elicit_fields(state, std::move(title), "", std::move(message), std::move(fields));
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (!*r) co_return std::optional<base::SecretString>();
  auto it = (*r)->find("value");
  // A missing answer is reported in the same way as a cancel, so the caller has a single "no
  // password" case.
  if (it == (*r)->end()) co_return std::optional<base::SecretString>();
  co_return std::optional<base::SecretString>(std::move(it->second));
}

}  // namespace tresk::mcp
