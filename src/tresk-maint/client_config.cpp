/*
 * Adds, removes or reads one server entry in a client's configuration text, either JSON or TOML,
 * and applies such edits to files. The text functions pick the format and work on strings alone;
 * edit_file takes one of them as a callback, resolves the real file, and writes only if the text
 * changed. Parsed documents serve to locate and verify, while the change is made in the original
 * text, so the user's own layout survives. An edit that cannot be confirmed by parsing the result
 * is returned as an error, and the file stays as it was.
 */
#include "tresk/maint/client_config.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

// Makes toml::parse return a result holding either a table or an error instead of throwing, which
// parse_toml relies on. It has to be defined before the header is included.
#define TOML_EXCEPTIONS 0
// toml++'s internal assertions abort the process on some malformed input in
// builds without NDEBUG; the parser reports such input as an error itself, so
// it runs the same way in every build.
#define TOML_ASSERT(expr) static_cast<void>(0)
#include <toml++/toml.h>

#include "tresk/base/fs.hpp"
#include "tresk/base/json_document.hpp"
#include "tresk/base/json_writer.hpp"
#include "json_edit.hpp"

namespace tresk::maint::client_config {
namespace {

namespace json = base::json;
using json_edit::blank;
using json_edit::member;
using json_edit::parse_object;

std::string quoted_json(std::string_view s) { return json_edit::quoted(s); }

// The entry as it is written inside an object indented by `indent`.
std::string json_entry(const std::filesystem::path& command, std::string_view indent) {
  // The opening brace has no indent because it follows the key on the same line. With an indent of
  // four spaces, "command" starts at column six and the closing brace at column four.
  std::string out = "{\n";
  out += std::string(indent) + "  \"command\": " + quoted_json(command.string()) + ",\n";
  out += std::string(indent) + "  \"args\": []\n";
  out += std::string(indent) + "}";
  return out;
}

// Start of the key of the member that follows `after` (a value's end).
std::size_t next_key_start(std::string_view text, std::size_t after) {
  // `after` must lie outside any string, so that the first quote found opens a key. If no quote
  // follows, the result is the text's size.
  std::size_t i = after;
  while (i < text.size() && text[i] != '"') ++i;
  return i;
}

// Inserts at the innermost level that already exists: a whole document for blank text, a new
// "mcpServers" object, a new member in it, or a replaced value.
std::expected<std::string, std::string> json_with(std::string_view text, const std::filesystem::path& command) {
  if (blank(text)) {
    return "{\n  \"mcpServers\": {\n    " + quoted_json(kServerName) + ": " + json_entry(command, "    ") + "\n  }\n}\n";
  }
  auto doc = parse_object(text);
  if (!doc) return std::unexpected(doc.error());
  const auto& root = doc->root();
  // `member` has two layers of result: an error, or a pointer that is null when the key is absent.
  // Both have to be checked before the node is used.
  auto servers = member(*doc, root, "mcpServers");
  if (!servers) return std::unexpected(servers.error());
  const std::string ours = quoted_json(kServerName) + ": " + json_entry(command, "    ");
  if (*servers == nullptr) {
    return json_edit::append_child(text, *doc, root, "\"mcpServers\": {\n    " + ours + "\n  }", "  ", "{", "}");
  }
  const json::Node& obj = **servers;
  // A value of another type is the user's data, so it is refused and not overwritten.
  if (obj.type != json::Type::Object) return std::unexpected(std::string("\"mcpServers\" is not an object"));
  auto existing = member(*doc, obj, kServerName);
  if (!existing) return std::unexpected(existing.error());
  if (*existing == nullptr) return json_edit::append_child(text, *doc, obj, ours, "    ", "{", "}");
  std::string out(text);
  // The whole old value is replaced, whatever its type, so other fields inside the old entry go
  // with it. The key and the text around it stay.
  out.replace((*existing)->start, (*existing)->end - (*existing)->start, json_entry(command, "    "));
  return out;
}

// With no entry to remove, the text comes back unchanged, which edit_file takes as nothing to
// write.
std::expected<std::string, std::string> json_without(std::string_view text) {
  if (blank(text)) return std::string(text);
  auto doc = parse_object(text);
  if (!doc) return std::unexpected(doc.error());
  auto servers = member(*doc, doc->root(), "mcpServers");
  if (!servers) return std::unexpected(servers.error());
  if (*servers == nullptr || (*servers)->type != json::Type::Object) return std::string(text);
  const json::Node& obj = **servers;
  const auto children = doc->children(obj);
  // The child count doubles as "not found", since no valid index reaches it.
  std::size_t index = children.size();
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (children[i].key() == kServerName) index = i;
  }
  if (index == children.size()) return std::string(text);
  std::string out(text);
  if (children.size() == 1) {
    // With a single member there is no comma to care for; the object is emptied but its
    // "mcpServers" key remains.
    out.replace(obj.start, obj.end - obj.start, "{}");
  } else if (index > 0) {
    // Cutting from the end of the previous value takes the comma before our entry along. `"a": 1,
    // "vantrel": {}, "b": 2` becomes `"a": 1, "b": 2`.
    out.erase(children[index - 1].end, children[index].end - children[index - 1].end);
  } else {
    // The first of several members has no comma before it, so the cut runs from its key to the
    // next key. That removes the comma after it and puts the next key in its place, with the
    // indentation kept.
    const auto from = next_key_start(text, obj.start + 1);
    const auto to = next_key_start(text, children[0].end);
    out.erase(from, to - from);
  }
  return out;
}

// An empty optional means no command is registered, while an error means the text could not be
// read. An entry of an unexpected type counts as not registered.
std::expected<std::optional<std::string>, std::string> json_command(std::string_view text) {
  if (blank(text)) return std::nullopt;
  auto doc = parse_object(text);
  if (!doc) return std::unexpected(doc.error());
  auto servers = member(*doc, doc->root(), "mcpServers");
  if (!servers) return std::unexpected(servers.error());
  if (*servers == nullptr || (*servers)->type != json::Type::Object) return std::nullopt;
  auto entry = member(*doc, **servers, kServerName);
  if (!entry) return std::unexpected(entry.error());
  if (*entry == nullptr || (*entry)->type != json::Type::Object) return std::nullopt;
  auto command = member(*doc, **entry, "command");
  if (!command) return std::unexpected(command.error());
  if (*command == nullptr || (*command)->type != json::Type::String) return std::nullopt;
  return std::string((*command)->str());
}

// --- TOML: the `[mcp_servers.vantrel]` table -------------------------------

constexpr std::string_view kTomlHeader = "[mcp_servers.vantrel]";

std::string trim(std::string_view s) {
  // The result is empty if the text holds nothing but whitespace, so callers need no separate
  // check.
  const auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return {};
  const auto b = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(a, b - a + 1));
}

