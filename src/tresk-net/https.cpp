/*
 * Sends HTTPS requests through libcurl, which is opened at run time rather than linked, as is the
 * libcrypto used to check an extra CA file. A client is made by create, which loads libcurl,
 * builds the root certificates if an extra file is set and makes one easy handle. Each send then
 * resets that handle, checks the address, sets the options again and runs the transfer, while two
 * callbacks collect headers and body into the shared Impl. Because that state belongs to the
 * client and not to the request, one client can run only one send at a time. Failures come back as
 * a NetError whose kind tells setup, address, transport and body problems apart.
 */
#include "tresk/net/https.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "tresk/base/shared_library.hpp"

namespace tresk::net {

namespace {

// Used only when the client follows redirects. Going past it makes the transfer fail, which send
// reports as a Transport error.
constexpr long kMaxRedirects = 10;
// Response headers are small; a peer that sends more is not one we talk to.
constexpr std::size_t kMaxHeaderBytes = 64u << 10;

// Changes A to Z only and ignores the locale, so header names, schemes and hosts compare the same
// on every system.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The sizes are compared first because std::equal reads as many characters of b as a has.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Returns a view into the caller's text, so that text must outlive it. Input of blanks alone gives
// an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// libcurl and the TLS libraries under it are opened on the first request,
// so the programs that never make one (and every program at start) map
// none of them.
struct CurlApi {
  // decltype takes the exact signatures from curl's header without calling the functions, so the
  // program needs no link to the library. The pointers stay null until load_curl resolves them.
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_reset) easy_reset = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_version_info) version_info = nullptr;
};

// Either all the functions are found and the global initialisation succeeds, or the caller gets an
// error and no table. The initialisation has to come before the first easy handle, and curl_api
// runs this function once, so it isn't repeated per client.
std::expected<CurlApi, base::LoadError> load_curl() {
  auto lib = base::SharedLibrary::open("libcurl.so.4", "the HTTPS client");
  if (!lib) return std::unexpected(std::move(lib).error());
  CurlApi api;
  using base::SharedLibrary;
  auto ok = lib->resolve_all(SharedLibrary::Wanted{"curl_global_init", api.global_init},
                             SharedLibrary::Wanted{"curl_easy_init", api.easy_init},
                             SharedLibrary::Wanted{"curl_easy_cleanup", api.easy_cleanup},
                             SharedLibrary::Wanted{"curl_easy_reset", api.easy_reset},
                             SharedLibrary::Wanted{"curl_easy_setopt", api.easy_setopt},
                             SharedLibrary::Wanted{"curl_easy_perform", api.easy_perform},
                             SharedLibrary::Wanted{"curl_easy_getinfo", api.easy_getinfo},
                             SharedLibrary::Wanted{"curl_easy_strerror", api.easy_strerror},
                             SharedLibrary::Wanted{"curl_slist_append", api.slist_append},
                             SharedLibrary::Wanted{"curl_slist_free_all", api.slist_free_all},
                             SharedLibrary::Wanted{"curl_version_info", api.version_info});
  if (!ok) return std::unexpected(std::move(ok).error());
  if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    return std::unexpected(base::LoadError{"libcurl.so.4", "the HTTPS client", "", "libcurl could not be initialised"});
  return api;
}

// Loaded once; the library stays for the rest of the process.
const std::expected<CurlApi, base::LoadError>& curl_api() {
  // A function-local static is initialised once even when several threads arrive together. A
  // failed load is kept as well, so later calls return the same error without trying again.
  static const auto api = load_curl();
  return api;
}

