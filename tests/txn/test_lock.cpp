// test_lock.cpp: the mode tables, the lock table's records and pools, acquiring,
// converting and releasing locks in strict queue order with time-outs, brief locks that a
// running thread may take before a woken waiter, wait_unlock, the global form in singleton
// mode, the lock views, and a 16-thread stress run that checks after every grant that an
// entry's grants are pairwise compatible.
#include <random>
#include <string>
#include <vector>

#include "harness/srow_cells.h"
#include "txn/lock/deadlock.h"
#include "trans_fixture.h"

namespace {

constexpr uint64_t ID = lock_res_id(6, 4242);

struct LockTest : TransTest {
    void start() override {
        TransTest::start();
        init_trans(own, true);
    }
};

// Checks that the grants of id are pairwise compatible and match the counts.
void check_entry(uint64_t id) {
    int b = lock_bucket(id);
    MutexGuard g(lock_part_mutex(lock_partition(b)));
    LockItem* it = find_lock_item(b, id);
    if (!it) return;
    int counts[5] = {};
    std::vector<int> modes;
    for (XListLink* l = it->owners.first(); l != &it->owners; l = l->next) {
        int m = owner_of_item_link(l)->mode;
        ASSERT_GE(m, 1);
        ASSERT_LE(m, 5);
        counts[m - 1]++;
        modes.push_back(m);
    }
    for (int k = 0; k < 5; k++) ASSERT_EQ(counts[k], it->granted[k]) << "mode " << k + 1;
    for (size_t i = 0; i < modes.size(); i++)
        for (size_t j = i + 1; j < modes.size(); j++)
            ASSERT_TRUE(lock_compatible(modes[i], modes[j]))
                << lockt_names[modes[i] - 1] << " beside " << lockt_names[modes[j] - 1];
}

TEST(LockTables, TablesAreSymmetricAndMergeCoversBoth) {
    for (int a = 1; a <= 5; a++)
        for (int b = 1; b <= 5; b++) {
            EXPECT_EQ(lock_compatible(a, b), lock_compatible(b, a));
            int m = lock_merge_tab[(a - 1) * 5 + (b - 1)];
            EXPECT_TRUE(lock_ge_tab[m * 6 + a] && lock_ge_tab[m * 6 + b]) << a << "+" << b;
        }
    struct Case {
        int held, asked, merged;
    } cases[] = {{LOCK_IX, LOCK_S, LOCK_SIX},
                 {LOCK_S, LOCK_IX, LOCK_SIX},
                 {LOCK_IS, LOCK_IX, LOCK_IX},
                 {LOCK_SIX, LOCK_IS, LOCK_SIX},
                 {LOCK_S, LOCK_X, LOCK_X}};
    for (auto& c : cases) EXPECT_EQ(lock_merge_tab[(c.held - 1) * 5 + (c.asked - 1)], c.merged);
    EXPECT_EQ(lock_name_key("abc_Def"), lock_name_key("ABC_DEF"));
    EXPECT_NE(lock_name_key("abc"), lock_name_key("abd"));
}

TEST_F(LockTest, GlobalFormIsASeparateEntryAndTheViewsShowBoth) {
    EXPECT_EQ(lock(ID, LOCK_IS, 0), LOCK_GRANTED);
    EXPECT_EQ(glock(ID, LOCK_X, 0), LOCK_GRANTED);  // no conflict with the local entry
    LinkMem* ctx = create_link_mem(g_mem, false);
    XVector<SRow*> rows;
    sys_locks_rows_maker(ctx, rows);
    ASSERT_EQ(rows.size(), 2);
    auto col = srow_text;
    auto i64 = srow_int;
    int local = i64(rows[0], 2) == int64_t(ID & LOCK_ID_MASK) ? 0 : 1;
    SRow* l = rows[local];
    SRow* g = rows[1 - local];
    EXPECT_EQ(i64(l, 1), 6);
    EXPECT_EQ(i64(l, 2), 4242);
    EXPECT_EQ(col(l, 3), "[S]0,[X]0,[IS]1,[IX]0,[SIX]0");
    EXPECT_EQ(col(l, 4), "");
    EXPECT_EQ(col(l, 5), "");
    EXPECT_EQ(col(l, 6), "");
    EXPECT_EQ(i64(g, 2), int64_t((ID | LOCK_GLOBAL_BIT) & LOCK_ID_MASK));
    EXPECT_EQ(col(g, 3), "[S]0,[X]1,[IS]0,[IX]0,[SIX]0");
    rows.clear();
    sys_lowners_rows_maker(ctx, rows);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(i64(rows[0], 3), int64_t(own->trans_id));
    // unlock of the global form goes to gunlock and leaves the local grant
    unlock(ID | LOCK_GLOBAL_BIT, LOCK_X);
    EXPECT_EQ(held_mode(ID | LOCK_GLOBAL_BIT), 0);
    EXPECT_EQ(held_mode(ID), LOCK_IS);
    rows.clear();
    _curr_thd->user_id = 101;
    EXPECT_EQ(catch_ex([&] { sys_locks_rows_maker(ctx, rows); }).number, ERR_NO_AUTH);
    EXPECT_EQ(catch_ex([&] { sys_lwaiters_rows_maker(ctx, rows); }).number, ERR_NO_AUTH);
    _curr_thd->user_id = 1;
    destroy_mem_ctx(ctx);
}

TEST_F(LockTest, HeldModesAndReleases) {
    EXPECT_EQ(lock(ID, LOCK_NONE, 0), LOCK_GRANTED);
    EXPECT_EQ(lock(ID, LOCK_X, 0), LOCK_GRANTED);
    EXPECT_EQ(lock(ID, LOCK_IS, 0), LOCK_HELD);  // X covers it
    EXPECT_EQ(lock(ID, LOCK_S, -1), LOCK_HELD);
    unlock(ID, LOCK_NONE);  // releases nothing
    EXPECT_EQ(held_mode(ID), LOCK_X);
    unlock(ID, LOCK_S);  // any mode releases the whole grant
    EXPECT_EQ(held_mode(ID), 0);
    EXPECT_EQ(queued_on(ID), 0);
    unlock(ID, LOCK_S);  // not held: nothing
    // degrade without a grant does nothing; with one it lowers it
    degrade_lock(ID, LOCK_IX);
    EXPECT_EQ(held_mode(ID), 0);
    EXPECT_EQ(lock(ID, LOCK_X, 0), LOCK_GRANTED);
    degrade_lock(ID, LOCK_IX);
    EXPECT_EQ(held_mode(ID), LOCK_IX);
    degrade_lock(ID, LOCK_X);  // not a lowering: unchanged
    EXPECT_EQ(held_mode(ID), LOCK_IX);
}

TEST_F(LockTest, KillFlagOnEntryAndKeptReferencesOfGlobalLocks) {
    struct Case {
        int flag;
        int raised;  // 0: the request goes on
    } cases[] = {{101, ERR_ABORT}, {102, 0}, {0, 0}};
    for (auto& c : cases) {
        _curr_thd->kill_flag = c.flag;
        int raised = 0;
        try {
            lock(ID, LOCK_S, 0);
        } catch (OMEx& e) {
            raised = e.number;
        }
        EXPECT_EQ(raised, c.raised) << c.flag;
        EXPECT_EQ(held_mode(ID), c.raised ? 0 : LOCK_S) << c.flag;
        EXPECT_EQ(_curr_thd->kill_flag, 0);
        unlock(ID, LOCK_S);
        clear_error_slot();
    }
    // a referenced global lock stays while its transaction is active
    inc_lock_ref(ID);  // not held: glock IX
    inc_lock_ref(ID);  // held: one reference
    EXPECT_EQ(held_mode(ID | LOCK_GLOBAL_BIT), LOCK_IX);
    dec_lock_ref(ID);
    dec_lock_ref(ID);
    EXPECT_EQ(held_mode(ID | LOCK_GLOBAL_BIT), LOCK_IX);  // active: kept to the end
    own->active = 0;                                      // outside a transaction the last release is immediate
    inc_lock_ref(ID);
    inc_lock_ref(ID);
    dec_lock_ref(ID);
    EXPECT_EQ(held_mode(ID | LOCK_GLOBAL_BIT), LOCK_IX);
    dec_lock_ref(ID);
    EXPECT_EQ(held_mode(ID | LOCK_GLOBAL_BIT), 0);
    dec_lock_ref(ID);  // not held: nothing
    own->active = 1;
}

TEST_F(LockTest, ProceduralCodeEndingItsTransactionKeepsSharedObjectLocks) {
    const uint64_t obj = lock_res_id(2, (1ull << 32) | 77);    // a catalog object
    const uint64_t obj_x = lock_res_id(2, (1ull << 32) | 78);  // one held in X
    const uint64_t rows = lock_res_id(12, (1ull << 32) | 77);  // another class
    struct Case {
        uint8_t pl_state;  // 2 running compiled code, 1 compiling, 0 outside
        bool autonomous;
        bool kept;
    } cases[] = {{2, false, true}, {0, false, false}, {1, false, false}, {2, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pl_state " << int(c.pl_state) << " autonomous " << c.autonomous);
        if (c.autonomous) begin_autonomous_trans();
        TransCtl* t = _curr_thd->trans;
        ASSERT_EQ(glock(obj, LOCK_S, 0), LOCK_GRANTED);
        ASSERT_EQ(glock(obj_x, LOCK_X, 0), LOCK_GRANTED);
        ASSERT_EQ(glock(rows, LOCK_S, 0), LOCK_GRANTED);
        ASSERT_EQ(lock(obj, LOCK_S, 0), LOCK_GRANTED);  // the local form of the same id
        _curr_thd->pl_state = c.pl_state;
        free_trans_locks(t);
        _curr_thd->pl_state = 0;
        EXPECT_EQ(held_mode(obj | LOCK_GLOBAL_BIT), c.kept ? LOCK_S : 0);
        EXPECT_EQ(held_mode(obj_x | LOCK_GLOBAL_BIT), 0);
        EXPECT_EQ(held_mode(rows | LOCK_GLOBAL_BIT), 0);
        EXPECT_EQ(held_mode(obj), 0);
        // the next end outside procedural code lets the kept lock go
        free_trans_locks(t);
        EXPECT_EQ(held_mode(obj | LOCK_GLOBAL_BIT), 0);
        if (c.autonomous) {
            EXPECT_TRUE(pop_autonomous_trans());
        }
    }
}

TEST_F(LockTest, AutonomousTransactionSeesButNeverRemovesTheOuterGrant) {
    ASSERT_EQ(lock(ID, LOCK_S, 0), LOCK_GRANTED);
    begin_autonomous_trans();
    TransCtl* in = _curr_thd->trans;
    ASSERT_NE(in, own);
    EXPECT_EQ(in->iso_level, 1);
    EXPECT_EQ(trans_get_owner(ID)->trans, own);
    EXPECT_EQ(lock(ID, LOCK_IS, 0), LOCK_HELD);
    EXPECT_EQ(trans_remove_owner(ID), nullptr);
    unlock(ID, LOCK_S);
    EXPECT_EQ(pop_autonomous_trans(), true);
    EXPECT_EQ(_curr_thd->trans, own);
    EXPECT_EQ(held_mode(ID), LOCK_S);
    EXPECT_EQ(pop_autonomous_trans(), false);  // not autonomous: nothing changes
    EXPECT_EQ(_curr_thd->trans, own);
}

TEST_F(LockTest, OwnersOfManyHeldLocksAreFoundAndReleasedAsFew) {
    // A transaction holds n locks (small: its list is walked; larger: the owner index,
    // grown on the way and kept or freed at its end); every one is found as held, a
    // conversion merges into its own grant, releases in any order leave the rest, and
    // the end releases everything. Twice per size: the second round runs on a block
    // whose index the first one left.
    for (int n : {5, 300, 5000}) {
        for (int round = 0; round < 2; round++) {
            SCOPED_TRACE(testing::Message() << n << " locks, round " << round);
            std::vector<uint64_t> ids;
            for (int k = 0; k < n; k++) ids.push_back(lock_res_id(12, (uint64_t(round) << 40) | uint64_t(k * 7919 + 1)));
            for (int k = 0; k < n; k++) ASSERT_EQ(lock(ids[k], k % 2 ? LOCK_X : LOCK_IS, 0), LOCK_GRANTED);
            EXPECT_EQ(own->owned_n, uint32_t(n));
            for (int k = 0; k < n; k++) {
                ASSERT_EQ(lock(ids[k], LOCK_IS, 0), LOCK_HELD);  // X and IS both cover IS
                LockOwner* o = trans_get_owner(ids[k]);
                ASSERT_NE(o, nullptr);
                ASSERT_EQ(o->item->res_id, ids[k]);
            }
            EXPECT_EQ(trans_get_owner(lock_res_id(12, 1ull << 50)), nullptr);
            // IS asked IX: converted in place, one owner still
            ASSERT_EQ(lock(ids[0], LOCK_IX, 0), LOCK_HELD);
            EXPECT_EQ(held_mode(ids[0]), LOCK_IX);
            // every third released, from the end backwards
            for (int k = n - 1; k >= 0; k--)
                if (k % 3 == 0) unlock(ids[k], LOCK_S);
            for (int k = 0; k < n; k++) ASSERT_EQ(held_mode(ids[k]), k % 3 == 0 ? 0 : k % 2 ? LOCK_X : LOCK_IS) << k;
            for (int k = 0; k < n; k++) ASSERT_EQ(trans_get_owner(ids[k]) != nullptr, k % 3 != 0) << k;
            free_trans_locks(own);
            EXPECT_EQ(own->owned_n, 0u);
            for (int k = 0; k < n; k++) ASSERT_EQ(held_mode(ids[k]), 0) << k;
            for (int k = 0; k < n; k++) ASSERT_EQ(trans_get_owner(ids[k]), nullptr) << k;
        }
    }
}

TEST_F(LockTest, TheTwoThousandAndFirstSpareIsFreed) {
    std::vector<uint64_t> ids;
    // ids of one partition: 2,001 entries released one after the other pool 2,000
    int part = lock_partition(lock_bucket(ID));
    for (uint64_t k = 1; ids.size() < 2001; k++) {
        uint64_t id = lock_res_id(6, k);
        if (lock_partition(lock_bucket(id)) == part) ids.push_back(id);
    }
    for (uint64_t id : ids) ASSERT_EQ(lock(id, LOCK_IX, 0), LOCK_GRANTED);
    for (uint64_t id : ids) unlock(id, LOCK_IX);
    EXPECT_EQ(lock_spare_items(part), LOCK_SPARE_MAX);
    EXPECT_EQ(lock_spare_owners(part), LOCK_SPARE_MAX);
}

TEST_F(LockTest, CompatibleRequestWaitsBehindAQueuedOne) {
    ASSERT_EQ(lock(ID, LOCK_S, 0), LOCK_GRANTED);
    std::atomic<int> x_result{-1}, s_result{-1};
    std::thread tx = trans_thread([&](TransCtl*) {
        x_result = lock(ID, LOCK_X, -1);
        unlock(ID, LOCK_X);
    });
    ASSERT_TRUE(eventually([] { return queued_on(ID) == 1; }));
    std::thread ts = trans_thread([&](TransCtl*) {
        s_result = lock(ID, LOCK_S, 0);  // compatible with S, but X is queued
        if (s_result == LOCK_NOT_GRANTED) s_result = 100 + lock(ID, LOCK_S, -1);
        unlock(ID, LOCK_S);
    });
    ASSERT_TRUE(eventually([] { return queued_on(ID) == 2; }));
    EXPECT_EQ(x_result.load(), -1);
    unlock(ID, LOCK_S);
    tx.join();
    ts.join();
    EXPECT_EQ(x_result.load(), LOCK_WAITED);
    EXPECT_EQ(s_result.load(), 100 + LOCK_WAITED);
}

TEST_F(LockTest, EntryWithWaitersButNoOwnersGrantsAtOnce) {
    // a thread record stands queued on an entry that has no grant
    Thd ghost{};
    sem_init(&ghost.sem, 0, 0);
    ghost.wait_state = 8;
    int b = lock_bucket(ID);
    {
        MutexGuard g(lock_part_mutex(lock_partition(b)));
        LockItem* it = make_lock_item(b, ID);
        add_lock_waiter(it, &ghost, LOCK_X, nullptr);
    }
    EXPECT_EQ(lock(ID, LOCK_S, 0), LOCK_GRANTED);
    {
        MutexGuard g(lock_part_mutex(lock_partition(b)));
        xlist_remove(&ghost.wait_link);
    }
    unlock(ID, LOCK_S);
    EXPECT_EQ(queued_on(ID), 0);
    sem_destroy(&ghost.sem);
}

// A brief lock (a heap insert's second store lock) is not handed to a sleeping waiter:
// the release wakes it to try again and a running thread takes the free lock meanwhile.
// Handing it over made every insert wait a wake-up once a queue had formed (a convoy).
// The waiter here is a thread record that never runs, so the order is certain.
TEST_F(LockTest, ReleaseLeavesABriefLockFreeForARunningThread) {
    Thd sleeper{};
    sem_init(&sleeper.sem, 0, 0);
    sleeper.trans = own;  // were it handed the lock, this transaction would hold it
    ASSERT_EQ(lock_brief(ID, LOCK_X), LOCK_GRANTED);
    int b = lock_bucket(ID);
    {
        MutexGuard g(lock_part_mutex(lock_partition(b)));
        sleeper.wait_retry = RETRY_MAY;
        sleeper.wait_state = WS_LOCK;
        add_lock_waiter(find_lock_item(b, ID), &sleeper, LOCK_X, nullptr);
    }
    unlock(ID, LOCK_X);
    EXPECT_EQ(sem_trywait(&sleeper.sem), 0) << "the sleeper is woken";
    EXPECT_EQ(sleeper.wait_retry & RETRY_WOKEN, RETRY_WOKEN) << "to try again";
    EXPECT_EQ(queued_on(ID), 0);
    EXPECT_EQ(lock(ID, LOCK_X, 0), LOCK_GRANTED) << "the running thread is served first";
    unlock(ID, LOCK_X);
    {
        MutexGuard g(lock_part_mutex(lock_partition(b)));
        EXPECT_EQ(find_lock_item(b, ID), nullptr);
        if (sleeper.wait_item) xlist_remove(&sleeper.wait_link);
    }
    sem_destroy(&sleeper.sem);
}

// The same with a real waiter: it loses at most LOCK_RETRIES times to a running thread,
// then it is handed the lock in its turn. Its wake-up may beat this thread's next request
// (it then takes the free lock itself), so the sequence is tried until it runs whole.
TEST_F(LockTest, BriefRequestLosesToARunningThreadAtMostTwice) {
    auto queued_again = [] { return queued_on(ID) == 1 && lock_waits_listed() == 1; };
    bool whole = false;
    for (int attempt = 0; attempt < 40 && !whole; attempt++) {
        ASSERT_EQ(lock_brief(ID, LOCK_X), LOCK_GRANTED);
        std::atomic<int> result{-1};
        std::atomic<bool> go{false};
        std::thread tb = trans_thread([&](TransCtl*) {
            result = lock_brief(ID, LOCK_X);
            while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            unlock(ID, LOCK_X);
        });
        ASSERT_TRUE(eventually(queued_again));
        int wins = 0;
        for (; wins < LOCK_RETRIES; wins++) {
            unlock(ID, LOCK_X);
            if (lock(ID, LOCK_X, 0) != LOCK_GRANTED) break;  // it ran first and holds the lock
            ASSERT_TRUE(eventually(queued_again)) << "attempt " << attempt << " win " << wins;
            EXPECT_EQ(result.load(), -1);
        }
        if (wins == LOCK_RETRIES) {
            unlock(ID, LOCK_X);
            EXPECT_EQ(lock(ID, LOCK_X, 0), LOCK_NOT_GRANTED);  // handed over at this release
            whole = true;
        }
        EXPECT_TRUE(eventually([&] { return result.load() != -1; }));
        go = true;
        tb.join();
        EXPECT_EQ(result.load(), LOCK_WAITED);
        EXPECT_EQ(queued_on(ID), 0);
        EXPECT_EQ(lock_waits_listed(), 0);
        EXPECT_EQ(held_mode(ID), 0);
    }
    EXPECT_TRUE(whole) << "a running thread never took the lock before the woken waiter";
}

// A brief waiter that is killed ends without the lock, and whoever queued behind it is
// served: by the kill's own wake-up while it is queued, or, when the kill lands after a
// release woke it to try again, by the waiter itself, since no release will come.
TEST_F(LockTest, KilledBriefWaiterLetsThoseBehindItIn) {
    enum { KILL_QUEUED, KILL_AFTER_WAKE_UP };
    for (int when : {KILL_QUEUED, KILL_AFTER_WAKE_UP}) {
        ASSERT_EQ(lock(ID, LOCK_X, 0), LOCK_GRANTED);
        std::atomic<Thd*> victim{nullptr};
        std::atomic<int> raised{-1}, behind{-1};
        std::thread tb = trans_thread([&](TransCtl*) {
            victim = _curr_thd;
            try {
                lock_brief(ID, LOCK_X);
                raised = 0;
            } catch (OMEx& e) {
                raised = e.number;
            }
            EXPECT_EQ(held_mode(ID), 0);
            EXPECT_EQ(_curr_thd->wait_retry, 0);
            clear_error_slot();
        });
        ASSERT_TRUE(eventually([] { return queued_on(ID) == 1 && lock_waits_listed() == 1; }));
        std::thread tc = trans_thread([&](TransCtl*) {
            behind = lock(ID, LOCK_X, -1);
            unlock(ID, LOCK_X);
        });
        ASSERT_TRUE(eventually([] { return queued_on(ID) == 2 && lock_waits_listed() == 2; }));
        if (when == KILL_QUEUED) {
            abort_lock_waiter(victim.load()->tid, KILL_BY_ADMIN);
            tb.join();
            EXPECT_EQ(behind.load(), -1) << "X is still held";
            unlock(ID, LOCK_X);
        } else {
            victim.load()->kill_flag = KILL_BY_ADMIN;  // seen only once the release has woken it
            unlock(ID, LOCK_X);
            tb.join();
        }
        bool served = eventually([&] { return behind.load() != -1; });
        EXPECT_TRUE(served) << "case " << when;
        if (!served) {  // let it in so that the test ends
            lock(ID, LOCK_X, 0);
            unlock(ID, LOCK_X);
        }
        tc.join();
        EXPECT_EQ(raised.load(), ERR_ABORT) << "case " << when;
        EXPECT_EQ(behind.load(), LOCK_WAITED) << "case " << when;
        EXPECT_EQ(queued_on(ID), 0);
        EXPECT_EQ(lock_waits_listed(), 0);
    }
}

// A brief request compatible with a grant that stays is granted in its turn, not woken
// to try again: a retry finds the entry held and the queue behind it, so it would wait
// out the whole hold it could share.
TEST_F(LockTest, BriefRequestCompatibleWithARemainingGrantIsGrantedInItsTurn) {
    ASSERT_EQ(lock(ID, LOCK_X, 0), LOCK_GRANTED);
    std::atomic<int> brief{-1}, behind{-1};
    std::atomic<bool> done{false};
    std::thread ts = trans_thread([&](TransCtl*) {
        brief = lock_brief(ID, LOCK_S);
        while (!done) std::this_thread::yield();
        unlock(ID, LOCK_S);
    });
    ASSERT_TRUE(eventually([] { return queued_on(ID) == 1; }));
    std::thread tx = trans_thread([&](TransCtl*) {
        behind = lock(ID, LOCK_X, -1);
        unlock(ID, LOCK_X);
    });
    ASSERT_TRUE(eventually([] { return queued_on(ID) == 2; }));
    degrade_lock(ID, LOCK_S);  // this transaction keeps S
    EXPECT_TRUE(eventually([&] { return brief.load() != -1; })) << "S beside S while X is queued";
    EXPECT_EQ(brief.load(), LOCK_WAITED);
    EXPECT_EQ(behind.load(), -1);
    check_entry(ID);
    done = true;
    unlock(ID, LOCK_S);
    ts.join();
    tx.join();
    EXPECT_EQ(behind.load(), LOCK_WAITED);
    EXPECT_EQ(queued_on(ID), 0);
}

// Brief X requests beside plain S requests with time-outs on one id: the X holders never
// overlap, every grant is compatible, and nobody is left waiting for a lost wake-up.
TEST_F(LockTest, BriefRequestsAmongPlainOnesKeepTheirExclusion) {
    std::atomic<int> inside{0}, overlaps{0}, brief_grants{0}, plain_grants{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 10; t++) {
        ts.push_back(trans_thread([&, t](TransCtl*) {
            for (int i = 0; i < 300; i++) {
                if (t < 7) {
                    lock_brief(ID, LOCK_X);
                    if (inside.fetch_add(1) != 0) overlaps++;
                    check_entry(ID);
                    brief_grants++;
                    inside.fetch_sub(1);
                    unlock(ID, LOCK_X);
                } else if (lock(ID, LOCK_S, 1) != LOCK_NOT_GRANTED) {
                    if (inside.load() != 0) overlaps++;
                    check_entry(ID);
                    plain_grants++;
                    unlock(ID, LOCK_S);
                }
            }
        }));
    }
    for (auto& t : ts) t.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(brief_grants.load(), 7 * 300);
    EXPECT_GT(plain_grants.load(), 0);
    EXPECT_EQ(queued_on(ID), 0);
    EXPECT_EQ(lock_waits_listed(), 0);
    int b = lock_bucket(ID);
    MutexGuard g(lock_part_mutex(lock_partition(b)));
    EXPECT_EQ(find_lock_item(b, ID), nullptr);
}

TEST_F(LockTest, ConversionConflictingWithAQueuedRequestRaisesAndKeepsTheGrant) {
    ASSERT_EQ(lock(ID, LOCK_S, 0), LOCK_GRANTED);
    std::atomic<bool> done{false};
    std::atomic<int> x_result{-1};
    std::thread other = trans_thread([&](TransCtl*) {
        EXPECT_EQ(lock(ID, LOCK_S, 0), LOCK_GRANTED);
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(eventually([] {
        int b = lock_bucket(ID);
        MutexGuard g(lock_part_mutex(lock_partition(b)));
        LockItem* it = find_lock_item(b, ID);
        return it && it->granted[LOCK_S - 1] == 2;
    }));
    // lock(id, X, 0) beside another S: 0, S kept
    EXPECT_EQ(lock(ID, LOCK_X, 0), LOCK_NOT_GRANTED);
    EXPECT_EQ(held_mode(ID), LOCK_S);
    std::thread waiter = trans_thread([&](TransCtl*) { x_result = lock(ID, LOCK_X, 2000); });
    ASSERT_TRUE(eventually([] { return queued_on(ID) == 1; }));
    OMEx e = catch_ex([&] { lock(ID, LOCK_X, -1); });
    EXPECT_EQ(e.level, ERR_LVL_ERROR);
    EXPECT_EQ(e.number, ERR_LOCK_TIMEOUT);
    EXPECT_EQ(held_mode(ID), LOCK_S);
    check_entry(ID);
    done = true;
    other.join();
    unlock(ID, LOCK_S);
    waiter.join();
    EXPECT_EQ(x_result.load(), LOCK_WAITED);
}

TEST_F(LockTest, IxAskingSIsServedAsSix) {
    ASSERT_EQ(lock(ID, LOCK_IX, 0), LOCK_GRANTED);
    std::atomic<bool> release{false};
    std::thread other = trans_thread([&](TransCtl*) {
        EXPECT_EQ(lock(ID, LOCK_IX, 0), LOCK_GRANTED);
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        unlock(ID, LOCK_IX);
    });
    ASSERT_TRUE(eventually([] {
        int b = lock_bucket(ID);
        MutexGuard g(lock_part_mutex(lock_partition(b)));
        LockItem* it = find_lock_item(b, ID);
        return it && it->granted[LOCK_IX - 1] == 2;
    }));
    std::thread releaser([&] {
        eventually([] { return queued_on(ID) == 1; });
        release = true;
    });
    EXPECT_EQ(lock(ID, LOCK_S, -1), LOCK_CONV_WAITED);
    EXPECT_EQ(held_mode(ID), LOCK_SIX);
    releaser.join();
    other.join();
    check_entry(ID);
}

TEST_F(LockTest, WaitUnlockOnOwnTransactionLockAndOnFreeIds) {
    TransCtl* c = new_trans(1);
    bind_trans(c);
    init_trans(c, false);  // takes its transaction lock
    uint64_t tl = TRANS_LOCK_CLASS | (c->trans_id & 0xFFFFFF);
    EXPECT_EQ(held_mode(tl), LOCK_X);
    EXPECT_EQ(wait_unlock(tl, -1), 1);
    EXPECT_EQ(wait_unlock(ID, -1), 1);
    // another transaction waits until it ends
    std::atomic<int> r{-2};
    std::atomic<bool> timed_out{false};
    std::thread w = trans_thread([&](TransCtl*) {
        EXPECT_EQ(wait_unlock(tl, 0), 0);
        EXPECT_EQ(wait_unlock(tl, 20), 0);
        timed_out = true;
        r = wait_unlock(tl, -1);
    });
    ASSERT_TRUE(eventually([&] { return timed_out && queued_on(tl) == 1; }));
    clean_trans(c);
    w.join();
    EXPECT_EQ(r.load(), -1);
    bind_trans(own);
    release_trans_ctl(c);
}

TEST_F(LockTest, TimeOutRacingTheGrantReportsWhatHappened) {
    // The holder releases around the waiter's deadline; whatever the outcome, the result
    // says the truth and no late post wakes a later wait early.
    for (int round = 0; round < 60; round++) {
        ASSERT_EQ(lock(ID, LOCK_X, 0), LOCK_GRANTED);
        std::atomic<int> r{-1};
        std::atomic<int> held{-1};
        std::atomic<long> later_ms{0};
        std::atomic<bool> started{false};
        int timeout = 2 + round % 3;
        std::thread w = trans_thread([&](TransCtl*) {
            started = true;
            r = lock(ID, LOCK_S, timeout);
            held = held_mode(ID);
            unlock(ID, LOCK_S);
            // a stale post would end this wait at once
            auto t0 = std::chrono::steady_clock::now();
            struct timespec dl;
            clock_gettime(CLOCK_REALTIME, &dl);
            dl.tv_nsec += 20 * 1000000L;
            if (dl.tv_nsec >= 1000000000L) {
                dl.tv_sec++;
                dl.tv_nsec -= 1000000000L;
            }
            sem_timedwait(&_curr_thd->sem, &dl);
            later_ms = long(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
        });
        eventually([&] { return started.load(); });
        std::this_thread::sleep_for(std::chrono::microseconds(1000 * timeout - 300 + (round % 7) * 100));
        unlock(ID, LOCK_X);
        w.join();
        // granted at once only when the release came before the request
        ASSERT_TRUE(r == LOCK_WAITED || r == LOCK_NOT_GRANTED || r == LOCK_GRANTED) << r;
        EXPECT_EQ(held.load(), r == LOCK_NOT_GRANTED ? 0 : LOCK_S);
        EXPECT_GE(later_ms.load(), 15);
        EXPECT_EQ(queued_on(ID), 0);
        check_entry(ID);
    }
}

TEST_F(LockTest, SixteenThreadsNeverHoldIncompatibleGrants) {
    const uint64_t ids[3] = {lock_res_id(6, 1), lock_res_id(6, 2), lock_res_id(7, 1)};
    std::atomic<int> grants{0}, failures{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 16; t++) {
        ts.push_back(trans_thread([&, t](TransCtl*) {
            std::mt19937 rng(uint32_t(t) * 7919u + 1);
            for (int i = 0; i < 400; i++) {
                uint64_t id = ids[rng() % 3];
                int mode = int(rng() % 5) + 1;
                int timeouts[] = {0, 1, 5, 20, 50};  // cycles end by time-out
                int to = timeouts[rng() % 5];
                try {
                    int r = lock(id, mode, to);
                    if (r != LOCK_NOT_GRANTED) {
                        grants++;
                        check_entry(id);
                    }
                } catch (OMEx& e) {
                    if (e.number != ERR_LOCK_TIMEOUT) failures++;  // conversions may be refused
                    clear_error_slot();
                }
                if (rng() % 3 == 0) {
                    unlock(id, LOCK_X);
                    check_entry(id);
                }
                if (rng() % 8 == 0) free_trans_locks(_curr_thd->trans);
            }
            free_trans_locks(_curr_thd->trans);
        }));
    }
    for (auto& t : ts) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(grants.load(), 1000);
    for (uint64_t id : ids) {
        EXPECT_EQ(queued_on(id), 0);
        int b = lock_bucket(id);
        MutexGuard g(lock_part_mutex(lock_partition(b)));
        EXPECT_EQ(find_lock_item(b, id), nullptr);  // every entry went with its last user
    }
    EXPECT_EQ(lock_wait_n, 0);
}

}  // namespace
