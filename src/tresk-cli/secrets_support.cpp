#include "secrets_support.hpp"

namespace tresk::cli::secrets {

Outcome send_and_print_meta(proto::ipc::Method method) {
  auto d = expect<proto::ipc::result::Describe>(daemon_rpc(std::move(method)));
  if (!d) return std::unexpected(std::move(d.error()));
  return emit(format_secret_meta(d->secret));
}

Outcome emit(std::string_view text) {
  if (write_out(text)) return {};
  const std::error_code code(errno ? errno : EIO, std::system_category());
  return std::unexpected(base::Error(code.message(), code));
}

}  // namespace tresk::cli::secrets
