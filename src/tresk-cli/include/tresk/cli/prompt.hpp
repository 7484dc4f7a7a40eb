#pragma once
// The three ways the tool reads a passphrase or a secret value. Terminal
// prompts go to the controlling terminal (/dev/tty) with echo off; echo is
// restored on every way out, a signal (Ctrl-C) included. Every buffer that
// held an answer is wiped when released.

#include <expected>
#include <string_view>

#include "tresk/base/error.hpp"
#include "tresk/base/secret.hpp"
#include "tresk/cli/cli.hpp"

namespace tresk::cli {

// The vault passphrase: one line of standard input with --passphrase-stdin,
// else --passphrase / TRESK_PASSPHRASE as given, else "Passphrase: " on the
// terminal (and "Confirm:   " with `confirm`, which must agree).
std::expected<base::SecretString, base::Error> read_passphrase(const Cli& cli, bool confirm);

// A new passphrase, always from two terminal prompts that must agree and not
// be empty.
std::expected<base::SecretString, base::Error> read_new_passphrase_confirmed();

// A secret value: prompted without echo when standard input is a terminal,
// else all of standard input minus one final line end.
std::expected<base::SecretBytes, base::Error> read_secret_value();

// Writes `prompt` to the controlling terminal and reads one line there with
// echo off, returned without its line end. Without a controlling terminal:
// `no_terminal` with the operating system's error as its cause, or that
// error alone when `no_terminal` is empty.
std::expected<base::SecretString, base::Error> prompt_hidden(std::string_view prompt,
                                                             std::string_view no_terminal = {});

// The line-end rules, apart from where the bytes come from.
// --passphrase-stdin: every trailing CR and LF removed.
void trim_passphrase_line(base::SecretString& line);
// A piped value: one final LF removed, then one CR before it.
void trim_piped_value(base::SecretBytes& value);

}  // namespace tresk::cli
