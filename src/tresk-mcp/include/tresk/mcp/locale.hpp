#pragma once
// The language of the prompts the user sees: English or Spanish, chosen
// from the environment at every prompt. Texts for the model stay English.

#include <optional>
#include <string>
#include <string_view>

namespace tresk::mcp {

enum class Locale { English, Spanish };

// TRESK_LANG, LC_ALL, LC_MESSAGES, LANG: the first one set to something
// other than empty, "C" or "POSIX" decides; "es…" is Spanish.
Locale detect_locale();

// The prompt texts of one language; "{}" is replaced by the caller.
struct PromptStrings {
  std::string_view enter_your;
  std::string_view for_name;
  std::string_view optional_note;
  std::string_view stored_note;
  std::string_view step;
  std::string_view of;
  std::string_view no_paste;
  std::string_view stored_short;
  // Leads what the model wrote in a prompt, so that the user can tell it
  // from the system's own words.
  std::string_view agent_says;
};

const PromptStrings& strings(Locale locale);

// The Spanish label of a sub-field's localisation key, else `label`.
std::string localized_label(Locale locale, const std::optional<std::string_view>& key, std::string_view label);

// `pattern` with every "{}" replaced by `value`.
std::string fill(std::string_view pattern, std::string_view value);

}  // namespace tresk::mcp
