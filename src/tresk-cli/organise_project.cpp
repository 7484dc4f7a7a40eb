// `tresk project …`: projects through the daemon only, and the resolution
// of what a user types for one (id, slug or alias).
#include <fmt/format.h>

#include "organise.hpp"
#include "tresk/base/unicode.hpp"
#include "tresk/cli/project_backfill.hpp"

namespace tresk::cli {
namespace organise {
namespace {

// Folds only A to Z and compares all other bytes exactly, so "LEGACY" equals "Legacy" but "été"
// differs from "ÉTÉ". The size check comes first because the loop indexes both texts by the length
// of a.
bool ascii_case_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Checks only the length and the character set, not where the dashes stand. That is enough here,
// because the result merely decides whether an unknown text is handed on to the daemon.
bool id_shaped(std::string_view text) {
  if (text.size() != 36) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-') return false;
  }
  return true;
}

}  // namespace

// The id, name and slug are always printed; the other lines appear only when they have something
// to say, so an active project shows no status line. The labels are padded by hand to put the
// values in one column, and a new label has to keep that width.
std::string format_project(const proto::Project& p) {
  std::string out = fmt::format("{}  {}\n", one_line(p.id), one_line(p.name));
  out += fmt::format("  slug:    {}\n", one_line(p.slug));
  if (p.status == proto::ProjectStatus::Archived) out += "  status:  archived\n";
  if (!p.aliases.empty()) out += fmt::format("  aka:     {}\n", join_comma(p.aliases));
  if (p.party_id) out += fmt::format("  account: {}\n", one_line(*p.party_id));
  if (p.repo_path) out += fmt::format("  repo:    {}\n", one_line(*p.repo_path));
  if (p.confidential) out += "  name withheld from the model (id stays usable)\n";
  return out;
}

void print_project(const proto::Project& project) { write_out(format_project(project)); }

std::string format_project_list(std::span<const proto::Project> projects, bool all) {
  std::string out;
  for (const auto& p : projects) {
    const bool archived = p.status == proto::ProjectStatus::Archived;
    if (archived && !all) continue;
    out += fmt::format("{}  {}{}\n", one_line(p.id), one_line(p.name), archived ? " (archived)" : "");
  }
  // Tests the text built, not the span, so a list that holds only archived projects also gives the
  // hint when all is false.
  if (out.empty()) return "no projects yet — `tresk project add <name>`\n";
  return out;
}

// Runs one full pass per kind of match instead of testing all three on each project, so a stronger
// match later in the list beats a weaker one earlier. With Beta (alias "alpha-id") listed before
// the project whose id is "alpha-id", the text "alpha-id" gives the latter. Within a pass the
// first project in list order wins.
std::expected<std::string, base::Error> match_project_ref(std::string_view text,
                                                          std::span<const proto::Project> projects) {
  for (const auto& p : projects) {
    if (p.id == text) return p.id;
  }
  // The typed text goes through the same function that makes slugs, so "BETA" finds the project
  // named Beta without a separate case rule.
  const std::string slug = proto::project_slug(text);
  for (const auto& p : projects) {
    if (p.slug == slug) return p.id;
  }
  for (const auto& p : projects) {
    for (const auto& alias : p.aliases) {
      if (ascii_case_equal(alias, text)) return p.id;
    }
  }
  // Comes last, so a text that is known as a slug or alias is never taken for a foreign id.
  if (id_shaped(text)) return std::string(text);
  return std::unexpected(
      base::Error(fmt::format("no project matches '{}' — `tresk project list` shows what exists", text)));
}

// Blank input fails before any request is sent. The project list is fetched anew on each call, so
// a merge of three names into a survivor asks for it four times.
std::expected<std::string, base::Error> resolve_project_ref(std::string_view text) {
  const std::string_view trimmed = base::unicode::trim(text);
  if (trimmed.empty()) return std::unexpected(base::Error("project id or slug required"));
  auto list = expect<proto::ipc::result::Projects>(
      daemon_rpc(proto::ipc::method::ProjectList{proto::ipc::CallerRole::Cli}));
  if (!list) return std::unexpected(std::move(list.error()));
  return match_project_ref(trimmed, list->projects);
}

}  // namespace organise

