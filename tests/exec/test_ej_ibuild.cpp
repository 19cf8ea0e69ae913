// Index build ejectors: the merger fed by producers over the loop-back pipes writes the
// leaf rows of every source, in key order, into parts that the fake stream records; the
// spill-file source; failures of a source, a node and the row length.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "core/err_names.h"
#include "exec/ejector/dist_calls.h"
#include "exec/index_build/ej_ibuild.h"
#include "storage/btree/btree.h"
#include "storage/btree/btidx.h"
#include "storage/let/idxlet_clu.h"
#include "storage/let/let_notice.h"
#include "types/registry_setup.h"
#include "ej_fixture.h"
#include "spill_fixture.h"
#include "storage/sort/vfile.h"

using namespace ejtest;

namespace {

// ---- a recording part stream and global stores numbered from 100
struct FakeStream {
    uint16_t node;
    uint32_t sto;
    std::vector<std::vector<uint8_t>> rows;
    bool ended = false, aborted = false;
};
// Opened and written by the merger's thread while the test looks: under g_streams_mu.
std::vector<FakeStream*> g_streams;
std::mutex g_streams_mu;
size_t first_stream_rows() {
    std::lock_guard<std::mutex> g(g_streams_mu);
    return g_streams.empty() ? 0 : g_streams[0]->rows.size();
}
std::vector<std::tuple<int, uint32_t, int>> g_registered;  // node, gstore, part
uint32_t g_next_gsto = 100;

LetStream* fs_open(int kind, int node, uint32_t sto, int, bool log) {
    EXPECT_EQ(kind, LET_STREAM_BT);
    EXPECT_TRUE(log);  // the holder logs every block of a part it is sent
    auto* f = new FakeStream{uint16_t(node), sto, {}};
    std::lock_guard<std::mutex> g(g_streams_mu);
    g_streams.push_back(f);
    return reinterpret_cast<LetStream*>(f);
}
void fs_put(LetStream* s, const void* d, int len) {
    auto* b = static_cast<const uint8_t*>(d);
    std::lock_guard<std::mutex> g(g_streams_mu);
    reinterpret_cast<FakeStream*>(s)->rows.emplace_back(b, b + len);
}
void fs_end(LetStream* s) { reinterpret_cast<FakeStream*>(s)->ended = true; }
void fs_abort(LetStream* s) { reinterpret_cast<FakeStream*>(s)->aborted = true; }

void fill_gstore(uint32_t n, GStore& out) {
    out = GStore{};
    out.GSTO_NO = n;
    out.copies = 2 | 1 << 2;  // slot 0 in another state, slot 1 the major copy
    out.NODE_ID[1] = 1;
    out.STORE_NO[1] = n + 1000;
}
bool fake_first(uint32_t head, GStore& out) {
    fill_gstore(head, out);
    return true;
}
void fake_append(uint32_t, uint32_t, GStore& out) { fill_gstore(++g_next_gsto, out); }
void fake_register(uint16_t node, int, int, int, int part, uint32_t gsto, Btlet*) {
    g_registered.emplace_back(node, gsto, part);
}

struct IbuildTest : EjTest {
    IdxletCluOps stream_ops{};
    IbuildOps ops{};
    const IdxletCluOps* saved_streams = idxlet_clu_ops;
    int saved_chunk = g_chunk_size, saved_len = g_index_row_length;
    Index idx{};
    IdxPartSlot slots[2]{};
    uint8_t types[2] = {uint8_t(TYPE_I8), uint8_t(TYPE_I8)};

