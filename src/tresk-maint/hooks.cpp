/*
 * Generates the shell wrappers that Claude Code starts as hooks, and registers their commands in
 * the text of its settings. with_hooks passes the text through with_one once per wrapper, each
 * round parsing afresh and making at most one change, then reads the registrations back with
 * registered_command. Nothing here touches the disk: text comes in, and new text or an error
 * message goes out. Writing and reading both use find_ours, so they agree on which entry is ours.
 */
#include "tresk/maint/hooks.hpp"

#include "json_edit.hpp"
#include "tresk/maint/install.hpp"

namespace tresk::maint::hooks {
namespace {

namespace json = base::json;
using install::sh_word;

// The PATH line puts `bin` first, so the hook script finds the installed programs before others of
// the same name. The :- default is needed because set -u would end the wrapper when PATH is unset.
// The script must be executable (-x) and owned by the user running the wrapper (-O), otherwise the
// wrapper exits 0. exec hands over the process with standard input still unread, and the script's
// exit status becomes the hook's.
std::string pre_bash(const std::filesystem::path& bin, const std::filesystem::path& hooks_dir) {
  return "#!/bin/sh\n"
         "# Written by `tresk install`: Claude Code's PreToolUse hook for Bash. The\n"
         "# hook's record goes, untouched, to the pre-command hook script below, which\n"
         "# asks tresk-exec's query modes whether the command may run. Without that\n"
         "# script the command runs.\n"
         "set -eu\n"
         "PATH=" + sh_word(bin.string()) + ":\"${PATH:-/usr/bin:/bin}\"\n"
         "export PATH\n"
         "hook=" + sh_word((hooks_dir / kPreBashHook).string()) + "\n"
         "if [ -x \"$hook\" ] && [ -O \"$hook\" ]; then\n"
         "  exec \"$hook\"\n"
         "fi\n"
         "exit 0\n";
}

// The program gets no arguments: it reads the record from the standard input it inherits through
// exec, and its status is the wrapper's.
std::string post_tool(const std::filesystem::path& bin) {
  return "#!/bin/sh\n"
         "# Written by `tresk install`: Claude Code's PostToolUse hook. tresk-scrub\n"
         "# masks the values this agent session resolved in the tool's output, and\n"
         "# withholds the output when it cannot.\n"
         "set -eu\n"
         "exec " + sh_word((bin / "tresk-scrub").string()) + "\n";
}

// The project directory is expanded when the hook runs, not at install time. :- falls back to the
// current directory when the variable is unset or empty, and the double quotes keep a path with
// spaces in one argument.
std::string session_start(const std::filesystem::path& bin) {
  return "#!/bin/sh\n"
         "# Written by `tresk install`: Claude Code's SessionStart hook. Refreshes the\n"
         "# project's list of available secrets (names, never values) and prints\n"
         "# nothing.\n"
         "set -eu\n"
         "exec " + sh_word((bin / "tresk").string()) +
         " manifest --best-effort --dir=\"${CLAUDE_PROJECT_DIR:-$PWD}\"\n";
}

// One element of an event's list, as written at the list's depth.
std::string entry_text(const Wrapper& w, std::string_view command) {
  std::string out = "{\n";
  // A wrapper with an empty matcher gets no "matcher" key at all, rather than an empty one.
  if (!w.matcher.empty()) out += "        \"matcher\": " + json_edit::quoted(w.matcher) + ",\n";
  out += "        \"hooks\": [\n"
         "          {\n"
         "            \"type\": \"command\",\n"
         "            \"command\": " + json_edit::quoted(command) + "\n"
         "          }\n"
         "        ]\n"
         "      }";
  return out;
}

// The first command under the event's list that names `file`. Elements of
// another shape are someone else's and are passed over.
std::expected<const json::Node*, std::string> find_ours(const json::Document& doc, const json::Node& list,
                                                        std::string_view file) {
  for (const auto& element : doc.children(list)) {
    if (element.type != json::Type::Object) continue;
    auto inner = json_edit::member(doc, element, "hooks");
    if (!inner) return std::unexpected(inner.error());
    if (*inner == nullptr || (*inner)->type != json::Type::Array) continue;
    for (const auto& hook : doc.children(**inner)) {
      if (hook.type != json::Type::Object) continue;
      auto command = json_edit::member(doc, hook, "command");
      if (!command) return std::unexpected(command.error());
      // The file name may stand anywhere in the command, so one registered under another home
      // directory is still recognised and gets updated instead of joined by a second entry.
      if (*command != nullptr && (*command)->type == json::Type::String &&
          (*command)->str().find(file) != std::string_view::npos) {
        return *command;
      }
    }
  }
  return nullptr;
}

// One step of with_hooks: `text` with the wrapper registered.
std::expected<std::string, std::string> with_one(std::string_view text, const Wrapper& w, std::string_view command) {
  auto doc = json_edit::parse_object(text);
  if (!doc) return std::unexpected(doc.error());
  const auto& root = doc->root();
  const std::string entry = entry_text(w, command);
  const std::string event_block = json_edit::quoted(w.event) + ": [\n      " + entry + "\n    ]";
  auto settings = json_edit::member(*doc, root, "hooks");
  if (!settings) return std::unexpected(settings.error());
  // The hooks object, the event's list and our entry can each be absent. The outermost absent one
  // is added together with everything inside it.
  if (*settings == nullptr) {
    return json_edit::append_child(text, *doc, root, "\"hooks\": {\n    " + event_block + "\n  }", "  ", "{", "}");
  }
  if ((*settings)->type != json::Type::Object) return std::unexpected(std::string("\"hooks\" is not an object"));
  auto list = json_edit::member(*doc, **settings, w.event);
  if (!list) return std::unexpected(list.error());
  if (*list == nullptr) return json_edit::append_child(text, *doc, **settings, event_block, "    ", "{", "}");
  if ((*list)->type != json::Type::Array) {
    return std::unexpected("\"hooks\".\"" + std::string(w.event) + "\" is not a list");
  }
  auto ours = find_ours(*doc, **list, w.file);
  if (!ours) return std::unexpected(ours.error());
  if (*ours == nullptr) return json_edit::append_child(text, *doc, **list, entry, "      ", "[", "]");
  std::string out(text);
  // start and end are offsets into `text` and take in the quotes, hence the quoted replacement.
  // Only this string changes, so the matcher, a timeout and neighbouring hooks stay. When the
  // command already matches, the text comes back byte for byte.
  if ((*ours)->str() != command) out.replace((*ours)->start, (*ours)->end - (*ours)->start, json_edit::quoted(command));
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> wrapper_scripts(const std::filesystem::path& bin,
                                                                 const std::filesystem::path& hooks_dir) {
  return {{std::string(kPreBash), pre_bash(bin, hooks_dir)},
          {std::string(kPostTool), post_tool(bin)},
          {std::string(kSessionStart), session_start(bin)}};
}

std::string hook_command(const std::filesystem::path& hooks_dir, std::string_view file) {
  return sh_word((hooks_dir / file).string());
}

std::expected<std::string, std::string> with_hooks(std::string_view text, const std::filesystem::path& hooks_dir) {
  // Blank text starts from "{}" and gets a final newline at the end. A file that already holds
  // "{}" gets none, since its ending is the user's.
  const bool fresh = json_edit::blank(text);
  std::string out = fresh ? std::string("{}") : std::string(text);
  // Each round works on the previous round's result, because an insertion shifts the offsets of
  // what follows. An error in one round drops the whole edit, so a partly registered text is not
  // returned.
  for (const auto& w : kWrappers) {
    auto next = with_one(out, w, hook_command(hooks_dir, w.file));
    if (!next) return std::unexpected(next.error());
    out = std::move(*next);
  }
  // Read back what is about to be written.
  for (const auto& w : kWrappers) {
    // An error, an absent registration and a different command all fail here: an empty optional
    // compares unequal to every string.
    auto again = registered_command(out, w.event, w.file);
    if (!again || *again != hook_command(hooks_dir, w.file)) {
      return std::unexpected(std::string("the edited file does not read back"));
    }
  }
  if (fresh) out += "\n";
  return out;
}

std::expected<std::optional<std::string>, std::string> registered_command(std::string_view text,
                                                                          std::string_view event,
                                                                          std::string_view file) {
  if (json_edit::blank(text)) return std::nullopt;
  auto doc = json_edit::parse_object(text);
  if (!doc) return std::unexpected(doc.error());
  auto settings = json_edit::member(*doc, doc->root(), "hooks");
  if (!settings) return std::unexpected(settings.error());
  // A shape that with_one refuses with an error counts here as not registered. Errors are kept for
  // text that cannot be parsed or a member that cannot be looked up.
  if (*settings == nullptr || (*settings)->type != json::Type::Object) return std::nullopt;
  auto list = json_edit::member(*doc, **settings, event);
  if (!list) return std::unexpected(list.error());
  if (*list == nullptr || (*list)->type != json::Type::Array) return std::nullopt;
  auto ours = find_ours(*doc, **list, file);
  if (!ours) return std::unexpected(ours.error());
  if (*ours == nullptr) return std::nullopt;
  // Copied into a string, because the node belongs to `doc`, which ends with this call.
  return std::string((*ours)->str());
}

}  // namespace tresk::maint::hooks
