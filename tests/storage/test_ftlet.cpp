// test_ftlet.cpp: full-text lets over a real tablespace: the first pages and the header,
// the items of one word in full tuples and displaced items, prefix lookups, removals,
// splits and root splits against a reference, the full mark, copies that are not the
// major copy, replay of the redo items after a simulated crash, the copies' appliers and
// the upper levels over bulk-written leaves.
#include <set>

#include "btree_fixture.h"
#include "raise_util.h"
#include "storage/fulltext/ftlet.h"
#include "storage/fulltext/ftlet_int.h"
#include "storage/fulltext/word_split.h"

namespace {

using FtKindTest = LetKindTest<&test_ftlet_redo_hook, &sync_ftlet_capture>;
auto& ft_items = FtKindTest::items;
auto& ft_msgs = FtKindTest::msgs;

struct FtTest : FtKindTest {
    int ins(Store* st, const std::string& w, int64_t pos, int count = 1) {
        Word word{nullptr, const_cast<char*>(w.data()), uint16_t(w.size()), uint16_t(count), 0};
        return ftlet_insert_item(st, &word, pos);
    }
    int del(Store* st, const std::string& w, int64_t pos) {
        return ftlet_delete(st, make_ftlrow(w.data(), int(w.size()), pos, 1));
    }
    std::vector<long long> look(Store* st, const std::string& w) {
        XVector1K<long long> out;
        ftlet_get_rowposs(st, reinterpret_cast<const uint8_t*>(w.data()), int(w.size()), out);
        return to_vec(out);
    }
    // The tuples of the leaf chain: (word, stored item values).
    std::vector<std::pair<std::string, std::vector<int64_t>>> tuples(Store* st) {
        std::vector<std::pair<std::string, std::vector<int64_t>>> out;
        int blk = 1;
        while (blk > 0) {
            auto v = image(st, blk);
            int k = v[BLK_OFF_SLOTS] | (v[BLK_OFF_SLOTS + 1] << 8);
            for (int i = 0; i < k; i++) {
                uint32_t e;
                memcpy(&e, v.data() + v.size() - 4 * (i + 1), 4);
                const uint8_t* t = v.data() + (e & 0x7FFF);
                std::vector<int64_t> items;
                for (int j = 0; j < ftl_items(t); j++) items.push_back(ft::item_raw(t, j));
                out.emplace_back(std::string(reinterpret_cast<const char*>(t + 2), size_t(ftl_word_len(t))), items);
            }
            blk = int16_t(v[BLK_OFF_NEXT] | (v[BLK_OFF_NEXT + 1] << 8));
        }
        return out;
    }
};

TEST_F(FtTest, ANewLetHasTheEmptyWordAndTakesItsFirstWord) {
    Ftlet* h = get_ftlet_info(0, s->STORE_NO);
    EXPECT_EQ(ftlet_len(h), 8);
    EXPECT_EQ(ftlet_gsto(h), s->GSTO_NO);
    EXPECT_EQ(h->bytes[6] | (h->bytes[7] << 8), 0);
    EXPECT_EQ(s->ROOT_BLK_NO, 0);
    EXPECT_EQ(s->HOT_BLK_NO, 1);
    ASSERT_EQ(ft_items.size(), 1u);
    EXPECT_EQ(get_u16le(ft_items[0].data()), XFT_INIT);
    EXPECT_EQ(blk_type_of(image(s, 0)), BLK_FT_HEAD);
    EXPECT_EQ(blk_type_of(image(s, 1)), BLK_FT_LEAF);
    get_ftlet_info(0, s->STORE_NO);  // found made: nothing written
    EXPECT_EQ(ft_items.size(), 1u);
    EXPECT_EQ(ftlet_get_irow_num(s), 1u);
    ASSERT_EQ(ins(s, "AB", 100, 3), 0);
    auto t = tuples(s);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].first, "");
    EXPECT_EQ(t[1], (std::pair<std::string, std::vector<int64_t>>{"AB", {100}}));
    EXPECT_EQ(look(s, "AB"), std::vector<long long>{100});
    EXPECT_EQ(get_u16le(ft_items.back().data()), XFT_INSERT_TUP);
    EXPECT_EQ(catch_ex([&] { get_ftlet_info(0, 999999); }).number, ERR_STORE_SWITCHING);
    // a word beyond the 10-bit length is refused before it reaches a page
    EXPECT_EQ(catch_ex([&] { ins(s, std::string(1024, 'w'), 5); }).number, ERR_IDX_DATA);
}

