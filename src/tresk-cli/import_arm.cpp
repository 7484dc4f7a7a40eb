// `tresk import …`: picks the import run and its arguments; the runs read
// the exports (or run `op` and `doppler`) and send each item to the daemon.
// Nothing is written to disk here.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "tresk/base/secret.hpp"
#include "tresk/cli/daemon.hpp"
#include "tresk/cli/import_arm.hpp"
#include "tresk/cli/output.hpp"
#include "tresk/import/daemon_sink.hpp"
#include "tresk/import/format.hpp"
#include "tresk/import/import.hpp"

namespace tresk::cli {
namespace {

using ImportRun = std::expected<import::ImportOutcome, import::ImportError>;

Outcome finish(ImportRun run) {
  if (run) {
    for (const auto& note : run->notes) err_line(note);
    out_line(run->summary());
    return {};
  }
  // What was handled before the run stopped still deserves its notes; the
  // counts are in the error's own text.
  for (const auto& note : run.error().outcome().notes) err_line(note);
  return std::unexpected(base::Error::from(run.error()));
}

ImportRun run(const imports::Dotenv& c, import::Sink& sink) {
  return import::run_dotenv_import(c.path, conflict_policy(c.on_conflict), sink);
}

ImportRun run(const imports::OnePassword& c, import::Sink& sink) {
  return import::run_onepassword_import(c.vault, c.account, conflict_policy(c.on_conflict), sink);
}

ImportRun run(const imports::OnePux& c, import::Sink& sink) {
  return import::run_file_import(c.file, import::Format::OnePux, conflict_policy(c.on_conflict), sink);
}

ImportRun run(const imports::Bitwarden& c, import::Sink& sink) {
  return import::run_file_import(c.file, bitwarden_format(c.file), conflict_policy(c.on_conflict), sink);
}

ImportRun run(const imports::Csv& c, import::Sink& sink) {
  return import::run_file_import(c.file, csv_format(c.flavor), conflict_policy(c.on_conflict), sink);
}

ImportRun run(const imports::Doppler& c, import::Sink& sink) {
  return import::run_doppler_import(c.project, c.config, conflict_policy(c.on_conflict), sink);
}

}  // namespace

import::ConflictPolicy conflict_policy(ImportConflictArg arg) {
  switch (arg) {
    case ImportConflictArg::Abort: return import::ConflictPolicy::Abort;
    case ImportConflictArg::Update: return import::ConflictPolicy::Update;
    case ImportConflictArg::Skip: return import::ConflictPolicy::Skip;
  }
  return import::ConflictPolicy::Abort;
}

std::optional<import::Format> csv_format(std::optional<CsvFlavorArg> flavor) {
  if (!flavor) return std::nullopt;
  switch (*flavor) {
    case CsvFlavorArg::OnePassword: return import::Format::OnePasswordCsv;
    case CsvFlavorArg::Bitwarden: return import::Format::BitwardenCsv;
    case CsvFlavorArg::Chrome: return import::Format::BrowserCsv;
  }
  return std::nullopt;
}

import::Format bitwarden_format_of(const std::filesystem::path& file, std::string_view sample) {
  auto format = import::detect(file, sample);
  return format && *format == import::Format::BitwardenCsv ? import::Format::BitwardenCsv
                                                           : import::Format::BitwardenJson;
}

import::Format bitwarden_format(const std::filesystem::path& file) {
  // The sample may hold values of the export: a zeroing buffer.
  base::SecretString sample(import::kDetectSampleBytes, '\0');
  std::size_t got = 0;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    const ssize_t n = ::read(fd, sample.data(), sample.size());
    if (n > 0) got = static_cast<std::size_t>(n);
    ::close(fd);
  }
  return bitwarden_format_of(file, sample.view().substr(0, got));
}

Outcome cmd_import(Context& ctx, const Import& command) {
  if (auto up = require_daemon(ctx); !up) return up;
  import::DaemonSink sink(socket_path().string());
  return std::visit([&](const auto& c) { return finish(run(c, sink)); }, command.cmd);
}

}  // namespace tresk::cli
