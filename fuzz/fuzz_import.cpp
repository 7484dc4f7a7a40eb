// Feeds arbitrary bytes to the import readers: the first byte picks the
// reader, the rest is the export. Whatever a reader returns must fit what
// the vault accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tresk/base/unicode.hpp"
#include "tresk/import/csv.hpp"
#include "tresk/import/format.hpp"
#include "tresk/import/readers.hpp"
#include "tresk/vault/body.hpp"

namespace {

using namespace tresk::import;

// A slug passes only when the vault's normalizing accepts it and gives it back unchanged, so one
// that would be stored under another spelling fails too.
bool slug_ok(const std::string& s) {
  auto stored = tresk::vault::normalize_field_name(s);
  return stored && *stored == s;
}

// An import error is a proper outcome and ends the check; only returned items are held to the
// limits.
void check(const std::expected<Items, ImportError>& items) {
  if (!items) return;
  for (const ImportItem& item : *items) {
    if (!tresk::base::unicode::is_valid_utf8(item.name)) std::abort();
    // Exactly one of the two must hold: a nameless item carries a problem, a named one carries
    // none.
    if (item.name.empty() != item.problem.has_value()) std::abort();
    if (item.fields.size() > kMaxFields || item.tags.size() > kMaxTags) std::abort();
    for (const ImportField& f : item.fields) {
      if (!slug_ok(f.slug)) std::abort();
      if (f.label && tresk::base::unicode::scalar_count(*f.label) > kMaxFieldLabelChars) std::abort();
    }
    // Notes over the limit are tolerated only in an item that already has kMaxFields fields; with
    // even one field free they abort.
    if (tresk::base::unicode::scalar_count(item.notes.view()) > kMaxNotesChars && item.fields.size() < kMaxFields) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t pick = data[0];
  std::span<const std::uint8_t> bytes(data + 1, size - 1);
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The remainder gives every first byte a reader: 27 picks case 7, for instance.
  switch (pick % 10) {
    case 0: {
      CsvReader reader(text);
      // Stops at an error or an empty result; the bound ends the loop even if the reader never
      // does.
      for (int i = 0; i < 100000; ++i) {
        auto r = reader.next();
        if (!r || !*r) break;
      }
      break;
    }
    case 1: check(read_dotenv(text, "f")); break;
    case 2: check(read_csv_export(text, Format::OnePasswordCsv, "f")); break;
    case 3: check(read_csv_export(text, Format::BitwardenCsv, "f")); break;
    case 4: check(read_csv_export(text, Format::BrowserCsv, "f")); break;
    case 5: check(read_bitwarden_json(text, "f")); break;
    case 6: check(read_onepux(bytes, "f")); break;
    case 7: {
      auto item = read_op_item(text);
      // Wrapped as a list of one, so that a single item meets the same checks.
      if (item) check(Items{std::move(*item)});
      (void)read_op_item_list(text);
      break;
    }
    case 8: check(read_doppler_secrets(text)); break;
    case 9: (void)detect("f", text); break;
  }
  return 0;
}
