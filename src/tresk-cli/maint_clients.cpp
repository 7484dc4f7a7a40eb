// `tresk install --client` and `tresk doctor --client`: the MCP server's
// entry in another agent client's configuration.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tresk/base/fs.hpp"
#include "tresk/cli/maint.hpp"
#include "tresk/cli/output.hpp"
#include "tresk/maint/clients.hpp"
#include "tresk/maint/manifest.hpp"

namespace tresk::cli {
namespace {

namespace mc = maint::clients;
namespace cc = maint::client_config;

// Converts by number, not by name: Codex is 1 here and must be 1 in `mc::Client` too. Keep the two
// enums in the same order when adding a client.
const mc::ClientInfo& info_of(clients::Client c) {
  return mc::info(static_cast<mc::Client>(static_cast<std::uint8_t>(c)));
}

std::expected<std::filesystem::path, base::Error> home() {
  auto h = base::fs::home_dir();
  if (!h) return std::unexpected(base::Error("cannot tell the home directory (HOME is not set)"));
  return *h;
}

// `stat` follows symlinks, so a link to a program passes. The regular-file test is needed because
// directories usually carry the execute bit too.
bool executable_file(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

// The link names the running binary itself, however it was called: for /opt/t/bin/tresk,
// "tresk-mcp" gives /opt/t/bin/tresk-mcp. If the link cannot be read, the bare name is returned.
// The result is not checked for existence.
std::filesystem::path installed_program(std::string_view name) {
  std::error_code code;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", code);
  if (code) return std::filesystem::path(name);
  return self.parent_path() / name;
}

std::expected<void, base::Error> clients_run(clients::Client client, bool no_rules) {
  const auto& info = info_of(client);
  const auto mcp = installed_program("tresk-mcp");
  // Handled before the program check, so the snippet is printed even when tresk-mcp is not
  // installed yet.
  if (client == clients::Client::Generic) {
    out_line("Add this MCP server to your agent client's configuration:\n");
    out_line(cc::server_entry_json(mcp));
    return {};
  }
  // Checked before the configuration is touched, so a client is not wired to a program that it
  // cannot start.
  if (!executable_file(mcp)) {
    return std::unexpected(base::Error(fmt::format(
        "tresk-mcp is not installed next to tresk ({}); run `tresk install` first", mcp.string())));
  }
  auto h = home();
  if (!h) return std::unexpected(std::move(h.error()));
  const auto file = *h / info.relative;
  // The value is false when the file already had this entry, so running the command again is
  // harmless and only changes the message.
  auto changed = cc::edit_file(file, [&](std::string_view text) { return cc::with_server(info.format, text, mcp); });
  if (!changed) return std::unexpected(std::move(changed.error()));
  out_line(*changed ? fmt::format("Wired Vantrel's MCP server into {}: {}", info.title, file.string())
                    : fmt::format("{} already runs Vantrel's MCP server: {}", info.title, file.string()));
  // The client is already wired at this point. The rules go into AGENTS.md of the current
  // directory, not the home directory, so they apply to the project the command is run in.
  if (no_rules) return {};
  std::error_code code;
  const auto agents = std::filesystem::current_path(code) / "AGENTS.md";
  if (code) return std::unexpected(base::Error("reading the current directory: " + code.message(), code));
  auto rules = maint::write_marked_block(agents, mc::kRulesBegin, mc::kRulesEnd, mc::rules_block());
  if (!rules) return std::unexpected(base::Error(rules.error().message(), rules.error().code));
  if (*rules) out_line(fmt::format("Wrote the Vantrel rules block to {}", agents.string()));
  return {};
}

// A failed check is printed with its remedy and returned as false; an error is returned only when
// the home directory is unknown. The tests go from the file to its entry to the program, and the
// first failure ends them.
std::expected<bool, base::Error> clients_doctor(clients::Client client) {
  const auto& info = info_of(client);
  if (client == clients::Client::Generic) {
    out_line("generic: nothing to check — a generic client is wired by hand (`tresk install --client generic`)");
    return true;
  }
  auto h = home();
  if (!h) return std::unexpected(std::move(h.error()));
  const auto file = *h / info.relative;
  const auto fix = fmt::format("run `tresk install --client {}`", info.word);
  const auto fail = [&](std::string why) {
    out_line(fmt::format("✗ {}: {} — {}", info.title, why, fix));
    return false;
  };
  auto target = cc::write_target(file);
  if (!target) return fail(target.error().message());
  auto text = base::fs::read_file(*target);
  if (!text) {
    if (text.error().code == std::errc::no_such_file_or_directory) return fail(file.string() + " does not exist");
    return fail(text.error().message());
  }
  // Three results are nested here: an error when the text cannot be parsed, an empty value when
  // our server is not in it, and otherwise the command the client runs.
  auto command = cc::server_command(info.format, *text);
  if (!command) return fail(fmt::format("{} cannot be read: {}", file.string(), command.error()));
  if (!*command) return fail(fmt::format("{} has no \"{}\" server", file.string(), cc::kServerName));
  if (!executable_file(**command)) {
    return fail(fmt::format("{} runs {}, which is not an executable file", file.string(), **command));
  }
  out_line(fmt::format("✓ {}: {} runs {}", info.title, file.string(), **command));
  return true;
}

}  // namespace tresk::cli
