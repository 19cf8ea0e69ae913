// test_scan_ej.cpp: the leaf ejectors that read tables on their node: each one scans its
// source and sends the rows that pass its filter, projected through its targets, to
// collecting consumers by its distribution mode; stores not held here, empty sources,
// and errors that end the run and reach the consumers.
#include "idx_scan_fixture.h"
#include "scan_ej_fixture.h"
#include "storage/iot_fixture.h"
#include "storage/table/vtab_rows.h"

namespace {

// ---------------------------------------------------------------- SeqScanEj

TEST_F(ScanEjTest, SeqScanSendsTheVisibleRowsOfItsStoresByMode) {
    const int ID = 0x3b0100;
    uint32_t g1 = gstore(ID), g2 = append(g1), g3 = append(g1);
    Table* t = plain(ID, g1);
    // Rows 1 to 3 go to the first store and 4 to 6 to the second, so the expected order 1 to 6
    // also shows that the stores are read in the order of the list.
    for (int i = 1; i <= 6; i++) put(i <= 3 ? g1 : g2, i, "v" + std::to_string(i));
    // a row written and then deleted by this transaction is not seen
    ROWID gone = put(g1, 99, "gone");
    // The row's address packs its block and slot, which are taken apart for the delete. The row
    // was put in the first store after 1 to 3, so if it were still visible it would turn up
    // between rows 3 and 4.
    ASSERT_EQ(delete_heap_row(heap_major_store(g1), piece_blk(gone.addr), piece_slot(gone.addr), 0), 0);
    const uint32_t s1 = heap_major_store(g1)->STORE_NO, s2 = heap_major_store(g2)->STORE_NO;
    const uint32_t s3 = heap_major_store(g3)->STORE_NO;  // empty: never written
    // The store that is not held sits between two that are: a scan that stopped there instead of
    // passing over it would lose rows 4 to 6.
    const uint32_t stores[] = {s1, 0x7ffffff0u, s2, s3};  // the second is not held here
    Eval** tg = arr({make_field_val(curr_mem(), t, 0, 0, 0), col_v(t)});
    const V all{"1|v1", "2|v2", "3|v3", "4|v4", "5|v5", "6|v6"};
    struct Case {
        const char* what;
        uint8_t mode;
        int consumers;
        Eval* filter;
        std::vector<V> want;  // per consumer
    } cases[] = {
        {"one consumer gets every row in store order", DIST_SINGLE, 1, nullptr, {all}},
        {"every consumer gets every row", DIST_EVERY, 2, nullptr, {all, all}},
        {"round robin shares them out", DIST_ROUND, 2, nullptr, {{"1|v1", "3|v3", "5|v5"}, {"2|v2", "4|v4", "6|v6"}}},
        {"the filter runs before the targets", DIST_SINGLE, 1, id_above(t, 4), {{"5|v5", "6|v6"}}},
        {"stores loaded into the pool first", DIST_SINGLE, 1, nullptr, {all}},
    };
    for (const Case& c : cases) {
        // The previous case's consumers are taken out of the registry and out of owned before they
        // are destroyed, so neither keeps a pointer to freed memory. The erase relies on each sink
        // being in owned, as find() would otherwise return end().
        for (Sink* s : sinks) {
            unreg_ejector(s);
            owned.erase(std::find(owned.begin(), owned.end(), static_cast<DataEj*>(s)));
            ej_destroy(s);
        }
        sinks.clear();
        // The query id changes before the consumers and the scan are made, so that both belong to
        // the same new run. The later tests that run several cases keep this order too.
        q = ej_new_query_id();
        consumers(c.consumers);
        // Only DIST_SINGLE names a target to aim at; for the other modes the field stays 0.
        Head h{c.mode, c.mode == DIST_SINGLE ? single().aim_pe : 0};
        // The flag follows the word "pool" in the case's description, so rewording that text would
        // silently turn the case into a repeat of the first one.
        g_ena_eje_big_blk = strstr(c.what, "pool") != nullptr;
        run(ej_new<SeqScanEj>(EJ_HEAD(h, 2, tg, c.filter), 4, stores));
        // Set back right after the run, because the flag is global and would otherwise affect the
        // tests that follow.
        g_ena_eje_big_blk = false;
        std::vector<V> got = received();
        EXPECT_EQ(got, c.want) << c.what;
    }
}

TEST_F(ScanEjTest, SeqScanShowsWhatItsTransactionMaySee) {
    const int ID = 0x3b0300;
    uint32_t g = gstore(ID);
    Table* t = plain(ID, g);
    ROWID r2{};
    // The three rows are committed first, so both transactions used below can see them. The
    // position of row 2 is kept for the deletion.
    committed([&] {
        put(g, 1, "v1");
        r2 = put(g, 2, "v2");
        put(g, 3, "v3");
    });
    const uint32_t list[] = {heap_major_store(g)->STORE_NO};
    // Each call is a complete run with its own query id and one new consumer, so the same scan can
    // be repeated after every change of transaction state.
    auto scan = [&] {
        q = ej_new_query_id();
        sinks.clear();
        consumers(1);
        run(ej_new<SeqScanEj>(EJ_HEAD(single(), 1, arr({col_v(t)}), nullptr), 1, list));
        return received()[0];
    };
    // The deletion is made as the other transaction, and the test switches back to its own before
    // scanning. The commit comes only after the first scan, so the two scans differ in nothing but
    // the state of the deleter: v2 is there in the first and gone in the second.
    TransCtl* other = begin();
    as(other);
    ASSERT_EQ(delete_heap_row(heap_major_store(g), piece_blk(r2.addr), piece_slot(r2.addr), 0), 0);
    as(own);
    EXPECT_EQ(scan(), (V{"v1", "v2", "v3"})) << "deleted by a transaction still running: still there";
    commit(other);
    EXPECT_EQ(scan(), (V{"v1", "v3"})) << "once the deletion committed: gone";
    // This row is not committed when the scan runs; it is seen because reader and writer are the
    // same transaction.
    put(g, 4, "v4");
    EXPECT_EQ(scan(), (V{"v1", "v3", "v4"})) << "a row of the reader's own transaction";
}

TEST_F(ScanEjTest, ABlockThatCannotBeReadEndsTheRunWith329Downstream) {
    const int ID = 0x3b0400;
    uint32_t g = gstore(ID);
    Table* t = plain(ID, g);
    put(g, 1, "v1");
    Store* s = heap_major_store(g);
    const int16_t hot = s->HOT_BLK_NO;
    // Blocks count from 0 within a chunk, so the number of blocks per chunk is the first number
    // outside it. The scan takes the store's range from this field and so comes to a block it
    // cannot read.
    s->HOT_BLK_NO = int16_t(heap_blks_per_chunk());  // a block past the store's chunk
    // The destructor puts the real block number back on every way out of the test, so the damaged
    // store header does not outlive it.
    struct Back {
        Store* s;
        int16_t hot;
        ~Back() { s->HOT_BLK_NO = hot; }
    } back{s, hot};
    consumers(2);
    const uint32_t list[] = {s->STORE_NO};
    // The tests that expect the run to fail use run_task() and then look for the error in the
    // consumers, where the others use run() and compare rows.
    run_task(ej_new<SeqScanEj>(EJ_HEAD((Head{DIST_EVERY, 0}), 1, arr({col_v(t)}), nullptr), 1, list));
    for (Sink* k : sinks) EXPECT_EQ(read_error(k), ERR_BLK_ERROR);
}

TEST_F(ScanEjTest, SeqScanOfNothingSendsOnlyTheEnd) {
    const int ID = 0x3b0200;
    uint32_t g = gstore(ID);
    Table* t = plain(ID, g);
    consumers(2);
    const uint32_t empty[] = {heap_major_store(g)->STORE_NO};
    // The counters are cleared just before the runs, so they hold only what the two scans post:
    // two scans with two consumers each make 2 * 2 = 4 end messages and no data message.
    ejtest::reset_posted();
    run(ej_new<SeqScanEj>(EJ_HEAD((Head{DIST_EVERY, 0}), 1, arr({col_v(t)}), nullptr), 1, empty));
    // No stores at all, with a null list: the count of 0 has to keep the scan from touching the
    // pointer, and the end must still go out to both consumers.
    run(ej_new<SeqScanEj>(EJ_HEAD((Head{DIST_EVERY, 0}), 1, arr({col_v(t)}), nullptr), 0, nullptr));
    EXPECT_EQ(ejtest::posted(EJ_MSG_DATA).load(), 0);
    EXPECT_EQ(ejtest::posted(EJ_MSG_END).load(), 4);
    EXPECT_EQ(received(), (std::vector<V>{{}, {}}));
}

TEST_F(ScanEjTest, SeqScanStoresAreSharedOutInRuns) {
    // The setting is an upper limit on the ejectors. Every run gets stores / ejectors rounded down
    // and the last one also takes the rest: 7 stores over 3 give 2, 2 and 3. With fewer stores
    // than the setting there is one ejector per store, and 0 stores still make one ejector with an
    // empty run.
    struct Case {
        int stores, setting;
        std::vector<std::pair<int, int>> runs;  // (first, count) per ejector
    } cases[] = {
        {5, 2, {{0, 2}, {2, 3}}},
        {1, 4, {{0, 1}}},
        {5, 1, {{0, 5}}},
        {7, 3, {{0, 2}, {2, 2}, {4, 3}}},
        {0, 2, {{0, 0}}},
        {3, 128, {{0, 1}, {1, 1}, {2, 1}}},
    };
    for (const Case& c : cases) {
        // The split writes one entry per ejector into each array, so both need room for as many
        // entries as the setting allows, and at least one.
        std::vector<int> first(size_t(std::max(1, c.setting))), count(first.size());
        const int w = seqscan_ej_split(c.stores, c.setting, first.data(), count.data());
        std::vector<std::pair<int, int>> got;
        for (int k = 0; k < w; k++) got.push_back({first[size_t(k)], count[size_t(k)]});
        EXPECT_EQ(got, c.runs) << c.stores << " stores, setting " << c.setting;
    }
}

// ---------------------------------------------------------------- file tables

TEST_F(ScanEjTest, HeapFileRowsUpToADamagedRecord) {
    const std::vector<TypeID> ty{TYPE_I4, TYPE_CHAR};
    const std::string p = path("h.dat");
    // The fourth record is built damaged. The fifth is whole but lies behind it, and the expected
    // rows leave it out: the scan stops at the damage and does not look for the next good record.
    write(p, record(1, "one") + record(2, "two") + record(3, "three") + record(4, "four", -1, 9) + record(5, "five"));
    FileTable* t = ftab(p, ty, FILE_FMT_HEAP);
    consumers(1);
    run(ej_new<HeapScanEj>(EJ_HEAD(single(), 2, cols_of(t), id_above(t, 1)), t));
    // Row 1 is dropped by the filter and rows 4 and 5 by the damage. The run still ends normally,
    // without an error for the consumer.
    EXPECT_EQ(received(), (std::vector<V>{{"2|two", "3|three"}}));
    // a missing file: no rows, the end still sent
    q = ej_new_query_id();
    sinks.clear();
    consumers(1);
    // Nothing is ever written under this name. The heap scan treats that as an empty table, while
    // the text scan reports a missing file as an error.
    FileTable* none = ftab(path("none.dat"), ty, FILE_FMT_HEAP);
    run(ej_new<HeapScanEj>(EJ_HEAD(single(), 2, cols_of(none), nullptr), none));
    EXPECT_EQ(received(), (std::vector<V>{{}}));
}

TEST_F(ScanEjTest, AHeapRowThatLiesEndsTheRunWithTheErrorDownstream) {
    const std::string p = path("bad.dat");
    // the second record's length is shorter than its packed row says
    write(p, record(1, "one") + shrunk_record(7, "a value long enough to matter"));
    FileTable* t = ftab(p, {TYPE_I4, TYPE_CHAR}, FILE_FMT_HEAP);
    // With DIST_EVERY and two consumers the error has to reach both, not just the one whose buffer
    // was being filled.
    consumers(2);
    run_task(ej_new<HeapScanEj>(EJ_HEAD((Head{DIST_EVERY, 0}), 1, cols_of(t), nullptr), t));
    // the row before it may still be in the unsent buffer: the error is what every
    // consumer's read ends with
    for (Sink* s : sinks) EXPECT_EQ(read_error(s), ERR_DATA_FORMAT);
}

TEST_F(ScanEjTest, TextFileRowsAsTheTextScanSplitsThem) {
    const std::vector<TypeID> ty{TYPE_I4, TYPE_CHAR, TYPE_I4};
    struct Case {
        const char* what;
        std::string bytes, row_sep, col_sep;
        V rows;
    } cases[] = {
        {"a byte-order mark is skipped", "\xEF\xBB\xBF" "1,a,2\n3,b,4\n", "\n", ",", {"1|a|2", "3|b|4"}},
        {"without it the first bytes belong to the first row", "12,a,2\n", "\n", ",", {"12|a|2"}},
        {"a partial row separator inside a row", std::string("1,a\x1e" "A,2\x1e\r\n3,b,4\x1e\r\n"), "\x1e\r\n", ",",
         {"1|a\x1e" "A|2", "3|b|4"}},
        {"a two-byte field separator", "1\x1f\tx\x1f\t5\n", "\n", "\x1f\t", {"1|x|5"}},
        {"missing fields are NULL, extra ones ignored", "1,a\n5,b,6,7,8\n", "\n", ",", {"1|a|NULL", "5|b|6"}},
        {"a row without a field separator ends the rows", "1,a,2\nalone\n3,b,4\n", "\n", ",", {"1|a|2"}},
        {"an unterminated last row is not sent", "1,a,2\n3,b,4", "\n", ",", {"1|a|2"}},
        {"an empty file", "", "\n", ",", {}},
    };
    // Each case rewrites the same file and makes a new table with its own separators. In the
    // partial separator case the byte 1e is followed by A and not by the rest of the three-byte
    // separator, so it stays in the field and the second column is a, 1e, A. In the case with the
    // row "alone", the good row 3 behind it is not sent either.
    for (const Case& c : cases) {
        write(path("t.txt"), c.bytes);
        FileTable* t = ftab(path("t.txt"), ty, FILE_FMT_TEXT, c.row_sep, c.col_sep);
        q = ej_new_query_id();
        sinks.clear();
        consumers(1);
        run(ej_new<TextScanEj>(EJ_HEAD(single(), 3, cols_of(t), nullptr), t));
        EXPECT_EQ(received(), std::vector<V>{c.rows}) << c.what;
    }
    // the filter reads the row record
    write(path("f.txt"), "1,a,2\n3,b,4\n5,c,6\n");
    FileTable* t = ftab(path("f.txt"), ty);
    q = ej_new_query_id();
    sinks.clear();
    consumers(1);
    // Only column 1 is sent, while the filter tests column 0, which is not among the targets. Rows
    // 3 and 5 pass, giving b and c, so the filter must run before the projection.
    run(ej_new<TextScanEj>(EJ_HEAD(single(), 1, arr({make_field_val(curr_mem(), t, 1, 0, 0)}), id_above(t, 2)), t));
    EXPECT_EQ(received(), (std::vector<V>{{"b", "c"}}));
}

TEST_F(ScanEjTest, TextFileErrorsReachTheConsumers) {
    const std::vector<TypeID> ty{TYPE_I4, TYPE_CHAR};
    struct Case {
        const char* what;
        const char* file;
        std::string bytes;
        int error;
    } cases[] = {
        {"a missing file", "none.txt", "", ERR_EXT_TABLE_FILE_NOT_FOUND},
        {"a field its type cannot hold", "big.txt", "1,a\n99999999999,b\n", ERR_DATA_LEN},
    };
    for (const Case& c : cases) {
        // Empty bytes mean that the file is not written at all, which is how the first case gets
        // its missing file. In the second case row 1 is good and the error comes from row 2, as
        // 99999999999 is far above 2147483647, the largest 4-byte integer.
        if (!c.bytes.empty()) write(path(c.file), c.bytes);
        FileTable* t = ftab(path(c.file), ty);
        q = ej_new_query_id();
        sinks.clear();
        consumers(1);
        run_task(ej_new<TextScanEj>(EJ_HEAD(single(), 2, cols_of(t), nullptr), t));
        EXPECT_EQ(read_error(sinks[0]), c.error) << c.what;
    }
}

// ---------------------------------------------------------------- virtual tables

void three_rows(MemCtx* ctx, XVector<SRow*>& rows) {
    for (int i = 1; i <= 3; i++) {
        // One block holds the record header and its two column values. It is zeroed, so the
        // columns start out empty before they are set.
        auto* r = static_cast<Record*>(mc_alloc0(ctx, sizeof(Record) + 2 * sizeof(OMVar)));
        r->kind = RECORD_KIND;
        r->n_cols = 2;
        var_set_fixed(&r->cols[0], 4);
        r->cols[0].val.i4 = i * 10;
        std::string v = "r" + std::to_string(i);
        var_set_bytes(&r->cols[1], v.data(), uint32_t(v.size()));
        // The packed row is made before the column and the record are released, and it is read
        // long after, so it must not point into either of them.
        rows.append(make_srow(ctx, r));
        var_clear(&r->cols[1]);
        mc_free(r);
    }
}

TEST_F(ScanEjTest, VirtualTableRowsFromTheirMaker) {
    const int id = VTAB_ID_MAX;
    // Registering returns the maker that was there before. The guard below puts it back when the
    // test ends, also after the null maker registered further down.
    VtabRowsMaker old = reg_vtab_rows_maker(id, three_rows);
    struct Restore {
        int id;
        VtabRowsMaker m;
        ~Restore() { reg_vtab_rows_maker(id, m); }
    } restore{id, old};
    // This file is never written or read: the table only lends its column definitions to the
    // targets and the filter, as the rows come from the maker.
    FileTable* shape = ftab(path("unused"), {TYPE_I4, TYPE_CHAR});
    consumers(2);
    // The maker's ids are 10, 20 and 30 and the filter drops 10. Round robin deals out only the
    // rows that passed, so 20 goes to the first consumer; had row 10 taken a turn, 20 would have
    // gone to the second.
    run(ej_new<VTScanEj>(EJ_HEAD((Head{DIST_ROUND, 0}), 2, cols_of(shape), id_above(shape, 10)), id));
    EXPECT_EQ(received(), (std::vector<V>{{"20|r2"}, {"30|r3"}}));
    // a table without rows: only the end messages
    reg_vtab_rows_maker(id, nullptr);
    q = ej_new_query_id();
    sinks.clear();
    consumers(2);
    ejtest::reset_posted();
    run(ej_new<VTScanEj>(EJ_HEAD((Head{DIST_EVERY, 0}), 2, cols_of(shape), nullptr), id));
    EXPECT_EQ(ejtest::posted(EJ_MSG_DATA).load(), 0);
    EXPECT_EQ(ejtest::posted(EJ_MSG_END).load(), 2);
}

// ---------------------------------------------------------------- index scans

struct IdxScanEjTest : EjOver<IdxScanTest> {
    // The local store of the major copy of global store g.
    static uint32_t local_of(uint32_t g) {
        uint16_t node = 0;
        uint32_t sto = 0, split = 0;
        get_major_info(g, node, sto, split);
        return sto;
    }
    // n one-column INTEGER keys one after another (OPEN: an open end of the given side).
    static Key* keys(const std::vector<int>& vs, int open_bound) {
        // The keys lie back to back, key_size(1) bytes apart. That stride is worked out in bytes,
        // since indexing a Key pointer would step by sizeof(Key) instead.
        auto* k = static_cast<Key*>(mc_alloc0(curr_mem(), size_t(key_size(1)) * vs.size()));
        for (size_t i = 0; i < vs.size(); i++) {
            Key* one = reinterpret_cast<Key*>(reinterpret_cast<char*>(k) + i * size_t(key_size(1)));
            // An open end still needs a well-formed key, so it is built with the value 0 and then
            // marked by its bound. Callers pass -1 for low keys and 1 for high keys.
            Key* v = key1(vs[i] == OPEN ? 0 : vs[i]);
            memcpy(one, v, size_t(key_size(1)));
            if (vs[i] == OPEN) one->cols[0].bound = int8_t(open_bound);
        }
        return k;
    }
    // The raw 8-byte values a consumer received.
    static std::vector<long long> values_of(Sink* s) {
        // Reads until the consumer has no more data, which uses the values up, so it can be called
        // only once per run.
        std::vector<long long> out;
        long long v = 0;
        while (s->get_data(1, v)) out.push_back(v);
        return out;
    }
    // A producer at step 1 that sends the given positions to the fetcher (step 2, unit 0).
    void feed(const std::vector<long long>& poss) {
        // The fetcher must already be registered when this is called, because the feeder sends at
        // once. It also sends its end, which counts as one finished producer for the fetcher.
        auto* f = ej_new<ejtest::Feeder>(0, q, uint16_t(1), uint16_t(2), uint8_t(0), uint16_t(1), uint8_t(DIST_SINGLE),
                                          int16_t(0), 0, nullptr, pe_pack(PE{int16_t(my_node_id), 0}), 0, nullptr, 0,
                                          nullptr, nullptr);
        reg_ejector(f);
        owned.push_back(f);
        for (long long p : poss) f->eject_data(0, &p, int(sizeof p));
        f->end_eject();
    }
    // A fetcher at step 2 sending to the consumers at step 3.
    BtreeScanEj* fetcher(Table* t, Eval** tg, int n, Eval* filter, Eval* post, int producers, int idx_id = -1) {
        // The consumer count and their addresses come from sinks and pes, so consumers() has to be
        // called first. A negative idx_id stands for the table's own index.
        return ej_new<BtreeScanEj>(q, uint16_t(2), uint16_t(3), uint8_t(0), uint16_t(1), uint8_t(DIST_SINGLE),
                                   int16_t(0), int(sinks.size()), pes.data(), pe_pack(PE{int16_t(my_node_id), 0}), 0,
                                   nullptr, n, tg, filter, post, DB, t->hdr.obj_id,
                                   idx_id >= 0 ? idx_id : index_of(t)->index_id, producers);
    }
};

TEST_F(IdxScanEjTest, RowPositionsOfEachRangeGoToTheFetcherOfTheirBlock) {
    const int ID = 0x3b1100;
    uint32_t g = gstore(ID);
    Table* t = indexed(ID, g);
    std::map<int, long long> pos_of;
    for (int id = 1; id <= 12; id++) pos_of[id] = (long long)add(t, g, id).addr;
    const uint32_t istore = local_of(index_store_of(t));
    const uint32_t stores[] = {0x7ffffff0u, istore};  // the first is not held here
    struct Case {
        const char* what;
        std::vector<int> lows, highs;
        std::vector<int> ids;  // the rows whose positions are sent, in order
    } cases[] = {
        {"two ranges, each position once", {3, 9}, {5, 10}, {3, 4, 5, 9, 10}},
        {"a low key above its high key finds nothing", {8}, {2}, {}},
        {"open ends read every entry", {OPEN}, {OPEN}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    };
    // Low and high keys pair up by place: lows 3 and 9 with highs 5 and 10 make the ranges 3 to 5
    // and 9 to 10, which gives the rows 3, 4, 5, 9 and 10.
    for (const Case& c : cases) {
        q = ej_new_query_id();
        sinks.clear();
        pes.clear();
        consumers(3);
        ejtest::reset_posted();
        auto* e = ej_new<BtRowposEj>(EJ_HEAD((Head{DIST_HASH_KEYS, 0}), 0, nullptr, nullptr), 1,
                                     int(c.lows.size()), keys(c.lows, -1), keys(c.highs, 1), nullptr, 2, stores);
        std::vector<int> want_pipe;
        // The ejector itself is asked for the pipe of each expected position, before it is run;
        // the test does not touch it afterwards.
        for (int id : c.ids) want_pipe.push_back(e->pipe_of(pos_of[id]));
        run(e);
        std::vector<long long> got;
        for (size_t k = 0; k < sinks.size(); k++) {
            std::vector<long long> v = values_of(sinks[k]);
            for (long long p : v) {
                // Consumers receive bare 8-byte positions, so each one is traced back to its row
                // by value.
                auto it = std::find_if(pos_of.begin(), pos_of.end(), [&](auto& kv) { return kv.second == p; });
                ASSERT_NE(it, pos_of.end()) << c.what;
                EXPECT_EQ(want_pipe[size_t(std::find(c.ids.begin(), c.ids.end(), it->first) - c.ids.begin())],
                          int(k))
                    << c.what << ": the position went to the pipe of its block";
            }
            got.insert(got.end(), v.begin(), v.end());
        }
        std::vector<long long> want;
        for (int id : c.ids) want.push_back(pos_of[id]);
        // Rows are spread over three pipes, so their overall order means nothing and both lists
        // are sorted. Repeats are kept, so a position sent twice would still make the lists
        // differ.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.what;
    }
}

TEST_F(IdxScanEjTest, TheFetcherSendsEachPositionsRowOnceAfterItsProducersEnded) {
    const int ID = 0x3b1200, OTHER = 0x3b1300;
    uint32_t g = gstore(ID), g2 = append(g), go = gstore(OTHER);
    Table* t = indexed(ID, g);
    Table* other = plain(OTHER, go);
    (void)other;
    std::map<int, long long> pos_of;
    // The rows are split over two stores of the table, 1 to 3 and 4 to 6, so the fetcher has to
    // find the store as well as the block from the position alone.
    for (int id = 1; id <= 6; id++) pos_of[id] = (long long)add(t, id <= 3 ? g : g2, id).addr;
    const long long foreign = (long long)put(go, 77, "v77").addr;
    struct Case {
        const char* what;
        std::vector<int> ids;  // positions sent (0: the other table's row)
        Eval* filter;
        Eval* post;
        V rows;
    } cases[] = {
        {"sorted and each once", {5, 2, 5, 1, 4}, nullptr, nullptr, {"v1", "v2", "v4", "v5"}},
        {"the filter reads the stored row", {6, 1, 3}, id_above(t, 2), nullptr, {"v3", "v6"}},
        {"the post filter decides after projection", {1, 2}, nullptr, konst_bool(false), {}},
        {"another table's position is dropped", {0, 2}, nullptr, nullptr, {"v2"}},
        {"no positions: only the end", {}, nullptr, nullptr, {}},
    };
    for (const Case& c : cases) {
        q = ej_new_query_id();
        sinks.clear();
        pes.clear();
        consumers(1, 3);
        BtreeScanEj* e = fetcher(t, arr({col_v(t)}), 1, c.filter, c.post, 1);
        // The fetcher is registered and marked as running before the feeder sends, so that the
        // positions find it. It is taken out of the registry again before run() takes it over.
        reg_ejector(e);
        e->running = 1;
        std::vector<long long> poss;
        // An id of 0 is replaced by the position of the row in the other table. That row exists
        // and could be read, so it is missing from the result only because the fetcher checks
        // which table a position belongs to.
        for (int id : c.ids) poss.push_back(id ? pos_of[id] : foreign);
        feed(poss);
        unreg_ejector(e);
        run(e);
        // For the positions 5, 2, 5, 1, 4 the rows come as 1, 2, 4, 5: the fetcher sorts the
        // positions and drops the second 5 before it reads.
        EXPECT_EQ(received(), std::vector<V>{c.rows}) << c.what;
    }
}

TEST_F(IdxScanEjTest, RowsOnAnotherNodeAreRefusedClearlyDownstream) {
    const int ID = 0x3b1600;
    uint32_t g = gstore(ID);
    Table* t = indexed(ID, g);
    // The position is taken while the row is still on this node. The store's major copy is moved
    // afterwards, so the fetcher gets a valid position whose row it cannot read here.
    const long long p = (long long)add(t, g, 1).addr;
    move_major(g, 2);
    consumers(1, 3);
    BtreeScanEj* e = fetcher(t, arr({col_v(t)}), 1, nullptr, nullptr, 1);
    reg_ejector(e);
    e->running = 1;
    feed({p});
    unreg_ejector(e);
    run_task(e);
    EXPECT_EQ(read_error(sinks[0]), ERR_NO_SUPPORT);
}

TEST_F(IdxScanEjTest, AFetcherOverADroppedTableOrIndexIsNotMade) {
    const int ID = 0x3b1400;
    uint32_t g = gstore(ID);
    Table* t = indexed(ID, g);
    consumers(1, 3);
    // Gives the error number thrown while the ejector is made, or 0 if it was made. An ejector
    // that was made is never run, so it is destroyed here, and the error slot is cleared so that
    // one attempt does not mark the next.
    auto error_of_make = [&](int tab, int idx) {
        try {
            auto* e = ej_new<BtreeScanEj>(q, uint16_t(2), uint16_t(3), uint8_t(0), uint16_t(1), uint8_t(DIST_SINGLE),
                                          int16_t(0), 1, pes.data(), pe_pack(PE{int16_t(my_node_id), 0}), 0, nullptr,
                                          1, arr({col_v(t)}), nullptr, nullptr, DB, tab, idx, 1);
            ej_destroy(e);
        } catch (OMEx& x) {
            clear_error_slot();
            return x.number;
        }
        return 0;
    };
    // Only one id is wrong in each of the two failing calls, so the error tells which lookup
    // failed. The last call, with both ids right, shows that the other arguments are in order.
    EXPECT_EQ(error_of_make(ID + 50, index_of(t)->index_id), ERR_TABLE_DROPPED);
    EXPECT_EQ(error_of_make(ID, ID + 50), ERR_INDEX_DROPPED);
    EXPECT_EQ(error_of_make(ID, index_of(t)->index_id), 0);
}

TEST_F(IdxScanEjTest, RowsAtLocalPositionsSkipWhatIsNoLongerThere) {
    const int ID = 0x3b1500;
    uint32_t g = gstore(ID);
    Table* t = plain(ID, g);
    const uint32_t sto = heap_major_store(g)->STORE_NO;
    std::map<int, ROWID> rid;
    for (int id = 1; id <= 5; id++) rid[id] = put(g, id, "v" + std::to_string(id));
    // A local position names node, store, block and slot directly, so it is put together from the
    // row's address and the store number of the local heap.
    auto at = [&](int id) {
        return make_lpos(my_node_id, sto, piece_blk(rid[id].addr), piece_slot(rid[id].addr));
    };
    struct Case {
        const char* what;
        std::vector<LPos> list;
        Eval* filter;
        V rows;
    } cases[] = {
        {"in list order", {at(1), at(3), at(4)}, nullptr, {"1|v1", "3|v3", "4|v4"}},
        {"a slot past the block's rows and a store not held here are passed over",
         {at(2), make_lpos(my_node_id, sto, 0, 900), make_lpos(my_node_id, 0x7ffffff0u, 0, 1), at(5)},
         nullptr,
         {"2|v2", "5|v5"}},
        {"the filter", {at(1), at(2), at(3)}, id_above(t, 1), {"2|v2", "3|v3"}},
        {"no positions", {}, nullptr, {}},
    };
    for (const Case& c : cases) {
        q = ej_new_query_id();
        sinks.clear();
        pes.clear();
        consumers(1);
        XVector1K<LPos> list;
        for (LPos p : c.list) list.append(p);
        run(ej_new<IdxScanEj>(EJ_HEAD(single(), 2, arr({make_field_val(curr_mem(), t, 0, 0, 0), col_v(t)}), c.filter),
                              list));
        EXPECT_EQ(received(), std::vector<V>{c.rows}) << c.what;
    }
}

// ---------------------------------------------------------------- index-organised tables

struct IotScanEjTest : ScanEjTest {
    uint64_t (*saved_rid)() = nullptr;
    FileTable* shape = nullptr;  // two CHAR columns: the key and a value
    void start() override {
        ScanEjTest::start();
        ensure_type_registry();
        reg_iot_appliers();
        // The allocator of record ids is a global function pointer. It is saved before the test's
        // counter replaces it, and the counter starts from 0, so the ids do not depend on which
        // tests ran before.
        saved_rid = iot_alloc_rec_id;
        iot_test::rec_counter = 0;
        iot_alloc_rec_id = iot_test::next_rid;
        shape = ftab(path("shape"), {TYPE_CHAR, TYPE_CHAR});
    }
    void TearDown() override {
        // The real allocator goes back first, so the base teardown no longer uses the test's
        // counter.
        iot_alloc_rec_id = saved_rid;
        ScanEjTest::TearDown();
    }
    // The keys are text and are compared as text, so the ranges below only work because these
    // strings sort in the same order as their numbers.
    static std::string key(int k) { return iot_test::IotTest::key(k); }
    // A store of rows (key k, "v<k>" padded to width bytes) in the current transaction.
    Store* iot_store(const std::vector<int>& ks, int width = 0, Store* into = nullptr) {
        Store* s = into ? into : new_store();
        for (int k : ks) {
            std::string v = "v" + std::to_string(k);
            // Padding makes the rows wide enough to fill pages: 300 rows of 120 bytes are already
            // 36000 bytes of values. With the width 0 the value stays as it is.
            if (int(v.size()) < width) v += std::string(size_t(width) - v.size(), '.');
            BRow* r = make_iot_row(curr_mem(), HeapTest::record({key(k), v}));
            ROWID id{};
            EXPECT_EQ(insert_iot_row(s, r, iot_test::CHAR_KEY, 1, id, 0), 0);
        }
        return s;
    }
    // One-column CHAR keys one after another: a number is its key, OPEN an open end of
    // the side given, NUL_BOUND a NULL value.
    static Key* ckeys(const std::vector<int>& ks, int open_bound) {
        // An empty list still gets room for one key, so the result always points to a whole zeroed
        // key.
        auto* k = static_cast<Key*>(mc_alloc0(curr_mem(), size_t(key_size(1)) * (ks.empty() ? 1 : ks.size())));
        for (size_t i = 0; i < ks.size(); i++) {
            Key* one = reinterpret_cast<Key*>(reinterpret_cast<char*>(k) + i * size_t(key_size(1)));
            one->col_num = 1;
            one->cols[0].type_id = TYPE_CHAR;
            // There are three kinds of key: an open end has only its bound set, a NULL value keeps
            // the zeroed value and no bound, and a number gets its text. Column count and type are
            // set for all three.
            if (ks[i] == OPEN) one->cols[0].bound = int8_t(open_bound);
            else if (ks[i] != NUL_BOUND) {
                std::string t = key(ks[i]);
                var_set_bytes(&one->cols[0].val, t.data(), uint32_t(t.size()));
            }
        }
        return k;
    }
    Eval** key_only() { return arr({make_field_val(curr_mem(), shape, 0, 0, 0)}); }
    Eval* key_above(int k) {
        TType* ty = get_sys_type(TYPE_CHAR);
        std::string t = key(k);
        return make_oper_node(curr_mem(), get_operator(">", ty, ty), make_field_val(curr_mem(), shape, 0, 0, 0),
                              konst_text(t.c_str()));
    }
    static V keys_of(const std::vector<int>& ks) {
        V out;
        for (int k : ks) out.push_back(key(k));
        return out;
    }
    void fresh(int n) {
        q = ej_new_query_id();
        sinks.clear();
        pes.clear();
        consumers(n);
    }
};

TEST_F(IotScanEjTest, EveryRowOfTheLeafChainInOrder) {
    std::vector<int> ks;
    for (int k = 300; k >= 1; k--) ks.push_back(k);  // inserted backwards: pages split
    Store* s = iot_store(ks, 120);
    Store* one = iot_store({5, 6});
    std::vector<int> all;
    for (int k = 1; k <= 300; k++) all.push_back(k);
    // Guards the test itself: with all the rows on one page, the walk from leaf to leaf would
    // never be tried.
    ASSERT_GT(s->HOT_BLK_NO, 1) << "the rows fill several pages";
    const uint32_t list[] = {s->STORE_NO, 0x7ffffff0u, one->STORE_NO};  // the second is not held here
    fresh(1);
    run(ej_new<IotSScanEj>(EJ_HEAD(single(), 1, key_only(), nullptr), 3, list));
    V want = keys_of(all);
    // Keys 5 and 6 come again at the end: each store is in key order by itself, and the stores
    // follow one another in list order without being merged.
    for (const std::string& k : keys_of({5, 6})) want.push_back(k);
    EXPECT_EQ(received(true), std::vector<V>{want});
    // the filter runs on the stored row; round robin shares the rows out
    fresh(2);
    // The count of 1 limits the scan to the first store. Keys 297 to 300 pass the filter and are
    // dealt out in turn, 297 and 299 to the first consumer, 298 and 300 to the second.
    run(ej_new<IotSScanEj>(EJ_HEAD((Head{DIST_ROUND, 0}), 1, key_only(), key_above(296)), 1, list));
    EXPECT_EQ(received(true), (std::vector<V>{keys_of({297, 299}), keys_of({298, 300})}));
}

TEST_F(IotScanEjTest, KeyRangesReadInKeyOrderEachOnItsOwn) {
    Store* s = iot_store({10, 20, 30, 40});
    const uint32_t list[] = {0x7ffffff0u, s->STORE_NO};
    struct Case {
        const char* what;
        std::vector<int> lows, highs;
        std::vector<int> rows;
    } cases[] = {
        {"the row below the low key where the walk starts is not sent", {25}, {35}, {30}},
        {"a row equal to the high key belongs to the range", {20}, {30}, {20, 30}},
        {"two ranges holding one row send it twice", {25, 30}, {35, 40}, {30, 30, 40}},
        {"an open upper bound reads to the end of the chain", {15}, {OPEN}, {20, 30, 40}},
        {"an open lower bound starts at the first row", {OPEN}, {20}, {10, 20}},
        {"a NULL high key ends the range at once", {OPEN}, {NUL_BOUND}, {}},
        {"a low key above its high key", {35}, {25}, {}},
    };
    // The ranges are walked one by one and not merged. For the lows 25 and 30 with the highs 35
    // and 40, the first range sends 30 and the second sends 30 and 40, so 30 comes twice.
    for (const Case& c : cases) {
        fresh(1);
        run(ej_new<IotIScanEj>(EJ_HEAD(single(), 1, key_only(), nullptr), int(c.lows.size()), ckeys(c.lows, -1),
                               ckeys(c.highs, 1), 2, list));
        EXPECT_EQ(received(true), std::vector<V>{keys_of(c.rows)}) << c.what;
    }
    fresh(1);
    run(ej_new<IotIScanEj>(EJ_HEAD(single(), 1, key_only(), key_above(20)), 1, ckeys({OPEN}, -1), ckeys({OPEN}, 1), 2,
                           list));
    EXPECT_EQ(received(true), std::vector<V>{keys_of({30, 40})}) << "the filter";
}

// A let split after the plan listed its store, before the ejector reached it: the lower
// keys went to new copies of the let's own record, the upper ones to a let linked after
// it. The store the plan listed is read to its end while it is held here for its let
// (frozen by the split, it holds every row the let had); once it is gone, or its number
// names another let's store, the let's chain is read instead, up to the let that followed
// it at the plan. Every row comes once either way.
TEST_F(IotScanEjTest, AStoreGoneSinceThePlanIsReplacedByItsLetsChainEachRowOnce) {
    const int ID = 0x3b0700;
    // lets A (keys 1 to 3) and B (4 to 6) as the plan saw them; C is linked after B by
    // the split, and B's lower keys are in B's new store
    const uint32_t ga = gstore(ID), gb = append(ga), gc = append(ga), gnew = gstore(ID + 1);
    Store* a = iot_store({1, 2, 3}, 0, heap_major_store(ga));
    Store* b = iot_store({4, 5, 6}, 0, heap_major_store(gb));
    iot_store({4, 5}, 0, heap_major_store(gnew));
    iot_store({6}, 0, heap_major_store(gc));
    const uint32_t a_sto = a->STORE_NO, b_sto = b->STORE_NO;
    GStore* rb = cache_get_gstore(gb);
    ASSERT_NE(rb, nullptr);
    // A copy of B's record is kept in moved before the record is changed.
    moved.push_back({gb, *rb});
    // Only the major copy's store number changes. The checksum is worked out after that, since it
    // has to match the record as it now stands.
    rb->STORE_NO[gsto_major_slot(*rb)] = heap_major_store(gnew)->STORE_NO;
    rb->CRC = gstore_crc(*rb);
    // This gives, for both listed stores, the let and the let that followed it at the plan: A was
    // followed by B, and B by none, written as 0. C is not named, so a walk from B must go on to
    // the end of the chain to find key 6.
    const uint32_t chain[] = {ga, gb, gb, 0};
    const V all = keys_of({1, 2, 3, 4, 5, 6});
    struct Case {
        const char* what;
        uint32_t b_listed;  // the store the plan listed for B
        bool frozen;        // B's old store left a copy by the split
        const uint32_t* chain;
        V rows;
    } cases[] = {
        {"the listed store frozen by the split", b_sto, true, chain, all},
        {"the listed store gone", 0x7ffffff0u, false, chain, all},
        {"the listed store's number now another let's", a_sto, false, chain, all},
        {"a store gone with no let known is passed over", 0x7ffffff0u, false, nullptr, keys_of({1, 2, 3})},
    };
    for (const Case& c : cases) {
        // Set for each case, as the state decides how B's old store is read. Frozen, it gives 4, 5
        // and 6 by itself, and reading C as well would send 6 twice. When the plan's number is
        // gone or is A's, 4 and 5 come from B's new store and 6 from C; reading A's store under
        // B's name would send 1 to 3 twice.
        set_store_state(b_sto, c.frozen ? STORE_COPY : STORE_MAJOR);
        const uint32_t list[] = {a_sto, c.b_listed};
        fresh(1);
        run(ej_new<IotSScanEj>(EJ_HEAD(single(), 1, key_only(), nullptr), 2, list, c.chain));
        EXPECT_EQ(received(true), std::vector<V>{c.rows}) << c.what;
        // the key ranges the same way: [2, 5] from A, then B's new store and C
        fresh(1);
        run(ej_new<IotIScanEj>(EJ_HEAD(single(), 1, key_only(), nullptr), 1, ckeys({2}, -1), ckeys({5}, 1), 2, list,
                               c.chain));
        // The expected rows of the range are cut from the case's full list: 2, 3, 4 and 5 where B
        // is found, and only 2 and 3 where no let is known.
        V in_range;
        for (const std::string& k : c.rows)
            if (k >= key(2) && k <= key(5)) in_range.push_back(k);
        EXPECT_EQ(received(true), std::vector<V>{in_range}) << c.what << ", key range";
    }
    // Leaves the old store in its normal state, whichever case ran last.
    set_store_state(b_sto, STORE_MAJOR);
}

}  // namespace
