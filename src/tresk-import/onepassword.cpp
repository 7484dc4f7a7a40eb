/*
 * Turns a 1Password entry, already read into an Entry, into an import item of the matching vault
 * kind. The lookup functions translate the archive's codes and the names `op` uses into the same
 * enums, so map_entry serves both sources. It works in stages: primary value, conventional
 * sub-fields, web addresses, then whatever is left. A flag per field records what an earlier stage
 * took, so the order of the stages is the order of priority.
 */
#include "onepassword.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "text.hpp"
#include "tresk/base/normalize.hpp"

namespace tresk::import::onepassword {
namespace {

using proto::FieldKind;
using proto::SecretKind;

using Ids = std::array<std::string_view, 4>;

// A conventional sub-field of the vault's kind and the 1Password field ids
// that fill it, the first present one winning.
struct Slot {
  std::string_view slug;
  FieldKind kind;
  // Places not filled in are empty views, which listed() does not match.
  Ids ids;
};

// What map_entry looks for in one category; slots not filled in have an empty slug and are
// skipped.
struct Shape {
  SecretKind kind;
  Ids primary;  // ids of the primary value; empty: see map_entry
  std::array<Slot, 4> slots;
};

// A server is stored as a login. A category without a kind of its own becomes Generic with no ids
// at all, and map_entry then looks for a concealed field instead.
Shape shape_of(Category c) {
  switch (c) {
    case Category::Login: return {SecretKind::Login, {"password"}, {Slot{"username", FieldKind::Text, {"username"}}}};
    case Category::Password: return {SecretKind::Password, {"password"}, {}};
    case Category::SecureNote: return {SecretKind::SecureNote, {}, {}};
    case Category::CreditCard:
      return {SecretKind::CreditCard,
              {"ccnum"},
              {Slot{"cardholder", FieldKind::Text, {"cardholder"}}, Slot{"cvv", FieldKind::Password, {"cvv"}},
               Slot{"expiration", FieldKind::Date, {"expiry"}}, Slot{"pin", FieldKind::Password, {"pin"}}}};
    case Category::Identity:
      return {SecretKind::Identity,
              {},
              {Slot{"email", FieldKind::Email, {"email"}},
               Slot{"phone", FieldKind::Phone, {"defphone", "cellphone", "homephone", "busphone"}},
               Slot{"address", FieldKind::Note, {"address"}}}};
    case Category::Database:
      return {SecretKind::Database,
              {"password"},
              {Slot{"username", FieldKind::Text, {"username"}}, Slot{"host", FieldKind::Text, {"hostname"}},
               Slot{"port", FieldKind::Text, {"port"}}, Slot{"database", FieldKind::Text, {"database"}}}};
    case Category::ApiCredential:
      return {SecretKind::ApiKey,
              {"credential"},
              {Slot{"access_key_id", FieldKind::Text, {"username"}}, Slot{"endpoint", FieldKind::Url, {"hostname"}}}};
    case Category::WirelessRouter:
      return {
          SecretKind::Wifi,
          {"wireless_password", "password"},
          {Slot{"ssid", FieldKind::Text, {"network_name"}}, Slot{"security", FieldKind::Text, {"wireless_security"}}}};
    case Category::SshKey:
      return {SecretKind::SshKey, {"private_key"}, {Slot{"public_key", FieldKind::Text, {"public_key"}}}};
    case Category::Server:
      return {SecretKind::Login,
              {"password"},
              {Slot{"username", FieldKind::Text, {"username"}}, Slot{"url", FieldKind::Url, {"url"}}}};
    case Category::Other: break;
  }
  return {SecretKind::Generic, {}, {}};
}

// Without the test for an empty id, a field that has none would match the unused places of the
// array.
bool listed(const Ids& ids, std::string_view id) {
  return !id.empty() && std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// 202512 -> "12/25", the vault's card expiry form; anything else as given.
base::SecretString card_expiry(std::string_view v) {
  v = base::trimmed(v);
  if (v.size() == 6 && all_digits(v)) return base::SecretString(fmt::format("{}/{}", v.substr(4, 2), v.substr(2, 2)));
  return base::SecretString(v);
}

// The archive writes dates as Unix seconds and months as YYYYMM.
base::SecretString readable(const Field& f) {
  const std::string_view v = base::trimmed(f.value.view());
  // At most 12 digits, so the sum below cannot overflow 64 bits. A value with a minus sign is not
  // all digits and stays as written.
  if (f.type == FieldType::Date && all_digits(v) && v.size() <= 12) {
    using namespace std::chrono;
    std::int64_t secs = 0;
    for (char c : v) secs = secs * 10 + (c - '0');
    // Rounds down to the day in UTC: 86400 gives 1970-01-02.
    const year_month_day d{floor<days>(sys_seconds{seconds{secs}})};
    return base::SecretString(fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()),
                                          static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day())));
  }
  if (f.type == FieldType::MonthYear && v.size() == 6 && all_digits(v)) {
    // Unlike card_expiry this keeps the full year: 202512 gives "12/2025".
    return base::SecretString(fmt::format("{}/{}", v.substr(4, 2), v.substr(0, 4)));
  }
  return base::SecretString(v);
}

