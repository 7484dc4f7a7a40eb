// The WebDAV relay over HTTPS.
#include <fmt/format.h>

#include "tresk/base/codec.hpp"
#include "tresk/net/https.hpp"
#include "tresk/sync/transport.hpp"

namespace tresk::sync {

// Status, Deadline and Vault already carry their whole text in detail_, so it is returned as it
// is; Transport and Setup hold only the cause and get their opening words here.
std::string SyncError::message() const {
  switch (kind_) {
    case Kind::Transport:
      return fmt::format("relay request failed: {}", detail_);
    case Kind::Status:
    case Kind::Deadline:
    case Kind::Vault:
      return detail_;
    case Kind::Setup:
      return fmt::format("relay is not usable: {}", detail_);
  }
  return detail_;
}

SyncError SyncError::status(long code, std::string_view method, std::string_view name) {
  return {Kind::Status, fmt::format("relay answered {} to {} {}", code, method, name)};
}

SyncError SyncError::deadline(std::chrono::seconds bound) {
  return {Kind::Deadline, fmt::format("sync round took longer than {} s; stopped", bound.count())};
}

// An https address needs a host that net::https_host can read. Anything else, other schemes
// included, has to pass the loopback check.
bool relay_url_allowed(std::string_view url) {
  return url.starts_with("https://") ? net::https_host(url).has_value() : net::loopback_http_host(url).has_value();
}

struct HttpTransport::Impl {
  std::string base;  // no trailing '/'
  base::SecretString bearer;
  HttpTransportOptions options;
  std::optional<net::HttpsClient> client;

  // Makes the client at the first request and keeps it. A failure is not stored, so the next
  // request tries again. The pointer leads into client and must not outlive this Impl.
  std::expected<net::HttpsClient*, SyncError> ready() {
    if (client) return &*client;
    if (!relay_url_allowed(base))
      return std::unexpected(SyncError::setup("the relay URL must be https:// (http:// only to this machine)"));
    net::ClientOptions o;
    o.user_agent = "Vantrel-sync/1";
    o.timeout = options.request_timeout;
    o.extra_ca_file = options.extra_ca_file;
    // The bearer token goes to the configured relay and nowhere else.
    o.follow_redirects = false;
    // This can be on for every relay, because relay_url_allowed has already refused plain http to
    // other hosts.
    o.allow_loopback_http = true;
    auto made = net::HttpsClient::create(std::move(o));
    if (!made) return std::unexpected(SyncError::setup(made.error().message()));
    client.emplace(std::move(*made));
    return &*client;
  }

  // Every operation goes through here. An error means that the relay is unusable or the request
  // failed; the status of an answer is left to the caller, since 404 is fine for a GET but not for
  // a PUT.
  std::expected<net::Response, SyncError> send(std::string method, std::string path, std::string body,
                                               std::vector<net::Header> extra = {}) {
    auto c = ready();
    if (!c) return std::unexpected(std::move(c.error()));
    net::Request request;
    request.method = std::move(method);
    // A base ending in /dav and the path id/name give /dav/repos/id/name; an empty path gives
    // /dav/repos/, which ensure_collection relies on. Nothing is escaped here, so path must
    // already be fit for a URL.
    request.url = base + "/repos/" + path;
    request.headers = std::move(extra);
    request.headers.push_back({"Authorization", "Bearer " + std::string(bearer.view())});
    request.body = std::move(body);
    auto response = (*c)->send(request);
    // The plain copy of the token made for the header.
    for (auto& h : request.headers) base::secure_zero(h.value.data(), h.value.size());
    // The wiping comes before the response is examined, so the error return goes through it too.
    base::secure_zero(request.body.data(), request.body.size());
    if (!response) return std::unexpected(SyncError::transport(response.error().message()));
    return std::move(*response);
  }
};

HttpTransport::HttpTransport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr can destroy Impl only where Impl is a complete type.
HttpTransport::~HttpTransport() = default;

std::unique_ptr<HttpTransport> HttpTransport::create(std::string base_url, base::SecretString bearer,
                                                     HttpTransportOptions options) {
  auto impl = std::make_unique<Impl>();
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  impl->base = std::move(base_url);
  impl->bearer = std::move(bearer);
  impl->options = std::move(options);
  // make_unique cannot call the private constructor, hence the plain new.
  return std::unique_ptr<HttpTransport>(new HttpTransport(std::move(impl)));
}

std::expected<void, SyncError> HttpTransport::put(std::string_view path, std::span<const std::uint8_t> data) {
  auto r = impl_->send("PUT", std::string(path), std::string(data.begin(), data.end()),
                       {{"Content-Type", "application/octet-stream"}});
  if (!r) return std::unexpected(std::move(r.error()));
  if (r->status == 200 || r->status == 201 || r->status == 204) return {};
  return std::unexpected(SyncError::status(r->status, "PUT", path));
}

std::expected<std::optional<std::vector<std::uint8_t>>, SyncError> HttpTransport::get(std::string_view path) {
  auto r = impl_->send("GET", std::string(path), {});
  if (!r) return std::unexpected(std::move(r.error()));
  // A missing object is a success with an empty optional, which differs from an object of zero
  // bytes, returned as an empty vector inside the optional.
  if (r->status == 404) return std::optional<std::vector<std::uint8_t>>();
  if (r->status != 200) return std::unexpected(SyncError::status(r->status, "GET", path));
  return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(r->body.begin(), r->body.end()));
}

