#pragma once
// 1Password items as both of its sources give them: the `.1pux` archive's
// export.data and `op item get --format json`. Both name an item's fields by
// the same ids ("username", "ccnum", "hostname"), so one mapping turns
// either into a vault item.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tresk/base/secret.hpp"
#include "tresk/import/item.hpp"

namespace tresk::import::onepassword {

enum class Category : std::uint8_t {
  Login,
  Password,
  SecureNote,
  CreditCard,
  Identity,
  Database,
  ApiCredential,
  WirelessRouter,
  SshKey,
  Server,
  Other,
};

// From the archive's category codes ("001") and `op`'s names ("LOGIN").
Category category_from_code(std::string_view code);
Category category_from_name(std::string_view name);

enum class FieldType : std::uint8_t {
  Text,
  Concealed,
  Totp,
  Url,
  Email,
  Phone,
  Date,
  MonthYear,
  Address,
  SshKey,
  File
};

// From the key of an archive field's value ("concealed") and `op`'s type
// names ("CONCEALED"); anything unknown reads as text.
FieldType field_type_from_key(std::string_view key);
FieldType field_type_from_name(std::string_view name);

struct Field {
  std::string id;           // "username", "ccnum", ... (may be a generated id)
  std::string section;      // the section's title; empty for the main part
  std::string label;        // the field's title
  std::string designation;  // "username" or "password" for a login's own fields
  FieldType type = FieldType::Text;
  base::SecretString value;
  base::SecretString public_key;  // SSH keys carry theirs beside the private key
};

struct Entry {
  std::string origin;
  std::string title;
  Category category = Category::Other;
  std::vector<Field> fields;
  std::vector<std::string> urls;  // the primary one first
  base::SecretString notes;
  std::vector<std::string> tags;
  bool favorite = false;
  bool archived = false;
  bool has_files = false;
};

ImportItem map_entry(Entry entry);

}  // namespace tresk::import::onepassword
