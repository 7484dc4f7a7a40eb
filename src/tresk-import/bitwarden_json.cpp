// Bitwarden's unencrypted JSON export: logins, secure notes, cards,
// identities and SSH keys, with their custom fields, folders and
// collections.

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "loose_json.hpp"
#include "text.hpp"
#include "tresk/base/normalize.hpp"
#include "tresk/import/readers.hpp"

namespace tresk::import {
namespace {

using base::json::Defaulted;
using base::json::field;
using proto::FieldKind;
using proto::SecretKind;

// One folder or collection; both lists have this shape, and names_by_id turns each into a lookup
// from id to name.
struct BwNamed {
  Loose id;
  Loose name;
  static constexpr std::string_view json_name = "BitwardenFolder";
  static constexpr auto json_fields() {
    return std::tuple{field("id", &BwNamed::id, Defaulted), field("name", &BwNamed::name, Defaulted)};
  }
};

struct BwExport {
  Loose encrypted;
  Loose password_protected;
  List<BwNamed> folders;
  List<BwNamed> collections;
  // Items are kept as references to their JSON nodes and read one by one later. The node also
  // gives the position used for the item's origin, and the parsed document must outlive these
  // references.
  List<NodeRef> items;
  static constexpr std::string_view json_name = "BitwardenExport";
  static constexpr auto json_fields() {
    return std::tuple{
        field("encrypted", &BwExport::encrypted, Defaulted),
        field("passwordProtected", &BwExport::password_protected, Defaulted),
        field("folders", &BwExport::folders, Defaulted),
        field("collections", &BwExport::collections, Defaulted),
        field("items", &BwExport::items, Defaulted),
    };
  }
};

struct BwUri {
  Loose uri;
  static constexpr std::string_view json_name = "BitwardenUri";
  static constexpr auto json_fields() { return std::tuple{field("uri", &BwUri::uri, Defaulted)}; }
};

struct BwLogin {
  List<BwUri> uris;
  Loose username;
  Loose password;
  Loose totp;
  // Only checked for being non-empty; the contents are not imported.
  List<Loose> fido2_credentials;
  static constexpr std::string_view json_name = "BitwardenLogin";
  static constexpr auto json_fields() {
    return std::tuple{
        field("uris", &BwLogin::uris, Defaulted),
        field("username", &BwLogin::username, Defaulted),
        field("password", &BwLogin::password, Defaulted),
        field("totp", &BwLogin::totp, Defaulted),
        field("fido2Credentials", &BwLogin::fido2_credentials, Defaulted),
    };
  }
};

// Month and year arrive separately, and map_card joins them into one expiration date.
struct BwCard {
  Loose cardholder, brand, number, exp_month, exp_year, code;
  static constexpr std::string_view json_name = "BitwardenCard";
  static constexpr auto json_fields() {
    return std::tuple{
        field("cardholderName", &BwCard::cardholder, Defaulted),
        field("brand", &BwCard::brand, Defaulted),
        field("number", &BwCard::number, Defaulted),
        field("expMonth", &BwCard::exp_month, Defaulted),
        field("expYear", &BwCard::exp_year, Defaulted),
        field("code", &BwCard::code, Defaulted),
    };
  }
};

// map_identity joins the name parts into the item's value and the address parts into a single
// field; the others become fields or notes of their own.
struct BwIdentity {
  Loose title, first_name, middle_name, last_name, address1, address2, address3, city, state, postal_code, country,
      company, email, phone, ssn, username, passport_number, license_number;
  static constexpr std::string_view json_name = "BitwardenIdentity";
  static constexpr auto json_fields() {
    using I = BwIdentity;
    return std::tuple{
        field("title", &I::title, Defaulted),
        field("firstName", &I::first_name, Defaulted),
        field("middleName", &I::middle_name, Defaulted),
        field("lastName", &I::last_name, Defaulted),
        field("address1", &I::address1, Defaulted),
        field("address2", &I::address2, Defaulted),
        field("address3", &I::address3, Defaulted),
        field("city", &I::city, Defaulted),
        field("state", &I::state, Defaulted),
        field("postalCode", &I::postal_code, Defaulted),
        field("country", &I::country, Defaulted),
        field("company", &I::company, Defaulted),
        field("email", &I::email, Defaulted),
        field("phone", &I::phone, Defaulted),
        field("ssn", &I::ssn, Defaulted),
        field("username", &I::username, Defaulted),
        field("passportNumber", &I::passport_number, Defaulted),
        field("licenseNumber", &I::license_number, Defaulted),
    };
  }
};

struct BwSshKey {
  Loose private_key, public_key, fingerprint;
  static constexpr std::string_view json_name = "BitwardenSshKey";
  static constexpr auto json_fields() {
    return std::tuple{
        field("privateKey", &BwSshKey::private_key, Defaulted),
        field("publicKey", &BwSshKey::public_key, Defaulted),
        field("keyFingerprint", &BwSshKey::fingerprint, Defaulted),
    };
  }
};

// The type decides whether map_custom_fields makes a password field or a note, or skips the entry.
struct BwField {
  Loose name, value, type;
  static constexpr std::string_view json_name = "BitwardenField";
  static constexpr auto json_fields() {
    return std::tuple{field("name", &BwField::name, Defaulted), field("value", &BwField::value, Defaulted),
                      field("type", &BwField::type, Defaulted)};
  }
};

// The type selects which of the optional parts is read. A part that does not match the type is
// ignored, even if it is present.
struct BwItem {
  Loose type, name, notes, favorite, folder_id;
  List<Loose> collection_ids;
  List<BwField> fields;
  std::optional<BwLogin> login;
  std::optional<BwCard> card;
  std::optional<BwIdentity> identity;
  std::optional<BwSshKey> ssh_key;
  static constexpr std::string_view json_name = "BitwardenItem";
  static constexpr auto json_fields() {
    return std::tuple{
        field("type", &BwItem::type, Defaulted),          field("name", &BwItem::name, Defaulted),
        field("notes", &BwItem::notes, Defaulted),        field("favorite", &BwItem::favorite, Defaulted),
        field("folderId", &BwItem::folder_id, Defaulted), field("collectionIds", &BwItem::collection_ids, Defaulted),
        field("fields", &BwItem::fields, Defaulted),      field("login", &BwItem::login, Defaulted),
        field("card", &BwItem::card, Defaulted),          field("identity", &BwItem::identity, Defaulted),
        field("sshKey", &BwItem::ssh_key, Defaulted),
    };
  }
};

// Pads one character to two and cuts longer text to its last two: "3" gives "03", "2027" gives
// "27", and " 12 " gives "12". Empty text stays empty, and nothing checks that the characters are
// digits.
std::string two_digits(std::string_view s) {
  s = base::trimmed(s);
  if (s.size() == 1) return "0" + std::string(s);
  if (s.size() > 2) return std::string(s.substr(s.size() - 2));
  return std::string(s);
}

// Appends the trimmed part, with the separator only if something is already there. Blank parts are
// skipped, so missing values leave no leading or doubled separators.
void join_into(base::SecretString& out, std::string_view part, std::string_view sep) {
  part = base::trimmed(part);
  if (part.empty()) return;
  if (!out.empty()) out.append(sep);
  out.append(part);
}

// The password becomes the item's value. Text that may be secret is read with flat(), which gives
// a SecretString, where plain() gives an ordinary string.
void map_login(ItemBuilder& b, const BwLogin& login) {
  b.set_value(login.password.flat());
  b.add_field("username", FieldKind::Text, std::nullopt, login.username.flat().view());
  // The first URI that is not blank becomes the "url" field and later ones become notes. Blank
  // entries do not use up the first place.
  bool first = true;
  for (const BwUri& u : elements(login.uris)) {
    const base::SecretString uri = u.uri.flat();
    if (base::trimmed(uri.view()).empty()) continue;
    if (first) {
      b.add_field("url", FieldKind::Url, std::nullopt, uri.view());
      first = false;
    } else {
      b.add_note("URL", uri.view());
    }
  }
  b.add_field("otp", FieldKind::Totp, std::nullopt, login.totp.flat().view());
  // The user is told about the passkey instead of losing it without notice.
  if (login.fido2_credentials && !login.fido2_credentials->empty()) {
    b.remark("its passkey is not imported; the vault does not hold passkeys");
  }
}

void map_card(ItemBuilder& b, const BwCard& card) {
  b.set_value(card.number.flat());
  b.add_field("cardholder", FieldKind::Text, std::nullopt, card.cardholder.flat().view());
  b.add_field("cvv", FieldKind::Password, std::nullopt, card.code.flat().view());
  const std::string month = card.exp_month.plain();
  const std::string year = card.exp_year.plain();
  // A date needs both halves: month "3" and year "2027" give "03/27". With either one blank, the
  // two go to separate notes, so the half that exists is not lost.
  if (!base::trimmed(month).empty() && !base::trimmed(year).empty()) {
    b.add_field("expiration", FieldKind::Date, std::nullopt, two_digits(month) + "/" + two_digits(year));
  } else {
    b.add_note("Expiry month", month);
    b.add_note("Expiry year", year);
  }
  b.add_note("Brand", card.brand.plain());
}

void map_identity(ItemBuilder& b, const BwIdentity& id) {
  // Built in a SecretString since it becomes the item's value. "Ms", "Jane", an empty middle name
  // and "Doe" give "Ms Jane Doe".
  base::SecretString full;
  for (const Loose* part : {&id.title, &id.first_name, &id.middle_name, &id.last_name}) {
    join_into(full, part->flat().view(), " ");
  }
  b.set_value(std::move(full));
  b.add_field("email", FieldKind::Email, std::nullopt, id.email.flat().view());
  b.add_field("phone", FieldKind::Phone, std::nullopt, id.phone.flat().view());
  base::SecretString address;
  // Each address part goes on a line of its own, and blank ones leave no empty line.
  for (const Loose* part : {&id.address1, &id.address2, &id.address3}) join_into(address, part->flat().view(), "\n");
  // City, state and postal code share one line. The separator passed with a part goes in front of
  // it, so "Springfield", "IL" and "62704" give "Springfield, IL 62704", and without a city the
  // line is "IL 62704".
  base::SecretString town;
  join_into(town, id.city.flat().view(), ", ");
  join_into(town, id.state.flat().view(), ", ");
  join_into(town, id.postal_code.flat().view(), " ");
  // The town line is added as one part, so it disappears if all three pieces were blank.
  join_into(address, town.view(), "\n");
  join_into(address, id.country.flat().view(), "\n");
  b.add_field("address", FieldKind::Note, std::nullopt, address.view());
  // Government numbers are as secret as a password; they stay out of the notes.
  b.add_field("ssn", FieldKind::Password, "Social security number", id.ssn.flat().view());
  b.add_field("passport_number", FieldKind::Password, "Passport number", id.passport_number.flat().view());
  b.add_field("license_number", FieldKind::Password, "License number", id.license_number.flat().view());
  b.add_note("Company", id.company.plain());
  b.add_note("Username", id.username.plain());
}

// Turns the user's own fields into password fields or notes, in the order of the export.
void map_custom_fields(ItemBuilder& b, const List<BwField>& fields) {
  for (const BwField& f : elements(fields)) {
    std::string label = f.name.plain();
    // A value without a name is still kept, under a general label.
    if (base::trimmed(label).empty()) label = "Field";
    const base::SecretString value = f.value.flat();
    const std::string type = fold(f.type.plain());
    // Type 1 goes to a password field. Types other than 1 and 3, a missing one included, end up as
    // notes.
    if (type == "1") {
      b.add_field(label, FieldKind::Password, label, value.view());
    } else if (type == "3") {
      continue;  // a linked field only points at another field of the item
    } else {
      b.add_note(label, value.view());
    }
  }
}

// Sets the kind and value from the item's type first, then adds what all types share: notes,
// custom fields, the pinned mark and tags. The two maps give the names for the folder and
// collection ids.
ImportItem map_item(const BwItem& item, std::string origin, const std::map<std::string, std::string>& folders,
                    const std::map<std::string, std::string>& collections) {
  const std::string type = fold(item.type.plain());
  // The generic kind stands unless a branch below recognises the type.
  ItemBuilder b(std::move(origin), item.name.plain(), SecretKind::Generic);
  // A secure note's text is its value; the flag keeps the same text from being added again as
  // notes.
  bool notes_are_value = false;
  if (type == "1") {
    b.set_kind(SecretKind::Login);
    // A login without its login part still becomes an item of that kind, only without these
    // fields; cards, identities and SSH keys work the same way.
    if (item.login) map_login(b, *item.login);
  } else if (type == "2") {
    b.set_kind(SecretKind::SecureNote);
    b.set_value(item.notes.flat());
    notes_are_value = true;
  } else if (type == "3") {
    b.set_kind(SecretKind::CreditCard);
    if (item.card) map_card(b, *item.card);
  } else if (type == "4") {
    b.set_kind(SecretKind::Identity);
    if (item.identity) map_identity(b, *item.identity);
  } else if (type == "5") {
    b.set_kind(SecretKind::SshKey);
    if (item.ssh_key) {
      b.set_value(item.ssh_key->private_key.flat());
      b.add_field("public_key", FieldKind::Text, std::nullopt, item.ssh_key->public_key.flat().view());
      b.add_note("Fingerprint", item.ssh_key->fingerprint.plain());
    }
  } else {
    // An unknown type does not stop the import: the name, notes and custom fields are still
    // carried over.
    b.remark(fmt::format("unknown item type {}; imported as a generic secret", type.empty() ? "(none)" : type));
  }
  if (!notes_are_value) b.add_notes_text(item.notes.flat().view());
  map_custom_fields(b, item.fields);
  if (is_truthy(item.favorite.plain())) b.set_pinned(true);

  // An id that is not in the map is passed over without a remark.
  auto tag_from = [&](std::string_view label, const std::map<std::string, std::string>& names, const std::string& id) {
    auto it = names.find(id);
    if (it != names.end()) b.add_tag_or_note(label, it->second);
  };
  if (item.folder_id.is_scalar()) tag_from("Folder", folders, item.folder_id.plain());
  // An item can be in several collections, and each name that is found is added on its own.
  for (const Loose& id : elements(item.collection_ids)) {
    if (id.is_scalar()) tag_from("Collection", collections, id.plain());
  }
  // finish is called on an rvalue, so the builder must not be used after this.
  return std::move(b).finish();
}

// If an id appears twice, the later name replaces the earlier one. Entries whose id is not a
// scalar are left out, matching the check made before each lookup in map_item.
std::map<std::string, std::string> names_by_id(const List<BwNamed>& list) {
  std::map<std::string, std::string> out;
  for (const BwNamed& n : elements(list)) {
    if (n.id.is_scalar()) out[n.id.plain()] = n.name.plain();
  }
  return out;
}

}  // namespace

// Reads the whole export or fails: a single item that cannot be read returns an error, and the
// items mapped before it are dropped.
std::expected<Items, ImportError> read_bitwarden_json(std::string_view text, const std::filesystem::path& path) {
  auto doc = base::json::Document::parse(text);
  if (!doc) return std::unexpected(json_error(path, doc.error()));
  auto exported = read_object<BwExport>(*doc, doc->root());
  if (!exported) return std::unexpected(json_error(path, exported.error()));
  // Checked before the items list, so an encrypted export gets this advice and not the message
  // about a missing list. Either flag is enough.
  if (exported->encrypted.plain() == "true" || exported->password_protected.plain() == "true") {
    return std::unexpected(ImportError::malformed(
        path,
        "this Bitwarden export is encrypted; export the vault again in the .json format (not the encrypted "
        "one)"));
  }
  // Only a missing list is refused; an empty one passes and gives an empty result.
  if (!exported->items) {
    return std::unexpected(ImportError::malformed(path, "no \"items\" list; is this a Bitwarden JSON export?"));
  }
  // Both lookups are built once, before the loop, because every item may refer to them.
  const auto folders = names_by_id(exported->folders);
  const auto collections = names_by_id(exported->collections);
  Items items;
  items.reserve(exported->items->size());
  LineCounter lines(text);
  for (const NodeRef& ref : *exported->items) {
    auto item = read_object<BwItem>(*doc, *ref.node);
    if (!item) return std::unexpected(json_error(path, item.error()));
    items.push_back(map_item(*item, fmt::format("line {}", lines.line_at(ref.node->start)), folders, collections));
  }
  // Works on the complete list, so it has to come after the loop.
  rename_duplicates(items);
  return items;
}

}  // namespace tresk::import
