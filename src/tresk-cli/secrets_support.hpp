#pragma once
// What the secret commands' arms share: reading the daemon's answer as the
// kind a request expects, the daemon-required test and the offline vault.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "tresk/cli/daemon.hpp"
#include "tresk/cli/dispatch.hpp"
#include "tresk/cli/offline.hpp"
#include "tresk/cli/output.hpp"
#include "tresk/cli/secret_commands.hpp"
#include "tresk/cli/secret_output.hpp"
#include "tresk/proto/wire/result.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::cli::secrets {

using cli::Answer;

inline base::Error error(std::string_view text) { return base::Error(std::string(text)); }

// The result of kind R, or the daemon's error unchanged, or `unexpected`.
template <class R>
std::expected<R, base::Error> expect(Answer answer, std::string_view unexpected = kUnexpectedResponse) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (auto* r = std::get_if<R>(&*answer)) return std::move(*r);
  return std::unexpected(error(unexpected));
}

// Success for `ok` or `describe`, the answers of the field commands.
inline Outcome expect_ok_or_describe(Answer answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (std::holds_alternative<proto::ipc::result::Ok>(*answer) ||
      std::holds_alternative<proto::ipc::result::Describe>(*answer)) {
    return {};
  }
  return std::unexpected(error(kUnexpectedResponse));
}


// Sends `method` and prints the `describe` it answers with.
Outcome send_and_print_meta(proto::ipc::Method method);

// The vault file opened with the passphrase, for the offline forms.
inline std::expected<vault::Vault, base::Error> open_offline(Context& ctx) { return open_vault_offline(ctx); }

inline base::Error from_vault(const vault::VaultError& e) { return base::Error::from(e); }

// Writes to standard output; a failed write is the command's error.
Outcome emit(std::string_view text);
// Text already made safe for the terminal, written as it stands.
Outcome emit(const ShownText& text);

}  // namespace tresk::cli::secrets
