/*
 * Checks password values against a breach range service while sending only the first five hex
 * digits of each SHA-1 hash. breach_candidates turns vault values into prefix and suffix pairs,
 * and run_breach_check sorts them so that values with one prefix share a lookup. The range comes
 * from the cache held in State or from a fetcher, parse_range reduces it to counts, and the
 * suffixes are matched locally. A lookup that fails marks its whole group as failed, so it cannot
 * pass for "not found in a breach".
 */
#include "tresk/daemon/breach.hpp"

#include <algorithm>
#include <charconv>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "server/blocking.hpp"
#include "tresk/base/log.hpp"
#include "tresk/base/sort.hpp"
#include "tresk/base/unicode.hpp"
#include "tresk/crypto/hash.hpp"
#include "tresk/daemon/state.hpp"

namespace tresk::daemon::health {

namespace {

constexpr std::string_view kTarget = "treskd::server";
// Sent with the range requests; the fetcher test compares the exact text.
constexpr std::string_view kUserAgent = "Vantrel/1.8.0";
// A padded range holds about a thousand 40-byte lines; far more is not a
// range answer.
constexpr std::size_t kMaxRangeBytes = 4u << 20;

// Compares plain ASCII ranges, so the result does not depend on the locale.
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string_view trim(std::string_view s) { return base::unicode::trim(s); }

// Takes one leading plus sign, which from_chars itself would refuse: "+7" gives 7.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Three kinds of input end here: no digits or a minus sign, a value beyond 64 bits, and text
  // left over after the number, as in "1x".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> breach_service_address(std::string_view text) {
  text = trim(text);
  // The range path is appended to this text, so a query or fragment would swallow it.
  if (!net::is_https_url(text) || text.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

// The digits are upper case because run_breach_check compares the suffix byte for byte with keys
// that parse_range has put in upper case.
std::pair<base::SecretString, base::SecretString> split_sha1(std::span<const std::uint8_t> value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  auto digest = crypto::sha1(value);
  base::SecretString hex(40, '\0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    // High half first: the byte 0x5B becomes "5" and then "B".
    hex[2 * i] = kDigits[digest[i] >> 4];
    hex[2 * i + 1] = kDigits[digest[i] & 0x0f];
  }
  // The digest is a plain buffer that does not wipe itself, and its full value would identify a
  // weak password.
  base::secure_zero(digest.data(), digest.size());
  base::SecretString prefix(hex.view().substr(0, 5));
  base::SecretString suffix(hex.view().substr(5));
  return {std::move(prefix), std::move(suffix)};
}

std::vector<BreachCandidate> breach_candidates(const vault::Vault& vault,
                                               const std::optional<std::vector<std::string>>& names) {
  std::vector<BreachCandidate> out;
  auto add = [&out](const std::string& name, std::optional<std::string> field, const base::SecretBytes& value) {
    // An empty value has a hash too, but looking it up would tell nothing about a password.
    if (value.empty()) return;
    auto [prefix, suffix] = split_sha1(value);
    out.push_back({name, std::move(field), std::move(prefix), std::move(suffix)});
  };
  for (const auto& meta : vault.list_metadata(false)) {
    // No list selects every entry, an empty list selects none, and names must match exactly.
    if (names && std::find(names->begin(), names->end(), meta.name) == names->end()) continue;
    if (proto::primary_value_is_password(meta.kind)) {
      if (auto value = vault.get_value(meta.name)) add(meta.name, std::nullopt, *value);
    }
    // A field counts by its exact name, whatever the kind of the entry, so one entry can give two
    // candidates: its main value and this field.
    for (const auto& f : meta.fields) {
      if (f.name != "password") continue;
      if (auto value = vault.get_field(meta.name, "password")) add(meta.name, "password", *value);
    }
  }
  return out;
}

// Counts the well-formed lines apart from the stored results. The caller can then tell an answer
// made of padding, which is valid, from a page that is no range at all.
ParsedRange parse_range(std::string_view text) {
  ParsedRange out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // The last line may lack a newline; the rest then becomes empty and the loop ends.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    if (line.empty()) continue;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, colon));
    // The key is what remains of 40 digits after the five-digit prefix.
    if (key.size() != 35 || !std::all_of(key.begin(), key.end(), is_hex)) continue;
    const auto count = parse_count(trim(line.substr(colon + 1)));
    if (!count) continue;
    ++out.range_lines;
    // A zero count marks padding: it proves the line format but is not stored. A later zero does
    // not erase an earlier count for the same key.
    if (*count == 0) continue;
    std::string upper(key);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c; });
    out.counts.insert_or_assign(std::move(upper), *count);
  }
  return out;
}

// The client is shared so that the blocking task started by fetch can hold its own reference to
// it.
HttpRangeFetcher::HttpRangeFetcher(net::HttpsClient client, std::string base_url)
    : client_(std::make_shared<net::HttpsClient>(std::move(client))), base_url_(std::move(base_url)) {}

net::ClientOptions HttpRangeFetcher::client_options(const BreachService& service) {
  net::ClientOptions options;
  options.user_agent = std::string(kUserAgent);
  options.timeout = std::chrono::seconds(15);
  options.extra_ca_file = service.extra_ca_file;
  options.max_body_bytes = kMaxRangeBytes;
  return options;
}

