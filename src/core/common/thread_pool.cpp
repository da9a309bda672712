// The pool's threads: run() published with atomics (an epoch the idle threads watch, a count
// of the threads inside it), submitted jobs in a queue under one lock; slices taken with
// atomic counters.
#include "common/thread_pool.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelto {

namespace {

void relax() {
#if defined(__SSE2__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// How long an idle worker keeps looking for work before it sleeps, and the caller of run()
// looks for the end of its job before it sleeps: about the gap between two calls of a batch
// object stepped in a loop, and less than a wake-up costs on a busy host.
constexpr auto SPIN_TIME = std::chrono::microseconds(50);

// Spins until `done()` or SPIN_TIME has passed; true when done.
template <typename Done>
bool spin_until(Done&& done) {
    const auto until = std::chrono::steady_clock::now() + SPIN_TIME;
    for (int round = 0;; ++round) {
        if (done()) return true;
        relax();
        if ((round & 63) == 63 && std::chrono::steady_clock::now() >= until) return done();
    }
}

}  // namespace

std::vector<int> ThreadPool::affinity_cpus() {
    std::vector<int> cpus;
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
        }
    }
#endif
    if (cpus.empty()) {
        const unsigned count = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned cpu = 0; cpu < count; ++cpu) cpus.push_back(static_cast<int>(cpu));
    }
    return cpus;
}

ThreadPool::ThreadPool(std::size_t workers, int first_cpu) {
    std::vector<int> cpus;
    if (first_cpu >= 0) cpus = affinity_cpus();
    cursors_ = std::vector<Cursor>(workers + 1);
    then_cursors_ = std::vector<Cursor>(workers + 1);
    slots_ = std::vector<Slot>(workers + 1);
    threads_.reserve(workers);
    try {
        for (std::size_t k = 1; k <= workers; ++k) {
            const int cpu = first_cpu < 0
                                ? -1
                                : cpus[(static_cast<std::size_t>(first_cpu) + k - 1) % cpus.size()];
            threads_.emplace_back([this, k, cpu] { worker_loop(k, cpu); });
        }
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_) thread.join();
        throw;
    }
}

ThreadPool::~ThreadPool() {
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return in_flight_ == 0; });
        stop_ = true;
        stopping_.store(true, std::memory_order_seq_cst);
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void ThreadPool::worker_loop(std::size_t worker, int cpu) {
#if defined(__linux__)
    if (cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        // A mask the system refuses leaves the thread where it was: pinning is a hint.
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    }
#else
    (void)cpu;
#endif
    // Runs are numbered from 1: one published before this thread got going is joined too.
    std::uint64_t seen = 0;
    auto has_work = [&] {
        return epoch_.load(std::memory_order_acquire) != seen ||
               queued_.load(std::memory_order_relaxed) != 0 ||
               stopping_.load(std::memory_order_relaxed);
    };
    for (;;) {
        if (!spin_until(has_work)) {
            // To sleep: counted in sleepers_ before the last look, so that a run() published
            // after that look sees the count and wakes this thread under the lock.
            std::unique_lock lock(mutex_);
            sleepers_.fetch_add(1, std::memory_order_seq_cst);
            wake_.wait(lock, [&] {
                return epoch_.load(std::memory_order_seq_cst) != seen || !queue_.empty() || stop_;
            });
            sleepers_.fetch_sub(1, std::memory_order_relaxed);
        }
        const std::uint64_t epoch = epoch_.load(std::memory_order_acquire);
        if (epoch != seen) {
            seen = epoch;
            join_run(worker, epoch);
            continue;
        }
        Job* job;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                if (stop_) return;
                continue;
            }
            job = queue_.front();
            ++job->helpers;
        }
        const std::size_t items = work(*job, worker);
        std::lock_guard lock(mutex_);
        release(*job, items);
    }
}

void ThreadPool::fail(std::exception_ptr& error, std::atomic<bool>& failed) {
    std::lock_guard lock(mutex_);
    if (!error) error = std::current_exception();
    failed.store(true, std::memory_order_relaxed);
}

std::size_t ThreadPool::take_shares(std::vector<Cursor>& cursors, Call call, void* context,
                                    std::size_t worker) {
    const std::size_t shares = run_threads_, grain = run_grain_;
    std::size_t items = 0;
    for (std::size_t k = 0; k < shares; ++k) {
        Cursor& cursor = cursors[(worker + k) % shares];
        // A look before each take: a share already through is passed over without writing
        // to its line, which every other thread is reading too.
        while (cursor.next.load(std::memory_order_relaxed) < cursor.end) {
            const std::size_t begin = cursor.next.fetch_add(grain, std::memory_order_relaxed);
            if (begin >= cursor.end) break;
            const std::size_t end = std::min(cursor.end, begin + grain);
            items += end - begin;
            if (run_failed_.load(std::memory_order_relaxed)) continue;  // skipped, still taken
            try {
                call(context, begin, end, worker);
            } catch (...) {
                fail(run_error_, run_failed_);
            }
        }
    }
    return items;
}

void ThreadPool::work_shares(std::size_t worker) {
    const std::size_t items = take_shares(cursors_, run_call_, run_context_, worker);
    if (!then_call_) return;
    // The barrier between the phases: the first's items all through, whoever took them.
    if (items) first_done_.fetch_add(items, std::memory_order_acq_rel);
    while (first_done_.load(std::memory_order_acquire) < run_n_) relax();
    take_shares(then_cursors_, then_call_, then_context_, worker);
}

