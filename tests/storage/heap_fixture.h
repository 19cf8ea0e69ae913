// heap_fixture.h: HeapTest: a running redo log, transactions, undo spaces and the buffer
// pool (UndoTest), plus a system space, a data space, the store table with its overflow
// stores, the heap's appliers and one heap store; helpers that build rows, run work in
// transactions and read rows back.
#pragma once
#include <string>
#include <vector>

#include "storage/heap/heap.h"
#include "storage/heap/heap_test_hooks.h"
#include "storage/heap/ov_store.h"
#include "storage/store/replica_sync.h"
#include "storage/store/store.h"
#include "storage/store/tmp_store.h"
#include "store_fixture.h"
#include "txn/trans/trans_bind.h"
#include "txn/undo_fixture.h"
#include "types/composite/composite.h"
#include "types/value.h"

inline void heap_reset_store_tables() {
    reset_store_tables();
    for (auto& s : ov_stores) s = nullptr;
    for (auto& s : tmp_ov_stores) s = nullptr;
}

// The places (block, slot) of the rows' heads and pieces that inserts send to copies, as
// sync_capture_hook catches them; with fail_piece n > 0 the n-th piece raises
// ERR_NO_SUPPORT before it is written.
struct SentPlaces {
    static inline std::vector<std::pair<short, short>> heads, pieces;
    static inline int fail_piece = 0;
    static void hook(const SyncMsg* m) {
        if (m->kind == SYNC_HEAP_INSERT) heads.emplace_back(m->blk, m->slot);
        if (m->kind != SYNC_HEAP_INSERT_OV) return;
        if (int(pieces.size()) + 1 == fail_piece) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
        pieces.emplace_back(m->blk, m->slot);
    }
    static void catch_from_now(int fail = 0) {
        heads.clear();
        pieces.clear();
        fail_piece = fail;
        sync_capture_hook = hook;
    }
};

// A NULL cell of a row description.
inline const std::string& NUL() {
    static const std::string n("\x01<null>\x01");
    return n;
}

struct HeapTest : UndoTest {
    Tablespace *sys = nullptr, *d1 = nullptr, *t1 = nullptr;
    Store* st = nullptr;
    int saved_wt = 0;
    std::vector<TransCtl*> made;

    void start() override {
        test_redo_file_bytes = 48ull << 20;  // the store table's first batch alone logs megabytes
        UndoTest::start();
        for (const char* d : {"/DATA", "/TEMP"}) {
            mkdir((root + d).c_str(), 0770);
            add_mount(d, (root + d).c_str());
        }
        saved_wt = g_cata_write_through;
        g_cata_write_through = 0;
        sys = make("SYSTEM", {{"/DATA/SYSTEM1.DBF", 1, -1, 1}}, SPACE_SYSTEM);
        d1 = make("D1", {{"/DATA/D1.DBF", 8, -1, 4}});
        t1 = make("T1", {{"/TEMP/T1.DBF", 4, -1, 4}}, SPACE_TEMP);
        ASSERT_TRUE(sys && d1 && t1);
        heap_reset_store_tables();
        init_stores();
        init_tmp_store_mgr();
        init_ov_mgr();
        reg_heap_appliers();
        begin_command(false);
        st = new_store();
    }
    void TearDown() override {
        sync_capture_hook = nullptr;
        heap_undo_write = write_undo_item;
        g_ov_reuse = false;
        bind_trans(own);
        for (TransCtl* c : made) {
            clean_trans(c);
            release_trans_ctl(c);
        }
        made.clear();
        g_cata_write_through = saved_wt;
        UndoTest::TearDown();
        heap_reset_store_tables();
    }

    Store* new_store(int state = STORE_MAJOR) {
        Store* s = create_store(100 + store_num, 0, state, 0, 0, 0, d1->id);
        s->HOT_BLK_NO = -1;
        return s;
    }
    // A transaction of its own, begun (isolation 1 READ COMMITTED, 2 snapshot); the thread
    // is bound back to its own afterwards. defer: no transaction lock is taken.
    TransCtl* begin(int iso = 1, bool defer = false) {
        TransCtl* c = new_trans(iso);
        made.push_back(c);
        bind_trans(c);
        init_trans(c, defer);
        c->defer_begin = 0;
        bind_trans(own);
        return c;
    }
    void as(TransCtl* c) { bind_trans(c); }
    void commit(TransCtl* c) {
        bind_trans(c);
        commit_trans(c);
        bind_trans(own);
    }
    void rollback(TransCtl* c) {
        bind_trans(c);
        rollback_trans(c);
        commit_trans(c);
        bind_trans(own);
    }

