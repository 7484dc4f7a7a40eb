/*
 * Turns each hook question into one or two daemon requests through the injected `DaemonCall` and
 * copies the reply into a plain output record. The taint queries start from a record whose
 * defaults read as tainted and overwrite it only once a reply of the expected type arrives. The
 * preflight instead returns an error when a request fails or the reply has another type.
 */
#include "tresk/exec/hooks.hpp"

#include <set>

#include <fmt/format.h>

namespace tresk::exec {
namespace {

namespace method = proto::ipc::method;
namespace result = proto::ipc::result;
using base::Error;

// `connect_context` is added only when connecting failed; a later failure keeps its own message.
Error call_error(const CallFailure& failure, std::string connect_context) {
  Error e = Error::from(failure.error);
  if (failure.connecting) return std::move(e).context(std::move(connect_context));
  return e;
}

}  // namespace

// Joins text only, so ".." and "." stay in the result: "a/../b" with cwd "/w" gives "/w/a/../b",
// and cwd "/" gains no second slash.
std::optional<std::string> absolute_query_path(std::string_view path, const std::optional<std::string>& cwd) {
  if (path.starts_with('/')) return std::string(path);
  if (path.empty() || !cwd || !cwd->starts_with('/')) return std::nullopt;
  std::string out = *cwd;
  if (!out.ends_with('/')) out.push_back('/');
  out.append(path);
  return out;
}

TaintCheckOutput taint_check(std::string_view path, const std::optional<std::string>& cwd, const DaemonCall& call) {
  TaintCheckOutput out;
  auto absolute = absolute_query_path(path, cwd);
  if (!absolute) return out;
  auto reply = call(method::TaintCheck{std::move(*absolute)});
  if (!reply) return out;
  const auto* status = std::get_if<result::TaintStatus>(&*reply);
  if (status == nullptr) return out;
  out.daemon_answered = true;
  out.names = status->names;
  out.tainted = status->tainted;
  return out;
}

BrowserTaintOutput browser_taint_check(std::optional<std::int64_t> tab_id, const DaemonCall& call) {
  BrowserTaintOutput out;
  auto reply = call(method::BrowserTaintCheck{tab_id});
  if (!reply) return out;
  const auto* taint = std::get_if<result::BrowserTaint>(&*reply);
  if (taint == nullptr) return out;
  out.daemon_answered = true;
  out.dom = taint->dom;
  out.network = taint->network;
  out.origin = taint->origin;
  out.expires_at = taint->expires_at;
  // `dom` wins when both flags are set; `network` still reports the other.
  out.state = taint->dom ? "dom" : taint->network ? "network" : "clean";
  return out;
}

std::expected<PreflightOutput, Error> hook_preflight(const std::vector<std::string>& names,
                                                     const std::string& socket_path, const DaemonCall& call) {
  auto status_reply = call(method::Status{});
  if (!status_reply) return std::unexpected(call_error(status_reply.error(), fmt::format("connect {}", socket_path)));
  const auto* status = std::get_if<result::Status>(&*status_reply);
  if (status == nullptr) return std::unexpected(Error("unexpected daemon response for status"));

  std::set<std::string, std::less<>> vault_names;
  // While locked, no list is requested and every name lands in `unknown`, so read `unlocked`
  // before trusting that list.
  if (status->unlocked) {
    method::List list;
    list.role = proto::ipc::CallerRole::Exec;
    auto list_reply = call(std::move(list));
    if (!list_reply) return std::unexpected(call_error(list_reply.error(), "connect for list"));
    const auto* listed = std::get_if<result::List>(&*list_reply);
    if (listed == nullptr) return std::unexpected(Error("unexpected daemon response for list"));
    for (const auto& meta : listed->secrets) vault_names.insert(meta.name);
  }

  PreflightOutput out;
  out.unlocked = status->unlocked;
  for (const std::string& name : names) {
    // "DB.password" is looked up as "DB" but reported whole; without a "." `find` gives npos and
    // the full name is used.
    const std::string_view base_name = std::string_view(name).substr(0, name.find('.'));
    (vault_names.contains(base_name) ? out.known : out.unknown).push_back(name);
  }
  return out;
}

}  // namespace tresk::exec
