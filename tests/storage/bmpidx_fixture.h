// bmpidx_fixture.h: BmpIdxTest, an index over real global stores and lets in singleton
// mode (a space, the store and global-store managers, the main thread in a transaction
// of its own), set up as a bitmap index of (int, text) keys with one slot; helpers make
// records, read the let array's headers and run a commit's deferred work. Full-text
// tests turn the index into a full-text one.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "btree_fixture.h"
#include "core/base/cluster_facts.h"
#include "core/settings.h"
#include "storage/bitmap/bmpidx.h"
#include "storage/let/idxlet_clu.h"
#include "storage/let/let_notice.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "txn/trans/trans_int.h"
#include "types/composite/composite.h"

namespace {

Index* open_bmp = nullptr;
[[maybe_unused]] Index* find_bmp(int, int, int) { return open_bmp; }
uint8_t BMP_TYPES[2] = {TYPE_I4, TYPE_CHAR};

// The low sentinel: base -1, no key.
[[maybe_unused]] uint8_t* brow_keyless() {
    static uint8_t e[BMP_SENTINEL_LEN];
    memset(e, 0, sizeof e);
    memset(e, 0xFF, 8);
    e[16] = BMP_SENTINEL_LEN;
    return e;
}

// The split notice the stale-write helper holds back (a plain function for LetNoticeOps).
std::function<int(int, int, int, int, int, uint32_t, void*, GStore&, GStore&)> held_split_notice;
[[maybe_unused]] int split_notice_held(int kind, int db, int table, int index, int slot, uint32_t gsto, void* h,
                                       GStore& lower, GStore& upper) {
    return held_split_notice(kind, db, table, index, slot, gsto, h, lower, upper);
}

struct BmpIdxTest : SpaceTest {
    Tablespace *sys = nullptr, *d1 = nullptr;
    std::thread wb;
    TransCtl* own = nullptr;
    int saved_wt = 0;
    CluNode saved_node = {};
    Index idx{};
    IdxPartSlot slots[2]{};
    IdxCol cols[2]{};

