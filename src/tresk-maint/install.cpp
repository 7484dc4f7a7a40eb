/*
 * Pure functions turn paths and digests into finished strings, so no state is shared and no call
 * order matters. Two quoting schemes carry the risk: unit_file passes its paths through unit_word
 * for systemd, while session_script passes its path through sh_word for the shell, and the two are
 * not interchangeable. exec_start_words reads a finished unit back and must undo exactly what
 * unit_word does, so those two have to change together.
 */
#include "tresk/maint/install.hpp"

#include "tresk/base/json_writer.hpp"

namespace tresk::maint::install {

Layout layout_for(const std::filesystem::path& home) {
  return {home / ".local/bin", home / ".config/systemd/user" / kUnitName, home / ".tresk", home / ".claude.json",
          home / ".tresk/hooks", home / ".claude/settings.json"};
}

std::string unit_word(std::string_view word) {
  std::string body;
  // An empty word must be quoted, or it would vanish from the command line and shift the arguments
  // after it.
  bool quote = word.empty();
  for (char c : word) {
    switch (c) {
      case '%':
        body += "%%";
        break;
      case '$':
        body += "$$";
        break;
      case '\\':
        body += "\\\\";
        quote = true;
        break;
      case '"':
        body += "\\\"";
        quote = true;
        break;
      case ' ':
      case '\t':
      case '\'':
      case ';':
        body.push_back(c);
        quote = true;
        break;
      default:
        body.push_back(c);
    }
  }
  return quote ? "\"" + body + "\"" : body;
}

std::vector<std::string> exec_start_words(std::string_view unit) {
  const auto at = unit.find("\nExecStart=");
  if (at == std::string_view::npos) return {};
  // 11 is the length of the search text, whose leading line feed ties the match to the start of a
  // line.
  auto line = unit.substr(at + 11);
  line = line.substr(0, line.find('\n'));
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i == line.size()) break;
    std::string w;
    const bool quoted = line[i] == '"';
    if (quoted) ++i;
    while (i < line.size() && (quoted ? line[i] != '"' : line[i] != ' ')) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        w.push_back(line[++i]);
      } else if ((line[i] == '%' || line[i] == '$') && i + 1 < line.size() && line[i + 1] == line[i]) {
        // One character of a doubled pair is kept: this i++ and the ++i below step over both, so
        // 50%% reads back as 50%.
        w.push_back(line[i++]);
      } else {
        w.push_back(line[i]);
      }
      ++i;
    }
    // Without a closing quote this leaves i one past line.size(), which the outer loop's < still
    // stops on.
    if (quoted) ++i;
    words.push_back(std::move(w));
  }
  return words;
}

std::string unit_file(const std::filesystem::path& treskd, const std::filesystem::path& socket,
                      std::uint64_t idle_lock_secs) {
  std::string out =
      "# Written by `tresk install`.\n"
      "[Unit]\n"
      "Description=Vantrel secrets daemon (treskd)\n\n"
      "[Service]\n";
  // Only the two paths can hold characters that need escaping; the flags and the decimal number
  // are plain words already.
  out += "ExecStart=" + unit_word(treskd.string()) + " --foreground --socket " + unit_word(socket.string()) +
         " --idle-lock-secs " + std::to_string(idle_lock_secs) + "\n";
  out +=
      "Restart=on-failure\n"
      "\n[Install]\n"
      "WantedBy=default.target\n";
  return out;
}

std::string sh_word(std::string_view word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  quoted += "'";
  return quoted;
}

std::string session_script(const std::filesystem::path& tresk) {
  // The path is quoted once, in the assignment; the script then uses "$TRESK" in double quotes, so
  // spaces survive there too. If status prints no locked line, grep fails, the if takes no branch
  // and the script exits with 0.
  const std::string quoted = sh_word(tresk.string());
  return "#!/bin/sh\n"
         "# Written by `tresk install`: run at login, unlocks the vault when the daemon\n"
         "# reports it locked (the passphrase comes from the OS keystore, or a prompt).\n"
         "TRESK=" + quoted + "\n"
         "if \"$TRESK\" status 2>/dev/null | grep -Eq '^state:[[:space:]]+locked'; then\n"
         "  exec \"$TRESK\" unlock\n"
         "fi\n";
}

std::string baseline_json(const std::vector<std::pair<std::string, std::string>>& digests) {
  std::string out;
  base::json::Writer<std::string> w(out, true);
  w.begin_object();
  w.key("version");
  w.uint(1);
  w.key("binaries");
  w.begin_object();
  for (const auto& [name, digest] : digests) {
    w.key(name);
    w.string(digest);
  }
  w.end_object();
  w.end_object();
  out += "\n";
  return out;
}

}  // namespace tresk::maint::install