// Dereferences the loaded table unchecked. That holds because unique_ptr calls a deleter only for
// a non-null pointer, and such a handle can come only from a library that loaded.
struct CurlDeleter {
  void operator()(CURL* c) const noexcept { curl_api()->easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const noexcept { curl_api()->slist_free_all(l); }
};

// The certificate parser of the libcrypto that libcurl's TLS runs on, opened
// on first use too: linked in, its tables would be relocated at every start
// of every program.
struct X509Api {
  decltype(&BIO_new_mem_buf) bio_new_mem_buf = nullptr;
  decltype(&BIO_free) bio_free = nullptr;
  decltype(&PEM_read_bio_X509) pem_read_bio_x509 = nullptr;
  decltype(&X509_free) x509_free = nullptr;
  decltype(&ERR_clear_error) err_clear_error = nullptr;
};

std::expected<X509Api, base::LoadError> load_x509() {
  auto lib = base::SharedLibrary::open("libcrypto.so.3", "checking the CA file");
  if (!lib) return std::unexpected(std::move(lib).error());
  X509Api api;
  using base::SharedLibrary;
  auto ok = lib->resolve_all(SharedLibrary::Wanted{"BIO_new_mem_buf", api.bio_new_mem_buf},
                             SharedLibrary::Wanted{"BIO_free", api.bio_free},
                             SharedLibrary::Wanted{"PEM_read_bio_X509", api.pem_read_bio_x509},
                             SharedLibrary::Wanted{"X509_free", api.x509_free},
                             SharedLibrary::Wanted{"ERR_clear_error", api.err_clear_error});
  if (!ok) return std::unexpected(std::move(ok).error());
  return api;
}

const std::expected<X509Api, base::LoadError>& x509_api() {
  static const auto api = load_x509();
  return api;
}

// Binary mode keeps the bytes as they are. A file that can't be opened gives nullopt, which
// trusted_roots treats as an error for the extra file but tolerates for the system bundle.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

// The roots a client trusts when an extra CA file is set: the system's
// bundle with the file's certificates after it. The file is checked to hold
// at least one PEM certificate, so a wrong path is an error at once rather
// than a failed handshake later.
std::expected<std::string, NetError> trusted_roots(const std::filesystem::path& extra) {
  auto pem = read_file(extra);
  if (!pem) return std::unexpected(NetError(NetError::Kind::Setup, "cannot read the CA file " + extra.string()));
  const auto& x509 = x509_api();
  if (!x509) return std::unexpected(NetError(NetError::Kind::Setup, x509.error().message()));
  // The BIO reads straight from pem without copying it, so pem must stay alive and unchanged until
  // bio_free.
  BIO* bio = x509->bio_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  if (bio == nullptr) return std::unexpected(NetError(NetError::Kind::Setup, "out of memory"));
  X509* first = x509->pem_read_bio_x509(bio, nullptr, nullptr, nullptr);
  x509->bio_free(bio);
  x509->err_clear_error();  // the end of the file is reported as an error
  if (first == nullptr)
    return std::unexpected(NetError(NetError::Kind::Setup, "no PEM certificate in the CA file " + extra.string()));
  // The certificate was parsed only to prove that one is there. What goes to libcurl is the file's
  // text, so later certificates in the file are passed on without being parsed here.
  x509->x509_free(first);
  std::string roots;
  // Dereferencing curl_api here relies on create having checked it first. cainfo is the bundle
  // path built into libcurl and may be null; with no path or no readable file, the result holds
  // the extra certificates alone.
  const curl_version_info_data* info = curl_api()->version_info(CURLVERSION_NOW);
  if (info != nullptr && info->cainfo != nullptr) {
    if (auto system = read_file(info->cainfo)) roots = std::move(*system);
  }
  // PEM markers must start on their own line. Without this line feed, a bundle that lacks a final
  // one would run its END line into the BEGIN line of the extra file.
  if (!roots.empty() && roots.back() != '\n') roots += '\n';
  roots += *pem;
  return roots;
}

}  // namespace

// Gives the first match when a header occurs more than once; the others remain in headers. The
// view points into this Response and is valid only as long as that entry is.
std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (equal_ignoring_case(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::string NetError::message() const {
  switch (kind_) {
    case Kind::Setup: return "could not set up the HTTPS client: " + detail_;
    case Kind::Url: return "not an https address: " + detail_;
    case Kind::Transport: return "https request failed: " + detail_;
    case Kind::Body: return "reading the response body failed: " + detail_;
    case Kind::TooLarge: return "the response body is too large: " + detail_;
  }
  return detail_;
}

bool is_https_url(std::string_view url) { return https_host(url).has_value(); }

namespace {
// Declared ahead because the two public functions below use it before its definition.
std::optional<std::string> host_after(std::string_view url, std::string_view kScheme);
}

std::optional<std::string> https_host(std::string_view url) { return host_after(url, "https://"); }

std::optional<std::string> loopback_http_host(std::string_view url) {
  auto host = host_after(url, "http://");
  if (!host) return std::nullopt;
  if (*host == "localhost" || *host == "[::1]") return host;
  // Four decimal parts, the first 127.
  std::string_view rest = *host;
  int parts = 0;
  while (!rest.empty()) {
    const auto dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    const bool digits = std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    // These checks must precede std::stoi, which throws on text without digits. At most three
    // digits also means the number can't overflow.
    if (part.empty() || part.size() > 3 || !digits) return std::nullopt;
    if (std::stoi(std::string(part)) > 255 || (parts == 0 && part != "127")) return std::nullopt;
    ++parts;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
    // A trailing dot, as in "127.0.0.1.", would otherwise end the loop with four valid parts and
    // be accepted.
    if (rest.empty()) return std::nullopt;
  }
  if (parts != 4) return std::nullopt;
  return host;
}

namespace {
std::optional<std::string> host_after(std::string_view url, std::string_view kScheme) {
  if (url.size() < kScheme.size() || !equal_ignoring_case(url.substr(0, kScheme.size()), kScheme)) return std::nullopt;
  std::string_view rest = url.substr(kScheme.size());
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view host;
  // An IPv6 host contains colons, so it ends at its bracket and not at the first colon. The
  // brackets stay in the result, which is why loopback_http_host compares with "[::1]".
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, close + 1);
  } else {
    host = rest.substr(0, rest.find(':'));
  }
  if (host.empty()) return std::nullopt;
  for (char c : host) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
    // refused as if they were control characters.
    if (static_cast<unsigned char>(c) <= ' ' || c == '\\') return std::nullopt;
  }
  std::string out(host);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}
}  // namespace

