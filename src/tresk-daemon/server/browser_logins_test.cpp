/*
 * Checks the name and reason cleaning as plain functions, then sends save, tab event and fill
 * request calls through the fixture and compares the answers. Side effects are read back from
 * where they land: the vault, the audit entries, the registry's pending list and the taint file.
 * Requests from the browser go through as_host, the other roles through the fixture's call
 * helpers. Time comes from a clock the tests move by hand, so expiry is tested to the second
 * without waiting.
 */
#include <gtest/gtest.h>

#include "server/browser.hpp"
#include "server/browser_test_support.hpp"

namespace tresk::daemon::testing {
namespace {

using server::clean_reason;
using server::format_unix_ts;
using server::sanitize_name;
using proto::FieldKind;
using proto::SecretKind;

base::SecretString b64(std::string_view text) { return base::SecretString(base::base64_encode(text)); }

// Covers runs of separators, non-ASCII text, the digit prefix, the length cut and inputs that
// leave nothing.
TEST(BrowserNames, SanitizeName) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // In the accented case the first accented letter and the space after it form one run, the second
  // accented letter another, hence two "_". In the last case 51 characters grow to 56 with "SITE_"
  // and are cut to 48: six for "SITE_9" and 42 times "X".
  const Case cases[] = {
      {"example.com", "EXAMPLE_COM"},
      {"my  bank", "MY_BANK"},
      {"Already_Upper", "ALREADY_UPPER"},
      {"__lead", "LEAD"},
      {"trail--", "TRAIL"},
      {"caf\u00e9 cr\u00e8me", "CAF_CR_ME"},  // one "_" per run, whatever the bytes
      {"192.168.1.10", "SITE_192_168_1_10"},
      {"!!!", std::nullopt},
      {"", std::nullopt},
      {"\u00e9\u00e9", std::nullopt},
      {std::string(60, 'a'), std::string(48, 'A')},
      // The cut leaves a "_" at the end, which goes too.
      {std::string(47, 'a') + "-bcd", std::string(47, 'A')},
      {"9" + std::string(50, 'x'), "SITE_9" + std::string(42, 'X')},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_name(c.in), c.out) << c.in;
}

// Absent, blank and fully removed reasons all come out as none, so a listing never has an empty
// reason to show.
TEST(BrowserNames, CleanReason) {
  EXPECT_EQ(clean_reason(std::nullopt), std::nullopt);
  EXPECT_EQ(clean_reason("  needs\tthe\nlogin  "), "needs the login");
  // U+0085 is a control beyond ASCII; it becomes a space like the others and is trimmed away.
  EXPECT_EQ(clean_reason("\x01\x02  \u0085 "), std::nullopt);
  EXPECT_EQ(clean_reason(std::string(300, 'r')), std::string(280, 'r'));
  // The limit counts characters, not bytes: 279 letters and one two-byte letter are kept as 281
  // bytes, and only the second accented letter goes.
  EXPECT_EQ(clean_reason(std::string(279, 'r') + "\u00e9\u00e9"), std::string(279, 'r') + "\u00e9");
  // Format characters could make a shown reason read differently from what
  // it is (a right-to-left override, an invisible joiner): they go.
  EXPECT_EQ(clean_reason("pay \u202egpj.exe\u202c now"), "pay gpj.exe now");
  // Format characters leave no space behind, unlike controls, so the word closes up again.
  EXPECT_EQ(clean_reason("ad\u200bmin\u2066\u2069\ufeff"), "admin");
  EXPECT_EQ(clean_reason("\u200b\u200d"), std::nullopt);
}

// ---- saving logins -------------------------------------------------------------

class SaveTest : public BrowserTest {
 protected:
  // Sends a save as the browser host would, with both credentials in base64. The name stays unset
  // by default, so the host supplies it.
  ipc::Outcome save(std::string origin, std::string_view user, std::string_view password,
                    std::optional<std::string> name = std::nullopt) {
    method::BrowserSaveLogin m;
    m.origin = std::move(origin);
    m.name = std::move(name);
    m.username_b64 = b64(user);
    m.password_b64 = b64(password);
    m.role = CallerRole::Browser;
    return as_host(std::move(m));
  }
  std::string saved(const ipc::Outcome& out) { return ok_as<result::BrowserSaved>(out).name; }
  // Copies the metadata out of the vault step. If the lookup fails, a default value comes back, so
  // the caller's expectations fail instead of an empty optional being read.
  vault::SecretMeta meta(const std::string& name) {
    std::optional<vault::SecretMeta> out;
    in_vault([&](vault::Vault& v) -> std::expected<void, vault::VaultError> {
      auto m = v.describe(name);
      if (!m) return std::unexpected(m.error());
      out = *m;
      return {};
    });
    return out.value_or(vault::SecretMeta{});
  }
  // An empty field name reads the secret's own value, which for a login is the password.
  std::string field(const std::string& name, const std::string& f) {
    std::string out;
    in_vault([&](vault::Vault& v) -> std::expected<void, vault::VaultError> {
      auto got = f.empty() ? v.get_value(name) : v.get_field(name, f);
      if (!got) return std::unexpected(got.error());
      out = base::as_view(*got);
      return {};
    });
    return out;
  }
};

// Follows one login through all its parts, then adds namesakes, first among live secrets and then
// against a trashed one.
TEST_F(SaveTest, NameFromTheHostWithSuffixesForNamesakesLiveOrTrashed) {
  EXPECT_EQ(saved(save("https://www.example.com/login?next=/", "octo", "hunter2")), "EXAMPLE_COM");
  const auto m = meta("EXAMPLE_COM");
  EXPECT_EQ(m.kind, SecretKind::Login);
  // The order is checked too: the username is set before the url.
  ASSERT_EQ(m.fields.size(), 2u);
  EXPECT_EQ(m.fields[0].name, "username");
  EXPECT_EQ(m.fields[0].kind, FieldKind::Text);
  EXPECT_EQ(m.fields[1].name, "url");
  EXPECT_EQ(m.fields[1].kind, FieldKind::Url);
  EXPECT_EQ(field("EXAMPLE_COM", ""), "hunter2");
  EXPECT_EQ(field("EXAMPLE_COM", "username"), "octo");
  EXPECT_EQ(field("EXAMPLE_COM", "url"), "https://www.example.com");
  auto entry = last_entry();
  EXPECT_EQ(entry.tool, "browser_save");
  EXPECT_EQ(entry.outcome, "ok");
  EXPECT_EQ(entry.secret_name, "EXAMPLE_COM");
  // A save sends the secret nowhere, so the entry names no destination.
  EXPECT_FALSE(entry.destination);

  EXPECT_EQ(saved(save("https://example.com", "other", "pw")), "EXAMPLE_COM_2");
  EXPECT_EQ(saved(save("https://www.example.com", "third", "pw")), "EXAMPLE_COM_3");

  add_login("FOO_COM", "old", {});
  // Once trashed, "FOO_COM" is out of the live list but still blocks its name, so the save below
  // gets the suffix 2.
  in_vault([](vault::Vault& v) { return v.soft_delete("FOO_COM", 30); });
  EXPECT_EQ(saved(save("https://www.foo.com", "u", "pw")), "FOO_COM_2");
  // The saved login is one the browser can fill at once.
  EXPECT_FALSE(is_error(fill("FOO_COM_2", "https://www.foo.com", {BrowserField::Password})));
}

TEST_F(SaveTest, GivenNamesAddressesAndEmptyUserNames) {
  // Outer blanks are trimmed and the inner run becomes one "_".
  EXPECT_EQ(saved(save("https://bank.test", "me", "pw", "  my   bank ")), "MY_BANK");
  EXPECT_EQ(saved(save("https://bank.test", "me", "pw", "   ")), "BANK_TEST");  // blank: the host
  // The port belongs to the origin but not to the host: it is missing from the name and present in
  // the stored url.
  EXPECT_EQ(saved(save("http://192.168.1.10:8080", "", "pw")), "SITE_192_168_1_10");
  const auto m = meta("SITE_192_168_1_10");
  ASSERT_EQ(m.fields.size(), 1u);  // no user name, no username field
  EXPECT_EQ(field("SITE_192_168_1_10", "url"), "http://192.168.1.10:8080");
  // Brackets and leading colons fall away, which leaves "1", and a leading digit brings the
  // prefix.
  EXPECT_EQ(saved(save("https://[::1]:9000", "", "pw")), "SITE_1");
  EXPECT_EQ(saved(save("https://www", "", "pw")), "WWW");  // "www" alone has no "www." to drop
}

// Every case starts from a request that is valid and spoils one part, so the message shows which
// check refused it.
TEST_F(SaveTest, BadInputIsRefusedBeforeTheVault) {
  struct Case {
    std::string what;
    method::BrowserSaveLogin m;
    std::string message;
  };
  auto base = [] {
    method::BrowserSaveLogin m;
    m.origin = "https://ok.test";
    m.username_b64 = b64("u");
    m.password_b64 = b64("pw");
    m.role = CallerRole::Browser;
    return m;
  };
  std::vector<Case> cases;
  cases.push_back({"origin", base(), "origin is not an http(s) origin"});
  // A bare host has no scheme and so isn't an origin.
  cases.back().m.origin = "ok.test";
  cases.push_back({"name of punctuation", base(), "could not derive a name for this login"});
  cases.back().m.name = "!!!";  // the host is not tried instead
  cases.push_back({"user name", base(), "username_b64 is not valid base64"});
  // "u" encodes as "dQ=="; without its padding the text is refused rather than completed.
  cases.back().m.username_b64 = base::SecretString("dQ");
  cases.push_back({"password", base(), "password_b64 is not valid base64"});
  cases.back().m.password_b64 = base::SecretString("not base64!");
  cases.push_back({"empty password", base(), "password is empty"});
  cases.back().m.password_b64 = base::SecretString("");
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_error(as_host(std::move(c.m)), ErrorCode::BadRequest, c.message);
  }
  // Input errors end before the vault step, and with it before the first audit entry of an
  // accepted caller.
  EXPECT_TRUE(audit_entries().empty());