TEST_F(FtTest, ItemsOfAWordFillTuplesOfThirtyTwoAndALowerPositionDisplacesTheLast) {
    get_ftlet_info(0, s->STORE_NO);
    for (int i = 1; i <= 33; i++) ASSERT_EQ(ins(s, "W", i * 10), 0);
    auto t = tuples(s);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[1].second.size(), 32u);
    EXPECT_EQ(t[2].second, std::vector<int64_t>{330});
    // 155 belongs inside the full tuple: 320 moves into a tuple of its own after it
    ASSERT_EQ(ins(s, "W", 155), 0);
    t = tuples(s);
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[1].second.size(), 32u);
    EXPECT_EQ(t[1].second.back(), 310);
    EXPECT_EQ(t[2].second, std::vector<int64_t>{320});
    EXPECT_EQ(t[3].second, std::vector<int64_t>{330});
    std::vector<long long> want;
    for (int i = 1; i <= 33; i++) want.push_back(i * 10);
    want.insert(want.begin() + 15, 155);
    EXPECT_EQ(look(s, "W"), want);
    bool logged_shift = false;
    for (auto& it : ft_items) logged_shift |= get_u16le(it.data()) == XFT_INSERT_ITEM;
    EXPECT_TRUE(logged_shift);
}

TEST_F(FtTest, ALookupFindsEveryWordTheGivenWordBegins) {
    get_ftlet_info(0, s->STORE_NO);
    const std::vector<std::pair<std::string, int64_t>> rows = {{"AB", 1}, {"ABC", 2}, {"ABD", 3},  {"AC", 4},
                                                               {"AA", 5}, {"A", 6},   {"中国", 7}, {"中", 8}};
    for (auto& [w, p] : rows) ASSERT_EQ(ins(s, w, p), 0);
    EXPECT_EQ(look(s, "AB"), (std::vector<long long>{1, 2, 3}));
    EXPECT_EQ(look(s, "A"), (std::vector<long long>{6, 5, 1, 2, 3, 4}));
    EXPECT_EQ(look(s, "中"), (std::vector<long long>{8, 7}));
    EXPECT_TRUE(look(s, "B").empty());
    EXPECT_TRUE(look(s, "ABCD").empty());
}

TEST_F(FtTest, ARemovedPositionIsKeptAsATombstoneAndNotFound) {
    get_ftlet_info(0, s->STORE_NO);
    for (int64_t p : {10, 20, 30}) ASSERT_EQ(ins(s, "X", p), 0);
    ASSERT_EQ(ins(s, "Y", 20), 0);
    EXPECT_EQ(del(s, "X", 20), 0);
    auto t = tuples(s);
    EXPECT_EQ(t[1].second, (std::vector<int64_t>{10, -22, 30}));
    EXPECT_EQ(look(s, "X"), (std::vector<long long>{10, 30}));
    EXPECT_EQ(look(s, "Y"), std::vector<long long>{20});
    size_t logged = ft_items.size();
    EXPECT_EQ(del(s, "X", 20), ERR_ROW_NOT_FOUND);
    EXPECT_EQ(del(s, "Z", 10), ERR_ROW_NOT_FOUND);
    EXPECT_EQ(ft_items.size(), logged);  // the failed removals logged nothing
    // a position inserted again after its removal is found again
    ASSERT_EQ(ins(s, "X", 20), 0);
    EXPECT_EQ(look(s, "X"), (std::vector<long long>{10, 20, 30}));
    Store* copy = new_let(8, STORE_COPY);
    EXPECT_EQ(ins(copy, "X", 1), ERR_NOT_MAJOR_COPY);
    EXPECT_EQ(del(copy, "X", 1), ERR_NOT_MAJOR_COPY);
}

// Random words of a long common stem (so that leaves and branch blocks fill fast).
std::string rword(std::mt19937& rng, int stem) {
    std::string w(size_t(stem), 'k');
    w += char('a' + rng() % 26);
    w += char('a' + rng() % 26);
    return w;
}

