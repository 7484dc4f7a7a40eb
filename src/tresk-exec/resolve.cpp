/*
 * Fetches the value of each key from the daemon and builds the masking patterns from the result.
 * resolve_all registers the session first if there is one, then runs resolve_one per key, which
 * adds to a shared map. All requests go through the DaemonCall passed in, and an error drops the
 * partly filled map on return.
 */
#include "tresk/exec/resolve.hpp"

#include <fmt/format.h>

#include "tresk/base/codec.hpp"
#include "tresk/base/log.hpp"
#include "tresk/base/unicode.hpp"

namespace tresk::exec {
namespace {

namespace method = proto::ipc::method;
namespace result = proto::ipc::result;
namespace log = base::log;
using base::Error;

constexpr std::string_view kTarget = "tresk_exec";

Error from_ipc(const ipc::IpcError& e) { return Error::from(e); }

// Registers the session; an error only when the daemon kept part of it.
std::expected<void, Error> register_session(const PlaceholderSet& keys, const ResolveRequest& request,
                                            const DaemonCall& call) {
  method::ScrubRegister reg;
  // Needs a session id to be present; resolve_all checks that before calling.
  reg.session_id = *request.session_id;
  reg.names.assign(keys.begin(), keys.end());
  reg.cwd = request.cwd;
  reg.role = proto::ipc::CallerRole::Exec;
  auto reply = call(std::move(reg));
  if (!reply) {
    // The flag changes only the wording of the log line; the run goes on in both cases.
    if (reply.error().connecting) {
      log::warnf(kTarget, "scrub session registration: connect failed: {}", reply.error().error.message());
    } else {
      log::warnf(kTarget, "scrub session registration failed: {}", reply.error().error.message());
    }
    return {};
  }
  // `detail` is the one sign of a partial registration. An Ok without it, or a reply of another
  // type, counts as success.
  if (const auto* ok = std::get_if<result::Ok>(&*reply); ok != nullptr && ok->detail) {
    return std::unexpected(
        Error("the daemon registered only part of this session's placeholders; refusing to run, since the values "
              "left out would reach the agent unmasked")
            .caused_by(*ok->detail));
  }
  return {};
}

// "DB.password" is requested as name "DB" with field "password" but stored under the whole key,
// because substitute looks up the full text between the braces.
std::expected<void, Error> resolve_one(const std::string& key, const ResolveRequest& request, const DaemonCall& call,
                                       ResolvedMap& out) {
  const KeyParts parts = split_key(key);
  method::Resolve r;
  r.name = std::string(parts.name);
  // A key without a dot leaves the field unset instead of sending an empty one.
  if (!parts.field.empty()) r.field = std::string(parts.field);
  r.session_id = request.session_id;
  r.role = proto::ipc::CallerRole::Exec;
  auto reply = call(std::move(r));
  if (!reply) {
    Error e = from_ipc(reply.error().error);
    // Only a failure to connect gets the socket path, as in "connect /run/t.sock: io: Connection
    // refused".
    if (reply.error().connecting) return std::unexpected(std::move(e).context(fmt::format("connect {}", request.socket_path)));
    return std::unexpected(std::move(e));
  }
  auto* resolved = std::get_if<result::Resolved>(&*reply);
  if (resolved == nullptr) return std::unexpected(Error(fmt::format("unexpected daemon response for resolve '{}'", key)));
  auto bytes = base::base64_decode_secret(resolved->value_b64.view());
  if (!bytes) return std::unexpected(Error(fmt::format("bad b64 in daemon response: {}", bytes.error().message())));
  // A view into `bytes`, which must stay alive until the value is stored below.
  const std::string_view value = base::as_view(*bytes);
  // The message names the key and leaves the value out.
  if (!base::unicode::is_valid_utf8(value)) return std::unexpected(Error(fmt::format("secret '{}' is not valid UTF-8", key)));
  out.insert_or_assign(key, base::SecretString(value));
  return {};
}

}  // namespace

std::expected<ResolvedMap, Error> resolve_all(const PlaceholderSet& keys, const ResolveRequest& request,
                                              const DaemonCall& call) {
  ResolvedMap out;
  // Without keys the daemon is not contacted, not even to register the session.
  if (keys.empty()) return out;
  if (request.session_id) {
    if (auto registered = register_session(keys, request, call); !registered) return std::unexpected(registered.error());
  }
  for (const std::string& key : keys) {
    if (auto one = resolve_one(key, request, call, out); !one) return std::unexpected(std::move(one.error()));
  }
  return out;
}

std::vector<mask::Pattern> patterns_for(const ResolvedMap& resolved) {
  std::vector<mask::Pattern> out;
  for (const auto& [key, value] : resolved) {
    // One value can give several patterns, and they all carry the same key as their name.
    for (auto& p : mask::variants_for(key, value.view())) out.push_back(std::move(p));
  }
  return out;
}

}  // namespace tresk::exec
