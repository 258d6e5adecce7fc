#include "tcp/probe_lanes.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <utility>

#include "error/panic.hpp"
#include "runtime/parked_waiter.hpp"

namespace zelkor::tcp {
namespace {

using Executor = asio::io_context::executor_type;
using Op = EndpointProbeOp<Executor>;

// Probes a lane starts in one turn before it lets the other work of its worker run.
constexpr std::uint64_t kProbesPerTurn = 32;
// Probe objects a lane keeps once none of them is in use.
constexpr std::size_t kSpareSlots = 256;

class Batch;
class Lane;

// One lane's part of one batch. Only its lane touches it while the batch runs, but for the
// permits handed to it from other threads.
struct Share {
  Share(Batch& batch, Lane& lane) : batch(batch), lane(lane) {}
  Batch& batch;
  Lane& lane;
  std::atomic<std::uint64_t> granted{0};                       // permits handed to the lane and not taken up yet
  std::vector<std::pair<std::uint64_t, DeviceMatch>> matches;  // with their completion stamps
};

// A batch: its settings, its targets and the count of its tasks, shared by the waiting coroutine
// and its lanes. It waits in the semaphore as one claimant for all of its queued tasks.
class Batch final : public rt::Semaphore::Claimant, public std::enable_shared_from_this<Batch> {
 public:
  Batch(EndpointProbe probe, std::shared_ptr<rt::Semaphore> permits, CancelFlag token,
        std::vector<net::SweepTarget> targets, std::size_t max_tasks)
      : probe(std::move(probe)),
        permits(std::move(permits)),
        targets(std::move(targets)),
        token_(std::move(token)),
        max_tasks_(std::max<std::size_t>(max_tasks, 1)) {}

  // The first tasks, spawned by the waiting coroutine: as many as the window holds, each after a
  // look at the token.
  std::size_t spawn_first() {
    std::size_t count = 0;
    while (count < std::min(targets.size(), max_tasks_) && !is_cancelled(token_)) ++count;
    if (count < std::min(targets.size(), max_tasks_)) stopped_ = true;
    spawned_.store(count, std::memory_order_relaxed);
    outstanding_.store(count + 1, std::memory_order_relaxed);  // one more until the permits are out
    return count;
  }

  // A task ended and left room in the window: spawns the next target unless the token is set,
  // no target is left or the batch was aborted, and queues it for a permit. Returns the permit
  // it took at once, if any.
  std::uint64_t spawn_next() {
    if (spawned_.load(std::memory_order_relaxed) == targets.size()) return 0;
    // Under the lock an aborted batch, which has left the semaphore's queue, never joins it again.
    std::lock_guard lock(spawn_mutex_);
    const std::size_t count = spawned_.load(std::memory_order_relaxed);
    if (count == targets.size() || stopped_ || aborted_.load(std::memory_order_relaxed)) return 0;
    if (is_cancelled(token_)) {
      stopped_ = true;
      return 0;
    }
    spawned_.store(count + 1, std::memory_order_relaxed);
    outstanding_.fetch_add(1, std::memory_order_relaxed);
    return permits->claim(*this, 1);
  }

  // The next spawned target to start; only called with a permit for a queued task.
  const net::SweepTarget& next_target() { return targets[next_.fetch_add(1, std::memory_order_relaxed)]; }

  // Under the semaphore's lock: the permit goes to the lanes in turn.
  void granted() override { give(*shares[turn_.fetch_add(1, std::memory_order_relaxed) % shares.size()], 1); }

  // Hands `count` permits to `share`'s lane, which takes them up in a handler of its own.
  void give(Share& share, std::uint64_t count);

  // One task ended, or the waiting coroutine has handed out the first permits; the last of them
  // wakes the coroutine.
  void ended() {
    if (outstanding_.fetch_sub(1, std::memory_order_acq_rel) == 1) wake();
  }

  // The waiting coroutine went away: no queued task starts, the probes under way stop and every
  // permit goes back.
  void abort();
  bool aborted() const noexcept { return aborted_.load(std::memory_order_relaxed); }

  const EndpointProbe probe;
  const std::shared_ptr<rt::Semaphore> permits;
  const std::vector<net::SweepTarget> targets;
  std::vector<std::unique_ptr<Share>> shares;  // set before the first permit is handed out
  std::atomic<std::uint64_t> stamps{0};

  // The waiting coroutine's slot (rt::park_in_slot).
  std::mutex mutex;
  bool done = false;
  std::shared_ptr<rt::ParkedWaiter> waiter;