// The table header line without a trailing comment.
std::string header_of(std::string_view line) {
  std::string t = trim(line);
  if (!t.starts_with("[")) return {};
  const auto close = t.find(']');
  if (close == std::string::npos) return {};
  auto rest = trim(std::string_view(t).substr(close + 1));
  // Text after the bracket other than a comment means this is no table header. A line such as
  // `["a", "b"],` inside a multi-line array is ruled out here.
  if (!rest.empty() && !rest.starts_with("#")) return {};
  std::string head = t.substr(0, close + 1);
  // TOML allows blanks around the parts of a header, so `[ mcp_servers . vantrel ]` is reduced to
  // the form of kTomlHeader before it is compared.
  std::erase_if(head, [](char c) { return c == ' ' || c == '\t'; });
  return head;
}

// A half-open byte range in the text; a `begin` of npos means the table was not found.
struct Section {
  std::size_t begin = std::string::npos;
  std::size_t end = std::string::npos;
};

// The lines of our table: its header up to the next header that is not one
// of its own sub-tables.
Section find_section(std::string_view text) {
  Section s;
  std::size_t at = 0;
  while (at < text.size()) {
    auto nl = text.find('\n', at);
    // Includes the newline, so a section covers whole lines. A last line without a newline ends at
    // the text's size.
    const std::size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    const auto head = header_of(text.substr(at, next - at));
    if (s.begin == std::string::npos) {
      if (head == kTomlHeader) s.begin = at;
    } else if (!head.empty() && !head.starts_with("[mcp_servers.vantrel.")) {
      s.end = at;
      return s;
    }
    at = next;
  }
  if (s.begin != std::string::npos) s.end = text.size();
  return s;
}

