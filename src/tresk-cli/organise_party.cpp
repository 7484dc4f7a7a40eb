// `tresk party …`: one request per sub-command, daemon only.
#include <fmt/format.h>

#include "organise.hpp"

namespace tresk::cli {
namespace organise {

// Every kind other than Person prints as org, including one added to the enum later.
std::string_view party_kind_word(proto::PartyKind kind) {
  return kind == proto::PartyKind::Person ? "person" : "org";
}

std::string format_party(const proto::Party& party) {
  std::string out = fmt::format("{}  [{}]  {}\n", one_line(party.id), party_kind_word(party.kind), one_line(party.name));
  // Appends a labelled line when the value is set and nothing otherwise. The label is padded to
  // nine columns, so the values line up: "domain:" has seven characters and gets two spaces,
  // "legal:" has six and gets three.
  auto line = [&](std::string_view label, const std::optional<std::string>& value) {
    if (value) out += fmt::format("  {:<9}{}\n", label, one_line(*value));
  };
  line("legal:", party.legal_name);
  line("domain:", party.domain);
  line("title:", party.title);
  line("email:", party.email);
  line("phone:", party.phone);
  return out;
}

// Six is the length of "person", so "org" is padded to match and the names line up below each
// other when the ids are equally long.
std::string format_party_line(const proto::Party& party) {
  return fmt::format("{}  [{:<6}] {}\n", one_line(party.id), party_kind_word(party.kind), one_line(party.name));
}

}  // namespace organise

namespace {

namespace m = proto::ipc::method;
namespace r = proto::ipc::result;
using proto::ipc::CallerRole;

// Shared ending of add, show and edit: if expect does not yield a Party its error is returned,
// otherwise the full block is printed.
Outcome print_party_answer(Answer answer) {
  auto p = organise::expect<r::Party>(std::move(answer));
  if (!p) return std::unexpected(std::move(p.error()));
  return organise::emit(organise::format_party(p->party));
}

// Link and Unlink change the secret rather than the party, so both come through here with a patch
// that holds a single entry.
Outcome set_inventory(const std::string& secret, proto::InventoryPatch patch) {
  return secrets::send_and_print_meta(m::SecretSetInventory{secret, std::move(patch), CallerRole::Cli});
}

Outcome run(const party::Add& c) {
  proto::PartyDraft draft{c.kind, c.name, c.legal_name, c.domain, c.title, c.email, c.phone};
  return print_party_answer(daemon_rpc(m::PartyCreate{std::move(draft), CallerRole::Cli}));
}

Outcome run(const party::Merge& c) {
  // The same apply flag goes into the request and to format_merge_plan, so the printed text
  // matches the mode that was asked for.
  m::EntityMerge req{proto::EntityKind::Party, c.survivor, c.absorbed, c.apply, CallerRole::Cli};
  auto plan = organise::expect<r::MergePlan>(daemon_rpc(std::move(req)));
  if (!plan) return std::unexpected(std::move(plan.error()));
  return organise::emit(format_merge_plan(plan->plan, c.apply));
}

Outcome run(const party::List&) {
  auto list = organise::expect<r::Parties>(daemon_rpc(m::PartyList{CallerRole::Cli}));
  if (!list) return std::unexpected(std::move(list.error()));
  if (list->parties.empty()) return organise::emit("(no parties)\n");
  std::string out;
  for (const auto& p : list->parties) out += organise::format_party_line(p);
  return organise::emit(out);
}

Outcome run(const party::Show& c) { return print_party_answer(daemon_rpc(m::PartyDescribe{c.id, CallerRole::Cli})); }

// Each optional field travels as a value plus a clear flag, so that leaving a field alone can be
// told apart from removing it. The name has no clear flag, so it can be replaced but not removed.
Outcome run(const party::Edit& c) {
  proto::PartyPatch patch;
  patch.name = c.name;
  patch.legal_name = c.legal_name;
  patch.clear_legal_name = c.clear_legal_name;
  patch.domain = c.domain;
  patch.clear_domain = c.clear_domain;
  patch.title = c.title;
  patch.clear_title = c.clear_title;
  patch.email = c.email;
  patch.clear_email = c.clear_email;
  patch.phone = c.phone;
  patch.clear_phone = c.clear_phone;
  return print_party_answer(daemon_rpc(m::PartyUpdate{c.id, std::move(patch), CallerRole::Cli}));
}

Outcome run(const party::Rm& c) {
  // Any successful answer confirms the delete; the typed id is echoed.
  auto sent = daemon_rpc(m::PartyDelete{c.id, CallerRole::Cli});
  if (!sent) return std::unexpected(std::move(sent.error()));
  return organise::emit(fmt::format("deleted party {}\n", c.id));
}

Outcome run(const party::Link& c) {
  proto::InventoryPatch patch;
  patch.add_party_links.push_back(proto::SecretPartyLink{c.party_id, c.role, c.primary, std::nullopt});
  return set_inventory(c.secret, std::move(patch));
}

Outcome run(const party::Unlink& c) {
  proto::InventoryPatch patch;
  patch.remove_party_link_ids.push_back(c.party_id);
  return set_inventory(c.secret, std::move(patch));
}

}  // namespace

// The daemon check comes first, so no sub-command runs when it fails. The visit picks a run
// overload by the type held in the variant; a new alternative needs its own overload or this stops
// compiling.
Outcome cmd_party(Context& ctx, const Party& command) {
  if (auto up = require_daemon(ctx); !up) return up;
  return std::visit([](const auto& c) { return run(c); }, command.cmd);
}

}  // namespace tresk::cli
