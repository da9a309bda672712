// A pool of worker threads for batch objects: a call splits a range of items into disjoint
// contiguous slices and hands them to the workers. Between calls the workers sleep on a
// condition variable (after a spin of some tens of microseconds, so that calls in quick
// succession do not pay for a wake-up each), so an idle pool takes no core from the rest of
// the process. A run() takes no lock that the workers take: it is published with atomics and
// the workers join it without one, so that a dozen threads starting at once do not queue on a
// mutex (each hand-over of a contended lock costs a sleep and a wake-up in the kernel).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace zelto {

class ThreadPool {
public:
    // `workers` threads of its own (0 for none: run() then calls on the caller alone). With
    // `first_cpu` >= 0, worker k (1 to `workers`) is pinned to the vCPU at position
    // first_cpu + k - 1 of the process's affinity mask, counted round the mask.
    explicit ThreadPool(std::size_t workers, int first_cpu = -1);
    // Waits for every job submitted, then stops the threads.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    std::size_t workers() const { return threads_.size(); }

    // Calls fn(begin, end, worker) on disjoint contiguous slices that cover 0 to n - 1, from
    // the workers and the caller (worker 0), and returns once every slice has returned. Each
    // thread has a share of its own (the same items at every call of the same n, so that
    // they stay in its caches), taken in slices of `grain` items (0: about four a share);
    // once through it, a thread takes slices of the shares not yet taken. The first exception
    // a slice throws is thrown here; the slices not yet started are then skipped. Calls from
    // several threads at once run one after the other.
    // With `min_share`, as many threads take part as give each a share of at least that many
    // items (the caller alone below twice that): a thread that joins a call costs some
    // microseconds, more than a share of a few cheap items takes.
    template <typename F>
    void run(std::size_t n, F&& fn, std::size_t grain = 0, std::size_t min_share = 1) {
        if (n == 0) return;
        const std::size_t threads = threads_for(n, min_share);
        if (threads == 1) {
            fn(std::size_t{0}, n, std::size_t{0});
            return;
        }
        std::lock_guard running(run_mutex_);
        run_job(call_of<F>(), context_of(fn), nullptr, nullptr, n,
                grain ? grain : default_grain(n, threads), threads);
    }

    // As run(first), then run(then), in one call: no slice of `then` starts before every
    // slice of `first` has returned, and each thread takes the same slices in both where it
    // can, so that the items stay in its caches. One hand-over of the work to the threads
    // fewer than two run()s. An exception from `first` skips `then`.
    template <typename F, typename G>
    void run_phased(std::size_t n, F&& first, G&& then, std::size_t grain = 0,
                    std::size_t min_share = 1) {
        if (n == 0) return;
        const std::size_t threads = threads_for(n, min_share);
        if (threads == 1) {
            first(std::size_t{0}, n, std::size_t{0});
            then(std::size_t{0}, n, std::size_t{0});
            return;
        }
        std::lock_guard running(run_mutex_);
        run_job(call_of<F>(), context_of(first), call_of<G>(), context_of(then), n,
                grain ? grain : default_grain(n, threads), threads);
    }

    // Starts fn(begin, end, worker) over 0 to n - 1, in slices of `grain` items, on the
    // workers alone (1 to `workers`, which must be at least one) and returns at once. The
    // jobs submitted run in order. fn is copied; it should catch its own exceptions: one that
    // escapes is kept and thrown by the next wait_idle().
    void submit(std::size_t n, std::function<void(std::size_t, std::size_t, std::size_t)> fn,
                std::size_t grain = 1);
    // Blocks until every job submitted has finished; throws the first exception one let out.
    void wait_idle();

    // The vCPUs of the process's affinity mask, in order (at least one).
    static std::vector<int> affinity_cpus();

private:
    using Call = void (*)(void*, std::size_t, std::size_t, std::size_t);
    // A submitted job, queued under the lock.
    struct Job {
        Call call = nullptr;
        void* context = nullptr;
        std::size_t n = 0, grain = 1;
        std::atomic<std::size_t> next{0};
        std::size_t finished = 0;  // items whose slice returned or was skipped (under the lock)
        unsigned helpers = 0;      // threads that hold the job (under the lock)
        std::atomic<bool> failed{false};
        std::exception_ptr error;
        std::function<void(std::size_t, std::size_t, std::size_t)> function;
    };
    // One thread's share of a run() job: the next item to take, and the share's end.
    struct alignas(64) Cursor {
        std::atomic<std::size_t> next{0};
        std::size_t end = 0;
    };

