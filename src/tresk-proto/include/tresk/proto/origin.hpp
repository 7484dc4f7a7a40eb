#pragma once
// Web origins for browser autofill: the page origin the browser reports and
// the URLs stored in a secret's `url` fields are parsed into one normal form
// and matched as exact, subdomain or none.
//
// Pure: no network access, no name resolution, no IDNA conversion (a host
// with non-ASCII characters is refused; a host already in ASCII is an
// ordinary name). Nothing here fails: malformed input gives no origin.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tresk::proto {

struct Origin {
  // Lower-case ASCII without a trailing dot; an IPv6 address keeps its
  // square brackets.
  std::string host;
  // Only when it differs from the scheme's default (80, 443), so two
  // spellings of one origin compare equal. Port 0 counts as a port.
  std::optional<std::uint16_t> port;
  bool https = false;  // the only other scheme is http
  // A bracketed IPv6 address, or a name whose last label is all digits.
  bool address = false;

  std::string_view scheme() const { return https ? "https" : "http"; }
  // "https://host[:port]"; parse_origin of it gives this origin back.
  std::string serialize() const;

  friend bool operator==(const Origin&, const Origin&) = default;
};

// An http or https origin (surrounding white space allowed, scheme in any
// ASCII case); anything after the authority is ignored.
std::optional<Origin> parse_origin(std::string_view text);

// An authority, possibly followed by a path, query or fragment, under the
// given scheme. Not base::trimmed. User information before the last "@" is dropped.
std::optional<Origin> parse_authority(bool https, std::string_view text);

}  // namespace tresk::proto

namespace tresk::proto::ipc {

// How well a page's origin fits a stored one, best first.
enum class BrowserMatchKind : std::uint8_t { Exact, Subdomain, None };
constexpr auto json_enum_names(BrowserMatchKind) {
  return std::array<std::string_view, 3>{"exact", "subdomain", "none"};
}

}  // namespace tresk::proto::ipc

namespace tresk::proto {

using ipc::BrowserMatchKind;

// Not symmetric: an http stored origin fits an https page but not the
// reverse; ports must agree; a page host below a stored multi-label name
// host is a subdomain; addresses match only exactly.
BrowserMatchKind match_kind(const Origin& page, const Origin& stored);

}  // namespace tresk::proto
