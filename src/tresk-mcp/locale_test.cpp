/*
 * Checks the language choice against a table of environments, then label lookup, fixed texts and
 * placeholder filling against literal results. The first test changes the process environment
 * through ScopedEnv, four variables per row; the second passes its Locale in directly.
 */
#include "tresk/mcp/locale.hpp"

#include <gtest/gtest.h>

#include "tresk/base/testing/scoped_env.hpp"

namespace tresk::mcp {
namespace {

using base::testing::ScopedEnv;

TEST(Locale, FirstMeaningfulVariableDecides) {
  struct Case {
    std::optional<std::string> tresk_lang, lc_all, lc_messages, lang;
    Locale want;
  };
  // Rows cover both skipping and stopping: three spaces in TRESK_LANG fall through to LANG, while
  // a lone e is too short for Spanish yet still ends the search with English. In the \xff row the
  // literal is split because e is a hex digit and would be read into the escape.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "es_ES.UTF-8", Locale::Spanish},
      {"en", std::nullopt, std::nullopt, "es_ES.UTF-8", Locale::English},
      {"ES", std::nullopt, std::nullopt, std::nullopt, Locale::Spanish},
      {"e", std::nullopt, std::nullopt, std::nullopt, Locale::English},
      {std::nullopt, "C", std::nullopt, "es_MX", Locale::Spanish},
      {std::nullopt, "POSIX", "es", std::nullopt, Locale::Spanish},
      {std::nullopt, "C.UTF-8", std::nullopt, "es_MX", Locale::English},
      {"   ", std::nullopt, std::nullopt, "es_AR", Locale::Spanish},
      {"", "", "", "", Locale::English},
      {"  es  ", std::nullopt, std::nullopt, std::nullopt, Locale::Spanish},
      {"\xff" "es", std::nullopt, std::nullopt, "es", Locale::Spanish},  // not UTF-8: skipped
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, Locale::English},
  };
  for (const Case& c : cases) {
    // All four variables are covered in each round, those without a value included, so that the
    // machine's own LANG or LC_ALL does not decide a row.
    ScopedEnv a("TRESK_LANG", c.tresk_lang);
    ScopedEnv b("LC_ALL", c.lc_all);
    ScopedEnv d("LC_MESSAGES", c.lc_messages);
    ScopedEnv e("LANG", c.lang);
    EXPECT_EQ(detect_locale(), c.want) << c.tresk_lang.value_or("-") << " " << c.lc_all.value_or("-") << " "
                                       << c.lang.value_or("-");
  }
}

TEST(Locale, LabelsAndTexts) {
  EXPECT_EQ(localized_label(Locale::Spanish, "secrets.field.username", "anything"), "Usuario / correo");
  EXPECT_EQ(localized_label(Locale::Spanish, "secrets.field.value", "Value"), "Valor");
  EXPECT_EQ(localized_label(Locale::Spanish, std::nullopt, "Mine"), "Mine");
  EXPECT_EQ(localized_label(Locale::English, "secrets.field.username", "Username / email"), "Username / email");
  EXPECT_EQ(localized_label(Locale::Spanish, "secrets.add.kind.login", "Login"), "Login");
  // Keys are case-sensitive, so the upper-case one finds nothing and the given label comes back.
  EXPECT_EQ(localized_label(Locale::Spanish, "SECRETS.FIELD.USERNAME", "x"), "x");

  EXPECT_EQ(strings(Locale::Spanish).step, "Paso");
  EXPECT_EQ(strings(Locale::English).stored_note, "Stored encrypted in Vantrel; the model never sees it.");
  EXPECT_EQ(fill(strings(Locale::Spanish).enter_your, "Contraseña"), "Ingrese su Contraseña");
  EXPECT_EQ(fill("{} and {}", "x"), "x and x");
  EXPECT_EQ(fill("none", "x"), "none");
}

}  // namespace
}  // namespace tresk::mcp
