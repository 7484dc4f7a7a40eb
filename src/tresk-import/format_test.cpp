/*
 * Pins down how `detect` tells formats apart, first with hand-written samples and then with the
 * export fixtures. Both tests walk a table in a loop, and SCOPED_TRACE adds the current row to any
 * failure text. A failed ASSERT leaves the whole test, so later rows are not run, while a failed
 * EXPECT lets the loop go on.
 */
#include "tresk/import/format.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "test_support.hpp"

namespace tresk::import {
namespace {

TEST(Detect, TellsEachFormatFromItsFirstBytes) {
  struct Case {
    std::string_view name;
    std::string path;
    std::string sample;
    // Absent means `detect` must refuse the sample.
    std::optional<Format> want;
  };
  // The ZIP sample passes its length, 6, because it ends in a NUL byte: built from the bare
  // literal, the string would stop there and hold 5 bytes. Its `.bin` name leaves the signature as
  // the only clue, while the "garbage" row leaves only the extension, in upper case.
  const Case cases[] = {
      {"zip signature", "export.bin", std::string("PK\x03\x04\x14\x00", 6), Format::OnePux},
      {".1pux extension, whatever the bytes", "Export.1PUX", "garbage", Format::OnePux},
      {"JSON object", "bw.json", "{\"encrypted\": false}", Format::BitwardenJson},
      {"JSON after BOM and white space", "x", "\xEF\xBB\xBF \r\n\t{", Format::BitwardenJson},
      {"1Password 8 CSV", "x.csv", "Title,Url,Username,Password,OTPAuth,Favorite,Archived,Tags,Notes\n",
       Format::OnePasswordCsv},
      {"Bitwarden CSV", "x.csv",
       "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\r\n",
       Format::BitwardenCsv},
      {"Bitwarden organisation CSV", "x.csv",
       "collections,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n",
       Format::BitwardenCsv},
      {"Chrome / Edge CSV", "x.csv", "name,url,username,password\n", Format::BrowserCsv},
      {"Chrome CSV with notes", "x.csv", "name,url,username,password,note\n", Format::BrowserCsv},
      {"Safari CSV", "x.csv", "Title,URL,Username,Password,Notes,OTPAuth\n", Format::BrowserCsv},
      {"Firefox CSV", "x.csv",
       "\"url\",\"username\",\"password\",\"httpRealm\",\"formActionOrigin\",\"guid\",\"timeCreated\","
       "\"timeLastUsed\",\"timePasswordChanged\"\n",
       Format::BrowserCsv},
      {"header after blank lines, BOM, mixed case", "x.csv", "\xEF\xBB\xBF\n\nNAME, Url ,UserName,PASSWORD\n",
       Format::BrowserCsv},
      {"header alone, cut mid-row", "x.csv", "name,url,username,password\nexample,\"https://a", Format::BrowserCsv},
      {"unknown header", "x.csv", "id,secret,owner\n", std::nullopt},
      {"password but nothing to name it by", "x.csv", "username,password\n", std::nullopt},
      {"empty", "x.csv", "", std::nullopt},
      {"white space only", "x.csv", " \n\n", std::nullopt},
      {"JSON array is no export", "x.json", "[1,2]", std::nullopt},
      {"header cut inside a quote", "x.csv", "\"name,url", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = detect(c.path, c.sample);
    if (c.want) {
      // Must be an ASSERT, since dereferencing `got` below is undefined when it holds an error.
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind(), ImportError::Kind::UnknownFormat);
      // Only the start of the text is compared, for example "x.csv: not a recognised export", so
      // what follows it may change freely.
      EXPECT_TRUE(got.error().message().starts_with(c.path + ": not a recognised export")) << got.error().message();
    }
  }
}

TEST(Detect, KnowsEveryFixture) {
  struct Case {
    std::string file;
    Format want;
  };
  const Case cases[] = {{"onepassword.csv", Format::OnePasswordCsv}, {"bitwarden.csv", Format::BitwardenCsv},
                        {"chrome.csv", Format::BrowserCsv},          {"firefox.csv", Format::BrowserCsv},
                        {"safari.csv", Format::BrowserCsv},          {"bitwarden.json", Format::BitwardenJson}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = testing::read_testdata(c.file);
    // Cuts the sample to the limit `run_file_import` uses, so a header that needs more bytes would
    // fail here too. A shorter fixture is passed whole, as `substr` clamps the count.
    auto got = detect(c.file, std::string_view(text).substr(0, kDetectSampleBytes));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

}  // namespace
}  // namespace tresk::import
