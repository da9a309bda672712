// The thread pool: every item seen exactly once in contiguous slices, worker numbers in range,
// a slice's exception thrown on the caller (and the pool still usable after it), submitted
// jobs run in order and waited for, pinning, and many short calls in a row.
#include "common/thread_pool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "check.hpp"

namespace zelto::test {

namespace {

void test_items_once(std::size_t workers) {
    ThreadPool pool(workers);
    for (std::size_t n : {std::size_t{1}, std::size_t{7}, std::size_t{1000}, std::size_t{4099}}) {
        for (std::size_t grain : {std::size_t{0}, std::size_t{1}, std::size_t{64}}) {
            std::vector<std::atomic<int>> seen(n);
            std::atomic<bool> bad_worker{false}, bad_slice{false};
            pool.run(
                n,
                [&](std::size_t begin, std::size_t end, std::size_t worker) {
                    if (worker > pool.workers()) bad_worker = true;
                    if (begin >= end || end > n) bad_slice = true;
                    for (std::size_t i = begin; i < end; ++i) ++seen[i];
                },
                grain);
            bool once = true;
            for (auto& count : seen) once &= count.load() == 1;
            CHECK_MSG(once, "workers " + std::to_string(workers) + " n " + std::to_string(n));
            CHECK(!bad_worker);
            CHECK(!bad_slice);
        }
    }
}

void test_exceptions() {
    ThreadPool pool(3);
    // From a worker's slice and from the caller's: the first one thrown reaches the caller.
    for (std::size_t thrower : {std::size_t{0}, std::size_t{1}}) {
        std::atomic<int> calls{0};
        const std::string outcome = outcome_of([&] {
            pool.run(
                1000,
                [&](std::size_t begin, std::size_t, std::size_t worker) {
                    ++calls;
                    // Slice 0 goes to whoever comes first; the others wait a moment so that
                    // the worker asked for is sure to get one.
                    if (worker == thrower || (thrower == 1 && worker > 0 && begin > 0)) {
                        throw std::runtime_error("slice failed");
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                },
                10);
        });
        CHECK_MSG(outcome.find("slice failed") != std::string::npos, outcome);
        CHECK(calls.load() < 100);  // the slices not started are skipped
    }
    // The pool carries on after a failure.
    std::atomic<std::size_t> sum{0};
    pool.run(100, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t i = begin; i < end; ++i) sum += i;
    });
    CHECK_EQ(sum.load(), std::size_t{4950});
}

void test_submit() {
    ThreadPool pool(2, 0);  // pinned from the first vCPU of the mask on
    std::vector<int> order;
    std::mutex mutex;
    for (int job = 0; job < 20; ++job) {
        // Each item once, on a worker (never the caller), and wait_idle() waits for them all.
        pool.submit(5, [&, job](std::size_t begin, std::size_t end, std::size_t worker) {
            std::lock_guard lock(mutex);
            for (std::size_t i = begin; i < end; ++i) order.push_back(job * 10 + int(i));
            if (worker < 1 || worker > 2) order.push_back(-1);
        });
    }
    pool.wait_idle();
    std::sort(order.begin(), order.end());
    std::vector<int> expected;
    for (int job = 0; job < 20; ++job) {
        for (int i = 0; i < 5; ++i) expected.push_back(job * 10 + i);
    }
    CHECK(order == expected);

    pool.submit(3, [](std::size_t, std::size_t, std::size_t) { throw std::runtime_error("late"); });
    const std::string outcome = outcome_of([&] { pool.wait_idle(); });
    CHECK_MSG(outcome.find("late") != std::string::npos, outcome);
    CHECK(outcome_of([&] { pool.wait_idle(); }).empty());  // told once

    ThreadPool none(0);
    CHECK(
        !outcome_of([&] { none.submit(1, [](std::size_t, std::size_t, std::size_t) {}); }).empty());
    std::size_t inline_calls = 0;
    none.run(10, [&](std::size_t begin, std::size_t end, std::size_t worker) {
        inline_calls += (begin == 0 && end == 10 && worker == 0);
    });
    CHECK_EQ(inline_calls, std::size_t{1});
    CHECK(!ThreadPool::affinity_cpus().empty());
}

// Many short calls, runs and submitted jobs mixed, and a pool destroyed with jobs queued:
// what the thread sanitizer build looks at.
void test_many_calls() {
    std::atomic<std::size_t> total{0};
    {
        ThreadPool pool(4);
        std::vector<std::size_t> rows(256);
        for (int call = 0; call < 2000; ++call) {
            pool.run(rows.size(), [&](std::size_t begin, std::size_t end, std::size_t) {
                for (std::size_t i = begin; i < end; ++i) rows[i] += i;
            });
            if (call % 100 == 0) {
                pool.submit(64, [&](std::size_t begin, std::size_t end, std::size_t) {
                    total += end - begin;
                });
            }
        }
        bool right = true;
        for (std::size_t i = 0; i < rows.size(); ++i) right &= rows[i] == 2000 * i;
        CHECK(right);
    }
    CHECK_EQ(total.load(), std::size_t{20 * 64});
}

// With a least share, only as many threads take part as have that many items each, and the
// caller alone runs a call too small for two; calls after the workers have gone to sleep wake
// them (the sleep and wake-up path, as against the spin).
void test_min_share_and_sleep() {
    ThreadPool pool(5);
    for (auto [n, min_share, most] :
         {std::tuple{std::size_t{100}, std::size_t{60}, std::size_t{0}},
          std::tuple{std::size_t{100}, std::size_t{30}, std::size_t{2}},
          std::tuple{std::size_t{1000}, std::size_t{1}, std::size_t{5}}}) {
        std::atomic<std::size_t> highest{0}, items{0};
        pool.run(
            n,
            [&](std::size_t begin, std::size_t end, std::size_t worker) {
                std::size_t seen = highest.load();
                while (worker > seen && !highest.compare_exchange_weak(seen, worker)) {
                }
                items += end - begin;
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            },
            1, min_share);
        CHECK_EQ(items.load(), n);
        CHECK_MSG(highest.load() <= most,
                  "n " + std::to_string(n) + " worker " + std::to_string(highest.load()));
    }
    std::vector<std::size_t> rows(64);
    for (int call = 0; call < 20; ++call) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pool.run(rows.size(), [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t i = begin; i < end; ++i) ++rows[i];
        });
    }
    bool right = true;
    for (std::size_t count : rows) right &= count == 20;
    CHECK(right);
}