struct HttpsClient::Impl {
  ClientOptions options;
  std::unique_ptr<CURL, CurlDeleter> curl;
  std::string roots;  // PEM: the system bundle and the extra CA file, or empty

  // Per request.
  std::string body;
  std::vector<Header> headers;
  std::size_t header_bytes = 0;
  bool too_large = false;
  bool headers_overflow = false;
  char error_text[CURL_ERROR_SIZE] = {};

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const std::size_t n = size * count;
    // The limit counts bytes after decompression, because libcurl decodes the body before this
    // callback. A small compressed answer can therefore still exceed it. The flag lets send tell
    // this stop from other write errors.
    if (self->body.size() + n > self->options.max_body_bytes) {
      self->too_large = true;
      return 0;  // aborts the transfer
    }
    self->body.append(data, n);
    return n;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const std::size_t n = size * count;
    // The count isn't reset at a new status line, so the 64 KiB limit covers the headers of a
    // whole redirect chain together.
    self->header_bytes += n;
    if (self->header_bytes > kMaxHeaderBytes) {
      self->headers_overflow = true;
      return 0;
    }
    const std::string_view line(data, n);
    // Each response of a redirect chain (and a 100 Continue) starts anew.
    if (line.starts_with("HTTP/")) {
      self->headers.clear();
      return n;
    }
    const auto colon = line.find(':');
    // The blank line that ends the headers has no colon and is passed over here. Returning n
    // reports it as handled; a smaller count would abort the transfer.
    if (colon == std::string_view::npos) return n;
    std::string name(trim(line.substr(0, colon)));
    std::transform(name.begin(), name.end(), name.begin(), ascii_lower);
    // "Content-Type: text/html" with its line break is stored as "content-type" and "text/html".
    // Only the first colon splits, so values may hold more of them. Repeated headers stay separate
    // entries in order of arrival.
    self->headers.push_back({std::move(name), std::string(trim(line.substr(colon + 1)))});
    return n;
  }
};

HttpsClient::HttpsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete, as unique_ptr needs to destroy it. A move hands over
// only the pointer, so Impl keeps its address. A moved-from client has no Impl and must not call
// send.
HttpsClient::HttpsClient(HttpsClient&&) noexcept = default;
HttpsClient& HttpsClient::operator=(HttpsClient&&) noexcept = default;
HttpsClient::~HttpsClient() = default;

std::expected<HttpsClient, NetError> HttpsClient::create(ClientOptions options) {
  const auto& api = curl_api();
  if (!api) return std::unexpected(NetError(NetError::Kind::Setup, api.error().message()));
  auto impl = std::make_unique<Impl>();
  if (options.extra_ca_file) {
    auto roots = trusted_roots(*options.extra_ca_file);
    if (!roots) return std::unexpected(std::move(roots.error()));
    impl->roots = std::move(*roots);
  }
  // Moved only now, since the CA path above is read from options.
  impl->options = std::move(options);
  impl->curl.reset(api->easy_init());
  if (!impl->curl) return std::unexpected(NetError(NetError::Kind::Setup, "libcurl could not make a handle"));
  return HttpsClient(std::move(impl));
}

