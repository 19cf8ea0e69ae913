// bench_task_pool.cpp: a million empty tasks queued by 4 producer threads through the task
// pool (add_task, mode 1, each producer its own seed) and, in the same run, through a
// plain mutex + condition-variable queue drained by as many consumer threads as the pool
// has workers. Reports tasks per second and the p99 hand-off latency (queued to started)
// of each, then their ratios. Design: src/core/threads/DESIGN-threads-tasks.md ("Task pool").
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/threads/task_pool.h"
#include "core/base/thd.h"

namespace {

constexpr int TASKS = 1000000;
constexpr int PRODUCERS = 4;
constexpr int WORKERS = 8;

int64_t now_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::vector<int64_t> queued_at(TASKS), latency(TASKS);
std::atomic<int> done{0};

inline void run_empty(intptr_t i) {
    latency[size_t(i)] = now_ns() - queued_at[size_t(i)];
    done.fetch_add(1, std::memory_order_release);
}

struct Result {
    double tasks_per_s = 0;
    double p99_us = 0;
};
Result pool_result, plain_result;

// Runs the producers over queue_one and waits until every task has run.
template <class Q>
Result run(Q queue_one) {
    done = 0;
    int64_t t0 = now_ns();
    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; p++)
        producers.emplace_back([p, &queue_one] {
            for (int i = p; i < TASKS; i += PRODUCERS) {
                queued_at[size_t(i)] = now_ns();
                queue_one(p, intptr_t(i));
            }
        });
    for (auto& t : producers) t.join();
    while (done.load(std::memory_order_acquire) < TASKS) std::this_thread::yield();
    int64_t t1 = now_ns();
    std::vector<int64_t> lat(latency);
    std::nth_element(lat.begin(), lat.begin() + TASKS * 99 / 100, lat.end());
    return Result{TASKS / ((t1 - t0) / 1e9), lat[size_t(TASKS) * 99 / 100] / 1e3};
}

void empty_task(void* data) { run_empty(reinterpret_cast<intptr_t>(data)); }

void BM_TaskPool(benchmark::State& st) {
    for (auto _ : st) {
        pool_result = run(
            [](int p, intptr_t i) { add_task(TASK_PRELOAD, reinterpret_cast<void*>(i), TASK_MODE_ANY, unsigned(p)); });
    }
    st.counters["tasks_per_s"] = pool_result.tasks_per_s;
    st.counters["p99_us"] = pool_result.p99_us;
}

// The baseline: one deque under one mutex, consumers woken by notify_one.
struct PlainQueue {
    std::mutex m;
    std::condition_variable cv;
    std::deque<intptr_t> q;
    bool stop = false;
    std::vector<std::thread> consumers;
    PlainQueue() {
        for (int w = 0; w < WORKERS; w++)
            consumers.emplace_back([this] {
                for (;;) {
                    intptr_t i;
                    {
                        std::unique_lock<std::mutex> g(m);
                        cv.wait(g, [this] { return stop || !q.empty(); });
                        if (q.empty()) return;
                        i = q.front();
                        q.pop_front();
                    }
                    run_empty(i);
                }
            });
    }
    ~PlainQueue() {
        {
            std::lock_guard<std::mutex> g(m);
            stop = true;
        }
        cv.notify_all();
        for (auto& t : consumers) t.join();
    }
    void push(intptr_t i) {
        {
            std::lock_guard<std::mutex> g(m);
            q.push_back(i);
        }
        cv.notify_one();
    }
};

void BM_MutexCondvarQueue(benchmark::State& st) {
    PlainQueue pq;
    for (auto _ : st) plain_result = run([&pq](int, intptr_t i) { pq.push(i); });
    st.counters["tasks_per_s"] = plain_result.tasks_per_s;
    st.counters["p99_us"] = plain_result.p99_us;
}

}  // namespace

BENCHMARK(BM_TaskPool)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MutexCondvarQueue)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    init_mem_mgr();
    init_thd_mgr();
    thd_create(1, 1 << 20, true);
    g_tcp_thd_num = PRODUCERS;         // one receiver group per producer seed
    g_task_sched_grp = PRODUCERS + 1;  // and one inner group
    g_task_thd_num = WORKERS;
    init_task_pool();
    task_set_handler(TASK_PRELOAD, empty_task);
    while (task_idle_num.load() < WORKERS) std::this_thread::yield();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (pool_result.tasks_per_s > 0 && plain_result.tasks_per_s > 0)
        printf("task pool / mutex+condvar: throughput %.2fx, p99 hand-off latency %.2fx (below 1 is better)\n",
               pool_result.tasks_per_s / plain_result.tasks_per_s, pool_result.p99_us / plain_result.p99_us);
    return 0;
}
