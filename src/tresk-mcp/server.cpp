#include "tresk/mcp/server.hpp"

#include <malloc.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "tresk/base/io.hpp"
#include "tresk/base/log.hpp"
#include "tresk/base/unicode.hpp"
#include "tresk/mcp/call_line.hpp"
#include "tresk/mcp/catalogue.hpp"
#include "tresk/mcp/dispatch.hpp"
#include "tresk/mcp/line_reader.hpp"
#include "tresk/mcp/reference.hpp"
#include "tresk/mcp/rpc.hpp"

namespace tresk::mcp {
namespace {

namespace log = base::log;
constexpr std::string_view kTarget = "tresk_mcp";

// A listing's buffers run to megabytes. Above the allocator's mapping
// threshold each would be a fresh mapping, faulted in page by page and
// unmapped again on every call; kept in the heap they are reused. Set once,
// before anything is allocated for a request.
void keep_large_buffers_in_heap() {
  ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

// One message for the loop.
struct Incoming {
  enum class Kind { Request, Eof, Failed };
  Kind kind = Kind::Request;
  Value id;
  std::string method;
  Value params;
  // A tools/call read straight from its line: the tool's name, no
  // arguments, and `params` left null.
  std::optional<std::string> bare_tool;
  std::string error;  // Failed: what went wrong
};

// The params of a tools/call, made from its bare form when it has one.
Value call_params(const Incoming& in) {
  if (!in.bare_tool) return in.params;
  return Value::object({{"name", *in.bare_tool}});
}

// Standard output, shared by the loop and the reader's prompt answers:
// every line is written whole and flushed under the lock.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}

  // false (and the error kept) when the line could not be written.
  bool write_line(Line line) {
    std::vector<std::string_view> chunks;
    if (line.rest().empty()) {
      line.head().push_back('\n');
    } else {
      chunks.reserve(line.rest().size() + 2);
      chunks.push_back(line.head());
      for (const auto& t : line.rest()) chunks.push_back(t);
      chunks.push_back("\n");
    }
    std::lock_guard lock(mu_);
    if (failed_) return false;
    auto written = chunks.empty() ? base::write_all(fd_, line.head()) : base::write_all(fd_, chunks);
    if (!written) {
      error_ = written.error().message();
      failed_ = true;
      return false;
    }
    return true;
  }

  std::string error() {
    std::lock_guard lock(mu_);
    return error_;
  }

 private:
  int fd_;
  std::mutex mu_;
  bool failed_ = false;
  std::string error_;
};

// What the reader and the loop share. Owned jointly, so that a reader still
// blocked on input when the loop ends touches nothing freed.
struct Shared {
  explicit Shared(int out_fd) : out(out_fd) {}
  ~Shared() {
    if (cancel_fd >= 0) ::close(cancel_fd);
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  Output out;
  // Tool calls run here one at a time; kept between calls, since setting one
  // up costs more system calls than a status call itself. Made at the first
  // call: a session's start, and one that never calls a tool, need none.
  std::optional<asio::io_context> io;
  // What every plain call starts from, made at the first: the user whose
  // daemon is meant is read once, not on every call.
  std::optional<ipc::ClientOptions> plain_options;
  std::mutex mu;
  std::condition_variable ready;
  std::deque<Incoming> queue;

  // Tool calls queued or running: a ping behind one is answered at once.
  std::size_t calls_pending = 0;
  // The tool call the loop is waiting on, if any.
  std::optional<Value> in_flight_id;
  std::function<void()> cancel_in_flight;
  bool in_flight_cancelled = false;
  // Woken when a plain call is cancelled while the reader thread reads.
  int cancel_fd = -1;

  // A request of the server's own waiting for the client's reply: the
  // reader hands the reply over and wakes the waiter.
  std::optional<std::uint64_t> awaited_id;
  // The reply line as it came: it may carry what the user typed.
  std::optional<base::SecretString> awaited_reply;
  std::function<void()> wake_waiter;
  bool input_ended = false;

  void end_input() {
    std::lock_guard lock(mu);
    input_ended = true;
    if (wake_waiter) wake_waiter();
  }

  void push(Incoming in) {
    {
      std::lock_guard lock(mu);
      queue.push_back(std::move(in));
    }
    ready.notify_one();
  }

  bool queue_empty() {
    std::lock_guard lock(mu);
    return queue.empty();
  }

  Incoming pop() {
    std::unique_lock lock(mu);
    ready.wait(lock, [&] { return !queue.empty(); });
    Incoming in = std::move(queue.front());
    queue.pop_front();
    // A tool call is in flight from the moment it leaves the queue, so that
    // a cancellation arriving before it starts still finds it.
    if (in.kind == Incoming::Kind::Request && in.method == "tools/call") {
      in_flight_id = in.id;
      in_flight_cancelled = false;
      cancel_in_flight = nullptr;
    }
    return in;
  }
};

std::string method_of(const Value& msg) {
  const Value* m = msg.find("method");
  if (m == nullptr || !m->is_string()) return {};
  return *m->as_string();
}

// The `id` of an object text that was cut short or is not UTF-8, when its
// leading members reach it: each member's value is skipped by its brackets
// and strings until `id` is found.
std::optional<Value> salvage_id(std::string_view text) {
  std::size_t i = 0;
  auto skip_ws = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  };
  auto skip_string = [&]() -> bool {
    if (i >= text.size() || text[i] != '"') return false;
    for (++i; i < text.size(); ++i) {
      if (text[i] == '\\') {
        ++i;
      } else if (text[i] == '"') {
        ++i;
        return true;
      }
    }
    return false;
  };
  skip_ws();
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  ++i;
  for (;;) {
    skip_ws();
    const std::size_t key_start = i;
    if (!skip_string()) return std::nullopt;
    auto key = parse(text.substr(key_start, i - key_start));
    skip_ws();
    if (i >= text.size() || text[i] != ':') return std::nullopt;
    ++i;
    skip_ws();
    const std::size_t value_start = i;
    int depth = 0;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '"') {
        if (!skip_string()) return std::nullopt;
        --i;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (depth == 0) break;
        --depth;
      } else if (c == ',' && depth == 0) {
        break;
      }
    }
    if (i >= text.size()) return std::nullopt;
    if (key && key->as_string() != nullptr && *key->as_string() == "id") {
      auto id = parse(text.substr(value_start, i - value_start));
      if (!id) return std::nullopt;
      return std::move(*id);
    }
    if (text[i] != ',') return std::nullopt;
    ++i;
  }
}