std::expected<void, SyncError> HttpTransport::remove(std::string_view path) {
  auto r = impl_->send("DELETE", std::string(path), {});
  if (!r) return std::unexpected(std::move(r.error()));
  if (r->status == 200 || r->status == 204 || r->status == 404) return {};
  return std::unexpected(SyncError::status(r->status, "DELETE", path));
}

namespace {

// The href values of a WebDAV multistatus answer, whatever prefix the
// server gives the DAV: namespace.
std::vector<std::string> hrefs(std::string_view xml) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = xml.find('<', at)) != std::string_view::npos) {
    const std::size_t close = xml.find('>', at);
    // A cut-off tag ends the scan, and the values found so far are returned.
    if (close == std::string_view::npos) break;
    std::string_view tag = xml.substr(at + 1, close - at - 1);
    at = close + 1;
    if (const auto colon = tag.find(':'); colon != std::string_view::npos) tag.remove_prefix(colon + 1);
    if (tag != "href") continue;
    const std::size_t end = xml.find('<', at);
    if (end == std::string_view::npos) break;
    out.emplace_back(xml.substr(at, end - at));
    at = end;
  }
  return out;
}

}  // namespace

std::expected<std::vector<std::string>, SyncError> HttpTransport::list(std::string_view collection) {
  static constexpr std::string_view kQuery =
      R"(<?xml version="1.0" encoding="utf-8"?><propfind xmlns="DAV:"><prop><resourcetype/></prop></propfind>)";
  // Depth 1 asks for the collection and its direct members, so the answer names the collection
  // too.
  auto r = impl_->send("PROPFIND", std::string(collection) + "/", std::string(kQuery),
                       {{"Depth", "1"}, {"Content-Type", "application/xml"}});
  if (!r) return std::unexpected(std::move(r.error()));
  if (r->status == 404) return std::vector<std::string>{};
  if (r->status != 207) return std::unexpected(SyncError::status(r->status, "PROPFIND", collection));
  std::vector<std::string> names;
  for (std::string& href : hrefs(r->body)) {
    if (href.empty() || href.back() == '/') continue;  // the collection itself
    const auto slash = href.rfind('/');
    // The last segment is cut off before decoding, so an encoded slash stays part of the name:
    // /repos/id/a%2Fb gives a/b, not b.
    auto name = base::percent_decode(slash == std::string::npos ? href : href.substr(slash + 1));
    // An entry whose name cannot be decoded is left out and does not fail the whole listing.
    if (name && !name->empty()) names.push_back(std::move(*name));
  }
  return names;
}

std::expected<void, SyncError> HttpTransport::ensure_collection(std::string_view collection) {
  // 405: the collection exists already.
  for (std::string path : {std::string(), std::string(collection) + "/"}) {
    // MKCOL does not create missing parents, so the first pass, with an empty path, asks for
    // repos/ and the second for the collection inside it.
    auto r = impl_->send("MKCOL", path, {});
    if (!r) return std::unexpected(std::move(r.error()));
    // Redirects are not followed, so a 301 arrives here as the answer itself and counts as
    // success, like 405.
    if (r->status != 201 && r->status != 405 && r->status != 200 && r->status != 301)
      return std::unexpected(SyncError::status(r->status, "MKCOL", path.empty() ? "repos/" : path));
  }
  return {};
}

}  // namespace tresk::sync
