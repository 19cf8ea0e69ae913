// test_thd.cpp: thread records, the thread list and the held-resource stack.
#include <gtest/gtest.h>

#include <pthread.h>

#include <thread>

#include "core/base/error.h"
#include "core/base/thd.h"

// Works on the calling thread's own record, reached through _curr_thd, and on a second record made
// inside a std::thread. Pushes land on the current thread's held stack, and thd_release_held
// unwinds whatever is left there. The main record is shared by all these tests, so each one leaves
// its stack empty.
TEST(Thd, HeldStackRefusesThe1025thPush) {
    Thd* thd = _curr_thd;
    int before = thd->held_count;
    static int dummy[THD_MAX_HELD + 1];
    // Starts at the present depth, so entries already on the stack count towards the bound.
    for (int i = before; i < THD_MAX_HELD; i++) thd_push_held(HELD_BUF_LATCH, &dummy[i]);
    EXPECT_EQ(thd->held_count, THD_MAX_HELD);
    try {
        thd_push_held(HELD_BUF_LATCH, &dummy[THD_MAX_HELD]);
        ADD_FAILURE() << "push past the bound accepted";
    } catch (const OMEx2& e) {
        EXPECT_EQ(e.level, ERR_LVL_SYSEX);
        EXPECT_EQ(e.number, ERR_FUNC_STACK_OV);
    }
    EXPECT_EQ(thd->held_count, THD_MAX_HELD);
    thd_release_held();
    EXPECT_EQ(thd->held_count, 0);
}

TEST(Thd, ReleaseUnlocksMutexesLastFirst) {
    pthread_mutex_t a = PTHREAD_MUTEX_INITIALIZER, b = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&a);
    thd_push_held(HELD_MUTEX, &a);
    pthread_mutex_lock(&b);
    thd_push_held(HELD_MUTEX, &b);
    // The entry is popped before the mutex is unlocked; left on the stack, b would be unlocked
    // again by thd_release_held.
    EXPECT_TRUE(thd_pop_held(&b));
    pthread_mutex_unlock(&b);
    EXPECT_FALSE(thd_pop_held(&b));
    thd_release_held();
    EXPECT_EQ(pthread_mutex_trylock(&a), 0);  // released by the error path
    pthread_mutex_unlock(&a);
}

TEST(Thd, RecordsOfOtherThreadsAreLinkedAndOwnTheirMemory) {
    Thd* main_thd = _curr_thd;
    Thd* seen = nullptr;
    bool mem_is_own = false;
    std::thread t([&] {
        Thd* thd = thd_create(20, 64 * 1024, true);
        seen = _curr_thd;
        mem_is_own = curr_mem() == &thd->own_mem;
        bool linked = false;
        pthread_mutex_lock(&thd_que_lock);
        for (Thd* p = thd_list.list_next; p != &thd_list; p = p->list_next) linked |= p == thd;
        pthread_mutex_unlock(&thd_que_lock);
        EXPECT_TRUE(linked);
        EXPECT_EQ(thd->own_mem.chunk_size, 64u * 1024);
        void* p = mc_alloc(curr_mem(), 100);
        EXPECT_EQ(mc_owner(p), &thd->own_mem);
        thd_destroy(thd);
        EXPECT_EQ(_curr_thd, nullptr);
    });
    t.join();
    // seen points to a destroyed record by now, so it is only compared, never dereferenced.
    EXPECT_NE(seen, main_thd);
    EXPECT_TRUE(mem_is_own);
    EXPECT_EQ(_curr_thd, main_thd);
}
