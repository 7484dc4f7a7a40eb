/*
 * Builds the tool list that an MCP server publishes, together with the instructions text for a
 * session's first reply. Small helpers turn C++ values into JSON Schema fragments, `tool` joins
 * them with a description and a hint into a ToolDef, and `published_entry` turns a ToolDef into
 * the JSON a client sees. The content comes from constants here and from the kind templates, so no
 * call depends on an earlier one; the only state kept is one description string, built on first
 * use. The instructions also exist as an escaped JSON string worked out at compile time.
 */
#include "tresk/mcp/catalogue.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include "tresk/proto/templates.hpp"

namespace tresk::mcp::tools {
namespace {

// The descriptions that the model steers by; each is exact.
constexpr std::string_view kSecretStatus =
    "Check whether the Vantrel vault is currently unlocked. Returns vault path and unlock state. Call this first if unsure.";
// The tool's eight arguments are all optional, so `{}` is a valid call that filters nothing. The
// schema cannot say that `project_only` needs `cwd`, which is why the text asks for both together.
// `{{NAME}}` reaches the client with both braces because `tool` copies the text as it is; passing
// it through std::format would turn each pair into a single brace.
constexpr std::string_view kSecretList =
    "List stored secrets (names + metadata only). NEVER returns values. ALWAYS call this BEFORE asking the user for any credential — the secret you need is often already stored; reuse it by name as `{{NAME}}` instead of re-requesting it. Each entry includes its CRM `inventory` (provider, client, project, deployment usages) so you can tell which secret fits the task. Pass `project_only=true` with the session `cwd` to narrow to the secrets available for the current project. Narrow server-side with `provider`/`project`/`client` (case-insensitive inventory match) and/or `env`/`tier`.";
// Published with kWrite, so it is marked neither read-only nor destructive. Both `name` and
// `reason` are required, since the reason is what the user is shown beside the request.
constexpr std::string_view kSecretRevealToUser =
    "Open the Vantrel app and surface a secret for the USER to reveal securely — they pass Touch ID / system auth to see it, exactly like clicking Show in the app. The model NEVER receives the value: this only opens the prompt and returns a confirmation, not the secret. Use it when the user asks to see or show a stored secret. Does not work on view-protected (never_reveal) secrets.";
// Only `name` is required. `tab_id` is an integer without bounds and may be left out, although
// kInstructions asks the agent to send it; the wording in both places has to stay in step with the
// schema.
constexpr std::string_view kSecretBrowserFill =
    "Ask the HUMAN to fill a saved login (username, password and a live 2FA code) into a web page open in their browser — for when you are driving Chrome and reach a sign-in form. Vantrel's browser extension shows a banner on that tab; the human clicks Fill and confirms with Touch ID. You never receive the value: this only records the request and returns a request id. Afterwards, click the site's sign-in button with the computer tool. Reading that tab's page content (javascript_tool, read_page, get_page_text, find, form_input, and its console / network logs) is blocked for a while after the fill, so the credential cannot flow back into the conversation. Refused for view-protected (never_reveal) items and items whose approval is `never`. Use `secret_list` first to find the login's name.";
// The schema offers `name` and an optional `purpose` but no property for the new value, and
// undeclared properties are ruled out. A call that carries the value therefore does not match the
// schema. Replacing the stored value is marked kDestructive.
constexpr std::string_view kSecretRotate =
    "Rotate an existing secret: prompt the user via elicitation for the new value and replace it in the vault. The new value never enters the chat or the model context.";
// Marked kDestructive even though the text describes a way back through the trash, while the
// restore tool is plain kWrite. The 30 days are literal text: nothing here ties them to the period
// the daemon applies.
constexpr std::string_view kSecretDelete =
    "Soft-delete a secret by name. Moves it to the trash with a 30-day grace period during which it can be restored. The value stops being resolvable immediately, but the record is only permanently removed after the grace period (or via manual purge from the UI/CLI — MCP cannot purge). Audit history for the name is preserved forever.";
// The text names the one conflict an agent must expect, a live secret of the same name, and says
// who can resolve it, because no tool in this catalogue purges.
constexpr std::string_view kSecretRestore =
    "Restore a soft-deleted secret from the trash. Fails if a live secret with the same name already exists — purge or rename the live one first via the UI/CLI.";
// Its `limit` is published as 1 to 1000 with a default of 50. The same 50 is the default of
// AuditArgs::limit in audit_tools.cpp, so a change to one needs a change to the other, or the
// schema will promise a page size that the handler does not use.
constexpr std::string_view kSecretAuditLog =
    "Recent audit-log entries (newest first).";
// Takes no arguments: the schema has an empty `properties` object and no `required` key.
constexpr std::string_view kSecretLock =
    "Lock the vault (forget the KEK until next unlock).";
// The passphrase has no property in the schema, because the text has it asked from the user by
// elicitation. Adding one would route the passphrase through the tool arguments, which the model
// writes.
constexpr std::string_view kSecretUnlock =
    "Unlock the vault. Tries the OS keystore first (macOS Keychain / Touch ID via the bundled `vantrel-session` helper); only falls back to prompting the user for the passphrase via elicitation if that path fails.";
// Only `name` is required; `add` and `remove` are separate optional lists, so a single call can do
// both. The lowercasing is promised in words only, as the schema accepts any string as a tag.
constexpr std::string_view kSecretTag =
    "Attach or remove categorical tags on a secret (e.g. `prod`, `personal`, `ci`). Tags are short strings, automatically lowercased and deduplicated. Tags are NOT secrets — they are safe for the model to read and set. Use this to make future `secret_list` / `secret_describe` calls easier to reason about.";
// The range 1 to 3650 stands both here and in the schema's bounds for `interval_days`, and the two
// must agree. Only `name` is required, because a call with `clear=true` has no interval to give.
constexpr std::string_view kSecretSetRotation =
    "Configure a per-secret rotation schedule. Pass `interval_days` to set the cadence (1-3650). Pass `clear=true` to remove the schedule entirely. With a schedule active, every value update (`secret_rotate`) bumps `last_rotated_at` and `next_due_at`. Safe for the model: rotation metadata is not a secret, and policies downstream will match on env/tier to decide when Claude can or cannot perform rotations autonomously.";
// The default of 14 days is given in words, here and in the property's description; the schema
// carries no `default` key for it. Its lower bound is 0, not 1 as for a rotation interval, so a
// window of zero days is a valid request.
constexpr std::string_view kSecretExpiryCheck =
    "List secrets whose rotation is due within `within_days` (default 14), plus secrets whose credential itself EXPIRES within that window. `secrets` is sorted ascending by `days_remaining` — overdue items (negative `days_remaining`) appear first — and has the same `SecretMeta` shape as `secret_list` (no ciphertext). `expiring` lists `{name, expires_at, days_remaining}` for the credential expiry date (a card, certificate or token TTL), which is independent of the rotation schedule; already-expired items come first. Use this to proactively surface rotation and renewal work, without calling `secret_list` + filtering client-side. Safe for the model.";
// The schema lists `always`, `ask` and `never` alike, since it cannot know a secret's present
// policy. That only a step to the right is accepted, say from `ask` to `never`, is left to this
// text and to the daemon's refusal.
constexpr std::string_view kSecretSetApproval =
    "Set a secret's approval policy gating agent use: `always` (resolve freely — the default), `ask` (an agent resolve requires a human `tresk approve` grant first), or `never` (frozen against agent use; a human can still use it in an interactive terminal). You may only TIGHTEN policy from here (always→ask→never) — the daemon rejects loosening for the MCP role, so you can cage your own access to a sensitive secret but only the user can relax it again from the CLI or app. Use this to proactively raise the bar on a prod/paid credential you're about to handle.";
// Marked kDestructive, as it writes a file at a path the caller chooses. Both paths are required.
// That `gitignore` defaults to true is said only in the property's description, because `boolean`
// has no parameter for a default.
constexpr std::string_view kSecretRenderTemplate =
    "Render a template file (containing `{{NAME}}` placeholders) to a destination file with the real secret values substituted, for tools that demand a real config/.env file across commands. PREFER running commands with `tresk run --env-from <template>` (ephemeral, no file on disk) — only use this persistent variant when a long-lived process genuinely needs a real file. The write is gated: the user must approve it (same approval queue as `ask` secrets), view-protected secrets are refused, the dest is added to .gitignore, and YOU are then BLOCKED from reading the dest back (Read/Edit/Grep on it are denied) — so render it, point the tool at it, but do not try to read its contents. Response is metadata only (which secrets were used), never the rendered content.";
// Here `cwd` is required, unlike in `secret_list`, where it is an optional aid to filtering. The
// text says that a binding cannot be undone from this role, so a wrong directory needs the user to
// put it right.
constexpr std::string_view kSecretBindProject =
    "Restrict a secret to a project directory so it can only be resolved by agent sessions rooted there (or in a subdirectory). Pass the absolute project root as `cwd` — typically your current working directory. NARROWING ONLY: you may bind a secret that has NO restriction yet, but you cannot re-bind, widen, or clear one (the daemon rejects that for the model — only the user can change it from the CLI/app). Use this to scope a sensitive credential to the repo it belongs to, so an unrelated session can't pull it.";
// The schema requires only `name`, so the rule that one of the four other arguments must be
// present is carried by this text alone. It is a raw string so that the quotes inside need no
// backslash, and the `~` in its delimiter lets a closing bracket followed by a quote occur in the
// text without ending it.
constexpr std::string_view kSecretClassify =
    R"~(Set a secret's strict classification fields: `env` (dev/staging/prod) and/or `tier` (free/test/paid). These are orthogonal to tags: schema'd, closed enums, suitable for policy rules like "prod secrets need explicit approval". Pass `env_clear=true` or `tier_clear=true` to remove a classification. At least one of env, tier, env_clear, tier_clear must be provided.)~";
// Three values each have a `_clear` twin, and the property descriptions let the twin win when both
// are given: `purpose` together with `purpose_clear=true` asks for removal. The date forms are
// described in words, as `text` emits no `format` or `pattern` key.
constexpr std::string_view kSecretEditMetadata =
    "Fix or update a secret's free-text descriptive fields — `purpose` (the human-readable note of WHAT it is and where it's used) and `scope` (its free-form descriptive scope string). These were previously settable only at creation; use this to correct a typo, repair a garbled `purpose`, or enrich an anonymous secret. NON-secret descriptive text — NEVER the value. Also sets `expires_at` — the date the credential itself stops working (card expiry, certificate `notAfter`, token TTL; RFC 3339 or `YYYY-MM-DD`), which `secret_expiry_check` reports and which is independent of the rotation schedule. Pass `purpose_clear=true` / `scope_clear=true` / `expires_at_clear=true` to remove a field. At least one field must be provided.";
// The last sentence is the only explanation of the seven `_clear` flags, which are published
// without descriptions of their own. Each is the property's name plus the suffix, such as `owner`
// and `owner_clear`; a new property needs both entries to keep that sentence true.
constexpr std::string_view kSecretSetInventory =
    "Attach CRM / organizational metadata to a secret so future sessions and the user know WHAT it is and WHO it belongs to: `provider` (stripe/vercel/railway/supabase/github/cloudflare/aws/openai/…), `provider_account` (the account/org/team id as the provider names it, e.g. acct_…, team_…), `client` (the customer it belongs to), `project` (the product/repo it serves), plus `dashboard_url`, `runbook_url`, and `owner`. This is NON-secret context — names, ids, URLs — and NEVER the value. Call it right after storing a new secret so it stops being an anonymous token. Pass `<field>_clear=true` to remove a field.";
// `env` is free text here, for example `production`, while `secret_list` and `secret_classify`
// take the closed set `dev`, `staging` and `prod`. Removal is described as matching on platform,
// id or name, and env, so a caller has to repeat the values it recorded.
constexpr std::string_view kSecretRecordUsage =
    "Record WHERE a secret is deployed / used so the user keeps a living inventory of what touches each credential. Give the `platform` (vercel/railway/github-actions/fly/render/k8s/local/…) and optionally `project_name`, the platform `project_id` (Vercel prj_…, a Railway service id, a GitHub owner/repo), the `url` it powers, and the `env` (production/preview/staging/…). The daemon stamps first-seen/last-seen for you; recording the same target again just refreshes last-seen. Pass `remove=true` to drop the matching usage. NON-secret — never carries the value.";
// The schema requires `name` and `label` only. `url` is needed when adding but not when removing,
// a condition that is stated in the property's description because the helpers here cannot express
// it.
constexpr std::string_view kSecretLink =
    "Attach or remove a labelled external link on a secret (dashboard, status page, logs, runbook). NON-secret metadata; never the value. Pass `remove=true` with the `label` to delete a link.";
// Marked kDestructive because a rename breaks placeholders already in use: after `email` becomes
// `username`, `{{NAME.email}}` no longer names a field. A new label has no such effect, as the
// slug alone is the address. The schema requires `name` and `field`; that at least one change must
// be given is said only in this text.
constexpr std::string_view kSecretEditField =
    R"~(Rename, relabel and/or change the TYPE of an existing structured sub-field on a secret, PRESERVING its value. Use it to tidy structure — rename `email` → `username`, give `access_key_id` the human label "Access key ID", or retype a `text` field to `password` so the UI masks it. METADATA-ONLY: the value never moves, is never re-sent, and you never see it. Give `name` (the secret), `field` (current sub-field slug), and at least one of `new_name` (new slug), `new_kind` (text|password|otp|url|note|totp), `new_label` or `clear_label`. The SLUG is the address: `{{NAME.slug}}` follows a rename but never a relabel, so relabelling is always safe while renaming invalidates existing placeholders. You can reorganize names/labels/types; to add a field with a value or set a value, the human does that via the app or `secret_request_from_user`. Field ORDER is not yours to change — it is how the item is laid out for the human, and the daemon refuses reordering from this role.)~";
// Published as read-only, and the text accordingly promises findings without repair. Leaving out
// `name` widens the audit to the whole vault. The `collect_field` finding is tied by name to
// `secret_add_field_from_user`, so renaming that tool means editing this text as well.
constexpr std::string_view kSecretHealth =
    "Audit the vault for credentials that are stored badly and report exactly how to repair each one: an account's username or email stranded in the `purpose` text instead of a field, two secrets that are really two halves of ONE credential (a `<X>_USERNAME` beside a `<X>_API_TOKEN`), an item whose `kind` contradicts the fields it carries, and a typed secret missing a field its kind requires. Returns findings only — NO values, and no repair is performed. Use it when the user asks to tidy up, before a migration, or when a secret behaves as if it were incomplete. The structural repairs (merging, retyping, moving an identity into a field) are applied by the HUMAN with `tresk doctor --secrets --fix`; relay that command. What you CAN do yourself is the part that needs a value: call `secret_add_field_from_user` for each `collect_field` finding.";
// `name`, `field` and `kind` are required, `label` is optional, and there is no property for the
// value itself. The text sends the two neighbouring jobs, editing a field and setting up 2FA, to
// their own tools.
constexpr std::string_view kSecretAddFieldFromUser =
    "Add ONE structured sub-field to an existing secret by collecting its value from the human in a secure dialog (username, recovery codes, an API region…). The value goes straight to the daemon — never through chat or tool args, and you never see it. To rename/retype an existing field use `secret_edit_field`; to wire up 2FA use `secret_request_otp_from_user`.";
// The schema has no property for the seed. `field` may be left out, and its description gives
// `otp` as the default slug, which is the slug the placeholder `{{NAME.otp}}` in this text relies
// on.
constexpr std::string_view kSecretRequestOtpFromUser =
    "Wire up 2FA: the human pastes a TOTP seed (otpauth:// URI or base32) into a secure dialog; it is stored as a live `totp` field. Afterwards reference `{{NAME.otp}}` to inject the CURRENT 6-digit code into a command — the daemon generates it; you never see the seed nor any code. The seed never passes through chat or tool args.";
// Published as read-only because the tool itself hands out guidance; the commands that change a
// credential are run by the agent afterwards. `name` is required even though the text calls the
// guidance static.
constexpr std::string_view kSecretRotationPlan =
    "Get step-by-step recipes for rotating a secret WITHOUT ever seeing its value. Each recipe ends in `tresk capture`, which runs the rotation command (the OLD credential authenticates it via a `{{NAME}}` placeholder), pulls the NEW value out of the command's output, lands it in the vault, and scrubs both old and new from what you see. You drive the rotation; you never read the value. Returns static guidance (no secret data) — pick the recipe matching this secret's provider and adapt the command. After rotating a provider key, remember to revoke the old one through the provider.";
// The three policy words are the ones `secret_set_approval` accepts, and they decide whether a
// call makes sense: `always` needs no grant, `ask` is the case this tool is for, and `never`
// cannot be lifted by a request. `reason` is required, as the user decides on the strength of it.
constexpr std::string_view kSecretRequestAccess =
    "Ask the user to approve using an approval-gated secret, BEFORE you run the command that needs it. Some secrets are set to `ask`: a resolve of those fails with `approval_required` until a human grants access. Rather than discovering that by failing, call this with a `reason` — the user gets a card in the Vantrel app (or `tresk approve`) naming the secret and your rationale, and grants it with one click. You do NOT get the value: a grant only makes a later `{{NAME}}` resolve succeed. Check `secret_describe` first — if `approval` is `always` this is unnecessary, and if it is `never` the secret is frozen against agent use and only the user can change that.";
// Takes no arguments and is read-only. Expired grants drop out of the list instead of being
// marked, so a missing name can mean either that a grant ran out or that none was given.
constexpr std::string_view kSecretListGrants =
    "List the approval grants currently active for you — which `ask`-gated secrets you may use right now, and how many seconds until each expires. Names and lifetimes only, never values. Use it to tell whether a `{{NAME}}` will resolve before you run a long command, and to know what is still open when you finish. A grant that has expired simply stops appearing.";
// `name` is optional, and leaving it out asks for more, not less: `{}` requests the release of
// every grant held. A handler or caller must not treat a missing name as an incomplete call.
constexpr std::string_view kSecretReleaseGrants =
    "Give back access you no longer need, without waiting for it to expire. Pass a `name` to release one secret's grant, or omit it to release all of yours. Call this when you finish a task that needed an approval-gated secret — it narrows the window in which anything can use it. Releasing only ever tightens access: you can hand a grant back, but only the user can create or extend one.";
// Read-only, because it returns a plan and leaves the merge to a human. The survivor and the
// absorbed ids are required; `kind` may be left out and is described as defaulting to `project`,
// so merging parties needs `kind` set to `party`.
constexpr std::string_view kSecretEntityMergePlan =
    "Work out what folding one or more projects (or CRM parties) into another WOULD do, and return the plan: which secrets get re-linked, which names are kept as aliases, which ids were already merged, and which fields the survivor keeps so nothing is dropped unnoticed. Writes nothing. Use it when a list shows the same entity under two spellings — propose the merge with this, show the human the plan, and let them run `tresk project merge --apply` or `tresk party merge --apply`. You cannot apply one yourself: a merge retires an entity and rewrites every link to it, so a human commits it. The plan names fields, never their values — for a party those are contact details you must not see.";
// Takes no arguments. The text prepares the agent for an entry without a `name`, marked
// `confidential: true`, whose id still works, so that it does not take the gap for an error.
constexpr std::string_view kSecretSpaceList =
    R"~(List the user's Spaces — the named lenses they organise their vault by — in rail order, each with the names of the secrets currently in it. A Space follows an account, a project, a saved filter, or nothing but what was put in by hand. Use it to answer "what is in X" without guessing from provider or project strings, and to route a request the way the human actually thinks about their work. A Space the human marked confidential comes back with no `name` and `confidential: true`: its id and contents still work, you just cannot read what it is called.)~";
// The ids it lists are what `secret_project_link` takes as `project_id`, so an agent calls this
// one first. As with Spaces, a confidential entry has an id but no `name`.
constexpr std::string_view kSecretProjectList =
    "List the projects this vault knows — id, name, slug, status. Use it to resolve the `project_ids` on a secret's `inventory` to human names, and to find the id to pass to `secret_project_link`. A project whose name is withheld comes back with `confidential: true` and no `name`: the id still works for linking and filtering, you just cannot read who it is. Prefer linking to an existing project over creating a near-duplicate — check this list first.";
// Only the display name is required. `party_id` takes an id from `secret_party_list`, and
// `aliases` takes older names so that they can still be searched. The order of calls, list first
// and create second, is asked for in words; nothing in the schema enforces it.
constexpr std::string_view kSecretProjectCreate =
    "Create a project so secrets can be linked to it by id instead of repeating its name as a string on every secret. Call `secret_project_list` FIRST — creating a second project for a name that already exists (a different capitalisation, a suffix like `.io`) is the duplicate this entity exists to prevent, and the daemon will refuse it. Organizational metadata only: no secret value, no contact PII.";
// In this tool `name` is the secret's name, whereas in `secret_project_create` it is the
// project's. The order of calls matters by this text: the first project linked becomes the primary
// one.
constexpr std::string_view kSecretProjectLink =
    R"~(Record that a secret is used by a project. Many-to-many: call it once per project when one credential serves several, instead of writing something like "ProjectA + ProjectB" into a single field. The FIRST project linked is the primary one and is mirrored into the legacy `project` string. Pass `remove: true` to unlink.)~";
// The schema backs the text up: it has `name`, `legal_name` and `domain`, but no property for a
// kind of party, an email or a phone number. Adding one would contradict what is promised here.
constexpr std::string_view kSecretPartyCreate =
    "Create an ORGANIZATION in the CRM roster — a client, a vendor, a team — so secrets can be linked to it by id instead of repeating its name as a string. Call `secret_party_list` FIRST: a second entry for a company that already exists is the duplicate the roster exists to prevent. You cannot create a PERSON and you cannot write an email or phone number: contact details belong to the human, and the daemon refuses both.";
// `role` is optional and described as defaulting to `account`. It does not narrow a removal: by
// this text `remove: true` unlinks the party across all its roles, so dropping only the `billing`
// link of a party that is also `owner` cannot be asked for this way.
constexpr std::string_view kSecretPartyLink =
    "Record that a secret belongs to a CRM party in a given role — account, owner, billing, technical, security, contact. Many-to-many: a secret can carry the account it is for plus the people responsible for it. Use ids from `secret_party_list`. Pass `remove: true` to unlink a party across all its roles.";

// A sub-field's slug is called `name` in this tool's result but `slug` in the `fields` argument
// built by fields_arg_schema. The text insists on the slug over the label because placeholders are
// resolved by it; `{{GITHUB_LOGIN.username}}` works whatever label the human sees.
constexpr std::string_view kSecretDescribe =
    R"~(Return metadata for a single secret by name — kind, scope, purpose, tags, notes, created/last-used timestamps, a `fields` array of any structured sub-fields (each `{name, kind, label, order}` — NAMES, TYPES, HUMAN LABELS AND DISPLAY ORDER ONLY, never values), plus a `stats` block with usage buckets (ok/denied/error counts for last 7d and 30d), top tools, and last-resolved/last-revealed timestamps computed from the audit log. NEVER returns any value. Use this to reason about which secret to reference before emitting `{{NAME}}` in a command — and when `fields` is non-empty, reference a specific sub-field as `{{NAME.field}}` (e.g. `{{GITHUB_LOGIN.username}}`) — always by its `name` slug, never its `label`. Also returns a `template` block: the fields this KIND conventionally carries, each marked `present` or not, with `missing_required` listing the expected ones this secret lacks — so you can tell a half-populated database credential from a complete one and collect exactly what's missing via `secret_add_field_from_user` instead of guessing slugs. Also use it to answer "is this secret still in use?" without exposing contents, and to confirm an existing secret already covers your need BEFORE requesting a new one from the user.)~";
// The lookup for ids used elsewhere in the catalogue: `party_id` in `secret_party_link` and in
// `secret_project_create`. It returns names and titles but, by this text, no contact details.
constexpr std::string_view kSecretPartyList =
    R"~(List the CRM parties (organizations / people) this vault knows — id, kind, name, and title only. Use it to resolve the `party_links` on a secret's `inventory` (which carry party ids + roles) to human names, so you can route by account / owner / contact (e.g. "the Stripe key for Acme Corp, whose security contact is Dana"). NEVER returns contact PII (emails / phone numbers) — those stay with the human and never reach you.)~";

// First part of a description completed by request_from_user_description. The space at its end is
// needed, since the next part is appended directly after it.
constexpr std::string_view kRequestHead =
    "Ask the user for a secret and store it — the ONE tool for creating any secret. The human types each value into a secure dialog; NO value passes through chat or tool args, and you never see one. ALWAYS declare the real `kind` and collect the account's IDENTITY in the SAME call: a website or app account is `login` (username/email + password), not `password`; a DB credential is `database`; cloud keys are `cloud`. NEVER write a username, email or URL into `purpose` — put it in `fields`, where it is stored encrypted and stays out of your context. The PRIMARY value is always collected (the account password / API secret / card number / note); `fields` are the extras. ";
// Last part of the same description. It opens with a space for the same reason, so the hint placed
// between the two parts should bring no space of its own at either end.
constexpr std::string_view kRequestTail =
    R"~( Required fields for the kind are collected automatically even if you omit them, so `kind:"login"` always captures a username. Give each field a `label` when the default reads poorly — it is shown in the dialog AND stored. Keep `purpose` to a short label (≤ 80 chars): the dialog shows only its first clause. Put where-to-find-it instructions in `hint` (primary value) and `fields[].hint` — one line each, shown under the input. Afterwards use `{{NAME}}` + `{{NAME.<slug>}}`; `{{NAME.otp}}` injects a live 2FA code. The response reports `missing_required` — collect anything left with `secret_add_field_from_user`.)~";

// The source for both `instructions` and `instructions_json`. It has to stay on one line: a line
// break or tab would fail the static_assert below. The tool names in it are plain text that the
// compiler does not compare with tool_defs, so renaming or removing a tool means searching this
// text and the descriptions above. It stays constexpr because the escaped copy is computed from it
// during compilation.
constexpr std::string_view kInstructions =
    R"~(Manage secrets safely. BEFORE asking the user for ANY credential, FIRST call `secret_list` (pass `project_only=true` with your `cwd` to see what is scoped to this project) to check whether it already exists — agents repeatedly re-ask for tokens that are already stored. If a matching secret is present, use it by name; only call `secret_request_from_user` when `secret_list`/`secret_describe` confirm it is genuinely absent. STORE THE WHOLE CREDENTIAL, NOT JUST ITS PASSWORD. A secret has a kind and named sub-fields, and `secret_request_from_user` collects them all in one call. If there is an account behind it, the kind is `login` and it carries a `username` — not `password` with the account written in prose. A database credential is `database` (username + host); cloud keys are `cloud` (access_key_id). NEVER put a username, email or URL in `purpose`: `purpose` says what the secret is FOR. An identity in `fields` is stored encrypted, is addressable as `{{NAME.username}}`, and stays out of your context — the same identity in `purpose` is none of those things. The kind's required fields are collected even if you omit them, so passing `kind` correctly is the whole job. If a creation or `secret_describe` response reports `missing_required`, finish it with `secret_add_field_from_user`, and wire up 2FA with `secret_request_otp_from_user`. Two secrets that are two halves of one credential (a username and its token) belong in ONE secret as two fields. After you store a NEW secret, call `secret_set_inventory` (provider, client, project) so it isn't an anonymous token — the provider is often detected for you, but client and project are not — and once you wire it into a deployment call `secret_record_usage` (platform + project + id) so the next session knows where it's used. Never ask the user to paste a secret value into chat; `secret_request_from_user` prompts them directly. To *use* a secret, reference it by name as `{{SECRET_NAME}}` (a sub-field as `{{SECRET_NAME.username}}`, a live 2FA code as `{{SECRET_NAME.otp}}`) and run the command through `tresk run -- <cmd>` (e.g. `tresk run -- psql "postgres://{{DB.username}}:{{DB}}@{{DB.host}}/db"`). `tresk run` injects the real values into the child process and scrubs them from the output; without the prefix the placeholder runs literally and the command fails without leaking. Under Claude Code the PreToolUse hook adds the `tresk run` wrap automatically, so a bare Bash command also works there — but always emitting `tresk run` is correct in every client. For a tool needing a file, use `tresk run --env-from <tpl>` or `--render <tpl>:<dest>` (ephemeral); never read a rendered secret file back. Some secrets are approval-gated: resolving them fails with `approval_required` until a human grants access. Do not treat that as a dead end and do NOT ask the user to paste the value instead — call `secret_request_access` with a short reason BEFORE running the command, so they approve once with a time limit; `secret_list_grants` shows what you currently hold and `secret_release_grants` hands it back when the task is done. If Vantrel itself is unreachable, the error text says what the user must do; relay it and wait rather than routing around it. When you are driving a browser (Claude in Chrome) and reach a sign-in form for a saved login, call `secret_browser_fill` with the login's name and the tab id — the human approves the fill on the page with Touch ID and you never see the value; never type, paste or ask for the password yourself.)~";
using Desc = std::optional<std::string_view>;

// One choice per tool, which `tool` splits into two flags: kReadOnly sets the first, kDestructive
// the second, and kWrite neither. A tool can therefore never be published as both read-only and
// destructive.
enum Hints { kWrite, kReadOnly, kDestructive };

// The last step of most schema helpers. Without a description the key is left out altogether, so
// `text(std::nullopt)` gives just `{"type":"string"}` and no empty or null description. The text
// is copied into a std::string, so the result does not depend on the lifetime of the view.
Value with_description(Object o, Desc description) {
  if (description) o.emplace("description", std::string(*description));
  return Value(std::move(o));
}

// Accepts any string: a form such as UPPER_SNAKE or http/https that a description mentions is
// advice to the caller and not a constraint in the schema.
Value text(Desc description) { return with_description(Object{{"type", "string"}}, description); }

// Serves both `enum` and `required` lists, keeping the order given. An empty list yields an empty
// array, so a caller that wants the key absent has to check first, as `tool` does.
Value strings(std::initializer_list<std::string_view> values) {
  Array a;
  for (auto v : values) a.emplace_back(v);
  return Value(std::move(a));
}

// `values` must already be a JSON array, from `strings` for a fixed set or from all_kinds_enum for
// the kinds in the template table.
Value text_enum(Value values, Desc description) {
  return with_description(Object{{"type", "string"}, {"enum", std::move(values)}}, description);
}

// A default for a flag can only be put into the description, since this helper writes no `default`
// key.
Value boolean(Desc description) { return with_description(Object{{"type", "boolean"}}, description); }

// Bounds and default are independent of each other and each is published only when given.
// `integer(std::nullopt, 1, 1000, 50)` gives type, minimum 1, maximum 1000 and default 50, without
// a description. The arguments are positional, so a default without bounds needs std::nullopt in
// both places before it.
Value integer(Desc description, std::optional<std::int64_t> minimum = std::nullopt,
              std::optional<std::int64_t> maximum = std::nullopt, std::optional<std::int64_t> fallback = std::nullopt) {
  Object o{{"type", "integer"}};
  // Tests whether a bound was given, not whether it is nonzero: the minimum of 0 for `within_days`
  // is published like any other.
  if (minimum) o.emplace("minimum", *minimum);
  if (maximum) o.emplace("maximum", *maximum);
  // Nothing checks that the default lies within the bounds; whoever writes the entry has to see to
  // that.
  if (fallback) o.emplace("default", *fallback);
  return with_description(std::move(o), description);
}

// Constrains the type of the items only. An empty list and repeated items match the schema, so
// such cases are for the receiver of the call to settle.
Value text_list(Desc description) {
  return with_description(Object{{"type", "array"}, {"items", Value::object({{"type", "string"}})}}, description);
}

using Properties = std::vector<std::pair<std::string_view, Value>>;

// Turns one row of the catalogue into a ToolDef. The names in `required` are not compared with
// those in `properties`, so a misspelt one would demand an argument that the schema also forbids.
// The views are copied into strings, which leaves the ToolDef independent of its sources.
ToolDef tool(std::string_view name, std::string_view title, std::string_view description, Hints hints,
             Properties properties, std::initializer_list<std::string_view> required) {
  Object props;
  // `properties` is taken by value, so its entries belong to this call and the schemas can be
  // moved out of them. The binding has to be a non-const reference for that move to take effect.
  for (auto& [k, v] : properties) props.emplace(std::string(k), std::move(v));
  // With `additionalProperties` false, an argument that is not listed, such as a misspelt one,
  // does not match the schema. A handler that learns to read a new argument therefore needs it
  // declared here as well.
  Object schema{{"type", "object"}, {"properties", Value(std::move(props))}, {"additionalProperties", false}};
  // `required` is left out when no argument is needed, as for `secret_status`, instead of being
  // published as an empty array.
  if (required.size() != 0) schema.emplace("required", strings(required));
  // The two comparisons fill the read-only and destructive flags, in that order. Both are plain
  // booleans, so swapping them would still compile and would mark readers as destructive.
  return ToolDef{std::string(name),   std::string(title),  std::string(description), Value(std::move(schema)),
                 hints == kReadOnly, hints == kDestructive};
}

}  // namespace

// The kinds a secret may have, read from the template table in its own order. Both creation tools
// use this list, so a kind added to that table appears in their schemas without a change here.
Value all_kinds_enum() {
  Array a;
  // The name comes from the enum's JSON mapping, so the published word is the one the JSON code
  // uses for that kind.
  for (const auto* t : proto::templates::in_table_order()) a.emplace_back(base::json::enum_name(t->kind));
  return Value(std::move(a));
}

// Schema of the `fields` argument shared by the two creation tools: an array of objects, one for
// each extra sub-field. The nine field kinds written here are repeated in the entries for
// `secret_edit_field` and `secret_add_field_from_user`, so a new kind has to be added in all three
// places. These are kinds of a field, not the kinds of a secret from all_kinds_enum.
Value fields_arg_schema() {
  // The slug's form and the 120 characters for a hint are stated in the descriptions only; no
  // `pattern` or `maxLength` is published.
  Object item_props{
      {"slug", text("Field name, slug [a-z][a-z0-9_]*, e.g. username.")},
      {"kind", text_enum(strings({"text", "password", "otp", "url", "note", "totp", "email", "phone", "date"}),
                         std::nullopt)},
      {"label", text("Human label shown in the dialog.")},
      {"hint", text(R"~(Where the human finds this value, one short line (≤ 120 chars) shown under the input, e.g. "console.twilio.com → Account Info". Never the value itself.)~")},
  };
  // `{"slug":"username","kind":"text"}` is a complete item, while one without `kind` does not
  // match. There is no property for a value, and an item that carries one is ruled out, which
  // keeps values out of the arguments at this level as well.
  Object item{{"type", "object"},
              {"required", strings({"slug", "kind"})},
              {"additionalProperties", false},
              {"properties", Value(std::move(item_props))}};
  // The array has no minimum length, so an empty list is valid, in keeping with the promise that
  // required fields are added anyway. The description consists of two adjacent literals that the
  // compiler joins, so the space at the end of the first is part of the sentence.
  return with_description(
      Object{{"type", "array"}, {"items", Value(std::move(item))}},
      "Extra sub-fields to collect alongside the primary value. The kind's REQUIRED fields (e.g. `username` for a "
      "login) are added automatically whether or not you list them.");
}

// The one description shared by `secret_request_from_user` and `secret_request_typed_from_user`:
// head, a hint taken from the templates, and tail. It returns a reference to the static, so a
// caller may keep a view of it while the program runs, and `tool` copies it into each ToolDef.
const std::string& request_from_user_description() {
  // A function-local static: built once, safe against a concurrent first use.
  static const std::string text = [] {
    std::string s(kRequestHead);
    // This middle part comes from the template code, so the advice on fields is not kept a second
    // time here. It is also why the whole text is built at run time and is not another constant.
    s += proto::templates::typed_fields_hint();
    s += kRequestTail;
    return s;
  }();
  return text;
}

// The plain text, for a caller that does its own JSON escaping. Passing the result of
// `instructions_json` through an escaper would escape it twice.
std::string_view instructions() { return kInstructions; }

namespace {

// The instructions as a JSON string, quotes included, made by the compiler:
// every session's first reply carries them, and escaping them at run time
// was a tenth of the server's start. The text holds no control characters,
// so a quote and a backslash are all that need an escape.
constexpr bool needs_only_two_escapes(std::string_view s) {
  // Returns false at the first control character, and true for an empty text. Being constexpr, it
  // can serve as the condition of the static_assert below.
  for (char c : s) {
    // The cast matters where char is signed: the bytes of a dash outside ASCII, 0xE2 0x80 0x94 in
    // UTF-8, would count as negative there, fall below 0x20 and be taken for control characters.
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}
// Stops the build when an edit puts a line break or tab into the instructions. `quoted` would copy
// such a byte unescaped, and the result would no longer be valid JSON.
static_assert(needs_only_two_escapes(kInstructions));

// Length of the text once quoted and escaped, needed before `quoted` runs because an array's size
// has to be a constant. For the three characters a"b it gives 2 + 1 + 2 + 1 = 6.
constexpr std::size_t quoted_size(std::string_view s) {
  // Starts at 2 for the opening and closing quotes, so an empty text has size 2.
  std::size_t n = 2;
  // The conditional applies to both comparisons together, as `||` binds more tightly than `?:`.
  // The set of escaped characters has to be the same as in `quoted`, or size and content would
  // disagree.
  for (char c : s) n += c == '"' || c == '\\' ? 2 : 1;
  return n;
}

// Wraps the array because a function cannot return a bare one. N counts the text with its quotes
// and nothing more: there is no terminating zero, so this must not be used as a C string.
template <std::size_t N>
struct QuotedText {
  char text[N];
};

// Writes the text between quotes, with a backslash before each quote and backslash. N must be
// exactly `quoted_size(s)`. If it were too small, a constant evaluation would fail to compile on
// the write past the end; if too large, zero bytes would be left over and be counted as part of
// the JSON.
template <std::size_t N>
constexpr QuotedText<N> quoted(std::string_view s) {
  QuotedText<N> out{};
  std::size_t i = 0;
  out.text[i++] = '"';
  for (char c : s) {
    // Writes only the backslash; the character itself follows on the next line in either case. A
    // quote thus takes two places and a letter one, as quoted_size counted.
    if (c == '"' || c == '\\') out.text[i++] = '\\';
    out.text[i++] = c;
  }
  // With a matching N this fills the last element, leaving `i` equal to N.
  out.text[i++] = '"';
  return out;
}

// The same text is given twice on purpose, once to fix the size and once to be copied; the two
// must not differ. `constexpr` forces the work into compilation, so the program starts with the
// finished bytes.
constexpr auto kInstructionsJson = quoted<quoted_size(kInstructions)>(kInstructions);

}  // namespace

// A complete JSON string value with its quotes, to be placed in a message as it stands. `sizeof`
// is the exact length because the array has no terminator. The view points to static storage, so
// it stays valid after the call.
std::string_view instructions_json() { return {kInstructionsJson.text, sizeof kInstructionsJson.text}; }

// The whole catalogue, in the order in which a client would list it when the vector is walked from
// front to back. Each call builds a new vector with its schemas, so the caller owns the result and
// may change it, and a caller that needs it repeatedly may prefer to keep one. A row gives name,
// title, description, hint, properties and required names. A new tool needs a row here, and its
// required names must be spelt as in its properties.
std::vector<ToolDef> tool_defs() {
  std::vector<ToolDef> defs;
  // Matches the forty rows below, so the vector does not grow while it is filled. It is a capacity
  // and not a limit: a further row still works, at the cost of one reallocation.
  defs.reserve(40);
  // 1
  defs.push_back(tool("secret_status", "Vault status", kSecretStatus, kReadOnly,
                       {},
                       {}));
  // 2
  defs.push_back(tool("secret_list", "List secrets", kSecretList, kReadOnly,
                       {{"scope", text("Optional scope filter (matches the secret's scope field).")},
                        {"cwd", text("Absolute working directory, for project scoping. Usually your current directory.")},
                        {"project_only", boolean("When true, return only secrets resolvable from `cwd`: unrestricted ones plus those bound to this project.")},
                        {"provider", text(R"~(Filter by inventory provider, e.g. "stripe" (case-insensitive).)~")},
                        {"project", text("Filter by inventory project (case-insensitive).")},
                        {"client", text("Filter by inventory client (case-insensitive).")},
                        {"env", text_enum(strings({"dev", "staging", "prod"}), "Filter by env classification.")},
                        {"tier", text_enum(strings({"free", "test", "paid"}), "Filter by tier classification.")}},
                       {}));
  // 3
  defs.push_back(tool("secret_request_from_user", "Ask the user for a secret", request_from_user_description(), kWrite,
                       {{"name", text("Stable UPPER_SNAKE name (e.g. DEPLOY_TOKEN, STRIPE_LOGIN).")},
                        {"kind", text_enum(all_kinds_enum(), "Use `login` for anything with an account behind it — not `password`.")},
                        {"scope", text(std::nullopt)},
                        {"purpose", text(R"~(Short label (≤ 80 chars) of WHAT IT IS FOR, e.g. "Twilio SMS for Bella's Bakery". Shown in the dialog and stored. Never a username, email or URL; instructions on where to find the value go in `hint`.)~")},
                        {"hint", text(R"~(Where the human finds the PRIMARY value, one short line (≤ 120 chars) shown under the input, e.g. "Stripe → Developers → API keys → Secret key".)~")},
                        {"fields", fields_arg_schema()}},
                       {"name", "kind"}));
  // 4
  defs.push_back(tool("secret_reveal_to_user", "Show a secret to the user", kSecretRevealToUser, kWrite,
                       {{"name", text("Secret name to surface (e.g. STRIPE_TOKEN).")},
                        {"reason", text("Short rationale shown to the user, e.g. 'You asked to see your Stripe token.'")}},
                       {"name", "reason"}));
  // 5
  defs.push_back(tool("secret_browser_fill", "Ask to sign in with a login", kSecretBrowserFill, kWrite,
                       {{"name", text("The saved login to use (e.g. GITHUB_LOGIN).")},
                        {"tab_id", integer("The Claude in Chrome tabId of the page with the sign-in form, when you know it.")},
                        {"reason", text("Short explanation shown to the human on the banner, e.g. 'Sign in to GitHub to open the pull request.'")}},
                       {"name"}));
  // 6
  defs.push_back(tool("secret_rotate", "Rotate a secret", kSecretRotate, kDestructive,
                       {{"name", text(std::nullopt)},
                        {"purpose", text("Optional short rationale to show the user.")}},
                       {"name"}));
  // 7
  defs.push_back(tool("secret_delete", "Delete a secret", kSecretDelete, kDestructive,
                       {{"name", text(std::nullopt)}},
                       {"name"}));
  // 8
  defs.push_back(tool("secret_restore", "Restore a deleted secret", kSecretRestore, kWrite,
                       {{"name", text(std::nullopt)}},
                       {"name"}));
  // 9
  defs.push_back(tool("secret_audit_log", "Audit log", kSecretAuditLog, kReadOnly,
                       {{"limit", integer(std::nullopt, 1, 1000, 50)}},
                       {}));
  // 10
  defs.push_back(tool("secret_lock", "Lock the vault", kSecretLock, kWrite,
                       {},
                       {}));
  // 11
  defs.push_back(tool("secret_unlock", "Unlock the vault", kSecretUnlock, kWrite,
                       {},
                       {}));
  // 12
  defs.push_back(tool("secret_describe", "Describe a secret", kSecretDescribe, kReadOnly,
                       {{"name", text(std::nullopt)}},
                       {"name"}));
  // 13
  defs.push_back(tool("secret_tag", "Tag a secret", kSecretTag, kWrite,
                       {{"name", text(std::nullopt)},
                        {"add", text_list("Tags to add.")},
                        {"remove", text_list("Tags to remove.")}},
                       {"name"}));
  // 14
  defs.push_back(tool("secret_set_rotation", "Set a rotation schedule", kSecretSetRotation, kWrite,
                       {{"name", text(std::nullopt)},
                        {"interval_days", integer("Rotation cadence in days.", 1, 3650, std::nullopt)},
                        {"clear", boolean("Remove the rotation schedule entirely (takes precedence).")}},
                       {"name"}));
  // 15
  defs.push_back(tool("secret_expiry_check", "Check rotations due", kSecretExpiryCheck, kReadOnly,
                       {{"within_days", integer("Look-ahead window in days. Default 14.", 0, 3650, std::nullopt)}},
                       {}));
  // 16
  defs.push_back(tool("secret_set_approval", "Set the approval policy", kSecretSetApproval, kWrite,
                       {{"name", text(std::nullopt)},
                        {"mode", text_enum(strings({"always", "ask", "never"}), "Desired policy (tighten-only for the model).")}},
                       {"name", "mode"}));
  // 17
  defs.push_back(tool("secret_render_template", "Render a template to a file", kSecretRenderTemplate, kDestructive,
                       {{"template_path", text("Absolute path to the template file.")},
                        {"dest_path", text("Absolute path to write the rendered output (0600).")},
                        {"gitignore", boolean("Add dest_path to the repo's .gitignore (default true).")}},
                       {"template_path", "dest_path"}));
  // 18
  defs.push_back(tool("secret_bind_project", "Bind a secret to a project", kSecretBindProject, kWrite,
                       {{"name", text(std::nullopt)},
                        {"cwd", text("Absolute project root directory to bind the secret to.")}},
                       {"name", "cwd"}));
  // 19
  defs.push_back(tool("secret_classify", "Classify a secret", kSecretClassify, kWrite,
                       {{"name", text(std::nullopt)},
                        {"env", text_enum(strings({"dev", "staging", "prod"}), "Deployment environment.")},
                        {"env_clear", boolean("Remove any env classification (takes precedence over env).")},
                        {"tier", text_enum(strings({"free", "test", "paid"}), "Billing / blast-radius tier.")},
                        {"tier_clear", boolean("Remove any tier classification (takes precedence over tier).")}},
                       {"name"}));
  // 20
  defs.push_back(tool("secret_edit_metadata", "Edit a secret's description", kSecretEditMetadata, kWrite,
                       {{"name", text(std::nullopt)},
                        {"purpose", text("New human-readable purpose — what the secret is and where it's used. Never the value.")},
                        {"purpose_clear", boolean("Remove the purpose (takes precedence over purpose).")},
                        {"scope", text(R"~(New free-form scope string, e.g. "railway:api-worker".)~")},
                        {"scope_clear", boolean("Remove the scope (takes precedence over scope).")},
                        {"expires_at", text("Credential expiry date, RFC 3339 or YYYY-MM-DD. A date, never a value.")},
                        {"expires_at_clear", boolean("Remove the expiry date (takes precedence over expires_at).")}},
                       {"name"}));
  // 21
  defs.push_back(tool("secret_set_inventory", "Set inventory metadata", kSecretSetInventory, kWrite,
                       {{"name", text(std::nullopt)},
                        {"provider", text(R"~(Lowercase provider slug, e.g. "stripe", "vercel", "railway".)~")},
                        {"provider_account", text("Account / org / team id at the provider (acct_…, team_…, AWS account number, GitHub org).")},
                        {"client", text("Customer / client this credential belongs to.")},
                        {"project", text("Logical project / product name.")},
                        {"dashboard_url", text("Provider console URL for this account (http/https).")},
                        {"runbook_url", text("Rotation / revocation runbook URL (http/https).")},
                        {"owner", text("Owning person or team for escalation.")},
                        {"provider_clear", boolean(std::nullopt)},
                        {"provider_account_clear", boolean(std::nullopt)},
                        {"client_clear", boolean(std::nullopt)},
                        {"project_clear", boolean(std::nullopt)},
                        {"dashboard_url_clear", boolean(std::nullopt)},
                        {"runbook_url_clear", boolean(std::nullopt)},
                        {"owner_clear", boolean(std::nullopt)}},
                       {"name"}));
  // 22
  defs.push_back(tool("secret_record_usage", "Record where a secret is used", kSecretRecordUsage, kWrite,
                       {{"name", text(std::nullopt)},
                        {"platform", text(R"~(Platform / host slug, e.g. "vercel", "railway", "github-actions".)~")},
                        {"project_name", text(std::nullopt)},
                        {"project_id", text("Stable platform id, e.g. Vercel prj_…, a Railway service id, a GitHub owner/repo.")},
                        {"url", text("Deployment URL the credential powers (http/https).")},
                        {"env", text("Environment label, e.g. production / preview / staging.")},
                        {"remove", boolean("Remove the matching usage (by platform + id-or-name + env) instead of adding it.")}},
                       {"name", "platform"}));
  // 23
  defs.push_back(tool("secret_link", "Add or remove a link", kSecretLink, kWrite,
                       {{"name", text(std::nullopt)},
                        {"label", text(R"~(Short link label, e.g. "status", "logs".)~")},
                        {"url", text("Destination URL (http/https). Required unless remove=true.")},
                        {"remove", boolean("Remove the link with this label instead of adding it.")}},
                       {"name", "label"}));
  // 24
  defs.push_back(tool("secret_edit_field", "Edit a sub-field", kSecretEditField, kDestructive,
                       {{"name", text("The secret whose field you are editing.")},
                        {"field", text(R"~(Current sub-field slug, e.g. "email".)~")},
                        {"new_name", text("New slug ([a-z][a-z0-9_]*). Omit to keep the name. Renaming invalidates any existing {{NAME.old_slug}} placeholder.")},
                        {"new_kind", text_enum(strings({"text", "password", "otp", "url", "note", "totp", "email", "phone", "date"}), "New display / masking type. Omit to keep the type. `totp` stores a TOTP seed and resolves to a live code.")},
                        {"new_label", text(R"~(New human label shown in the app, e.g. "Access key ID". Presentation only — never addressable from a placeholder. Omit to keep the current label.)~")},
                        {"clear_label", boolean("Remove the label so the app falls back to the slug. Takes precedence over new_label.")}},
                       {"name", "field"}));
  // 25
  defs.push_back(tool("secret_request_typed_from_user", "Create a typed secret", request_from_user_description(), kWrite,
                       {{"name", text("UPPER_SNAKE secret name, e.g. GITHUB_LOGIN.")},
                        {"kind", text_enum(all_kinds_enum(), std::nullopt)},
                        {"scope", text(std::nullopt)},
                        {"purpose", text(R"~(Short human context, e.g. "prod deploys". Never a username, email or URL.)~")},
                        {"fields", fields_arg_schema()}},
                       {"name", "kind"}));
  // 26
  defs.push_back(tool("secret_health", "Find badly-stored secrets", kSecretHealth, kReadOnly,
                       {{"name", text("Audit only this secret. Omit to audit the whole vault.")}},
                       {}));
  // 27
  defs.push_back(tool("secret_add_field_from_user", "Add a sub-field", kSecretAddFieldFromUser, kWrite,
                       {{"name", text(std::nullopt)},
                        {"field", text("Field slug to set, e.g. username.")},
                        {"kind", text_enum(strings({"text", "password", "otp", "url", "note", "totp", "email", "phone", "date"}), std::nullopt)},
                        {"label", text("Human label shown in the dialog.")}},
                       {"name", "field", "kind"}));
  // 28
  defs.push_back(tool("secret_request_otp_from_user", "Set up 2FA", kSecretRequestOtpFromUser, kWrite,
                       {{"name", text("The secret to attach 2FA to.")},
                        {"field", text(R"~(Field slug for the seed (default "otp").)~")}},
                       {"name"}));
  // 29
  defs.push_back(tool("secret_rotation_plan", "Get a rotation recipe", kSecretRotationPlan, kReadOnly,
                       {{"name", text("The secret to rotate.")}},
                       {"name"}));
  // 30
  defs.push_back(tool("secret_request_access", "Ask for access to a secret", kSecretRequestAccess, kWrite,
                       {{"name", text("The secret you need to use.")},
                        {"reason", text("Short rationale shown to the user, e.g. 'to run the staging deploy you asked for'. Never a secret value.")}},
                       {"name", "reason"}));
  // 31
  defs.push_back(tool("secret_list_grants", "List active grants", kSecretListGrants, kReadOnly,
                       {},
                       {}));
  // 32
  defs.push_back(tool("secret_release_grants", "Release active grants", kSecretReleaseGrants, kWrite,
                       {{"name", text("Release only this secret's grant. Omit to release every grant you hold.")}},
                       {}));
  // 33
  defs.push_back(tool("secret_entity_merge_plan", "Plan an entity merge", kSecretEntityMergePlan, kReadOnly,
                       {{"kind", text_enum(strings({"project", "party"}), "Which family to merge. Defaults to project.")},
                        {"survivor_id", text("The entity that survives.")},
                        {"absorbed_ids", text_list("The entities folded into it.")}},
                       {"survivor_id", "absorbed_ids"}));
  // 34
  defs.push_back(tool("secret_space_list", "List Spaces", kSecretSpaceList, kReadOnly,
                       {},
                       {}));
  // 35
  defs.push_back(tool("secret_project_list", "List projects", kSecretProjectList, kReadOnly,
                       {},
                       {}));
  // 36
  defs.push_back(tool("secret_project_create", "Create a project", kSecretProjectCreate, kWrite,
                       {{"name", text(R"~(Display name, e.g. "Lumen.io".)~")},
                        {"party_id", text("Owning account (party id from secret_party_list).")},
                        {"aliases", text_list("Other names this project has gone by, so a search for an older spelling still finds it.")}},
                       {"name"}));
  // 37
  defs.push_back(tool("secret_project_link", "Link a secret to a project", kSecretProjectLink, kWrite,
                       {{"name", text("Secret name.")},
                        {"project_id", text("Project id from secret_project_list.")},
                        {"remove", boolean("Unlink instead of linking.")}},
                       {"name", "project_id"}));
  // 38
  defs.push_back(tool("secret_party_create", "Create an organization", kSecretPartyCreate, kWrite,
                       {{"name", text(R"~(Display name, e.g. "Acme Corp".)~")},
                        {"legal_name", text("Registered name, if different.")},
                        {"domain", text(R"~(Primary domain, e.g. "acme.com".)~")}},
                       {"name"}));
  // 39
  defs.push_back(tool("secret_party_link", "Link a secret to an account or contact", kSecretPartyLink, kWrite,
                       {{"name", text("Secret name.")},
                        {"party_id", text("Party id from secret_party_list.")},
                        {"role", text_enum(strings({"account", "owner", "billing", "technical", "security", "contact"}), "How this party relates to the secret. Defaults to account.")},
                        {"primary", boolean("Mark as the headline party for compact display.")},
                        {"remove", boolean("Unlink instead of linking.")}},
                       {"name", "party_id"}));
  // 40
  defs.push_back(tool("secret_party_list", "List CRM parties", kSecretPartyList, kReadOnly,
                       {},
                       {}));
  // Nothing here sorts the rows or looks for duplicates, so the names have to be kept unique by
  // hand; `is_declared` could not tell two equal ones apart.
  return defs;
}

// Answers from tool_defs itself instead of a second list of names, so the two cannot drift apart.
// The price is that each call builds the full catalogue, schemas included. The comparison is
// exact: `secret_list` is found, while `Secret_List` and an empty name are not.
bool is_declared(std::string_view name) {
  // The loop keeps the temporary vector alive until it ends. `d` refers into it, so nothing but
  // the boolean answer may leave the loop.
  for (const auto& d : tool_defs()) {
    if (d.name == name) return true;
  }
  return false;
}

// The JSON form of one tool for a client's tool list. It copies from `def`, which stays usable. A
// field added to ToolDef does not reach clients until it is given a key here.
Value published_entry(const ToolDef& def) {
  // Both hints are written even when false. In MCP an absent `destructiveHint` counts as true, so
  // leaving it out for a kWrite tool would present that tool as destructive. The title appears
  // twice, inside the annotations and at the top level, for clients that read only one of the two
  // places.
  return Value::object({
      {"annotations", Value::object({{"destructiveHint", def.destructive},
                                     {"readOnlyHint", def.read_only},
                                     {"title", def.title}})},
      {"description", def.description},
      {"inputSchema", def.input_schema},
      {"name", def.name},
      {"title", def.title},
  });
}

}  // namespace tresk::mcp::tools
