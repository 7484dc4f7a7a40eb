#pragma once
// `tresk project backfill`: turns the secrets' legacy free-text project
// labels into links to project records.
//
// Previews by default; with `apply` it creates the projects that no record
// backs yet and links each secret to its projects. A label part already
// linked is reported and skipped, so a second run changes nothing. Composite
// labels ("Atlas + Vega") become one link per part unless `no_split`. The
// labels themselves are left as they are.

#include <span>
#include <string>
#include <vector>

#include "tresk/cli/dispatch.hpp"
#include "tresk/proto/meta.hpp"
#include "tresk/proto/project.hpp"

namespace tresk::cli {

struct BackfillPlan {
  // Projects to create, by name, each slug once, in first-seen order.
  std::vector<std::string> create;
  struct SecretLinks {
    std::string secret;
    // Existing project ids, or names out of `create`.
    std::vector<std::string> project_ids;
    std::vector<std::string> new_names;
  };
  std::vector<SecretLinks> links;
  std::size_t link_count = 0;
  std::size_t already_linked = 0;
  // The report's lines, each ending in "\n".
  std::string lines;
};

// The work a backfill would do for these secrets against these projects.
BackfillPlan plan_project_backfill(std::span<const proto::SecretMeta> secrets,
                                   std::span<const proto::Project> projects, bool no_split);

// The last line of the report.
std::string backfill_summary(const BackfillPlan& plan, bool applied);

// Lists the secrets and the projects through the daemon, prints the plan
// and, with `apply`, writes it.
Outcome project_backfill(bool apply, bool no_split);

}  // namespace tresk::cli
