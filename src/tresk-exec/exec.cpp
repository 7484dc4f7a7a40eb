/*
 * Runs a command with placeholders replaced by resolved values and keeps those values out of what
 * it prints. Input files are read first, then all placeholders are collected and resolved
 * together, then words, environment and rendered files are built. Output is either masked while it
 * streams or, in capture mode, held back until the new value can be masked as well. Secrets are
 * cleared as soon as the next stage has its own copy. The order of the steps matters for masking
 * and for the removal of rendered files.
 */
#include "tresk/exec/exec.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "tresk/base/fs.hpp"
#include "tresk/base/io.hpp"
#include "tresk/base/unicode.hpp"
#include "tresk/exec/capture.hpp"
#include "tresk/exec/child.hpp"
#include "tresk/exec/env_file.hpp"
#include "tresk/exec/placeholders.hpp"
#include "tresk/exec/render.hpp"
#include "tresk/exec/resolve.hpp"
#include "tresk/mask/matcher.hpp"
#include "tresk/mask/stream.hpp"

extern char** environ;

namespace tresk::exec {
namespace {

using base::Error;

Error write_failure(Drain::Stream stream, std::error_code code) {
  return Error(stream == Drain::Stdout ? "write stdout" : "write stderr").caused_by(code.message(), code);
}

void stderr_line(std::string_view line) { (void)base::write_all(STDERR_FILENO, line); }

// Masks each stream as it arrives and writes it on.
class StreamingDrain final : public Drain {
 public:
  // Two separate scrubbers, so bytes of one stream cannot affect matching in the other.
  explicit StreamingDrain(const mask::Matcher& matcher) : streams_{Stream{matcher}, Stream{matcher}} {}
  ~StreamingDrain() override {
    // clear() sets only the length to zero and leaves old bytes in the buffer, so the wipe covers
    // the whole capacity and not just the current size.
    for (auto& s : streams_) base::secure_zero(s.out.data(), s.out.capacity());
  }

  std::expected<void, Error> piece(Drain::Stream which, std::string_view bytes) override {
    auto& s = streams_[which];
    s.scrubber.feed(bytes, s.out);
    return flush(which);
  }
  std::expected<void, Error> end(Drain::Stream which) override {
    auto& s = streams_[which];
    // The scrubber can still have output to give at the end of a stream, so this must run before
    // the last flush.
    s.scrubber.finish(s.out);
    return flush(which);
  }

 private:
  struct Stream {
    explicit Stream(const mask::Matcher& m) : scrubber(m) {}
    mask::StreamScrubber scrubber;
    std::string out;
  };

  std::expected<void, Error> flush(Drain::Stream which) {
    auto& s = streams_[which];
    // A piece may yield nothing to write yet, for instance while the scrubber waits for more
    // input.
    if (s.out.empty()) return {};
    auto written = base::write_all(which == Stdout ? STDOUT_FILENO : STDERR_FILENO, s.out);
    // Cleared even when the write failed, so the same bytes are not written again.
    s.out.clear();
    if (!written) return std::unexpected(write_failure(which, written.error()));
    return {};
  }

  Stream streams_[2];
};

// Holds both streams whole (capture mode).
class BufferingDrain final : public Drain {
 public:
  BufferingDrain() {
    // Starting sizes only; the buffers grow with the output, and nothing is written before the
    // child has ended.
    streams_[Stdout].reserve(8192);
    streams_[Stderr].reserve(4096);
  }
  std::expected<void, Error> piece(Drain::Stream which, std::string_view bytes) override {
    streams_[which].append(bytes);
    return {};
  }
  std::expected<void, Error> end(Drain::Stream) override { return {}; }
  // Gives out a reference on purpose: the caller swaps the text away once it has been masked.
  base::SecretString& stream(Drain::Stream which) { return streams_[which]; }