// The `id` of a message that is a reply (an id, a result or an error, and
// no method name), else null.
const base::json::Node* reply_id_of(const base::json::Document& doc) {
  const base::json::Node& root = doc.root();
  const base::json::Node* id = find_member(doc, root, "id");
  if (id == nullptr) return nullptr;
  const base::json::Node* method = find_member(doc, root, "method");
  if (method != nullptr && method->type == base::json::Type::String && !method->str().empty()) return nullptr;
  if (find_member(doc, root, "result") == nullptr && find_member(doc, root, "error") == nullptr) return nullptr;
  return id;
}

// Only white space. A message starts with a printable ASCII character, so
// the Unicode tables are consulted only for a line that does not.
bool blank(std::string_view line) {
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') continue;
    if (static_cast<unsigned char>(c) < 0x80) return false;
    return base::unicode::trim(line).empty();
  }
  return true;
}

// Reads and classifies one line of standard input: a request is queued,
// a ping behind a tool call answered, a cancellation applied. False once
// input has ended or failed (the loop has been told).
bool take_line(Shared* shared, LineReader& reader) {
  auto r = reader.next();
  if (r.status == LineReader::Status::Eof) {
    shared->end_input();
    shared->push({Incoming::Kind::Eof});
    return false;
  }
  if (r.status == LineReader::Status::Error) {
    shared->end_input();
    shared->push({Incoming::Kind::Failed, {}, {}, {}, std::strerror(r.error)});
    return false;
  }
  // Zeroed however this ends: the line may be a reply with what the user
  // typed in it.
  struct Wipe {
    std::string& s;
    ~Wipe() { base::secure_zero(s.data(), s.capacity()); }
  } wipe_line{r.line};
  if (!r.oversized && blank(r.line)) return true;

  // A line that cannot be a message at all is answered where its id can
  // still be read, and the session goes on.
  std::optional<std::string> refusal;
  if (r.oversized) {
    refusal = "message longer than " + std::to_string(kMaxLineBytes) + " bytes";
  } else if (!base::unicode::is_valid_utf8(r.line)) {
    refusal = "message is not valid UTF-8";
  }
  if (refusal) {
    log::warn(kTarget, "malformed message on stdin", {{"error", *refusal}});
    std::string lossy = base::unicode::decode_utf8_lossy(r.line);
    Wipe wipe_lossy{lossy};
    if (auto id = salvage_id(lossy)) {
      if (!shared->out.write_line(error_line(*id, {kInvalidRequest, "invalid request: " + *refusal}))) {
        shared->push({Incoming::Kind::Failed, {}, {}, {}, shared->out.error()});
        return false;
      }
    }
    return true;
  }

  if (auto bare = read_bare_tool_call(r.line)) {
    Incoming in{Incoming::Kind::Request, std::move(bare->id), "tools/call"};
    in.bare_tool = std::move(bare->name);
    {
      std::lock_guard lock(shared->mu);
      ++shared->calls_pending;
    }
    shared->push(std::move(in));
    return true;
  }

  if (auto init = read_initialize_call(r.line)) {
    // All the loop reads of its params is whether the client can elicit.
    Incoming in{Incoming::Kind::Request, std::move(init->id), "initialize"};
    if (init->elicitation) in.params = Value::object({{"capabilities", Value::object({{"elicitation", Value(Object{})}})}});
    shared->push(std::move(in));
    return true;
  }

  auto doc = base::json::Document::parse(r.line);
  if (!doc) {
    // The reader's syntax messages name positions, never the text.
    log::warn(kTarget, "malformed JSON on stdin", {{"error", std::string(doc.error().to_string().view())}});
    return true;
  }
  if (const base::json::Node* reply_id = reply_id_of(*doc)) {
    // A reply is never answered: it is the one a request of ours awaits,
    // or it is dropped. It is handed over as it came, never made a Value,
    // so that no plain copy of what it carries is left.
    std::optional<std::uint64_t> number;
    if (reply_id->type == base::json::Type::UInt) number = reply_id->uint_value();
    std::lock_guard lock(shared->mu);
    if (number && shared->awaited_id == *number && !shared->awaited_reply) {
      shared->awaited_reply.emplace(r.line.data(), r.line.size());
      if (shared->wake_waiter) shared->wake_waiter();
    }
    return true;
  }
  auto msg = std::optional<Value>(from_node(*doc, doc->root()));
  const Value* id = msg->find("id");
  std::string method = method_of(*msg);
  if (id == nullptr) {
    log::debug(kTarget, "notification received", {{"method", method}});
    if (method == "notifications/cancelled") {
      const Value* params = msg->find("params");
      const Value* target = params != nullptr ? params->find("requestId") : nullptr;
      if (target == nullptr) return true;
      std::lock_guard lock(shared->mu);
      if (shared->in_flight_id && *shared->in_flight_id == *target) {
        shared->in_flight_cancelled = true;
        // Not yet started: the loop sees the flag before it starts it.
        if (shared->cancel_in_flight) shared->cancel_in_flight();
      } else {
        shared->calls_pending -= std::erase_if(shared->queue, [&](const Incoming& q) {
          return q.kind == Incoming::Kind::Request && q.method == "tools/call" && q.id == *target;
        });
      }
    }
    return true;
  }
  Incoming in{Incoming::Kind::Request, *id, std::move(method)};
  if (const Value* params = msg->find("params")) in.params = *params;
  if (in.method == "ping") {
    std::unique_lock lock(shared->mu);
    if (shared->calls_pending > 0) {
      // A tool call may keep the loop for long: the client is owed an
      // answer now. Otherwise the ping keeps its place in the queue.
      lock.unlock();
      if (!shared->out.write_line(success_line(in.id, Value(Object{})))) {
        shared->push({Incoming::Kind::Failed, {}, {}, {}, shared->out.error()});
        return false;
      }
      return true;
    }
  }
  if (in.method == "tools/call") {
    std::lock_guard lock(shared->mu);
    ++shared->calls_pending;
  }
  shared->push(std::move(in));
  return true;
}