  // This request is valid, so it gets as far as the vault step and is refused there, again without
  // an entry.
  run(state().lock());
  expect_error(save("https://ok.test", "u", "pw"), ErrorCode::Locked, "vault is locked");
  EXPECT_TRUE(audit_entries().empty());
}

// The plain name and the suffixes 2 to 99 make 99 secrets, which leaves the search no free name.
TEST_F(SaveTest, NinetyNineNamesakesAreTheLimit) {
  add_login("BUSY_TEST", "pw", {});
  for (int n = 2; n <= 99; ++n) add_login("BUSY_TEST_" + std::to_string(n), "pw", {});
  expect_error(save("https://busy.test", "u", "pw"), ErrorCode::Internal, "too many logins with this name");
  auto entry = last_entry();
  EXPECT_EQ(entry.tool, "browser_save");
  EXPECT_EQ(entry.outcome, "failed");
  // No name was settled on, so the failure is recorded without one.
  EXPECT_FALSE(entry.secret_name);
}

// ---- tab events --------------------------------------------------------------------

TEST_F(BrowserTest, TabEventsFollowTheBrowser) {
  using ipc::BrowserTabEventKind;
  const std::uint64_t now = now_unix();
  // Taints are put straight into the registry, with no fill needed. They end after now and the
  // clock isn't moved in this test, so each change below comes from an event.
  state().with_browser([now](BrowserRegistry& r) {
    r.tabs[1] = Taint{"https://one.test", now + 100, now + 200};
    r.tabs[2] = Taint{"https://two.test", now + 100, now + 100};
  });

  // A tab event answers without a detail text, unlike a dismissal.
  EXPECT_EQ(detail_of(tab_event(1, BrowserTabEventKind::Navigated)), std::nullopt);
  auto one = ok_as<result::BrowserTaint>(taint_check(1));
  EXPECT_FALSE(one.dom);  // the page went, what it sent may still be on its way
  EXPECT_TRUE(one.network);
  // Navigating away from a page whose windows are the same ends its DOM
  // window only; the file holds what is left.
  EXPECT_FALSE(is_error(tab_event(2, BrowserTabEventKind::Navigated)));
  // Tab ids are quoted keys in the file, so the quotes keep "2" from matching inside another
  // number.
  EXPECT_NE(taint_file().find("\"2\""), std::string::npos);

  EXPECT_FALSE(is_error(tab_event(1, BrowserTabEventKind::Activated)));
  // A query without a tab id follows the active tab: only the first tab's origin shows, though the
  // second is tainted too.
  EXPECT_EQ(ok_as<result::BrowserTaint>(taint_check(std::nullopt)).origin, "https://one.test");
  EXPECT_FALSE(is_error(tab_event(1, BrowserTabEventKind::Closed)));
  // A closed tab loses its network window as well, where navigating had ended only the DOM one.
  EXPECT_EQ(ok_as<result::BrowserTaint>(taint_check(1)), result::BrowserTaint{});
  // The active tab went with it: the query sees every tab again.
  EXPECT_EQ(ok_as<result::BrowserTaint>(taint_check(std::nullopt)).origin, "https://two.test");
  EXPECT_EQ(taint_file().find("\"1\""), std::string::npos);

  // A tab without a taint still answers, and the file is rewritten.
  std::filesystem::remove(dir() / "browser-taint.json");
  EXPECT_FALSE(is_error(tab_event(99, BrowserTabEventKind::Closed)));
  EXPECT_NE(taint_file().find("\"tabs\""), std::string::npos);
  // Accepted tab events are not audited; only a refused caller would leave an entry.
  EXPECT_TRUE(audit_entries().empty());
}

