// `tresk space …`: Spaces through the daemon only.
#include <fmt/format.h>

#include "organise.hpp"

namespace tresk::cli {
namespace organise {

// The visitor has one overload per anchor type, so a new type does not compile until it has its
// words here. Ids and providers are put in as they are; both callers in this namespace pass the
// result through one_line before printing.
std::string anchor_word(const proto::SpaceAnchor& anchor) {
  struct Word {
    std::string operator()(const proto::ManualAnchor&) const { return "manual"; }
    std::string operator()(const proto::PartyAnchor& a) const { return "account " + a.party_id; }
    std::string operator()(const proto::ProjectAnchor& a) const { return "project " + a.project_id; }
    std::string operator()(const proto::FilterAnchor& a) const {
      return a.rule.provider ? "filter provider=" + *a.rule.provider : "filter";
    }
  };
  return std::visit(Word{}, anchor);
}

// Also the first line of format_space, so new and edit print the same header as show.
std::string format_space_header(const proto::Space& space) {
  return fmt::format("{}  {}\n", one_line(space.id), one_line(space.name));
}

std::string format_space_list(std::span<const proto::ipc::SpaceWithMembers> rows) {
  if (rows.empty()) return "no spaces yet — `tresk space new <name>`\n";
  std::string out;
  for (const auto& row : rows) {
    // The name is padded to 24 columns and the count to 3: "Work" gets 20 spaces and a count of 3
    // prints as "  3". A longer name is kept whole and pushes the rest of its row to the right.
    out += fmt::format("{}  {} {} secret(s)  [{}]\n", one_line(row.space.id), pad_right(row.space.name, 24),
                       pad_left(std::to_string(row.members.size()), 3), one_line(anchor_word(row.space.anchor)));
  }
  return out;
}

std::string format_space(const proto::ipc::SpaceWithMembers& row) {
  std::string out = format_space_header(row.space);
  out += fmt::format("  anchor:  {}\n", one_line(anchor_word(row.space.anchor)));
  // The remark is only an addition; the header above still shows the name to the user.
  if (row.space.confidential) out += "  name withheld from the model\n";
  out += fmt::format("  {} secret(s):\n", row.members.size());
  for (const auto& name : row.members) out += fmt::format("    - {}\n", one_line(name));
  return out;
}

}  // namespace organise

namespace {

namespace m = proto::ipc::method;
namespace r = proto::ipc::result;
using proto::ipc::CallerRole;

Outcome print_header_answer(Answer answer) {
  auto s = organise::expect<r::Space>(std::move(answer));
  if (!s) return std::unexpected(std::move(s.error()));
  return organise::emit(organise::format_space_header(s->space));
}

// Gives list and show the same rows, moved out of the answer rather than copied.
std::expected<std::vector<proto::ipc::SpaceWithMembers>, base::Error> list_spaces() {
  auto list = organise::expect<r::Spaces>(daemon_rpc(m::SpaceList{CallerRole::Cli}));
  if (!list) return std::unexpected(std::move(list.error()));
  return std::move(list->spaces);
}

Outcome run(const space::New& c) {
  proto::SpaceDraft draft;
  draft.name = c.name;
  // Icon and colour are fixed here; nothing in the command sets them.
  draft.icon = proto::SpaceIcon::Box;
  draft.color = proto::SpaceColor::Neutral;
  // The first option set decides the anchor, in the order project, party, provider. Only the
  // project reference is resolved to an id; the other two go out as typed. With none set, the
  // draft keeps its default anchor.
  if (c.project) {
    auto id = organise::resolve_project_ref(*c.project);
    if (!id) return std::unexpected(std::move(id.error()));
    draft.anchor = proto::ProjectAnchor{std::move(*id)};
  } else if (c.party) {
    draft.anchor = proto::PartyAnchor{*c.party};
  } else if (c.provider) {
    proto::FilterAnchor filter;
    filter.rule.provider = *c.provider;
    draft.anchor = std::move(filter);
  }
  return print_header_answer(daemon_rpc(m::SpaceCreate{std::move(draft), CallerRole::Cli}));
}

Outcome run(const space::List&) {
  auto rows = list_spaces();
  if (!rows) return std::unexpected(std::move(rows.error()));
  return organise::emit(organise::format_space_list(*rows));
}

// Fetches all spaces and picks one out here, because the rows carry the members that format_space
// needs. The typed text is compared with the id as it stands and with the slug after slugging, and
// the first row that fits either is printed.
Outcome run(const space::Show& c) {
  auto rows = list_spaces();
  if (!rows) return std::unexpected(std::move(rows.error()));
  const std::string slug = proto::project_slug(c.id);
  for (const auto& row : *rows) {
    if (row.space.id == c.id || row.space.slug == slug) return organise::emit(organise::format_space(row));
  }
  return std::unexpected(base::Error(fmt::format("no space matches '{}'", c.id)));
}

Outcome run(const space::Edit& c) {
  proto::SpacePatch patch;
  patch.name = c.name;
  patch.order = c.order;
  patch.confidential = c.confidential;
  patch.add_include = c.add_include;
  patch.remove_include = c.remove_include;
  // Stops an edit without flags before a request is sent. The id itself is not looked up here but
  // goes to the daemon as typed.
  if (patch.is_empty()) return std::unexpected(base::Error("nothing to change — pass at least one flag"));
  return print_header_answer(daemon_rpc(m::SpaceUpdate{c.id, std::move(patch), CallerRole::Cli}));
}

Outcome run(const space::Rm& c) {
  auto ok = organise::expect<r::Ok>(daemon_rpc(m::SpaceDelete{c.id, CallerRole::Cli}));
  if (!ok) return std::unexpected(std::move(ok.error()));
  return organise::emit("deleted\n");
}

}  // namespace

// No sub-command runs unless the daemon check passes. A new alternative in Space needs a run
// overload for the visit to compile.
Outcome cmd_space(Context& ctx, const Space& command) {
  if (auto up = require_daemon(ctx); !up) return up;
  return std::visit([](const auto& c) { return run(c); }, command.cmd);
}

}  // namespace tresk::cli