    void SetUp() override {
        EjTest::SetUp();
        ensure_type_registry();
        eje_wind_num = 200;  // the producers send everything before the merger reads
        stream_ops = *idxlet_clu_ops;
        stream_ops.stream_open = fs_open;
        stream_ops.stream_put = fs_put;
        stream_ops.stream_end = fs_end;
        stream_ops.stream_abort = fs_abort;
        idxlet_clu_ops = &stream_ops;
        ops = ibuild_ops_default;
        ops.first_gstore = fake_first;
        ops.append_gstore = fake_append;
        ops.append_btlet = fake_register;
        ibuild_ops = &ops;
        g_streams.clear();
        g_registered.clear();
        g_next_gsto = 100;
        slots[0].head = 100;
        idx.key_num = 2;
        idx.key_types = types;
        idx.slots = slots;
        idx.db_id = 1, idx.table_id = 2, idx.index_id = 3;
    }
    void TearDown() override {
        for (FakeStream* f : g_streams) delete f;
        g_streams.clear();
        idxlet_clu_ops = saved_streams;
        ibuild_ops = &ibuild_ops_default;
        g_chunk_size = saved_chunk;
        g_index_row_length = saved_len;
        EjTest::TearDown();
    }
    // A producer of in-pipe `pipe` of the merger that sends rows {k1, k2, pos} and ends.
    void feed(BtBldEj* m, int pipe, const std::vector<std::vector<int64_t>>& rows,
              const std::vector<std::vector<bool>>& nulls = {}) {
        auto* f = keep(ej_new<Feeder>(0, q, uint16_t(EJ_BT_ISRC_STEP), uint16_t(EJ_BT_BLD_STEP), uint8_t(pipe),
                                      uint16_t(pipe), uint8_t(DIST_SINGLE), int16_t(0), 0,
                                      static_cast<const int16_t*>(nullptr), pe_pack(PE{1, 0}), 0,
                                      static_cast<Eval**>(nullptr), 0, static_cast<Eval**>(nullptr),
                                      static_cast<Eval*>(nullptr)));
        for (size_t i = 0; i < rows.size(); i++) {
            int len = 0;
            SRow* r = int_row(rows[i], &len, i < nulls.size() ? nulls[i] : std::vector<bool>{});
            f->eject_data(0, r, len);
        }
        f->end_eject();
        (void)m;
    }
    BtBldEj* merger(int sources) {
        auto* m = keep(ej_new<BtBldEj>(q, EJ_BT_BLD_STEP, 0, &idx, 0, sources));
        m->running = 1;
        return m;
    }
    // Leaf rows written, as (first key, position), across every part.
    static std::vector<std::pair<int64_t, int64_t>> written() {
        std::vector<std::pair<int64_t, int64_t>> out;
        for (FakeStream* f : g_streams)
            for (auto& r : f->rows) {
                int64_t pos, k = 0;
                memcpy(&pos, r.data(), 8);
                if (r.size() <= 12) continue;  // the keyless first row
                memcpy(&k, r.data() + BTL_HEAD + 4, 8);
                out.emplace_back(k, pos);
            }
        return out;
    }
};

// One to five sources: the merged stream is the key order of all their rows, equal keys
// in source order when they arrive together.
TEST_F(IbuildTest, MergesSortedSourcesInKeyOrder) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::vector<int64_t>>> sources;
    };
    std::vector<Case> cases = {
        {"one source keeps its order", {{{1, 0, 10}, {3, 0, 11}, {3, 0, 12}, {9, 0, 13}}}},
        {"two sources, equal keys", {{{1, 0, 10}, {5, 0, 11}}, {{1, 0, 20}, {5, 0, 21}, {6, 0, 22}}}},
        {"three sources", {{{4, 0, 10}}, {{2, 0, 20}, {7, 0, 21}}, {{1, 0, 30}, {3, 0, 31}, {8, 0, 32}}}},
        // by value, not by bytes: 256 is stored 00 01 ..., 1 as 01 00 ...
        {"values across bytes", {{{1, 0, 10}, {256, 0, 11}}, {{2, 0, 20}, {300, 0, 21}}}},
        {"five sources, one empty",
         {{{5, 0, 10}, {50, 0, 11}}, {}, {{1, 0, 30}, {2, 0, 31}, {60, 0, 32}}, {{3, 0, 40}}, {{4, 0, 50}, {70, 0, 51}}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (FakeStream* f : g_streams) delete f;  // the last case's streams
        g_streams.clear();
        q = ej_new_query_id();
        BtBldEj* m = merger(int(c.sources.size()));
        std::vector<std::pair<int64_t, int64_t>> want;
        for (auto& s : c.sources) {
            int pipe = m->add_source(1);
            feed(m, pipe, s);
            for (auto& r : s) want.emplace_back(r[0], r[2]);
        }
        m->build_index();
        std::stable_sort(want.begin(), want.end(), [](auto& a, auto& b) { return a.first < b.first; });
        auto got = written();
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 1; i < got.size(); i++) EXPECT_LE(got[i - 1].first, got[i].first);
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
        ASSERT_EQ(g_streams.size(), 1u);
        EXPECT_TRUE(g_streams[0]->ended);
        EXPECT_EQ(g_streams[0]->node, 1);
        EXPECT_EQ(g_streams[0]->sto, 1100u);
    }
}

