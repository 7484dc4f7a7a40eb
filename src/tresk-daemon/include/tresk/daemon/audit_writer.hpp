#pragma once
// The daemon's one way into its audit log: appends from every task, taken
// in the order they arrive and written in groups.
//
// The task that finds the writer idle writes its own entry at once, on its
// own worker thread. Entries that arrive while a write is under way queue;
// when it ends, the first of them writes itself and all the others queued
// behind it as consecutive records with one write and one flush
// (AuditLog::append_all). So concurrent appends share a flush, yet every
// caller resumes only once its own entry is written, and flushed when the
// log flushes every record: an entry is durable before its caller goes on
// (and, for an egress entry, before the value leaves).
//
// A log that flushes only on rotation has nothing to share: there each
// append writes its entry itself, in the log's order, and returns when it
// is in the file, without waking or waiting for anyone.
//
// The writer takes no other lock than its own short queue mutex and the
// log's, so audit entries never wait behind the state lock, nor it behind
// them. Waiting callers give their worker thread back.

#include <cstddef>
#include <expected>
#include <mutex>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "tresk/audit/audit_log.hpp"
#include "tresk/proto/audit_entry.hpp"

namespace tresk::daemon {

class AuditWriter {
 public:
  // `flushes_each_record`: the log flushes after every record it writes,
  // so concurrent appends are grouped to share the flush. Without it each
  // caller writes its own entry under the log's mutex, on its own thread.
  explicit AuditWriter(audit::AuditLog log, bool flushes_each_record = true)
      : grouped_(flushes_each_record), log_(std::move(log)) {}
  ~AuditWriter();
  AuditWriter(const AuditWriter&) = delete;
  AuditWriter& operator=(const AuditWriter&) = delete;

  // Completes once `entry` is in the log, or with the reason it is not (as
  // AuditLog::append). `entry` must stay alive until then.
  asio::awaitable<std::expected<void, audit::AuditError>> append(const proto::AuditEntry& entry);

  // The log, for reading (its readers take the log's own lock).
  const audit::AuditLog& log() const noexcept { return log_; }

  // Appends queued right now (a snapshot, for tests).
  std::size_t queued() const;

  // Takes every queued append off the queue and frees its waker without
  // resuming its caller. For an exit whose event loops are stopped: freed
  // while they all still exist, no waker outlives its loop.
  void discard_waiting() noexcept;

 private:
  // Resumes a queued append: `lead` when it is to write the next group,
  // otherwise its result is set. The waker deletes itself.
  struct Waker {
    virtual void wake(bool lead) noexcept = 0;
    // Frees the waker without resuming its caller.
    virtual void discard() noexcept = 0;

   protected:
    ~Waker() = default;
  };
  template <class Handler>
  struct WakerFor;

  struct Ticket {
    const proto::AuditEntry* entry = nullptr;
    std::expected<void, audit::AuditError> result;
    Waker* waker = nullptr;
    Ticket* next = nullptr;
  };

  // Whether the caller may write now; otherwise it must queue.
  bool try_lead();
  // Queues the ticket, or resumes it at once as the writer when the writer
  // went idle meanwhile.
  void enqueue(Ticket& ticket);
  template <class Token>
  auto async_wait(Ticket& ticket, Token&& token);
  // Writes `own` and everything queued behind it, resumes their callers and
  // hands the writer on to the first that queued meanwhile.
  void write_group(Ticket& own);

  const bool grouped_;
  mutable std::mutex mutex_;
  bool writing_ = false;  // a caller is writing a group
  Ticket* head_ = nullptr;
  Ticket* tail_ = nullptr;
  // The writer's scratch, reused by each group (one writer at a time).
  std::vector<Ticket*> group_;
  std::vector<const proto::AuditEntry*> entries_;
  std::vector<std::expected<void, audit::AuditError>> results_;
  audit::AuditLog log_;
};

}  // namespace tresk::daemon