// The reader thread: every line off standard input, classified.
void read_input(std::shared_ptr<Shared> shared, std::shared_ptr<LineReader> reader) {
  while (take_line(shared.get(), *reader)) {
  }
}

// The server's own requests to the client, answered through the reader.
class ReaderChannel final : public ClientChannel {
 public:
  explicit ReaderChannel(Shared& shared) : shared_(shared) {}

  bool input_ended() override {
    std::lock_guard lock(shared_.mu);
    return shared_.input_ended;
  }

  asio::awaitable<std::expected<base::SecretString, RpcError>> request(std::uint64_t id, std::string line) override {
    auto executor = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(executor);
    const auto deadline = std::chrono::steady_clock::now() + kReplyTimeout;
    {
      std::lock_guard lock(shared_.mu);
      shared_.awaited_id = id;
      shared_.awaited_reply.reset();
      shared_.wake_waiter = [executor, timer] { asio::post(executor, [timer] { timer->cancel(); }); };
    }
    struct Done {
      Shared& s;
      ~Done() {
        std::lock_guard lock(s.mu);
        s.awaited_id.reset();
        s.awaited_reply.reset();
        s.wake_waiter = nullptr;
      }
    } done{shared_};
    if (!shared_.out.write_line(std::move(line))) co_return std::unexpected(RpcError::internal(shared_.out.error()));
    for (;;) {
      {
        std::lock_guard lock(shared_.mu);
        if (shared_.awaited_reply) co_return std::move(*shared_.awaited_reply);
        if (shared_.input_ended)
          co_return std::unexpected(RpcError::internal("stdin closed while awaiting elicitation response"));
      }
      if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
        co_return std::unexpected(RpcError::internal("cancelled while awaiting elicitation response"));
      if (std::chrono::steady_clock::now() >= deadline)
        co_return std::unexpected(RpcError::internal("no elicitation response in time"));
      timer->expires_at(deadline);
      std::error_code ec;
      co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }

 private:
  // A user who never answers does not hold the server for ever.
  static constexpr std::chrono::minutes kReplyTimeout{10};
  Shared& shared_;
};

// The tool call in flight has ended: true when it was cancelled.
bool end_call(Shared& shared) {
  std::lock_guard lock(shared.mu);
  const bool cancelled = shared.in_flight_cancelled;
  --shared.calls_pending;
  shared.in_flight_id.reset();
  shared.cancel_in_flight = nullptr;
  return cancelled;
}

// Runs one tools/call to its end, or until the client cancels it; nothing
// when it was cancelled.
std::optional<ToolResult> run_tool_call(Shared& shared, ServerState& state, const Incoming& in) {
  if (!shared.io) shared.io.emplace(1);
  asio::io_context& io = *shared.io;
  io.restart();
  auto signal = std::make_shared<asio::cancellation_signal>();
  auto cancel = [&io, signal] { asio::post(io, [signal] { signal->emit(asio::cancellation_type::all); }); };
  bool cancelled_early = false;
  {
    std::lock_guard lock(shared.mu);
    cancelled_early = shared.in_flight_cancelled;
    if (!cancelled_early) shared.cancel_in_flight = cancel;
  }
  if (cancelled_early) {
    // Cancelled before it started: it never runs.
    end_call(shared);
    return std::nullopt;
  }
  std::optional<ToolResult> out;
  std::exception_ptr failure;
  asio::co_spawn(io, tools_call(state, call_params(in)),
                 asio::bind_cancellation_slot(signal->slot(), [&](std::exception_ptr e, ToolResult r) {
                   failure = e;
                   out = std::move(r);
                 }));
  io.run();
  // A cancelled call ends by throwing at its next wait; that is expected.
  if (end_call(shared)) return std::nullopt;
  if (failure) std::rethrow_exception(failure);
  return out;
}

// Runs a tools/call of a tool with a plain form on this thread. While it
// waits on the daemon, input goes on being read: here, through `reader`,
// before the reader thread is started (pings answered, cancellations
// applied, requests queued); else the reader thread wakes the wait when it
// cancels the call. False when the tool has no plain form or the daemon
// could not be reached (nothing has happened: run_tool_call takes it);
// else `out` holds the result, or nothing when the call was cancelled.
bool run_plain_call(Shared& shared, ServerState& state, const Incoming& in, LineReader* reader,
                    std::optional<ToolResult>& out) {
  if (!shared.plain_options) {
    shared.plain_options.emplace();
    // It reads the client's input meanwhile: never dumpable for it.
    shared.plain_options->peer_check_window = false;
  }
  ipc::ClientOptions wait = *shared.plain_options;
  auto cancelled = [&shared] {
    std::lock_guard lock(shared.mu);
    return shared.in_flight_cancelled;
  };
  if (reader != nullptr) {
    // No reader thread yet: this thread alone reads and ends the input.
    // Lines already held are taken first: poll sees only what is unread.
    auto take_held = [&shared, reader] {
      while (!shared.input_ended && reader->ready()) {
        if (!take_line(&shared, *reader)) return false;
      }
      return !shared.input_ended;
    };
    if (take_held()) {
      wait.watch_fd = reader->fd();
      wait.on_watch = [&shared, reader, take_held, cancelled] {
        const bool more = take_line(&shared, *reader) && take_held();
        if (cancelled()) return ipc::ClientOptions::Watch::Drop;
        return more ? ipc::ClientOptions::Watch::Continue : ipc::ClientOptions::Watch::Unwatch;
      };
    }
  } else {
    if (shared.cancel_fd < 0) shared.cancel_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (shared.cancel_fd >= 0) {
      const int fd = shared.cancel_fd;
      wait.watch_fd = fd;
      wait.on_watch = [fd, cancelled] {
        std::uint64_t count = 0;
        (void)::read(fd, &count, sizeof count);
        return cancelled() ? ipc::ClientOptions::Watch::Drop : ipc::ClientOptions::Watch::Continue;
      };
    }
  }
  bool cancelled_early = false;
  {
    std::lock_guard lock(shared.mu);
    cancelled_early = shared.in_flight_cancelled;
    if (!cancelled_early && reader == nullptr && shared.cancel_fd >= 0) {
      const int fd = shared.cancel_fd;
      shared.cancel_in_flight = [fd] {
        const std::uint64_t one = 1;
        (void)::write(fd, &one, sizeof one);
      };
    }
  }
  if (cancelled_early) {
    // Cancelled before it started: it never runs.
    end_call(shared);
    out.reset();
    return true;
  }
  auto r = in.bare_tool ? plain_tools_call_bare(state, *in.bare_tool, wait) : plain_tools_call(state, in.params, wait);
  if (!r) {
    std::lock_guard lock(shared.mu);
    shared.cancel_in_flight = nullptr;
    return false;
  }
  if (end_call(shared)) {
    out.reset();
  } else {
    out = std::move(*r);
  }
  return true;
}

}  // namespace