// Section "Security" with label "PIN" gives "Security / PIN". The id stands in for a missing
// label, a section equal to the label is not repeated, and "Field" is used when all three are
// empty.
std::string note_label(const Field& f) {
  const std::string label = f.label.empty() ? f.id : f.label;
  if (f.section.empty() || f.section == label) return label.empty() ? "Field" : label;
  return label.empty() ? f.section : f.section + " / " + label;
}

}  // namespace

namespace {

// The archive's code and `op`'s name of each category the vault has a kind
// for; every other category is Other.
struct CategoryName {
  std::string_view code;
  std::string_view name;
  Category category;
};
constexpr std::array<CategoryName, 10> kCategories{{
    {"001", "LOGIN", Category::Login},
    {"002", "CREDIT_CARD", Category::CreditCard},
    {"003", "SECURE_NOTE", Category::SecureNote},
    {"004", "IDENTITY", Category::Identity},
    {"005", "PASSWORD", Category::Password},
    {"102", "DATABASE", Category::Database},
    {"109", "WIRELESS_ROUTER", Category::WirelessRouter},
    {"110", "SERVER", Category::Server},
    {"112", "API_CREDENTIAL", Category::ApiCredential},
    {"114", "SSH_KEY", Category::SshKey},
}};

// The archive's value key and `op`'s type name of each field type.
struct TypeName {
  std::string_view key;
  std::string_view name;
  FieldType type;
};
// A card number is typed as concealed, so one that is not the primary value becomes a password
// field and stays out of the notes.
constexpr std::array<TypeName, 12> kFieldTypes{{
    {"string", "STRING", FieldType::Text},
    {"concealed", "CONCEALED", FieldType::Concealed},
    {"totp", "OTP", FieldType::Totp},
    {"url", "URL", FieldType::Url},
    {"email", "EMAIL", FieldType::Email},
    {"phone", "PHONE", FieldType::Phone},
    {"date", "DATE", FieldType::Date},
    {"monthYear", "MONTH_YEAR", FieldType::MonthYear},
    {"address", "ADDRESS", FieldType::Address},
    {"sshKey", "SSHKEY", FieldType::SshKey},
    {"creditCardNumber", "CREDIT_CARD_NUMBER", FieldType::Concealed},
    {"file", "FILE", FieldType::File},
}};

// The member pointers choose which column to compare and which to return, so one loop serves both
// tables and both spellings. The match is exact, case included.
template <class Row, std::size_t N, class Out>
Out find_row(const std::array<Row, N>& table, std::string_view Row::*column, std::string_view text, Out Row::*out,
             Out fallback) {
  for (const Row& row : table) {
    if (row.*column == text) return row.*out;
  }
  return fallback;
}

}  // namespace

Category category_from_code(std::string_view code) {
  return find_row(kCategories, &CategoryName::code, code, &CategoryName::category, Category::Other);
}
Category category_from_name(std::string_view name) {
  return find_row(kCategories, &CategoryName::name, name, &CategoryName::category, Category::Other);
}
// An unknown key reads as Text, so map_entry keeps the value as a note line unless an earlier
// stage takes it.
FieldType field_type_from_key(std::string_view key) {
  return find_row(kFieldTypes, &TypeName::key, key, &TypeName::type, FieldType::Text);
}
FieldType field_type_from_name(std::string_view name) {
  return find_row(kFieldTypes, &TypeName::name, name, &TypeName::type, FieldType::Text);
}

