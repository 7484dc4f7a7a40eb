/*
 * Builds the help pages, usage lines, usage errors and version line as strings from the grammar
 * table, reading the environment for the values of env options. A Path runs from the root to the
 * command in question and must not be empty, since its ends are read unchecked. For a page, each
 * argument becomes an Entry, and section lays the entries out as aligned lines in the short form
 * or indented paragraphs in the long one. The usage line, the option list and the hint about the
 * other form share one choice of visible options, so they agree.
 */
#include "help.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "values.hpp"

namespace tresk::cli::help {
namespace {

using grammar::ArgSpec;
using grammar::CommandSpec;
using grammar::Form;

constexpr std::string_view kIndent = "          ";  // long-form paragraphs

// Joins the names with spaces, as in "tresk party add".
std::string command_name(Path path) {
  std::string out;
  for (const CommandSpec* c : path) {
    if (!out.empty()) out += ' ';
    out += c->name;
  }
  return out;
}

// The full stop is added where more text follows, which is why the help texts in the table carry
// none.
std::string about(const CommandSpec& c, help::Form form) {
  std::string out(c.help);
  if (form == help::Form::Long && c.has_long_help()) {
    out += ".\n\n";
    out += c.more_help;
  }
  return out;
}

// The root's global options that a command below it shows: all but the hidden
// ones and those whose name the command declares itself.
std::vector<const ArgSpec*> options_of(Path path) {
  const CommandSpec& c = *path.back();
  std::vector<const ArgSpec*> out;
  for (const ArgSpec& a : c.args) {
    if (a.form != Form::Positional && !a.hidden) out.push_back(&a);
  }
  // On the root's own page its globals are already among its arguments; without this test they
  // would be listed twice.
  if (path.size() > 1) {
    for (const ArgSpec& g : path.front()->args) {
      if (g.global && !g.hidden && !c.find_long(grammar::long_name(g))) out.push_back(&g);
    }
  }
  return out;
}

std::vector<const ArgSpec*> positionals_of(const CommandSpec& c) {
  std::vector<const ArgSpec*> out;
  for (const ArgSpec& a : c.args) {
    if (a.form == Form::Positional) out.push_back(&a);
  }
  return out;
}

// A required NAME gives "<NAME>", an optional one "[NAME]", and one that takes several words adds
// "...".
std::string positional_form(const ArgSpec& a) {
  std::string name = grammar::value_name(a);
  std::string out = a.required ? "<" + name + ">" : "[" + name + "]";
  if (a.arity == grammar::Arity::OneOrMore) out += "...";
  return out;
}

std::string option_form(const ArgSpec& a) {
  // Four spaces are as wide as "-x, ", so long names line up whether or not there is a short one.
  std::string out = a.short_name ? std::string("-") + a.short_name + ", " : std::string("    ");
  out += "--" + grammar::long_name(a);
  if (a.takes_value()) out += " <" + grammar::value_name(a) + ">";
  return out;
}

// "[env: NAME=value]", or "[env: NAME]" where the value stays hidden.
std::string env_tag(const ArgSpec& a) {
  std::string out = "[env: " + std::string(a.env);
  // A hidden value is not even read. An unset variable is shown like an empty one.
  if (!a.hide_env_value) {
    const char* v = std::getenv(std::string(a.env).c_str());
    out += "=" + values::shown(v == nullptr ? "" : v);
  }
  return out + "]";
}

bool list_with_help(const ArgSpec& a) {
  // Lists of the Bool kind are left out, so their words stay in the bracketed note in both forms.
  return a.list != nullptr && a.list->has_help() && a.kind == grammar::Kind::List;
}

// The bracketed notes after an argument's help: its default, its possible
// values (in the long form, lists with help texts get a block instead) and
// its environment variable.
std::string tags(const ArgSpec& a, help::Form form) {
  std::vector<std::string> parts;
  if (!a.default_value.empty()) parts.push_back("[default: " + std::string(a.default_value) + "]");
  // In the long form, a list with help texts is left to values_block, so its values do not appear
  // twice.
  if (a.list != nullptr && !(form == help::Form::Long && list_with_help(a))) parts.push_back(values::possible_values(*a.list));
  if (!a.env.empty()) parts.push_back(env_tag(a));
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

std::string values_block(const grammar::ListRow& list) {
  std::size_t width = 0;
  for (const auto& e : list.entries) {
    // The 1 is for the colon. Names without help have no text to align and do not widen the
    // column.
    if (!e.help.empty()) width = std::max(width, e.name.size() + 1);
  }
  std::string out = std::string(kIndent) + "Possible values:";
  for (const auto& e : list.entries) {
    out += "\n" + std::string(kIndent) + "- " + std::string(e.name);
    if (!e.help.empty()) {
      std::string named = std::string(e.name) + ":";
      // With "all" and "fields" the width is 7: "all:" gets 7 - 4 + 1 = 4 spaces and "fields:"
      // gets one, so both texts start in the same column.
      out += ":" + std::string(width - named.size() + 1, ' ') + std::string(e.help);
    }
  }
  return out;
}

// One row of a section. The text for both forms is filled in, and section picks the one it needs.
struct Entry {
  std::string left;
  std::string text;                     // help text and tags, for the short form
  std::vector<std::string> paragraphs;  // for the long form
};

Entry entry(std::string left, const ArgSpec& a, help::Form form) {
  Entry e{std::move(left), {}, {}};
  const std::string t = tags(a, form);
  e.text = std::string(a.help);
  // The space goes in only when there is help text for the tags to follow.
  if (!t.empty()) e.text += (e.text.empty() ? "" : " ") + t;
  if (!a.help.empty()) e.paragraphs.push_back(std::string(kIndent) + std::string(a.help));
  if (!t.empty()) e.paragraphs.push_back(std::string(kIndent) + t);
  if (form == help::Form::Long && list_with_help(a)) e.paragraphs.push_back(values_block(*a.list));
  return e;
}

// For rows with no argument in the table behind them, such as sub-commands and the help flag.
Entry plain(std::string left, std::string text) {
  Entry e{std::move(left), text, {}};
  if (!text.empty()) e.paragraphs.push_back(std::string(kIndent) + text);
  return e;
}

void section(std::string& out, std::string_view heading, const std::vector<Entry>& entries, help::Form form) {
  // A section without entries leaves no heading behind.
  if (entries.empty()) return;
  out += "\n";
  out += heading;
  out += ":\n";
  if (form == help::Form::Long) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      out += "  " + entries[i].left + "\n";
      for (std::size_t p = 0; p < entries[i].paragraphs.size(); ++p) {
        if (p > 0) out += "\n";
        out += entries[i].paragraphs[p] + "\n";
      }
      // A blank line separates entries but does not follow the last one, nor an entry that had no
      // paragraphs.
      if (i + 1 < entries.size() && !entries[i].paragraphs.empty()) out += "\n";
    }
    return;
  }
  std::size_t width = 0;
  for (const auto& e : entries) width = std::max(width, e.left.size());
  for (const auto& e : entries) {
    if (e.text.empty()) {
      out += "  " + e.left + "\n";
    } else {
      // The longest left part is followed by two spaces and shorter ones by more: next to "-V,
      // --version" (13), "-h, --help" (10) gets 13 - 10 + 2 = 5.
      out += "  " + e.left + std::string(width - e.left.size() + 2, ' ') + e.text + "\n";
    }
  }
}

// Tells whether --help would show more than -h: further help text, or a value list with a help
// text per value. It must follow the same conditions as about and entry, or the hint in page would
// mislead.
bool has_more_in_long_form(Path path) {
  if (path.back()->has_long_help()) return true;
  for (const ArgSpec* a : options_of(path)) {
    if (list_with_help(*a)) return true;
  }
  for (const ArgSpec* a : positionals_of(*path.back())) {
    if (list_with_help(*a)) return true;
  }
  return false;
}

}  // namespace