TEST_F(FtTest, SplitsKeepEveryPositionAndLookupsEqualAReference) {
    get_ftlet_info(0, s->STORE_NO);
    std::mt19937 rng(3);
    std::map<std::string, std::set<long long>> ref;
    for (int i = 0; i < 3000; i++) {
        std::string w = rword(rng, 300);
        long long pos = (long long)(rng() % 100000);
        if (ref[w].count(pos)) continue;
        int r = ins(s, w, pos);
        if (r == ERR_DISK_SPACE) break;
        ASSERT_EQ(r, 0);
        ref[w].insert(pos);
        if (rng() % 5 == 0) {
            ASSERT_EQ(del(s, w, pos), 0);
            ref[w].erase(pos);
        }
    }
    EXPECT_EQ(blk_type_of(image(s, 0)), BLK_FT_BRANCH);  // the root split at least once
    for (auto& [w, ps] : ref) {
        auto got = look(s, w);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, std::vector<long long>(ps.begin(), ps.end())) << w;
    }
    // tuples stay in (word, first position) order, items ascending inside each
    auto t = tuples(s);
    for (size_t i = 1; i < t.size(); i++) {
        for (size_t j = 1; j < t[i].second.size(); j++)
            EXPECT_LT(ft_decode(t[i].second[j - 1]), ft_decode(t[i].second[j]));
        if (i > 1 && t[i].first == t[i - 1].first)
            EXPECT_LT(ft_decode(t[i - 1].second.back()), ft_decode(t[i].second.front()));
        else EXPECT_LT(t[i - 1].first, t[i].first);
    }
}

// The root's last entry names block 0: the descent of a word above every separator
// cannot follow it. An insert raises ERR_BLK_ERROR at level 7 as for any damaged block; a removal ERR_BLK_ERROR, as
// its walk along a damaged leaf chain does.
TEST_F(FtTest, ABrokenChildLinkFailsAnInsertAndARemovalWithTheirLevels) {
    get_ftlet_info(0, s->STORE_NO);
    std::string stem(300, 'k');
    for (int i = 0; blk_type_of(image(s, 0)) != BLK_FT_BRANCH; i++) {
        ASSERT_LT(i, 5000);
        ASSERT_EQ(ins(s, stem + std::to_string(i), i), 0);
    }
    break_last_root_link(s);
    OMEx in = catch_ex([&] { (void)ins(s, "zz", 7); });
    EXPECT_EQ(in.level, ERR_LVL_SYSEX);
    EXPECT_EQ(in.number, ERR_BLK_ERROR);
    OMEx out = catch_ex([&] { (void)del(s, "zz", 7); });
    EXPECT_EQ(out.level, ERR_LVL_ERROR);
    EXPECT_EQ(out.number, ERR_BLK_ERROR);
    // the words below the broken link are still reached
    EXPECT_EQ(del(s, stem + "0", 0), 0);
}

TEST_F(FtTest, AFullLetAnswers47AndKeepsAnswering) {
    get_ftlet_info(0, s->STORE_NO);
    std::mt19937 rng(4);
    int r = 0;
    for (int i = 0; i < 20000 && r == 0; i++) r = ins(s, rword(rng, 900) + std::to_string(i), i);
    EXPECT_EQ(r, ERR_DISK_SPACE);
    EXPECT_GE(s->HOT_BLK_NO, cpb() - 10 - 3);
    EXPECT_LT(s->HOT_BLK_NO, cpb());
    EXPECT_EQ(ins(s, "A", 1), ERR_DISK_SPACE);
}

TEST_F(FtTest, ReplayAfterACrashGivesTheFinalBlocks) {
    get_ftlet_info(0, s->STORE_NO);
    std::mt19937 rng(5);
    for (int i = 0; i < 900; i++) {
        // a few hot words fill whole tuples and take positions below their last ones
        std::string w = rng() % 5 == 0 ? std::string(20, 'h') : rword(rng, 400);
        long long pos = (long long)(rng() % 4000);
        auto cur = look(s, w);
        if (!cur.empty() && rng() % 3 == 0) {
            ASSERT_EQ(del(s, w, cur.front()), 0);
            continue;
        }
        if (std::find(cur.begin(), cur.end(), pos) != cur.end()) continue;
        ASSERT_EQ(ins(s, w, pos), 0);
    }
    int hot = s->HOT_BLK_NO;
    uint64_t lsn = s->LSN;
    std::vector<std::vector<uint8_t>> final_blocks;
    for (int b = 0; b <= hot; b++) final_blocks.push_back(masked(image(s, b)));
    auto items = ft_items;
    std::set<int> codes;
    for (auto& it : items) codes.insert(get_u16le(it.data()));
    EXPECT_EQ(codes, (std::set<int>{62, 63, 64, 65, 66, 67, 68, 69}));
    // the crash: nothing of the let reached the disk; then a second recovery over the first
    for (int round = 0; round < 2; round++) {
        if (round == 0) {
            for (int b = 0; b <= hot; b++) put_image(s, b, std::vector<uint8_t>(size_t(g_blk_size), 0));
            s->HOT_BLK_NO = -1;
            s->ROOT_BLK_NO = -1;
            s->LSN = 0;
        }
        for (auto& it : items) {
            RedoApplier fn = redo_applier_of(get_u16le(it.data()));
            ASSERT_NE(fn, nullptr);
            ASSERT_EQ(fn(it.data()), 1) << get_u16le(it.data());
        }
        EXPECT_EQ(s->HOT_BLK_NO, hot);
        EXPECT_EQ(s->LSN, lsn);
        for (int b = 0; b <= hot; b++) EXPECT_EQ(masked(image(s, b)), final_blocks[size_t(b)]) << b << " " << round;
    }
    auto it = items.back();
    put_u32le(it.data() + 16, 999999);
    EXPECT_EQ(redo_applier_of(get_u16le(it.data()))(it.data()), 0);
}

