/*
 * Keeps an error as a chain of links, outermost context first and root cause last, and renders it
 * in the style of each program. Context goes in at the front and a cause at the back, so reading
 * the chain forwards runs from general to specific. Codes serve the search in has(), while
 * rendering uses the messages alone. render_report reads the first link unchecked, so the chain
 * must not be empty, as it may be after a move.
 */
#include "tresk/base/error.hpp"

namespace tresk::base {

Error::Error(std::string message, std::error_code code) { chain_.push_back(Link{std::move(message), code}); }

Error Error::context(std::string message) && {
  // The new link carries no code, so has() passes over it and still finds the codes further in.
  chain_.insert(chain_.begin(), Link{std::move(message), {}});
  return std::move(*this);
}

Error Error::context(std::string message) const& {
  // Works on a copy so the original chain stays as it was. The std::move below selects the &&
  // overload; without it this function would call itself without end.
  Error copy = *this;
  return std::move(copy).context(std::move(message));
}

Error Error::caused_by(std::string message, std::error_code code) && {
  chain_.push_back(Link{std::move(message), code});
  return std::move(*this);
}

bool Error::has(std::errc condition) const {
  const auto wanted = std::make_error_condition(condition);
  for (const auto& link : chain_) {
    // A link without an error is skipped. Comparing with a condition rather than a code lets
    // equivalent codes from other categories match.
    if (link.code && link.code == wanted) return true;
  }
  return false;
}

namespace {

// Continuation lines of a multi-line message line up under its first line.
void append_indented(std::string& out, std::string_view text, std::size_t indent) {
  std::size_t pos = 0;
  while (true) {
    const auto nl = text.find('\n', pos);
    // Copies up to and including the newline, so "a\nb" with indent 4 becomes "a\n    b". After a
    // final newline pos equals the size, which substr still accepts.
    out.append(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos + 1));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
    out.append(indent, ' ');
  }
}

}  // namespace

std::string Error::render_report() const {
  std::string out = "Error: ";
  // 7 is the width of "Error: ".
  append_indented(out, chain_.front().message, 7);
  out.push_back('\n');
  if (chain_.size() == 1) return out;
  out += "\nCaused by:\n";
  // A single cause is printed without a number.
  if (chain_.size() == 2) {
    out += "    ";
    append_indented(out, chain_[1].message, 4);
    out.push_back('\n');
    return out;
  }
  for (std::size_t i = 1; i < chain_.size(); ++i) {
    // Numbers start at 0 for chain_[1]. The label is measured because it widens from 7 to 8
    // characters at number 10.
    const std::string label = "    " + std::to_string(i - 1) + ": ";
    out += label;
    append_indented(out, chain_[i].message, label.size());
    out.push_back('\n');
  }
  return out;
}

std::string Error::render_joined() const {
  std::string out;
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    if (i != 0) out += ": ";
    out += chain_[i].message;
  }
  return out;
}

std::string render_for(Program program, const Error& error) {
  switch (program) {
    case Program::treskd:
    case Program::tresk_mcp: return error.render_report();
    case Program::tresk: return "error: " + error.render_joined() + "\n";
    case Program::tresk_exec: return "tresk-exec: " + error.render_joined() + "\n";
    case Program::tresk_scrub: return "tresk-scrub: " + error.render_joined() + "\n";
  }
  // Reached when the value matches no case above.
  return error.render_report();
}

int exit_status_for(Program program) {
  switch (program) {
    case Program::treskd:
    case Program::tresk_mcp:
    case Program::tresk: return 1;
    case Program::tresk_exec: return 2;
    case Program::tresk_scrub: return 0;
  }
  return 1;
}

}  // namespace tresk::base