// The second phase of run_phased() starts on no item before the first phase is through on
// every item; an exception in the first skips the second.
void test_phased() {
    for (std::size_t workers : {std::size_t{0}, std::size_t{3}, std::size_t{8}}) {
        ThreadPool pool(workers);
        for (std::size_t n : {std::size_t{1}, std::size_t{33}, std::size_t{1000}}) {
            std::vector<std::atomic<int>> first(n), then(n);
            std::atomic<bool> early{false};
            std::atomic<std::size_t> firsts_done{0};
            pool.run_phased(
                n,
                [&](std::size_t begin, std::size_t end, std::size_t) {
                    for (std::size_t i = begin; i < end; ++i) ++first[i];
                    firsts_done += end - begin;
                },
                [&](std::size_t begin, std::size_t end, std::size_t) {
                    if (firsts_done.load() != n) early = true;
                    for (std::size_t i = begin; i < end; ++i) ++then[i];
                },
                1);
            bool once = true;
            for (std::size_t i = 0; i < n; ++i) once &= first[i] == 1 && then[i] == 1;
            CHECK_MSG(once, "workers " + std::to_string(workers) + " n " + std::to_string(n));
            CHECK(!early);
        }
        std::atomic<int> thens{0};
        const std::string outcome = outcome_of([&] {
            pool.run_phased(
                100,
                [](std::size_t begin, std::size_t, std::size_t) {
                    if (begin == 0) throw std::runtime_error("first failed");
                },
                [&](std::size_t, std::size_t, std::size_t) { ++thens; }, 1);
        });
        CHECK_MSG(outcome.find("first failed") != std::string::npos, outcome);
        CHECK(thens.load() == 0);
    }
}

}  // namespace

void run_thread_pool() {
    for (std::size_t workers : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{8}}) {
        test_items_once(workers);
    }
    test_exceptions();
    test_submit();
    test_many_calls();
    test_min_share_and_sleep();
    test_phased();
}

}  // namespace zelto::test