// Takes the entry by value because its strings and secrets are moved out along the way.
ImportItem map_entry(Entry e) {
  const Shape shape = shape_of(e.category);
  ItemBuilder b(std::move(e.origin), e.title, shape.kind);
  std::vector<bool> used(e.fields.size(), false);
  auto empty = [&](std::size_t i) { return base::trimmed(e.fields[i].value.view()).empty(); };

  // The primary value.
  if (e.category == Category::SecureNote) {
    b.set_value(std::move(e.notes));
    // A moved-from string has no promised content, and the notes are read again near the end;
    // clearing them keeps the text from appearing twice.
    e.notes.clear();
  } else if (e.category == Category::Identity) {
    base::SecretString full;
    // The outer loop runs over the ids, so the name comes out in this order however the entry
    // lists its fields. A blank part is marked as used but adds no space: "Ann", "", "Lee" gives
    // "Ann Lee".
    for (std::string_view id : {"firstname", "initial", "lastname"}) {
      for (std::size_t i = 0; i < e.fields.size(); ++i) {
        if (used[i] || e.fields[i].id != id) continue;
        used[i] = true;
        if (empty(i)) continue;
        if (!full.empty()) full.push_back(' ');
        full.append(base::trimmed(e.fields[i].value.view()));
      }
    }
    b.set_value(std::move(full));
  } else {
    std::optional<std::size_t> primary;
    // A field designated as the password wins over the ids below.
    for (std::size_t i = 0; i < e.fields.size() && !primary; ++i) {
      if (e.fields[i].designation == "password" && !empty(i)) primary = i;
    }
    // Here the order of the ids decides: a router's wireless_password is preferred to its
    // password, wherever the two stand in the entry.
    for (std::string_view id : shape.primary) {
      for (std::size_t i = 0; i < e.fields.size() && !primary && !id.empty(); ++i) {
        if (e.fields[i].id == id && !empty(i)) primary = i;
      }
    }
    // Only the Other category guesses, taking the first concealed field that is not blank.
    if (!primary && e.category == Category::Other) {
      for (std::size_t i = 0; i < e.fields.size() && !primary; ++i) {
        if (e.fields[i].type == FieldType::Concealed && !empty(i)) primary = i;
      }
    }
    if (primary) {
      // Marked before the value is moved out; later loops test this flag first and so do not read
      // the emptied field.
      used[*primary] = true;
      b.set_value(std::move(e.fields[*primary].value));
      if (e.fields[*primary].type == FieldType::SshKey) {
        // The key field is used up here, so its public half has to be saved now. If that is blank
        // nothing is added, and the public_key slot below can still be filled.
        b.add_field("public_key", FieldKind::Text, std::nullopt, e.fields[*primary].public_key.view());
      }
    }
  }

  // The kind's conventional sub-fields.
  for (const Slot& slot : shape.slots) {
    if (slot.slug.empty()) continue;
    // Among several ids for one slot the entry's own order decides: if homephone is listed before
    // defphone, it fills "phone" and the other goes to the notes.
    for (std::size_t i = 0; i < e.fields.size(); ++i) {
      const bool by_designation = slot.slug == "username" && e.fields[i].designation == "username";
      if (used[i] || empty(i) || !(by_designation || listed(slot.ids, e.fields[i].id))) continue;
      used[i] = true;
      // The slug can be taken already, as public_key is after an SSH key. The field counts as used
      // all the same, so it does not turn up again in the notes.
      if (b.has_field(slot.slug)) break;
      const base::SecretString value =
          slot.slug == "expiration" ? card_expiry(e.fields[i].value.view()) : e.fields[i].value;
      b.add_field(slot.slug, slot.kind, std::nullopt, value.view());
      break;
    }
  }
  // A login's own username field may lack the "username" id.
  for (std::size_t i = 0; i < e.fields.size(); ++i) {
    // This also serves kinds that have no username slot, such as a plain password. A second
    // designated field is not taken and goes on to the last stage.
    if (used[i] || e.fields[i].designation != "username" || b.has_field("username")) continue;
    used[i] = true;
    b.add_field("username", FieldKind::Text, std::nullopt, e.fields[i].value.view());
  }

  for (std::size_t i = 0; i < e.urls.size(); ++i) {
    // Only the first address can become the field, and not when a server's own url has filled it;
    // the others become note lines.
    if (i == 0 && !b.has_field("url")) {
      b.add_field("url", FieldKind::Url, std::nullopt, e.urls[i]);
    } else {
      b.add_note("Website", e.urls[i]);
    }
  }

  // Everything else: secrets as password fields, one-time codes as TOTP
  // fields, the rest in the notes.
  for (std::size_t i = 0; i < e.fields.size(); ++i) {
    Field& f = e.fields[i];
    if (used[i]) continue;
    if (f.type == FieldType::File) {
      // Only a flag, so many attachments still lead to a single remark.
      e.has_files = true;
      continue;
    }
    if (empty(i)) continue;
    const std::string label = note_label(f);
    switch (f.type) {
      case FieldType::Totp:
        // The first code gets the plain slug "otp" and no label; further ones are named after
        // their own label so that they can be told apart.
        b.add_field(b.has_field("otp") ? std::string_view(label) : "otp", FieldKind::Totp,
                    b.has_field("otp") ? std::optional<std::string_view>(label) : std::nullopt, f.value.view());
        break;
      case FieldType::Concealed:
      case FieldType::SshKey:
        // The slug comes from the bare label while the shown label includes the section. Two
        // sections that each have a "PIN" give pin and pin_2, told apart by their labels.
        b.add_field(f.label.empty() ? f.id : f.label, FieldKind::Password, label, f.value.view());
        if (!f.public_key.empty())
          b.add_field(label + " public key", FieldKind::Text, label + " (public key)", f.public_key.view());
        break;
      default: b.add_note(label, readable(f).view()); break;
    }
  }

  b.add_notes_text(e.notes.view());
  for (const std::string& t : e.tags) b.add_tag(t);
  // Added after the entry's own tags, so on an item that is already full it is this one that goes
  // to the notes.
  if (e.archived) b.add_tag("archived");
  b.set_pinned(e.favorite);
  if (e.has_files) b.remark("its attached files are not imported");
  // The vault's limits are applied here, which is why the stages above add fields without counting
  // them.
  return std::move(b).finish();
}

}  // namespace tresk::import::onepassword
