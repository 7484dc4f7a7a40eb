/*
 * Runs the imports: each one obtains its source's bytes, from a file or from a tool's output,
 * parses them into items and hands these to `send_items` with the policy and the sink. The sink is
 * not touched before that last call, so an early return has sent nothing. Errors are passed up as
 * ImportError values. The runs share no state, and each keeps its source buffer alive while a
 * reader works on it.
 */
#include "tresk/import/import.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tresk/base/fs.hpp"
#include "tresk/import/readers.hpp"
#include "tresk/import/tool.hpp"

namespace tresk::import {
namespace {

// Keeps only the system error code of a failed read and joins it with the path, which the message
// needs.
std::expected<base::SecretBytes, ImportError> read_whole(const std::filesystem::path& path) {
  auto bytes = base::fs::read_file_secret(path);
  if (!bytes) return std::unexpected(ImportError::io(path, bytes.error().code));
  return std::move(*bytes);
}

// The result owns nothing, so `b` must outlive it.
std::string_view text_of(const base::SecretBytes& b) { return base::as_view(b); }

}  // namespace

std::expected<Items, ImportError> read_export(std::span<const std::uint8_t> bytes, Format format,
                                              const std::filesystem::path& path) {
  // Views the same bytes as characters without copying them. The view is bounded by its size, not
  // by a NUL.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // There is no `default`, so a compiler that checks enum switches can point out a format added
  // without a reader. The return after the switch covers a value outside the enumerators.
  switch (format) {
    case Format::OnePux: return read_onepux(bytes, path);
    case Format::BitwardenJson: return read_bitwarden_json(text, path);
    case Format::OnePasswordCsv:
    case Format::BitwardenCsv:
    case Format::BrowserCsv: return read_csv_export(text, format, path);
  }
  return std::unexpected(ImportError::unknown_format(path));
}

std::expected<ImportOutcome, ImportError> run_dotenv_import(const std::filesystem::path& path, ConflictPolicy policy,
                                                            Sink& sink) {
  auto bytes = read_whole(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto items = read_dotenv(text_of(*bytes), path);
  if (!items) return std::unexpected(std::move(items.error()));
  return send_items(std::move(*items), policy, sink);
}

std::expected<ImportOutcome, ImportError> run_file_import(const std::filesystem::path& path,
                                                          std::optional<Format> format, ConflictPolicy policy,
                                                          Sink& sink) {
  auto bytes = read_whole(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // A format given by the caller is taken as it is, and detection is skipped.
  if (!format) {
    // A 10000-byte file gives a sample of 4096 bytes, a 300-byte file one of 300; without the
    // minimum the span would run past the buffer.
    const std::size_t n = std::min(bytes->size(), kDetectSampleBytes);
    auto detected = detect(path, std::span<const std::uint8_t>(bytes->data(), n));
    if (!detected) return std::unexpected(std::move(detected.error()));
    // From here on `format` is set on both paths, which the dereference below relies on.
    format = *detected;
  }
  auto items = read_export(*bytes, *format, path);
  if (!items) return std::unexpected(std::move(items.error()));
  return send_items(std::move(*items), policy, sink);
}

std::expected<ImportOutcome, ImportError> run_onepassword_import(const std::optional<std::string>& vault,
                                                                 const std::optional<std::string>& account,
                                                                 ConflictPolicy policy, Sink& sink) {
  const std::filesystem::path op = ensure_on_path(kOpTool);
  std::vector<std::string> list_args{"item", "list", "--format", "json"};
  // Each option and its value are separate arguments: a vault "Work" appends `--vault` and `Work`.
  if (vault) list_args.insert(list_args.end(), {"--vault", *vault});
  if (account) list_args.insert(list_args.end(), {"--account", *account});
  auto listed = run_tool(op, list_args);
  if (!listed) return std::unexpected(std::move(listed.error()));
  auto refs = read_op_item_list(listed->view());
  if (!refs) return std::unexpected(std::move(refs.error()));

  // Every item is fetched before anything is sent, so a failing `op` run
  // leaves the vault as it was.
  Items items;
  items.reserve(refs->size());
  for (const OpItemRef& ref : *refs) {
    std::vector<std::string> args{"item", "get", ref.id, "--format", "json", "--reveal"};
    // A row that names no vault is fetched by its id alone.
    if (!ref.vault_id.empty()) args.insert(args.end(), {"--vault", ref.vault_id});
    if (account) args.insert(args.end(), {"--account", *account});
    auto got = run_tool(op, args);
    // Brings a failed run and an unreadable answer together in `item`, so one branch handles both.
    auto item = got ? read_op_item(got->view()) : std::unexpected(std::move(got.error()));
    if (!item) {
      ImportItem failed;
      failed.origin = "item " + ref.id;
      failed.name = ref.title;
      failed.problem = "not imported: " + item.error().message();
      items.push_back(std::move(failed));
      continue;
    }
    items.push_back(std::move(*item));
  }
  // `read_op_item` sees one item at a time, so repeated names can only be found once the list is
  // complete. A second "GitHub" becomes "GitHub (2)".
  rename_duplicates(items);
  return send_items(std::move(items), policy, sink);
}

std::expected<ImportOutcome, ImportError> run_doppler_import(const std::string& project, const std::string& config,
                                                             ConflictPolicy policy, Sink& sink) {
  const std::filesystem::path doppler = ensure_on_path(kDopplerTool);
  const std::vector<std::string> args{"secrets", "download",  "--project", project, "--config",
                                      config,    "--no-file", "--format",  "json"};
  // One run returns the whole config, so any failure here ends the import, with no item-by-item
  // fallback.
  auto out = run_tool(doppler, args);
  if (!out) return std::unexpected(std::move(out.error()));
  auto items = read_doppler_secrets(out->view());
  if (!items) return std::unexpected(std::move(items.error()));
  return send_items(std::move(*items), policy, sink);
}

}  // namespace tresk::import