 private:
  void wake() {
    std::shared_ptr<rt::ParkedWaiter> woken;
    {
      std::lock_guard lock(mutex);
      done = true;
      woken = std::move(waiter);
    }
    if (woken) woken->complete();
  }

  const CancelFlag token_;
  const std::size_t max_tasks_;
  std::mutex spawn_mutex_;
  std::atomic<std::size_t> spawned_{0};  // changed under spawn_mutex_
  bool stopped_ = false;                 // the token was seen set: nothing more is spawned
  std::atomic<std::size_t> next_{0};
  // Tasks spawned and not ended, and one more while the waiting coroutine hands out permits.
  std::atomic<std::uint64_t> outstanding_{0};
  std::atomic<bool> aborted_{false};
  std::atomic<std::size_t> turn_{0};
};

// The probing of one worker context, kept with the context for its lifetime: the probe objects
// it needs, and one deadline queue for all of them.
class Lane final : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit Lane(asio::execution_context& context)
      : service(context),
        executor_(static_cast<asio::io_context&>(context).get_executor()),
        handler_lock_(asio::has_service<rt::RunByOneThread>(context) ? nullptr : &mutex_),
        deadlines_(rt::DeadlineQueue<Executor>::make(executor_, handler_lock_)) {}

  static Lane& of(asio::io_context& context) { return asio::use_service<Lane>(context); }

  const Executor& executor() const noexcept { return executor_; }

  // Takes up the permits handed to `share`.
  void take_up(Share& share) {
    const auto lock = lock_handlers();
    start_tasks(share, share.granted.exchange(0, std::memory_order_acquire));
  }

  // Stops `share`'s probes under way.
  void abort(Share& share) {
    const auto lock = lock_handlers();
    for (const auto& slot : slots_) {
      if (slot->share == &share && slot->op.busy()) slot->op.abort();
    }
  }

 private:
  struct Slot final : Op::Listener {
    explicit Slot(Lane& lane) : lane(lane), op(lane.executor_, *lane.deadlines_, *this, lane.handler_lock_) {}
    void probe_ended(Op&, Op::Outcome outcome) override { lane.ended(*this, std::move(outcome)); }

    Lane& lane;
    Share* share = nullptr;
    std::shared_ptr<Batch> keep;  // the batch of a probe that waits
    Op op;
  };

  void shutdown() override {
    slots_.clear();
    free_.clear();
    deadlines_.reset();
  }

  std::unique_lock<std::mutex> lock_handlers() {
    return handler_lock_ != nullptr ? std::unique_lock(*handler_lock_) : std::unique_lock<std::mutex>();
  }

  // Starts one task per permit; a permit whose probe ends at once goes on to the next task.
  void start_tasks(Share& share, std::uint64_t permits) {
    Batch& batch = share.batch;
    for (std::uint64_t turn = 0; permits > 0; ++turn) {
      if (batch.aborted()) {
        for (; permits > 0; --permits) batch.permits->release();
        return;
      }
      if (turn == kProbesPerTurn) {
        batch.give(share, permits);
        return;
      }
      Slot& slot = take_slot(share);
      std::optional<Op::Outcome> outcome = slot.op.start(batch.probe, batch.next_target(), nullptr);
      if (!outcome) {
        slot.keep = batch.shared_from_this();
        --permits;
        continue;
      }
      free_.push_back(&slot);
      permits += task_ended(share, std::move(*outcome));
      --permits;
    }
  }

  // A probe that waited has ended.
  void ended(Slot& slot, Op::Outcome outcome) {
    Share& share = *slot.share;
    const std::shared_ptr<Batch> keep = std::move(slot.keep);  // released last
    free_.push_back(&slot);
    if (const std::uint64_t permits = task_ended(share, std::move(outcome)); permits > 0) start_tasks(share, permits);
    if (free_.size() == slots_.size() && slots_.size() > kSpareSlots) {
      // Not here: the slot whose handler runs this is among them.
      asio::post(executor_, [this] { trim(); });
    }
  }

  // Records a task's outcome, spawns the next one into the window it leaves and passes its
  // permit on. Returns the permits for tasks of the batch that this lane now starts: the same
  // one while the batch is the longest waiter, and one the semaphore had free for a task
  // spawned here.
  static std::uint64_t task_ended(Share& share, Op::Outcome outcome) {
    Batch& batch = share.batch;
    if (outcome) share.matches.emplace_back(batch.stamps.fetch_add(1, std::memory_order_relaxed), std::move(*outcome));
    std::uint64_t permits = batch.spawn_next();
    if (batch.permits->pass_on(batch)) ++permits;
    batch.ended();
    return permits;
  }

