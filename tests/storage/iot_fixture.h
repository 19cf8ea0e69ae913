// iot_fixture.h: index-organised lets over a real tablespace for the storage tests: a
// record-id counter, the redo items captured as they are written, rows made from text
// cells, and readers of pages, images, the leaf chain and the tree's depth.
#pragma once
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/byte_order.h"
#include "heap_fixture.h"
#include "storage/btree/btree.h"
#include "storage/iot/iot.h"
#include "storage/let/let_test_hooks.h"
#include "types/registry_setup.h"

namespace iot_test {
// Writers of several threads take record ids at once: a plain counter handed one id to two
// rows now and then (the server's allocator takes them under a mutex).
inline std::atomic<uint64_t> rec_counter{0};
inline uint64_t next_rid() { return rec_counter.fetch_add(1) + 1; }
inline std::vector<std::vector<uint8_t>>* captured = nullptr;
inline std::mutex capture_mutex;  // writers of several threads log at once
inline void capture(const uint8_t* it, int len) {
    std::lock_guard<std::mutex> g(capture_mutex);
    if (captured) captured->emplace_back(it, it + len);
}

inline uint8_t CHAR_KEY[1] = {TYPE_CHAR};

struct IotTest : HeapTest {
    std::vector<std::vector<uint8_t>> items;

    void start() override {
        HeapTest::start();
        ensure_type_registry();
        reg_iot_appliers();
        rec_counter = 0;
        iot_alloc_rec_id = next_rid;
        captured = &items;
        test_btlet_redo_hook = capture;
    }
    void TearDown() override {
        test_btlet_redo_hook = nullptr;
        captured = nullptr;
        HeapTest::TearDown();
    }

    static std::string key(int k, int width = 8) {
        std::string d = std::to_string(k);
        return std::string(size_t(width > int(d.size()) ? width - int(d.size()) : 0), '0') + d;
    }
    int cpb() const { return g_chunk_size / g_blk_size; }

    ROWID ins(Store* s, const std::vector<std::string>& vals, int* rc = nullptr, int flags = 0) {
        BRow* r = make_iot_row(curr_mem(), record(vals));
        ROWID id{};
        int x = insert_iot_row(s, r, CHAR_KEY, 1, id, flags);
        if (rc) *rc = x;
        else EXPECT_EQ(x, 0);
        return id;
    }
    // Fills st in one committed transaction until it answers full; the keys stored.
    std::vector<std::string> fill_full(int width) {
        std::vector<std::string> keys;
        TransCtl* w = begin();
        as(w);
        int rc = 0;
        for (int k = 0; k < 100000; k++) {
            ins(st, {key(k), text(width)}, &rc);
            if (rc) break;
            keys.push_back(key(k));
        }
        as(own);
        commit(w);
        EXPECT_EQ(rc, ERR_DISK_SPACE);
        return keys;
    }
    static int blk(ROWID id) { return int16_t(uint16_t(id.addr >> 16)); }
    static int slot(ROWID id) { return int16_t(uint16_t(id.addr)); }