    template <typename F>
    static Call call_of() {
        return [](void* context, std::size_t begin, std::size_t end, std::size_t worker) {
            (*static_cast<std::remove_reference_t<F>*>(context))(begin, end, worker);
        };
    }
    template <typename F>
    static void* context_of(F& fn) {
        return const_cast<void*>(static_cast<const void*>(&fn));
    }
    std::size_t threads_for(std::size_t n, std::size_t min_share) const {
        return std::min(threads_.size() + 1,
                        std::max<std::size_t>(n / std::max<std::size_t>(min_share, 1), 1));
    }
    static std::size_t default_grain(std::size_t n, std::size_t threads) {
        const std::size_t parts = 4 * threads;
        return std::max<std::size_t>((n + parts - 1) / parts, 1);
    }
    void run_job(Call call, void* context, Call then_call, void* then_context, std::size_t n,
                 std::size_t grain, std::size_t threads);
    // The slices of the current run(): this thread's share first, then the others'; with a
    // second phase, the same again once every slice of the first is through.
    void work_shares(std::size_t worker);
    // Takes the slices of one phase; returns the items taken.
    std::size_t take_shares(std::vector<Cursor>& cursors, Call call, void* context,
                            std::size_t worker);
    // A worker's part in the run() of `epoch`, if it is still open.
    void join_run(std::size_t worker, std::uint64_t epoch);
    // Takes slices of a submitted job until there are none left; returns the items it saw
    // through.
    std::size_t work(Job& job, std::size_t worker);
    // Called under the lock by a thread that is done with `job`.
    void release(Job& job, std::size_t items);
    void worker_loop(std::size_t worker, int cpu);
    // The first exception of a slice: kept for the caller, and the slices not started skipped.
    void fail(std::exception_ptr& error, std::atomic<bool>& failed);

    // The current run(), written by its caller before it bumps epoch_ and read by the threads
    // that join it; one at a time (run_mutex_). closed_ is set once every slice is taken,
    // and slots_ say which threads are inside it: the caller returns when none is left.
    std::mutex run_mutex_;
    std::vector<Cursor> cursors_, then_cursors_;
    Call run_call_ = nullptr, then_call_ = nullptr;
    void* run_context_ = nullptr;
    void* then_context_ = nullptr;
    std::size_t run_n_ = 0;
    alignas(64) std::atomic<std::size_t> first_done_{0};  // items of the first phase through
    std::size_t run_grain_ = 1;
    std::size_t run_threads_ = 1;  // the caller and workers 1 to run_threads_ - 1
    std::atomic<bool> run_failed_{false};
    std::exception_ptr run_error_;  // under mutex_
    alignas(64) std::atomic<std::uint64_t> epoch_{0};
    alignas(64) std::atomic<bool> closed_{true};
    // Per thread, on a line of its own: the run it is inside, 0 for none. Written only by its
    // thread, read by the caller when it closes a run, so that joining and leaving take no
    // read-modify-write on a line every thread shares.
    struct alignas(64) Slot {
        std::atomic<std::uint64_t> run{0};
    };
    std::vector<Slot> slots_;
    // Threads asleep on wake_, and a caller of run() asleep on done_: told under the lock.
    std::atomic<unsigned> sleepers_{0};
    std::atomic<bool> caller_asleep_{false};
    std::atomic<bool> stopping_{false};

    std::mutex mutex_;
    std::condition_variable wake_;  // jobs queued, or stopping
    std::condition_variable done_;  // a job completed
    std::deque<Job*> queue_;
    std::atomic<std::size_t> queued_{0};  // queue_.size(), read without the lock by spinners
    std::deque<Job> spare_;               // submitted jobs' storage, reused
    std::vector<Job*> free_;
    std::size_t in_flight_ = 0;  // submitted jobs not yet complete
    std::exception_ptr submitted_error_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace zelto