std::string usage(Path path) {
  const CommandSpec& c = *path.back();
  const std::string name = command_name(path);
  std::string options = " [OPTIONS]";
  for (const ArgSpec* a : options_of(path)) {
    // Required options are named on the usage line itself; the others are covered by [OPTIONS].
    if (a->required) options += " " + grammar::display_name(*a);
  }
  std::string args;
  for (const ArgSpec* a : positionals_of(c)) args += " " + positional_form(*a);
  if (c.subs.empty()) return "Usage: " + name + options + args;
  const std::string command = c.settings.sub_required ? " <COMMAND>" : " [COMMAND]";
  // Arguments and sub-commands exclude each other here, so each gets a line of its own. Seven
  // spaces match the width of "Usage: ".
  if (c.settings.args_conflict_with_subs && !args.empty()) {
    return "Usage: " + name + options + args + "\n       " + name + options + " <COMMAND>";
  }
  return "Usage: " + name + options + args + command;
}

std::string page(Path path, help::Form form) {
  const CommandSpec& c = *path.back();
  std::string out = about(c, form) + "\n\n" + usage(path) + "\n";

  std::vector<Entry> commands;
  for (const CommandSpec* s : c.subs) commands.push_back(plain(std::string(s->name), std::string(s->help)));
  // This row comes from here and not from the table, for each command that has sub-commands.
  if (!c.subs.empty()) commands.push_back(plain("help", "Print this message or the help of the given subcommand(s)"));
  std::size_t width = 0;
  for (const auto& e : commands) width = std::max(width, e.left.size());
  // Sub-commands are listed one per line in both forms.
  if (!commands.empty()) {
    out += "\nCommands:\n";
    for (const auto& e : commands) out += "  " + e.left + std::string(width - e.left.size() + 2, ' ') + e.text + "\n";
  }

  std::vector<Entry> arguments;
  for (const ArgSpec* a : positionals_of(c)) arguments.push_back(entry(positional_form(*a), *a, form));
  section(out, "Arguments", arguments, form);

  std::vector<Entry> options;
  for (const ArgSpec* a : options_of(path)) options.push_back(entry(option_form(*a), *a, form));
  std::string help_text = "Print help";
  if (has_more_in_long_form(path)) {
    // Points to the other form, and is left out when the long form has nothing to add.
    help_text += form == help::Form::Long ? " (see a summary with '-h')" : " (see more with '--help')";
  }
  options.push_back(plain("-h, --help", help_text));
  // The version flag is shown on the root's page, and there only if a version is declared.
  if (path.size() == 1 && !c.version.empty()) options.push_back(plain("-V, --version", "Print version"));
  section(out, "Options", options, form);
  return out;
}

// The usage line is that of the command where parsing failed, as given by the path.
std::string usage_error(Path path, std::string_view message) {
  return "error: " + std::string(message) + "\n\n" + usage(path) + "\n\nFor more information, try '--help'.\n";
}

// Gives one line, such as "tresk 1.8.0".
std::string version(const CommandSpec& root) { return std::string(root.name) + " " + std::string(root.version) + "\n"; }

}  // namespace tresk::cli::help
