/*
 * Turns the text of a release feed into a checked list of program files, refusing the whole feed
 * at the first broken rule. The feed has two layers: an outer JSON record carries the manifest as
 * a string beside its signature, and the manifest is parsed only once that signature has verified.
 * The digest check then ties a file's bytes to its manifest entry, and the version comparison also
 * serves as the format check for versions.
 */
#include "tresk/maint/update.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

#include "tresk/base/codec.hpp"
#include "tresk/base/json_record.hpp"
#include "tresk/crypto/hash.hpp"
#include "tresk/crypto/signature.hpp"
#include "tresk/maint/install.hpp"

namespace tresk::maint::update {
namespace {

// The manifest is JSON kept inside a string, so the signature can be checked over its exact bytes
// before they are parsed.
struct Feed {
  std::string manifest;
  std::string signature;
  static constexpr std::string_view json_name = "Feed";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{field("manifest", &Feed::manifest), field("signature", &Feed::signature)};
  }
};

struct FileEntry {
  std::string name;
  std::string url;
  std::string sha256;
  static constexpr std::string_view json_name = "ReleaseFile";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{field("name", &FileEntry::name), field("url", &FileEntry::url),
                      field("sha256", &FileEntry::sha256)};
  }
};

struct Manifest {
  std::string version;
  std::vector<FileEntry> files;
  static constexpr std::string_view json_name = "ReleaseManifest";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{field("version", &Manifest::version), field("files", &Manifest::files)};
  }
};

// Upper-case digits are refused, because digest_matches compares the hex as text.
bool lower_hex(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> fixed_bytes(std::string_view b64) {
  auto raw = base::base64_decode(b64);
  // The length must be exactly N: fewer bytes would leave zeros at the end of the array, and more
  // would be copied past it.
  if (!raw || raw->size() != N) return std::nullopt;
  std::array<std::uint8_t, N> out{};
  std::copy(raw->begin(), raw->end(), out.begin());
  return out;
}

}  // namespace

std::expected<Release, std::string> verified_release(std::string_view feed_text, std::string_view public_key_b64) {
  auto key = fixed_bytes<32>(public_key_b64);
  if (!key) return std::unexpected(std::string("the update signing key is not 32 bytes of base64"));
  auto feed = base::json::from_json<Feed>(feed_text);
  if (!feed) return std::unexpected("the release feed cannot be read: " + std::string(feed.error().to_string().view()));
  auto signature = fixed_bytes<64>(feed->signature);
  const auto* message = reinterpret_cast<const std::uint8_t*>(feed->manifest.data());
  // A signature that does not decode to 64 bytes gets the same error as one that fails to verify.
  // The order of the tests keeps an empty optional from being dereferenced.
  if (!signature || !crypto::ed25519_verify(*key, {message, feed->manifest.size()}, *signature)) {
    return std::unexpected(std::string("the release feed's signature does not verify; nothing was installed"));
  }
  auto manifest = base::json::from_json<Manifest>(feed->manifest);
  if (!manifest) {
    return std::unexpected("the signed manifest cannot be read: " + std::string(manifest.error().to_string().view()));
  }
  // Comparing the version with itself yields nothing only when it cannot be parsed.
  if (!compare_versions(manifest->version, manifest->version)) {
    return std::unexpected("the release version \"" + manifest->version + "\" is not a dotted number");
  }
  Release release{manifest->version, {}};
  for (auto& f : manifest->files) {
    const auto& known = install::kPrograms;
    if (std::find(known.begin(), known.end(), f.name) == known.end()) {
      return std::unexpected("the release names an unknown program \"" + f.name + "\"");
    }
    for (const auto& seen : release.files) {
      // Duplicates are looked for among the accepted files, as the names in earlier manifest
      // entries have been moved out.
      if (seen.name == f.name) return std::unexpected("the release names \"" + f.name + "\" twice");
    }
    if (!f.url.starts_with("https://")) return std::unexpected("the release's " + f.name + " is not on an https:// address");
    if (!lower_hex(f.sha256)) return std::unexpected("the release's " + f.name + " has no SHA-256 of 64 hex digits");
    // The moves come last, since the error messages above still need f.name.
    release.files.push_back({std::move(f.name), std::move(f.url), std::move(f.sha256)});
  }
  if (release.files.empty()) return std::unexpected(std::string("the release names no programs"));
  return release;
}

bool digest_matches(const ReleaseFile& file, std::string_view bytes) {
  const auto digest = crypto::sha256({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  return base::hex_encode(digest) == file.sha256;
}

// Parts are compared as numbers, so 1.10 comes after 1.9. The shorter version is padded with
// zeros, which makes 1.2 equal to 1.2.0. If either side is malformed there is no ordering at all.
std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b) {
  const auto parts = [](std::string_view v) -> std::optional<std::vector<unsigned long>> {
    std::vector<unsigned long> out;
    if (v.empty()) return std::nullopt;
    std::size_t at = 0;
    while (true) {
      const auto dot = v.find('.', at);
      const auto part = v.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
      unsigned long n = 0;
      auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
      // The whole part must be a number that fits: "1a" stops early, "-1" is invalid for an
      // unsigned type, and a value too large sets ec. An empty part catches "1..2" and a trailing
      // dot.
      if (part.empty() || ec != std::errc() || p != part.data() + part.size()) return std::nullopt;
      out.push_back(n);
      if (dot == std::string_view::npos) return out;
      at = dot + 1;
    }
  };
  auto pa = parts(a);
  auto pb = parts(b);
  if (!pa || !pb) return std::nullopt;
  while (pa->size() < pb->size()) pa->push_back(0);
  while (pb->size() < pa->size()) pb->push_back(0);
  return *pa <=> *pb;
}

}  // namespace tresk::maint::update