  Slot& take_slot(Share& share) {
    Slot* slot = nullptr;
    if (free_.empty()) {
      slot = slots_.emplace_back(std::make_unique<Slot>(*this)).get();
    } else {
      slot = free_.back();
      free_.pop_back();
    }
    slot->share = &share;
    return *slot;
  }

  // Lets go of the probe objects beyond the spare ones once none is in use.
  void trim() {
    const auto lock = lock_handlers();
    if (free_.size() != slots_.size() || slots_.size() <= kSpareSlots) return;
    slots_.resize(kSpareSlots);
    free_.clear();
    for (const auto& slot : slots_) free_.push_back(slot.get());
  }

  Executor executor_;
  std::mutex mutex_;
  std::mutex* handler_lock_;  // &mutex_ when several threads run the context
  std::shared_ptr<rt::DeadlineQueue<Executor>> deadlines_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<Slot*> free_;
};

asio::execution_context::id Lane::id;

void Batch::give(Share& share, std::uint64_t count) {
  if (share.granted.fetch_add(count, std::memory_order_release) != 0) return;  // a take-up is on its way
  asio::post(share.lane.executor(), [keep = shared_from_this(), &share] { share.lane.take_up(share); });
}

void Batch::abort() {
  {
    std::lock_guard lock(spawn_mutex_);
    aborted_.store(true, std::memory_order_relaxed);
  }
  permits->withdraw(*this);
  for (const auto& share : shares) {
    asio::post(share->lane.executor(), [keep = shared_from_this(), &share = *share] { share.lane.abort(share); });
  }
}

// Aborts the batch unless it ended: the waiting coroutine is gone.
struct AbortUnlessDone {
  ~AbortUnlessDone() {
    bool done = false;
    {
      std::lock_guard lock(batch->mutex);
      done = batch->done;
    }
    if (!done) batch->abort();
  }
  std::shared_ptr<Batch> batch;
};

}  // namespace

asio::awaitable<std::vector<DeviceMatch>> probe_on_lanes(const rt::ExecutorSource& workers, EndpointProbe probe,
                                                         std::shared_ptr<rt::Semaphore> permits, CancelFlag token,
                                                         std::vector<net::SweepTarget> targets,
                                                         std::size_t max_tasks) {
  auto batch = std::make_shared<Batch>(std::move(probe), std::move(permits), std::move(token), std::move(targets),
                                       max_tasks);
  const std::size_t spawned = batch->spawn_first();
  std::vector<DeviceMatch> matches;
  if (spawned == 0) co_return matches;

  const std::span<asio::io_context* const> contexts = workers.contexts();
  if (contexts.empty()) throw Panic("a batch of probes needs the io_contexts of its workers");
  const std::size_t lanes = std::min(contexts.size(), spawned);
  // Batches smaller than the worker count start on the workers in turn.
  static std::atomic<std::size_t> first_lane{0};
  const std::size_t first = first_lane.fetch_add(lanes, std::memory_order_relaxed);
  for (std::size_t i = 0; i < lanes; ++i) {
    batch->shares.push_back(std::make_unique<Share>(*batch, Lane::of(*contexts[(first + i) % contexts.size()])));
  }
  const AbortUnlessDone guard{batch};
  // The permits free now are spread evenly; later ones go to the lanes in turn.
  const std::uint64_t at_once = batch->permits->claim(*batch, spawned);
  for (std::size_t i = 0; i < lanes; ++i) {
    if (const std::uint64_t share = at_once / lanes + (i < at_once % lanes ? 1 : 0); share > 0) {
      batch->give(*batch->shares[i], share);
    }
  }
  batch->ended();
  co_await rt::park_in_slot(batch, [raw = batch.get()] { return raw->done; });

  std::vector<std::pair<std::uint64_t, DeviceMatch>> stamped;
  for (const auto& share : batch->shares) {
    std::move(share->matches.begin(), share->matches.end(), std::back_inserter(stamped));
  }
  std::sort(stamped.begin(), stamped.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  matches.reserve(stamped.size());
  for (auto& [stamp, match] : stamped) matches.push_back(std::move(match));
  co_return matches;
}

}  // namespace zelkor::tcp
