/*
 * Turns the project labels that secrets carry as plain text into links to project records. The
 * planner only computes: from the secrets and projects it is handed, it builds the lines to print,
 * the names to create and the links to add, and it calls no daemon. The command fetches both
 * lists, prints the plan, and writes only when asked to apply. New projects are known by name
 * until they are created, so the write phase first builds a name-to-id map and then sends one
 * inventory patch per secret.
 */
#include <fmt/format.h>

#include <map>

#include "organise.hpp"
#include "tresk/base/unicode.hpp"
#include "tresk/cli/project_backfill.hpp"
#include "tresk/proto/composite_label.hpp"

namespace tresk::cli {
namespace {

namespace m = proto::ipc::method;
namespace r = proto::ipc::result;
using proto::ipc::CallerRole;

// Folds only A to Z, so "VEGA" equals "vega" while bytes outside ASCII must match exactly,
// whatever the locale.
bool ascii_case_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// The live project that already stands for `name`: same slug, or an alias
// spelled the same ignoring ASCII case.
const proto::Project* backing_project(std::string_view name, std::span<const proto::Project> projects) {
  // The slug pass covers the whole list before an alias is looked at, so a project's own slug
  // beats another project's alias even when that other project comes first. The pointer returned
  // points into the caller's span. Deleted projects are passed over in both loops, so a label that
  // matches only a deleted one leads to a new project.
  const std::string slug = proto::project_slug(name);
  for (const auto& p : projects) {
    if (!p.deleted_at && p.slug == slug) return &p;
  }
  for (const auto& p : projects) {
    if (p.deleted_at) continue;
    for (const auto& alias : p.aliases) {
      if (ascii_case_equal(alias, name)) return &p;
    }
  }
  return nullptr;
}

}  // namespace

BackfillPlan plan_project_backfill(std::span<const proto::SecretMeta> secrets,
                                   std::span<const proto::Project> projects, bool no_split) {
  BackfillPlan plan;
  // Shared by the whole run, so that two secrets naming the same missing project lead to one
  // creation. With no live match, "Vega" on one secret and "vega" on the next share a slug: one
  // project 'Vega' is created and both secrets link to it.
  std::map<std::string, std::string> new_by_slug;  // slug -> name as first seen
  for (const auto& meta : secrets) {
    if (!meta.inventory.project) continue;
    const std::string label(base::unicode::trim(*meta.inventory.project));
    if (label.empty()) continue;
    std::vector<std::string> parts{label};
    if (!no_split) {
      // A label that does not split stays as the single part set above.
      if (auto split = proto::split_composite_project(label)) parts = std::move(*split);
    }
    BackfillPlan::SecretLinks links{meta.name, {}, {}};
    for (const auto& part : parts) {
      const std::string slug = proto::project_slug(part);
      if (slug.empty()) {
        plan.lines += fmt::format("  skip    {}  ('{}' has no letter or digit to name a project)\n", meta.name, part);
        continue;
      }
      if (const auto* p = backing_project(part, projects)) {
        const auto& have = meta.inventory.project_ids;
        // The second search covers ids planned a moment ago for this same secret: if a label's two
        // parts are one project's slug and its alias, the second part is counted as already linked
        // instead of adding the id twice.
        const bool linked = std::find(have.begin(), have.end(), p->id) != have.end() ||
                            std::find(links.project_ids.begin(), links.project_ids.end(), p->id) !=
                                links.project_ids.end();
        if (linked) {
          ++plan.already_linked;
          plan.lines += fmt::format("  skip    {}  ('{}' already linked to {})\n", meta.name, part, p->id);
          continue;
        }
        links.project_ids.push_back(p->id);
        plan.lines += fmt::format("  link    {}  → {} ({})\n", meta.name, p->name, p->id);
        continue;
      }
      // On a known slug the map keeps its first spelling. The links use that stored name, not this
      // part's own, because the write phase looks ids up by the exact text in plan.create.
      auto [it, fresh] = new_by_slug.try_emplace(slug, part);
      if (fresh) {
        plan.create.push_back(part);
        plan.lines += fmt::format("  create  project '{}'\n", part);
      }
      if (std::find(links.new_names.begin(), links.new_names.end(), it->second) != links.new_names.end()) continue;
      links.new_names.push_back(it->second);
      plan.lines += fmt::format("  link    {}  → {} (new)\n", meta.name, it->second);
    }
    const std::size_t count = links.project_ids.size() + links.new_names.size();
    // A secret with nothing to add stays out of the plan, so no empty patch is sent for it.
    if (count == 0) continue;
    plan.link_count += count;
    plan.links.push_back(std::move(links));
  }
  return plan;
}

std::string backfill_summary(const BackfillPlan& plan, bool applied) {
  if (plan.create.empty() && plan.link_count == 0) {
    return fmt::format("nothing to backfill ({} label(s) already linked)\n", plan.already_linked);
  }
  // The applied wording takes its numbers from the plan, which holds because the caller gets here
  // only after every creation and link has succeeded.
  if (applied) {
    return fmt::format("created {} project(s), added {} link(s); {} already linked\n", plan.create.size(),
                       plan.link_count, plan.already_linked);
  }
  return fmt::format("would create {} project(s) and add {} link(s); {} already linked — pass --apply to write\n",
                     plan.create.size(), plan.link_count, plan.already_linked);
}

Outcome project_backfill(bool apply, bool no_split) {
  auto secrets = organise::expect<r::List>(daemon_rpc(m::List{.role = CallerRole::Cli}));
  if (!secrets) return std::unexpected(std::move(secrets.error()));
  auto projects = organise::expect<r::Projects>(daemon_rpc(m::ProjectList{CallerRole::Cli}));
  if (!projects) return std::unexpected(std::move(projects.error()));

  const BackfillPlan plan = plan_project_backfill(secrets->secrets, projects->projects, no_split);
  // The plan is shown before anything is written, and a failure to print it ends the run with
  // nothing changed.
  if (auto shown = organise::emit(plan.lines); !shown) return shown;
  if (!apply) return organise::emit(backfill_summary(plan, false));

  // Projects first, so that every link below has an id; an error stops the
  // run, and what was written before stays (a new run picks up the rest).
  std::map<std::string, std::string> created;  // name -> id
  for (const auto& name : plan.create) {
    auto made = organise::expect<r::Project>(
        daemon_rpc(m::ProjectCreate{proto::ProjectDraft{name, std::nullopt, std::nullopt, {}}, CallerRole::Cli}));
    if (!made) return std::unexpected(std::move(made.error()).context(fmt::format("creating project '{}'", name)));
    created.emplace(name, made->project.id);
  }
  for (const auto& links : plan.links) {
    proto::InventoryPatch patch;
    patch.add_project_ids = links.project_ids;
    // The lookup cannot miss: each new name entered plan.create when its slug was first seen, and
    // the loop above either stored its id or returned.
    for (const auto& name : links.new_names) patch.add_project_ids.push_back(created.at(name));
    auto sent = daemon_rpc(m::SecretSetInventory{links.secret, std::move(patch), CallerRole::Cli});
    if (!sent) return std::unexpected(std::move(sent.error()).context(fmt::format("linking {}", links.secret)));
  }
  return organise::emit(backfill_summary(plan, true));
}

}  // namespace tresk::cli
