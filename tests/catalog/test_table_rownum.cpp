// test_table_rownum.cpp: row counts and statistics figures of tables loaded from catalog
// rows: partitions online and offline, chains of several global stores, the counting
// transaction's own changes by savepoint level, copies whose major is missing or on other
// nodes (served in this process through a stand-in pipe), and the checks the serving side
// makes on a request before it reads anything.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalog/catalog_init.h"
#include "catalog/tables/table_open.h"
#include "core/byte_order.h"
#include "core/err_names.h"
#include "exec/expr/eval.h"
#include "exec/expr/make_eval.h"
#include "storage/table/table_rownum.h"
#include "table_fixture.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"

namespace {

// A stand-in cluster: node 1 is this node; other nodes are served by this process's
// handlers (their "remote" stores are local stores), unless listed down (no pipe) or
// failing (the exchange raises at level 3).
struct Net {
    std::set<int> down, failing;
    std::vector<int> asked;                      // node of each pipe opened
    std::map<CountPipe*, int> node_of;           // open pipes
    std::vector<std::vector<uint8_t>> requests;  // bytes of each request, in order
    int stopped = 0, aborted = 0;
    uint64_t watch = 0;  // a lock id whose holding each pipe's opening records
    std::vector<bool> watch_held;
};
Net* net;

CountPipe* n_begin(int node, int svc) {
    net->asked.push_back(node);
    if (net->watch) net->watch_held.push_back(trans_get_owner(net->watch) != nullptr);
    if (net->down.count(node)) return nullptr;
    CountPipe* p = table_count_ops_default.begin(my_node_id, svc);
    net->node_of[p] = node;
    net->requests.emplace_back();
    return p;
}
void n_send(CountPipe* p, const void* b, int n) {
    const uint8_t* x = static_cast<const uint8_t*>(b);
    net->requests.back().insert(net->requests.back().end(), x, x + n);
    table_count_ops_default.send(p, b, n);
}
void n_flush(CountPipe* p) {
    if (net->failing.count(net->node_of[p])) om_raise(ERR_LVL_ERROR, ERR_BLK_ERROR, net->node_of[p], 0, 0);
    table_count_ops_default.flush(p);
}
void n_stop(CountPipe* p) {
    net->stopped++;
    net->node_of.erase(p);
    table_count_ops_default.stop(p);
}
void n_abort(CountPipe* p) {
    net->aborted++;
    net->node_of.erase(p);
    table_count_ops_default.abort(p);
}
// Opening by id loads the table from its rows; an id without rows cannot be opened.
Table* n_open(int db, int id) { return load_table(db, id); }
void n_close(Table* t) { free_table(t); }

struct RowNumTest : TableLoadTest {
    Net n;
    TableCountOps ops{};
    CluNode saved_nodes[5]{};
    int saved_retry = 0;
    bool saved_skip = false;

    void start() override {
        TableLoadTest::start();
        net = &n;
        ops = table_count_ops_default;
        ops.begin = n_begin;
        ops.send = n_send;
        ops.flush = n_flush;
        ops.stop = n_stop;
        ops.abort = n_abort;
        ops.open_table = n_open;
        ops.close_table = n_close;
        table_count_ops = &ops;
        for (int i = 2; i <= 4; i++) {
            saved_nodes[i] = clu_nodes[i];
            clu_nodes[i].state = NODE_STATE_ALIVE;
        }
        saved_retry = g_major_retry_num;
        saved_skip = g_seqscan_skip_err;
        g_major_retry_num = 0;
    }
    void TearDown() override {
        table_count_ops = &table_count_ops_default;
        for (int i = 2; i <= 4; i++) clu_nodes[i] = saved_nodes[i];
        g_major_retry_num = saved_retry;
        g_seqscan_skip_err = saved_skip;
        net = nullptr;
        TableLoadTest::TearDown();
    }