    void SetUp() override {
        SpaceTest::SetUp();
        ensure_type_registry();
        wb = start_sync_wb();
        saved_wt = g_cata_write_through;
        g_cata_write_through = 0;
        saved_node = clu_nodes[1];
        clu_nodes[1].bits = NODE_STORE_SERVER | NODE_STORAGE;
        clu_nodes[1].state = NODE_STATE_ALIVE;
        gstore_clu_ops = &gstore_clu_ops_default;
        create_gsys_spaces();
        sys = make_sys_space();
        ASSERT_NE(sys, nullptr);
        d1 = make("D1", {{"/DATA/D1.DBF", 256, -1, 4}});
        ASSERT_NE(d1, nullptr);
        reset_store_tables();
        init_stores();
        init_tmp_store_mgr();
        init_gstore_mgr();
        init_tmp_gstore_mgr();
        sys_init_gstores();
        own = begin_test_trans();
        btidx_find_open = find_bmp;
        open_bmp = &idx;
        idx.db_id = 1;
        idx.table_id = 77;
        idx.index_id = 6;
        idx.kind = INDEX_BITMAP;
        idx.mem = create_link_mem(curr_mem(), true);
        idx.key_types = BMP_TYPES;
        idx.key_num = 2;
        idx.valid = 1;
        idx.slots = slots;
        idx.COPY_NUM = 1;
        idx.name = "BMP_T";
        cols[0] = IdxCol{0, TYPE_I4, nullptr, 0};
        cols[1] = IdxCol{1, TYPE_CHAR, nullptr, 0};
        idx.cols = cols;
    }
    void TearDown() override {
        btidx_find_open = [](int, int, int) -> Index* { return nullptr; };
        open_bmp = nullptr;
        thd_release_held();
        end_test_trans(own);
        stop_sync_wb(wb);
        reset_store_tables();
        g_cata_write_through = saved_wt;
        clu_nodes[1] = saved_node;
        SpaceTest::TearDown();
    }
    uint32_t new_chain() {
        uint32_t head = create_gstore(uint64_t(1) << 32 | 77, 1, 0, 0, 0);
        EXPECT_TRUE(open_bmpidx_parti(&idx, 0, head));
        return head;
    }
    // The index as a full-text index of the text column (2-byte words), ready.
    void as_fulltext() {
        idx.kind = INDEX_FULLTEXT;
        idx.key_num = 1;
        cols[0] = IdxCol{1, TYPE_CHAR, nullptr, 0};
        idx.ft_field_no = 1;
        idx.word_len = 2;
        idx.name = "FT_T";
        idx.ready = 1;
    }
    // A record (int, text); nullopt: NULL.
    Record* rec(std::optional<int> k, std::optional<std::string> t = std::string("t")) {
        auto* r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + 2 * sizeof(OMVar)));
        r->kind = 1003;
        r->n_cols = 2;
        if (k) r->cols[0].len_word = VAR_NOTNULL | 4, r->cols[0].val.i4 = *k;
        if (t) var_set_bytes(&r->cols[1], t->data(), uint32_t(t->size()));
        return r;
    }
    std::vector<long long> find(int a, int b) {
        KeyBuf lo = make_key({{a}}), hi = make_key({{b}});
        XVector1K<long long> out;
        bmpidx_get_rowposs(&idx, 0, lo.k(), hi.k(), out);
        return to_vec(out);
    }
    // The first int key of each header (INT32_MIN: keyless).
    std::vector<int> keys() {
        std::vector<int> v;
        for (int i = 0; i < slots[0].count; i++) {
            const uint8_t* b = slots[0].dir[i]->bytes;
            int off = int16_t(b[6] | b[7] << 8);
            int32_t x = INT32_MIN;
            if (off > 0) memcpy(&x, b + off, 4);
            v.push_back(x);
        }
        return v;
    }
    void commit() {
        do_all_on_cmd_ok(own);
        do_all_on_commit(own);
        do_all_idx_delay(own);
    }
    // What a node whose directory has not heard of a split writes meanwhile.
    struct StaleWrite {
        bool early = false;  // it ended while the notice was held back
        int err = -1;        // its error number (0: none)
    };
    // Runs write on this (server) thread with a transaction of its own, committed after it
    // (so that queued deletes run); its error number goes to w, and d is set at the end.
    static void run_write(const std::function<void()>& write, StaleWrite& w, std::atomic<bool>& d) {
        Thd* thd = thd_create(6, 256 * 1024, true);
        TransCtl* c = alloc_trans_ctl();
        c->iso_level = 1;
        thd->own_trans = c;
        bind_trans(c);
        try {
            write();
            do_all_on_cmd_ok(c);
            do_all_on_commit(c);
            do_all_idx_delay(c);
            w.err = 0;
        } catch (const OMEx&) {
            w.err = thd->err_no;
            clear_error_slot();
        }
        thd_release_held();
        clean_trans(c);
        bind_trans(nullptr);
        release_trans_ctl(c);
        thd_destroy(thd);
        d = true;
    }
    // Runs split (a split of one of the slot's lets on this node, its group master) and
    // calls at_notice once the rows have moved, before any directory holds the new let.
    void split_with_notice(const std::function<void()>& split, const std::function<void()>& at_notice) {
        held_split_notice = [&](int kind, int db, int table, int index, int slot, uint32_t g, void* h, GStore& lower,
                                GStore& upper) {
            at_notice();
            return let_notice_ops_default.split_let(kind, db, table, index, slot, g, h, lower, upper);
        };
        LetNoticeOps ops = *let_notice_ops;
        ops.split_let = split_notice_held;
        const LetNoticeOps* saved = let_notice_ops;
        let_notice_ops = &ops;
        try {
            split();
        } catch (...) {
            let_notice_ops = saved;
            throw;
        }
        let_notice_ops = saved;
    }
    // Runs split and, at its notice, each of writes on a server thread (run_write); the
    // notice goes on 50 ms later and the writes are waited for.
    std::vector<StaleWrite> write_during_split_notice(const std::function<void()>& split,
                                                      const std::vector<std::function<void()>>& writes) {
        std::vector<StaleWrite> out(writes.size());
        std::vector<std::atomic<bool>> done(writes.size());
        std::vector<std::thread> ts;
        auto join = [&] {
            for (auto& t : ts) t.join();
        };
        try {
            split_with_notice(split, [&] {
                for (size_t i = 0; i < writes.size(); i++)
                    ts.emplace_back(run_write, std::cref(writes[i]), std::ref(out[i]), std::ref(done[i]));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                for (size_t i = 0; i < writes.size(); i++) out[i].early = done[i];
            });
        } catch (...) {
            join();
            throw;
        }
        join();
        return out;
    }
    // The store number of the major copy of global store g.
    uint32_t major_sto(uint32_t g) {
        GStore r{};
        EXPECT_TRUE(lock_cache_get_gstore(g, r));
        int m = gsto_major_slot(r);
        return m < 0 ? 0 : r.STORE_NO[m];
    }
    // The split of the slot's let of global store g as its group master runs it.
    void split_let(uint32_t head, uint32_t g, const LetSplitForm& form) {
        GStore r{};
        ASSERT_TRUE(lock_cache_get_gstore(g, r));
        sys_split_let_with(form, idx.db_id, idx.table_id, idx.index_id, 0, head, g, gsto_split(r), idx.COPY_NUM,
                           idx.key_num, idx.key_types);
    }
    // The same split given up after the move (the backup master dies while it is told of
    // it): the error number it ends with.
    int split_given_up(uint32_t head, uint32_t g, const LetSplitForm& form) {
        IdxletCluOps ops = *idxlet_clu_ops;
        ops.reg_split = [](int, int, int, int, int, uint32_t, const void*, const GStore&, const GStore&) -> uint32_t {
            om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
            return 0;
        };
        const IdxletCluOps* saved = idxlet_clu_ops;
        idxlet_clu_ops = &ops;
        int err = 0;
        try {
            split_let(head, g, form);
        } catch (const OMEx& e) {
            err = e.number;
            clear_error_slot();
        }
        idxlet_clu_ops = saved;
        return err;
    }
};

}  // namespace
