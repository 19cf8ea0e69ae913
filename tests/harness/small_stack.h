// small_stack.h: runs a piece of a test on a thread with a small stack, so that a walk
// that recursed once per branch of a long chain overflows there (and crashes the test)
// instead of passing on the 8 MB of a main thread. The thread shares the caller's thread
// record while the caller waits, so memory contexts and error slots are the caller's; an
// exception thrown there is thrown again in the caller.
#pragma once
#include <pthread.h>

#include <exception>
#include <functional>
#include <stdexcept>

#include "core/base/thd.h"

constexpr size_t SMALL_STACK_BYTES = 256 * 1024;

inline void run_on_small_stack(const std::function<void()>& fn, size_t stack_bytes = SMALL_STACK_BYTES) {
    struct Job {
        const std::function<void()>* fn;
        Thd* thd;
        std::exception_ptr err;
    } job{&fn, _curr_thd, nullptr};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t id;
    int rc = pthread_create(
        &id, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<Job*>(p);
            _curr_thd = j->thd;
            try {
                (*j->fn)();
            } catch (...) {
                j->err = std::current_exception();
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("pthread_create failed");
    pthread_join(id, nullptr);
    if (job.err) std::rethrow_exception(job.err);
}