    static uint32_t gstore(int table) { return create_gstore(uint64_t(DB) << 32 | uint32_t(table), 1, 0, 0, 0); }
    // Appends a global store to the chain of head; its number.
    static uint32_t append(uint32_t head) {
        GStore r{};
        return append_gstore(head, get_tail_gstore(head, nullptr), &r);
    }
    // The local store of global store g's major copy, with its committed count set.
    static Store* major(uint32_t g, int rows) {
        Store* s = heap_major_store(g);
        s->ROW_NUM = rows;
        return s;
    }
    // Moves the major copy of g to node (its store stays the same number) or, with node
    // 0, leaves g without a major copy.
    static void move_major(uint32_t g, int node) {
        GStore r{};
        ASSERT_TRUE(get_gstore(g, r));
        int k = gsto_major_slot(r);
        ASSERT_GE(k, 0);
        if (node) r.NODE_ID[k] = uint16_t(node);
        else gsto_set_state(r, k, GSTA_BAD);
        cache_set_gstore(r);
    }
    // An unpartitioned table of two columns on the chain of head.
    static Table* plain_table(int id, uint32_t head) {
        add_table(id, ("T" + std::to_string(id)).c_str(), 2, {{"GSTO_NO", int(head)}});
        add_two_cols(id);
        return load_table(DB, id);
    }
    static Record* rec(Table* t, int id) {
        Record* r = new_sys_record(t);
        var_set_fixed(&r->cols[0], 4);
        r->cols[0].val.i4 = id;
        var_set_bytes(&r->cols[1], "x", 1);
        return r;
    }
    // The table's count as the current transaction sees it (own) and as any other does.
    static long long own_count(Table* t) { return get_table_row_num(t, true, false); }
};

TEST_F(RowNumTest, OfflinePartitionIsNotCountedAndKeepsItsFigure) {
    const int id = 0x200100;
    uint32_t p0 = gstore(id), p1 = gstore(id);
    uint32_t p0b = append(p0);  // a chain of two global stores
    major(p0, 10);
    major(p0b, 7);
    major(p1, 1000);
    add_table(id, "PT", 2, {{"PARTI_TYPE", 1}, {"PARTI_NUM", 2}}, {{"PARTI_KEY", "ID"}});
    add_two_cols(id);
    add_parti(id, 0, "P0", "10", {p0});
    add_parti(id, 1, "P1", "MAXVALUES", {p1}, false);
    Table* t = load_table(DB, id);
    ASSERT_NE(t, nullptr);
    t->parti_rec_nums[1] = 99;
    EXPECT_EQ(get_table_row_num(t, false, false), 17);
    EXPECT_EQ(t->parti_rec_nums[0], 17);
    EXPECT_EQ(t->parti_rec_nums[1], 99);
    // The statistics figures: the same stores' LSN and ROW_NUM, asked of this node.
    t->parti_rec_nums[0] = 0;
    unsigned long long changes = 5, rows = 3;
    get_table_statis_info(t, changes, rows);
    EXPECT_EQ(rows, 3u + 17u);
    EXPECT_EQ(changes, 5u + heap_major_store(p0)->LSN + heap_major_store(p0b)->LSN);
    EXPECT_EQ(t->parti_rec_nums[0], 17);
    EXPECT_EQ(t->parti_rec_nums[1], 99);
    EXPECT_EQ(n.asked, (std::vector<int>{1}));  // one request for the slot's two stores
    // With both partitions online the offline one's store counts too.
    free_table(t);
    add_table(id + 1, "PT2", 2, {{"PARTI_TYPE", 1}, {"PARTI_NUM", 2}}, {{"PARTI_KEY", "ID"}});
    add_two_cols(id + 1);
    add_parti(id + 1, 0, "P0", "10", {p0});
    add_parti(id + 1, 1, "P1", "MAXVALUES", {p1});
    t = load_table(DB, id + 1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(get_table_row_num(t, false, false), 1017);
    EXPECT_EQ(t->parti_rec_nums[1], 1000);
    free_table(t);
}

TEST_F(RowNumTest, OwnChangesFollowSavepointsAndRollback) {
    const int id = 0x200200;
    uint32_t g = gstore(id);
    Table* t = plain_table(id, g);
    ASSERT_NE(t, nullptr);
    begin_command(false);
    for (int i = 0; i < 4; i++) insert_table_row(t, rec(t, i), 0);
    commit_trans(nullptr);
    ASSERT_EQ(own_count(t), 4);
    TransCtl* other = begin();

    begin_command(false);
    std::vector<ROWID> ids;
    for (int i = 0; i < 5; i++) ids.push_back(insert_table_row(t, rec(t, 10 + i), 0));
    end_command();
    create_savepoint("a");
    begin_command(false);
    for (int i = 0; i < 2; i++) delete_table_row(t, ids[size_t(i)], rec(t, 10 + i), 0);
    // Counted by the transaction itself (current command unbanked), by another one, and
    // without own changes.
    EXPECT_EQ(own_count(t), 4 + 3);
    EXPECT_EQ(get_table_row_num(t, false, false), 4);
    as(other);
    EXPECT_EQ(own_count(t), 4);
    as(own);
    end_command();
    EXPECT_EQ(own_count(t), 4 + 3);
    EXPECT_EQ(t->record_num, 4 + 3);  // the figure of the only slot
    rollback_trans_to("a");
    EXPECT_EQ(own_count(t), 4 + 5);
    as(other);
    EXPECT_EQ(own_count(t), 4);
    as(own);
    rollback_trans(nullptr);
    commit_trans(nullptr);
    EXPECT_EQ(own_count(t), 4);
    free_table(t);
}

TEST_F(RowNumTest, RemoteNodesAreAskedOncePerSlotWithTheCallersTransaction) {
    const int id = 0x200300;
    uint32_t g1 = gstore(id), g2 = append(g1), g3 = append(g1), g4 = append(g1), g5 = append(g1);
    major(g1, 1);
    Store* s2 = major(g2, 20);
    major(g3, 300);
    Store* s4 = major(g4, 4000);
    major(g5, 0);  // the tail, where inserts go, is local
    move_major(g2, 2);
    move_major(g3, 3);
    move_major(g4, 2);
    Table* t = plain_table(id, g1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->record_num, 4321);  // the loader counts too
    n.asked.clear();
    n.requests.clear();
    n.stopped = 0;
    EXPECT_EQ(get_table_row_num(t, false, false), 4321);
    EXPECT_EQ(n.asked, (std::vector<int>{2, 3}));
    ASSERT_EQ(n.requests.size(), 2u);
    // own 0, count 2, then the node's two stores.
    std::vector<uint8_t> want(9);
    want[0] = 0;
    put_u32le(&want[1], 2);
    put_u32le(&want[5], s2->STORE_NO);
    want.resize(13);
    put_u32le(&want[9], s4->STORE_NO);
    EXPECT_EQ(n.requests[0], want);
    EXPECT_EQ(n.stopped, 2);

    // The own changes of the caller's transaction reach the serving side with its header:
    // one row in the local tail, one counted in the store "on node 2", which only the
    // serving side's binding to the caller's transaction shows.
    begin_command(false);
    insert_table_row(t, rec(t, 1), 0);
    trans_count_insert(s4);
    n.requests.clear();
    EXPECT_EQ(own_count(t), 4323);
    ASSERT_EQ(n.requests.size(), 2u);
    const std::vector<uint8_t>& r = n.requests[0];
    ASSERT_EQ(r.size(), 1u + 8 + 12 + 4 + 8);
    EXPECT_EQ(r[0], 1);
    EXPECT_EQ(get_u64le(&r[1]), own->trans_id);
    EXPECT_EQ(get_u16le(&r[9]), my_node_id);
    EXPECT_EQ(get_u16le(&r[11]), uint16_t(own->sp_level));
    EXPECT_EQ(get_u32le(&r[13]), own->cmd_id);
    EXPECT_EQ(get_u16le(&r[17]), uint16_t(own->iso_level));
    EXPECT_EQ(get_u32le(&r[21]), 2u);
    EXPECT_EQ(get_table_row_num(t, false, false), 4321);
    // Another transaction is not active yet: its request names none.
    TransCtl* idle = new_trans(1);
    made.push_back(idle);
    as(idle);
    n.requests.clear();
    EXPECT_EQ(own_count(t), 4321);
    EXPECT_EQ(n.requests[0].size(), 1u + 8 + 4 + 8);
    EXPECT_EQ(get_u64le(&n.requests[0][1]), 0u);
    as(own);
    end_command();
    free_table(t);
}

// An automatically partitioned table keeps its partition set while it is walked, and
// gives the lock back afterwards unless it was held before.
TEST_F(RowNumTest, AutomaticPartitionsAreHeldWhileWalked) {
    const int id = 0x200900;
    uint32_t g1 = gstore(id), g2 = append(g1);
    major(g1, 1);
    major(g2, 2);
    move_major(g2, 2);
    add_table(id, "AP", 2, {{"GSTO_NO", int(g1)}, {"AUTO_PARTI_TYPE", 1}});
    add_two_cols(id);
    Table* t = load_table(DB, id);
    ASSERT_NE(t, nullptr);
    n.watch = (TABLE_PARTI_LOCK | uint64_t(DB) << 32 | uint32_t(id)) | LOCK_GLOBAL_BIT;
    begin_command(false);
    EXPECT_EQ(get_table_row_num(t, false, true), 3);
    EXPECT_EQ(get_table_row_num(t, false, false), 3);  // lock false: not taken
    EXPECT_EQ(n.watch_held, (std::vector<bool>{true, false}));
    EXPECT_EQ(trans_get_owner(n.watch), nullptr);
    glock(n.watch & ~LOCK_GLOBAL_BIT, LOCK_S, -1);  // held before: kept
    n.watch_held.clear();
    EXPECT_EQ(get_table_row_num(t, false, true), 3);
    EXPECT_EQ(n.watch_held, (std::vector<bool>{true}));
    EXPECT_NE(trans_get_owner(n.watch), nullptr);
    gunlock(n.watch & ~LOCK_GLOBAL_BIT, LOCK_S);
    end_command();
    free_table(t);
}

TEST_F(RowNumTest, UnreachableOrFailingNodesAddNothingUnlessTheCountIsStrict) {
    const int id = 0x200400;
    uint32_t g1 = gstore(id), g2 = append(g1), g3 = append(g1);
    major(g1, 1);
    major(g2, 20);
    major(g3, 300);
    move_major(g2, 2);
    move_major(g3, 3);
    Table* t = plain_table(id, g1);
    ASSERT_NE(t, nullptr);
    struct Case {
        const char* what;
        std::set<int> down, failing;
        long long tolerant;
    } cases[] = {
        {"node 2 down", {2}, {}, 301},
        {"node 3's exchange fails", {}, {3}, 21},
        {"both", {2}, {3}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        n.down = c.down;
        n.failing = c.failing;
        n.aborted = 0;
        clear_error_slot();
        EXPECT_EQ(get_table_row_num(t, false, false), c.tolerant);
        EXPECT_EQ(_curr_thd->err_level, 0);  // a dropped error leaves no trace in the slot
        EXPECT_EQ(n.aborted, int(c.failing.size()));
        int lvl = 0;
        EXPECT_EQ(raised([&] { get_table_row_num(t, false, false, true); }, &lvl), ERR_NODE_FAILED);
        EXPECT_EQ(lvl, ERR_LVL_ERROR);
        EXPECT_TRUE(n.node_of.empty());  // every pipe ended
        clear_error_slot();
        // The statistics figures tolerate them too.
        unsigned long long ch = 0, rows = 0;
        get_table_statis_info(t, ch, rows);
        EXPECT_EQ((long long)rows, c.tolerant);
    }
    free_table(t);
}

TEST_F(RowNumTest, MissingMajorFailsOrIsSkippedWithATrace) {
    const int id = 0x200500;
    uint32_t g1 = gstore(id), g2 = append(g1);
    major(g1, 5);
    major(g2, 60);
    Table* t = plain_table(id, g1);
    ASSERT_NE(t, nullptr);
    move_major(g2, 0);
    g_seqscan_skip_err = false;
    EXPECT_EQ(raised([&] { get_table_row_num(t, false, false); }), ERR_STORE_SWITCHING);
    g_seqscan_skip_err = true;
    EXPECT_EQ(get_table_row_num(t, false, false), 5);
    EXPECT_EQ(_curr_thd->err_level, 0);
    std::string want =
        "get_parti_rownum tab=T" + std::to_string(id) + ",gsto=" + std::to_string(g2) + " not have marjor";
    EXPECT_NE(trace_text().find(want), std::string::npos) << trace_text();
    free_table(t);
}

TEST_F(RowNumTest, ByIdOpensTheTableAndGivesZeroWhenItCannot) {
    const int id = 0x200600;
    uint32_t g = gstore(id);
    major(g, 42);
    Table* t = plain_table(id, g);
    ASSERT_NE(t, nullptr);
    free_table(t);
    EXPECT_EQ(get_table_row_num(DB, id, false), 42);
    EXPECT_EQ(get_table_row_num(DB, 0x2006ff, true), 0);  // no such table
    // Until the catalog installs its opener, counting by id is refused, never 0.
    table_count_ops = &table_count_ops_default;
    EXPECT_EQ(raised([&] { get_table_row_num(DB, id, false); }), ERR_NO_SUPPORT);
    // The table manager installs open_table: the count opens the table through the cache
    // and leaves it there, opened once for two counts.
    add_obj(DB, id, ("T" + std::to_string(id)).c_str());
    init_table_mgr();
    EXPECT_EQ(get_table_row_num(DB, id, false), 42);
    Table* cached = open_cached_table(DB, id, LOCK_IS);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(get_table_row_num(DB, id, false), 42);
    EXPECT_EQ(open_cached_table(DB, id, LOCK_IS), cached);
    EXPECT_EQ(get_table_row_num(DB, 0x2006ff, true), 0);
}

// The interpreter's COUNT(*) node answers from the counts, with the transaction's own
// rows, and fails rather than leave out a node that cannot answer.
TEST_F(RowNumTest, CountStarNodeCountsOwnRowsAndIsStrict) {
    const int id = 0x200800;
    uint32_t g1 = gstore(id), g2 = append(g1);
    major(g1, 0);
    major(g2, 0);
    Table* t = plain_table(id, g1);
    ASSERT_NE(t, nullptr);
    begin_command(false);
    for (int i = 0; i < 3; i++) insert_table_row(t, rec(t, i), 0);
    EvalCountStar* cs = make_count_star(curr_mem(), DB, id);
    OMVar v{};
    compute_expr(cs, &v, nullptr);
    ASSERT_FALSE(var_is_null(&v));
    EXPECT_EQ(v.val.i8, 3);
    TransCtl* other = begin();
    as(other);
    compute_expr(cs, &v, nullptr);
    EXPECT_EQ(v.val.i8, 0);
    as(own);
    move_major(g1, 2);
    n.down = {2};
    EXPECT_EQ(raised([&] { compute_expr(cs, &v, nullptr); }), ERR_NODE_FAILED);
    clear_error_slot();
    end_command();
    free_table(t);
}

// The serving side refuses a request whose counts do not match its bytes, or that names
// a transaction of a node other than the sender, before it reads a store or binds.
TEST_F(RowNumTest, HandlersCheckTheRequestAgainstItsLength) {
    uint32_t g = gstore(0x200700);
    uint32_t sto = major(g, 9)->STORE_NO;
    auto msg = [](std::vector<uint8_t> head, std::vector<uint32_t> stos, int count) {
        std::vector<uint8_t> m = head;
        m.resize(m.size() + 4);
        put_u32le(&m[m.size() - 4], uint32_t(count));
        for (uint32_t s : stos) {
            m.resize(m.size() + 4);
            put_u32le(&m[m.size() - 4], s);
        }
        return m;
    };
    begin_command(false);  // own is active
    std::vector<uint8_t> txh(1 + 8 + 12);
    txh[0] = 1;
    put_u64le(&txh[1], own->trans_id);
    put_u16le(&txh[9], uint16_t(my_node_id));
    struct Case {
        const char* what;
        int svc;
        std::vector<uint8_t> m;
        int sender;
        long long answer;  // -1: refused
    } cases[] = {
        {"committed count, a missing store adds nothing", 8, msg({0}, {sto, 0x7fff0000u}, 2), 1, 9},
        {"own changes of the sender's transaction", 8, msg(txh, {sto}, 1), 1, 9},
        {"empty request", 8, {}, 1, -1},
        {"transaction id cut short", 8, {1, 0, 0}, 1, -1},
        {"header cut short", 8, std::vector<uint8_t>(txh.begin(), txh.begin() + 15), 1, -1},
        {"a transaction of another node", 8, msg(txh, {sto}, 1), 2, -1},
        {"count beyond the message", 8, msg({0}, {sto}, 2), 1, -1},
        {"huge count", 8, msg({0}, {sto}, -1), 1, -1},
        {"bytes after the stores", 8, msg({0}, {sto, 1}, 1), 1, -1},
        {"statistics", 57, msg({}, {sto}, 1), 2, 9},
        {"statistics count beyond", 57, msg({}, {sto}, 3), 2, -1},
        {"statistics cut count", 57, {1, 0}, 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t ans[COUNT_ANSWER_MAX] = {};
        TransCtl* before = _curr_thd->trans;
        int len = 0;
        auto run = [&] {
            len = c.svc == 8 ? _rpc_count_rownum(c.sender, c.m.data(), int(c.m.size()), ans)
                             : _rpc_count_statis_info(c.sender, c.m.data(), int(c.m.size()), ans);
        };
        if (c.answer < 0) {
            EXPECT_EQ(raised(run), ERR_BAD_PARAMETER);
            clear_error_slot();
        } else {
            run();
            EXPECT_EQ(len, c.svc == 8 ? 8 : 16);
            EXPECT_EQ((long long)get_u64le(ans + (c.svc == 8 ? 0 : 8)), c.answer);
        }
        EXPECT_EQ(_curr_thd->trans, before);
    }
    // The own changes are counted once the transaction is bound, and the serving thread
    // returns to its own transaction afterwards.
    Table* t = plain_table(0x200700, g);
    ASSERT_NE(t, nullptr);
    insert_table_row(t, rec(t, 1), 0);
    TransCtl* other = begin();
    as(other);
    uint8_t ans[COUNT_ANSWER_MAX] = {};
    std::vector<uint8_t> m = msg(txh, {sto}, 1);
    EXPECT_EQ(_rpc_count_rownum(1, m.data(), int(m.size()), ans), 8);
    EXPECT_EQ(get_u64le(ans), 10u);
    EXPECT_EQ(_curr_thd->trans, other);
    as(own);
    end_command();
    free_table(t);
}

}  // namespace
