// The browser methods that change what the daemon keeps: saving a login the
// user typed into a page, the browser's tab events, and the agents' fill
// requests with their listing and dismissal.

#include <set>
#include <utility>

#include "server/browser.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/base/unicode.hpp"
#include "tresk/proto/origin.hpp"

namespace tresk::daemon::server {

namespace ipc = proto::ipc;
namespace m = proto::ipc::method;
namespace result = proto::ipc::result;
using ipc::CallerRole;

namespace {

// These texts reach the caller unchanged and the tests compare them word for word, so rewording
// one changes the answer.
constexpr std::string_view kBadOrigin = "origin is not an http(s) origin";
constexpr std::string_view kNoName = "could not derive a name for this login";
constexpr std::string_view kBadUsername = "username_b64 is not valid base64";
constexpr std::string_view kBadPassword = "password_b64 is not valid base64";
constexpr std::string_view kEmptyPassword = "password is empty";
constexpr std::string_view kTooManyNamesakes = "too many logins with this name";
constexpr std::string_view kFillRequestRoles = "browser_fill_request is Mcp/Cli only";
constexpr std::string_view kViewProtected = "this item is view-protected (never_reveal) and cannot be filled";
constexpr std::string_view kFrozen = "this item is frozen for agent use (approval=never)";
constexpr std::string_view kTooManyRequests =
    "too many pending browser fill requests \u2014 ask the user to handle the open ones";

// Applied after "SITE_" is put in front and before a namesake suffix is added, so "_2" to "_99"
// come on top of the 48.
constexpr std::size_t kMaxNameChars = 48;
constexpr std::size_t kMaxReasonChars = 280;
// The plain name counts as the first namesake and suffixes start at 2, so one base name can be
// held by 99 secrets.
constexpr int kMaxNameSuffix = 99;

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void drop_trailing_underscores(std::string& s) {
  while (!s.empty() && s.back() == '_') s.pop_back();
}

// The host of the page without IPv6 brackets and one leading "www.".
std::string host_for_name(std::string host) {
  // For "[::1]" this leaves "::1", which sanitize_name then turns into "SITE_1".
  std::size_t start = 0;
  while (start < host.size() && host[start] == '[') ++start;
  host.erase(0, start);
  while (!host.empty() && host.back() == ']') host.pop_back();
  if (host.starts_with("www.")) host.erase(0, 4);
  return host;
}

// A checked login on its way into the vault. save_login_step moves the username and password out
// of it, so one value serves one run.
struct NewLogin {
  std::string base_name;
  std::string origin;  // the url field's value
  base::SecretBytes username;
  base::SecretBytes password;
};

// Every name a new secret may not take: the live ones and the trashed ones
// (a trashed namesake would block its restore).
std::set<std::string, std::less<>> names_in_use(const vault::Vault& v) {
  std::set<std::string, std::less<>> used;
  for (const auto& meta : v.list_metadata(false)) used.insert(meta.name);
  for (const auto& meta : v.list_deleted()) used.insert(meta.name);
  return used;
}

// Runs inside one vault step, so the names it reads are still the ones in use when it adds the
// secret. Returns the name taken, or the message of the first failure.
std::expected<std::string, std::string> save_login_step(vault::Vault& v, NewLogin& login) {
  const auto used = names_in_use(v);
  std::optional<std::string> name;
  if (!used.contains(login.base_name)) {
    name = login.base_name;
  } else {
    // With "FOO" and "FOO_2" in use, n = 2 is skipped and n = 3 gives "FOO_3". The lowest free
    // suffix wins, so a gap left by a purged login is filled again.
    for (int n = 2; n <= kMaxNameSuffix && !name; ++n) {
      std::string candidate = login.base_name + "_" + std::to_string(n);
      if (!used.contains(candidate)) name = std::move(candidate);
    }
  }
  if (!name) return std::unexpected(std::string(kTooManyNamesakes));

  // The password is the secret's own value; the username and url follow as fields, which need the
  // secret to exist first.
  if (auto added = v.add(*name, vault::SecretKind::Login, std::nullopt, std::nullopt, std::move(login.password));
      !added) {
    return std::unexpected(added.error().message());
  }
  // Takes back the secret added above when a field can't be set, by trashing it and then purging
  // it, so that its name doesn't stay taken. The results of both calls are dropped: the caller
  // gets the field's error, which is the one that explains the failure.
  auto undo = [&](const vault::VaultError& e) {
    (void)v.soft_delete(*name, 1);
    (void)v.purge(*name);
    return std::unexpected(e.message());
  };
  // An empty username is allowed and stores no field at all, rather than an empty one.
  if (!login.username.empty()) {
    auto set = v.set_field(*name, "username", vault::FieldKind::Text, std::nullopt, std::move(login.username));
    if (!set) return undo(set.error());
  }
  auto set = v.set_field(*name, "url", vault::FieldKind::Url, std::nullopt, base::to_secret_bytes(login.origin));
  if (!set) return undo(set.error());
  return *name;
}

// The two settings a fill request depends on, copied out of the vault so that the refusals and
// their audit entries come after the vault step has ended.
struct FillPolicy {
  bool never_reveal = false;
  proto::ApprovalMode approval{};
};

}  // namespace

std::optional<std::string> sanitize_name(std::string_view text) {
  std::string out;
  bool last_was_gap = false;
  base::unicode::for_each_scalar(text, [&](char32_t c, std::string_view) {
    // The range test must come before the cast: U+0141 cut down to one byte would be 0x41 and pass
    // for "A".
    if (c < 0x80 && (ascii_letter(static_cast<char>(c)) || (c >= '0' && c <= '9'))) {
      out.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c));
      // A gap writes its "_" only after some output and only once, so "__lead" starts directly
      // with "L" and "my  bank" gets a single "_".
      last_was_gap = false;
    } else if (!out.empty() && !last_was_gap) {
      out.push_back('_');
      last_was_gap = true;
    }
  });
  drop_trailing_underscores(out);
  // Must precede the look at the first character, which an empty string doesn't have. Past this
  // point the text starts with a letter or a digit, so the test below adds "SITE_" for digits
  // only.
  if (out.empty()) return std::nullopt;
  if (!ascii_letter(out.front())) out.insert(0, "SITE_");
  if (out.size() > kMaxNameChars) out.resize(kMaxNameChars);
  // The cut can fall right behind a gap, so the end is trimmed a second time. The leading letter
  // stays, so the result can't become empty here.
  drop_trailing_underscores(out);
  return out;
}