std::expected<toml::table, std::string> parse_toml(std::string_view text) {
  auto parsed = toml::parse(text);
  if (!parsed) {
    std::ostringstream msg;
    msg << parsed.error().description() << " at line " << parsed.error().source().begin.line;
    return std::unexpected(msg.str());
  }
  return std::move(parsed).table();
}

void drop_ours(toml::table& t) {
  if (auto* servers = t["mcp_servers"].as_table()) {
    servers->erase(kServerName);
    // Adding the first server also creates the parent table. Unless an emptied parent is dropped
    // too, the before and after tables would differ and the edit would be refused.
    if (servers->empty()) t.erase("mcp_servers");
  }
}

std::string toml_section(const std::filesystem::path& command) {
  // The JSON quoting helper is used for a TOML string here; toml_with reads the command back and
  // compares it, so a path that does not survive the quoting is refused.
  return std::string(kTomlHeader) + "\ncommand = " + quoted_json(command.string()) + "\nargs = []\n";
}

// Everything but our table must read the same before and after.
std::expected<std::string, std::string> checked_toml(std::string_view before, std::string after) {
  // The section is found line by line, without knowledge of strings or other ways to write a
  // table. Comparing the parsed tables catches a cut that touched other data. Comments and spacing
  // are not part of this comparison.
  auto old_table = parse_toml(before);
  if (!old_table) return std::unexpected(old_table.error());
  auto new_table = parse_toml(after);
  if (!new_table) return std::unexpected("the edited file does not read back: " + new_table.error());
  drop_ours(*old_table);
  drop_ours(*new_table);
  if (*old_table != *new_table) {
    return std::unexpected(std::string("the server table is written in a form this editor does not change"));
  }
  return after;
}

std::expected<std::string, std::string> toml_with(std::string_view text, const std::filesystem::path& command) {
  const auto section = find_section(text);
  std::string out(text);
  if (section.begin != std::string::npos) {
    // The old section reached up to the next header, including any blank line before it, so a
    // newline is added to keep the two tables apart.
    out.replace(section.begin, section.end - section.begin, toml_section(command) + (section.end < text.size() ? "\n" : ""));
  } else {
    // Ends an unfinished last line, then adds a blank line: "a = 1" becomes "a = 1\n\n" before the
    // table. An empty file gets neither.
    if (!out.empty() && !out.ends_with("\n")) out += "\n";
    if (!out.empty()) out += "\n";
    out += toml_section(command);
  }
  auto checked = checked_toml(text, std::move(out));
  if (!checked) return checked;
  // checked_toml leaves our own table out of its comparison, so the command itself is verified
  // here.
  auto table = parse_toml(*checked);
  if (!table || (*table)["mcp_servers"][kServerName]["command"].value_or(std::string()) != command.string()) {
    return std::unexpected(std::string("the server table is written in a form this editor does not change"));
  }
  return checked;
}

std::expected<std::string, std::string> toml_without(std::string_view text) {
  const auto section = find_section(text);
  if (section.begin == std::string::npos) {
    // The text is parsed even though there is no section to cut, so a malformed file gives an
    // error and not a plain "unchanged".
    if (auto t = parse_toml(text); !t) return std::unexpected(t.error());
    return std::string(text);
  }
  std::string out(text);
  // The loop after the cut drops blank lines left at the end, such as the separator toml_with
  // adds, so "a = 1\n" reads the same after adding and removing the table.
  out.erase(section.begin, section.end - section.begin);
  while (out.ends_with("\n\n")) out.pop_back();
  return checked_toml(text, std::move(out));
}

std::expected<std::optional<std::string>, std::string> toml_command(std::string_view text) {
  auto table = parse_toml(text);
  if (!table) return std::unexpected(table.error());
  // Looking up a missing key gives an empty view, so an absent table, an absent entry or a command
  // that is not a string all end in the empty optional.
  if (auto command = (*table)["mcp_servers"][kServerName]["command"].value<std::string>()) return *command;
  return std::nullopt;
}

}  // namespace

