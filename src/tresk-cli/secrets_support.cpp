/*
 * Turns terminal writes into command outcomes, and gives commands that change metadata one shared
 * path: send the request, insist on a description, print it.
 */
#include "secrets_support.hpp"

namespace tresk::cli::secrets {

Outcome send_and_print_meta(proto::ipc::Method method) {
  auto d = expect<proto::ipc::result::Describe>(daemon_rpc(std::move(method)));
  if (!d) return std::unexpected(std::move(d.error()));
  return emit(format_secret_meta(d->secret));
}

namespace {
Outcome written(bool ok) {
  if (ok) return {};
  // A failed write may leave errno at 0, which would read as success; EIO stands in then.
  const std::error_code code(errno ? errno : EIO, std::system_category());
  return std::unexpected(base::Error(code.message(), code));
}
}  // namespace

Outcome emit(std::string_view text) { return written(write_out(text)); }
Outcome emit(const ShownText& text) { return written(write_shown(stdout, text)); }

}  // namespace tresk::cli::secrets