// ---- fill requests -----------------------------------------------------------------

class FillRequestTest : public BrowserTest {
 protected:
  // The base fixture has to be set up first, because add_login needs its vault.
  void SetUp() override {
    BrowserTest::SetUp();
    add_login("GITHUB", "pw", {{"url", FieldKind::Url, "https://github.com"}});
  }
};

// Takes requests through their whole life: asked for, repeated, listed, dismissed, expired and
// ended by a lock.
TEST_F(FillRequestTest, AgentsAskTheUserListsAndDismisses) {
  // The control character at the end turns into a space and is trimmed with the rest, so the
  // listing below shows "deploy".
  const auto id = ok_as<result::BrowserFillRequested>(fill_request("GITHUB", std::nullopt, " deploy\x07 ")).request_id;
  EXPECT_TRUE(base::is_uuid_v4(id));
  auto entry = last_entry();
  EXPECT_EQ(entry.tool, "browser_fill_request");
  EXPECT_EQ(entry.outcome, "ok");
  EXPECT_EQ(entry.secret_name, "GITHUB");

  // The same item and tab keep one request, and its first reason.
  EXPECT_EQ(ok_as<result::BrowserFillRequested>(fill_request("GITHUB", std::nullopt, "again", CallerRole::Cli)).request_id,
            id);
  // The tab is part of what identifies a request, so the same item with tab 7 gets an id of its
  // own.
  const auto tab7 = ok_as<result::BrowserFillRequested>(fill_request("GITHUB", 7)).request_id;
  EXPECT_NE(tab7, id);

  auto rows = pending(CallerRole::Ui);
  ASSERT_EQ(rows.size(), 2u);
  // The creation time is that of the fixture's clock, which is why it can be written out here.
  EXPECT_EQ(rows[0], (ipc::BrowserFillRequestInfo{id, "GITHUB", std::nullopt, "deploy", "2026-03-01T12:00:00Z"}));
  EXPECT_EQ(rows[1].tab_id, 7);
  EXPECT_EQ(rows[1].reason, std::nullopt);
  method::BrowserPendingRequests as_browser;
  as_browser.role = CallerRole::Browser;
  // The browser host sees the same rows as the user's clients.
  EXPECT_EQ(ok_as<result::BrowserRequests>(as_host(as_browser)).requests, rows);

  method::BrowserRequestDismiss dismiss;
  dismiss.request_id = id;
  dismiss.role = CallerRole::Cli;
  EXPECT_EQ(detail_of(call(dismiss)), "dismissed");
  EXPECT_EQ(detail_of(call(dismiss)), "dismissed");  // unknown ids too
  // Only the dismissed request is gone; the one for tab 7 stays.
  ASSERT_EQ(pending().size(), 1u);
  EXPECT_EQ(pending()[0].request_id, tab7);

  // Requests last 600 s, and a lock ends them at once.
  clock().advance(std::chrono::seconds(599));
  // Expiry takes effect when the registry is next used, since each step sweeps first. At 599 s the
  // request is still listed, at 600 s no longer.
  EXPECT_EQ(pending().size(), 1u);
  clock().advance(std::chrono::seconds(1));
  EXPECT_TRUE(pending().empty());
  EXPECT_FALSE(is_error(fill_request("GITHUB")));
  run(state().lock());
  // Listing takes no vault step, so it answers with an empty list rather than a "locked" error.
  EXPECT_TRUE(pending().empty());
}

