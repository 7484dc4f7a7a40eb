/*
 * Lets the importer's tests run without a daemon: requests go to a fake vault whose contents and
 * call log a test reads directly. Each MemorySink request method first logs the call, then
 * round-trips the record, then looks for a failure the test has set, and changes `secrets` last,
 * so a refused request shows in `calls` and leaves the stored data as it was. Beside it stand
 * lookups for items that were read and a time limit for slow readers.
 */
#pragma once
// Test helpers: an in-memory Sink that keeps what a vault would, holds the
// request records to the daemon's own rules, and writes each through the
// wire codec to prove it is a request the daemon reads.

#include <gtest/gtest.h>
#include <unistd.h>
#include "tresk/testing/source_dir.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tresk/base/codec.hpp"
#include "tresk/base/fs.hpp"
#include "tresk/base/json_record.hpp"
#include "tresk/base/unicode.hpp"
#include "tresk/import/outcome.hpp"
#include "tresk/import/sink.hpp"
#include "tresk/import/item.hpp"
#include "tresk/proto/wire/request.hpp"
#include "tresk/vault/body.hpp"
#include "tresk/vault/error.hpp"
#include "tresk/vault/secrets.hpp"
#include "tresk/vault/totp.hpp"

namespace tresk::import {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to be in the namespace of
// ImportOutcome, not in testing. A failed comparison then shows the counts and notes.
inline void PrintTo(const ImportOutcome& o, std::ostream* os) {
  *os << o.summary();
  for (const auto& n : o.notes) *os << "\n  note: " << n;
}
}  // namespace tresk::import

namespace tresk::import::testing {

// Ends the test program (SIGALRM) when a test runs past `seconds`: a reader
// whose cost grew with the square of its input again hangs there instead
// of passing slowly. Far above what the test takes; only a hang guard.
class HangGuard {
 public:
  // A process has one pending alarm: a second guard alive at the same time would replace the
  // first, and whichever ends first cancels it. 0 seconds sets none.
  explicit HangGuard(unsigned seconds) { ::alarm(seconds); }
  ~HangGuard() { ::alarm(0); }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;
};

inline std::filesystem::path testdata(const std::string& name) {
  return std::filesystem::path(TRESK_SOURCE_DIR) / "src/tresk-import/testdata" / name;
}

inline std::string read_testdata(const std::string& name) {
  auto text = base::fs::read_file(testdata(name));
  // ASSERT needs a void function, so the failure is only recorded and the caller goes on with an
  // empty text.
  if (!text) ADD_FAILURE() << text.error().message();
  return text.value_or("");
}

// An item's sub-field by slug, or null; its value, or "<none>"; all slugs.
inline const ImportField* field_of(const ImportItem& item, std::string_view slug) {
  // The result points into item.fields and is good while that vector is unchanged.
  for (const auto& f : item.fields) {
    if (f.slug == slug) return &f;
  }
  return nullptr;
}
// The marker tells a missing sub-field from one with an empty value.
inline std::string value_of(const ImportItem& item, std::string_view slug) {
  const ImportField* f = field_of(item, slug);
  return f ? std::string(f->value.view()) : "<none>";
}
inline std::vector<std::string> slugs_of(const ImportItem& item) {
  std::vector<std::string> out;
  for (const auto& f : item.fields) out.push_back(f.slug);
  return out;
}

struct StoredField {
  proto::FieldKind kind = proto::FieldKind::Text;
  std::optional<std::string> label;
  std::string value;
  friend bool operator==(const StoredField&, const StoredField&) = default;
};

struct Stored {
  proto::SecretKind kind = proto::SecretKind::Generic;
  std::string value;
  // The sink's methods keep the slugs unique, which a vector does not do by itself.
  std::vector<std::pair<std::string, StoredField>> fields;  // in order
  std::optional<std::string> notes;
  std::vector<std::string> tags;
  bool pinned = false;