namespace {

namespace m = proto::ipc::method;
namespace r = proto::ipc::result;
using proto::ipc::CallerRole;

// Shared ending of add, show and edit; an error from expect is returned before anything is
// printed.
Outcome print_project_answer(Answer answer) {
  auto p = organise::expect<r::Project>(std::move(answer));
  if (!p) return std::unexpected(std::move(p.error()));
  return organise::emit(organise::format_project(p->project));
}

Outcome set_inventory(const std::string& secret, proto::InventoryPatch patch) {
  return secrets::send_and_print_meta(m::SecretSetInventory{secret, std::move(patch), CallerRole::Cli});
}

Outcome run(const project::Add& c) {
  proto::ProjectDraft draft{c.name, c.party_id, c.repo_path, c.aliases};
  return print_project_answer(daemon_rpc(m::ProjectCreate{std::move(draft), CallerRole::Cli}));
}

// The request carries no filter. Archived projects are left out while formatting, so the all flag
// affects only what is printed.
Outcome run(const project::List& c) {
  auto list = organise::expect<r::Projects>(daemon_rpc(m::ProjectList{CallerRole::Cli}));
  if (!list) return std::unexpected(std::move(list.error()));
  return organise::emit(organise::format_project_list(list->projects, c.all));
}

Outcome run(const project::Show& c) {
  auto id = organise::resolve_project_ref(c.id);
  if (!id) return std::unexpected(std::move(id.error()));
  return print_project_answer(daemon_rpc(m::ProjectDescribe{std::move(*id), CallerRole::Cli}));
}

// Contradictory flags are refused before the reference is looked up, and the lookup comes before
// the check for an empty patch. An unknown project without any flags therefore reports the unknown
// project.
Outcome run(const project::Edit& c) {
  if (c.archive && c.unarchive) {
    return std::unexpected(base::Error("--archive and --unarchive are mutually exclusive"));
  }
  auto id = organise::resolve_project_ref(c.id);
  if (!id) return std::unexpected(std::move(id.error()));
  proto::ProjectPatch patch;
  patch.name = c.name;
  patch.party_id = c.party_id;
  patch.clear_party_id = c.clear_party;
  patch.repo_path = c.repo_path;
  patch.clear_repo_path = c.clear_repo;
  // With neither flag the status stays unset in the patch, so an edit of the name alone carries no
  // status.
  if (c.archive) patch.status = proto::ProjectStatus::Archived;
  if (c.unarchive) patch.status = proto::ProjectStatus::Active;
  patch.add_aliases = c.add_aliases;
  patch.remove_aliases = c.remove_aliases;
  patch.confidential = c.confidential;
  if (patch.is_empty()) return std::unexpected(base::Error("nothing to change — pass at least one flag"));
  return print_project_answer(daemon_rpc(m::ProjectUpdate{std::move(*id), std::move(patch), CallerRole::Cli}));
}

// The id is resolved first, so a slug or alias works here too, and success is printed only once
// expect has yielded an Ok.
Outcome run(const project::Rm& c) {
  auto id = organise::resolve_project_ref(c.id);
  if (!id) return std::unexpected(std::move(id.error()));
  auto ok = organise::expect<r::Ok>(daemon_rpc(m::ProjectDelete{std::move(*id), CallerRole::Cli}));
  if (!ok) return std::unexpected(std::move(ok.error()));
  return organise::emit("deleted\n");
}

Outcome run(const project::Backfill& c) { return project_backfill(c.apply, c.no_split); }

// Every reference is resolved before the merge is requested, so one unknown name ends the command
// with nothing merged and no skip line printed.
Outcome run(const project::Merge& c) {
  auto survivor = organise::resolve_project_ref(c.survivor);
  if (!survivor) return std::unexpected(std::move(survivor.error()));
  std::vector<std::string> absorbed;
  std::vector<std::string> skipped;
  for (const auto& ref : c.absorbed) {
    auto id = organise::resolve_project_ref(ref);
    if (!id) return std::unexpected(std::move(id.error()));
    // Compares resolved ids, not the typed texts, so the survivor is recognised under any of its
    // spellings. If project b has the slug beta, then merging "b" into "Beta" is a skip.
    if (*id == *survivor) {
      skipped.push_back(ref);
    } else {
      absorbed.push_back(std::move(*id));
    }
  }
  std::string skips;
  // Shows the reference as it was typed, not its id, so the user can find it in their own command.
  for (const auto& ref : skipped) skips += fmt::format("  skip    {}  (already part of the survivor)\n", one_line(ref));
  // The skip lines go out before the request, so an output failure here stops the command while
  // nothing has been merged.
  if (auto shown = organise::emit(skips); !shown) return shown;
  // Naming only the survivor counts as success, and no request with an empty absorbed list is
  // sent.
  if (absorbed.empty()) {
    return organise::emit("nothing to merge — every name given already resolves to the survivor\n");
  }
  m::EntityMerge req{proto::EntityKind::Project, std::move(*survivor), std::move(absorbed), c.apply, CallerRole::Cli};
  auto plan = organise::expect<r::MergePlan>(daemon_rpc(std::move(req)));
  if (!plan) return std::unexpected(std::move(plan.error()));
  return organise::emit(format_merge_plan(plan->plan, c.apply));
}

Outcome run(const project::Link& c) {
  auto id = organise::resolve_project_ref(c.id);
  if (!id) return std::unexpected(std::move(id.error()));
  proto::InventoryPatch patch;
  patch.add_project_ids.push_back(std::move(*id));
  return set_inventory(c.secret, std::move(patch));
}

// Uses the same lookup as link, so a project linked by its slug can be unlinked by its id or an
// alias.
Outcome run(const project::Unlink& c) {
  auto id = organise::resolve_project_ref(c.id);
  if (!id) return std::unexpected(std::move(id.error()));
  proto::InventoryPatch patch;
  patch.remove_project_ids.push_back(std::move(*id));
  return set_inventory(c.secret, std::move(patch));
}

}  // namespace

// The daemon check guards every sub-command, backfill included, and runs before any flag is
// checked. A new alternative in Project needs a run overload for the visit to compile.
Outcome cmd_project(Context& ctx, const Project& command) {
  if (auto up = require_daemon(ctx); !up) return up;
  return std::visit([](const auto& c) { return run(c); }, command.cmd);
}

}  // namespace tresk::cli
