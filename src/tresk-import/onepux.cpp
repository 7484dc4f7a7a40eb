// 1Password 8's `.1pux` export: a ZIP archive whose export.data holds every
// account's vaults and their items as JSON.

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

#include "libzip_api.hpp"
#include "loose_json.hpp"
#include "onepassword.hpp"
#include "text.hpp"
#include "tresk/base/normalize.hpp"
#include "tresk/import/readers.hpp"

namespace tresk::import {
namespace {

using base::json::Defaulted;
using base::json::field;
namespace op = onepassword;

// The archive's export.data is read into memory whole; a real export of
// tens of thousands of items stays far below these. What an entry says of
// its own size is not trusted: the bounds hold for the bytes that come out.
constexpr zip_uint64_t kMaxExportData = 256ull << 20;
// Real exports deflate to a fifth or a tenth; past the first MiB an
// export.data may not grow beyond this many times the archive's size.
constexpr zip_uint64_t kMaxExpansion = 100;
// This floor keeps tiny archives readable. It decides for archives under about 10.5 KB, where a
// hundred times their size would be less than 1 MiB.
constexpr zip_uint64_t kFreeExpansion = 1ull << 20;
// Every JSON value costs a node of the parsed document; an export has far
// fewer values than bytes.
constexpr base::json::Limits kExportLimits{.max_values = 16u << 20};

// One of a login's own fields. entry_of turns the one-letter field_type into a FieldType and
// passes designation on unchanged.
struct PuxLoginField {
  Loose value, id, name, field_type, designation;
  static constexpr std::string_view json_name = "LoginField";
  static constexpr auto json_fields() {
    return std::tuple{
        field("value", &PuxLoginField::value, Defaulted),
        field("id", &PuxLoginField::id, Defaulted),
        field("name", &PuxLoginField::name, Defaulted),
        field("fieldType", &PuxLoginField::field_type, Defaulted),
        field("designation", &PuxLoginField::designation, Defaulted),
    };
  }
};

// A field inside a section. The key of value says how to read what it holds: {"concealed": "v"}
// has the key "concealed" and the content "v".
struct PuxSectionField {
  Loose title, id;
  std::optional<std::map<std::string, Loose>> value;  // one key naming the value's type
  static constexpr std::string_view json_name = "SectionField";
  static constexpr auto json_fields() {
    return std::tuple{
        field("title", &PuxSectionField::title, Defaulted),
        field("id", &PuxSectionField::id, Defaulted),
        field("value", &PuxSectionField::value, Defaulted),
    };
  }
};

struct PuxSection {
  Loose title, name;
  List<PuxSectionField> fields;
  static constexpr std::string_view json_name = "Section";
  static constexpr auto json_fields() {
    return std::tuple{
        field("title", &PuxSection::title, Defaulted),
        field("name", &PuxSection::name, Defaulted),
        field("fields", &PuxSection::fields, Defaulted),
    };
  }
};

// An item can carry its secret in password instead of in login_fields, so entry_of reads both. Of
// document_attributes only the presence matters.
struct PuxDetails {
  List<PuxLoginField> login_fields;
  Loose notes_plain;
  List<PuxSection> sections;
  Loose password;
  Loose document_attributes;
  static constexpr std::string_view json_name = "Details";
  static constexpr auto json_fields() {
    return std::tuple{
        field("loginFields", &PuxDetails::login_fields, Defaulted),
        field("notesPlain", &PuxDetails::notes_plain, Defaulted),
        field("sections", &PuxDetails::sections, Defaulted),
        field("password", &PuxDetails::password, Defaulted),
        field("documentAttributes", &PuxDetails::document_attributes, Defaulted),
    };
  }
};

struct PuxUrl {
  Loose url;
  static constexpr std::string_view json_name = "Url";
  static constexpr auto json_fields() { return std::tuple{field("url", &PuxUrl::url, Defaulted)}; }
};

// url is the primary address and urls may list it again, so entry_of merges the two without
// repeating it.
struct PuxOverview {
  Loose title, url;
  List<PuxUrl> urls;
  List<Loose> tags;
  static constexpr std::string_view json_name = "Overview";
  static constexpr auto json_fields() {
    return std::tuple{
        field("title", &PuxOverview::title, Defaulted),
        field("url", &PuxOverview::url, Defaulted),
        field("urls", &PuxOverview::urls, Defaulted),
        field("tags", &PuxOverview::tags, Defaulted),
    };
  }
};

// The wrapped item stays a NodeRef because a struct cannot hold an optional of its own, still
// incomplete type. read_onepux reads that node as a PuxItem in a second step.
struct PuxItem {
  Loose uuid, state, trashed, category, fav_index;
  std::optional<PuxDetails> details;
  std::optional<PuxOverview> overview;
  std::optional<NodeRef> item;  // some exports wrap each item as {"item": {...}}
  static constexpr std::string_view json_name = "Item";
  static constexpr auto json_fields() {
    return std::tuple{
        field("uuid", &PuxItem::uuid, Defaulted),          field("state", &PuxItem::state, Defaulted),
        field("trashed", &PuxItem::trashed, Defaulted),    field("categoryUuid", &PuxItem::category, Defaulted),
        field("favIndex", &PuxItem::fav_index, Defaulted), field("details", &PuxItem::details, Defaulted),
        field("overview", &PuxItem::overview, Defaulted),  field("item", &PuxItem::item, Defaulted),
    };
  }
};

// Items stay references into the parsed document, so read_onepux converts them one at a time and
// can still ask each node where it starts in the text.
struct PuxVault {
  List<NodeRef> items;
  static constexpr std::string_view json_name = "Vault";
  static constexpr auto json_fields() { return std::tuple{field("items", &PuxVault::items, Defaulted)}; }
};

struct PuxAccount {
  List<PuxVault> vaults;
  static constexpr std::string_view json_name = "Account";
  static constexpr auto json_fields() { return std::tuple{field("vaults", &PuxAccount::vaults, Defaulted)}; }
};

struct PuxExport {
  List<PuxAccount> accounts;
  static constexpr std::string_view json_name = "Export";
  static constexpr auto json_fields() { return std::tuple{field("accounts", &PuxExport::accounts, Defaulted)}; }
};

// Converts one section field. The section's title comes from the caller, already reduced to one
// line, because the field does not know which section it is in.
op::Field section_field(const PuxSectionField& sf, const std::string& section) {
  op::Field f;
  f.id = sf.id.plain();
  f.label = one_line(sf.title.plain());
  f.section = section;
  // A field without a value is kept as empty text, with its id and label intact.
  if (!sf.value || sf.value->empty()) return f;
  // Only the first key is read; the map sorts its keys, so with several the alphabetically first
  // one decides.
  const auto& [key, value] = *sf.value->begin();
  f.type = op::field_type_from_key(key);
  // An SSH key is an object: the private key lies directly in it, the public one a level deeper
  // under metadata. If either is missing, its string just stays empty.
  if (f.type == op::FieldType::SshKey) {
    if (auto k = value.member("privateKey")) f.value = k->flat();
    if (auto meta = value.member("metadata")) {
      if (auto pub = meta->member("publicKey")) f.public_key = pub->flat();
    }
  } else if (auto email = value.member("email_address"); f.type == op::FieldType::Email && email) {
    // An email may be an object with the address in email_address. One without that member falls
    // through to the general case below.
    f.value = email->flat();
  } else {
    f.value = value.flat();
  }
  return f;
}

// Gathers the parts of an item into the neutral form that map_entry takes. Absent overview or
// details leave the matching parts of the entry empty; that is no error.
op::Entry entry_of(const PuxItem& item, std::string origin) {
  op::Entry e;
  e.origin = std::move(origin);
  e.category = op::category_from_code(base::trimmed(item.category.plain()));
  if (item.overview) {
    e.title = item.overview->title.plain();
    // The primary address goes in before the list is read, since Entry promises it as the first of
    // urls.
    const std::string primary(base::trimmed(item.overview->url.plain()));
    if (!primary.empty()) e.urls.push_back(primary);
    for (const PuxUrl& u : elements(item.overview->urls)) {
      std::string url(base::trimmed(u.url.plain()));
      if (!url.empty() && std::find(e.urls.begin(), e.urls.end(), url) == e.urls.end()) e.urls.push_back(url);
    }
    for (const Loose& t : elements(item.overview->tags)) e.tags.push_back(t.plain());
  }
  // A favIndex of 0 means no favorite, while any other scalar, such as 1, marks one.
  e.favorite = item.fav_index.is_scalar() && item.fav_index.plain() != "0";
  e.archived = item.state.plain() == "archived";
  if (item.details) {
    const PuxDetails& d = *item.details;
    for (const PuxLoginField& lf : elements(d.login_fields)) {
      op::Field f;
      f.id = lf.id.plain();
      f.label = one_line(lf.name.plain());
      f.designation = lf.designation.plain();
      const std::string type = lf.field_type.plain();
      // "P" is concealed and "E" an email address; every other code reads as plain text.
      f.type = type == "P" ? op::FieldType::Concealed : type == "E" ? op::FieldType::Email : op::FieldType::Text;
      f.value = lf.value.flat();
      e.fields.push_back(std::move(f));
    }
    // A password kept outside the login fields becomes a field with the id "password", so that the
    // mapping by ids can find it. An object or array here is passed over.
    if (d.password.is_scalar()) {
      op::Field f;
      f.id = "password";
      f.label = "password";
      f.type = op::FieldType::Concealed;
      f.value = d.password.flat();
      e.fields.push_back(std::move(f));
    }
    // Section fields follow the login's own fields, in the order of the export.
    for (const PuxSection& s : elements(d.sections)) {
      const std::string section = one_line(s.title.plain());
      for (const PuxSectionField& sf : elements(s.fields)) {
        e.fields.push_back(section_field(sf, section));
      }
    }
    e.notes = d.notes_plain.flat();
    e.has_files = d.document_attributes.present();
  }
  return e;
}

// The loaded library; `export_data` loads it before anything below runs.
const detail::LibzipApi& lib() {
  const auto& api = detail::libzip();
  // Reaching this without the library is a programming error, so it aborts. export_data reports a
  // missing library as an ordinary error first.
  if (!api) std::abort();
  return *api;
}

// Discarding closes the archive without writing anything back, which suits one opened only for
// reading.
struct ZipCloser {
  void operator()(zip_t* z) const { lib().zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { lib().zip_fclose(f); }
};

// Copies the text before zip_error_fini, which may free the string behind it. The error is
// finished afterwards, so call this once per error and do not finish it again.
std::string zip_message(zip_error_t* e) {
  std::string m = lib().zip_error_strerror(e);
  lib().zip_error_fini(e);
  return m;
}

// The archive's export.data, whole, in a zeroing buffer.
std::expected<base::SecretString, ImportError> export_data(std::span<const std::uint8_t> archive,
                                                           const std::filesystem::path& path) {
  // This check has to come before the first call of lib(), which would abort instead of returning
  // an error.
  if (const auto& api = detail::libzip(); !api) return std::unexpected(ImportError::tool(api.error().message()));
  zip_error_t error;
  lib().zip_error_init(&error);
  // The 0 tells libzip not to free the buffer. It reads straight from the caller's bytes, which
  // must stay alive as long as the archive is open.
  zip_source_t* source = lib().zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (source == nullptr) return std::unexpected(ImportError::malformed(path, zip_message(&error)));
  std::unique_ptr<zip_t, ZipCloser> zip(lib().zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!zip) {
    // Opening takes over the source only when it succeeds; after a failure it is still ours to
    // free.
    lib().zip_source_free(source);
    return std::unexpected(ImportError::malformed(path, "not a .1pux archive: " + zip_message(&error)));
  }
  // From here on messages come from the archive or the open file, so the error is finished on the
  // success path too.
  lib().zip_error_fini(&error);
  const zip_int64_t index = lib().zip_name_locate(zip.get(), "export.data", 0);
  if (index < 0) return std::unexpected(ImportError::malformed(path, "the archive holds no export.data"));
  zip_stat_t st;
  lib().zip_stat_init(&st);
  // The size must be known: it is checked against the bound before reading and against the real
  // length afterwards.
  if (lib().zip_stat_index(zip.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
    return std::unexpected(ImportError::malformed(path, "export.data: " + std::string(lib().zip_strerror(zip.get()))));
  }
  // A 4 KiB archive gets 1 MiB, because a hundred times its size is only 400 KiB. One of 1 MiB
  // gets 100 MiB, and one of 3 MiB would get 300 MiB but is held to 256 MiB.
  const zip_uint64_t expansion_bound = std::max(kFreeExpansion, kMaxExpansion * archive.size());
  const zip_uint64_t bound = std::min(kMaxExportData, expansion_bound);
  // Used both for the size the entry claims and for the bytes really read. The message names
  // whichever limit set the bound.
  const auto too_large = [&] {
    return std::unexpected(ImportError::malformed(
        path, bound == kMaxExportData ? std::string("export.data is larger than 256 MiB")
                                      : fmt::format("export.data unpacks to more than {} times the archive's size; "
                                                    "it is refused as a likely zip bomb",
                                                    kMaxExpansion)));
  };
  // An entry that admits to being too large is refused before anything is unpacked.
  if (st.size > bound) return too_large();
  std::unique_ptr<zip_file_t, ZipFileCloser> file(
      lib().zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(index), 0));
  if (!file) {
    return std::unexpected(ImportError::malformed(path, "export.data: " + std::string(lib().zip_strerror(zip.get()))));
  }
  // Read in steps, one byte past the bound at most, whatever the entry
  // claims; the checksum is checked once the end is read.
  constexpr zip_uint64_t kStep = 1ull << 16;
  base::SecretString data;
  // The claimed size only guides the reservation, capped at eight times the archive plus one step.
  // A 1 MiB archive claiming 100 MiB reserves little more than 8 MiB; real data beyond that makes
  // the buffer grow.
  data.reserve(static_cast<std::size_t>(std::min<zip_uint64_t>(st.size, 8 * archive.size() + kStep)));
  for (;;) {
    // The subtraction cannot wrap, since the loop returns as soon as data exceeds the bound. With
    // data exactly at the bound it asks for one byte, which tells a perfect fit from an overrun.
    const zip_uint64_t want = std::min(kStep, bound + 1 - data.size());
    const std::size_t at = data.size();
    data.resize(at + static_cast<std::size_t>(want));
    const zip_int64_t n = lib().zip_fread(file.get(), data.data() + at, want);
    if (n < 0) {
      return std::unexpected(
          ImportError::malformed(path, "export.data: " + std::string(lib().zip_file_strerror(file.get()))));
    }
    // Cuts the buffer back to what was really read, as a read may return less than it was asked
    // for.
    data.resize(at + static_cast<std::size_t>(n));
    if (data.size() > bound) return too_large();
    if (n == 0) break;
  }
  // Catches an entry whose data ends early or runs on, even when it stayed within the bound.
  if (data.size() != st.size) {
    return std::unexpected(ImportError::malformed(path, "export.data is not as long as the archive says"));
  }
  return data;
}

}  // namespace

// Unpacks, parses and maps the archive in one go. The first malformed item fails the whole import,
// so a caller gets either all live items or an error.
std::expected<Items, ImportError> read_onepux(std::span<const std::uint8_t> archive,
                                              const std::filesystem::path& path) {
  auto data = export_data(archive, path);
  if (!data) return std::unexpected(std::move(data.error()));
  auto doc = base::json::Document::parse(data->view(), kExportLimits);
  if (!doc) return std::unexpected(json_error(path, doc.error(), "export.data"));
  auto exported = read_object<PuxExport>(*doc, doc->root());
  if (!exported) return std::unexpected(json_error(path, exported.error(), "export.data"));
  // A missing accounts key suggests some other file and is an error; an empty list is a valid
  // export with no items.
  if (!exported->accounts) {
    return std::unexpected(ImportError::malformed(path, "export.data lists no accounts; is this a .1pux export?"));
  }

  Items items;
  LineCounter lines(data->view());
  for (const PuxAccount& account : *exported->accounts) {
    for (const PuxVault& vault : elements(account.vaults)) {
      for (const NodeRef& ref : elements(vault.items)) {
        auto item = read_object<PuxItem>(*doc, *ref.node);
        if (!item) return std::unexpected(json_error(path, item.error(), "export.data"));
        // Unwraps one level, and only if the outer object has no category of its own. A plain item
        // that happens to have an "item" key is thus left as it is.
        if (item->item && !item->category.present()) {
          auto inner = read_object<PuxItem>(*doc, *item->item->node);
          if (!inner) return std::unexpected(json_error(path, inner.error(), "export.data"));
          item = std::move(inner);
        }
        // What 1Password holds in its trash is not part of what the user keeps.
        if (item->trashed.plain() == "true" || item->state.plain() == "deleted") continue;
        // The line is that of the outer node, so a wrapped item is reported where its wrapper
        // begins.
        items.push_back(
            op::map_entry(entry_of(*item, fmt::format("export.data line {}", lines.line_at(ref.node->start)))));
      }
    }
  }
  // Runs after the loops so that names are compared across all vaults and accounts. Trashed items
  // were skipped before this and take no name.
  rename_duplicates(items);
  return items;
}

}  // namespace tresk::import
