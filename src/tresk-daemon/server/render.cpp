// Capture, template rendering and taint: secrets flowing between the vault
// and files or command output without passing through the agent.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server/blocking.hpp"
#include "server/frame.hpp"
#include "server/handlers.hpp"
#include "server/notice.hpp"
#include "server/paths.hpp"
#include "server/template.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/base/fs.hpp"
#include "tresk/base/unicode.hpp"

namespace tresk::daemon::server {

namespace {

using proto::ApprovalMode;

constexpr std::string_view kCaptureEmpty =
    "captured value is empty \u2014 extraction matched nothing in the command output";
constexpr std::string_view kCaptureFrozen = "secret is frozen for agent use (approval=never) \u2014 cannot rotate it";
constexpr std::string_view kCaptureAsk =
    "rotating this secret requires approval (approval=ask) \u2014 approve in the Vantrel app or `tresk approve "
    "<NAME>`, then retry";

constexpr std::string_view kRenderPaths = "template_path and dest_path must be absolute";
constexpr std::string_view kRenderNoPlaceholders = "template has no {{NAME}} placeholders";
constexpr std::string_view kRenderNeverReveal =
    "a referenced secret is view-protected (never_reveal) \u2014 writing it to a readable file is a reveal; not "
    "permitted";
constexpr std::string_view kRenderAsk =
    "a referenced secret requires approval (approval=ask) \u2014 approve in the Vantrel app or `tresk approve "
    "<NAME>`, then retry";
constexpr std::string_view kRenderPathAcl =
    "a referenced secret is restricted to specific project directories and the requesting session is not in one of "
    "them (path-acl)";
constexpr std::string_view kRenderFrozen = "a referenced secret is frozen for agent use (approval=never)";

// An `ask` secret: a live grant lets this use through (nullopt); without
// one the request is recorded for the human, who is told, and the answer is
// `approval_required` with `message`. `audited` names the entry's secret
// (a render audits the placeholder, not the base name).
asio::awaitable<std::optional<Outcome>> require_grant(Call& call, std::string name,
                                                      std::optional<std::string> session, std::string audited,
                                                      std::string_view message) {
  if (co_await call.state->consume_approval_grant(session, name)) co_return std::nullopt;
  std::optional<std::string> cwd;
  if (session) cwd = co_await call.state->session_cwd(*session);
  auto request = co_await call.state->register_pending_approval(name, session, cwd, std::nullopt);
  if (!request) {
    co_await audit(call, std::move(audited), "grant_request", "denied");
    co_return err(ErrorCode::BadRequest, kTooManyPendingApprovals);
  }
  co_await approval_notice(call, std::move(name), std::move(cwd));
  co_await audit(call, std::move(audited), "grant_request", "denied");
  co_return err(ErrorCode::ApprovalRequired, message);
}

proto::Destination display() { return proto::destination::Display{}; }

struct Policy {
  bool never_reveal = false;
  ApprovalMode approval = ApprovalMode::Always;
  std::vector<std::string> allowed;  // directories; empty: anywhere
};

}  // namespace

asio::awaitable<Outcome> handle(Call& call, m::Capture& p) {
  auto decoded = base::base64_decode_secret(p.value_b64.view());
  if (!decoded) co_return err(ErrorCode::BadRequest, "value_b64 is not valid base64");
  if (decoded->empty()) co_return err(ErrorCode::BadRequest, kCaptureEmpty);

  auto read = [name = p.name](vault::Vault& v) { return v.get_approval(name); };
  auto mode = co_await call.state->with_vault_mut(read);
  if (!mode) co_return vault_failure(mode.error(), {{"not found", ErrorCode::NotFound}});
  if (*mode == ApprovalMode::Never) {
    co_await audit(call, p.name, "capture", "denied");
    co_return err(ErrorCode::Forbidden, kCaptureFrozen);
  }
  if (*mode == ApprovalMode::Ask) {
    auto refused = co_await require_grant(call, p.name, p.session_id, p.name, kCaptureAsk);
    if (refused) co_return std::move(*refused);
  }

  const std::uint64_t length = decoded->size();
  auto update = [name = p.name, value = std::move(*decoded)](vault::Vault& v) mutable {
    return v.update(name, std::move(value));
  };
  auto updated = co_await call.state->with_vault_mut(update);
  if (!updated) co_return vault_failure(updated.error(), {{"not found", ErrorCode::NotFound}});
  co_await audit(call, p.name, "capture", "ok");
  proto::ipc::result::Captured captured;
  captured.name = p.name;
  captured.bytes = length;
  co_return proto::ipc::ResponseBody(std::move(captured));
}

asio::awaitable<Outcome> handle(Call& call, m::RenderTemplate& p) {
  if (!p.template_path.starts_with('/') || !p.dest_path.starts_with('/'))
    co_return err(ErrorCode::BadRequest, kRenderPaths);

  // Off the serving threads: a slow disk holds up only this request.
  auto read_step = [path = p.template_path] { return read_template(path); };
  auto read = co_await run_blocking(read_step);
  if (!read) co_return err(ErrorCode::BadRequest, "reading template: " + read.error());
  const std::string template_text = std::move(*read);
  if (!base::unicode::is_valid_utf8(template_text))
    co_return err(ErrorCode::BadRequest, "reading template: stream did not contain valid UTF-8");

  const std::vector<std::string> placeholders = extract_placeholders(template_text);
  if (placeholders.empty()) co_return err(ErrorCode::BadRequest, kRenderNoPlaceholders);

  // Every referenced secret must allow the write before anything is read:
  // the file is readable by whoever opens it, so it counts as a reveal. Each
  // secret is judged once, so {{DB}} and {{DB.username}} spend one grant.
  std::set<std::string, std::less<>> judged;
  for (const std::string& placeholder : placeholders) {
    std::string base(placeholder_base(placeholder));
    if (!judged.insert(base).second) continue;
    auto step = [base](vault::Vault& v) -> std::expected<Policy, vault::VaultError> {
      auto never = v.get_never_reveal(base);
      if (!never) return std::unexpected(never.error());
      auto mode = v.get_approval(base);
      if (!mode) return std::unexpected(mode.error());
      auto allowed = v.get_allowed_paths(base);
      if (!allowed) return std::unexpected(allowed.error());
      return Policy{*never, *mode, std::move(*allowed)};
    };
    auto policy = co_await call.state->with_vault_mut(step);
    if (!policy) co_return vault_failure(policy.error(), {{"not found", ErrorCode::NotFound}});
    if (policy->never_reveal) {
      co_await audit(call, placeholder, "render_template", "denied", display());
      co_return err(ErrorCode::Forbidden, kRenderNeverReveal);
    }
    // The directory rule of resolve; the human's own tool is not held to it.
    if (p.role != proto::ipc::CallerRole::Cli && !policy->allowed.empty()) {
      std::optional<std::string> cwd;
      if (p.session_id) cwd = co_await call.state->session_cwd(*p.session_id);
      if (!cwd_within_allowed(cwd, policy->allowed)) {
        co_await audit(call, placeholder, "render_template", "denied", display());
        co_return err(ErrorCode::Forbidden, kRenderPathAcl);
      }
    }
    if (policy->approval == ApprovalMode::Ask) {
      auto refused = co_await require_grant(call, base, p.session_id, placeholder, kRenderAsk);
      if (refused) co_return std::move(*refused);
    } else if (policy->approval == ApprovalMode::Never) {
      co_await audit(call, placeholder, "render_template", "denied");
      co_return err(ErrorCode::Forbidden, kRenderFrozen);
    }
  }

  std::vector<PlaceholderValue> values;
  values.reserve(placeholders.size());
  for (const std::string& placeholder : placeholders) {
    auto step = [base = std::string(placeholder_base(placeholder)),
                 field = std::string(placeholder_field(placeholder))](vault::Vault& v) {
      return field.empty() ? v.get_value(base) : v.get_field(base, field);
    };
    auto value = co_await call.state->with_vault_mut(step);
    if (!value) co_return vault_failure(value.error(), {});
    PlaceholderValue entry;
    entry.placeholder = placeholder;
    entry.text = utf8_lossy_secret(base::as_view(*value));
    values.push_back(std::move(entry));
  }

  {
    // The rendered text and the values are zeroing buffers: they are wiped
    // when this block ends, whether the write succeeded or not.
    const base::SecretString rendered = substitute_placeholders(template_text, values);
    values.clear();
    auto written = write_private_file(p.dest_path, rendered.view());
    if (!written) co_return err(ErrorCode::Internal, "writing " + p.dest_path + ": " + written.error());
  }

  const bool gitignored = p.gitignore && add_to_gitignore(p.dest_path);
  // The path is absolute, so registering cannot be refused.
  (void)co_await call.state->register_rendered(p.dest_path, placeholders);
  for (const std::string& placeholder : placeholders)
    co_await audit(call, placeholder, "render_template", "ok", display());

  proto::ipc::result::Rendered rendered;
  rendered.dest_path = p.dest_path;
  rendered.secrets_used = placeholders;
  rendered.gitignored = gitignored;
  co_return proto::ipc::ResponseBody(std::move(rendered));
}

asio::awaitable<Outcome> handle(Call& call, m::TaintCheck& p) {
  auto names = co_await call.state->taint_names(p.path);
  // A relative path cannot be judged here; "not tainted" would let a hook
  // pass a file that holds values.
  if (!names) co_return err(ErrorCode::BadRequest, std::string(message(names.error())));
  proto::ipc::result::TaintStatus status;
  status.names = std::move(*names);
  status.tainted = !status.names.empty();
  co_return proto::ipc::ResponseBody(std::move(status));
}

}  // namespace tresk::daemon::server
