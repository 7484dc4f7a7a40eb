#pragma once
// The agent manifest: a block in the project's `AGENTS.local.md` that tells
// coding agents which secrets they may reference, and how. It holds names,
// kinds, providers, projects and purposes — never a value, never a field's
// value — so the file is safe to leave in a working tree.
//
// The block sits between two marker lines, kManifestBegin and kManifestEnd;
// everything outside them is the user's and is kept byte for byte. The
// block's "Generated" line carries the time and is left out when deciding
// whether the block changed, so running `tresk manifest` twice reports the
// file as already current.
//
// Cells are one line each: line breaks become spaces, "|" is escaped, and
// "<" and ">" are written as entities so that no purpose can forge a marker.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "tresk/base/fs.hpp"
#include "tresk/proto/meta.hpp"

namespace tresk::maint {

inline constexpr std::string_view kManifestBegin = "<!-- vantrel:secrets:begin -->";
inline constexpr std::string_view kManifestEnd = "<!-- vantrel:secrets:end -->";
inline constexpr std::string_view kManifestFile = "AGENTS.local.md";

// The block, markers included, ending in a line feed. Trashed secrets are
// left out; the order is the order given.
std::string render_manifest(std::span<const proto::SecretMeta> secrets, std::string_view now);

struct ManifestWrite {
  std::filesystem::path path;  // `dir`/AGENTS.local.md
  bool changed = false;
};

// Puts `block` into `dir`/AGENTS.local.md: in place of the block already
// there, else appended after the user's text. A complete block in
// `dir`/AGENTS.md (where older versions wrote it) is moved out of that file.
// Every file is replaced atomically and keeps its permission bits.
//
// Refused, with nothing written: a begin marker without an end marker after
// it (replacing up to the end of the file would drop the user's text), and an
// AGENTS file that is a symbolic link (the write would land wherever it
// points).
std::expected<ManifestWrite, base::fs::FsError> write_manifest_block(const std::filesystem::path& dir,
                                                                     std::string_view block);

// The same for any block between two marker lines in `path` (the agent
// rules block of `install --client`): replaced, else appended; refused
// through a link or past a missing end marker. True when the file changed.
std::expected<bool, base::fs::FsError> write_marked_block(const std::filesystem::path& path,
                                                         std::string_view begin_marker, std::string_view end_marker,
                                                         std::string_view block);

}  // namespace tresk::maint
