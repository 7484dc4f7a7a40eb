#pragma once
// Self-update: a signed release feed, checked before anything in it is used.
//
// The feed (fetched over HTTPS from the configured source) is
//   {"manifest": "<text>", "signature": "<base64 of 64 bytes>"}
// where the signature is Ed25519 over the manifest text's exact bytes, by the
// release key. Only once the signature verifies is the manifest read:
//   {"version": "1.9.0", "files": [{"name": "tresk", "url": "https://…",
//    "sha256": "<64 hex digits>"}, …]}
// naming only the installed programs, each once, each from an https://
// address. Every downloaded file must match its digest; only when all of them
// do is anything written, and nothing downloaded is ever run.
//
// The release key is a setting (TRESK_UPDATE_PUBLIC_KEY, base64 of the raw
// 32 bytes) whose default is kDefaultPublicKey; the source is
// TRESK_UPDATE_URL, with no default: without one, `autoupdate run` says so.

#include <compare>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tresk::maint::update {

inline constexpr std::string_view kDefaultPublicKey = "aGU4NVQUaHpvQIwlVGJo4KzQkVDNG5M6lb0AbCuuExQ=";

struct ReleaseFile {
  std::string name;
  std::string url;
  std::string sha256;
};

struct Release {
  std::string version;
  std::vector<ReleaseFile> files;
};

// The release the feed describes, or why it is refused: a signature that
// does not verify under `public_key_b64` comes first, before the manifest is
// parsed at all.
std::expected<Release, std::string> verified_release(std::string_view feed, std::string_view public_key_b64);

// Whether `bytes` hash to the file's digest.
bool digest_matches(const ReleaseFile& file, std::string_view bytes);

// Dotted numeric versions compared part by part ("1.10.0" after "1.9.3");
// none when either is not of that form.
std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b);

}  // namespace tresk::maint::update
