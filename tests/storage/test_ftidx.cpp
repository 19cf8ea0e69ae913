// test_ftidx.cpp: full-text index partitions over real global stores and lets in singleton
// mode: the words of rows entered and found by prefix, removals at commit, the entries of
// a failed command, a rolled-back transaction or a rollback to a savepoint taken out (and
// the removals such an insert cancelled put back),
// rows without words, splits of full lets, the hundred-split limit, bulk builds (one
// slot, and a partitioned index that is not local) that give what row-by-row inserts give,
// and words routed to a let a split moved, also while an insert raises its lock.
#include "bmpidx_fixture.h"
#include "storage/block/block.h"
#include "storage/fulltext/ftidx.h"
#include "storage/fulltext/ftlet.h"
#include "storage/let/let_test_hooks.h"

namespace {

struct FtIdxTest : BmpIdxTest {
    void SetUp() override {
        BmpIdxTest::SetUp();
        as_fulltext();
    }
    std::vector<long long> look(const std::string& w) {
        XVector1K<long long> out;
        ftidx_get_rowposs(&idx, 0, reinterpret_cast<const uint8_t*>(w.data()), int(w.size()), out);
        return to_vec(out);
    }
    void abort_trans() {
        do_all_on_cmd_err_of(own);
        for (DeferredCall* d = own->on_abort_list; d; d = d->next)
            if (d->fn) d->fn(d->data, false);
        own->on_abort_list = own->on_commit_list = own->idx_commit_list = nullptr;
    }
};

TEST_F(FtIdxTest, WordsAreFoundByPrefixAndRemovedAtCommit) {
    new_chain();
    insert_ftidx(&idx, rec(1, std::string("apple pie")), 101);
    insert_ftidx(&idx, rec(2, std::string("apple tart, apple crumble")), 102);
    insert_ftidx(&idx, rec(3, std::string("application")), 103);
    commit();
    EXPECT_EQ(look("APPLE"), (std::vector<long long>{101, 102}));
    EXPECT_EQ(look("APP"), (std::vector<long long>{101, 102, 103}));
    EXPECT_EQ(look("PIE"), std::vector<long long>{101});
    delete_ftidx(&idx, rec(1, std::string("apple pie")), 101);
    EXPECT_EQ(look("PIE"), std::vector<long long>{101}) << "pending until commit";
    do_all_on_cmd_err_of(own);  // the command failed: its removals are dropped
    EXPECT_EQ(look("PIE"), std::vector<long long>{101});
    delete_ftidx(&idx, rec(2, std::string("apple tart, apple crumble")), 102);
    commit();
    EXPECT_EQ(look("APPLE"), std::vector<long long>{101});
    EXPECT_TRUE(look("TART").empty());
    // an update that keeps a word (delete then insert at one position) keeps it found
    delete_ftidx(&idx, rec(1, std::string("apple pie")), 101);
    insert_ftidx(&idx, rec(1, std::string("apple cake")), 101);
    commit();
    EXPECT_EQ(look("APPLE"), std::vector<long long>{101});
    EXPECT_TRUE(look("PIE").empty());
    EXPECT_EQ(look("CAKE"), std::vector<long long>{101});
}

TEST_F(FtIdxTest, AFailedCommandAndARollbackTakeTheirEntriesOut) {
    new_chain();
    insert_ftidx(&idx, rec(1, std::string("kiwi")), 11);
    commit();
    insert_ftidx(&idx, rec(2, std::string("mango kiwi")), 12);
    do_all_on_cmd_err_of(own);
    EXPECT_TRUE(look("MANGO").empty());
    EXPECT_EQ(look("KIWI"), std::vector<long long>{11});
    insert_ftidx(&idx, rec(3, std::string("plum")), 13);
    do_all_on_cmd_ok(own);
    EXPECT_EQ(look("PLUM"), std::vector<long long>{13});
    abort_trans();
    EXPECT_TRUE(look("PLUM").empty());
    EXPECT_EQ(look("KIWI"), std::vector<long long>{11});
}

// A rollback to a savepoint takes out the entries of the commands after it (a search does
// not test its rows again): new rows' words and an update's new words go, the update's
// old words stay (their removal is dropped with it), and what came before stays.
TEST_F(FtIdxTest, ARollbackToASavepointTakesOutTheEntriesMadeAfterIt) {
    new_chain();
    insert_ftidx(&idx, rec(1, std::string("kiwi")), 11);
    do_all_on_cmd_ok(own);
    own->sp_level = 1;  // SAVEPOINT
    insert_ftidx(&idx, rec(2, std::string("mango")), 12);
    do_all_on_cmd_ok(own);
    delete_ftidx(&idx, rec(1, std::string("kiwi")), 11);
    insert_ftidx(&idx, rec(1, std::string("lime")), 11);
    do_all_on_cmd_ok(own);
    EXPECT_EQ(look("MANGO"), std::vector<long long>{12});
    rollback_trans_to(1);
    EXPECT_TRUE(look("MANGO").empty());
    EXPECT_TRUE(look("LIME").empty());
    EXPECT_EQ(look("KIWI"), std::vector<long long>{11});
    // the work before the savepoint still goes with an abort
    insert_ftidx(&idx, rec(3, std::string("plum")), 13);
    do_all_on_cmd_ok(own);
    own->sp_level = 0;
    abort_trans();
    EXPECT_TRUE(look("PLUM").empty());
    EXPECT_TRUE(look("KIWI").empty());
}

// An update after a savepoint that brings back a word an earlier update is removing
// cancels that removal; rolled back to the savepoint (or failed), the removal is due again
// and the row loses the word at the commit.
TEST_F(FtIdxTest, AnUndoneInsertPutsBackTheRemovalItCancelled) {
    new_chain();
    insert_ftidx(&idx, rec(1, std::string("cherry pie")), 11);
    commit();
    delete_ftidx(&idx, rec(1, std::string("cherry pie")), 11);
    insert_ftidx(&idx, rec(1, std::string("cherry tart")), 11);
    do_all_on_cmd_ok(own);
    own->sp_level = 1;  // SAVEPOINT
    delete_ftidx(&idx, rec(1, std::string("cherry tart")), 11);
    insert_ftidx(&idx, rec(1, std::string("cherry pie")), 11);
    do_all_on_cmd_ok(own);
    rollback_trans_to(1);
    // the same through a failed command
    delete_ftidx(&idx, rec(1, std::string("cherry tart")), 11);
    insert_ftidx(&idx, rec(1, std::string("cherry pie")), 11);
    do_all_on_cmd_err_of(own);
    commit();
    EXPECT_TRUE(look("PIE").empty());
    EXPECT_EQ(look("TART"), std::vector<long long>{11});
    EXPECT_EQ(look("CHERRY"), std::vector<long long>{11});
}

TEST_F(FtIdxTest, RowsWithoutWordsEnterNothing) {
    new_chain();
    insert_ftidx(&idx, rec(1, std::nullopt), 1);
    insert_ftidx(&idx, rec(2, std::string("")), 2);
    insert_ftidx(&idx, rec(3, std::string(" ,; ")), 3);
    idx.word_len = 0;  // no vocable table and no gram length: no words
    insert_ftidx(&idx, rec(4, std::string("word")), 4);
    idx.word_len = 2;
    EXPECT_TRUE(look("").empty());
    EXPECT_TRUE(look("WORD").empty());
    // a word that repeats in a row is entered once
    insert_ftidx(&idx, rec(5, std::string("echo echo echo")), 5);
    EXPECT_EQ(look("ECHO"), std::vector<long long>{5});
}

// A long Latin word of its own for number i (words of 300 letters fill lets fast).
std::string long_word(int i) {
    std::string w(300, 'Q');
    for (int k = 0; k < 6; k++, i /= 26) w[size_t(299 - k)] = char('A' + i % 26);
    return w;
}

TEST_F(FtIdxTest, FullLetsSplitAndEveryWordIsFound) {
    uint32_t head = new_chain();
    std::map<std::string, std::set<long long>> ref;
    // rising words keep a let's pages nine tenths full: 4,000 of them fill more than one
    for (int i = 0; i < 4500; i++) {
        std::string w = long_word(i % 4000);
        long long pos = 1000 + i;
        insert_ftidx(&idx, rec(i, w), pos);
        ref[w].insert(pos);
    }
    EXPECT_GT(slots[0].count, 1);
    for (int i : {0, 1, 450, 1999, 3999}) {
        std::string w = long_word(i);
        EXPECT_EQ(look(w), std::vector<long long>(ref[w].begin(), ref[w].end())) << i;
    }
    EXPECT_EQ(look(std::string(300, 'Q').substr(0, 10)).size(), 4500u);
    int before = slots[0].count;
    ASSERT_TRUE(open_bmpidx_parti(&idx, 0, head));
    EXPECT_EQ(slots[0].count, before);
    EXPECT_EQ(look(long_word(450)), std::vector<long long>(ref[long_word(450)].begin(), ref[long_word(450)].end()));
}

int ft_split_requests = 0;
void count_ft_split(Index*, int, uint32_t, uint32_t) { ft_split_requests++; }

TEST_F(FtIdxTest, ALetThatStaysFullFailsTheInsertAfterAHundredSplits) {
    new_chain();
    insert_ftidx(&idx, rec(1, std::string("one")), 1);
    uint32_t gs, sp;
    Tablet t = get_ins_bmplet(&idx, 0, make_bmplrow(0, nullptr, nullptr, 0), gs, sp, false);
    get_store(t.sto_no)->flags_b |= STO_STORE_FULL;
    auto saved = ftidx_split_let;
    ftidx_split_let = count_ft_split;
    ft_split_requests = 0;
    EXPECT_EQ(catch_ex([&] { insert_ftidx(&idx, rec(2, std::string("two")), 2); }).number, ERR_DISK_SPACE);
    ftidx_split_let = saved;
    EXPECT_EQ(ft_split_requests, FTIDX_MAX_SPLITS);
}

TEST_F(FtIdxTest, ABulkBuildGivesWhatRowByRowInsertsGive) {
    std::vector<std::pair<std::string, long long>> rows;
    std::mt19937 rng(17);
    for (int i = 0; i < 3000; i++) {
        std::string text = long_word(int(rng() % 5000)) + " " + long_word(int(rng() % 5000)) + " common";
        if (i % 7 == 0) text += " 中国人民";
        rows.emplace_back(text, 5000 + i);
    }
    // row by row into one chain
    new_chain();
    for (auto& [text, pos] : rows) insert_ftidx(&idx, rec(1, text), pos);
    std::vector<std::string> probes = {"COMMON", long_word(3), long_word(777), std::string(300, 'Q').substr(0, 5),
                                       "中国",   "人民",       "NOTHERE"};
    std::vector<std::vector<long long>> want;
    for (auto& p : probes) want.push_back(look(p));
    // in bulk into a fresh chain
    new_chain();
    FtBulkBuild b(&idx);
    for (auto& [text, pos] : rows) b.add(rec(1, text), pos);
    EXPECT_GT(b.entries(), rows.size());
    b.write(0);
    EXPECT_GT(slots[0].count, 1) << "the build closes a let at half a chunk";
    const uint8_t* first = slots[0].dir[0]->bytes;
    EXPECT_EQ(int16_t(first[6] | first[7] << 8), 0) << "the first let begins with the empty word";
    const uint8_t* second = slots[0].dir[1]->bytes;
    EXPECT_GT(int16_t(second[6] | second[7] << 8), 0) << "a later let names its first word";
    for (size_t i = 0; i < probes.size(); i++) EXPECT_EQ(look(probes[i]), want[i]) << probes[i];
    // the built index takes inserts and removals as any other
    insert_ftidx(&idx, rec(1, std::string("fresh common")), 99);
    EXPECT_EQ(look("FRESH"), std::vector<long long>{99});
    delete_ftidx(&idx, rec(1, std::string("fresh common")), 99);
    commit();
    EXPECT_TRUE(look("FRESH").empty());
    EXPECT_EQ(look("COMMON"), want[0]);
}

// Partitions of a partitioned index that is not local: by the row's int column, 0 for
// even and 1 for odd; a negative one has none.
int by_parity(Index*, Record* r) { return r->cols[0].val.i4 < 0 ? -1 : r->cols[0].val.i4 % 2; }
int no_key_partition(Index*, Key*) { return -1; }
const IdxPartiOps parity = {by_parity, by_parity, no_key_partition, no_key_partition};

TEST_F(FtIdxTest, AGlobalPartitionedBulkBuildPutsEachRowInItsOwnPartition) {
    idx.PARTI_TYPE = 1;
    idx.PARTI_NUM = 2;
    idx.IS_LOCAL = 0;
    idx_parti_ops = &parity;
    struct Restore {
        ~Restore() { idx_parti_ops = &idx_parti_ops_default; }
    } restore;
    auto chains = [&] {
        for (int k = 0; k < 2; k++)
            ASSERT_TRUE(open_bmpidx_parti(&idx, k, create_gstore(uint64_t(1) << 32 | 77, 1, 0, 0, 0)));
    };
    auto look_in = [&](int slot, const std::string& w) {
        XVector1K<long long> out;
        ftidx_get_rowposs(&idx, slot, reinterpret_cast<const uint8_t*>(w.data()), int(w.size()), out);
        return to_vec(out);
    };
    struct Row {
        int key;
        std::string text;
        long long pos;
    };
    std::vector<Row> rows;
    std::mt19937 rng(5);
    for (int i = 0; i < 2000; i++) {
        // one word shared by both partitions, one of each row's own, and rows of one
        // partition only sharing another
        std::string text = long_word(int(rng() % 3000)) + " shared";
        if (i % 2) text += " oddonly";
        rows.push_back({i, text, 7000 + i});
    }
    rows.push_back({2001, "", 9001});  // no word: nothing goes anywhere
    chains();
    for (auto& r : rows) insert_ftidx(&idx, rec(r.key, r.text), r.pos);
    std::vector<std::string> probes = {"SHARED", "ODDONLY", long_word(11), long_word(2999), "NOTHERE"};
    std::vector<std::vector<long long>> want[2];
    for (int k = 0; k < 2; k++)
        for (auto& p : probes) want[k].push_back(look_in(k, p));
    ASSERT_FALSE(want[0][0].empty());
    ASSERT_FALSE(want[1][0].empty());
    EXPECT_TRUE(want[0][1].empty()) << "the even partition holds no odd row";

    chains();
    FtBulkBuild b(&idx, true);
    for (auto& r : rows) b.add(rec(r.key, r.text), r.pos);
    b.write_all();
    for (int k = 0; k < 2; k++)
        for (size_t i = 0; i < probes.size(); i++)
            EXPECT_EQ(look_in(k, probes[i]), want[k][i]) << k << " " << probes[i];

    // a row no partition takes is refused, as a row-by-row insert refuses it
    FtBulkBuild bad(&idx, true);
    OMEx e = catch_ex([&] { bad.add(rec(-1, std::string("lost word")), 1); });
    EXPECT_EQ(e.number, ERR_ROW_NO_PARTITION);
}

// A node whose directory has not heard of a split yet routes a word to the old let after
// its tuples moved: the old copy refuses the word and its removal (1132), and both end
// in the new part instead of in a copy dropped once the split is saved.
TEST_F(FtIdxTest, AWordAndARemovalRoutedToALetWhoseTuplesMovedEndInTheNewPart) {
    uint32_t head = new_chain();
    for (int i = 0; i < 200; i++) insert_ftidx(&idx, rec(i, long_word(i)), 1000 + i);
    const uint32_t old_sto = major_sto(head);
    auto w = write_during_split_notice([&] { split_let(head, head, FTLET_SPLIT); },
                                       {[&] { insert_ftidx(&idx, rec(0, long_word(150)), 5000); },
                                        [&] { delete_ftidx(&idx, rec(160, long_word(160)), 1160); }});
    for (size_t i = 0; i < w.size(); i++) {
        EXPECT_FALSE(w[i].early) << (i ? "the removal" : "the word") << " went into the old let after the move";
        EXPECT_EQ(w[i].err, 0) << i;
    }
    ASSERT_EQ(slots[0].count, 2);
    EXPECT_EQ(look(long_word(150)), (std::vector<long long>{1150, 5000}));
    EXPECT_TRUE(look(long_word(160)).empty());
    EXPECT_EQ(look(long_word(161)), std::vector<long long>{1161});
    Store* s = get_store(old_sto);
    EXPECT_TRUE(!s || store_state(s) != STORE_MAJOR);
    // a split given up after its move leaves the let whole and taking words again
    const uint32_t upper = get_u32le(slots[0].dir[1]->bytes);
    EXPECT_EQ(split_given_up(head, upper, FTLET_SPLIT), ERR_NODE_FAILED);
    ASSERT_EQ(slots[0].count, 2);
    for (int i = 0; i < 200; i++) insert_ftidx(&idx, rec(0, long_word(i)), 6000 + i);
    for (int i : {0, 99, 199}) EXPECT_EQ(look(long_word(i)).back(), 6000 + i) << i;
}

// Raise hooks are plain functions: the one armed runs once, at the first raise.
std::function<void(uint32_t)> at_raise;
std::atomic<bool> raise_armed{false};
void raise_once(uint32_t sto) {
    if (raise_armed.exchange(false)) at_raise(sto);
}

// A let whose one leaf holds the word's full tuple (positions 10 to 320) and so many
// other words that no tuple of a single item of that word fits beside it: a position
// inside the tuple shifts the last item out and needs a split of the leaf.
struct FtFullTupleTest : FtIdxTest {
    const std::string word = long_word(0);
    uint32_t head = 0;
    std::vector<long long> want;