void ThreadPool::join_run(std::size_t worker, std::uint64_t epoch) {
    // Marked inside first, then the look at closed_; the caller closes, then looks at the
    // marks. Either this thread sees the run closed and stays out, or the caller sees it
    // inside and waits for it.
    Slot& slot = slots_[worker];
    slot.run.store(epoch, std::memory_order_seq_cst);
    if (epoch_.load(std::memory_order_seq_cst) == epoch &&
        !closed_.load(std::memory_order_seq_cst) && worker < run_threads_) {
        work_shares(worker);
    }
    slot.run.store(0, std::memory_order_seq_cst);
    if (caller_asleep_.load(std::memory_order_seq_cst)) {
        std::lock_guard lock(mutex_);
        done_.notify_all();
    }
}

std::size_t ThreadPool::work(Job& job, std::size_t worker) {
    std::size_t items = 0;
    for (;;) {
        const std::size_t begin = job.next.fetch_add(job.grain, std::memory_order_relaxed);
        if (begin >= job.n) break;
        const std::size_t end = std::min(job.n, begin + job.grain);
        if (!job.failed.load(std::memory_order_relaxed)) {
            try {
                job.call(job.context, begin, end, worker);
            } catch (...) {
                fail(job.error, job.failed);
            }
        }
        items += end - begin;
    }
    return items;
}

void ThreadPool::release(Job& job, std::size_t items) {
    job.finished += items;
    // Every slice is taken: the job leaves the queue, so that no thread picks it up again.
    const auto at = std::find(queue_.begin(), queue_.end(), &job);
    if (at != queue_.end()) {
        queue_.erase(at);
        queued_.store(queue_.size(), std::memory_order_relaxed);
    }
    if (--job.helpers != 0 || job.finished != job.n) return;
    if (job.error && !submitted_error_) submitted_error_ = job.error;
    job.error = nullptr;
    job.function = nullptr;
    free_.push_back(&job);
    --in_flight_;
    done_.notify_all();
}

void ThreadPool::run_job(Call call, void* context, Call then_call, void* then_context,
                         std::size_t n, std::size_t grain, std::size_t threads) {
    const std::size_t shares = threads;
    for (std::size_t k = 0; k < shares; ++k) {
        cursors_[k].next.store(n * k / shares, std::memory_order_relaxed);
        cursors_[k].end = n * (k + 1) / shares;
        if (then_call) {
            then_cursors_[k].next.store(n * k / shares, std::memory_order_relaxed);
            then_cursors_[k].end = n * (k + 1) / shares;
        }
    }
    run_call_ = call;
    run_context_ = context;
    then_call_ = then_call;
    then_context_ = then_context;
    run_n_ = n;
    first_done_.store(0, std::memory_order_relaxed);
    run_grain_ = grain;
    run_threads_ = threads;
    run_failed_.store(false, std::memory_order_relaxed);
    run_error_ = nullptr;
    // Published: what the joining threads read is written above, before these stores.
    closed_.store(false, std::memory_order_seq_cst);
    epoch_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) != 0) {
        std::lock_guard lock(mutex_);
        wake_.notify_all();
    }
    work_shares(0);
    // Every slice is taken once this thread is through them all; the threads still inside
    // are running their last ones.
    closed_.store(true, std::memory_order_seq_cst);
    // Every thread out, whatever run it marked: one that read the counter of the last run
    // late may have passed its look at closed_ just after this run reopened it (before the
    // counter moved on), and is then inside this run under the last run's mark.
    auto out = [&] {
        for (std::size_t k = 1; k < slots_.size(); ++k) {
            if (slots_[k].run.load(std::memory_order_seq_cst) != 0) return false;
        }
        return true;
    };
    if (!spin_until(out)) {
        std::unique_lock lock(mutex_);
        caller_asleep_.store(true, std::memory_order_seq_cst);
        done_.wait(lock, out);
        caller_asleep_.store(false, std::memory_order_relaxed);
    }
    if (run_error_) {
        std::exception_ptr error = std::exchange(run_error_, nullptr);
        std::rethrow_exception(error);
    }
}

void ThreadPool::submit(std::size_t n,
                        std::function<void(std::size_t, std::size_t, std::size_t)> fn,
                        std::size_t grain) {
    if (threads_.empty()) throw std::logic_error("ThreadPool::submit() needs a worker");
    if (n == 0) return;
    {
        std::lock_guard lock(mutex_);
        Job* job;
        if (free_.empty()) {
            job = &spare_.emplace_back();
        } else {
            job = free_.back();
            free_.pop_back();
        }
        job->function = std::move(fn);
        job->call = [](void* context, std::size_t begin, std::size_t end, std::size_t worker) {
            (*static_cast<std::function<void(std::size_t, std::size_t, std::size_t)>*>(context))(
                begin, end, worker);
        };
        job->context = &job->function;
        job->n = n;
        job->grain = std::max<std::size_t>(grain, 1);
        job->next.store(0, std::memory_order_relaxed);
        job->finished = 0;
        job->helpers = 0;
        job->failed.store(false, std::memory_order_relaxed);
        job->error = nullptr;
        queue_.push_back(job);
        queued_.store(queue_.size(), std::memory_order_relaxed);
        ++in_flight_;
    }
    wake_.notify_all();
}

void ThreadPool::wait_idle() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return in_flight_ == 0; });
    if (submitted_error_) {
        std::exception_ptr error = std::exchange(submitted_error_, nullptr);
        std::rethrow_exception(error);
    }
}

}  // namespace zelto