  const StoredField* field(std::string_view slug) const {
    for (const auto& [s, f] : fields) {
      if (s == slug) return &f;
    }
    return nullptr;
  }
  // A missing slug gives a text that names it, such as "<no field otp>", so a failed comparison
  // says what was missing.
  std::string field_value(std::string_view slug) const {
    const StoredField* f = field(slug);
    return f ? f->value : "<no field " + std::string(slug) + ">";
  }
};

class MemorySink : public Sink {
 public:
  std::map<std::string, Stored> secrets;
  std::vector<std::string> calls;                  // "add_with_fields NAME", ...
  std::map<std::string, SinkError> refuse_add;     // add_with_fields of this name answers this
  std::map<std::string, SinkError> refuse_update;  // update of this name answers this
  // Answers each update_metadata, whatever the name.
  std::optional<SinkError> refuse_metadata;
  std::optional<SinkError> refuse_list;
  // After this many writes every request fails as if the daemon had gone.
  std::optional<std::size_t> gone_after;

  std::expected<std::vector<std::string>, SinkError> list_names() override {
    calls.push_back("list");
    round_trip(list_names_request());
    if (refuse_list) return std::unexpected(*refuse_list);
    std::vector<std::string> names;
    // Read from a map, so the names come sorted, not in the order of adding.
    for (const auto& [n, s] : secrets) names.push_back(n);
    return names;
  }

  std::expected<void, SinkError> add_with_fields(const proto::ipc::method::AddWithFields& r) override {
    calls.push_back("add_with_fields " + r.name);
    round_trip(r);
    // With gone_after set, this counts the write even if a check below goes on to refuse it.
    if (auto e = gone()) return std::unexpected(*e);
    if (auto it = refuse_add.find(r.name); it != refuse_add.end()) return std::unexpected(it->second);
    if (secrets.contains(r.name))
      return std::unexpected(err(proto::ipc::ErrorCode::AlreadyExists, "secret already exists: " + r.name));
    Stored s;
    s.kind = r.kind;
    s.value = decode(r.value_b64);
    if (r.fields.size() > 32)
      return std::unexpected(err(proto::ipc::ErrorCode::BadRequest, "invalid input: too many fields (max 32)"));
    for (const auto& f : r.fields) {
      // The new entry is a local until the end, so one bad sub-field refuses the whole add and a
      // second try under the same name meets no leftover.
      if (auto problem = field_problem(f.slug, f.kind, f.label, decode(f.value_b64))) return std::unexpected(*problem);
      if (s.field(f.slug))
        return std::unexpected(err(proto::ipc::ErrorCode::BadRequest, "invalid input: field listed twice"));
      s.fields.push_back({f.slug, StoredField{f.kind, f.label, decode(f.value_b64)}});
    }
    secrets[r.name] = std::move(s);
    return {};
  }

  std::expected<void, SinkError> update(const proto::ipc::method::Update& r) override {
    calls.push_back("update " + r.name);
    round_trip(r);
    if (auto e = gone()) return std::unexpected(*e);
    if (auto it = refuse_update.find(r.name); it != refuse_update.end()) return std::unexpected(it->second);
    auto it = secrets.find(r.name);
    if (it == secrets.end())
      return std::unexpected(err(proto::ipc::ErrorCode::NotFound, "secret not found: " + r.name));
    it->second.value = decode(r.value_b64);
    return {};
  }

  std::expected<void, SinkError> set_field(const proto::ipc::method::SecretSetField& r) override {
    calls.push_back("secret_set_field " + r.name + "." + r.field);
    round_trip(r);
    EXPECT_EQ(r.role, proto::ipc::CallerRole::Cli);
    if (auto e = gone()) return std::unexpected(*e);
    auto it = secrets.find(r.name);
    if (it == secrets.end())
      return std::unexpected(err(proto::ipc::ErrorCode::NotFound, "secret not found: " + r.name));
    const std::string value = decode(r.value_b64);
    if (auto problem = field_problem(r.field, r.kind, r.label, value)) return std::unexpected(*problem);
    for (auto& [slug, f] : it->second.fields) {
      if (slug == r.field) {
        // A request without a label keeps the stored one: "User" on username stays when an import
        // sends none. The field also keeps its place in the order.
        f = StoredField{r.kind, r.label ? r.label : f.label, value};
        return {};
      }
    }
    it->second.fields.push_back({r.field, StoredField{r.kind, r.label, value}});
    return {};
  }