    void SetUp() override {
        FtIdxTest::SetUp();
        head = new_chain();
        for (int i = 1; i <= 32; i++) insert_ftidx(&idx, rec(0, word), 10 * i);
        for (int i = 1; leaf_free() > int(word.size()) + 16; i++) insert_ftidx(&idx, rec(i, long_word(i)), 1000 + i);
        ASSERT_EQ(slots[0].count, 1);
        for (int i = 1; i <= 32; i++) want.push_back(10 * i);
        want.insert(want.begin() + 15, 155);
    }
    void TearDown() override {
        test_let_raise_hook = nullptr;
        raise_armed = false;
        FtIdxTest::TearDown();
    }
    // The word's positions as the slot's lets hold them, each let's read on its own and
    // put together: a position held twice shows twice.
    std::vector<long long> held() {
        std::vector<long long> all;
        for (int i = 0; i < slots[0].count; i++) {
            XVector1K<long long> out;
            ftlet_get_rowposs(get_store(major_sto(get_u32le(slots[0].dir[i]->bytes))),
                              reinterpret_cast<const uint8_t*>(word.data()), int(word.size()), out);
            for (long long p : to_vec(out)) all.push_back(p);
        }
        std::sort(all.begin(), all.end());
        return all;
    }
    // The free bytes of the leaf that takes the word at 155.
    int leaf_free() {
        VStack path;
        path.clear();
        Buffer* b = ft_find_insert_page(get_store(major_sto(head)), reinterpret_cast<const uint8_t*>(word.data()),
                                        int(word.size()), 155, &path);
        int f = blk_free(b->block);
        unlock_buff(b, 1, true);
        return f;
    }
};

// The insert raises its lock to X for the split; the raise gives the let up, and a split
// of the let takes it right there, moves the tuples and seals the copy. The position goes
// into the new part once, and the item it would have shifted out stays found.
TEST_F(FtFullTupleTest, AShiftingInsertThatMeetsASplitAtItsRaiseKeepsEveryPositionOnce) {
    std::atomic<bool> raised{false}, moved{false};
    auto wait_for = [](std::atomic<bool>& flag) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!flag && std::chrono::steady_clock::now() < end) std::this_thread::yield();
        return bool(flag);
    };
    at_raise = [&](uint32_t) {
        raised = true;
        wait_for(moved);
    };
    raise_armed = true;
    test_let_raise_hook = raise_once;
    StaleWrite w;
    std::atomic<bool> done{false};
    std::thread t(
        run_write, [&] { insert_ftidx(&idx, rec(0, word), 155); }, std::ref(w), std::ref(done));
    bool reached = wait_for(raised);
    if (reached) split_with_notice([&] { split_let(head, head, FTLET_SPLIT); }, [&] { moved = true; });
    moved = true;
    t.join();
    ASSERT_TRUE(reached) << "the insert did not raise its lock";
    EXPECT_EQ(w.err, 0);
    ASSERT_EQ(slots[0].count, 2);
    EXPECT_EQ(look(word), want);
    EXPECT_EQ(held(), want);
    EXPECT_EQ(look(long_word(1)), std::vector<long long>{1001});
}

// While the insert waits for X, other inserts spend the chunk down to the ten blocks kept
// for splits: the leaf cannot be split and the let answers 47, which splits the let and
// enters the position again. Nothing may have been shifted before that answer.
TEST_F(FtFullTupleTest, AShiftingInsertThatFindsTheChunkSpentAfterItsRaiseKeepsEveryPositionOnce) {
    at_raise = [](uint32_t sto) { get_store(sto)->HOT_BLK_NO = bt::chunk_blocks() - 10; };
    raise_armed = true;
    test_let_raise_hook = raise_once;
    insert_ftidx(&idx, rec(0, word), 155);
    EXPECT_FALSE(raise_armed) << "the insert did not raise its lock";
    EXPECT_EQ(slots[0].count, 2);
    EXPECT_EQ(look(word), want);
    EXPECT_EQ(held(), want);
    EXPECT_EQ(look(long_word(1)), std::vector<long long>{1001});
}

}  // namespace
