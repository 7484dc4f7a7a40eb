// `audit tail` (the daemon's newest entries) and `audit verify` (the HMAC
// chain of an audit directory, recomputed offline).
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "tresk/audit/audit_log.hpp"
#include "tresk/cli/daemon.hpp"
#include "tresk/cli/offline.hpp"
#include "tresk/cli/output.hpp"
#include "tresk/cli/secret_output.hpp"

namespace tresk::cli {
namespace {

std::string destination_label(const std::optional<proto::Destination>& destination) {
  if (!destination) return {};
  return std::visit(
      [](const auto& d) -> std::string {
        using T = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<T, proto::destination::CommandPlaceholder>) {
          return "placeholder";
        } else {
          return std::string(proto::destination_name(proto::Destination{d}));
        }
      },
      *destination);
}

// No key, no live log and no archive: an empty chain, which verifies
// without a file being made for it.
bool nothing_audited(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::exists(dir / "audit.key", ec) || ec) return false;
  if (std::filesystem::exists(dir / "audit.log", ec) || ec) return false;
  if (!std::filesystem::exists(dir, ec)) return !ec;
  auto archives = tresk::audit::archives_in_order(dir);
  return archives && archives->empty();
}

Outcome tail(Context& ctx, const audit::Tail& command) {
  if (auto checked = check_daemon_vault(ctx); !checked) return checked;
  auto page = expect_result<proto::ipc::result::Audit>(
      daemon_call(socket_path(), proto::ipc::method::Audit{.limit = command.limit, .offset = 0}));
  if (!page) return std::unexpected(std::move(page.error()));
  if (page->entries.empty()) {
    out_line("(empty)");
    return {};
  }
  for (const auto& entry : page->entries) {
    out_line(fmt::format("{} {} {} {} {}", pad_right(entry.ts, 24), pad_right(entry.tool, 10),
                         pad_right(entry.secret_name.value_or(""), 14), pad_right(destination_label(entry.destination), 12),
                         one_line(entry.outcome)));
  }
  return {};
}

Outcome verify(const audit::Verify& command) {
  std::filesystem::path dir;
  if (command.dir) {
    dir = *command.dir;
  } else {
    auto home = home_dir();
    if (!home) return std::unexpected(std::move(home.error()));
    dir = *home / ".tresk";
  }
  if (nothing_audited(dir)) {
    out_line(fmt::format("audit chain OK — 0 records verified in {}", dir.string()));
    return {};
  }
  // Verification reads what is there: it creates nothing and mends nothing
  // (a torn last line, a missing rotation marker), so that it can never
  // hide what it was asked to judge or race the daemon that writes the log.
  auto log = tresk::audit::AuditLog::open_read_only(dir);
  if (!log) {
    // Opening read-only fails on a missing key, which says more with its
    // cause ("No such file or directory") than without.
    return std::unexpected(
        base::Error(fmt::format("could not open audit log in {}: {}", dir.string(), log.error().to_string())));
  }
  auto count = log->verify();
  if (!count) {
    err_line(fmt::format("audit chain INVALID: {}", count.error().message()));
    std::fflush(nullptr);
    // A broken chain has its own status; nothing more is read or released.
    std::_Exit(2);
  }
  out_line(fmt::format("audit chain OK — {} records verified in {}", *count, dir.string()));
  return {};
}

}  // namespace

Outcome cmd_audit(Context& ctx, const Audit& command) {
  if (const auto* t = std::get_if<audit::Tail>(&command.cmd)) return tail(ctx, *t);
  return verify(std::get<audit::Verify>(command.cmd));
}

}  // namespace tresk::cli