  std::expected<void, SinkError> update_metadata(const proto::ipc::method::UpdateMetadata& r) override {
    calls.push_back("update_metadata " + r.name);
    round_trip(r);
    EXPECT_EQ(r.role, proto::ipc::CallerRole::Cli);
    if (auto e = gone()) return std::unexpected(*e);
    if (refuse_metadata) return std::unexpected(*refuse_metadata);
    auto it = secrets.find(r.name);
    if (it == secrets.end())
      return std::unexpected(err(proto::ipc::ErrorCode::NotFound, "secret not found: " + r.name));
    // Left-out notes keep the stored text; sent ones replace it whole. The limit counts Unicode
    // scalars, not bytes.
    if (r.notes) {
      // The vault would cut longer notes; the importer must not send them.
      EXPECT_LE(base::unicode::scalar_count(*r.notes), 4096u) << r.name;
      it->second.notes = r.notes;
    }
    for (const auto& t : r.add_tags) {
      // Each tag is checked alone, so one that would be dropped or rewritten is named in the
      // failure.
      EXPECT_EQ(vault::normalize_tags({t}), std::vector<std::string>{t}) << "a tag the vault would change: " << t;
      it->second.tags.push_back(t);
    }
    if (r.pinned) it->second.pinned = *r.pinned;
    return {};
  }

  // Matches by prefix and includes refused calls. "update" would count update_metadata too;
  // "update " with the space does not.
  std::size_t count(std::string_view prefix) const {
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(prefix); }));
  }

  static SinkError err(proto::ipc::ErrorCode code, std::string message) { return SinkError{code, std::move(message)}; }

 private:
  // With gone_after 1, the first write finds 0 < 1 and passes; the next finds 1 < 1 false and
  // fails. The error has no code, so stops_import() is true for it.
  std::optional<SinkError> gone() {
    if (!gone_after) return std::nullopt;
    if (writes_++ < *gone_after) return std::nullopt;
    return SinkError{std::nullopt, "connect /tmp/tresk.sock: Connection refused"};
  }

  // The record, as the daemon client would send it, must read back as the
  // same request.
  template <class Record>
  static void round_trip(const Record& record) {
    proto::ipc::Request request;
    request.id = "00000000-0000-4000-8000-000000000000";
    request.protocol_version = proto::ipc::kProtocolVersion;
    request.method = record;
    const base::SecretString wire = base::json::to_json_secret(request);
    auto back = proto::ipc::read_request(wire.view());
    // A failed ASSERT returns from this function alone; the calling sink method carries on, with
    // the test marked as failed.
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_TRUE(*back == request);
  }

  // Bad base64 is recorded as a test failure and read as an empty string.
  static std::string decode(const base::SecretString& b64) {
    auto bytes = base::base64_decode_secret(b64.view());
    EXPECT_TRUE(bytes.has_value()) << "value_b64 is not valid base64";
    return bytes ? std::string(base::as_view(*bytes)) : std::string();
  }

  // The vault's own rules for a sub-field (name, label, TOTP seed).
  static std::optional<SinkError> field_problem(const std::string& slug, proto::FieldKind kind,
                                                const std::optional<std::string>& label, const std::string& value) {
    // The first problem found is returned, or nullopt for none. The slug must already be in the
    // form normalize_field_name gives; a label just has to be accepted, and the value is checked
    // for Totp alone.
    auto bad = [](const vault::VaultError& e) { return err(proto::ipc::ErrorCode::BadRequest, e.message()); };
    if (auto name = vault::normalize_field_name(slug); !name)
      return bad(name.error());
    else if (*name != slug)
      return err(proto::ipc::ErrorCode::BadRequest, "slug not in its stored form: " + slug);
    if (auto l = vault::normalize_field_label(label); !l) return bad(l.error());
    if (kind == proto::FieldKind::Totp && !vault::totp::normalize_otpauth(value)) {
      return bad(vault::VaultError::invalid_input("OTP secret or URI is invalid"));
    }
    return std::nullopt;
  }

  // Stays 0 while gone_after is unset.
  std::size_t writes_ = 0;
};

}  // namespace tresk::import::testing
