// btree_fixture.h: BtTest, a let store on a real tablespace and the real buffer pool (1 MB
// chunks of 8 KB blocks: 128 blocks a let), the main thread in a transaction of its own,
// the type registry built, and helpers that make index rows and keys, read blocks and
// capture the redo items and copy messages a let operation produces; LetKindTest does the
// same for the other let kinds.
#pragma once
#include <algorithm>
#include <map>
#include <optional>
#include <functional>
#include <random>

#include "space_fixture.h"
#include "store_fixture.h"
#include "core/err_names.h"
#include "core/base/utils.h"
#include "storage/btree/btree.h"
#include "storage/btree/btlet_int.h"
#include "storage/let/let_test_hooks.h"
#include "txn/redo/redo_apply.h"
#include "txn/redo/redo_record.h"
#include "storage/store/replica_sync.h"
#include "storage/store/store.h"
#include "storage/store/tmp_store.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "txn/trans/trans_bind.h"
#include "core/base/thd_trans.h"
#include "types/registry_setup.h"

namespace {

struct Captured {
    std::vector<std::vector<uint8_t>> items;                 // redo items in order
    std::vector<std::pair<int, std::vector<uint8_t>>> msgs;  // copy messages of the watched store
    const Store* watch = nullptr;
};
inline Captured* cap = nullptr;

inline void cap_item(const uint8_t* it, int len) { cap->items.emplace_back(it, it + len); }
inline void cap_msg(int code, const Store* s, const uint8_t* p, int len) {
    if (s == cap->watch) cap->msgs.emplace_back(code, std::vector<uint8_t>(p, p + len));
}

struct BtTest : SpaceTest {
    Tablespace *sys = nullptr, *d1 = nullptr;
    std::thread wb;
    TransCtl* own = nullptr;
    Store* s = nullptr;
    Captured captured;
    int saved_wt = 0;

    void SetUp() override {
        SpaceTest::SetUp();
        ensure_type_registry();
        wb = start_sync_wb();
        saved_wt = g_cata_write_through;
        g_cata_write_through = 0;
        sys = make_sys_space();
        ASSERT_NE(sys, nullptr);
        d1 = make("D1", {{"/DATA/D1.DBF", 8, -1, 4}});
        ASSERT_NE(d1, nullptr);
        for (auto& b : store_batch_tab) b.store(nullptr);
        store_batch_num = 0;
        major_num = store_num = 0;
        free_store_num = droped_store_num = delay_drop_num = 0;
        init_stores();
        own = begin_test_trans();
        cap = &captured;
        test_btlet_redo_hook = cap_item;
        sync_btlet_capture = cap_msg;
        s = new_let(7);
        captured.watch = s;
    }
    void TearDown() override {
        test_btlet_redo_hook = nullptr;
        sync_btlet_capture = nullptr;
        btlet_filter_true_reset();
        thd_release_held();
        end_test_trans(own);
        stop_sync_wb(wb);
        for (auto& b : store_batch_tab) b.store(nullptr);
        store_batch_num = 0;
        g_cata_write_through = saved_wt;
        SpaceTest::TearDown();
    }
    static void btlet_filter_true_reset();

    Store* new_let(uint32_t gsto, int state = STORE_MAJOR) {
        Store* st = create_store(gsto, 0, state, 0, 0, 0, d1->id);
        EXPECT_NE(st, nullptr);
        return st;
    }
    int cpb() const { return g_chunk_size / g_blk_size; }

