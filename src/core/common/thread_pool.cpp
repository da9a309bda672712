// The pool's threads: a queue of jobs under one lock, slices taken from the job at its head
// with an atomic counter, and the last thread out of a job marking it complete.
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
    for (;;) {
        spin_until([&] { return queued_.load(std::memory_order_relaxed) != 0; });
        Job* job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping
            job = queue_.front();
            ++job->helpers;
        }
        const std::size_t items = work(*job, worker);
        std::lock_guard lock(mutex_);
        release(*job, items);
    }
}

void ThreadPool::run_slice(Job& job, std::size_t begin, std::size_t end, std::size_t worker) {
    if (job.failed.load(std::memory_order_relaxed)) return;
    try {
        job.call(job.context, begin, end, worker);
    } catch (...) {
        std::lock_guard lock(mutex_);
        if (!job.error) job.error = std::current_exception();
        job.failed.store(true, std::memory_order_relaxed);
    }
}

std::size_t ThreadPool::work_share(Job& job, Cursor& cursor, std::size_t worker) {
    std::size_t items = 0;
    for (;;) {
        const std::size_t begin = cursor.next.fetch_add(job.grain, std::memory_order_relaxed);
        if (begin >= cursor.end) return items;
        const std::size_t end = std::min(cursor.end, begin + job.grain);
        run_slice(job, begin, end, worker);
        items += end - begin;
    }
}

std::size_t ThreadPool::work(Job& job, std::size_t worker) {
    if (job.shared) {
        // Its own share first, then the others' from the next one on.
        std::size_t items = 0;
        const std::size_t shares = cursors_.size();
        for (std::size_t k = 0; k < shares; ++k) {
            items += work_share(job, cursors_[(worker + k) % shares], worker);
        }
        return items;
    }
    std::size_t items = 0;
    for (;;) {
        const std::size_t begin = job.next.fetch_add(job.grain, std::memory_order_relaxed);
        if (begin >= job.n) break;
        const std::size_t end = std::min(job.n, begin + job.grain);
        run_slice(job, begin, end, worker);
        items += end - begin;
    }
    return items;
}

void ThreadPool::release(Job& job, std::size_t items) {
    job.finished += items;
    // Every slice is taken: the job leaves the queue, so that no thread picks it up again.
    // (The caller of run() works on its job even while others are ahead of it.)
    const auto at = std::find(queue_.begin(), queue_.end(), &job);
    if (at != queue_.end()) {
        queue_.erase(at);
        queued_.store(queue_.size(), std::memory_order_relaxed);
    }
    if (--job.helpers != 0 || job.finished != job.n) return;
    if (!job.submitted) {
        job.complete.store(true, std::memory_order_release);
        done_.notify_all();
        return;
    }
    job.complete.store(true, std::memory_order_relaxed);
    if (job.error && !submitted_error_) submitted_error_ = job.error;
    job.error = nullptr;
    job.function = nullptr;
    free_.push_back(&job);
    --in_flight_;
    done_.notify_all();
}

void ThreadPool::run_job(Job& job) {
    const std::size_t shares = threads_.size() + 1;
    for (std::size_t k = 0; k < shares; ++k) {
        cursors_[k].next.store(job.n * k / shares, std::memory_order_relaxed);
        cursors_[k].end = job.n * (k + 1) / shares;
    }
    job.shared = true;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(&job);
        queued_.store(queue_.size(), std::memory_order_relaxed);
        ++job.helpers;
    }
    wake_.notify_all();
    const std::size_t items = work(job, 0);
    {
        std::lock_guard lock(mutex_);
        release(job, items);
    }
    if (!spin_until([&] { return job.complete.load(std::memory_order_acquire); })) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return job.complete.load(std::memory_order_relaxed); });
    }
    if (job.error) std::rethrow_exception(job.error);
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
        job->complete.store(false, std::memory_order_relaxed);
        job->submitted = true;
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
