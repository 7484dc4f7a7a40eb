#include "tresk/proto/origin.hpp"

#include <arpa/inet.h>

#include "tresk/base/unicode.hpp"

namespace tresk::proto {

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::optional<std::optional<std::uint16_t>> read_port(std::string_view text, bool https) {
  if (text.empty()) return std::optional<std::uint16_t>{};
  if (text.size() > 5 || !all_digits(text)) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) value = value * 10 + static_cast<std::uint32_t>(c - '0');
  if (value > 65535) return std::nullopt;
  if (value == (https ? 443u : 80u)) return std::optional<std::uint16_t>{};
  return std::optional<std::uint16_t>{static_cast<std::uint16_t>(value)};
}

bool valid_ipv6(std::string_view text) {
  std::string buf(text);
  in6_addr addr{};
  return inet_pton(AF_INET6, buf.c_str(), &addr) == 1;
}

}  // namespace

std::string Origin::serialize() const {
  std::string out(scheme());
  out += "://";
  out += host;
  if (port) {
    out += ':';
    out += std::to_string(*port);
  }
  return out;
}

std::optional<Origin> parse_origin(std::string_view text) {
  text = base::unicode::trim(text);
  const std::size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  const std::string_view scheme = text.substr(0, sep);
  auto ieq = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      char c = a[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != b[i]) return false;
    }
    return true;
  };
  bool https;
  if (ieq(scheme, "https")) {
    https = true;
  } else if (ieq(scheme, "http")) {
    https = false;
  } else {
    return std::nullopt;
  }
  return parse_authority(https, text.substr(sep + 3));
}

std::optional<Origin> parse_authority(bool https, std::string_view text) {
  std::string_view rest = text.substr(0, std::min(text.find_first_of("/?#\\"), text.size()));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.empty()) return std::nullopt;

  std::string_view host_text;
  std::string_view port_text;
  const bool bracketed = rest.front() == '[';
  if (bracketed) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host_text = rest.substr(0, close + 1);
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
    }
  } else if (const std::size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    host_text = rest.substr(0, colon);
    port_text = rest.substr(colon + 1);
  } else {
    host_text = rest;
  }

  const auto port = read_port(port_text, https);
  if (!port) return std::nullopt;

  std::string host;
  host.reserve(host_text.size());
  for (char c : host_text) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    host.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  }

  Origin origin;
  origin.https = https;
  origin.port = *port;
  if (bracketed) {
    if (!valid_ipv6(std::string_view(host).substr(1, host.size() - 2))) return std::nullopt;
    origin.address = true;
    origin.host = std::move(host);
    return origin;
  }

  if (host.empty()) return std::nullopt;
  if (host.back() == '.') host.pop_back();
  if (host.empty() || host.size() > 253) return std::nullopt;
  std::string_view last_label;
  std::string_view remaining = host;
  while (true) {
    const std::size_t dot = remaining.find('.');
    const std::string_view label = remaining.substr(0, dot);
    if (label.empty() || label.size() > 63) return std::nullopt;
    for (char c : label) {
      if (!label_char(c)) return std::nullopt;
    }
    last_label = label;
    if (dot == std::string_view::npos) break;
    remaining.remove_prefix(dot + 1);
  }
  origin.address = all_digits(last_label);
  origin.host = std::move(host);
  return origin;
}

BrowserMatchKind match_kind(const Origin& page, const Origin& stored) {
  if (stored.https && !page.https) return BrowserMatchKind::None;
  if (stored.port != page.port) return BrowserMatchKind::None;
  if (page.host == stored.host) return BrowserMatchKind::Exact;
  if (page.address || stored.address) return BrowserMatchKind::None;
  if (stored.host.find('.') == std::string::npos) return BrowserMatchKind::None;
  const std::string& p = page.host;
  const std::string& s = stored.host;
  if (p.size() > s.size() + 1 && p.ends_with(s) && p[p.size() - s.size() - 1] == '.') {
    return BrowserMatchKind::Subdomain;
  }
  return BrowserMatchKind::None;
}

}  // namespace tresk::proto