Value initialize_result() {
  return Value::object({
      // Elicitation is the client's capability to declare, not ours.
      {"capabilities", Value::object({{"tools", Value::object({{"listChanged", false}})}})},
      {"instructions", tools::instructions()},
      {"protocolVersion", kProtocolVersion},
      {"serverInfo", Value::object({{"name", "vantrel"}, {"title", "Vantrel"}, {"version", "1.8.0"}})},
  });
}

std::string initialize_line(const Value& id) {
  // The result is the same in every session: written straight, without the
  // value tree and the sort that success_line would spend on it, which were
  // a fifth of the server's start. A test holds the two forms equal.
  const std::string_view instructions = tools::instructions_json();
  std::string line;
  line.reserve(instructions.size() + 512);
  line += R"({"id":)";
  line += to_compact(id);
  line += R"(,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},"instructions":)";
  line += instructions;
  line += R"(,"protocolVersion":")";
  line += kProtocolVersion;
  line += R"(","serverInfo":{"name":"vantrel","title":"Vantrel","version":"1.8.0"}}})";
  return line;
}

Value tools_list_result() {
  Array entries;
  for (const auto& def : tools::tool_defs()) entries.push_back(tools::published_entry(def));
  return Value::object({{"tools", Value(std::move(entries))}});
}