TEST_F(FillRequestTest, RefusalsByRoleAndPolicy) {
  // The `ui` and `browser` roles may list and dismiss requests, yet they can't create one.
  for (auto role : {CallerRole::Hook, CallerRole::Exec, CallerRole::Ui, CallerRole::Browser}) {
    SCOPED_TRACE(base::json::enum_name(role));
    expect_error(fill_request("GITHUB", std::nullopt, std::nullopt, role), ErrorCode::Forbidden,
                 "browser_fill_request is Mcp/Cli only");
    EXPECT_EQ(last_entry().outcome, "denied");
    EXPECT_EQ(last_entry().secret_name, "GITHUB");
  }
  const auto before = audit_entries().size();
  expect_error(fill_request("NOPE"), ErrorCode::NotFound, "secret not found: NOPE");
  // An unknown name is an error but not a denial, so the number of entries stays the same.
  EXPECT_EQ(audit_entries().size(), before);

  add_login("HIDDEN", "pw", {});
  in_vault([](vault::Vault& v) { return v.set_never_reveal("HIDDEN", true); });
  expect_error(fill_request("HIDDEN"), ErrorCode::Forbidden,
               "this item is view-protected (never_reveal) and cannot be filled");
  EXPECT_EQ(last_entry().tool, "browser_fill_request");
  EXPECT_EQ(last_entry().outcome, "denied");
  // Set only now, because the role checks above end before the item's policy is read.
  set_approval("GITHUB", proto::ApprovalMode::Never);
  expect_error(fill_request("GITHUB"), ErrorCode::Forbidden, "this item is frozen for agent use (approval=never)");
  EXPECT_EQ(last_entry().outcome, "denied");
  // None of the refusals left a request behind.
  EXPECT_TRUE(pending().empty());

  run(state().lock());
  // The item is still frozen, but its policy can't be read while the vault is locked, so the lock
  // is what gets reported.
  expect_error(fill_request("GITHUB"), ErrorCode::Locked, "vault is locked");
}

