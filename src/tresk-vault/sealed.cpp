/*
 * Seals secret bodies, parties and entities into vault records and opens them again. On sealing,
 * the value's text is checked as UTF-8, written as JSON and encrypted under a data key made for
 * that record; the data key is stored wrapped under the caller's key. Opening goes the other way:
 * unwrap the data key, decrypt the body with the record's id, then parse the JSON. Detaching
 * splits this path after the first step, so that the body can be decrypted later without the
 * caller's key. Each failure comes back as a VaultError, and its kind tells a decryption error
 * from a parsing one.
 */
#include "tresk/vault/sealed.hpp"

#include "tresk/crypto/vault.hpp"
#include "tresk/base/cursor_buffer.hpp"
#include "tresk/base/json.hpp"
#include "text_check.hpp"

namespace tresk::vault {

namespace json = base::json;
namespace cv = crypto::vault;

namespace {

// Parses straight from the plaintext bytes through a view, without a second copy of the text, so
// the bytes must stay alive until this returns.
template <class T>
std::expected<T, VaultError> read_plaintext(std::span<const std::uint8_t> plaintext) {
  const std::string_view text(reinterpret_cast<const char*>(plaintext.data()), plaintext.size());
  auto parsed = json::from_json<T>(text);
  if (!parsed) return std::unexpected(VaultError::serialization(std::string(parsed.error().to_string().view())));
  return std::move(*parsed);
}

// The JSON text lives in a zeroing buffer and is wiped when this returns.
VaultRecord seal_text(const crypto::AeadKey& kek, std::string_view record_id, const base::SecretString& text,
                      crypto::RandomDraw& draw) {
  // The data key is drawn before the body is sealed with the same draw, so this call must come
  // first.
  cv::WrappedDek dek = cv::generate_wrapped_dek(kek, draw);
  VaultRecord record;
  record.id = std::string(record_id);
  // The id goes into the sealing, so opening needs the same id. A record whose id is changed
  // afterwards no longer opens.
  record.sealed_body = cv::seal_secret(dek.dek, record_id, text.bytes(), draw);
  record.wrapped_dek = std::move(dek.wrapped);
  return record;
}

// The key and both nonces of one record in one draw.
VaultRecord seal_text(const crypto::AeadKey& kek, std::string_view record_id, const base::SecretString& text) {
  // The two sizes cover a single record, so each call makes its own draw.
  crypto::RandomDraw draw(cv::kSealDrawKeys, cv::kSealDrawPublic);
  return seal_text(kek, record_id, text, draw);
}

// Refuses a body with text that is not UTF-8 before anything is sealed.
template <class T>
std::expected<void, VaultError> check_text(const T& body) {
  // An empty result means that the text passed. The same template serves bodies, parties and
  // entities, so a new sealed type needs to be accepted by detail::invalid_text_field.
  if (auto field = detail::invalid_text_field(body)) {
    return std::unexpected(VaultError::invalid_input(*field + " is not valid UTF-8"));
  }
  return {};
}

// The steps fail for different reasons: a wrong kek stops at the unwrapping, while a wrong record
// id is noticed at the body, because unwrap_dek is not given the id.
std::expected<base::SecretBytes, VaultError> open_plaintext(const crypto::AeadKey& kek, std::string_view record_id,
                                                             std::span<const std::uint8_t> wrapped_dek,
                                                             std::span<const std::uint8_t> sealed_body) {
  auto dek = cv::unwrap_dek(kek, wrapped_dek);
  if (!dek) return std::unexpected(VaultError(dek.error()));
  auto plaintext = cv::open_secret(*dek, record_id, sealed_body);
  if (!plaintext) return std::unexpected(VaultError(plaintext.error()));
  return std::move(*plaintext);
}

template <class T>
std::expected<T, VaultError> open_as(const crypto::AeadKey& kek, std::string_view record_id,
                                     std::span<const std::uint8_t> wrapped_dek,
                                     std::span<const std::uint8_t> sealed_body) {
  auto plaintext = open_plaintext(kek, record_id, wrapped_dek, sealed_body);
  if (!plaintext) return std::unexpected(std::move(plaintext.error()));
  // The plaintext is a local that outlives this call, which keeps the parser's view valid; it is
  // destroyed once the value has been built.
  return read_plaintext<T>(*plaintext);
}

}  // namespace

namespace {

// Room for the body's text in one allocation, so that it is written through
// a cursor without growing: a byte of a value takes at most four ("255,"),
// and the fixed members with their names fit the slack. A longer body grows
// as it is written; the zeroing allocator wipes the block it leaves.
std::size_t body_text_room(const VaultSecretBody& body) {
  const auto opt = [](const std::optional<std::string>& s) { return s ? s->size() : 0; };
  // This is a capacity and not a limit, so a poor estimate costs a reallocation but does not
  // change the text. A body with the name "db", a 7-byte value and nothing else gets 1024 + 2 + 28
  // = 1054 bytes. Strings count at their raw size, so characters that JSON escapes draw on the
  // slack.
  std::size_t n = 1024 + body.name.size() + opt(body.scope) + opt(body.purpose) + opt(body.notes) +
                  4 * body.value.size();
  // Of the 4 extra bytes, two are for the quotes and one for the comma.
  for (const std::string& t : body.tags) n += t.size() + 4;
  for (const std::string& p : body.allowed_paths) n += p.size() + 4;
  // Each field repeats its member names in the JSON, so the fixed part is counted per field and
  // not taken from the 1024.
  for (const SecretField& f : body.fields) n += 128 + f.name.size() + opt(f.label) + 4 * f.value.size();
  for (const HistoryEntry& h : body.history) n += 64 + 4 * h.value.size();
  return n;
}

}  // namespace

// Taking the text consumes the buffer, so the writing must be finished by then.
base::SecretString write_secret_body(const VaultSecretBody& body) {
  base::CursorBuffer<base::SecretString> out(body_text_room(body));
  json::write_json(out, body);
  return std::move(out).take();
}

// Takes the body by value, so a caller that is done with it can move it in and keep no copy. A
// refused body returns before any randomness is drawn.
std::expected<VaultRecord, VaultError> seal_body(const crypto::AeadKey& kek, std::string_view record_id,
                                                 VaultSecretBody body) {
  if (auto ok = check_text(body); !ok) return std::unexpected(std::move(ok.error()));
  const base::SecretString text = write_secret_body(body);
  return seal_text(kek, record_id, text);
}

// For callers that supply the randomness themselves. The draw must have enough left for a data key
// and both nonces; a body refused by the text check leaves it untouched.
std::expected<VaultRecord, VaultError> seal_body(const crypto::AeadKey& kek, std::string_view record_id,
                                                 VaultSecretBody body, crypto::RandomDraw& draw) {
  if (auto ok = check_text(body); !ok) return std::unexpected(std::move(ok.error()));
  const base::SecretString text = write_secret_body(body);
  return seal_text(kek, record_id, text, draw);
}

// Accepts the parts separately, for callers that hold the bytes without a VaultRecord around them.
std::expected<VaultSecretBody, VaultError> open_body(const crypto::AeadKey& kek, std::string_view record_id,
                                                     std::span<const std::uint8_t> wrapped_dek,
                                                     std::span<const std::uint8_t> sealed_body) {
  return open_as<VaultSecretBody>(kek, record_id, wrapped_dek, sealed_body);
}

std::expected<VaultSecretBody, VaultError> open_body(const crypto::AeadKey& kek, const VaultRecord& record) {
  return open_body(kek, record.id, record.wrapped_dek, record.sealed_body);
}

// Success shows that the data key unwrapped, not that the body is intact; a damaged body is
// noticed in open_detached. The result holds the unwrapped key, so whoever has it can read this
// one body without the kek and it needs the same care as the plaintext.
std::expected<DetachedBody, VaultError> detach_body(const crypto::AeadKey& kek, const VaultRecord& record) {
  auto dek = cv::unwrap_dek(kek, record.wrapped_dek);
  if (!dek) return std::unexpected(VaultError(dek.error()));
  return DetachedBody{std::move(*dek), record.id, record.sealed_body};
}

std::expected<VaultSecretBody, VaultError> open_detached(const DetachedBody& body) {
  // The id travels with the detached body because decryption checks it here just as in
  // open_plaintext.
  auto plaintext = cv::open_secret(body.dek, body.record_id, body.sealed_body);
  if (!plaintext) return std::unexpected(VaultError(plaintext.error()));
  return read_plaintext<VaultSecretBody>(*plaintext);
}

std::expected<VaultRecord, VaultError> seal_value(const crypto::AeadKey& kek, std::string_view record_id,
                                                  const proto::Party& party) {
  if (auto ok = check_text(party); !ok) return std::unexpected(std::move(ok.error()));
  // The JSON is a temporary that lives until seal_text has returned, so the view of its bytes
  // stays valid during the sealing.
  return seal_text(kek, record_id, json::to_json_secret(party));
}

std::expected<VaultRecord, VaultError> seal_value(const crypto::AeadKey& kek, std::string_view record_id,
                                                  const VaultEntityBody& entity) {
  if (auto ok = check_text(entity); !ok) return std::unexpected(std::move(ok.error()));
  return seal_text(kek, record_id, json::to_json_secret(entity));
}

// Nothing outside the ciphertext says what type a record holds, so the caller must know it. A
// record of another type decrypts and then fails in the parser with a serialization error.
std::expected<proto::Party, VaultError> open_party(const crypto::AeadKey& kek, const VaultRecord& record) {
  return open_as<proto::Party>(kek, record.id, record.wrapped_dek, record.sealed_body);
}

std::expected<VaultEntityBody, VaultError> open_entity(const crypto::AeadKey& kek, const VaultRecord& record) {
  return open_as<VaultEntityBody>(kek, record.id, record.wrapped_dek, record.sealed_body);
}

// Gives callers that already hold decrypted bytes the same parsing and the same errors as the open
// functions; no key is involved.
std::expected<VaultSecretBody, VaultError> read_secret_body(std::span<const std::uint8_t> plaintext) {
  return read_plaintext<VaultSecretBody>(plaintext);
}
std::expected<proto::Party, VaultError> read_party_body(std::span<const std::uint8_t> plaintext) {
  return read_plaintext<proto::Party>(plaintext);
}
std::expected<VaultEntityBody, VaultError> read_entity_body(std::span<const std::uint8_t> plaintext) {
  return read_plaintext<VaultEntityBody>(plaintext);
}

// Tests the key alone: the unwrapped data key is dropped at once and the body is not looked at, so
// true does not promise that the record opens.
bool dek_unwraps(const crypto::AeadKey& kek, std::span<const std::uint8_t> wrapped_dek) {
  return cv::unwrap_dek(kek, wrapped_dek).has_value();
}

}  // namespace tresk::vault