// Equal keys: the source that just delivered stays at the front, so its run is taken first.
TEST_F(IbuildTest, EqualKeysTakenFromTheSourceThatDelivered) {
    BtBldEj* m = merger(2);
    feed(m, m->add_source(1), {{1, 0, 10}, {1, 0, 11}, {1, 0, 12}});
    feed(m, m->add_source(1), {{1, 0, 20}, {1, 0, 21}});
    m->build_index();
    auto got = written();
    ASSERT_EQ(got.size(), 5u);
    // whichever source leads after the initial sort keeps the lead through its equal keys
    int64_t first_src = got[0].second / 10;
    int taken = first_src == 1 ? 3 : 2;
    for (int i = 0; i < taken; i++) EXPECT_EQ(got[size_t(i)].second / 10, first_src);
}

// The first part starts with the keyless row; a NULL first key is not indexed, a NULL
// second key is, with a negative offset; a part closes at 3/5 of a chunk and the next,
// in an appended global store, starts with its first real row; every part is registered.
TEST_F(IbuildTest, PartsSentinelNullsAndRollover) {
    idx.append_lets = 1;
    g_chunk_size = 200;  // 3/5: 120 bytes a part; each row takes 4 + 10 + 4 + 16
    BtBldEj* m = merger(1);
    feed(m, m->add_source(1), {{0, 0, 1}, {1, 2, 2}, {2, 0, 3}, {3, 3, 4}, {4, 4, 5}, {5, 5, 6}},
         {{true, false}, {false, true}});
    m->build_index();
    ASSERT_EQ(g_streams.size(), 2u);
    auto& p1 = g_streams[0]->rows;
    ASSERT_GE(p1.size(), 2u);
    ASSERT_EQ(p1[0].size(), 12u);
    EXPECT_EQ(get_u64le(p1[0].data()), ~uint64_t(0));
    EXPECT_EQ(get_u16le(p1[0].data() + 8), 12);
    EXPECT_EQ(get_u16le(p1[0].data() + 10), 0);
    // the row {1, NULL}: the first real row, second column offset negative
    EXPECT_EQ(get_u64le(p1[1].data()), 2u);
    EXPECT_LT(int16_t(get_u16le(p1[1].data() + 12)), 0);
    EXPECT_GT(int16_t(get_u16le(p1[1].data() + 10)), 0);
    auto& p2 = g_streams[1]->rows;
    ASSERT_FALSE(p2.empty());
    EXPECT_GT(p2[0].size(), 12u);  // no keyless row in a later part
    EXPECT_EQ(g_streams[1]->sto, 1101u);
    auto got = written();
    std::vector<int64_t> pos;
    for (auto& g : got) pos.push_back(g.second);
    EXPECT_EQ(pos, (std::vector<int64_t>{2, 3, 4, 5, 6}));  // row 1 (NULL first key) left out
    ASSERT_EQ(g_registered.size(), 2u);
    EXPECT_EQ(std::get<1>(g_registered[0]), 100u);
    EXPECT_EQ(std::get<1>(g_registered[1]), 101u);
    for (FakeStream* f : g_streams) EXPECT_TRUE(f->ended);
}

