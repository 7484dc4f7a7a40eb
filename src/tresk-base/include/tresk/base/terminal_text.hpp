#pragma once
// Text on its way to a terminal. Whatever a program prints that came from a
// vault or from another process (names, directories, reasons, error
// details) goes through `escape_controls` first, so that it can neither move
// the cursor, rewrite a line, ring the bell nor reach the clipboard (OSC 52).

#include <string>
#include <string_view>

namespace tresk::base {

// What `escape_controls` does with line feeds and tabs: a printed block
// keeps them; a single field escapes them too, so that it cannot begin a
// line of its own.
enum class Breaks : bool { Escape, Keep };

// `text` with every C0 control, DEL and C1 control written as a visible
// escape (\n, \r, \t, \xNN; C1 as \u{NN}), and every byte of an ill-formed
// UTF-8 sequence as \xNN. Everything else is unchanged.
std::string escape_controls(std::string_view text, Breaks breaks = Breaks::Escape);
// The same, appended to `out`.
void append_escaped_controls(std::string& out, std::string_view text, Breaks breaks = Breaks::Escape);

}  // namespace tresk::base
