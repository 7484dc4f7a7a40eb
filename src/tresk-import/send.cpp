// Sending read items to the daemon under a conflict policy.

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "tresk/base/codec.hpp"
#include "tresk/import/import.hpp"

namespace tresk::import {
namespace {

namespace method = proto::ipc::method;
using proto::FieldKind;
using proto::ipc::CallerRole;
using proto::ipc::ErrorCode;

base::SecretString b64(const base::SecretString& value) { return base::base64_encode_secret(value.bytes()); }

bool has_totp(const ImportItem& item) {
  return std::any_of(item.fields.begin(), item.fields.end(),
                     [](const ImportField& f) { return f.kind == FieldKind::Totp; });
}

// Builds the request that creates an item together with its sub-fields. With with_totp false, each
// Totp field is left out and the rest stays the same; add() uses that for its second try. Notes,
// tags and pin go separately, through store_metadata.
method::AddWithFields add_request(const ImportItem& item, bool with_totp) {
  method::AddWithFields r;
  r.name = item.name;
  r.kind = item.kind;
  r.value_b64 = b64(item.value);
  for (const ImportField& f : item.fields) {
    if (!with_totp && f.kind == FieldKind::Totp) continue;
    proto::FieldSpec field;
    field.slug = f.slug;
    field.kind = f.kind;
    field.label = f.label;
    field.value_b64 = b64(f.value);
    r.fields.push_back(std::move(field));
  }
  return r;
}

bool wants_metadata(const ImportItem& item) { return !item.notes.empty() || !item.tags.empty() || item.pinned; }

// The metadata record carries notes in a plain string; it is wiped once the
// request is made.
class MetadataRequest {
 public:
  explicit MetadataRequest(const ImportItem& item) {
    request_.name = item.name;
    request_.add_tags = item.tags;
    // Notes and pin are set only when the item has them, so the request never asks to clear stored
    // notes or to unpin.
    if (!item.notes.empty()) request_.notes = std::string(item.notes.view());
    if (item.pinned) request_.pinned = true;
    request_.role = CallerRole::Cli;
  }
  // No copies, since each would hold the notes in another plain string.
  MetadataRequest(const MetadataRequest&) = delete;
  MetadataRequest& operator=(const MetadataRequest&) = delete;
  ~MetadataRequest() {
    if (request_.notes) base::secure_zero(request_.notes->data(), request_.notes->size());
  }
  const method::UpdateMetadata& get() const { return request_; }

 private:
  method::UpdateMetadata request_;
};

// The state of one run. stop_ is set whenever a step returns false, and run() moves outcome_ and
// conflicts_ out, so a Sender serves a single run.
class Sender {
 public:
  Sender(ConflictPolicy policy, Sink& sink) : policy_(policy), sink_(sink) {}

  std::expected<ImportOutcome, ImportError> run(std::vector<ImportItem>& items) {
    auto names = sink_.list_names();
    if (!names)
      return std::unexpected(
          ImportError::daemon("asking the daemon for the vault's secrets: " + names.error().message));
    // A snapshot from before the first write: names added during the run are not put in it, so a
    // second new item of the same name goes to add() too and gets the sink's answer.
    std::unordered_set<std::string> existing(names->begin(), names->end());

    for (ImportItem& item : items) {
      for (const std::string& r : item.remarks) note(item, r);
      // Checked before the name lookup, so an item with a problem counts as errored under each
      // policy, not as skipped or conflicting.
      if (item.problem) {
        ++outcome_.errored;
        note(item, *item.problem);
        continue;
      }
      bool sent = true;
      if (!existing.contains(item.name)) {
        sent = add(item);
      } else if (policy_ == ConflictPolicy::Update) {
        sent = update(item);
      } else if (policy_ == ConflictPolicy::Skip) {
        ++outcome_.skipped;
      } else {
        // Not counted in outcome_. The loop goes on, so later items are still sent and the error
        // below can name every conflict: with A and C stored, sending A, B, C imports B and lists
        // A and C.
        conflicts_.push_back(item.name);
      }
      if (!sent) return std::unexpected(std::move(*stop_));
    }
    if (!conflicts_.empty()) return std::unexpected(ImportError::conflicts(std::move(conflicts_), std::move(outcome_)));
    return std::move(outcome_);
  }

