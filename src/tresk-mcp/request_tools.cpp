// secret_request_from_user and secret_request_typed_from_user: the model
// names a secret and the fields it wants; the user types the values, which
// go from the prompt to the daemon and nowhere else. The model gets back
// which fields were stored, never a value.

#include <array>

#include <asio/this_coro.hpp>

#include "tresk/base/codec.hpp"
#include "tresk/base/packed_texts.hpp"
#include "tresk/mcp/daemon_client.hpp"
#include "tresk/mcp/handlers.hpp"
#include "tresk/mcp/locale.hpp"
#include "tresk/mcp/prompt.hpp"
#include "tresk/proto/templates.hpp"

namespace tresk::mcp::handlers {
namespace {

namespace method = proto::ipc::method;
namespace result = proto::ipc::result;
namespace templates = proto::templates;

// The limit is inclusive and applies to the merged plan: 32 fields pass, 33 are refused. The
// primary value is not counted, so a prompt can hold 33 entries.
constexpr std::size_t kMaxFields = 32;

// One field as the model asks for it. The kind stays a string here so that request_from_user can
// name the unknown kind in its own error message.
struct FieldArg {
  std::string slug;
  std::string kind;
  std::optional<std::string> label;
  std::optional<std::string> hint;

  static constexpr std::string_view json_name = "FieldArg";
  static constexpr auto json_fields() {
    using namespace base::json;
    // The order matters as well as the names: arguments may also come as a JSON array, which is
    // matched by position, as in ["url","url",null,null] for slug, kind, label and hint.
    return std::tuple{field("slug", &FieldArg::slug), field("kind", &FieldArg::kind), field("label", &FieldArg::label),
                      field("hint", &FieldArg::hint)};
  }
};

struct RequestArgs {
  std::string name;
  std::string kind;
  std::optional<std::string> scope;
  std::optional<std::string> purpose;
  std::optional<std::string> hint;
  std::vector<FieldArg> fields;

  static constexpr std::string_view json_name = "Args";
  static constexpr auto json_fields() {
    using namespace base::json;
    using A = RequestArgs;
    // Positional arguments follow this order too, so moving an entry changes what an array means.
    // Defaulted allows fields to be left out, giving an empty list, but an explicit null is
    // refused.
    return std::tuple{field("name", &A::name),       field("kind", &A::kind), field("scope", &A::scope),
                      field("purpose", &A::purpose), field("hint", &A::hint), field("fields", &A::fields, Defaulted)};
  }
};

// A field after the model's wishes and the template are merged. label is the text to fall back on
// and label_key finds its translation. custom_label is set only when the model wrote a label, and
// it is the only label sent to the daemon.
struct PlannedField {
  std::string slug;
  std::string label;
  std::optional<std::string> custom_label;
  std::optional<std::string> hint;
  std::optional<std::string_view> label_key;
  proto::FieldKind kind = proto::FieldKind::Text;
};

// Order matters, since provider_for takes the first pattern it finds. The array size must equal
// the number of pairs: a larger one would add empty patterns, and an empty pattern is found in any
// name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 36> kProviderPairs{{
    {"GOHIGHLEVEL", "gohighlevel"}, {"GHL", "gohighlevel"},   {"ELEVENLABS", "elevenlabs"},
    {"DIGITALOCEAN", "digitalocean"}, {"CLOUDFLARE", "cloudflare"}, {"SUPABASE", "supabase"},
    {"NAMECOM", "namecom"},         {"NAME_COM", "namecom"},   {"ANTHROPIC", "anthropic"},
    {"SENDGRID", "sendgrid"},       {"POSTMARK", "postmark"},  {"MAILGUN", "mailgun"},
    {"RAILWAY", "railway"},         {"NETLIFY", "netlify"},    {"SIGSTORE", "sigstore"},
    {"MINISIGN", "minisign"},       {"MONGODB", "mongodb"},    {"ATLAS", "mongodb"},
    {"DOPPLER", "doppler"},         {"TWILIO", "twilio"},      {"VERCEL", "vercel"},
    {"STRIPE", "stripe"},           {"GITHUB", "github"},      {"OPENAI", "openai"},
    {"HEROKU", "heroku"},           {"COSIGN", "sigstore"},    {"NOTION", "notion"},
    {"LINEAR", "linear"},           {"GOOGLE", "google"},      {"APPLE", "apple"},
    {"AZURE", "azure"},             {"SLACK", "slack"},        {"ZOHO", "zoho"},
    {"SMTP", "smtp"},               {"AWS", "aws"},            {"GCP", "gcp"},
}};
// Pattern and provider by turns, without a pointer to relocate at start.
constexpr auto kProviderTexts = base::flatten_pairs(kProviderPairs);
constexpr auto kProviders = base::pack_texts<base::text_chars(kProviderTexts)>(kProviderTexts);

// Decides whether the prompt hides what is typed for a field. Kinds not named here are shown; the
// primary value does not pass through this function and is hidden regardless.
constexpr bool masked_kind(proto::FieldKind k) {
  using K = proto::FieldKind;
  return k == K::Password || k == K::Otp || k == K::Note || k == K::Totp;
}

