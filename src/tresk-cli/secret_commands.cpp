/*
 * Turns parsed command records into request and patch values, and outcomes into the text shown to
 * the user; nothing here sends or prints. The functions share no mutable state, so a caller can
 * use each on its own. The request builders first check that the command asks for some change, and
 * bad input comes back as a base::Error whose text says what to pass instead. Two pairs belong
 * together: plan_migration builds on parse_scope, and merge_confirmation prints the two parts that
 * split_merge_target yields. Only exec_program looks at the file system.
 */
#include "tresk/cli/secret_commands.hpp"

#include <algorithm>
#include <system_error>

#include "tresk/base/normalize.hpp"
#include "tresk/base/unicode.hpp"
#include "tresk/proto/templates.hpp"
#include "tresk/cli/secret_output.hpp"
#include "tresk/cli/settings.hpp"

namespace tresk::cli {
namespace templates = proto::templates;
namespace {

namespace m = proto::ipc::method;
using proto::ipc::CallerRole;

base::Error fail(std::string text) { return base::Error(std::move(text)); }

// Blank text becomes nullopt, so an optional field stays unset rather than holding an empty
// string.
std::optional<std::string> non_empty_trimmed(std::string_view text) {
  const auto t = base::trimmed(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The common start of the UpdateMetadata requests: the target's name and the CLI as caller. Each
// caller then sets just the fields it changes.
m::UpdateMetadata metadata_base(const std::string& name) {
  m::UpdateMetadata r;
  r.name = name;
  r.role = CallerRole::Cli;
  return r;
}

// Looked up with a key from ascii_lower, so entries must be in lower case. The size is written
// out, so a new name needs the number raised too. Supabase and GitHub are absent because
// parse_scope matches their prefixes before it comes to this list.
constexpr std::array<std::string_view, 15> kKnownProviders{
    "aws",     "fly",    "vercel",  "stripe",  "openai",   "render",     "twilio",     "resend",
    "railway", "netlify", "mongodb", "namecom", "sendgrid", "cloudflare", "gohighlevel"};

// Changes A to Z only and leaves all other bytes alone, so the result does not depend on the
// locale and multi-byte characters stay whole.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// ---- add ------------------------------------------------------------------

std::expected<std::vector<PlannedField>, base::Error> plan_add_fields(proto::SecretKind kind,
                                                                      std::span<const std::string> fields,
                                                                      bool interactive) {
  // Builds the list of fields to ask for. Each text reads slug[:kind[:label]]; the fields given by
  // the user come first, in their order, and the template's own follow when interactive.
  const auto& tmpl = templates::of(kind);
  std::vector<PlannedField> plan;
  // Captures plan by reference, so each call sees the fields added so far.
  auto planned = [&](std::string_view slug) {
    return std::any_of(plan.begin(), plan.end(), [&](const PlannedField& p) { return p.slug == slug; });
  };
  for (const std::string& text : fields) {
    const std::string_view whole = text;
    // Without a colon, first is npos and substr(0, npos) takes the whole text as the slug.
    const auto first = whole.find(':');
    std::string_view slug_part = whole.substr(0, first);
    std::string_view kind_part;
    std::string_view label_part;
    if (first != std::string_view::npos) {
      const std::string_view rest = whole.substr(first + 1);
      const auto second = rest.find(':');
      kind_part = rest.substr(0, second);
      // Only the first two colons split, so the label may contain more: `site:url:Home: main` has
      // the label "Home: main".
      if (second != std::string_view::npos) label_part = rest.substr(second + 1);
    }
    const std::string slug(base::trimmed(slug_part));
    if (slug.empty()) return std::unexpected(fail("--field needs a slug, e.g. --field username"));
    const std::string_view kind_text = base::trimmed(kind_part);
    // An empty kind keeps this default, so `site::Home` is a text field labelled "Home".
    proto::FieldKind field_kind = proto::FieldKind::Text;
    if (!kind_text.empty()) {
      const auto k = base::json::enum_from_name<proto::FieldKind>(kind_text);
      if (!k) {
        return std::unexpected(fail("unknown field kind '" + std::string(kind_text) + "' in --field " + text +
                                    " (text|password|otp|url|note|totp|email|phone|date)"));
      }
      field_kind = *k;
    }
    auto label = non_empty_trimmed(label_part);
    // The first mention of a slug wins and later ones are dropped. The kind was checked above, so
    // an unknown kind fails even in a repeated field.
    if (planned(slug)) continue;
    // The prompt falls back from the user's label to the template's and then to the slug. The
    // label itself stays unset unless the user gave one, so the two can differ.
    std::string prompt;
    if (label) {
      prompt = *label;
    } else if (const auto* tf = templates::find_field(tmpl, slug)) {
      prompt = std::string(tf->label);
    } else {
      prompt = slug;
    }
    plan.push_back(PlannedField{slug, std::move(prompt), std::move(label), field_kind});
  }
  if (interactive) {
    for (const auto& tf : tmpl.fields) {
      // Optional template fields are not asked for, and a field the user already named is not
      // asked for twice.
      if (tf.optional || planned(tf.slug)) continue;
      plan.push_back(PlannedField{std::string(tf.slug), std::string(tf.label), std::nullopt, tf.kind});
    }
  }
  return plan;
}

// Only the two unspecific kinds can change; any other was a definite choice and is returned as it
// is. A Password with a `username` field becomes Login, and a Generic with only a `url` field
// stays Generic. The slugs are compared exactly, case included.
proto::SecretKind promote_kind(proto::SecretKind kind, std::span<const proto::FieldSpec> fields) {
  if (kind != proto::SecretKind::Password && kind != proto::SecretKind::Generic) return kind;
  const bool identity = std::any_of(fields.begin(), fields.end(), [](const proto::FieldSpec& f) {
    return f.slug == "username" || f.slug == "email";
  });
  return identity ? proto::SecretKind::Login : kind;
}

std::string add_confirmation(std::string_view name, bool via_daemon, std::size_t field_count, bool promoted) {
  const std::string n(name);
  std::string out = via_daemon ? "Stored '" + n + "' via daemon.\n"
                               : "Stored '" + n + "' (local vault — daemon not running).\n";
  if (field_count > 0) {
    // The doubled braces and <slug> are printed literally: for the name DB the line shows
    // {{DB.<slug>}}.
    out += "  " + std::to_string(field_count) + " field(s) stored — use {{" + n + ".<slug>}} to reference one.\n";
  }
  if (promoted) out += "  Typed as `login` because it carries an identity.\n";
  return out;
}

// ---- get ------------------------------------------------------------------

std::string shell_escape(std::string_view value) {
  // Inside single quotes a POSIX shell treats every character as itself except the quote. Each
  // quote therefore closes the string, adds an escaped quote and opens it again: it's becomes
  // 'it'\''s'. An empty value gives '', which is still one argument.
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// Uses the same quoting as shell_escape but writes straight into a SecretString, because going
// through shell_escape would leave the value in a plain std::string as well. The name KEY with the
// value a'b gives export TR_KEY='a'\''b', with no newline at the end.
base::SecretString env_export_line(std::string_view name, std::string_view value) {
  base::SecretString out("export TR_");
  out += name;
  out += "='";
  for (char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// ---- requests --------------------------------------------------------------

proto::ipc::Method list_request(const List& command) {
  // The scope travels beside the filter, not in it; the filter takes the five inventory and
  // metadata criteria. Those not given are passed on unset.
  m::List r;
  r.role = CallerRole::Cli;
  r.scope = command.scope;
  r.project_only = false;
  r.filter.provider = command.provider;
  r.filter.project = command.project;
  r.filter.client = command.client;
  r.filter.env = command.env;
  r.filter.tier = command.tier;
  return r;
}

std::expected<proto::ipc::Method, base::Error> metadata_request(const Tag& command) {
  // A request with neither list would change nothing, so it is refused here before one is built.
  if (command.add.empty() && command.remove.empty()) {
    return std::unexpected(fail("pass at least one --add or --remove"));
  }
  auto r = metadata_base(command.name);
  r.add_tags = command.add;
  r.remove_tags = command.remove;
  return r;
}

// `note`, `env` and `tier` each set or clear one field of the metadata request.
template <class Command, class V>
std::expected<proto::ipc::Method, base::Error> metadata_field_request(const Command& command, const char* missing,
                                                                      std::optional<V> Command::*given,
                                                                      std::optional<V> m::UpdateMetadata::*field,
                                                                      bool m::UpdateMetadata::*clear) {
  // The member pointers say which option is read and which pair of request fields is written, so
  // `note`, `env` and `tier` share one check. With only --clear the value stays unset and the flag
  // is true. If both are given both are sent; no precedence is decided here.
  if (!(command.*given) && !command.clear) return std::unexpected(fail(missing));
  auto r = metadata_base(command.name);
  r.*field = command.*given;
  r.*clear = command.clear;
  return r;
}

std::expected<proto::ipc::Method, base::Error> metadata_request(const Note& command) {
  return metadata_field_request(command, "pass either a note text or --clear", &Note::text, &m::UpdateMetadata::notes,
                                &m::UpdateMetadata::clear_notes);
}

// `purpose` and `scope` each set or clear one text of the same request.
template <class Command>
std::expected<proto::ipc::Method, base::Error> basics_request(const Command& command, const char* missing,
                                                              std::optional<std::string> m::UpdateBasics::*text,
                                                              bool m::UpdateBasics::*clear) {
  // Unlike metadata_field_request this reads command.text directly, so a command type used here
  // must have members named text and clear. The request carries no caller role.
  if (!command.text && !command.clear) return std::unexpected(fail(missing));
  m::UpdateBasics r;
  r.name = command.name;
  r.*text = command.text;
  r.*clear = command.clear;
  return r;
}

std::expected<proto::ipc::Method, base::Error> metadata_request(const Purpose& command) {
  return basics_request(command, "pass either a purpose text or --clear", &m::UpdateBasics::purpose,
                        &m::UpdateBasics::clear_purpose);
}

std::expected<proto::ipc::Method, base::Error> metadata_request(const Scope& command) {
  return basics_request(command, "pass either a scope text or --clear", &m::UpdateBasics::scope,
                        &m::UpdateBasics::clear_scope);
}

std::expected<proto::ipc::Method, base::Error> metadata_request(const Env& command) {
  return metadata_field_request(command, "pass one of dev/staging/prod or --clear", &Env::value,
                                &m::UpdateMetadata::env, &m::UpdateMetadata::clear_env);
}

std::expected<proto::ipc::Method, base::Error> metadata_request(const Tier& command) {
  return metadata_field_request(command, "pass one of free/test/paid or --clear", &Tier::value,
                                &m::UpdateMetadata::tier, &m::UpdateMetadata::clear_tier);
}

std::expected<proto::ipc::Method, base::Error> metadata_request(const Rotation& command) {
  // Tests whether days was given, not its value, so a cadence of 0 gets past this check.
  if (!command.days && !command.clear) {
    return std::unexpected(fail("pass a rotation cadence in days, or --clear"));
  }
  m::SetRotation r;
  r.name = command.name;
  r.interval_days = command.days;
  r.clear = command.clear;
  return r;
}

// Copies values and clear flags side by side without checking that any is set. The option names
// are shorter than the patch fields: account fills provider_account, and dashboard and runbook
// fill the two URL fields.
proto::InventoryPatch inventory_patch(const Inventory& c) {
  proto::InventoryPatch p;
  p.provider = c.provider;
  p.provider_account = c.account;
  p.client = c.client;
  p.project = c.project;
  p.dashboard_url = c.dashboard;
  p.runbook_url = c.runbook;
  p.owner = c.owner;
  p.clear_provider = c.clear_provider;
  p.clear_provider_account = c.clear_account;
  p.clear_client = c.clear_client;
  p.clear_project = c.clear_project;
  p.clear_dashboard_url = c.clear_dashboard;
  p.clear_runbook_url = c.clear_runbook;
  p.clear_owner = c.clear_owner;
  return p;
}

proto::InventoryPatch usage_patch(const Usage& c) {
  // Both branches start from the same reference built from the options. Adding sends all of it,
  // while removing sends only the key computed from it, so a removal has to be given options that
  // yield the key of the stored entry.
  proto::UsageRef usage;
  usage.platform = c.platform;
  usage.project_name = c.project_name;
  usage.project_id = c.project_id;
  usage.url = c.url;
  usage.env = c.env;
  proto::InventoryPatch p;
  if (c.remove) {
    p.remove_usage_keys.push_back(usage.key());
  } else {
    p.add_usages.push_back(std::move(usage));
  }
  return p;
}

std::expected<proto::InventoryPatch, base::Error> link_patch(const Link& c) {
  proto::InventoryPatch p;
  // Removal goes by label alone and returns before the URL check, so --url is needed only when
  // adding.
  if (c.remove) {
    p.remove_link_labels.push_back(c.label);
    return p;
  }
  if (!c.url) return std::unexpected(fail("--url is required unless --remove"));
  p.add_links.push_back(proto::NamedLink{c.label, *c.url});
  return p;
}

std::expected<std::vector<std::string>, base::Error> acl_paths(const Acl& command) {
  // An empty list means no restriction, the same reading acl_confirmation has. It is returned only
  // for an explicit --clear; forgetting --allow-path is an error, so a restriction is not lifted
  // by omission.
  if (command.clear) return std::vector<std::string>{};
  if (command.allow_path.empty()) {
    return std::unexpected(fail("pass at least one --allow-path, or --clear to remove restrictions"));
  }
  return command.allow_path;
}

std::string approve_term(const Approve& command) {
  // A single use takes precedence over any ttl. Without either option the text is "for 900s".
  if (command.once) return "for a single resolve";
  return "for " + std::to_string(command.ttl.value_or(900)) + "s";
}

std::string approval_confirmation(std::string_view name, proto::ApprovalMode mode) {
  std::string_view display;
  std::string_view explanation;
  // There is no default case, so a compiler that checks enum switches can point out a mode added
  // later. Such a mode would print with both texts empty.
  switch (mode) {
    case proto::ApprovalMode::Always:
      display = "Always";
      explanation = "resolves without friction (agents can use it freely)";
      break;
    case proto::ApprovalMode::Ask:
      display = "Ask";
      explanation = "now requires `tresk approve` before an agent can resolve it";
      break;
    case proto::ApprovalMode::Never:
      display = "Never";
      explanation = "is frozen against agent use; resolve it yourself in an interactive terminal";
      break;
  }
  return "✓ '" + std::string(name) + "' approval = " + std::string(display) + " — " + std::string(explanation) +
         ".\n";
}

std::string acl_confirmation(std::string_view name, std::span<const std::string> paths) {
  const std::string n(name);
  // Has to agree with acl_paths, where the empty list stands for the removed restriction. With
  // paths, each goes on a line of its own.
  if (paths.empty()) return "✓ '" + n + "' has no project restriction (any session may use it).\n";
  std::string out = "✓ '" + n + "' is restricted to:\n";
  for (const auto& p : paths) out += "    " + p + "\n";
  out += "  Agents resolve it only from sessions rooted in these directories.\n";
  return out;
}

std::expected<MergeTarget, base::Error> split_merge_target(std::string_view target) {
  // Splits at the first dot, so the name cannot contain one but the field can: `A.b.c` gives the
  // name "A" and the field "b.c".
  const auto dot = target.find('.');
  if (dot == std::string_view::npos) {
    return std::unexpected(fail("destination must be TARGET.field, e.g. NAMECOM_API_TOKEN.username"));
  }
  return MergeTarget{std::string(target.substr(0, dot)), std::string(target.substr(dot + 1))};
}

std::string merge_confirmation(const Merge& command, const MergeTarget& target) {
  const std::string& s = command.source;
  std::string out = "Merged '" + s + "' into '" + target.name + "." + target.field + "'.\n";
  out += "  Reference it as {{" + target.name + "." + target.field + "}}.\n";
  // The restore hint fits only when the source was consumed; otherwise the user is told that the
  // old reference goes on working.
  if (command.consume) {
    out += "  '" + s + "' moved to the trash — `tresk restore " + s + "` undoes that.\n";
  } else {
    out += "  '" + s + "' kept, so any existing {{" + s + "}} still resolves.\n";
  }
  return out;
}

// ---- migrate-inventory -----------------------------------------------------

ScopeParse parse_scope(std::string_view t) {
  // Reads a free-text scope into provider, project and account. The fixed prefixes are tried
  // first, then a known provider before a colon, and text without a colon is taken as a project
  // name. The caller passes trimmed text, since the prefixes must stand at the very start.
  ScopeParse p;
  constexpr std::string_view kSupabase = "supabase:";
  constexpr std::string_view kGithub = "github:";
  constexpr std::string_view kProject = "project:";
  constexpr std::string_view kRefMarker = "(project ref ";
  if (t.starts_with(kSupabase)) {
    p.provider = "supabase";
    const std::string_view rest = t.substr(kSupabase.size());
    // `supabase:shop (project ref abc)` gives the project "shop" and the account "abc". If the
    // closing bracket is missing, the project is still read and the account stays unset.
    const auto at = rest.find(kRefMarker);
    if (at == std::string_view::npos) {
      p.project = non_empty_trimmed(rest);
    } else {
      p.project = non_empty_trimmed(rest.substr(0, at));
      const std::string_view after = rest.substr(at + kRefMarker.size());
      if (const auto close = after.find(')'); close != std::string_view::npos) {
        p.provider_account = non_empty_trimmed(after.substr(0, close));
      }
    }
  } else if (t.starts_with(kGithub)) {
    p.provider = "github";
    p.provider_account = non_empty_trimmed(t.substr(kGithub.size()));
  } else if (t.starts_with(kProject)) {
    p.project = non_empty_trimmed(t.substr(kProject.size()));
  } else if (const auto colon = t.find(':'); colon != std::string_view::npos) {
    // `Stripe: billing` gives the key "stripe" and the project "billing". An unknown word before
    // the colon, as in `note: old`, returns an empty parse rather than a guess.
    const std::string key = ascii_lower(base::trimmed(t.substr(0, colon)));
    if (key.empty() || std::find(kKnownProviders.begin(), kKnownProviders.end(), key) == kKnownProviders.end()) {
      return ScopeParse{};
    }
    p.provider = key;
    p.project = non_empty_trimmed(t.substr(colon + 1));
  } else {
    p.project = non_empty_trimmed(t);
  }
  return p;
}

std::optional<MigrationStep> plan_migration(const proto::SecretMeta& meta) {
  // Returns nullopt when there is no scope text to read at all; a step means that a scope was
  // looked at, even if nothing is to be filled.
  if (!meta.scope) return std::nullopt;
  const std::string_view t = base::trimmed(*meta.scope);
  if (t.empty()) return std::nullopt;
  const ScopeParse parsed = parse_scope(t);
  const auto& inv = meta.inventory;
  proto::InventoryPatch patch;
  std::string pieces;
  // Only empty inventory fields are filled, so existing values are not overwritten. With the scope
  // `stripe:billing` and a provider already set, only the project goes into the patch and into the
  // line.
  if (parsed.provider && !inv.provider) {
    patch.provider = parsed.provider;
    pieces += " provider=" + *parsed.provider;
  }
  if (parsed.project && !inv.project) {
    patch.project = parsed.project;
    pieces += " project=" + *parsed.project;
  }
  if (parsed.provider_account && !inv.provider_account) {
    patch.provider_account = parsed.provider_account;
    pieces += " account=" + *parsed.provider_account;
  }
  MigrationStep step;
  // pieces grows together with the patch, so it doubles as the test for an empty patch. A scope
  // that was understood but adds nothing returns a step without a line, and only an unrecognized
  // one is reported as skipped.
  if (pieces.empty()) {
    if (parsed.unrecognized()) {
      step.unrecognized = true;
      step.line = "  skip  " + pad_right(meta.name, 28) + " scope '" + *meta.scope + "' (unrecognized)\n";
    }
    return step;
  }
  // Shows the scope as stored, untrimmed, so the user can find it again. Names are padded to 28 to
  // line up with the skip lines.
  step.line = "  fill  " + pad_right(meta.name, 28) + " scope '" + *meta.scope + "' →" + pieces + "\n";
  step.patch = std::move(patch);
  return step;
}

std::string migration_summary(bool apply, std::size_t would_update, std::size_t applied, std::size_t unrecognized) {
  // applied counts only when writing and would_update only in a dry run; the other of the two is
  // ignored.
  if (apply) {
    return "Applied inventory to " + std::to_string(applied) + " secret(s); " + std::to_string(unrecognized) +
           " unrecognized scope(s) skipped.\n";
  }
  return std::to_string(would_update) + " secret(s) would be updated; " + std::to_string(unrecognized) +
         " unrecognized scope(s) skipped. Re-run with --apply to write.\n";
}

// ---- run / capture / render -----------------------------------------------

std::string exec_program(const std::filesystem::path& self) {
  // Prefers the helper next to the running program. The bare name returned otherwise has no
  // directory part, so finding it is left to whoever starts it.
  const auto beside = self.parent_path() / "tresk-exec";
  // With an error_code the status call reports a failed lookup here instead of throwing.
  std::error_code ec;
  (void)std::filesystem::status(beside, ec);
  if (!ec) return beside.string();
  return "tresk-exec";
}

std::string absolute_text(const std::filesystem::path& path, const std::filesystem::path& cwd) {
  const std::string& raw = path.native();
  // A relative path is joined to the given cwd, not to the process's own: `out/.env` under `/w`
  // gives `/w/out/.env`. The join is purely textual, so `..` and symbolic links stay unresolved,
  // and an empty path gives the cwd with a slash after it.
  const std::filesystem::path full = (!raw.empty() && raw.front() == '/') ? path : cwd / path;
  return base::unicode::decode_utf8_lossy(full.native());
}

std::string render_confirmation(const proto::ipc::result::Rendered& rendered) {
  // Counts the entries of secrets_used, and the .gitignore note appears only when the result says
  // a line was added.
  return "✓ Rendered " + std::to_string(rendered.secrets_used.size()) + " secret(s) into " + rendered.dest_path +
         (rendered.gitignored ? " (added to .gitignore)" : "") +
         "\n  Agents are blocked from reading it back. Delete it when the tool no longer needs it.\n";
}

// ---- breach-check ----------------------------------------------------------

std::string breach_notice(std::string_view host) {
  // This is a statement to the user about what leaves the machine, so it must change together with
  // the lookup if the prefix length or the data sent ever does. Five characters are 20 of the
  // hash's 160 bits.
  return "Sending the first 5 hex characters of each password's SHA-1 to " + std::string(host) +
         " (nothing else leaves this machine)…\n";
}

}  // namespace tresk::cli
