/*
 * Writes audit entries in groups, so callers arriving during a write share the next one. A caller
 * that finds no write under way leads: it writes its own entry with those queued, then wakes their
 * owners with the results. Entries queued meanwhile go to a new leader, the head of the queue, and
 * writing_ stays true across that handover. Queued tickets live in their suspended callers'
 * frames. mutex_ guards the list and writing_, while only the leader touches group_, entries_ and
 * results_.
 */
#include "tresk/daemon/audit_writer.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>

namespace tresk::daemon {

template <class Handler>
struct AuditWriter::WakerFor final : AuditWriter::Waker {
  using WorkExecutor = decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                                             asio::execution::outstanding_work.tracked));

  WakerFor(Handler h, WorkExecutor w) : handler(std::move(h)), work(std::move(w)) {}

  // The posted function owns the waker: when the executor is shut down
  // before running it, the waker and the suspended caller it holds are
  // destroyed with it instead of leaking.
  void wake(bool lead) noexcept override {
    asio::post(work, [self = std::unique_ptr<WakerFor>(this), lead]() mutable {
      // Moved out first, so the waker is freed before the caller runs on.
      Handler h = std::move(self->handler);
      self.reset();
      std::move(h)(lead);
    });
  }

  void discard() noexcept override { delete this; }

  Handler handler;
  WorkExecutor work;
};

template <class Token>
auto AuditWriter::async_wait(Ticket& ticket, Token&& token) {
  return asio::async_initiate<Token, void(bool)>(
      [this, &ticket](auto handler) {
        using Handler = decltype(handler);
        // Tracked work keeps an io_context's run() from returning while the caller is merely
        // queued and nothing is posted for it.
        auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        ticket.waker = new WakerFor<Handler>(std::move(handler), std::move(work));
        this->enqueue(ticket);
      },
      token);
}

asio::awaitable<std::expected<void, audit::AuditError>> AuditWriter::append(const proto::AuditEntry& entry) {
  if (!grouped_) co_return log_.append(entry);
  Ticket ticket;
  ticket.entry = &entry;
  if (!try_lead()) {
    const bool lead = co_await async_wait(ticket, asio::use_awaitable);
    if (!lead) co_return std::move(ticket.result);
  }
  write_group(ticket);
  co_return std::move(ticket.result);
}

AuditWriter::~AuditWriter() { discard_waiting(); }

void AuditWriter::discard_waiting() noexcept {
  // Callers still queued when the daemon ends are never resumed; their
  // wakers are freed, the wakers first taken off the queue.
  std::vector<Waker*> left;
  {
    std::lock_guard lock(mutex_);
    for (Ticket* t = head_; t != nullptr; t = t->next) left.push_back(std::exchange(t->waker, nullptr));
    head_ = tail_ = nullptr;
  }
  for (Waker* w : left) {
    if (w != nullptr) w->discard();
  }
}

bool AuditWriter::try_lead() {
  std::lock_guard lock(mutex_);
  if (writing_) return false;
  writing_ = true;
  return true;
}

void AuditWriter::enqueue(Ticket& ticket) {
  {
    std::lock_guard lock(mutex_);
    // Checked again, as the leader may have finished since try_lead failed. Queued then, this
    // ticket would have nobody to wake it; instead its caller is woken as leader.
    if (writing_) {
      ticket.next = nullptr;
      if (tail_ != nullptr) {
        tail_->next = &ticket;
      } else {
        head_ = &ticket;
      }
      tail_ = &ticket;
      return;
    }
    writing_ = true;
  }
  std::exchange(ticket.waker, nullptr)->wake(true);
}

// Called only by the leader. If A leads while B and C are queued, one append carries A, B, C; a D
// that arrives during it stays queued and leads next.
void AuditWriter::write_group(Ticket& own) {
  group_.clear();
  group_.push_back(&own);
  {
    std::lock_guard lock(mutex_);
    for (Ticket* t = head_; t != nullptr; t = t->next) group_.push_back(t);
    head_ = tail_ = nullptr;
  }
  entries_.clear();
  for (Ticket* t : group_) entries_.push_back(t->entry);
  results_.resize(group_.size());
  log_.append_all(entries_, results_);
  for (std::size_t i = 0; i < group_.size(); ++i) group_[i]->result = std::move(results_[i]);

  // A woken caller's ticket dies with its frame: nothing of it is touched
  // after its wake.
  for (std::size_t i = 1; i < group_.size(); ++i) std::exchange(group_[i]->waker, nullptr)->wake(false);
  Ticket* next = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (head_ == nullptr) {
      writing_ = false;
    } else {
      next = head_;
      // The next leader leaves the queue here because write_group adds its own ticket itself; left
      // in, its entry would be written twice.
      head_ = next->next;
      if (head_ == nullptr) tail_ = nullptr;
    }
  }
  if (next != nullptr) std::exchange(next->waker, nullptr)->wake(true);
}

std::size_t AuditWriter::queued() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const Ticket* t = head_; t != nullptr; t = t->next) ++n;
  return n;
}

}  // namespace tresk::daemon