constexpr std::string_view kNoteComplete =
    "Stored without entering the chat transcript. Reference it as {{NAME}} and any sub-field as {{NAME.slug}}.";
constexpr std::string_view kNoteMissing =
    "Stored without entering the chat transcript. Some fields this kind needs are still empty (the user left them "
    "blank) — collect them with `secret_add_field_from_user`.";

// Guesses the provider from a pattern anywhere in the name, ignoring ASCII case. "my_stripe_key"
// becomes "MY_STRIPE_KEY", which contains "STRIPE", so the result is "stripe". "GITHUB_AWS_KEY"
// gives "github", because that pair stands before the one for AWS.
std::optional<std::string_view> provider_for(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // Even positions hold patterns and odd ones their providers, hence the step of two.
  for (std::size_t i = 0; i < kProviders.size(); i += 2) {
    if (upper.find(kProviders[i]) != std::string::npos) return kProviders[i + 1];
  }
  return std::nullopt;
}

Value string_array(const std::vector<std::string>& items) {
  Array a;
  for (const auto& s : items) a.emplace_back(s);
  return Value(std::move(a));
}

}  // namespace

asio::awaitable<ToolResult> request_from_user(ServerState& state, const Value& arguments) {
  auto args = read_args<RequestArgs>(arguments);
  if (!args) co_return std::unexpected(std::move(args.error()));
  const auto requested = base::json::enum_from_name<proto::SecretKind>(args->kind);
  if (!requested) co_return std::unexpected(RpcError::invalid_params("unknown kind: " + args->kind));
  // All kinds are checked before any slug, so a bad kind in a later field is reported ahead of a
  // bad slug in an earlier one. kinds runs parallel to args->fields, and the planning loop relies
  // on equal indexes.
  std::vector<proto::FieldKind> kinds;
  for (const FieldArg& f : args->fields) {
    auto k = base::json::enum_from_name<proto::FieldKind>(f.kind);
    if (!k) co_return std::unexpected(RpcError::invalid_params("unknown field kind: " + f.kind));
    kinds.push_back(*k);
  }
  // Slugs as the vault will store them, so that "URL" and "url" are one
  // field and a name the vault refuses is refused before the user types.
  for (FieldArg& f : args->fields) {
    // field_slug also refuses "value", which keeps the key of the primary entry free of clashes
    // with a planned field.
    auto slug = field_slug(f.slug);
    if (!slug) co_return std::unexpected(std::move(slug.error()));
    f.slug = std::move(*slug);
  }

  const templates::KindTemplate& tmpl = templates::of(*requested);
  std::vector<PlannedField> plan;
  // Looks at plan by reference, so it sees entries added since the last call. Both loops below
  // depend on that to keep slugs unique.
  auto planned = [&](std::string_view slug) {
    for (const auto& p : plan) {
      if (p.slug == slug) return true;
    }
    return false;
  };
  for (std::size_t i = 0; i < args->fields.size(); ++i) {
    const FieldArg& f = args->fields[i];
    if (planned(f.slug)) continue;  // the first entry for a slug wins
    PlannedField p{f.slug, f.slug, std::nullopt, templates::clean_hint(f.hint), std::nullopt, kinds[i]};
    // A label from the model takes precedence over the template's. Without either, the slug set
    // above remains the label.
    if (f.label) {
      p.label = *f.label;
      p.custom_label = *f.label;
    } else if (const auto* t = templates::find_field(tmpl, f.slug)) {
      p.label = std::string(t->label);
      p.label_key = t->label_key;
    }
    plan.push_back(std::move(p));
  }
  // Required fields the model left out are added after its own, so the user is asked for them
  // anyway. Optional ones are asked for only when the model named them.
  for (const auto& t : tmpl.fields) {
    if (t.optional || planned(t.slug)) continue;
    plan.push_back({std::string(t.slug), std::string(t.label), std::nullopt, std::nullopt, t.label_key, t.kind});
  }
  // Counted after merging: repeated slugs count once, and added template fields count too. With 31
  // given fields and a kind that requires two others, the plan has 33 and is refused.
  if (plan.size() > kMaxFields) {
    co_return std::unexpected(RpcError::invalid_params("too many fields: " + std::to_string(plan.size()) +
                                                       " requested, at most " + std::to_string(kMaxFields) +
                                                       " can be collected in one call"));
  }

  const Locale locale = detect_locale();
  const PromptStrings& s = strings(locale);
  std::vector<CaptureSpec> specs;
  const std::string primary_title = localized_label(locale, tmpl.primary_key, tmpl.primary_label);
  // Every text the model wrote reaches the user marked as the agent's: the
  // hints, a label of its own (the field is then asked for by its slug) and
  // the purpose. Only the secret's name is shown bare, as what is asked for.
  auto marked = [&](const std::optional<std::string>& text) -> std::optional<std::string> {
    if (!text) return std::nullopt;
    std::string line = from_model(locale, *text);
    if (line.empty()) return std::nullopt;
    return line;
  };
  // The primary value comes first, under the key "value" by which the answer is searched later.
  specs.push_back({"value", primary_title, fill(s.enter_your, primary_title), marked(templates::clean_hint(args->hint)),
                   true, true});
  for (const auto& p : plan) {
    std::string title = p.custom_label ? p.slug : localized_label(locale, p.label_key, p.label);
    std::string prompt = fill(s.enter_your, title);
    std::optional<std::string> said = p.hint;
    // The model's label moves into the marked hint line, since the title shows the slug instead. A
    // label "Mail" with the hint "work address" becomes "Mail — work address".
    if (p.custom_label) said = p.hint ? *p.custom_label + " — " + *p.hint : *p.custom_label;
    // The slug is copied, not moved, because plan is walked again once the answers are in. The
    // prompt was built from title before title is moved here.
    specs.push_back({p.slug, std::move(title), std::move(prompt), marked(said), false, masked_kind(p.kind)});
  }
  const std::string subject = fill(s.for_name, one_line(args->name));
  std::string message(s.stored_note);
  if (auto summary = marked(templates::short_purpose(args->purpose))) message = *summary + "\n" + message;

  auto answer = co_await elicit_fields(state, "Vantrel", subject, message, std::move(specs));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // There are three outcomes: an error, no answers at all, or a map of answers. The placeholder
  // iterator is never compared, as the next condition tests for missing answers first. A cancelled
  // prompt or an empty primary value ends as an ordinary text result, not as an error.
  auto primary = *answer ? (*answer)->find("value") : Answers::iterator();
  if (!*answer || primary == (*answer)->end() || primary->second.empty()) {
    co_return content_text("user cancelled — nothing stored");
  }
  // A call the client gave up on while the user was typing stores nothing.
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
    co_return std::unexpected(RpcError::internal("cancelled — nothing stored"));
  }

  std::vector<proto::FieldSpec> stored_fields;
  std::vector<std::string> stored_slugs;
  // Going by the plan gives the stored fields its order and ignores answers under unplanned keys.
  // A field left blank is skipped here and shows up in missing_required if the final kind needs
  // it.
  for (const auto& p : plan) {
    auto it = (*answer)->find(p.slug);
    if (it == (*answer)->end() || it->second.empty()) continue;
    stored_fields.push_back({p.slug, p.kind, p.custom_label, base::base64_encode_secret(it->second.bytes())});
    stored_slugs.push_back(p.slug);
  }
  // The kind depends on what the user filled in, not on what was asked for. A password stored with
  // a username becomes a login; with the username left blank, that slug is not in the list.
  const proto::SecretKind final_kind = templates::promote_kind(*requested, stored_slugs);

  method::AddWithFields add;
  add.name = args->name;
  add.kind = final_kind;
  add.scope = args->scope;
  // The daemon gets the purpose as the model wrote it; the shortened and marked form was for the
  // prompt alone.
  add.purpose = args->purpose;
  add.value_b64 = base::base64_encode_secret(primary->second.bytes());
  add.fields = std::move(stored_fields);
  auto added = co_await call_daemon_coded(state, std::move(add));
  if (!added) {
    // This tool is not marked destructive: a name already taken, live or in
    // the trash, is never overwritten from here.
    if (added.error().code == proto::ipc::ErrorCode::AlreadyExists) {
      co_return std::unexpected(RpcError::internal(
          added.error().error.message +
          " — nothing was stored. To replace the value of an existing secret, use `secret_rotate`."));
    }
    co_return std::unexpected(std::move(added.error().error));
  }
  if (!std::holds_alternative<result::Ok>(*added)) co_return std::unexpected(unexpected_reply("Add/Update"));

  // The secret is already stored by now, so a failure to record the provider does not fail the
  // call. provider then keeps its default value, as it does when no pattern matches.
  Value provider;
  if (auto guessed = provider_for(args->name)) {
    proto::InventoryPatch patch;
    patch.provider = std::string(*guessed);
    proto::ipc::Method set =
        method::SecretSetInventory{args->name, std::move(patch), proto::ipc::CallerRole::Mcp};
    auto reply = co_await call_daemon(state, std::move(set));
    // Reported only when the daemon took it.
    if (reply && std::holds_alternative<result::Describe>(*reply)) provider = Value(*guessed);
  }

  std::vector<std::string> missing;
  // Uses the template of the final kind, not tmpl, because a promoted kind may require other
  // fields than the one requested.
  for (const auto& t : templates::of(final_kind).fields) {
    if (t.optional) continue;
    if (std::find(stored_slugs.begin(), stored_slugs.end(), t.slug) == stored_slugs.end()) missing.emplace_back(t.slug);
  }
  const bool complete = missing.empty();
  co_return content_json(Value::object({
      {"fields_stored", string_array(stored_slugs)},
      {"kind", base::json::enum_name(final_kind)},
      {"kind_promoted", final_kind != *requested},
      {"missing_required", string_array(missing)},
      {"name", args->name},
      {"note", complete ? kNoteComplete : kNoteMissing},
      {"provider", std::move(provider)},
      {"rotated", false},
      {"stored", true},
  }));
}

}  // namespace tresk::mcp::handlers