    // A record of text cells (NUL() for NULL).
    static Record* record(const std::vector<std::string>& vals) {
        auto* r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(OMVar) * vals.size()));
        r->kind = RECORD_KIND;
        r->n_cols = int16_t(vals.size());
        for (size_t i = 0; i < vals.size(); i++) {
            if (vals[i] == NUL()) var_set_null(&r->cols[i]);
            else var_set_bytes(&r->cols[i], vals[i].data(), uint32_t(vals[i].size()));
        }
        return r;
    }
    static Row* row(const std::vector<std::string>& vals) { return make_heap_row(curr_mem(), record(vals), false); }
    // Inserts in the thread's current transaction; the row address.
    ROWID insert(Store* s, const std::vector<std::string>& vals, int fill = 0, int flags = 0, int* rc = nullptr) {
        ROWID id{};
        int r = insert_heap_row(s, row(vals), fill, id, flags);
        if (rc) *rc = r;
        else EXPECT_EQ(r, 0);
        return id;
    }
    static short blk_of(ROWID id) { return short(uint16_t(id.addr >> 16)); }
    static short slot_of(ROWID id) { return short(uint16_t(id.addr)); }

    // The columns of a row image (NUL() for NULL); empty for a NULL image.
    static std::vector<std::string> cols(const OMVar& img) {
        std::vector<std::string> out;
        if (var_is_null(&img)) return out;
        const uint8_t* p = static_cast<const uint8_t*>(var_data(&img));
        int len = int(var_len(&img));
        const SRow* sr = reinterpret_cast<const SRow*>(p + HEAP_ROW_HEAD);
        int n = srow_col_count(sr, len - HEAP_ROW_HEAD);
        for (int i = 0; i < n; i++) {
            const uint8_t* d;
            int l;
            int r = srow_get_col(sr, len - HEAP_ROW_HEAD, i, &d, &l);
            if (r == 0) out.push_back(NUL());
            else {
                std::string v(reinterpret_cast<const char*>(d), size_t(l));
                while (!v.empty() && v.back() == '\0') v.pop_back();
                out.push_back(v);
            }
        }
        return out;
    }
    // The version the current transaction sees.
    std::vector<std::string> vi(Store* s, ROWID id) {
        OMVar img{};
        copy_vi_row(s, blk_of(id), slot_of(id), &img);
        auto v = cols(img);
        var_clear(&img);
        return v;
    }
    std::vector<std::string> vi_as(TransCtl* c, Store* s, ROWID id) {
        as(c);
        auto v = vi(s, id);
        as(own);
        return v;
    }
    // The tuple bytes of a slot (empty when none).
    std::vector<uint8_t> tup(Store* s, ROWID id, int* slot_len = nullptr) {
        Buffer* b = heap_lock_blk(s, blk_of(id), BUF_LATCH_S);
        int S = 0;
        uint8_t* t = heap_slot_tup(b->block, slot_of(id), &S);
        std::vector<uint8_t> v;
        if (t) v.assign(t, t + S);
        unlock_buff(b, 1, false);
        if (slot_len) *slot_len = S;
        return v;
    }
    int free_of(Store* s, int blk) {
        Buffer* b = heap_lock_blk(s, blk, BUF_LATCH_S);
        int f = blk_free(b->block);
        unlock_buff(b, 1, false);
        return f;
    }
    int slots_of(Store* s, int blk) {
        Buffer* b = heap_lock_blk(s, blk, BUF_LATCH_S);
        int f = blk_slot_count(b->block);
        unlock_buff(b, 1, false);
        return f;
    }
    // A text value of n bytes.
    static std::string text(int n, char c = 'x') { return std::string(size_t(n), c); }
};

// --- the space of deleted rows

// Fills the store's chunk with rows of a committed transaction; their addresses.
inline std::vector<ROWID> fill_chunk(HeapTest* t, Store* s, int len) {
    TransCtl* c = t->begin();
    t->as(c);
    std::vector<ROWID> ids;
    for (;;) {
        int rc = 0;
        ROWID id = t->insert(s, {HeapTest::text(len)}, 0, 0, &rc);
        if (rc) break;
        ids.push_back(id);
    }
    t->as(t->own);
    t->commit(c);
    return ids;
}

inline void delete_all(HeapTest* t, Store* s, const std::vector<ROWID>& ids) {
    TransCtl* c = t->begin();
    t->as(c);
    for (ROWID id : ids) EXPECT_EQ(delete_heap_row(s, HeapTest::blk_of(id), HeapTest::slot_of(id), 0), 0);
    t->as(t->own);
    t->commit(c);
}

// Rows a new transaction places before the store answers 47 (it stays open when keep).
inline int place_rows(HeapTest* t, Store* s, int len, TransCtl** keep = nullptr, std::vector<ROWID>* ids = nullptr) {
    TransCtl* c = t->begin();
    t->as(c);
    int n = 0;
    for (;;) {
        int rc = 0;
        ROWID id = t->insert(s, {HeapTest::text(len, 'n')}, 0, 0, &rc);
        if (rc) {
            EXPECT_EQ(rc, HEAP_NO_ROOM);
            break;
        }
        if (ids) ids->push_back(id);
        n++;
    }
    t->as(t->own);
    if (keep) *keep = c;
    else t->commit(c);
    return n;
}

// The fixture's own transaction, begun first, would hold back every purge.
inline void end_own(HeapTest* t) {
    t->as(t->own);
    commit_trans(t->own);
}