    static std::vector<std::string> iot_cols(const OMVar& img) {
        std::vector<std::string> out;
        if (var_is_null(&img)) return out;
        const uint8_t* p = static_cast<const uint8_t*>(var_data(&img));
        int len = int(var_len(&img));
        const SRow* sr = reinterpret_cast<const SRow*>(p + IOT_ROW_HEAD);
        int n = srow_col_count(sr, len - IOT_ROW_HEAD);
        for (int i = 0; i < n; i++) {
            const uint8_t* d;
            int l;
            int r = srow_get_col(sr, len - IOT_ROW_HEAD, i, &d, &l);
            out.push_back(r == 0 ? NUL() : std::string(reinterpret_cast<const char*>(d), size_t(l)));
        }
        return out;
    }
    std::vector<std::string> vi(Store* s, ROWID id) {
        OMVar img{};
        copy_vi_brow(s, blk(id), slot(id), id.rec_id, &img);
        auto v = iot_cols(img);
        var_clear(&img);
        return v;
    }
    std::vector<std::string> vi_as(TransCtl* c, Store* s, ROWID id) {
        as(c);
        auto v = vi(s, id);
        as(own);
        return v;
    }
    std::vector<std::string> ai(Store* s, ROWID id, bool* deleted = nullptr) {
        OMVar img{};
        copy_ai_brow(s, blk(id), slot(id), id.rec_id, &img);
        if (deleted && !var_is_null(&img)) *deleted = (static_cast<const uint8_t*>(var_data(&img))[24] & 1) != 0;
        auto v = iot_cols(img);
        var_clear(&img);
        return v;
    }
    std::vector<uint8_t> page(Store* s, int b) {
        Buffer* buf = lock_space_buff(s->SPACE_ID, s->CHUNK_NO * cpb() + b, BUF_LATCH_S, 0);
        EXPECT_NE(buf, nullptr);
        auto* p = reinterpret_cast<const uint8_t*>(buf->block);
        std::vector<uint8_t> v(p, p + g_blk_size);
        unlock_buff(buf, 1, false);
        return v;
    }
    void put_page(Store* s, int b, const std::vector<uint8_t>& v) {
        Buffer* buf = lock_space_buff(s->SPACE_ID, s->CHUNK_NO * cpb() + b, BUF_LATCH_X, BUF_NEW_BLK | BUF_NO_CHECK);
        ASSERT_NE(buf, nullptr);
        memcpy(buf->block, v.data(), v.size());
        unlock_buff(buf, 1, false);
    }
    static int type_of(const std::vector<uint8_t>& v) { return v[BLK_OFF_TYPE] & 0x7F; }
    static int slots_of(const std::vector<uint8_t>& v) { return get_u16le(v.data() + BLK_OFF_SLOTS); }
    static int next_of(const std::vector<uint8_t>& v) { return int16_t(get_u16le(v.data() + BLK_OFF_NEXT)); }
    static std::pair<int, int> slot_at(const std::vector<uint8_t>& v, int i) {
        uint32_t e = get_u32le(v.data() + v.size() - 4 * size_t(i + 1));
        return {int(e & 0x7FFF), int((e >> 16) & 0x7FFF)};
    }
    // Keys of the leaf chain from page 0 in order, with their delete marks (minimum row left out).
    std::vector<std::pair<std::string, bool>> chain(Store* s) {
        std::vector<std::pair<std::string, bool>> out;
        for (int b = 0; b >= 0;) {
            auto v = page(s, b);
            EXPECT_EQ(type_of(v), BLK_IOT_ROOT);
            for (int i = 0; i < slots_of(v); i++) {
                auto [o, l] = slot_at(v, i);
                const uint8_t* r = v.data() + o;
                if (r[24] & 2) continue;
                const uint8_t* d;
                int cl;
                EXPECT_EQ(srow_get_col(reinterpret_cast<const SRow*>(r + 24), l - 24, 0, &d, &cl), 1);
                out.emplace_back(std::string(reinterpret_cast<const char*>(d), size_t(cl)), (r[24] & 1) != 0);
            }
            b = next_of(v);
        }
        return out;
    }
    // A page without what the log does not carry: the CRC of a written block, and the undo
    // pointer and lock id a delete mark leaves in its row (run-time facts for readers of
    // transactions that a restart has ended).
    static std::vector<uint8_t> normal(std::vector<uint8_t> v) {
        memset(v.data() + BLK_OFF_CRC, 0, 4);
        if (type_of(v) != BLK_IOT_ROOT) return v;
        for (int i = 0; i < slots_of(v); i++) {
            uint8_t* r = v.data() + slot_at(v, i).first;
            if (!(r[24] & 1)) continue;
            memset(r + 6, 0, 8);
            memset(r + 20, 0, 3);
        }
        return v;
    }
    int depth(Store* s) {
        int d = 1;
        for (int b = s->ROOT_BLK_NO;; d++) {
            auto v = page(s, b);
            if (type_of(v) == BLK_IOT_ROOT) return d;
            auto [o, l] = slot_at(v, 0);
            b = int16_t(get_u16le(v.data() + o));
        }
    }
    // Two threads, thread 0 bound to a and thread 1 to b, each offering keys 0 to n - 1
    // (thread 1 from the top down when opposite) through store_key(thread, key), true when
    // that thread stored the key; the keys that both threads stored (none when the let
    // keeps keys unique) and the number stored.
    static std::pair<std::vector<int>, size_t> race(TransCtl* a, TransCtl* b, int n,
                                                    const std::function<bool(int, int)>& store_key,
                                                    bool opposite = false) {
        std::vector<int> won[2];
        std::vector<std::thread> ts;
        for (int t = 0; t < 2; t++)
            ts.emplace_back([&, t] {
                Thd* thd = thd_create(3, 256 * 1024, false);
                bind_trans(t ? b : a);
                for (int i = 0; i < n; i++) {
                    int k = t && opposite ? n - 1 - i : i;
                    if (store_key(t, k)) won[t].push_back(k);
                }
                bind_trans(nullptr);
                thd_destroy(thd);
            });
        for (auto& th : ts) th.join();
        for (auto& w : won) std::sort(w.begin(), w.end());
        std::vector<int> both;
        std::set_intersection(won[0].begin(), won[0].end(), won[1].begin(), won[1].end(), std::back_inserter(both));
        return {both, won[0].size() + won[1].size()};
    }
    // Rows not marked deleted per key of the leaf chain.
    std::map<std::string, int> live_keys(Store* s) {
        std::map<std::string, int> live;
        for (auto& [k, del] : chain(s))
            if (!del) live[k]++;
        return live;
    }
    int probe(Store* s, const std::string& k) {
        std::vector<uint8_t> mem(size_t(key_size(1)), 0);
        Key* key = reinterpret_cast<Key*>(mem.data());
        key->col_num = 1;
        key->cols[0].type_id = TYPE_CHAR;
        var_set_bytes(&key->cols[0].val, k.data(), uint32_t(k.size()));
        int r = iot_check_ukey(s, key, 1);
        var_clear(&key->cols[0].val);
        return r;
    }
};

}  // namespace iot_test