asio::awaitable<std::expected<std::string, std::string>> HttpRangeFetcher::fetch(std::string prefix) {
  net::Request request;
  request.url = base_url_ + "/range/" + prefix;
  // Asks the service to fill up its answer with zero-count lines, so that the size gives less away
  // about the prefix.
  request.headers.push_back({"Add-Padding", "true"});
  // libcurl blocks for up to the time limit: off the request workers.
  auto send = [client = client_, request = std::move(request)] { return client->send(request); };
  auto response = co_await server::run_blocking(std::move(send));
  if (!response) {
    // The detail stays in the debug log; the caller gets a short fixed text.
    base::log::debug(kTarget, "range request failed", {{"detail", response.error().message()}});
    if (response.error().kind() == net::NetError::Kind::Body || response.error().kind() == net::NetError::Kind::TooLarge)
      co_return std::unexpected(std::string("range lookup failed (body)"));
    co_return std::unexpected(std::string("range lookup failed (network)"));
  }
  // A redirect that reaches this point is a failure like any other status outside 200 to 299.
  if (response->status < 200 || response->status > 299) {
    co_return std::unexpected("range lookup failed (HTTP " + std::to_string(response->status) + ")");
  }
  // A stray invalid byte is replaced and does not cost the remaining lines.
  if (base::unicode::is_valid_utf8(response->body)) co_return std::move(response->body);
  co_return base::unicode::decode_utf8_lossy(response->body);
}

asio::awaitable<BreachRun> run_breach_check(std::shared_ptr<State> state, std::vector<BreachCandidate> candidates) {
  BreachRun run;
  // Taken once, so that one run keeps to one fetcher even if the state gets another while it is
  // suspended.
  const std::shared_ptr<RangeFetcher> replacement = state->breach_fetcher();
  std::shared_ptr<HttpRangeFetcher> http;

  // Brings equal prefixes next to each other; the grouping below looks only at neighbours.
  base::stable_sort_with(candidates,
                         [](const BreachCandidate& a, const BreachCandidate& b) { return a.prefix.view() < b.prefix.view(); });

  auto executor = co_await asio::this_coro::executor;
  // Each round handles the half-open group from begin to end: prefixes A, A, B give 0 to 2, then 2
  // to 3.
  for (std::size_t begin = 0; begin < candidates.size();) {
    std::size_t end = begin + 1;
    while (end < candidates.size() && candidates[end].prefix.view() == candidates[begin].prefix.view()) ++end;
    const std::string prefix(candidates[begin].prefix.view());
    const auto group = static_cast<std::uint32_t>(end - begin);

    std::optional<BreachCounts> counts = state->breach_cache_lookup(prefix);
    // Noted before counts is filled in, since afterwards a fetched range looks just like a cached
    // one.
    const bool fetched = !counts;
    if (!counts) {
      // Only real lookups are spaced: the first one and cached groups go ahead without waiting.
      if (run.network_calls > 0) {
        asio::steady_timer wait(executor, kRangeFetchSpacing);
        co_await wait.async_wait(asio::use_awaitable);
      }
      // Counted before the outcome is known, so failed lookups are included.
      ++run.network_calls;
      // Stands as the error if no client can be made below.
      std::expected<std::string, std::string> text = std::unexpected(std::string("could not build the HTTP client"));
      if (replacement) {
        text = co_await replacement->fetch(prefix);
      } else {
        // The client is created on first need and reused. After a failed setup it is still null,
        // so the next uncached group tries again.
        if (!http) {
          const BreachService& service = state->breach_service();
          auto client = net::HttpsClient::create(HttpRangeFetcher::client_options(service));
          if (client) {
            http = std::make_shared<HttpRangeFetcher>(std::move(*client), service.base_url);
          } else {
            base::log::debug(kTarget, "range client setup failed", {{"detail", client.error().message()}});
          }
        }
        if (http) text = co_await http->fetch(prefix);
      }
      if (text) {
        // A page without a single range line (an error page served with
        // 200, an empty body) says nothing about these values.
        ParsedRange parsed = parse_range(*text);
        if (parsed.range_lines == 0) {
          text = std::unexpected(std::string("range lookup failed (no range lines in the answer)"));
        } else {
          counts = std::move(parsed.counts);
        }
      }
      if (!text) {
        base::log::warn(kTarget, "breach range lookup failed", {{"error", text.error()}});
        // The whole group is lost with its range: no findings, nothing cached, and the loop goes
        // on with the next prefix.
        run.failed += group;
        begin = end;
        continue;
      }
    }
    for (std::size_t i = begin; i < end; ++i) {
      const auto hit = counts->find(candidates[i].suffix.view());
      proto::ipc::BreachFinding finding;
      finding.name = candidates[i].name;
      finding.field = candidates[i].field;
      // A finding with count 0 means that the value was checked and not listed.
      finding.pwned_count = hit == counts->end() ? 0 : hit->second;
      run.findings.push_back(std::move(finding));
    }
    // A fetched range goes to the cache once its own candidates are done
    // with it; a cached one is already there.
    if (fetched) state->breach_cache_store(prefix, std::move(*counts));
    begin = end;
  }

  // Totals only: names and prefixes stay out of this line.
  base::log::info(kTarget, "breach check finished",
                  {{"checked", static_cast<std::uint64_t>(run.findings.size())},
                   {"failed", static_cast<std::uint64_t>(run.failed)},
                   {"network_calls", static_cast<std::uint64_t>(run.network_calls)}});
  base::stable_sort_with(run.findings, [](const auto& a, const auto& b) {
    // By name, then the main value before the fields, then by field name.
    if (a.name != b.name) return a.name < b.name;
    if (a.field.has_value() != b.field.has_value()) return !a.field.has_value();
    return a.field.value_or("") < b.field.value_or("");
  });
  co_return run;
}

}  // namespace tresk::daemon::health
