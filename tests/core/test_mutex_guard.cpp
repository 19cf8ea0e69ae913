// test_mutex_guard.cpp: MutexGuard releases its mutex on every way out of the scope, a
// raise included, and never releases a mutex it does not hold.
#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>

#include "core/base/error.h"
#include "core/mutex_guard.h"

namespace {

// True when another thread could take m now (it is not held by anyone).
bool is_free(pthread_mutex_t* m) {
    bool free_now = false;
    pthread_t t;
    struct Arg {
        pthread_mutex_t* m;
        bool* out;
    } arg{m, &free_now};
    pthread_create(
        &t, nullptr,
        [](void* p) -> void* {
            auto* a = static_cast<Arg*>(p);
            int rc = pthread_mutex_trylock(a->m);
            *a->out = rc == 0;
            if (rc == 0) pthread_mutex_unlock(a->m);
            return nullptr;
        },
        &arg);
    pthread_join(t, nullptr);
    return free_now;
}

}  // namespace

TEST(MutexGuard, HoldsForTheScopeAndReleasesOnARaise) {
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    {
        MutexGuard g(&m);
        EXPECT_TRUE(g.held());
        EXPECT_FALSE(is_free(&m));
    }
    EXPECT_TRUE(is_free(&m));
    try {
        MutexGuard g(&m);
        om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    } catch (OMEx& e) {
        EXPECT_EQ(e.number, ERR_NO_SUPPORT);
        EXPECT_TRUE(is_free(&m)) << "the raise left the mutex held";
    }
}

TEST(MutexGuard, UnlockAndRelockFollowTheScope) {
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    {
        MutexGuard g(&m);
        g.unlock();
        EXPECT_FALSE(g.held());
        EXPECT_TRUE(is_free(&m));
        g.unlock();  // a second release does nothing
        EXPECT_TRUE(is_free(&m));
        g.relock();
        EXPECT_TRUE(g.held());
        EXPECT_FALSE(is_free(&m));
        g.relock();  // already held: no second lock (a normal mutex would deadlock)
        EXPECT_TRUE(g.held());
    }
    EXPECT_TRUE(is_free(&m));
    // A raise while the guard has dropped the mutex releases nothing: here the mutex is
    // held by someone else meanwhile, and stays held.
    try {
        MutexGuard g(&m);
        g.unlock();
        pthread_mutex_lock(&m);  // the other holder
        om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    } catch (OMEx&) {
        EXPECT_FALSE(is_free(&m)) << "the guard released a mutex it did not hold";
        pthread_mutex_unlock(&m);
    }
    EXPECT_TRUE(is_free(&m));
}

TEST(MutexGuard, WorksOverARecursiveMutex) {
    pthread_mutex_t m = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    {
        MutexGuard outer(&m);
        {
            MutexGuard inner(&m);
            EXPECT_FALSE(is_free(&m));
        }
        EXPECT_FALSE(is_free(&m));  // the outer hold remains
    }
    EXPECT_TRUE(is_free(&m));
}
