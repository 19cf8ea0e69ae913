// trans_fixture.h: a running redo log (RedoTest) with a fresh lock table and transaction
// table, the main thread bound to a transaction of its own, and helpers that run work on
// other threads in transactions of their own.
#pragma once
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "core/mutex_guard.h"
#include "core/base/thd_trans.h"
#include "core/base/utils.h"
#include "harness/fake_session.h"
#include "redo_fixture.h"
#include "storage/store/store.h"
#include "txn/lock/lock.h"
#include "txn/lock/lock_int.h"
#include "txn/trans.h"
#include "txn/trans/trans_bind.h"

struct TransTest : RedoTest {
    TransCtl* own = nullptr;
    FakeSession sess;

    void start() override {
        create_redo_log();
        mkdir((root + "/OMLOG").c_str(), 0770);
        init_spins();
        init_lock_mgr(1024);
        init_trans_mgr(8192);
        g_ctl_var.TRANS_ID = 1000;
        thd_trans_ops = &trans_thd_ops;
        own = new_trans(1);
        _curr_thd->own_trans = own;
        bind_trans(own);
        _curr_thd->session = nullptr;
        _curr_thd->user_id = 1;
        sess.dbc.auto_commit = 1;
        sess.dbc.strict_commit = 0;
    }
    void TearDown() override {
        Thd* t = _curr_thd;
        t->session = nullptr;
        while (t->trans && t->trans->outer) {
            TransCtl* in = t->trans;
            clean_trans(in);
            bind_trans(in->outer);
            in->outer->inner = nullptr;
            release_trans_ctl(in);
        }
        if (own) {
            clean_trans(own);
            bind_trans(nullptr);
            release_trans_ctl(own);
        }
        t->own_trans = nullptr;
        thd_trans_ops = &thd_trans_ops_default;
        RedoTest::TearDown();
    }
    static TransCtl* new_trans(int iso) {
        TransCtl* c = alloc_trans_ctl();
        c->iso_level = iso;
        return c;
    }
    // The trace log's text so far.
    std::string trace_text() {
        std::ifstream f(root + "/OMLOG/TRACE.LOG");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // Counts the records of a code in the log from position 0 to the put position.
    static int count_records(uint16_t code) {
        uint64_t pos = 0;
        int n = 0;
        while (pos < xlog_put_pos()) {
            uint8_t* r = static_cast<uint8_t*>(read_x(1, &pos));
            if (!r) break;
            if (get_u16le(r) == code) n++;
            mc_free(r);
        }
        return n;
    }
};

// A thread with its own record and transaction (begun at read committed, deferred), for
// lock tests; fn runs in it. The transaction is cleaned and released afterwards.
inline std::thread trans_thread(std::function<void(TransCtl*)> fn, int iso = 1) {
    return std::thread([fn, iso] {
        Thd* thd = thd_create(3, 32 * 1024, false);
        TransCtl* c = TransTest::new_trans(iso);
        thd->own_trans = c;
        bind_trans(c);
        init_trans(c, true);
        fn(c);
        clean_trans(c);
        bind_trans(nullptr);
        release_trans_ctl(c);
        thd->own_trans = nullptr;
        thd_destroy(thd);
    });
}

// Waits (at most 5 s) until cond holds.
template <class Cond>
bool eventually(Cond cond) {
    for (int i = 0; i < 5000; i++) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}

// The number of threads queued on id (under its partition mutex).
inline int queued_on(uint64_t id) {
    int b = lock_bucket(id);
    MutexGuard g(lock_part_mutex(lock_partition(b)));
    LockItem* it = find_lock_item(b, id);
    if (!it) return 0;
    int n = 0;
    for (XListLink* l = it->waiters.first(); l != &it->waiters; l = l->next) n++;
    return n;
}

// The threads on the list of lock waits the deadlock rounds walk (under its mutex): a
// waiter is queued on its entry a moment before it joins this list.
inline int lock_waits_listed() {
    MutexGuard g(&wait_que_lock);
    return lock_wait_n;
}

// The mode the calling thread's transaction chain holds on id (0: none).
inline int held_mode(uint64_t id) {
    LockOwner* o = trans_get_owner(id);
    return o ? o->mode : 0;
}

// A batch of store records of the test's own with store 5 in use; an odd store type
// keeps save_store_ctl from the control table.
struct OwnStores {
    Store* batch = nullptr;
    Store* make(int32_t row_num, int32_t del_num) {
        batch = new Store[STORE_BATCH_RECS]();
        store_batch_tab[0].store(batch);
        store_batch_num = 1;
        Store* s = &batch[5];
        s->STORE_NO = 5;
        s->SPACE_ID = 1;
        s->flags_a = 1;
        s->ROW_NUM = row_num;
        s->DEL_NUM = del_num;
        return s;
    }
    void release() {
        store_batch_tab[0].store(nullptr);
        store_batch_num = 0;
        delete[] batch;
        batch = nullptr;
    }
};