std::string server_entry_json(const std::filesystem::path& command) {
  // The same text json_with produces for a blank file; a change to one layout has to be made in
  // both.
  return "{\n  \"mcpServers\": {\n    " + quoted_json(kServerName) + ": " + json_entry(command, "    ") + "\n  }\n}\n";
}

std::expected<std::string, std::string> with_server(Format format, std::string_view text,
                                                    const std::filesystem::path& command) {
  // TOML returns early because toml_with already does its own reading back.
  if (format == Format::CodexToml) return toml_with(text, command);
  auto out = json_with(text, command);
  if (out) {
    // Read back what is about to be written.
    if (auto again = json_command(*out); !again || *again != command.string()) {
      return std::unexpected(std::string("the edited file does not read back"));
    }
  }
  return out;
}

std::expected<std::string, std::string> without_server(Format format, std::string_view text) {
  if (format == Format::CodexToml) return toml_without(text);
  auto out = json_without(text);
  // Blank text is a valid outcome here but not a JSON object, so it skips the parse.
  if (out && !blank(*out)) {
    if (auto again = parse_object(*out); !again) return std::unexpected("the edited file does not read back: " + again.error());
  }
  return out;
}

std::expected<std::optional<std::string>, std::string> server_command(Format format, std::string_view text) {
  if (format == Format::CodexToml) return toml_command(text);
  return json_command(text);
}

// Returns the file an edit should be written to. For a symbolic link that is the file behind it,
// so the link itself stays in place.
std::expected<std::filesystem::path, base::Error> write_target(const std::filesystem::path& path) {
  struct stat st {};
  // lstat describes the link itself, where stat would follow it and hide that there is one.
  if (::lstat(path.c_str(), &st) != 0) {
    // A missing file is no error, since edit_file can create it.
    if (errno == ENOENT) return path;
    return std::unexpected(base::Error("inspecting " + path.string(), {errno, std::system_category()}));
  }
  std::filesystem::path target = path;
  if (S_ISLNK(st.st_mode)) {
    std::error_code code;
    target = std::filesystem::canonical(path, code);
    // stat refills `st`, so the type and owner checks below judge the link's target and not the
    // link.
    if (code || ::stat(target.c_str(), &st) != 0) {
      return std::unexpected(base::Error(path.string() + " is a symbolic link to nothing; not written"));
    }
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(base::Error(path.string() + " is not a regular file; not written"));
  if (st.st_uid != ::geteuid()) {
    return std::unexpected(base::Error(path.string() + " belongs to another user; not written"));
  }
  return target;
}

// Returns true if the file was written and false if the edit changed nothing. The steps are
// ordered so that a refused target or a failed edit ends the call before anything on disk is
// touched.
std::expected<bool, base::Error> edit_file(
    const std::filesystem::path& path,
    const std::function<std::expected<std::string, std::string>(std::string_view)>& edit) {
  auto target = write_target(path);
  if (!target) return std::unexpected(std::move(target.error()));
  std::string before;
  // A new file is readable and writable by its owner only; an existing one keeps its own mode.
  mode_t mode = 0600;
  // If the file does not exist, the edit receives empty text.
  if (struct stat st {}; ::stat(target->c_str(), &st) == 0) {
    auto text = base::fs::read_file(*target);
    if (!text) return std::unexpected(base::Error(text.error().message(), text.error().code));
    before = std::move(*text);
    mode = st.st_mode & 07777;
  }
  auto after = edit(before);
  if (!after) return std::unexpected(base::Error(path.string() + ": " + after.error() + "; not changed"));
  // Leaves an unchanged file alone, and also means that removing an entry from a missing file does
  // not create one.
  if (*after == before) return false;
  // Directories are created only once there is something to write. A bare file name has an empty
  // parent, which needs no creating.
  if (auto dir = target->parent_path(); !dir.empty()) {
    std::error_code code;
    std::filesystem::create_directories(dir, code);
    if (code) return std::unexpected(base::Error("creating " + dir.string() + ": " + code.message(), code));
  }
  if (auto w = base::fs::write_file_atomic(*target, *after, {.mode = mode}); !w) {
    return std::unexpected(base::Error(w.error().message(), w.error().code));
  }
  return true;
}

}  // namespace tresk::maint::client_config