int serve(ServerState& state, int in_fd, int out_fd) {
  auto shared = std::make_shared<Shared>(out_fd);
  auto reader = std::make_shared<LineReader>(in_fd);
  ReaderChannel channel(*shared);
  state.client = &channel;
  struct Detach {
    ServerState& s;
    ~Detach() { s.client = nullptr; }
  } detach{state};
  // Until the first tool call without a plain form this thread reads for
  // itself: nothing but a plain call (which reads beside it) keeps it from
  // the next line, and a session that never calls another tool (or a
  // start-up probe) needs no second thread.
  bool reader_started = false;
  for (;;) {
    if (!reader_started) {
      bool more = true;
      while (more && shared->queue_empty()) more = take_line(shared.get(), *reader);
    }
    Incoming in = shared->pop();
    if (in.kind == Incoming::Kind::Eof) return 0;
    if (in.kind == Incoming::Kind::Failed) {
      std::fprintf(stderr, "Error: %s\n", in.error.c_str());
      return 1;
    }
    std::optional<Line> line;
    if (in.method == "ping") {
      line = success_line(in.id, Value(Object{}));
    } else if (in.method == "shutdown") {
      line = success_line(in.id, Value());
    } else if (in.method == "initialize") {
      const Value* caps = in.params.find("capabilities");
      const Value* elicitation = caps != nullptr ? caps->find("elicitation") : nullptr;
      state.client_elicitation = elicitation != nullptr && elicitation->is_object();
      line = initialize_line(in.id);
    } else if (in.method == "tools/list") {
      line = success_line(in.id, tools_list_result());
    } else if (in.method == "tools/call") {
      std::optional<ToolResult> r;
      if (!run_plain_call(*shared, state, in, reader_started ? nullptr : reader.get(), r)) {
        if (!reader_started) {
          // A call may wait long: from now on input is read beside it, so
          // that pings are answered and cancellations arrive.
          std::thread(read_input, shared, reader).detach();
          reader_started = true;
        }
        r = run_tool_call(*shared, state, in);
      }
      if (r) line = *r ? success_line(in.id, std::move(**r)) : error_line(in.id, r->error());
    } else {
      line = error_line(in.id, {kMethodNotFound, "method not found: " + in.method});
    }
    if (line && !shared->out.write_line(std::move(*line))) {
      std::fprintf(stderr, "Error: %s\n", shared->out.error().c_str());
      return 1;
    }
  }
}