std::optional<std::string> clean_reason(std::optional<std::string> reason) {
  if (!reason) return std::nullopt;
  std::string out;
  std::size_t taken = 0;
  base::unicode::for_each_scalar(*reason, [&](char32_t c, std::string_view raw) {
    // Counts characters of the input, including those removed or trimmed later: ten leading spaces
    // and 300 letters leave 270 letters. Anything past the limit is walked but dropped.
    if (taken++ >= kMaxReasonChars) return;
    // Controls become spaces instead of vanishing, so that words split by a tab or a newline stay
    // apart.
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
      out.push_back(' ');
    } else if (!base::unicode::is_format(c)) {
      out.append(raw);
    }
  });
  const std::string_view trimmed = base::unicode::trim(out);
  if (trimmed.empty()) return std::nullopt;
  // The trimmed view points into the local string, so the result has to be a copy.
  return std::string(trimmed);
}

// ---- saving a login ----------------------------------------------------------------

asio::awaitable<Outcome> browser_save_login(Call& call, m::BrowserSaveLogin& p) {
  // The caller is checked before any input is parsed, and all input before the vault is touched.
  if (auto refused = co_await require_pinned_browser(call, "browser_save", p.role)) co_return std::move(*refused);
  auto page = proto::parse_origin(p.origin);
  if (!page) co_return err(ErrorCode::BadRequest, kBadOrigin);

  std::optional<std::string> base_name;
  if (p.name && !base::unicode::trim(*p.name).empty()) {
    // A name that is given but yields nothing, such as "!!!", is refused below; only a missing or
    // blank one falls back to the host.
    base_name = sanitize_name(base::unicode::trim(*p.name));
  } else {
    base_name = sanitize_name(host_for_name(page->host));
  }
  if (!base_name) co_return err(ErrorCode::BadRequest, kNoName);

  auto username = base::base64_decode_secret(p.username_b64.view());
  if (!username) co_return err(ErrorCode::BadRequest, kBadUsername);
  auto password = base::base64_decode_secret(p.password_b64.view());
  if (!password) co_return err(ErrorCode::BadRequest, kBadPassword);
  if (password->empty()) co_return err(ErrorCode::BadRequest, kEmptyPassword);

  NewLogin login;
  login.base_name = std::move(*base_name);
  login.origin = page->serialize();
  login.username = std::move(*username);
  login.password = std::move(*password);
  // The step owns the decoded bytes: they are wiped when it ends, run or not.
  auto step = [login = std::move(login)](vault::Vault& v) mutable { return save_login_step(v, login); };
  auto saved = co_await call.state->with_vault_mut(step);
  if (!saved) {
    // A locked vault is answered without an audit entry; other failures of the step are audited
    // without a name.
    if (saved.error().is_locked()) co_return vault_locked();
    co_await audit(call, std::nullopt, "browser_save", "failed");
    // The error kind is told from the message text alone. "too many logins with this name" lacks
    // the phrase and so is answered as `internal`.
    const bool invalid = saved.error().message().find("invalid input") != std::string::npos;
    co_return err(invalid ? ErrorCode::BadRequest : ErrorCode::Internal, saved.error().message());
  }
  // Audited before the name is moved into the answer below.
  co_await audit(call, *saved, "browser_save", "ok");
  result::BrowserSaved answer;
  answer.name = std::move(*saved);
  co_return ipc::ResponseBody(std::move(answer));
}

// ---- tab events --------------------------------------------------------------------

