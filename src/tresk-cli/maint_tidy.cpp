// `doctor --secrets`: the completeness scan over the daemon's list, its
// report, and with `--fix` the repairs, one finding at a time.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "tresk/base/debug_form.hpp"
#include "tresk/cli/daemon.hpp"
#include "tresk/cli/maint.hpp"
#include "tresk/cli/output.hpp"
#include "tresk/maint/completeness.hpp"
#include "tresk/maint/repair.hpp"

namespace tresk::cli {
namespace {

namespace m = proto::ipc::method;
namespace r = proto::ipc::result;
namespace c = maint::completeness;

// Words a fix for both the report and the result lines. The visitor has one overload for each kind
// of fix and no catch-all, so a kind added to the variant without an overload here fails to
// compile.
std::string describe_fix(const c::Fix& fix) {
  struct {
    std::string operator()(const c::ExtractIdentity& f) const {
      std::string s = fmt::format("move it into the `{}` field", f.field);
      if (f.retype_to) s += fmt::format(", kind {}", base::json::enum_name(*f.retype_to));
      return s;
    }
    std::string operator()(const c::MergeInto& f) const {
      return fmt::format("copy it into {} as `{}`", f.target, f.field);
    }
    std::string operator()(const c::RedactPurpose&) const { return "cut it from the purpose"; }
    std::string operator()(const c::Retype& f) const {
      return fmt::format("retype to {}", base::json::enum_name(f.to));
    }
    std::string operator()(const c::CollectField& f) const {
      return fmt::format("add it: tresk field set <NAME> {} --kind {}", f.field, base::json::enum_name(f.field_kind));
    }
  } visit;
  return std::visit(visit, fix);
}

// The daemon's view of one secret now; none when it is gone.
std::expected<std::optional<proto::SecretMeta>, base::Error> describe(const std::string& name) {
  auto answer = daemon_rpc(m::Describe{name, proto::ipc::CallerRole::Cli});
  if (!answer) {
    // A secret that was deleted since the scan is a normal answer for apply(), so only this error
    // code becomes an empty result; the others are passed on.
    if (daemon_error_code(answer.error()) == proto::ipc::ErrorCode::NotFound) return std::nullopt;
    return std::unexpected(std::move(answer.error()));
  }
  if (auto* d = std::get_if<r::Describe>(&*answer)) return std::optional(std::move(d->secret));
  return std::unexpected(unexpected_response());
}

// Refused means that no repair could be planned and nothing was sent. Failed means that a daemon
// call went wrong, possibly after earlier steps of the same repair had gone through.
enum class Applied { Done, Refused, Failed };

// Looks the secret up again just before the repair and gives the planner both the scanned and the
// present state, since the secret may have changed or gone in between. The planned requests are
// then sent one after another.
Applied apply(const c::Finding& finding, const proto::SecretMeta& scanned) {
  const auto fail = [&](std::string_view why) {
    out_line(fmt::format("✗ {}: {}", one_line(finding.secret), one_line(why)));
    return Applied::Failed;
  };
  auto current = describe(finding.secret);
  if (!current) return fail(error_text(current.error()));
  std::optional<proto::SecretMeta> target;
  // Only a merge touches a second secret, so only then is a target looked up.
  if (const auto* merge = std::get_if<c::MergeInto>(&finding.fix)) {
    auto t = describe(merge->target);
    if (!t) return fail(error_text(t.error()));
    target = std::move(*t);
  }
  // Holds bare pointers to `scanned`, `current` and `target`, so it must not outlive this call. A
  // null pointer stands for a secret that is gone, or for no target at all.
  maint::RepairContext context{&scanned, *current ? &**current : nullptr, target ? &*target : nullptr};
  auto steps = maint::repair_requests(finding, context);
  if (!steps) {
    // Called for the printed line alone; its return value is dropped because the outcome here is
    // Refused and not Failed.
    fail(maint::repair_error_text(steps.error()));
    return Applied::Refused;
  }
  // The steps run in order and stop at the first error. Those already sent are not undone.
  for (auto& step : *steps) {
    if (auto sent = daemon_rpc(std::move(step)); !sent) {
      auto text = error_text(sent.error());
      while (!text.empty() && text.back() == '\n') text.pop_back();
      return fail(text);
    }
  }
  out_line(fmt::format("✓ {}: {}", one_line(finding.secret), describe_fix(finding.fix)));
  return Applied::Done;
}

}  // namespace

// The result says whether anything is left undone. A plain report returns true even with findings;
// with `fix` it is false when a repair did not succeed or a field still needs a value from the
// user.
std::expected<bool, base::Error> tidy_run(const std::filesystem::path&, bool fix) {
  m::List req;
  req.role = proto::ipc::CallerRole::Cli;
  auto answer = daemon_rpc(std::move(req));
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto* list = std::get_if<r::List>(&*answer);
  if (list == nullptr) {
    return std::unexpected(base::Error("unexpected daemon response for List: " + base::debug_form(*answer)));
  }
  const auto& secrets = list->secrets;
  const auto findings = c::scan(secrets);
  if (findings.empty()) {
    out_line(fmt::format("Checked {} secret(s): nothing to repair.", secrets.size()));
    return true;
  }
  out_line(fmt::format("Checked {} secret(s): {} finding(s).", secrets.size(), findings.size()));
  std::size_t sure = 0;
  std::size_t by_hand = 0;
  for (const auto& f : findings) {
    out_line(fmt::format("  {}  {} ({}): {} — {}", one_line(f.secret), c::detector_name(f.detector),
                         c::confidence_name(f.confidence), one_line(f.detail), describe_fix(f.fix)));
    // The same test picks the repairs in the loop below, so the number announced here matches what
    // `--fix` would attempt in its first round.
    if (maint::applied_by_fix(f)) ++sure;
    if (std::holds_alternative<c::CollectField>(f.fix)) ++by_hand;
  }
  if (!fix) {
    if (sure > 0) out_line(fmt::format("{} repair(s) can be applied with `tresk doctor --secrets --fix`.", sure));
    if (by_hand > 0) out_line(fmt::format("{} field(s) need a value only you can type.", by_hand));
    return true;
  }
  // A repair can make another one due (a merged username makes a password
  // a login), so the sure repairs run in rounds over a fresh list until a
  // round changes nothing. A repair that failed is not tried again.
  std::vector<proto::SecretMeta> current = secrets;
  std::vector<c::Finding> pending = findings;
  std::vector<c::Finding> failed;
  bool all = true;
  // The limit of four rounds ends the run even if repairs keep giving rise to new ones.
  for (int round = 0; round < 4; ++round) {
    // The pointers lead into `current`, so the map is rebuilt each round and must not be used once
    // `current` is replaced at the end of it.
    std::map<std::string, const proto::SecretMeta*> by_name;
    for (const auto& s : current) by_name.emplace(s.name, &s);
    bool changed = false;
    for (const auto& f : pending) {
      // Failed findings are matched by equality of the whole finding, so one that comes back
      // different after a fresh scan may be tried again.
      if (!maint::applied_by_fix(f) || std::find(failed.begin(), failed.end(), f) != failed.end()) continue;
      // `at` throws for an unknown name. It holds because `pending` comes from a scan of the very
      // list that `by_name` was built from.
      if (apply(f, *by_name.at(f.secret)) == Applied::Done) {
        changed = true;
      } else {
        failed.push_back(f);
        all = false;
      }
    }
    // No repair went through, so a new list would only bring the same findings back. `pending`
    // still holds the last scan for the report below.
    if (!changed) break;
    m::List again;
    again.role = proto::ipc::CallerRole::Cli;
    auto relisted = expect_result<r::List>(daemon_rpc(std::move(again)));
    if (!relisted) return std::unexpected(std::move(relisted.error()));
    current = std::move(relisted->secrets);
    // Scanned again even after the last round, so the closing report shows what remains and not
    // what has just been repaired.
    pending = c::scan(current);
  }
  for (const auto& f : pending) {
    if (std::holds_alternative<c::CollectField>(f.fix)) {
      out_line(fmt::format("– {}: {}: {}", one_line(f.secret), maint::repair_error_text(maint::RepairError::NeedsHuman),
                           describe_fix(f.fix)));
      // A missing value counts as unfinished work, whereas the less certain findings in the branch
      // below are only mentioned and leave the result as it is.
      all = false;
    } else if (f.confidence != c::Confidence::High) {
      out_line(fmt::format("– {}: left for you to judge: {}", one_line(f.secret), describe_fix(f.fix)));
    }
  }
  return all;
}

}  // namespace tresk::cli