 private:
  base::SecretString streams_[2];
};

std::string lossy(std::string_view raw) { return base::unicode::decode_utf8_lossy(raw); }

// An entry without an equals sign is all key, and its value is empty.
std::string_view env_key(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::string_view env_value(std::string_view entry) {
  const std::size_t eq = entry.find('=');
  return eq == std::string_view::npos ? std::string_view() : entry.substr(eq + 1);
}

// The child's environment: the inherited one with placeholders substituted
// where a value holds "{{", then every env-from pair, later ones winning.
std::vector<base::SecretString> child_environment(const std::vector<std::string>& inherited,
                                                  const std::vector<EnvEntry>& env_from, const ResolvedMap& resolved) {
  std::vector<base::SecretString> out;
  // Maps a name to its position in `out`, so a later entry replaces the earlier one in place. With
  // PATH=/a inherited at position 0 and PATH=/b from a file, out[0] becomes PATH=/b and no second
  // PATH is added.
  std::map<std::string, std::size_t, std::less<>> index;
  out.reserve(inherited.size() + env_from.size());
  for (const std::string& entry : inherited) {
    const std::string_view key = env_key(entry);
    base::SecretString text;
    if (env_value(entry).find("{{") != std::string_view::npos) {
      text.append(key);
      text.push_back('=');
      // Substitution works on text, so invalid bytes are replaced first. Only values with "{{" pay
      // that price; other entries are copied byte for byte.
      text.append(substitute(lossy(env_value(entry)), resolved).view());
    } else {
      text.append(entry);
    }
    // `key` is a view into the inherited entry, not into `text`, so it stays valid after the move.
    if (auto it = index.find(key); it != index.end()) {
      out[it->second] = std::move(text);
    } else {
      index.emplace(std::string(key), out.size());
      out.push_back(std::move(text));
    }
  }
  for (const EnvEntry& e : env_from) {
    base::SecretString text(e.key);
    text.push_back('=');
    text.append(substitute(e.value.view(), resolved).view());
    if (auto it = index.find(e.key); it != index.end()) {
      out[it->second] = std::move(text);
    } else {
      index.emplace(e.key, out.size());
      out.push_back(std::move(text));
    }
  }
  return out;
}

// Looks in the finished environment, so a PATH from an env file decides where the program is
// found. The fallback applies only when there is no PATH entry at all; an empty one is returned as
// empty.
std::string child_path(const std::vector<base::SecretString>& envp) {
  for (const auto& entry : envp) {
    if (entry.view().starts_with("PATH=")) return std::string(entry.view().substr(5));
  }
  return "/bin:/usr/bin";
}

// Expects the status of a child that has ended: whatever is not a normal exit is described as a
// signal.
std::string describe_wait(int wait_status) {
  if (WIFEXITED(wait_status)) return fmt::format("exited with status {}", WEXITSTATUS(wait_status));
  return fmt::format("was killed by signal {}", WTERMSIG(wait_status));
}

// The capture step; false when it failed (status 3). The captured value's
// forms join `patterns` whether or not it was stored.
bool capture(const ExecOptions& options, const ExecEnvironment& env, int wait_status, std::string_view output,
             std::vector<mask::Pattern>& patterns) {
  const std::string& name = *options.capture;
  std::optional<base::SecretString> value = extract_captured(output, options.json_path);
  // Done before any check of the child or the daemon, so that the value is masked in the held
  // output even if the capture fails.
  if (value) {
    for (auto& p : mask::variants_for(name, value->view())) patterns.push_back(std::move(p));
  }
  const bool child_ok = WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
  if (!child_ok) {
    // A failed rotation prints an error, not a new value.
    stderr_line(fmt::format("tresk-exec: --capture {}: the command {}; nothing was stored\n", name,
                            describe_wait(wait_status)));
    return false;
  }
  // Checked after the child's status, so a failed command is reported as such and not as a missing
  // value.
  if (!value) {
    stderr_line(fmt::format("tresk-exec: --capture {}: nothing extracted from the command output (check --json-path, "
                            "or that the command printed the new value)\n",
                            name));
    return false;
  }
  auto stored = capture_to_daemon(name, value->view(), env.session_id, env.socket_path, env.call);
  if (!stored) {
    stderr_line(fmt::format("tresk-exec: capture of {} did NOT store: {}\n", name, stored.error().render_joined()));
    return false;
  }
  stderr_line(fmt::format("tresk-exec: captured {} ({} bytes) → vault updated\n", name, *stored));
  return true;
}

}  // namespace

ExecEnvironment environment_from_process() {
  ExecEnvironment env;
  // Entries are copied as they are, bytes that are not UTF-8 included; the first test covers an
  // environ that is null.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.environment.emplace_back(*e);
  env.socket_path = socket_from_env();
  env.session_id = session_from_env();
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  // When the current directory cannot be read, `cwd` stays unset and the run goes on.
  if (!ec) env.cwd = lossy(cwd.native());
  env.call = socket_call(env.socket_path);
  return env;
}

// Needs a command of at least one word, as the first one is used without a check. The return value
// is the exit status to use; errors cover failures of the run itself, not a failing child.
std::expected<int, Error> run_exec(const ExecOptions& options, const ExecEnvironment& env) {
  // 1-2. Files first: a bad one ends the run before the daemon is asked.
  std::vector<EnvEntry> env_from;
  for (const std::string& path : options.env_from) {
    auto entries = parse_env_file(path);
    if (!entries) return std::unexpected(std::move(entries.error()));
    // Entries keep the order of the files and of their lines, which is what lets a later pair win
    // in the child's environment.
    for (auto& e : *entries) env_from.push_back(std::move(e));
  }
  std::vector<base::SecretString> templates;
  for (const RenderOption& render : options.renders) {
    const std::string context = fmt::format("reading --render template {}", render.template_path);
    auto bytes = base::fs::read_file_secret(render.template_path);
    if (!bytes) return std::unexpected(Error(context).caused_by(bytes.error().code.message(), bytes.error().code));
    if (!base::unicode::is_valid_utf8(base::as_view(*bytes)))
      return std::unexpected(Error(context).caused_by("stream did not contain valid UTF-8"));
    // Templates are stored in the order of the render options; the loop that writes the files
    // pairs them by index.
    templates.emplace_back(base::as_view(*bytes));
  }

  // 3-4. Every placeholder, resolved at once.
  PlaceholderSet keys;
  for (const std::string& word : options.command) collect_placeholders(word, keys);
  // Only the value part is searched, so a placeholder in a variable's name is left alone.
  for (const std::string& entry : env.environment) collect_placeholders(env_value(entry), keys);
  for (const EnvEntry& e : env_from) collect_placeholders(e.value.view(), keys);
  for (const auto& t : templates) collect_placeholders(t.view(), keys);
  auto resolved = resolve_all(keys, {env.socket_path, env.session_id, env.cwd}, env.call);
  if (!resolved) return std::unexpected(std::move(resolved.error()));

  // 5-6. The child's words and environment. Words without a placeholder keep
  // their bytes.
  std::vector<base::SecretString> argv;
  argv.reserve(options.command.size());
  for (const std::string& word : options.command) {
    if (word.find("{{") == std::string::npos) {
      argv.emplace_back(std::string_view(word));
    } else {
      argv.push_back(substitute(lossy(word), *resolved));
    }
  }
  std::vector<base::SecretString> envp = child_environment(env.environment, env_from, *resolved);
  // The environment built above has its own copies of these values.
  env_from.clear();

  // The mask must exist before anything can print a value.
  std::vector<mask::Pattern> patterns = patterns_for(*resolved);
  auto matcher = mask::Matcher::build(patterns);
  if (!matcher) return std::unexpected(Error(std::string(mask::message(matcher.error()))));

  const std::string& as_written = options.command.front();
  // The program name may itself come from a placeholder, so the substituted word is looked up,
  // while errors show the word as written.
  auto executable = find_program(argv.front().view(), child_path(envp));
  if (!executable) {
    return std::unexpected(
        Error(fmt::format("spawn {}", as_written)).caused_by(executable.error().message(), executable.error()));
  }

  // 7. From here a signal must not leave a rendered file behind: the signals
  // wait in the guard until the child runs, then go to it.
  auto signals = SignalGuard::block();
  if (!signals) return std::unexpected(std::move(signals.error()));
  // Declared after the guard and so destroyed before it: on an early return the files go first,
  // and only then can a waiting signal end the process.
  std::vector<RenderedFile> rendered;
  rendered.reserve(options.renders.size());
  for (std::size_t k = 0; k < options.renders.size(); ++k) {
    base::SecretString text = substitute(templates[k].view(), *resolved);
    auto file = RenderedFile::create(options.renders[k].dest, text.view());
    if (!file) return std::unexpected(std::move(file.error()));
    // Kept at once, so if a later file fails, those already made are cleaned up with the vector.
    rendered.push_back(std::move(*file));
  }
  // Last use of both was the rendering; the patterns were built earlier and do not need the map
  // any more.
  templates.clear();
  resolved->clear();

  // 9-11. Run and drain.
  auto child = spawn_child(*executable, argv, envp, as_written);
  // Cleared before the result is checked, so a failed spawn drops the values as well. The child
  // has its own copy by now.
  argv.clear();
  envp.clear();
  if (!child) return std::unexpected(std::move(child.error()));

  const bool capturing = options.capture.has_value();
  StreamingDrain streaming(*matcher);
  BufferingDrain buffering;
  // Both drains exist, but only the chosen one receives output.
  Drain& drain = capturing ? static_cast<Drain&>(buffering) : static_cast<Drain&>(streaming);
  auto waited = pump(*child, *signals, drain);
  if (!waited) return std::unexpected(std::move(waited.error()));

  // 12. The child is gone: so are its files.
  rendered.clear();
  const int wait_status = *waited;
  if (!capturing) return exit_status_of(wait_status);

  // 13-15. Capture, then mask and write the held output.
  const bool captured = capture(options, env, wait_status, buffering.stream(Drain::Stdout).view(), patterns);
  auto final_matcher = mask::Matcher::build(patterns);
  patterns.clear();
  if (!final_matcher) return std::unexpected(Error(std::string(mask::message(final_matcher.error()))));
  for (const auto stream : {Drain::Stdout, Drain::Stderr}) {
    base::SecretString masked(final_matcher->scrub(buffering.stream(stream).view()));
    // Swapping with an empty temporary releases the unmasked text right after scrubbing, before
    // the write that may block.
    base::SecretString().swap(buffering.stream(stream));
    auto written = base::write_all(stream == Drain::Stdout ? STDOUT_FILENO : STDERR_FILENO, masked);
    if (!written) return std::unexpected(write_failure(stream, written.error()));
  }
  // A failed capture takes precedence over the child's own status: a command that exits with 7
  // gives 3 here. The held output has been written by then in both cases.
  if (!captured) return 3;
  return exit_status_of(wait_status);
}

}  // namespace tresk::exec
