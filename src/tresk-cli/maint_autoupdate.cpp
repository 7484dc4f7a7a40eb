// `tresk autoupdate`: the scheduled self-update (a systemd user timer that
// runs `tresk autoupdate run`), its status, and the run itself. A release is
// installed only when the feed's signature and every file's SHA-256 verify
// (tresk/maint/update.hpp); nothing downloaded is run.
//
// Settings, from the environment: TRESK_UPDATE_URL (the feed, https:// only;
// no default), TRESK_UPDATE_PUBLIC_KEY (the release key, default the
// built-in one), TRESK_UPDATE_CA_FILE (extra CA certificates to trust).
#include <fmt/format.h>

#include <cstdlib>

#include "tresk/base/fs.hpp"
#include "tresk/base/time.hpp"
#include "tresk/cli/daemon.hpp"
#include "tresk/cli/maint.hpp"
#include "tresk/cli/output.hpp"
#include "tresk/cli/settings.hpp"
#include "tresk/maint/install.hpp"
#include "tresk/maint/update.hpp"
#include "tresk/net/https.hpp"

namespace tresk::cli {
namespace {

namespace mu = maint::update;
namespace mi = maint::install;

// These are both the file names and the names given to systemctl. The timer text has no `Unit=`
// line, so systemd starts the service with the same stem; rename one and the other must follow.
constexpr std::string_view kTimer = "tresk-autoupdate.timer";
constexpr std::string_view kJob = "tresk-autoupdate.service";
// Limits on a response body: 1 MiB for the feed and 256 MiB for each program. A client takes its
// limit when it is created, which is why `run_update` makes two.
constexpr std::size_t kMaxFeedBytes = 1u << 20;
constexpr std::size_t kMaxProgramBytes = 256u << 20;

// A variable set to the empty string counts as unset, so `TRESK_UPDATE_URL=` turns updates off
// rather than giving an empty address.
std::optional<std::string> setting(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::expected<mi::Layout, base::Error> layout() {
  auto home = base::fs::home_dir();
  if (!home) return std::unexpected(base::Error("cannot tell the home directory (HOME is not set)"));
  return mi::layout_for(*home);
}

// The timer and its job are kept in the same directory as the daemon's own unit.
std::filesystem::path unit_dir(const mi::Layout& l) { return l.unit.parent_path(); }

// Keeps only the latest outcome, one line with its time, which `status` prints as the last run. It
// is best effort: a record that cannot be written does not change the result of the update.
void remember(const mi::Layout& l, std::string_view outcome) {
  if (!base::fs::ensure_private_dir(l.tresk_dir)) return;
  (void)base::fs::write_file_atomic(l.tresk_dir / "autoupdate-last.txt", base::now_ts() + " " + std::string(outcome) + "\n");
}

std::expected<net::HttpsClient, base::Error> client(std::size_t max_body) {
  net::ClientOptions options{.user_agent = fmt::format("Vantrel/{}", settings::kVersion), .max_body_bytes = max_body};
  if (auto ca = setting("TRESK_UPDATE_CA_FILE")) options.extra_ca_file = *ca;
  auto c = net::HttpsClient::create(std::move(options));
  if (!c) return std::unexpected(base::Error(c.error().message()));
  return std::move(*c);
}

// Any status but 200 is an error, so an error page is never taken for a feed or a program. `what`
// only names the download in messages; the size limit comes from the client.
std::expected<std::string, base::Error> fetch(net::HttpsClient& c, const std::string& url, std::string_view what) {
  auto resp = c.send({.url = url});
  if (!resp) return std::unexpected(base::Error(fmt::format("fetching {}: {}", what, resp.error().message())));
  if (resp->status != 200) {
    return std::unexpected(base::Error(fmt::format("fetching {}: the server answered {}", what, resp->status)));
  }
  return std::move(resp->body);
}

// The order is fetch the feed, verify it, compare versions, then download and check every file
// before the first one is written. A failed download or a wrong digest therefore leaves the
// installed programs as they were.
Outcome run_update(const autoupdate::Run& r) {
  if (r.app) return std::unexpected(base::Error("--app updates the macOS desktop app; there is none on Linux"));
  auto l = layout();
  if (!l) return std::unexpected(std::move(l.error()));
  const auto url = setting("TRESK_UPDATE_URL");
  // Having no source is a success, so a scheduled job on a machine without the setting does not
  // show up as a failed unit.
  if (!url) {
    out_line("No update source is configured (TRESK_UPDATE_URL); nothing to do.");
    return {};
  }
  if (!url->starts_with("https://")) {
    return std::unexpected(base::Error("TRESK_UPDATE_URL must be an https:// address"));
  }
  // A key from the environment replaces the built-in one; the two are not tried in turn.
  const auto key = setting("TRESK_UPDATE_PUBLIC_KEY").value_or(std::string(mu::kDefaultPublicKey));
  auto c = client(kMaxFeedBytes);
  if (!c) return std::unexpected(std::move(c.error()));
  auto feed = fetch(*c, *url, "the release feed");
  if (!feed) {
    remember(*l, "failed: " + feed.error().message());
    return std::unexpected(std::move(feed.error()));
  }
  // Nothing in the feed is used before this call succeeds: the version, file names, addresses and
  // digests below all come from the verified release.
  auto release = mu::verified_release(*feed, key);
  if (!release) {
    remember(*l, "refused: " + release.error());
    return std::unexpected(base::Error(release.error()));
  }
  // With 1.2.0 installed, a release 1.2.0 or 1.1.0 ends here as current and 1.3.0 goes on. --force
  // skips the test, which allows a reinstall or a step back.
  const auto order = mu::compare_versions(release->version, settings::kVersion);
  if (order && *order != std::strong_ordering::greater && !r.force) {
    out_line(fmt::format("Vantrel {} is current.", settings::kVersion));
    remember(*l, "current");
    return {};
  }
  // Comes before the vault test and the downloads, so a check reports a new version even while the
  // vault is unlocked and installs nothing.
  if (r.check) {
    out_line(fmt::format("Vantrel {} is available (installed: {}); `tresk autoupdate run` installs it.",
                         release->version, settings::kVersion));
    return {};
  }
  // An update restarts the daemon, which drops an unlocked vault.
  if (!r.force && daemon_reachable()) {
    // Waiting is also a success: the timer's next run simply tries again. Once the vault is locked
    // the restart costs the user nothing.
    if (auto status = daemon_status(); status && status->unlocked) {
      out_line("The vault is unlocked; the update waits until it is locked (or run with --force).");
      remember(*l, "deferred: vault unlocked");
      return {};
    }
  }
  auto downloads = client(kMaxProgramBytes);
  if (!downloads) return std::unexpected(std::move(downloads.error()));
  // Holds the whole release in memory, target path and bytes, until every file has passed. Writing
  // inside the download loop would leave a mix of old and new programs when a later file fails.
  std::vector<std::pair<std::filesystem::path, std::string>> verified;
  for (const auto& f : release->files) {
    auto bytes = fetch(*downloads, f.url, f.name);
    if (!bytes) {
      remember(*l, "failed: " + bytes.error().message());
      return std::unexpected(std::move(bytes.error()).context("nothing was installed"));
    }
    // The expected digest comes from the signed feed, so it also covers files that are served from
    // another host than the feed.
    if (!mu::digest_matches(f, *bytes)) {
      remember(*l, "refused: digest mismatch for " + f.name);
      return std::unexpected(base::Error(fmt::format(
          "{} does not match the SHA-256 the signed release gives; nothing was installed", f.name)));
    }
    verified.emplace_back(l->bin / f.name, std::move(*bytes));
  }
  std::error_code code;
  std::filesystem::create_directories(l->bin, code);
  std::string names;
  bool daemon_changed = false;
  for (const auto& [path, bytes] : verified) {
    // Mode 0755 because these are programs that must stay executable after they are replaced.
    if (auto w = base::fs::write_file_atomic(path, bytes, {.mode = 0755}); !w) {
      return std::unexpected(base::Error(w.error().message(), w.error().code));
    }
    names += (names.empty() ? "" : ", ") + path.filename().string();
    // Remembers whether the daemon was among the files; a release without `treskd` needs no
    // restart.
    daemon_changed = daemon_changed || path.filename() == "treskd";
  }
  out_line(fmt::format("✓ Updated to Vantrel {}: {}", release->version, names));
  remember(*l, "installed " + release->version);
  // New files have new digests, while the baseline that `tresk doctor` compares them with still
  // describes the old ones. This comes before the restart, and an error here returns without
  // restarting the daemon.
  if (auto pinned = install_rebaseline_only(); !pinned) return pinned;
  // `try-restart` acts only on a running service, so a stopped daemon stays stopped. Its result is
  // dropped because the new programs are already in place.
  if (daemon_changed && std::filesystem::exists(l->unit)) {
    (void)run_quietly({"systemctl", "--user", "try-restart", "treskd.service"});
  }
  return {};
}

// A oneshot job that runs once and exits; the timer decides when. The path goes through
// `unit_word` because systemd splits `ExecStart=` into words.
std::string job_unit(const mi::Layout& l) {
  return "# Written by `tresk autoupdate enable`.\n[Unit]\nDescription=Keep Vantrel current\n\n[Service]\n"
         "Type=oneshot\nExecStart=" +
         mi::unit_word((l.bin / "tresk").string()) + " autoupdate run\n";
}

// For 6 hours this gives `OnUnitActiveSec=6h`: a first run 15 minutes after boot, then one 6 hours
// after each activation. `status` reads that line back and `enable` compares the whole text, so a
// change of wording makes existing timers count as different.
std::string timer_unit(std::uint64_t hours) {
  return fmt::format(
      "# Written by `tresk autoupdate enable`.\n[Unit]\nDescription=Check for a Vantrel update every {} hour(s)\n\n"
      "[Timer]\nOnBootSec=15min\nOnUnitActiveSec={}h\nPersistent=true\n\n[Install]\nWantedBy=timers.target\n",
      hours, hours);
}

Outcome enable(const autoupdate::Enable& e) {
  if (e.app) return std::unexpected(base::Error("--app updates the macOS desktop app; there is none on Linux"));
  if (e.interval_hours == 0) return std::unexpected(base::Error("--interval-hours must be at least 1"));
  auto l = layout();
  if (!l) return std::unexpected(std::move(l.error()));
  const auto timer = unit_dir(*l) / kTimer;
  const auto text = timer_unit(e.interval_hours);
  // A missing timer reads as empty text, which never equals the wanted one. Another interval gives
  // another text and is written over the old one; --force writes both units again in either case.
  if (!e.force && base::fs::read_file(timer).value_or("") == text) {
    out_line(fmt::format("Automatic updates are already scheduled every {} hour(s).", e.interval_hours));
    return {};
  }
  std::error_code code;
  std::filesystem::create_directories(unit_dir(*l), code);
  if (code) return std::unexpected(base::Error("creating " + unit_dir(*l).string() + ": " + code.message(), code));
  // The job goes first, so a failure between the two writes cannot leave a new timer without a
  // service to start.
  for (const auto& [path, body] : {std::pair{unit_dir(*l) / kJob, job_unit(*l)}, std::pair{timer, text}}) {
    if (auto w = base::fs::write_file_atomic(path, body, {.mode = 0644}); !w) {
      return std::unexpected(base::Error(w.error().message(), w.error().code));
    }
  }
  // The reload must come first, since systemd has to read the new files before it can enable the
  // timer.
  for (const auto& args : {std::vector<std::string>{"systemctl", "--user", "daemon-reload"},
                           std::vector<std::string>{"systemctl", "--user", "enable", "--now", std::string(kTimer)}}) {
    auto status = run_quietly(args);
    // No status means that systemctl could not be started. The second command would fail the same
    // way, so the loop ends with a warning and the written units stay.
    if (!status) {
      err_line("warning: systemctl is not on PATH: the timer is written but not active");
      break;
    }
    // Element 2 is the verb, so the message names `daemon-reload` or `enable`.
    if (*status != 0) return std::unexpected(base::Error(fmt::format("`systemctl --user {}` failed", args[2])));
  }
  out_line(fmt::format("✓ Automatic updates scheduled every {} hour(s) ({}).", e.interval_hours, timer.string()));
  return {};
}

// The timer is disabled while its file still exists, because systemd finds the links to remove
// through the unit's [Install] section. The last reload makes it forget the deleted units.
// Removing a missing file is no error, so a second call succeeds too.
Outcome disable() {
  auto l = layout();
  if (!l) return std::unexpected(std::move(l.error()));
  (void)run_quietly({"systemctl", "--user", "disable", "--now", std::string(kTimer)});
  std::error_code code;
  std::filesystem::remove(unit_dir(*l) / kTimer, code);
  std::filesystem::remove(unit_dir(*l) / kJob, code);
  (void)run_quietly({"systemctl", "--user", "daemon-reload"});
  out_line("Automatic updates are off.");
  return {};
}

// Reads only the unit file, the environment and the last-run record; systemd is not asked, so
// "scheduled" means that the timer is written.
Outcome status() {
  auto l = layout();
  if (!l) return std::unexpected(std::move(l.error()));
  const auto timer = base::fs::read_file(unit_dir(*l) / kTimer);
  if (timer) {
    const auto at = timer->find("OnUnitActiveSec=");
    // 16 is the length of `OnUnitActiveSec=`, so a line `OnUnitActiveSec=6h` gives "6h". A timer
    // without that line shows "?".
    const auto every = at == std::string::npos ? std::string("?") : timer->substr(at + 16, timer->find('\n', at) - at - 16);
    out_line("scheduled:  yes, every " + every);
  } else {
    out_line("scheduled:  no (`tresk autoupdate enable` schedules it)");
  }
  const auto url = setting("TRESK_UPDATE_URL");
  out_line("source:     " + (url ? one_line(*url) : std::string("not configured (TRESK_UPDATE_URL)")));
  out_line(std::string("key:        ") +
           (setting("TRESK_UPDATE_PUBLIC_KEY") ? "from TRESK_UPDATE_PUBLIC_KEY" : "built-in"));
  const auto last = base::fs::read_file(l->tresk_dir / "autoupdate-last.txt");
  std::string last_line = last ? *last : std::string("never run\n");
  while (!last_line.empty() && last_line.back() == '\n') last_line.pop_back();
  out_line("last run:   " + one_line(last_line));
  return {};
}

}  // namespace

// `if constexpr` keeps only the branch for the command's type, since for instance `enable(c)`
// would not compile for the others. A new alternative of AutoupdateCmd needs a branch here, or the
// lambda ends without a result.
Outcome autoupdate_dispatch(const AutoupdateCmd& cmd) {
  return std::visit(
      [](const auto& c) -> Outcome {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, autoupdate::Enable>) return enable(c);
        if constexpr (std::is_same_v<C, autoupdate::Disable>) return disable();
        if constexpr (std::is_same_v<C, autoupdate::Status>) return status();
        if constexpr (std::is_same_v<C, autoupdate::Run>) return run_update(c);
      },
      cmd);
}

}  // namespace tresk::cli