asio::awaitable<Outcome> browser_tab_event(Call& call, m::BrowserTabEvent& p) {
  if (auto refused = co_await require_pinned_browser(call, "browser_tab_event", p.role)) co_return std::move(*refused);
  registry_step(*call.state, [&](BrowserRegistry& r, std::uint64_t now) {
    switch (p.event) {
      case ipc::BrowserTabEventKind::Navigated:
        // The page is gone; what it sent may still be on its way.
        if (auto it = r.tabs.find(p.tab_id); it != r.tabs.end()) it->second.dom_until.reset();
        break;
      case ipc::BrowserTabEventKind::Closed:
        r.tabs.erase(p.tab_id);
        // Without this the closed tab would stay the active one; closing a background tab leaves
        // the active tab alone.
        if (r.active_tab == p.tab_id) r.active_tab.reset();
        break;
      case ipc::BrowserTabEventKind::Activated: r.active_tab = p.tab_id; break;
    }
    // registry_step swept before the event; this sweep covers what the event has just changed, so
    // that the state is persisted after it. Both run for tabs the registry doesn't know as well.
    r.sweep(now);
    r.persist();
  });
  co_return ipc::ResponseBody(result::Ok{});
}

// ---- fill requests -----------------------------------------------------------------

asio::awaitable<Outcome> browser_fill_request(Call& call, m::BrowserFillRequest& p) {
  // The role is tested first, so a refused caller learns nothing about whether the item exists.
  // The entry carries the name as it was sent.
  if (p.role != CallerRole::Cli && p.role != CallerRole::Mcp) {
    co_await audit(call, p.name, "browser_fill_request", "denied");
    co_return err(ErrorCode::Forbidden, kFillRequestRoles);
  }
  auto step = [name = p.name](vault::Vault& v) -> std::expected<FillPolicy, vault::VaultError> {
    auto meta = v.describe(name);
    if (!meta) return std::unexpected(std::move(meta.error()));
    return FillPolicy{meta->never_reveal, meta->approval};
  };
  auto policy = co_await call.state->with_vault_mut(step);
  // A locked vault or an unknown name ends here without an audit entry.
  if (!policy) co_return vault_failure(policy.error(), {{"not found", ErrorCode::NotFound}});
  // Tested before the approval mode, so an item with both settings is reported as view-protected.
  if (policy->never_reveal) {
    co_await audit(call, p.name, "browser_fill_request", "denied");
    co_return err(ErrorCode::Forbidden, kViewProtected);
  }
  if (policy->approval == proto::ApprovalMode::Never) {
    co_await audit(call, p.name, "browser_fill_request", "denied");
    co_return err(ErrorCode::Forbidden, kFrozen);
  }

  auto reason = clean_reason(std::move(p.reason));
  auto id = registry_step(*call.state, [&](BrowserRegistry& r, std::uint64_t now) {
    // The name is copied, since the audit entry below still needs it. A repeated request for the
    // same item and tab gets the id it already has.
    return r.request_fill(p.name, p.tab_id, std::move(reason), now);
  });
  if (!id) {
    co_await audit(call, p.name, "browser_fill_request", "denied");
    co_return err(ErrorCode::BadRequest, kTooManyRequests);
  }
  co_await audit(call, p.name, "browser_fill_request", "ok");
  result::BrowserFillRequested answer;
  answer.request_id = std::move(*id);
  co_return ipc::ResponseBody(std::move(answer));
}

asio::awaitable<Outcome> browser_pending_requests(Call& call, m::BrowserPendingRequests& p) {
  if (auto refused = co_await require_human_or_pinned(call, "browser_pending", p.role)) co_return std::move(*refused);
  result::BrowserRequests answer;
  // The rows are built as copies under the mutex, because the pending list may change as soon as
  // the step ends.
  answer.requests = registry_step(*call.state, [](BrowserRegistry& r, std::uint64_t) {
    std::vector<ipc::BrowserFillRequestInfo> rows;
    for (const auto& fill : r.pending) {
      ipc::BrowserFillRequestInfo row;
      row.request_id = fill.id;
      row.name = fill.name;
      row.tab_id = fill.tab_id;
      row.reason = fill.reason;
      row.created_at = fill.created_at;
      rows.push_back(std::move(row));
    }
    return rows;
  });
  co_return ipc::ResponseBody(std::move(answer));
}

asio::awaitable<Outcome> browser_request_dismiss(Call& call, m::BrowserRequestDismiss& p) {
  if (auto refused = co_await require_human_or_pinned(call, "browser_dismiss", p.role)) co_return std::move(*refused);
  // Whether the id was found is ignored, so dismissing twice, or after the request has expired,
  // gives the same answer.
  registry_step(*call.state, [&](BrowserRegistry& r, std::uint64_t) { r.take_pending(p.request_id); });
  result::Ok answer;
  answer.detail = "dismissed";
  co_return ipc::ResponseBody(std::move(answer));
}

}  // namespace tresk::daemon::server
