#include "tresk/vault/records.hpp"

#include "tresk/proto/codec.hpp"

namespace tresk::vault {

namespace json = proto::json;

namespace b64 {

json::ReadResult Codec::read(const json::Reader& r, const json::Node& n, Bytes& out) {
  if (n.type != json::Type::String) return std::unexpected(json::invalid_type(r, n, "a base64 string"));
  auto decoded = proto::base64_decode(n.str);
  if (!decoded) return std::unexpected(json::ReadError{decoded.error().message(), n.end});
  out = std::move(*decoded);
  return {};
}

std::string Codec::base64_text(const Bytes& v) { return proto::base64_encode(v); }

json::ReadResult OptionalCodec::read(const json::Reader& r, const json::Node& n, std::optional<Bytes>& out) {
  if (n.type == json::Type::Null) {
    out.reset();
    return {};
  }
  Bytes v;
  if (auto res = Codec::read(r, n, v); !res) return res;
  out = std::move(v);
  return {};
}

}  // namespace b64

std::expected<void, VaultError> check_kdf_params(const KdfParams& params) {
  if (auto ok = crypto::kdf::check_params(params); !ok) return std::unexpected(VaultError(ok.error()));
  return {};
}

namespace {

template <class T>
std::expected<T, VaultError> read_document(std::string_view text) {
  auto parsed = json::from_json<T>(text);
  if (!parsed) return std::unexpected(VaultError::serialization(parsed.error().to_string()));
  return std::move(*parsed);
}

}  // namespace

std::expected<VaultFile, VaultError> read_vault_file(std::string_view text) { return read_document<VaultFile>(text); }
std::string write_vault_file(const VaultFile& file) { return json::to_json_pretty(file); }

std::expected<BackupFile, VaultError> read_backup_file(std::string_view text) {
  return read_document<BackupFile>(text);
}
std::string write_backup_file(const BackupFile& file) { return json::to_json_pretty(file); }

}  // namespace tresk::vault
