/*
 * Turns recurring situations into replies: a refusal whose audit entry is awaited before the error
 * is returned, a metadata answer whose shape depends on whether a role was passed, and a text
 * check that yields a message and leaves building the error to its caller.
 */
#include "server/replies.hpp"

#include <fmt/format.h>

#include <utility>

#include "server/frame.hpp"
#include "server/payloads.hpp"
#include "tresk/proto/meta.hpp"

namespace tresk::daemon::server::reply {

asio::awaitable<Outcome> refused(Call& call, std::optional<std::string> secret_name, std::string_view action,
                                 std::string_view message) {
  // The name is moved away here, so nothing below may read it.
  if (!action.empty()) co_await audit(call, std::move(secret_name), action, "denied");
  co_return err(ErrorCode::Forbidden, message);
}

Outcome metadata(vault::SecretMeta meta, std::optional<CallerRole> role) {
  if (role) return metadata_reply(std::move(meta), *role);
  proto::ipc::result::Describe answer;
  answer.secret = meta_to_proto(std::move(meta));
  return proto::ipc::ResponseBody(std::move(answer));
}

std::optional<std::string> descriptive_problem(std::string_view key, const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto problem = proto::descriptive_field_problem(*text);
  if (!problem) return std::nullopt;
  return fmt::format("{} {}", key, *problem);
}

}  // namespace tresk::daemon::server::reply