 private:
  void note(const ImportItem& item, std::string_view text) {
    outcome_.notes.push_back(item.label() + ": " + std::string(text));
  }

  // True when the failure stops the run (stop_ then says why).
  bool stopped(const ImportItem& item, const SinkError& e) {
    if (!e.stops_import()) return false;
    // The failing item is in the sum only if it was counted before the failure: a first add that
    // stops gives 0 and "nothing was imported", a metadata request that stops after that add gives
    // 1 and the counts.
    const std::size_t handled = std::size_t{outcome_.imported} + outcome_.skipped + outcome_.errored;
    stop_ = ImportError::daemon(
        fmt::format("the import stopped at {}: {}; {}", item.label(), e.message,
                    handled == 0 ? std::string("nothing was imported") : "so far: " + outcome_.summary()),
        outcome_);
    return true;
  }

  bool add(const ImportItem& item) {
    auto added = sink_.add_with_fields(add_request(item, true));
    if (!added && added.error().code == ErrorCode::BadRequest && has_totp(item)) {
      // A one-time-code seed the vault cannot read should not cost the
      // login its password: store the rest and say so.
      const std::string why = added.error().message;
      // If this try fails too, its error replaces the first one and is handled below like any
      // other.
      added = sink_.add_with_fields(add_request(item, false));
      if (added) note(item, fmt::format("its TOTP seed was refused ({}) and left out", why));
    }
    if (!added) {
      if (stopped(item, added.error())) return false;
      ++outcome_.errored;
      note(item, "not imported: " + added.error().message);
      return true;
    }
    ++outcome_.imported;
    return store_metadata(item, "imported");
  }

  // Sends the value, each sub-field and the metadata as separate requests, so a failure part way
  // leaves the earlier ones in place. The item's kind is not sent, and stored sub-fields the item
  // lacks are not touched.
  bool update(const ImportItem& item) {
    // An export without a value for the item (a login that only keeps a
    // username) leaves the stored value alone.
    if (!item.value.empty()) {
      method::Update value;
      value.name = item.name;
      value.value_b64 = b64(item.value);
      if (auto updated = sink_.update(value); !updated) {
        if (stopped(item, updated.error())) return false;
        ++outcome_.errored;
        note(item, "not updated: " + updated.error().message);
        return true;
      }
    }
    // Counted before the sub-fields: from here on a refusal becomes a note, not an errored item.
    ++outcome_.imported;
    for (const ImportField& f : item.fields) {
      method::SecretSetField set;
      set.name = item.name;
      set.field = f.slug;
      set.kind = f.kind;
      set.label = f.label;
      set.value_b64 = b64(f.value);
      set.role = CallerRole::Cli;
      if (auto r = sink_.set_field(set); !r) {
        if (stopped(item, r.error())) return false;
        note(item, fmt::format("value updated, but its sub-field '{}' was not: {}", f.slug, r.error().message));
      }
    }
    return store_metadata(item, "updated");
  }

  // Called once the item is counted as imported, so a refusal adds a note and keeps the count.
  // False is returned only when the run must stop.
  bool store_metadata(const ImportItem& item, std::string_view done) {
    if (!wants_metadata(item)) return true;
    const MetadataRequest request(item);
    if (auto r = sink_.update_metadata(request.get()); !r) {
      if (stopped(item, r.error())) return false;
      note(item, fmt::format("{}, but its notes, tags and pin were not stored: {}", done, r.error().message));
    }
    return true;
  }

  ConflictPolicy policy_;
  Sink& sink_;
  ImportOutcome outcome_;
  std::vector<std::string> conflicts_;
  std::optional<ImportError> stop_;
};

}  // namespace

std::expected<ImportOutcome, ImportError> send_items(std::vector<ImportItem> items, ConflictPolicy policy, Sink& sink) {
  return Sender(policy, sink).run(items);
}

}  // namespace tresk::import