// A unique index takes no two rows of one key, whichever sources they come from; keys
// holding a NULL never clash. The open part is given up, not finished.
TEST_F(IbuildTest, UniqueIndexRefusesARepeatedKey) {
    idx.IS_UNIQUE = 1;
    struct {
        const char* name;
        std::vector<std::vector<int64_t>> a, b;
        std::vector<std::vector<bool>> a_nulls;
        bool clash;
    } cases[] = {
        {"distinct keys", {{1, 1, 10}, {1, 2, 11}}, {{2, 1, 20}}, {}, false},
        {"one key in two sources", {{1, 1, 10}, {3, 1, 11}}, {{3, 1, 20}}, {}, true},
        {"one key twice in a source", {{4, 4, 10}, {4, 4, 11}}, {}, {}, true},
        {"equal but for a NULL", {{5, 0, 10}, {5, 0, 11}}, {}, {{false, true}, {false, true}}, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (FakeStream* f : g_streams) delete f;  // the last case's streams
        g_streams.clear();
        q = ej_new_query_id();
        BtBldEj* m = merger(2);
        feed(m, m->add_source(1), c.a, c.a_nulls);
        feed(m, m->add_source(1), c.b);
        int number = 0;
        try {
            m->build_index();
        } catch (OMEx& e) {
            number = e.number;
            clear_error_record();
        }
        EXPECT_EQ(number, c.clash ? ERR_DUP_VAL_ON_INDEX : 0);
        ASSERT_EQ(g_streams.size(), 1u);
        EXPECT_EQ(g_streams[0]->ended, !c.clash);
        EXPECT_EQ(g_streams[0]->aborted, c.clash);
    }
}

// A leaf row of exactly the limit is written; one byte more fails with ERR_IDX_DATA and the open
// part is given up, not finished.
TEST_F(IbuildTest, RowLengthLimit) {
    // two 8-byte keys: 10 + 4 + 16 = 30 bytes
    for (int limit : {30, 29}) {
        SCOPED_TRACE(limit);
        for (FakeStream* f : g_streams) delete f;
        g_streams.clear();
        q = ej_new_query_id();
        g_index_row_length = limit;
        BtBldEj* m = merger(1);
        // the first row (second key NULL: 22 bytes) opens the part; the second is too long
        feed(m, m->add_source(1), {{1, 1, 1}, {2, 2, 2}}, {{false, true}});
        if (limit == 30) {
            m->build_index();
            EXPECT_EQ(written().size(), 2u);
            continue;
        }
        try {
            m->build_index();
            ADD_FAILURE() << "no error";
        } catch (OMEx& x) {
            EXPECT_EQ(x.number, ERR_IDX_DATA);
            clear_error_record();
        }
        m->clear(nullptr);
        ASSERT_EQ(g_streams.size(), 1u);
        EXPECT_TRUE(g_streams[0]->aborted);
        EXPECT_FALSE(g_streams[0]->ended);
    }
}

// A source's error message, a source node's death and a kill of the building thread end
// the build with a clear error; the part being written is given up, not finished.
TEST_F(IbuildTest, SourceErrorNodeDeathAndKillFailTheBuild) {
    struct Case {
        const char* name;
        int level, code;
    } cases[] = {{"source error", ERR_LVL_ERROR, ERR_STORE_DISK_ALLOC},
                 {"node death", ERR_LVL_ERROR, ERR_NODE_FAILED},
                 {"kill", ERR_LVL_ABORT, ERR_ABORT}};
    for (int which = 0; which < 3; which++) {
        SCOPED_TRACE(cases[which].name);
        for (FakeStream* f : g_streams) delete f;
        g_streams.clear();
        q = ej_new_query_id();
        BtBldEj* m = merger(2);
        feed(m, m->add_source(1), {{1, 0, 1}, {2, 0, 2}, {3, 0, 3}});
        int late = m->add_source(which == 1 ? 2 : 1);  // sends nothing until told
        auto* f = keep(ej_new<Feeder>(0, q, uint16_t(EJ_BT_ISRC_STEP), uint16_t(EJ_BT_BLD_STEP), uint8_t(late),
                                      uint16_t(late), uint8_t(DIST_SINGLE), int16_t(0), 0,
                                      static_cast<const int16_t*>(nullptr), pe_pack(PE{1, 0}), 0,
                                      static_cast<Eval**>(nullptr), 0, static_cast<Eval**>(nullptr),
                                      static_cast<Eval*>(nullptr)));
        int len = 0;
        for (int i = 0; i < 12; i++) {  // more than one message: the merge starts writing
            SRow* row = int_row({2, 0, 20 + i}, &len);
            f->eject_data(0, row, len);
        }
        Runner r;
        r.start([&] { m->build_index(); });
        EXPECT_TRUE(eventually([&] { return first_stream_rows() >= 4; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the merger waits for source 2
        if (which == 0) f->eject_error(ERR_LVL_ERROR, ERR_STORE_DISK_ALLOC);
        else if (which == 1) eje_on_node_dead(2);
        else abort_eje_waiter(r.thd, 0);
        r.join();
        EXPECT_EQ(r.level, cases[which].level);
        EXPECT_EQ(r.number, cases[which].code);
        m->clear(nullptr);
        ASSERT_EQ(g_streams.size(), 1u);
        EXPECT_FALSE(g_streams[0]->ended);
        EXPECT_TRUE(g_streams[0]->aborted);
    }
}

// The whole build of a partition: sources made in order with in-pipes 1, 2, ...; a source
// that cannot be made fails the build with the merger unregistered.
std::vector<std::pair<uint16_t, int>> g_created;
uint64_t g_query = 0;
std::function<void(uint64_t, int)> g_feed;
void fake_create(uint16_t node, uint64_t query, int, PE merger, int pipe, int key_count, Eval**, TypeID*, int,
                 const uint32_t*) {
    EXPECT_EQ(merger.node, 1);
    EXPECT_EQ(key_count, 2);
    g_query = query;
    if (node == 3) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
    g_created.emplace_back(node, pipe);
    g_feed(query, pipe);
}

TEST_F(IbuildTest, PartitionBuildMakesItsSourcesAndCleansUpOnFailure) {
    ops.create_isrc = fake_create;
    g_created.clear();
    std::vector<DataEj*> feeders;
    g_feed = [&](uint64_t query, int pipe) {
        auto* f = ej_new<Feeder>(0, query, uint16_t(EJ_BT_ISRC_STEP), uint16_t(EJ_BT_BLD_STEP), uint8_t(pipe),
                                 uint16_t(pipe), uint8_t(DIST_SINGLE), int16_t(0), 0,
                                 static_cast<const int16_t*>(nullptr), pe_pack(PE{1, 0}), 0,
                                 static_cast<Eval**>(nullptr), 0, static_cast<Eval**>(nullptr),
                                 static_cast<Eval*>(nullptr));
        reg_ejector(f);
        feeders.push_back(f);
        int len = 0;
        SRow* row = int_row({int64_t(10 - pipe), 0, int64_t(pipe)}, &len);
        f->eject_data(0, row, len);
        f->end_eject();
    };
    uint32_t st[1] = {7};
    XVector<BtBuildSrc> srcs;
    srcs.append(BtBuildSrc{2, 1, st});
    srcs.append(BtBuildSrc{4, 1, st});
    build_btidx_part_ej(&idx, 0, 2, nullptr, nullptr, srcs);
    EXPECT_EQ(g_created, (std::vector<std::pair<uint16_t, int>>{{2, 1}, {4, 2}}));
    std::vector<std::pair<int64_t, int64_t>> want = {{8, 2}, {9, 1}};
    EXPECT_EQ(written(), want);
    EXPECT_EQ(get_data_ej(g_query, EJ_BT_BLD_STEP, 0), nullptr);

    srcs.append(BtBuildSrc{3, 1, st});
    g_created.clear();
    try {
        build_btidx_part_ej(&idx, 0, 2, nullptr, nullptr, srcs);
        ADD_FAILURE() << "no error";
    } catch (OMEx& x) {
        EXPECT_EQ(x.number, ERR_NODE_FAILED);
        clear_error_record();
    }
    EXPECT_EQ(g_created.size(), 2u);
    EXPECT_EQ(get_data_ej(g_query, EJ_BT_BLD_STEP, 0), nullptr);
    for (DataEj* f : feeders) {
        unreg_ejector(f);
        f->clear(nullptr);
        ej_destroy(f);
    }
}

// A finished part is registered with its group master: here through this node's
// directory notice, on another node by the append request of the index-part calls.
std::vector<std::vector<int>> g_appends;  // {via, node, db, table, index, slot, gsto}
void fake_sys_append(int kind, int master, int db, int table, int index, int slot, uint32_t gsto, const void*) {
    g_appends.push_back({0, kind, master, db, table, index, slot, int(gsto)});
}
int fake_local_append(int kind, int db, int table, int index, int slot, void*) {
    g_appends.push_back({1, kind, 1, db, table, index, slot, 0});
    return 0;
}

TEST_F(IbuildTest, FinishedPartRegisteredWithItsMaster) {
    stream_ops.sys_append = fake_sys_append;
    LetNoticeOps notice = *let_notice_ops;
    const LetNoticeOps* saved = let_notice_ops;
    notice.append_let = fake_local_append;
    let_notice_ops = &notice;
    g_appends.clear();
    uint8_t let[16] = {};
    ibuild_ops_default.append_btlet(2, 1, 2, 3, 4, 501, reinterpret_cast<Btlet*>(let));
    ibuild_ops_default.append_btlet(1, 1, 2, 3, 5, 502, reinterpret_cast<Btlet*>(let));
    let_notice_ops = saved;
    EXPECT_EQ(g_appends, (std::vector<std::vector<int>>{{0, LET_BTREE, 2, 1, 2, 3, 4, 501}, {1, LET_BTREE, 1, 1, 2, 3, 5, 0}}));
}

// The spill-file source sends its rows as they are stored, in order, then ends, and
// deletes the file.
struct IbuildSpillTest : OpSpillFixture {};

TEST_F(IbuildSpillTest, SpillFileSourceSendsItsRowsAndDeletesTheFile) {
    init_eject_system();
    int saved_node = my_node_id, saved_wind = eje_wind_num;
    CluNode saved_self = clu_nodes[1];
    my_node_id = 1;
    clu_nodes[1].node_id = 1;
    clu_nodes[1].state = NODE_STATE_ALIVE;
    eje_wind_num = 200;
    uint64_t q = ej_new_query_id();
    auto* m = ej_new<Sink>(q, EJ_BT_BLD_STEP, 0, 1);
    reg_ejector(m);
    VFile* f = create_vfile(false);
    for (int64_t k : {9, 1, 4}) {  // sent as stored: the file is sorted by its writer
        int len = 0;
        vf_write_srow1(f, int_row({k, k * 10}, &len));
    }
    uint16_t zero = 0;
    vf_write(f, &zero, 2);
    auto* src = ej_new<BtISrcEj>(q, 0, PE{1, 0}, 1, f);
    reg_ejector(src);
    src->running = 1;
    src->execute(nullptr);
    EXPECT_EQ(src->spill, nullptr);
    EXPECT_EQ(thread_resources(), 0);  // the file is gone
    std::vector<int64_t> got;
    while (SRow* r = m->get_srow(1)) got.push_back(col_i8(r, m->row_len, 1));
    EXPECT_EQ(got, (std::vector<int64_t>{90, 10, 40}));
    for (DataEj* e : {static_cast<DataEj*>(src), static_cast<DataEj*>(m)}) {
        unreg_ejector(e);
        e->clear(nullptr);
        ej_destroy(e);
    }
    clu_nodes[1] = saved_self;
    my_node_id = saved_node, eje_wind_num = saved_wind;
}


}  // namespace
