// `audit tail` (the daemon's newest entries) and `audit verify` (the HMAC
// chain of an audit directory, recomputed offline).
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "tresk/audit/audit_log.hpp"
#include "tresk/cli/daemon.hpp"
#include "tresk/cli/offline.hpp"
#include "tresk/cli/output.hpp"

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
    out_line(fmt::format("{:<24} {:<10} {:<14} {:<12} {}", entry.ts, entry.tool, entry.secret_name.value_or(""),
                         destination_label(entry.destination), entry.outcome));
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
  auto log = tresk::audit::AuditLog::open_with(dir, false, tresk::audit::kDefaultRotateBytes);
  if (!log) {
    return std::unexpected(
        base::Error(fmt::format("could not open audit log in {}: {}", dir.string(), log.error().message())));
  }
  auto count = log->verify();
  if (!count) {
    const std::string text = fmt::format("audit chain INVALID: {}\n", count.error().message());
    std::fwrite(text.data(), 1, text.size(), stderr);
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