// Different tabs make 16 separate requests for one item, numbered 0 to 15; tab 16 is the
// seventeenth.
TEST_F(FillRequestTest, SixteenPendingAtMost) {
  std::vector<std::string> ids;
  for (std::int64_t tab = 0; tab < 16; ++tab)
    ids.push_back(ok_as<result::BrowserFillRequested>(fill_request("GITHUB", tab)).request_id);
  expect_error(fill_request("GITHUB", 16), ErrorCode::BadRequest,
               "too many pending browser fill requests \u2014 ask the user to handle the open ones");
  EXPECT_EQ(last_entry().outcome, "denied");
  // A repeat needs no new place, so it succeeds with its old id even when the list is full.
  EXPECT_EQ(ok_as<result::BrowserFillRequested>(fill_request("GITHUB", 3)).request_id, ids[3]);
  EXPECT_EQ(pending().size(), 16u);
}

// An agent may ask for a fill but can neither see nor dismiss what is waiting for the user.
TEST_F(BrowserTest, HumanOrBrowserMethodsRefuseAgents) {
  for (auto role : {CallerRole::Mcp, CallerRole::Hook, CallerRole::Exec}) {
    method::BrowserPendingRequests list;
    list.role = role;
    expect_error(call(list), ErrorCode::Forbidden, "browser_pending is permitted only for Browser, Ui, Cli");
    EXPECT_EQ(last_entry().tool, "browser_pending");
    method::BrowserRequestDismiss dismiss;
    // Any id will do, since the role is refused before the id is looked at.
    dismiss.request_id = "x";
    dismiss.role = role;
    expect_error(call(dismiss), ErrorCode::Forbidden, "browser_dismiss is permitted only for Browser, Ui, Cli");
    EXPECT_EQ(last_entry().tool, "browser_dismiss");
    EXPECT_EQ(last_entry().outcome, "denied");
  }
  // Three roles with two refused methods each, one entry per refusal.
  EXPECT_EQ(audit_entries().size(), 6u);
}

}  // namespace
}  // namespace tresk::daemon::testing