std::expected<Response, NetError> HttpsClient::send(const Request& request) {
  Impl& s = *impl_;
  const CurlApi& api = *curl_api();  // loaded by create()
  // Plain http needs both the client's option and a loopback host. Even then a redirect may lead
  // only to https, because the redirect protocols are set separately below.
  const bool plain_loopback = s.options.allow_loopback_http && loopback_http_host(request.url).has_value();
  if (!is_https_url(request.url) && !plain_loopback)
    return std::unexpected(NetError(NetError::Kind::Url, request.url));
  CURL* c = s.curl.get();
  // A reset keeps the handle's live connections, so requests reuse them.
  api.easy_reset(c);
  s.body.clear();
  s.headers.clear();
  s.header_bytes = 0;
  s.too_large = false;
  s.headers_overflow = false;
  s.error_text[0] = '\0';

  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  auto add_header = [&header_list, &api](const std::string& line) {
    if (curl_slist* next = api.slist_append(header_list.get(), line.c_str())) {
      // The returned list head already owns the old entries, so the old pointer is released first;
      // reset alone would free them. On failure the old list is untouched and still owned.
      header_list.release();
      header_list.reset(next);
      return true;
    }
    return false;
  };
  bool has_content_type = false;
  for (const auto& h : request.headers) {
    // A line break would turn one entry into several header lines, and a colon in the name would
    // move the point where the value starts.
    if (h.name.find_first_of(":\r\n") != std::string::npos || h.value.find_first_of("\r\n") != std::string::npos) {
      return std::unexpected(NetError(NetError::Kind::Setup, "a header name or value holds a line break or colon"));
    }
    has_content_type = has_content_type || equal_ignoring_case(h.name, "content-type");
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    if (!add_header(h.value.empty() ? h.name + ";" : h.name + ": " + h.value))
      return std::unexpected(NetError(NetError::Kind::Setup, "out of memory"));
  }

  const bool is_get = request.method == "GET";
  const bool is_head = request.method == "HEAD";
  if (!is_get && !is_head) {
    // libcurl would otherwise add a form Content-Type and wait for a
    // 100 Continue before a large body.
    if (!has_content_type && !add_header("Content-Type:")) return std::unexpected(NetError(NetError::Kind::Setup, "out of memory"));
    if (!add_header("Expect:")) return std::unexpected(NetError(NetError::Kind::Setup, "out of memory"));
  }

  bool set_ok = true;
  // After the first refusal the remaining options are skipped, and one check at the end covers
  // them all. curl_easy_setopt is variadic and converts nothing, so value must already have the
  // type the option expects, hence the 1L and curl_off_t below.
  auto set = [&set_ok, &api, c](CURLoption option, auto value) {
    set_ok = set_ok && api.easy_setopt(c, option, value) == CURLE_OK;
  };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, plain_loopback ? "http" : "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, s.options.follow_redirects ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(s.options.timeout.count()));
  set(CURLOPT_ACCEPT_ENCODING, "");
  set(CURLOPT_ERRORBUFFER, s.error_text);
  set(CURLOPT_WRITEFUNCTION, &Impl::on_body);
  set(CURLOPT_WRITEDATA, &s);
  set(CURLOPT_HEADERFUNCTION, &Impl::on_header);
  set(CURLOPT_HEADERDATA, &s);
  if (!s.options.user_agent.empty()) set(CURLOPT_USERAGENT, s.options.user_agent.c_str());
  if (header_list) set(CURLOPT_HTTPHEADER, header_list.get());
  // NOCOPY makes libcurl read the certificates directly from Impl, so s.roots must not change
  // during the transfer. The header list and request body are likewise borrowed until easy_perform
  // returns.
  curl_blob roots{s.roots.data(), s.roots.size(), CURL_BLOB_NOCOPY};
  if (!s.roots.empty()) {
    // The cached store would keep these roots past this client.
    set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
    set(CURLOPT_CAINFO_BLOB, &roots);
  }
  if (is_get) {
    set(CURLOPT_HTTPGET, 1L);
  } else if (is_head) {
    set(CURLOPT_NOBODY, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(CURLOPT_POSTFIELDS, request.body.data());
  }
  if (!set_ok) return std::unexpected(NetError(NetError::Kind::Setup, "libcurl refused an option"));

  const CURLcode rc = api.easy_perform(c);
  long status = 0;
  api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) {
    std::string detail = s.error_text[0] != '\0' ? std::string(s.error_text) : std::string(api.easy_strerror(rc));
    // Both limits are checked before the result code: a callback that stops the transfer gives
    // CURLE_WRITE_ERROR, which would otherwise be reported as a Body error.
    if (s.too_large) {
      return std::unexpected(
          NetError(NetError::Kind::TooLarge, "more than " + std::to_string(s.options.max_body_bytes) + " bytes"));
    }
    if (s.headers_overflow) return std::unexpected(NetError(NetError::Kind::Transport, "response headers too large"));
    // A status line arrived and then the body broke off or did not decode.
    const bool body_broke = rc == CURLE_RECV_ERROR || rc == CURLE_PARTIAL_FILE || rc == CURLE_BAD_CONTENT_ENCODING ||
                            rc == CURLE_WRITE_ERROR;
    if (status != 0 && body_broke) return std::unexpected(NetError(NetError::Kind::Body, std::move(detail)));
    return std::unexpected(NetError(NetError::Kind::Transport, std::move(detail)));
  }
  // Any completed exchange ends up here, error statuses such as 404 included, so callers must
  // check status themselves.
  Response out;
  out.status = status;
  out.headers = std::move(s.headers);
  out.body = std::move(s.body);
  s.headers.clear();
  s.body.clear();
  return out;
}

}  // namespace tresk::net
