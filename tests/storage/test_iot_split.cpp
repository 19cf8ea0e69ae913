// test_iot_split.cpp: the row move of a full index-organised let into two new lets on
// this node: every row once, in key order, both lets sound and writable, the old let no
// longer taking writers; the deleted rows left behind; the lets not moved while a writer
// of one of their rows runs; and the levels built over a chain of leaves.
#include <string>
#include <vector>

#include "iot_fixture.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "raise_util.h"
#include "storage/gstore/gstore.h"
#include "txn/trans.h"

namespace {

using namespace iot_test;

struct IotSplitTest : IotTest {
    int saved_node = 0;
    void start() override {
        IotTest::start();
        saved_node = my_node_id;
        if (my_node_id == 0) my_node_id = 1;
    }
    void TearDown() override {
        my_node_id = saved_node;
        IotTest::TearDown();
    }
    // A record with one copy, store s on this node.
    GStore rec_of(Store* s, uint32_t gsto) {
        GStore g{};
        g.GSTO_NO = gsto;
        g.NODE_ID[0] = uint16_t(my_node_id);
        g.STORE_NO[0] = s->STORE_NO;
        return g;
    }
    // Deletes, in w, the first row after the minimum row of st's first page.
    void delete_first_row(TransCtl* w) {
        as(w);
        auto v = page(st, 0);
        ASSERT_GE(slots_of(v), 2);
        auto [o, l] = slot_at(v, 1);
        (void)l;
        uint64_t rid = 0;
        for (int i = 0; i < 6; i++) rid = rid << 8 | v[size_t(o + i)];
        ASSERT_EQ(delete_iot_row(st, 0, 1, rid, 0), 0);
        as(own);
    }
    static std::vector<std::string> live(const std::vector<std::pair<std::string, bool>>& c) {
        std::vector<std::string> out;
        for (auto& [k, d] : c)
            if (!d) out.push_back(k);
        return out;
    }
    std::string desc_key(const Btlet* d) {
        auto* b = reinterpret_cast<const uint8_t*>(d);
        int len = int16_t(get_u16le(b + 4)), off = int16_t(get_u16le(b + 6));
        if (len <= 8 || off <= 0) return "";
        return std::string(reinterpret_cast<const char*>(b + off), size_t(len - off));
    }
};

TEST_F(IotSplitTest, AFullLetMovesEveryRowOnceInKeyOrderIntoTwoSoundLets) {
    std::vector<std::string> keys = fill_full(600);
    Store* lo = new_store();
    Store* up = new_store();
    GStore first = rec_of(lo, 11), second = rec_of(up, 12);
    Btlet* h = split_iotlet(uint16_t(my_node_id), st->STORE_NO, first, second, 1, CHAR_KEY);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(get_u32le(reinterpret_cast<uint8_t*>(h)), 12u);
    auto a = live(chain(lo)), b = live(chain(up));
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    // halves of the rows, nothing lost or repeated, the upper let named by its lowest key
    EXPECT_LE(std::abs(int(a.size()) - int(b.size())), 1);
    std::vector<std::string> all = a;
    all.insert(all.end(), b.begin(), b.end());
    EXPECT_EQ(all, keys);
    EXPECT_EQ(desc_key(h), b.front());
    mc_free(h);
    EXPECT_EQ(iotlet_check(lo, CHAR_KEY, 1), 0);
    EXPECT_EQ(iotlet_check(up, CHAR_KEY, 1), 0);
    // the lower let keeps the minimum row, the upper one begins with its lowest row
    Btlet* dl = get_iotlet_info(lo->STORE_NO, 1);
    EXPECT_EQ(desc_key(dl), "");
    mc_free(dl);
    Btlet* du = get_iotlet_info(up->STORE_NO, 1);
    EXPECT_EQ(desc_key(du), b.front());
    mc_free(du);
    // a tree of several levels over the leaves, with room left for inserts
    EXPECT_GE(depth(lo), 2);
    EXPECT_LT(lo->HOT_BLK_NO, cpb() - IOT_SPLIT_RESERVE - 10);
    // the old let takes no writer any more; the new ones take rows and find every key
    EXPECT_EQ(store_state(st), STORE_COPY);
    int rc = 0;
    ins(st, {"zz", "late"}, &rc);
    EXPECT_EQ(rc, ERR_NOT_MAJOR_COPY);
    for (int k = 0; k < 40; k++) ins(lo, {a[size_t(k) % a.size()] + "x", text(600)});
    for (int k = 0; k < 40; k++) ins(up, {b[size_t(k) % b.size()] + "x", text(600)});
    EXPECT_EQ(iotlet_check(lo, CHAR_KEY, 1), 0);
    EXPECT_EQ(iotlet_check(up, CHAR_KEY, 1), 0);
    for (size_t i = 0; i < a.size(); i += 7) EXPECT_EQ(probe(lo, a[i]), 1) << a[i];
    for (size_t i = 0; i < b.size(); i += 7) EXPECT_EQ(probe(up, b[i]), 1) << b[i];
    // the images read back whole by record id through the visible-row walk
    IotRowWalk walk;
    int seen = 0;
    OMVar img{};
    while (next_visible_iot_row(up, walk, &img)) {
        auto cols = iot_cols(img);
        ASSERT_EQ(cols.size(), 2u);
        EXPECT_EQ(cols[1], text(600));
        seen++;
        var_clear(&img);
    }
    EXPECT_EQ(seen, int(b.size()) + 40);
}

// Which rows a split leaves behind, and when it does not move a let at all.
TEST_F(IotSplitTest, DeletedRowsAreLeftBehindAndRunningWritersKeepTheLet) {
    struct Case {
        const char* name;
        int kind;  // 0 rolled-back insert, 1 delete committed, 2 delete running, 3 insert running
        bool moves;
        bool row_moves;
    } cases[] = {
        {"rolled-back insert", 0, true, false},
        {"committed delete, an older transaction still running", 1, true, false},
        {"delete still running", 2, false, true},
        {"insert still running", 3, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        st = new_store();
        TransCtl* w = begin();
        if (c.kind == 0 || c.kind == 3) {
            // the row of the case goes in first, by a transaction that stays open
            as(w);
            ins(st, {"0000000a", "v"});
            as(own);
        }
        fill_full(900);
        if (c.kind == 1 || c.kind == 2) {
            delete_first_row(w);
        }
        as(own);
        if (c.kind == 0) rollback(w);
        if (c.kind == 1) commit(w);
        auto before = chain(st);
        Store* lo = new_store();
        Store* up = new_store();
        GStore first = rec_of(lo, 21), second = rec_of(up, 22);
        if (!c.moves) {
            OMEx e = catch_ex([&] { split_iotlet(uint16_t(my_node_id), st->STORE_NO, first, second, 1, CHAR_KEY); });
            EXPECT_EQ(e.number, ERR_DISK_SPACE);
            EXPECT_EQ(store_state(st), STORE_MAJOR);
            EXPECT_EQ(chain(st), before);
            as(own);
            rollback(w);
            continue;
        }
        // a transaction running since before the delete would still read the row: the
        // split that leaves it behind comes once every such reader is over
        Btlet* h = split_iotlet(uint16_t(my_node_id), st->STORE_NO, first, second, 1, CHAR_KEY);
        mc_free(h);
        auto a = chain(lo), b = chain(up);
        a.insert(a.end(), b.begin(), b.end());
        size_t marked = 0;
        for (auto& e : before) marked += e.second;
        EXPECT_EQ(marked, 1u);
        bool kept = false;
        for (auto& e : a) kept = kept || e.second;
        bool expect_kept = c.kind == 1 && min_act_trans_id <= own->trans_id;
        EXPECT_EQ(kept, expect_kept || c.row_moves);
        EXPECT_EQ(live(a), live(before));
    }
}

// A delete that committed while a newer snapshot reader ran: the oldest active id is past
// the deleter, but that reader saw it running and still reads the row, so the split keeps
// it; once the reader is over, the next split leaves it behind.
TEST_F(IotSplitTest, ADeletedRowStaysWhileAReaderThatSawItsDeleterRunningIsActive) {
    st = new_store();
    fill_full(900);
    TransCtl* w = begin();
    delete_first_row(w);
    TransCtl* reader = begin(2);
    const uint64_t deleter = w->trans_id;
    commit(w);
    // the main transaction, older than both, ends; a new one begins after the commit
    commit_trans(own);
    begin_command(false);
    ASSERT_GT(min_act_trans_id, deleter);
    auto split_keeps = [&] {
        Store* lo = new_store();
        Store* up = new_store();
        GStore first = rec_of(lo, 21), second = rec_of(up, 22);
        Btlet* h = split_iotlet(uint16_t(my_node_id), st->STORE_NO, first, second, 1, CHAR_KEY);
        mc_free(h);
        auto a = chain(lo), b = chain(up);
        a.insert(a.end(), b.begin(), b.end());
        bool kept = false;
        for (auto& e : a) kept = kept || e.second;
        return std::make_pair(kept, a);
    };
    auto before = chain(st);
    auto [kept, moved] = split_keeps();
    EXPECT_TRUE(kept) << "the reader began before the delete committed";
    EXPECT_EQ(live(moved), live(before));
    commit(reader);
}

// Levels over a chain of leaves built by hand: the root is the leaf itself for one page,
// one level over leaves for a few, two levels once the separators fill a page.
TEST_F(IotSplitTest, LevelsOverALeafChainMakeASoundTree) {
    for (int rows : {3, 60, 400}) {
        SCOPED_TRACE(rows);
        Store* s = new_store();
        std::vector<std::vector<uint8_t>> made;
        std::vector<std::string> keys;
        for (int k = 0; k < rows; k++) {
            std::string kk = key(k, 200);
            BRow* r = make_iot_row(curr_mem(), record({kk, "x"}));
            int len = iot_row_len(r->bytes, 4096);
            made.emplace_back(r->bytes, r->bytes + len);
            keys.push_back(kk);
            mc_free(r);
        }
        // leaves of about four rows each from page 0
        int blk = -1;
        Buffer* b = nullptr;
        for (size_t i = 0; i < made.size(); i++) {
            if (i % 4 == 0) {
                int nb = ++s->HOT_BLK_NO;
                ASSERT_LT(nb, cpb());
                if (b) {
                    blk_set_next(b->block, nb);
                    unlock_buff(b, 1, false);
                }
                b = lock_space_buff(s->SPACE_ID, s->CHUNK_NO * cpb() + nb, BUF_LATCH_X, BUF_NEW_BLK | BUF_NO_CHECK);
                blk_format(b->block, BLK_IOT_ROOT, 0, 1, true);
                blk = nb;
            }
            blk_insert_tup(b->block, made[i].data(), short(made[i].size()));
        }
        unlock_buff(b, 1, false);
        (void)blk;
        iotlet_rebuild_nlblks(s, 1);
        EXPECT_EQ(iotlet_check(s, CHAR_KEY, 1), 0);
        EXPECT_EQ(live(chain(s)), keys);
        EXPECT_EQ(depth(s), rows == 3 ? 1 : rows == 60 ? 2 : 3);
        for (int k = 0; k < rows; k += 13) EXPECT_EQ(probe(s, keys[size_t(k)]), 1);
    }
}

}  // namespace