    // A copy of block blk of a let.
    std::vector<uint8_t> image(const Store* st, int blk) {
        Buffer* b = lock_space_buff(st->SPACE_ID, st->CHUNK_NO * cpb() + blk, BUF_LATCH_S, 0);
        EXPECT_NE(b, nullptr);
        auto* p = reinterpret_cast<const uint8_t*>(b->block);
        std::vector<uint8_t> v(p, p + g_blk_size);
        unlock_buff(b, 1, false);
        return v;
    }
    // Writes an image into block blk (a test's damage or a restored snapshot).
    void put_image(const Store* st, int blk, const std::vector<uint8_t>& v) {
        Buffer* b = lock_space_buff(st->SPACE_ID, st->CHUNK_NO * cpb() + blk, BUF_LATCH_X, BUF_NEW_BLK | BUF_NO_CHECK);
        ASSERT_NE(b, nullptr);
        memcpy(b->block, v.data(), v.size());
        unlock_buff(b, 1, false);
    }
};

// ---------------------------------------------------------------- rows and keys
// Column values of index rows: an int, or NULL.
using Col = std::optional<int32_t>;

inline BtLRow* lrow(int64_t rowid, std::initializer_list<Col> cols, int pad = 0) {
    std::vector<const void*> p;
    std::vector<int> l;
    std::vector<std::vector<uint8_t>> keep;
    for (const Col& c : cols) {
        if (!c) {
            p.push_back(nullptr);
            l.push_back(0);
            continue;
        }
        // an int in host order, then pad bytes (part of the key only for binary columns)
        std::vector<uint8_t> v(4 + size_t(pad));
        memcpy(v.data(), &*c, 4);
        keep.push_back(v);
        p.push_back(nullptr);
        l.push_back(int(v.size()));
    }
    size_t k = 0, i = 0;
    for (const Col& c : cols) {
        if (c) p[i] = keep[k++].data();
        i++;
    }
    return make_btlrow(rowid, p.data(), l.data(), int(p.size()));
}
inline int row_len(const BtLRow* r) { return abs(int16_t(r->bytes[8] | (r->bytes[9] << 8))); }

// A key of int columns; a column given as a bound code with bound set.
struct KeyBuf {
    std::vector<uint8_t> mem;
    Key* k() { return reinterpret_cast<Key*>(mem.data()); }
};
struct KCol {
    Col v;
    int bound = 0;
};
inline KeyBuf make_key(std::initializer_list<KCol> cols, int type = TYPE_I4) {
    KeyBuf kb;
    kb.mem.assign(size_t(key_size(int(cols.size()))), 0);
    Key* k = kb.k();
    k->col_num = int(cols.size());
    int i = 0;
    for (const KCol& c : cols) {
        KeyCol& kc = k->cols[i++];
        kc.bound = c.bound;
        kc.type_id = c.bound ? 0 : type;
        if (!c.bound && c.v) {
            kc.val.len_word = VAR_NOTNULL | 4;
            kc.val.val.i4 = *c.v;
        }
    }
    return kb;
}
inline KCol lo() { return {std::nullopt, -1}; }
inline KCol hi() { return {std::nullopt, 1}; }

inline std::vector<long long> to_vec(XVector1K<long long>& x) {
    std::vector<long long> v;
    for (int i = 0; i < x.size(); i++) v.push_back(x[i]);
    return v;
}

[[maybe_unused]] inline uint8_t I4_TYPES[4] = {TYPE_I4, TYPE_I4, TYPE_I4, TYPE_I4};

// ---------------------------------------------------------------- other let kinds
// A let kind's test over BtTest (bitmap, full-text and R-tree lets): the kind's redo
// items and copy messages (of every store) kept in items and msgs, its appliers registered.
using LetRedoHook = void (*)(const uint8_t* item, int len);
using LetMsgCapture = void (*)(int code, const Store* s, const uint8_t* payload, int len);
template <LetRedoHook* Hook, LetMsgCapture* Capture>
struct LetKindTest : BtTest {
    static inline std::vector<std::vector<uint8_t>> items;
    static inline std::vector<std::pair<int, std::vector<uint8_t>>> msgs;
    void SetUp() override {
        BtTest::SetUp();
        items.clear();
        msgs.clear();
        *Hook = [](const uint8_t* it, int len) { items.emplace_back(it, it + len); };
        *Capture = [](int code, const Store*, const uint8_t* p, int len) {
            msgs.emplace_back(code, std::vector<uint8_t>(p, p + len));
        };
        reg_storage_redo_appliers();
    }
    void TearDown() override {
        *Hook = nullptr;
        *Capture = nullptr;
        BtTest::TearDown();
    }
    // Points the child link (bytes 8-9) of the split root's last row at block 0.
    void break_last_root_link(const Store* st) {
        auto root = image(st, 0);
        int k = root[BLK_OFF_SLOTS] | (root[BLK_OFF_SLOTS + 1] << 8);
        uint32_t e;
        memcpy(&e, root.data() + root.size() - 4 * k, 4);
        size_t off = e & 0x7FFF;
        root[off + 8] = root[off + 9] = 0;
        put_image(st, 0, root);
    }
};

// A page's type byte without its backup mark.
[[maybe_unused]] inline int blk_type_of(const std::vector<uint8_t>& v) { return v[BLK_OFF_TYPE] & 0x7F; }
// Blocks compared without the bytes a write sets (check word, CRC).
[[maybe_unused]] inline std::vector<uint8_t> masked(std::vector<uint8_t> v) {
    v[8] = v[9] = 0;
    for (int i = 20; i < 24; i++) v[size_t(i)] = 0;
    return v;
}

// Copies the leaf chain of st into blocks 1.. of an unformatted let dst, as a bulk load
// writes it, and answers the bytes the first level above needs: sep_bytes of each leaf's
// first row.
[[maybe_unused]] inline int copy_leaf_chain(BtTest& t, Store* st, Store* dst, int (*sep_bytes)(const uint8_t* row)) {
    int blk = 1, at = 0, bytes = 0;
    std::vector<std::vector<uint8_t>> leaves;
    while (blk > 0) {
        leaves.push_back(t.image(st, blk));
        blk = int16_t(leaves.back()[BLK_OFF_NEXT] | (leaves.back()[BLK_OFF_NEXT + 1] << 8));
    }
    for (auto& v : leaves) {
        at++;
        int next = at < int(leaves.size()) ? at + 1 : -1;
        v[BLK_OFF_NEXT] = uint8_t(next & 0xFF);
        v[BLK_OFF_NEXT + 1] = uint8_t((next >> 8) & 0xFF);
        t.put_image(dst, at, v);
        uint32_t e;
        memcpy(&e, v.data() + v.size() - 4, 4);
        bytes += sep_bytes(v.data() + (e & 0x7FFF));
    }
    dst->HOT_BLK_NO = int16_t(leaves.size());
    return bytes;
}

inline bool no_filter(Eval*) { return true; }
void BtTest::btlet_filter_true_reset() {}

}  // namespace