TEST_F(FtTest, InPlaceItemsReplayOnlyOntoOlderBlocks) {
    get_ftlet_info(0, s->STORE_NO);
    ASSERT_EQ(ins(s, "Q", 10), 0);
    auto before = image(s, 1);
    ASSERT_EQ(ins(s, "Q", 20), 0);
    auto append = ft_items.back();
    ASSERT_EQ(get_u16le(append.data()), XFT_APPEND_ITEM);
    ASSERT_EQ(del(s, "Q", 10), 0);
    auto delitem = ft_items.back();
    ASSERT_EQ(get_u16le(delitem.data()), XFT_DEL_ITEM);
    auto after = image(s, 1);
    // onto the final block: nothing changes
    redo_applier_of(XFT_APPEND_ITEM)(append.data());
    redo_applier_of(XFT_DEL_ITEM)(delitem.data());
    EXPECT_EQ(image(s, 1), after);
    // onto the older block: the item goes in, the removal happens once
    put_image(s, 1, before);
    redo_applier_of(XFT_APPEND_ITEM)(append.data());
    redo_applier_of(XFT_DEL_ITEM)(delitem.data());
    redo_applier_of(XFT_DEL_ITEM)(delitem.data());
    EXPECT_EQ(tuples(s)[1].second, (std::vector<int64_t>{-12, 20}));
    EXPECT_EQ(masked(image(s, 1)), masked(after));
}

// A root item's lengths are 32 bits wide: damaged ones are a block error, never a read
// past the item, even where their sum would wrap past the block's size.
TEST_F(FtTest, ARootItemWithDamagedLengthsIsABlockError) {
    get_ftlet_info(0, s->STORE_NO);
    uint8_t r1[FT_ROOT_ENTRY] = {}, r2[FT_ROOT_ENTRY] = {};
    put_u16le(r1 + 8, 1);
    put_u16le(r2 + 8, 2);
    int size;
    uint8_t* it = ft::item_root(s->LSN + 1, s->STORE_NO, r1, FT_ROOT_ENTRY, r2, FT_ROOT_ENTRY, size);
    std::vector<uint8_t> good(it, it + size);
    auto before = image(s, 0);
    const struct {
        uint32_t l1, l2;
    } cases[] = {{0x7FFFFFFFu, FT_ROOT_ENTRY}, {FT_ROOT_ENTRY, 0x7FFFFFFFu},          {0xFFFFFFFFu, FT_ROOT_ENTRY},
                 {0x7FFFFFF0u, 0x7FFFFFF0u},   {uint32_t(g_blk_size), FT_ROOT_ENTRY}, {FT_NL_HEAD - 1, FT_ROOT_ENTRY}};
    for (const auto& c : cases) {
        auto bad = good;
        put_u32le(bad.data() + 20, c.l1);
        put_u32le(bad.data() + 24, c.l2);
        EXPECT_EQ(catch_ex([&] { redo_applier_of(63)(bad.data()); }).number, ERR_BLK_ERROR) << c.l1 << " " << c.l2;
        thd_release_held();
        EXPECT_EQ(image(s, 0), before);
    }
    // the sound item still builds the root of two rows
    ASSERT_EQ(redo_applier_of(63)(good.data()), 1);
    auto root = image(s, 0);
    EXPECT_EQ(blk_type_of(root), BLK_FT_BRANCH);
    EXPECT_EQ(root[BLK_OFF_SLOTS], 2);
}

