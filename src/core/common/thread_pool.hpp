// A pool of worker threads for batch objects: a call splits a range of items into disjoint
// contiguous slices and hands them to the workers. Between calls the workers sleep on a
// condition variable (after a spin of some tens of microseconds, so that calls in quick
// succession do not pay for a wake-up each), so an idle pool takes no core from the rest of
// the process.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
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
    template <typename F>
    void run(std::size_t n, F&& fn, std::size_t grain = 0) {
        using Callable = std::remove_reference_t<F>;
        if (n == 0) return;
        if (threads_.empty()) {
            fn(std::size_t{0}, n, std::size_t{0});
            return;
        }
        Job job;
        job.call = [](void* context, std::size_t begin, std::size_t end, std::size_t worker) {
            (*static_cast<Callable*>(context))(begin, end, worker);
        };
        job.context = const_cast<void*>(static_cast<const void*>(&fn));
        job.n = n;
        job.grain = grain ? grain : default_grain(n);
        std::lock_guard running(run_mutex_);
        run_job(job);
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
    struct Job {
        Call call = nullptr;
        void* context = nullptr;
        std::size_t n = 0, grain = 1;
        std::atomic<std::size_t> next{0};
        std::size_t finished = 0;  // items whose slice returned or was skipped (under the lock)
        unsigned helpers = 0;      // threads that hold the job (under the lock)
        // Set under the lock, as the last thing any thread does with the job; read without it
        // by the caller of run() while it spins.
        std::atomic<bool> complete{false};
        bool submitted = false;
        std::atomic<bool> failed{false};
        std::exception_ptr error;
        std::function<void(std::size_t, std::size_t, std::size_t)> function;
        bool shared = false;  // run(): slices taken from the threads' shares in cursors_
    };
    // One thread's share of a run() job: the next item to take, and the share's end.
    struct alignas(64) Cursor {
        std::atomic<std::size_t> next{0};
        std::size_t end = 0;
    };

    std::size_t default_grain(std::size_t n) const {
        const std::size_t parts = 4 * (threads_.size() + 1);
        return std::max<std::size_t>((n + parts - 1) / parts, 1);
    }
    void run_job(Job& job);
    // Takes slices of `job` until there are none left; returns the items it saw through.
    std::size_t work(Job& job, std::size_t worker);
    // Slices of one share of a run() job.
    std::size_t work_share(Job& job, Cursor& cursor, std::size_t worker);
    void run_slice(Job& job, std::size_t begin, std::size_t end, std::size_t worker);
    // Called under the lock by a thread that is done with `job`.
    void release(Job& job, std::size_t items);
    void worker_loop(std::size_t worker, int cpu);

    std::mutex run_mutex_;  // one run() at a time: its job uses cursors_
    std::vector<Cursor> cursors_;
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
