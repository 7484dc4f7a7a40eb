// The browser methods' entry, caller guards, candidates, fill and the
// hooks' taint query. Saving logins, tab events and fill requests are in
// browser_logins.cpp.

#include "server/browser.hpp"

#include <algorithm>
#include <chrono>
#include <utility>
#include <variant>
#include <vector>

#include "server/fetch.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/base/log.hpp"
#include "tresk/base/sort.hpp"
#include "tresk/base/time.hpp"
#include "tresk/base/unicode.hpp"
#include "tresk/proto/origin.hpp"

namespace tresk::daemon::server {

namespace ipc = proto::ipc;
namespace m = proto::ipc::method;
namespace result = proto::ipc::result;
using ipc::BrowserField;
using ipc::CallerRole;
using ipc::FillInitiator;
using proto::BrowserMatchKind;
using proto::Origin;

namespace {

constexpr std::string_view kTarget = "treskd::browser";

constexpr std::string_view kUntrustedHost = "the browser role is reserved for the signed Vantrel browser host";
constexpr std::string_view kUnsupported = "browser autofill is not available on this platform yet";
constexpr std::string_view kBadOrigin = "origin is not an http(s) origin";
constexpr std::string_view kNoFields = "fields must name at least one value";
constexpr std::string_view kAgentLink = "link_origin is not available for agent-initiated fills";
constexpr std::string_view kNoPending = "an agent-initiated fill needs a pending request for this item";
constexpr std::string_view kNotLogin = "this item is not a login and cannot be filled";
constexpr std::string_view kViewProtected = "this item is view-protected (never_reveal) and cannot be filled";
constexpr std::string_view kNotSaved = "this item is not saved for this website";
constexpr std::string_view kFrozen = "this item is frozen for agent use (approval=never)";
constexpr std::string_view kUnreadable = "could not read the item";
// The first second of the year 10000.
constexpr std::uint64_t kFormattableLimit = 253'402'300'800;
constexpr std::size_t kUrlSlots = 32;

const std::optional<proto::Destination> kBrowserDestination = proto::Destination(proto::destination::Browser{});

std::string peer_exe_of(const Call& call) {
  if (call.peer && call.peer->exe_path) return *call.peer->exe_path;
  return "<unknown>";
}

const proto::SecretFieldMeta* field_named(const vault::SecretMeta& meta, std::string_view name) {
  for (const auto& f : meta.fields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Wider than the Login kind: an item of another kind counts when it has a field named `username`
// or a field of kind Url. Both the candidate list and the fill use this test, so that what is
// listed can also be filled.
bool login_like(const vault::SecretMeta& meta) {
  if (meta.kind == vault::SecretKind::Login) return true;
  return field_named(meta, "username") != nullptr ||
         std::ranges::any_of(meta.fields, [](const auto& f) { return f.kind == vault::FieldKind::Url; });
}

// Name and kind must both fit; a plain text field that happens to be called `otp` yields no code.
bool has_otp_seed(const vault::SecretMeta& meta) {
  const auto* otp = field_named(meta, "otp");
  return otp != nullptr && otp->kind == vault::FieldKind::Totp;
}

// The origins stored in the secret's url fields, in field order; values
// that do not read as an origin are passed over.
std::vector<Origin> stored_urls(const vault::Vault& v, const vault::SecretMeta& meta) {
  std::vector<Origin> out;
  for (const auto& f : meta.fields) {
    if (f.kind != vault::FieldKind::Url) continue;
    auto got = v.get_field_with_kind(meta.name, f.name);
    if (!got) continue;
    const std::string_view raw = base::as_view(got->first);
    // Checked before trimming and parsing, because a stored value is raw bytes and need not be
    // text.
    if (!base::unicode::is_valid_utf8(raw)) continue;
    const std::string_view text = base::unicode::trim(raw);
    if (text.empty()) continue;
    // A value with "://" is parsed as a full origin, and one without it, such as
    // `example.com:8443`, as a bare authority.
    auto origin = text.find("://") != std::string_view::npos ? proto::parse_origin(text)
                                                             : proto::parse_authority(true, text);
    if (origin) out.push_back(std::move(*origin));
  }
  return out;
}

// An exact match ends the search. A subdomain match is only remembered, since a later url may
// still match exactly. An item with no usable url gives None.
BrowserMatchKind best_match(const Origin& page, const std::vector<Origin>& stored) {
  bool subdomain = false;
  for (const auto& s : stored) {
    const auto kind = proto::match_kind(page, s);
    if (kind == BrowserMatchKind::Exact) return BrowserMatchKind::Exact;
    subdomain = subdomain || kind == BrowserMatchKind::Subdomain;
  }
  return subdomain ? BrowserMatchKind::Subdomain : BrowserMatchKind::None;
}

// ---- candidates --------------------------------------------------------------

struct ItemShape {
  std::string name;
  std::optional<std::string> purpose;
  bool is_login = false;
  bool has_username = false;
  bool has_password = false;
  bool has_otp = false;
  bool never_reveal = false;
  BrowserMatchKind match = BrowserMatchKind::None;
  vault::SecretKind kind{};
};

// Expects the query in lower case already, as `browser_candidates` prepares it; only the item's
// name and purpose are lowered here.
bool query_hits(const std::optional<std::string>& query, const vault::SecretMeta& meta) {
  if (!query) return false;
  if (base::unicode::to_lower(meta.name).find(*query) != std::string::npos) return true;
  return meta.purpose && base::unicode::to_lower(*meta.purpose).find(*query) != std::string::npos;
}

// Runs inside the vault step and returns plain facts about the items, without their secret values.
// An item gets in when a stored url matches the page or when the query hits its name or purpose:
// with the query "bank", an item called "My Bank" is included with match None even if it has no
// url.
std::vector<ItemShape> candidate_shapes(const vault::Vault& v, const Origin& page, const std::optional<std::string>& query) {
  std::vector<ItemShape> out;
  for (const auto& meta : v.list_metadata(false)) {
    if (!login_like(meta)) continue;
    const auto match = best_match(page, stored_urls(v, meta));
    if (match == BrowserMatchKind::None && !query_hits(query, meta)) continue;
    ItemShape shape;
    shape.name = meta.name;
    shape.purpose = meta.purpose;
    shape.is_login = meta.kind == vault::SecretKind::Login;
    shape.has_username = field_named(meta, "username") != nullptr;
    shape.has_password = field_named(meta, "password") != nullptr;
    if (!shape.has_password) {
      // Items without a `password` field keep the password as their main value, and `fill_step`
      // falls back in the same way. The value is read just to see whether it is empty; a failed
      // read counts as no password.
      auto value = v.get_value(meta.name);
      shape.has_password = value && !value->empty();
    }
    shape.has_otp = has_otp_seed(meta);
    shape.never_reveal = meta.never_reveal;
    shape.match = match;
    shape.kind = meta.kind;
    out.push_back(std::move(shape));
  }
  return out;
}

// The row has no place for `is_login` and `never_reveal`, so the caller must act on both before
// converting.
ipc::BrowserCandidate candidate_row(ItemShape&& shape) {
  ipc::BrowserCandidate row;
  row.name = std::move(shape.name);
  row.purpose = std::move(shape.purpose);
  row.kind = shape.kind;
  row.has_username = shape.has_username;
  row.has_password = shape.has_password;
  row.has_otp = shape.has_otp;
  row.match_kind = shape.match;
  return row;
}

asio::awaitable<Outcome> browser_candidates(Call& call, m::BrowserCandidates& p) {
  if (auto refused = co_await require_pinned_browser(call, "browser_candidates", p.role)) co_return std::move(*refused);
  auto page = proto::parse_origin(p.origin);
  if (!page) co_return err(ErrorCode::BadRequest, kBadOrigin);
  std::optional<std::string> query;
  if (p.query) {
    auto lowered = base::unicode::to_lower(base::unicode::trim(*p.query));
    // A blank query is treated as none. An empty needle is found in any string, so it would
    // otherwise let every login-like item through.
    if (!lowered.empty()) query = std::move(lowered);
  }

  // The step owns its page and query, and stays in this coroutine's frame until the awaited vault
  // call has finished.
  auto step = [page = std::move(*page), query = std::move(query)](vault::Vault& v) {
    return candidate_shapes(v, page, query);
  };
  auto shapes = co_await call.state->with_vault_mut(step);
  if (!shapes) co_return vault_failure(shapes.error(), {});

  result::BrowserCandidates answer;
  for (auto& shape : *shapes) {
    // `fill_step` refuses such items, so they are not offered either.
    if (shape.never_reveal) continue;
    switch (shape.match) {
      case BrowserMatchKind::Exact: answer.exact.push_back(candidate_row(std::move(shape))); break;
      case BrowserMatchKind::Subdomain: answer.related.push_back(candidate_row(std::move(shape))); break;
      case BrowserMatchKind::None:
        // Items without a match are here because of the query alone, and only those of kind Login
        // are shown. A note with a `username` field that hits the query is dropped.
        if (shape.is_login) answer.others.push_back(candidate_row(std::move(shape)));
        break;
    }
  }
  // Names compare byte by byte, so "Zoo" comes before "apple".
  auto by_name = [](const ipc::BrowserCandidate& a, const ipc::BrowserCandidate& b) { return a.name < b.name; };
  base::stable_sort_with(answer.exact, by_name);
  base::stable_sort_with(answer.related, by_name);
  base::stable_sort_with(answer.others, by_name);
  co_return ipc::ResponseBody(std::move(answer));
}

// ---- fill ----------------------------------------------------------------------

struct FilledValue {
  BrowserField field{};
  base::SecretBytes bytes;
};

struct FillValues {
  std::vector<FilledValue> values;
  std::optional<std::int64_t> otp_expiry;  // unix seconds
};

// Refusals are decisions about a readable item and are kept apart from vault errors, which travel
// as the error string. `browser_fill` audits the former as denied and maps the latter to error
// codes.
enum class FillRefusal : std::uint8_t { NotLogin, ViewProtected, NotSaved, Frozen };

using FillStep = std::variant<FillValues, FillRefusal>;

struct FillAsk {
  std::string name;
  Origin page;
  std::vector<BrowserField> fields;  // distinct, in first-asked order
  bool agent = false;
  bool link_origin = false;
  std::uint64_t now = 0;  // for the TOTP code
};

// Decides and reads in one vault step, so the item cannot change between the checks and the reads.
// The checks come before any requested value is read, and the first that fails sets the reason: a
// protected item on a foreign page is reported as view-protected, not as unsaved.
std::expected<FillStep, std::string> fill_step(const vault::Vault& v, const FillAsk& ask) {
  auto meta = v.describe(ask.name);
  if (!meta) return std::unexpected(meta.error().message());
  if (!login_like(*meta)) return FillRefusal::NotLogin;
  if (meta->never_reveal) return FillRefusal::ViewProtected;
  // With `link_origin` the page need not be saved yet, because the fill goes on to store it.
  // `browser_fill` turns that flag down for agents, so an agent's fill always has to pass the
  // match.
  if (!ask.link_origin && best_match(ask.page, stored_urls(v, *meta)) == BrowserMatchKind::None)
    return FillRefusal::NotSaved;
  // This mode stops agents only; a fill started by a person goes on.
  if (ask.agent && meta->approval == proto::ApprovalMode::Never) return FillRefusal::Frozen;

  // Values read so far are wiped by their buffers when a later read fails.
  FillValues out;
  for (const BrowserField field : ask.fields) {
    switch (field) {
      case BrowserField::Username: {
        // A missing field is no error. The answer just holds fewer values than were asked for, so
        // callers must go by the field in each row and not by position.
        if (!field_named(*meta, "username")) break;
        auto got = v.get_field_with_kind(ask.name, "username");
        if (!got) return std::unexpected(got.error().message());
        out.values.push_back({field, std::move(got->first)});
        break;
      }
      case BrowserField::Password: {
        auto got = field_named(*meta, "password") ? v.get_field(ask.name, "password") : v.get_value(ask.name);
        if (!got) return std::unexpected(got.error().message());
        // An empty password is left out instead of being returned as an empty value.
        if (!got->empty()) out.values.push_back({field, std::move(*got)});
        break;
      }
      case BrowserField::Otp: {
        if (!has_otp_seed(*meta)) break;
        auto code = resolve_field_or_totp(v, ask.name, std::string("otp"), ask.now);
        if (!code) return std::unexpected(std::move(code.error()));
        // Only a generated code is passed on, together with its expiry; another kind of result
        // adds nothing.
        if (auto* totp = std::get_if<TotpValue>(&*code)) {
          out.otp_expiry = totp->expires_at;
          out.values.push_back({field, std::move(totp->code)});
        }
        break;
      }
    }
  }
  return out;
}

// Stores the page's origin in the secret's first free url slot: "url", then
// "url_2" to "url_32".
std::expected<void, std::string> link_origin_step(vault::Vault& v, const std::string& name, const std::string& origin) {
  // The fields are read in the same vault step that writes the new one, so the chosen slot cannot
  // be taken in between. With `url` and `url_2` in use, the origin goes into `url_3`; when the
  // slots are used up, the step fails and changes nothing.
  auto meta = v.describe(name);
  if (!meta) return std::unexpected(meta.error().message());
  std::optional<std::string> slot;
  if (!field_named(*meta, "url")) {
    slot = "url";
  } else {
    for (std::size_t n = 2; n <= kUrlSlots && !slot; ++n) {
      std::string candidate = "url_" + std::to_string(n);
      if (!field_named(*meta, candidate)) slot = std::move(candidate);
    }
  }
  if (!slot) return std::unexpected(std::string("no free url slot"));
  auto set = v.set_field(name, *slot, vault::FieldKind::Url, std::nullopt, base::to_secret_bytes(origin));
  if (!set) return std::unexpected(set.error().message());
  return {};
}

asio::awaitable<Outcome> refuse_fill(Call& call, const std::string& name, ErrorCode code, std::string_view message) {
  // The result of this audit is not checked, unlike that of a release: the request is refused
  // either way and no value leaves.
  co_await audit(call, name, "browser_fill", "denied", kBrowserDestination);
  co_return err(code, message);
}

// The order carries the rules: caller, request shape, agent limits, vault step, release audit,
// taint, optional link, and the answer last. Malformed requests return without a `browser_fill`
// audit entry, while refusals on policy go through `refuse_fill` and leave one.
asio::awaitable<Outcome> browser_fill(Call& call, m::BrowserFill& p) {
  if (auto refused = co_await require_pinned_browser(call, "browser_fill", p.role)) co_return std::move(*refused);
  auto page = proto::parse_origin(p.origin);
  if (!page) co_return err(ErrorCode::BadRequest, kBadOrigin);
  if (p.fields.empty()) co_return err(ErrorCode::BadRequest, kNoFields);
  const bool agent = p.initiator == FillInitiator::Agent;
  // An agent allowed to link could make any page count as the item's own site and so get round the
  // origin check.
  if (agent && p.link_origin) co_return co_await refuse_fill(call, p.name, ErrorCode::Forbidden, kAgentLink);
  if (agent) {
    // The request must exist for this very item, so a pending request for one login cannot be used
    // to fill another. It is only looked up here and taken after the release is on record, so a
    // fill refused in between leaves it pending. A missing id counts as not pending, which is what
    // allows `*p.request_id` to be read later.
    const bool pending = p.request_id && registry_step(*call.state, [&](BrowserRegistry& r, std::uint64_t) {
                           return r.has_pending(*p.request_id, p.name);
                         });
    if (!pending) co_return co_await refuse_fill(call, p.name, ErrorCode::Forbidden, kNoPending);
  }

  FillAsk ask;
  ask.name = p.name;
  ask.page = *page;
  for (const BrowserField f : p.fields) {
    // Asking for password, username, password gives password, username, so no value is read or
    // returned twice.
    if (std::ranges::find(ask.fields, f) == ask.fields.end()) ask.fields.push_back(f);
  }
  ask.agent = agent;
  ask.link_origin = p.link_origin;
  ask.now = browser_now(*call.state);
  auto step = [ask = std::move(ask)](vault::Vault& v) { return fill_step(v, ask); };
  auto filled = co_await call.state->with_vault_mut(step);
  if (!filled) {
    if (filled.error().is_locked()) co_return vault_locked();
    // Not-found is recognised by the wording of the vault's error. If that text changes, such
    // calls turn into Internal errors with the general message.
    if (filled.error().message().find("not found") != std::string::npos)
      co_return err(ErrorCode::NotFound, filled.error().message());
    co_return err(ErrorCode::Internal, kUnreadable);
  }
  if (const auto* refusal = std::get_if<FillRefusal>(&*filled)) {
    switch (*refusal) {
      case FillRefusal::NotLogin: co_return co_await refuse_fill(call, p.name, ErrorCode::BadRequest, kNotLogin);
      case FillRefusal::ViewProtected:
        co_return co_await refuse_fill(call, p.name, ErrorCode::Forbidden, kViewProtected);
      case FillRefusal::NotSaved: co_return co_await refuse_fill(call, p.name, ErrorCode::OriginMismatch, kNotSaved);
      case FillRefusal::Frozen: co_return co_await refuse_fill(call, p.name, ErrorCode::Forbidden, kFrozen);
    }
  }
  auto values = std::move(std::get<FillValues>(*filled));

  // Nothing leaves, and nothing is tainted, unless the release is on record.
  if (!co_await audit_egress(call, p.name, "browser_fill", "ok", kBrowserDestination)) co_return egress_refused();

  const std::string origin_text = page->serialize();
  // The taint is recorded before the values are returned, so a query made once the browser has
  // them already sees it. Both of its times start out equal, counted from the registry step's own
  // `now`.
  registry_step(*call.state, [&](BrowserRegistry& r, std::uint64_t now) {
    Taint taint{origin_text, now + kBrowserTaintSecs, now + kBrowserTaintSecs};
    if (p.tab_id) {
      // A new fill replaces the tab's earlier taint, origin included, instead of adding to it.
      // Without a tab id the single global taint is replaced in the same way.
      r.tabs.insert_or_assign(*p.tab_id, std::move(taint));
    } else {
      r.global = std::move(taint);
    }
    r.sweep(now);
    r.persist();
    // Taking the request here makes it good for one fill; another agent fill needs a new one.
    if (agent) r.take_pending(*p.request_id);
  });

  // Linking is a second vault step after the release is on record, and its failure does not undo
  // the fill: the values are still returned. If the vault was locked in the meantime, the log line
  // is skipped, but the audit entry still says "failed".
  if (p.link_origin) {
    auto link = [name = p.name, origin_text](vault::Vault& v) { return link_origin_step(v, name, origin_text); };
    auto linked = co_await call.state->with_vault_mut(link);
    if (!linked && !linked.error().is_locked())
      base::log::info(kTarget, "could not link the page's origin to the login", {{"error", linked.error().message()}});
    co_await audit(call, p.name, "browser_link_origin", linked ? "ok" : "failed");
  }

  result::BrowserFillValues answer;
  for (auto& v : values.values) {
    ipc::BrowserFillValue row;
    row.field = v.field;
    row.value_b64 = base::base64_encode_secret(v.bytes);
    v.bytes = base::SecretBytes();  // the plaintext goes as soon as it is encoded
    answer.values.push_back(std::move(row));
  }
  // A negative time would turn into a huge number in the unsigned cast, so it is left out of the
  // answer.
  if (values.otp_expiry && *values.otp_expiry >= 0)
    answer.otp_expires_at = format_unix_ts(static_cast<std::uint64_t>(*values.otp_expiry));
  co_return ipc::ResponseBody(std::move(answer));
}

// ---- taint query -----------------------------------------------------------------

asio::awaitable<Outcome> browser_taint_check(Call& call, m::BrowserTaintCheck& p) {
  // The view is taken in one registry step, so its flags, origin and expiry belong to the same
  // moment.
  const TaintView view =
      registry_step(*call.state, [&](BrowserRegistry& r, std::uint64_t now) { return r.query_taint(p.tab_id, now); });
  result::BrowserTaint answer;
  answer.dom = view.dom;
  answer.network = view.network;
  answer.origin = view.origin;
  // With no expiry in the view, or one too far ahead to format, the field stays empty.
  answer.expires_at = format_unix_ts(view.expiry);
  co_return ipc::ResponseBody(std::move(answer));
}

}  // namespace

// ---- guards ------------------------------------------------------------------------

asio::awaitable<std::optional<Outcome>> check_browser_peer(Call& call) {
  const auto& pin = call.state->dev_browser_peer_sha256();
  const std::optional<std::string> digest = call.peer ? call.peer->exe_sha256 : std::nullopt;
  // Both digests must be present, so a peer without one can never match a missing pin. A match
  // skips the host verifier altogether and is logged on every call.
  if (pin && digest && *pin == *digest) {
    base::log::warn(kTarget, "browser-role peer accepted through --browser-dev-peer-sha256 (development only)",
                    {{"peer_exe", peer_exe_of(call)}});
    co_return std::nullopt;
  }
  const BrowserHostVerifier verifier = call.state->browser_host_verifier();
  const tresk::ipc::PeerInfo unknown_peer{};
  const BrowserHostVerdict verdict =
      verifier ? verifier(call.peer ? *call.peer : unknown_peer) : BrowserHostVerdict::unsupported();
  switch (verdict.kind) {
    case BrowserHostVerdict::Kind::Accept: co_return std::nullopt;
    case BrowserHostVerdict::Kind::Reject:
      base::log::warn(kTarget, "refusing browser-role call from an untrusted peer",
                      {{"peer_exe", peer_exe_of(call)}, {"reason", verdict.reason}});
      // Audited under the fixed name `browser_peer`, not the method that was called; the entry is
      // about who is calling.
      co_await audit(call, std::nullopt, "browser_peer", "denied");
      co_return err(ErrorCode::UntrustedPeer, kUntrustedHost);
    // Leaves the switch for the refusal below, so a verdict that is not an explicit Accept never
    // lets the peer through.
    case BrowserHostVerdict::Kind::Unsupported: break;
  }
  co_await audit(call, std::nullopt, "browser_peer", "denied");
  co_return err(ErrorCode::BrowserUnsupportedPlatform, kUnsupported);
}

// An empty result means that the caller may go on; otherwise it holds the refusal to return as it
// is. The role comes from the request, so claiming Browser is not enough and leads on to the check
// of the peer's executable.
asio::awaitable<std::optional<Outcome>> require_pinned_browser(Call& call, std::string_view action, CallerRole role) {
  if (role == CallerRole::Browser) co_return co_await check_browser_peer(call);
  co_await audit(call, std::nullopt, action, "denied");
  co_return err(ErrorCode::Forbidden, std::string(action) + " is only permitted for the browser role");
}

asio::awaitable<std::optional<Outcome>> require_human_or_pinned(Call& call, std::string_view action,
                                                                CallerRole role) {
  // Cli and Ui pass on their role alone, while Browser must also pass the peer check. A role that
  // gets no case here falls through to the refusal below.
  switch (role) {
    case CallerRole::Cli:
    case CallerRole::Ui: co_return std::nullopt;
    case CallerRole::Browser: co_return co_await check_browser_peer(call);
    case CallerRole::Mcp:
    case CallerRole::Hook:
    case CallerRole::Exec: break;
  }
  co_await audit(call, std::nullopt, action, "denied");
  co_return err(ErrorCode::Forbidden, std::string(action) + " is permitted only for Browser, Ui, Cli");
}

// ---- helpers -----------------------------------------------------------------------

std::uint64_t browser_now(const State& state) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(state.clock().wall_now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which becomes 0 instead of wrapping round to a
  // huge time.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::optional<std::string> format_unix_ts(std::optional<std::uint64_t> secs) {
  // 253402300799 is still formatted, as the last second of 9999, and one second more gives
  // nothing. The limit also keeps the value within range for the signed cast below.
  if (!secs || *secs >= kFormattableLimit) return std::nullopt;
  // Through whole seconds: a nanosecond clock does not reach the year 9999.
  base::DateTime t;
  t.seconds = std::chrono::sys_seconds(std::chrono::seconds(static_cast<std::int64_t>(*secs)));
  return base::format_ts(t);
}

// ---- entry -------------------------------------------------------------------------

asio::awaitable<Outcome> dispatch_browser(Call& call, ipc::Method& method) {
  // The handlers work on the request inside `method` by reference, so the caller must keep both
  // `call` and `method` alive until the returned awaitable has finished.
  if (auto* p = std::get_if<m::BrowserCandidates>(&method)) co_return co_await browser_candidates(call, *p);
  if (auto* p = std::get_if<m::BrowserFill>(&method)) co_return co_await browser_fill(call, *p);
  if (auto* p = std::get_if<m::BrowserSaveLogin>(&method)) co_return co_await browser_save_login(call, *p);
  if (auto* p = std::get_if<m::BrowserTabEvent>(&method)) co_return co_await browser_tab_event(call, *p);
  if (auto* p = std::get_if<m::BrowserTaintCheck>(&method)) co_return co_await browser_taint_check(call, *p);
  if (auto* p = std::get_if<m::BrowserFillRequest>(&method)) co_return co_await browser_fill_request(call, *p);
  if (auto* p = std::get_if<m::BrowserPendingRequests>(&method)) co_return co_await browser_pending_requests(call, *p);
  if (auto* p = std::get_if<m::BrowserRequestDismiss>(&method)) co_return co_await browser_request_dismiss(call, *p);
  // Reached when a method without a branch above is sent here. A new browser method needs a branch
  // in this function, or it ends in this error.
  co_return err(ErrorCode::Internal, "non-browser method routed to the browser handler");
}

}  // namespace tresk::daemon::server