namespace {

constexpr std::string_view kHelp =
    "vantrel 1.8.0\n"
    "\n"
    "MCP stdio server for Vantrel. Invoked by Claude Code via `.mcp.json`; reads JSON-RPC from stdin and writes "
    "responses to stdout.\n"
    "\n"
    "Flags:\n"
    "  --version, -V    Print version and exit.\n"
    "  --help, -h       Show this message.\n"
    "  --dump-tools-md  Print docs/mcp-api.md content generated from the tool definitions.\n";

int print(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) return 1;
  return 0;
}

}  // namespace

int mcp_main(int argc, char** argv) {
  if (argc > 1) {
    const std::string_view arg = argv[1];
    if (arg == "--version" || arg == "-V") return print(std::string(kVersionLine) + "\n");
    if (arg == "--help" || arg == "-h") return print(kHelp);
    if (arg == "--dump-tools-md") return print(reference_document());
    std::fprintf(stderr, "vantrel: unknown argument: %s\n", base::unicode::decode_utf8_lossy(arg).c_str());
    return 2;
  }
  keep_large_buffers_in_heap();
  log::init("TRESK_LOG", log::Level::info);
  ServerState state;
  state.socket_path = settle_socket_path();
  // The path is made for the event only when it is written.
  if (log::enabled(log::Level::info, kTarget))
    log::info(kTarget, "tresk-mcp starting", {{"socket", std::filesystem::path(state.socket_path)}});
  return serve(state, STDIN_FILENO, STDOUT_FILENO);
}

}  // namespace tresk::mcp
