#pragma once
// The value lists of the request side and the caller role.
//
// Each list travels as its snake_case spelling; the enumerators are in wire
// order, which is also the order the unknown-variant error lists them in.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "tresk/base/json_record.hpp"

namespace tresk::proto::ipc {

// Who a request says it comes from. A claim only: the server checks the peer
// on its own; the dispatcher's role rules consult it.
enum class CallerRole : std::uint8_t { Cli, Mcp, Hook, Exec, Ui, Browser };
constexpr auto json_enum_names(CallerRole) {
  return std::array<std::string_view, 6>{"cli", "mcp", "hook", "exec", "ui", "browser"};
}

// A set of caller roles, one bit per enumerator.
class RoleSet {
 public:
  constexpr RoleSet() = default;
  constexpr RoleSet(std::initializer_list<CallerRole> roles) {
    for (CallerRole r : roles) bits_ |= bit(r);
  }
  static constexpr RoleSet all() {
    return {CallerRole::Cli, CallerRole::Mcp, CallerRole::Hook, CallerRole::Exec, CallerRole::Ui,
            CallerRole::Browser};
  }
  constexpr bool contains(CallerRole r) const { return (bits_ & bit(r)) != 0; }
  constexpr bool empty() const { return bits_ == 0; }
  friend constexpr bool operator==(RoleSet, RoleSet) = default;

 private:
  static constexpr std::uint8_t bit(CallerRole r) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(r)); }
  std::uint8_t bits_ = 0;
};

enum class BrowserField : std::uint8_t { Username, Password, Otp };
constexpr auto json_enum_names(BrowserField) {
  return std::array<std::string_view, 3>{"username", "password", "otp"};
}

enum class FillInitiator : std::uint8_t { User, Agent };
constexpr auto json_enum_names(FillInitiator) { return std::array<std::string_view, 2>{"user", "agent"}; }

enum class RevealPurpose : std::uint8_t { Display, Clipboard };
constexpr auto json_enum_names(RevealPurpose) { return std::array<std::string_view, 2>{"display", "clipboard"}; }

// How the user wants the vault unlocked from now on; "biometric" and
// "keystore" both keep the passphrase in the OS keystore.
enum class WizardUnlockMethod : std::uint8_t { Biometric, Keystore, Interactive };
constexpr auto json_enum_names(WizardUnlockMethod) {
  return std::array<std::string_view, 3>{"biometric", "keystore", "interactive"};
}

enum class BrowserTabEventKind : std::uint8_t { Navigated, Closed, Activated };
constexpr auto json_enum_names(BrowserTabEventKind) {
  return std::array<std::string_view, 3>{"navigated", "closed", "activated"};
}

}  // namespace tresk::proto::ipc