TEST_F(FtTest, CopyMessagesGiveACopyIdenticalBlocks) {
    Store* copy = new_let(8, STORE_COPY);
    get_ftlet_info(0, s->STORE_NO);
    std::mt19937 rng(9);
    for (int i = 0; i < 1200; i++) {
        std::string w = rword(rng, 120);
        ASSERT_EQ(ins(s, w, (long long)(rng() % 3000)), 0);
        if (rng() % 4 == 0) {
            auto got = look(s, w);
            if (!got.empty()) {
                ASSERT_EQ(del(s, w, got.back()), 0);
            }
        }
    }
    std::set<int> codes;
    for (auto& [code, payload] : ft_msgs) {
        codes.insert(code);
        on_sync_ftlet_msg(code, copy->STORE_NO, payload.data(), int(payload.size()));
    }
    EXPECT_TRUE(codes.count(SYNC_FTLET_SPLIT_INSERT));
    ASSERT_EQ(copy->HOT_BLK_NO, s->HOT_BLK_NO);
    for (int b = 0; b <= s->HOT_BLK_NO; b++) EXPECT_EQ(masked(image(copy, b)), masked(image(s, b))) << b;
    // the major copy ignores copy messages; a short payload is refused
    auto before = image(s, 1);
    on_sync_ftlet_msg(ft_msgs.back().first, s->STORE_NO, ft_msgs.back().second.data(),
                      int(ft_msgs.back().second.size()));
    EXPECT_EQ(image(s, 1), before);
    EXPECT_EQ(catch_ex([&] { on_sync_ftlet_msg(SYNC_FTLET_INSERT_ROW, copy->STORE_NO, nullptr, 0); }).number,
              ERR_COPY_IDX_REC_EMPTY);
}

TEST_F(FtTest, CopySplitMessagesKeepTheFirstTuplesAndLinkTheNewBlock) {
    Store* copy = new_let(8, STORE_COPY);
    get_ftlet_info(0, s->STORE_NO);
    on_sync_ftlet_init(copy->STORE_NO);
    for (int i = 0; i < 5; i++) ASSERT_EQ(ins(s, "w" + std::to_string(i), i + 1), 0);
    for (auto& [code, payload] : ft_msgs)
        if (code != SYNC_FTLET_INIT) on_sync_ftlet_msg(code, copy->STORE_NO, payload.data(), int(payload.size()));
    on_sync_ftlet_split1(copy->STORE_NO, 1, 2, 3);
    auto v = image(copy, 1);
    EXPECT_EQ(v[BLK_OFF_SLOTS] | (v[BLK_OFF_SLOTS + 1] << 8), 3);
    EXPECT_EQ(int16_t(v[BLK_OFF_NEXT] | (v[BLK_OFF_NEXT + 1] << 8)), 2);
}

// The entries' bytes of the first branch level (copy_leaf_chain).
int copy_leaves(FtTest& t, Store* st, Store* dst) {
    return copy_leaf_chain(t, st, dst, [](const uint8_t* r) { return ftl_word_len(r) + 16; });
}

TEST_F(FtTest, ARebuiltUpperTreeFindsWhatTheLeavesHold) {
    get_ftlet_info(0, s->STORE_NO);
    ASSERT_EQ(ins(s, "solo", 70), 0);
    Store* one = new_let(8);
    ftlet_rebuild_nlblks(one, copy_leaves(*this, s, one), true);
    EXPECT_EQ(one->ROOT_BLK_NO, 0);
    auto root = image(one, 0);
    EXPECT_EQ(blk_type_of(root), BLK_FT_HEAD);
    EXPECT_EQ(root[BLK_OFF_SLOTS] | (root[BLK_OFF_SLOTS + 1] << 8), 1);
    EXPECT_EQ(look(one, "solo"), std::vector<long long>{70});
    std::mt19937 rng(21);
    std::map<std::string, std::set<long long>> ref;
    for (int i = 0; i < 2500; i++) {
        std::string w = rword(rng, 400);
        long long p = (long long)(rng() % 100000);
        if (ref[w].insert(p).second) {
            ASSERT_EQ(ins(s, w, p), 0);
        }
    }
    Store* many = new_let(9);
    ftlet_rebuild_nlblks(many, copy_leaves(*this, s, many), true);
    EXPECT_EQ(blk_type_of(image(many, 0)), BLK_FT_BRANCH);
    for (auto& [w, ps] : ref) {
        auto got = look(many, w);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, std::vector<long long>(ps.begin(), ps.end()));
    }
    EXPECT_EQ(ftlet_get_irow_num(many), ftlet_get_irow_num(s));
    ASSERT_EQ(ins(many, "zz", 1 << 20), 0);
    EXPECT_EQ(look(many, "zz"), std::vector<long long>{1 << 20});
}

}  // namespace
