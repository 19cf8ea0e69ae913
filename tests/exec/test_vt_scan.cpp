// test_vt_scan.cpp: the virtual-system-table scan: DUAL, SYS_MONITORS, rows made once
// per execution and again after stop, a constant false filter running no maker, the
// cluster-wide tables gathered through service 36 (this node alone, and three nodes with
// one dead through a fake pipe), rows from a node that lie about their shape, every
// table whose maker exists filling its definition's columns, and the memory figures of
// the lock, global-lock, deadlock-check and package pools following their own pools.
#include "catalog/systables/file_table.h"
#include "catalog/systables/sys_tables.h"
#include "cluster/rows/vtab_uscan.h"
#include "exec/ejector/dist_calls.h"
#include "exec/leaf/leaf_scans.h"
#include "scan_fixture.h"
#include "sql/init/sql_init.h"
#include "sql/parser/keywords.h"
#include "storage/table/vtab_rows.h"
#include "txn/lock/deadlock.h"
#include "txn/lock/glock.h"
#include "txn/lock/lock.h"
#include "txn/txn_init.h"
#include "types/seams/proc_env.h"

namespace {

struct VTScanTest : ScanTest {
    VtabRowsMaker saved_144 = nullptr;
    int saved_max_nodes = 1;
    void start() override {
        ScanTest::start();
        saved_max_nodes = max_node_num;
        saved_144 = vtab_rows_maker(144);
        calls = 0;
    }
    void TearDown() override {
        reg_vtab_rows_maker(144, saved_144);
        vtab_pipe_ops = &vtab_pipe_ops_default;
        vtab_open_table = get_sys_table_by_id;
        max_node_num = saved_max_nodes;
        my_node_id = 1;
        ScanTest::TearDown();
    }
    static inline int calls = 0;
    static void counting_maker(MemCtx* ctx, XVector<SRow*>& rows) {
        calls++;
        dual_rows_maker(ctx, rows);
        dual_rows_maker(ctx, rows);
    }
    static Eval** cols_of(Table* t, int n = -1) {
        std::vector<Eval*> v;
        for (int i = 0; i < (n < 0 ? t->field_num : n); i++) v.push_back(make_field_val(curr_mem(), t, i, 0, 0));
        return arr(v);
    }
    static std::string cell(const OMVar& c, TypeID ty) {
        if (var_is_null(&c)) return "NULL";
        if (ty == TYPE_I4) return std::to_string(*static_cast<const int32_t*>(var_data(&c)));
        if (ty == TYPE_BOOL) return *static_cast<const uint8_t*>(var_data(&c)) ? "1" : "0";
        return text(c);
    }
    // Rows of one execution, columns joined by '|'.
    static std::vector<std::string> scan_rows(Table* t, Eval* filter = nullptr) {
        auto p = plan<VTScan>(curr_mem(), t, cols_of(t), t->field_num, filter, uint16_t(0), uint8_t(0));
        char* ws = p.ws();
        std::vector<std::string> out;
        p.scan->init(ws);
        struct Clean {
            Scan& s;
            char* ws;
            ~Clean() {
                s.stop(ws);
                s.clean(ws);
            }
        } clean{*p.scan, ws};
        if (p.scan->begin(ws))
            while (p.scan->next(ws)) {
                std::string r;
                for (int i = 0; i < t->field_num; i++)
                    r += (i ? "|" : "") + cell(p.scan->state(ws)->row[i], t->fields[i].type->type_id);
                out.push_back(r);
            }
        return out;
    }
    // A bare virtual table of one INTEGER column at id (for the makers the tests register).
    static Table* vtab(int id) {
        auto* t = static_cast<Table*>(mc_alloc0(curr_mem(), sizeof(Table)));
        t->hdr.obj_id = id;
        t->hdr.db_id = 1;
        t->kind = TAB_VIRTUAL;
        t->field_num = 1;
        t->fields = static_cast<TField*>(mc_alloc0(curr_mem(), sizeof(TField)));
        t->fields[0].type = get_sys_type(TYPE_I4);
        t->fields[0].name = const_cast<char*>("ID");
        return t;
    }
};

TEST_F(VTScanTest, DualHasOneRowWithIdOne) {
    Table* t = get_sys_table(1, "DUAL");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->kind, TAB_VIRTUAL);
    EXPECT_EQ(t->hdr.obj_id, 101);
    EXPECT_EQ(scan_rows(t), V{"1"});
    EXPECT_EQ(get_sys_table(1, "dual"), t);  // catalog case
}

TEST_F(VTScanTest, MonitorsListTheCountersInOrder) {
    Table* t = get_sys_table(1, "SYS_MONITORS");
    ASSERT_NE(t, nullptr);
    auto rows = scan_rows(t);
    ASSERT_EQ(rows.size(), 41u);
    const char* first[] = {"REQUEST_NUM", "BUFF_VISIT_NUM", "DISK_READ_NUM", "DISK_WRITE_NUM"};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(rows[size_t(i)].rfind("1|" + std::string(first[i]) + "|", 0), 0u) << rows[size_t(i)];
    EXPECT_EQ(rows[20].rfind("1|MIN_TRANS_ID|", 0), 0u);
    EXPECT_EQ(rows[40].rfind("1|PROC_MEM|", 0), 0u);
    // A negative value keeps its sign; texts are not padded.
    XVector<SRow*> v;
    add_monitor(curr_mem(), v, "X", -42);
    const uint8_t* d;
    int l;
    ASSERT_EQ(srow_get_col(v[0], 64, 2, &d, &l), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d), size_t(l)), "-42");
    ASSERT_EQ(srow_get_col(v[0], 64, 1, &d, &l), 1);
    EXPECT_EQ(l, 1);
    mc_free(v[0]);
    v.clear();
}

// The value of one SYS_MONITORS counter, read through the scan.
long long monitor_value(const std::string& name) {
    Table* t = get_sys_table(1, "SYS_MONITORS");
    for (const std::string& r : VTScanTest::scan_rows(t))
        if (r.rfind("1|" + name + "|", 0) == 0) return std::stoll(r.substr(name.size() + 3));
    ADD_FAILURE() << name << " missing";
    return -1;
}

TEST_F(VTScanTest, PoolFiguresFollowTheirOwnPools) {
    if (!glock_mem) init_glock_mgr(64);
    if (!dlock_chk_mem) init_global_dead_lock_checker(64);
    MemCtx* saved_proc = proc_gmem;
    BinMem* proc = create_bin_mem(nullptr, 1 << 20, true);
    proc_gmem = proc;
    struct Restore {
        MemCtx* saved;
        BinMem* made;
        ~Restore() {
            proc_gmem = saved;
            destroy_mem_ctx(made);
        }
    } restore{saved_proc, proc};
    ASSERT_NE(lock_mem, nullptr);

    // Taking many locks needs more of the lock pool than its first chunk.
    const long long before_locks = monitor_value("LOCK_MEM");
    EXPECT_GT(before_locks, 0);  // the bucket array
    constexpr int N = 20000;
    for (int i = 0; i < N; i++) ASSERT_EQ(lock(lock_res_id(14, uint64_t(i) + 1), LOCK_S, -1), 1);  // granted at once
    EXPECT_GT(monitor_value("LOCK_MEM"), before_locks);
    for (int i = 0; i < N; i++) unlock(lock_res_id(14, uint64_t(i) + 1), LOCK_S);

    // Each figure is its own pool's count: a block larger than a chunk raises it by at
    // least its size, and giving the block back lowers it again; G_MEM, their parent's
    // figure, is not what is shown.
    const struct {
        const char* name;
        MemCtx* pool;
    } cases[] = {
        {"LOCK_MEM", lock_mem},
        {"GLOCK_MEM", glock_mem},
        {"DLCHK_MEM", dlock_chk_mem},
        {"PROC_MEM", proc},
    };
    constexpr size_t BIG = 3u << 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const long long before = monitor_value(c.name);
        void* b = mc_alloc(c.pool, BIG);
        EXPECT_GE(monitor_value(c.name), before + (long long)BIG);
        mc_free(b);
        EXPECT_EQ(monitor_value(c.name), before);
    }
    // Before the procedural run time has a pool of its own, its blocks are g_mem's and
    // count in G_MEM alone.
    proc_gmem = g_mem;
    EXPECT_EQ(monitor_value("PROC_MEM"), 0);
}

TEST_F(VTScanTest, RowsAreMadeOncePerExecutionAndAgainAfterStop) {
    reg_vtab_rows_maker(144, counting_maker);
    Table* t = vtab(144);
    auto p = plan<VTScan>(curr_mem(), t, cols_of(t), 1, nullptr, uint16_t(0), uint8_t(0));
    char* ws = p.ws();
    VTScan& s = *p.scan;
    s.init(ws);
    auto drain = [&] {
        int n = 0;
        if (s.begin(ws))
            while (s.next(ws)) n++;
        return n;
    };
    EXPECT_EQ(drain(), 2);
    EXPECT_EQ(drain(), 2);  // a second begin without stop reuses the rows
    EXPECT_EQ(calls, 1);
    s.stop(ws);
    EXPECT_EQ(drain(), 2);  // begin after stop makes them again
    EXPECT_EQ(calls, 2);
    s.stop(ws);
    s.clean(ws);
    // A constant false filter ends the scan before any maker runs.
    EXPECT_TRUE(scan_rows(t, konst_bool(false)).empty());
    EXPECT_EQ(calls, 2);
    // Ids without a maker (the unused 144 to 149, unknown ids) give no rows.
    reg_vtab_rows_maker(144, nullptr);
    EXPECT_TRUE(scan_rows(vtab(144)).empty());
    EXPECT_TRUE(scan_rows(vtab(99)).empty());
}

TEST_F(VTScanTest, SingletonReadsItsClusterWideRowsThroughTheService) {
    init_vtab_uscan();
    Table* all = get_sys_table(1, "SYS_ALL_MONITORS");
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->hdr.obj_id, 163);
    auto rows = scan_rows(all);
    ASSERT_EQ(rows.size(), 41u);
    EXPECT_EQ(rows[0].rfind("1|REQUEST_NUM|", 0), 0u);
    // The served filter runs on the serving node: only matching rows travel.
    Eval* only_proc = make_oper_node(curr_mem(), get_operator("=", all->fields[1].type, all->fields[1].type),
                                     make_field_val(curr_mem(), all, 1, 0, 0), konst_text("PROC_MEM"));
    EXPECT_EQ(scan_rows(all, only_proc), V{"1|PROC_MEM|0"});
    // COUNT(*) reads no column: every row travels with none and is still counted.
    auto p = plan<VTScan>(curr_mem(), all, nullptr, 0, nullptr, uint16_t(0), uint8_t(0));
    char* ws = p.ws();
    p.scan->init(ws);
    int n = 0;
    if (p.scan->begin(ws))
        while (p.scan->next(ws)) n++;
    p.scan->stop(ws);
    p.scan->clean(ws);
    EXPECT_EQ(n, 41);
}

// A cluster of three nodes served in this process: each node's rows are made with its own
// id; node 2 is dead. Optionally one row is damaged on its way.
struct FakeCluster {
    static inline std::string damage;  // "len": a lying u16 length; "row": a bad packed row
    struct Pipe {
        std::string bytes;
        size_t pos = 0;
    };
    static VtabPipe* open(char*, uint16_t node, int32_t id, int32_t kind, int16_t n, Eval** targets, Eval* filter) {
        auto* p = new Pipe;
        const int saved = my_node_id;
        my_node_id = node;
        vtab_uscan_serve(id, kind, n, targets, filter,
                         VtabSink{[](void* c, const void* d, int len) {
                                      static_cast<Pipe*>(c)->bytes.append(static_cast<const char*>(d), size_t(len));
                                  },
                                  p});
        my_node_id = saved;
        if (damage == "row" && node == 3) p->bytes[3] = char(0x7F);  // inside the first row's header
        if (damage == "len" && node == 3) p->bytes[0] = char(1);
        return reinterpret_cast<VtabPipe*>(p);
    }
    static void read(VtabPipe* v, void* out, int n) {
        auto* p = reinterpret_cast<Pipe*>(v);
        if (p->bytes.size() - p->pos < size_t(n)) om_raise2(ERR_LVL_ERROR, ERR_ABORT);
        memcpy(out, p->bytes.data() + p->pos, size_t(n));
        p->pos += size_t(n);
    }
    static void close(VtabPipe* v) { delete reinterpret_cast<Pipe*>(v); }
};
const VtabPipeOps fake_cluster_ops = {FakeCluster::open, FakeCluster::read, FakeCluster::close, FakeCluster::close};

TEST_F(VTScanTest, GatheringVisitsLiveNodesInAscendingOrder) {
    max_node_num = 3;
    clu_nodes[2].state = 0;
    clu_nodes[3].state = NODE_STATE_ALIVE;
    vtab_pipe_ops = &fake_cluster_ops;
    FakeCluster::damage.clear();
    Table* all = get_sys_table(1, "SYS_ALL_MONITORS");
    auto rows = scan_rows(all);
    ASSERT_EQ(rows.size(), 82u);
    EXPECT_EQ(rows[0].rfind("1|REQUEST_NUM|", 0), 0u);
    EXPECT_EQ(rows[40].rfind("1|PROC_MEM|", 0), 0u);
    EXPECT_EQ(rows[41].rfind("3|REQUEST_NUM|", 0), 0u);
    // A row that lies about its length or its packed shape is refused before it is used.
    for (const char* d : {"len", "row"}) {
        FakeCluster::damage = d;
        EXPECT_EQ(error_of([&] { scan_rows(all); }).number, ERR_DATA_FORMAT) << d;
    }
    FakeCluster::damage.clear();
}

// Records the leaf scans' ejector creations: (kind, node, table id or tag).
struct LeafRecorder {
    static inline std::vector<std::vector<int64_t>> calls;
    static const LeafEjCalls ops;
};
const LeafEjCalls LeafRecorder::ops = {
    [](char*, uint64_t, uint16_t step, uint16_t, uint16_t, uint8_t, int, const int16_t*, int, int, Eval**, int, Eval**,
       Eval*, int tag, FileTable*) {
        LeafRecorder::calls.push_back({0, my_node_id, tag, step});
    },
    [](char*, uint64_t, uint16_t step, uint16_t, uint16_t, uint8_t, int, const int16_t*, int, int, Eval**, int, Eval**,
       Eval*, PlsObj*, uint8_t) {
        LeafRecorder::calls.push_back({1, my_node_id, 843, step});
    },
    [](char*, uint16_t node, uint64_t, uint16_t step, uint16_t, uint16_t, uint8_t, int, const int16_t*, int, int,
       Eval**, int, Eval**, Eval*, int id, int) -> int {
        LeafRecorder::calls.push_back({2, node, id, step});
        return 1;
    },
};

TEST_F(VTScanTest, DistributedFormsCreateTheirEjectors) {
    LeafRecorder::calls.clear();
    leaf_ej_calls = &LeafRecorder::ops;
    max_node_num = 3;
    clu_nodes[2].state = 0;
    clu_nodes[3].state = NODE_STATE_ALIVE;
    auto run_of = [&](Table* t, XList* started) {
        auto p = plan<VTScan>(curr_mem(), t, cols_of(t), t->field_num, nullptr, uint16_t(30), uint8_t(1));
        int16_t pes[2] = {1, 0};
        return p.scan->run(p.ws(), 7, 1, pes, 50, 0, DIST_SINGLE, 0, nullptr, started, nullptr);
    };
    XList started;
    xlist_init(&started);
    // A cluster-wide table: one ejector per live node, in node order.
    EXPECT_EQ(run_of(get_sys_table(1, "SYS_ALL_MONITORS"), &started), 2);
    // A node-local one: one ejector on this node.
    EXPECT_EQ(run_of(get_sys_table(1, "DUAL"), &started), 1);
    // A file table is read on the node that runs the scan.
    FileTable ft{};
    int16_t pes[2] = {1, 0};
    auto hp = plan<HeapScan>(curr_mem(), &ft, nullptr, 0, nullptr, uint16_t(31), uint8_t(1));
    EXPECT_EQ(hp.scan->run(hp.ws(), 7, 1, pes, 50, 0, DIST_SINGLE, 0, nullptr, &started, nullptr), 1);
    auto tp = plan<TextScan>(curr_mem(), &ft, nullptr, 0, nullptr, uint16_t(32), uint8_t(1));
    EXPECT_EQ(tp.scan->run(tp.ws(), 7, 1, pes, 50, 0, DIST_SINGLE, 0, nullptr, &started, nullptr), 1);
    const std::vector<std::vector<int64_t>> want = {
        {2, 1, 163, 30}, {2, 3, 163, 30}, {2, 1, 101, 30}, {0, 1, 840, 31}, {0, 1, 841, 32}};
    EXPECT_EQ(LeafRecorder::calls, want);
    int n = 0;
    for (XListLink* l = started.first(); l != &started; l = l->next) n++;
    EXPECT_EQ(n, 5);
    leaf_ej_calls = &leaf_ej_calls_default;
}

TEST_F(VTScanTest, KeywordsListTheKeywordTableWithItsReservedMark) {
    init_sql_seams();  // the keyword view's rows are the SQL layer's
    Table* t = get_sys_table(1, "SYS_KEYWORDS");
    ASSERT_NE(t, nullptr);
    auto rows = scan_rows(t);
    ASSERT_EQ(int(rows.size()), keyword_num);
    std::set<std::string> all(rows.begin(), rows.end());
    for (const char* r : {"SELECT|1", "ALL_ROWS|0", "ANALYZE|1", "ANALYSE|0"}) EXPECT_EQ(all.count(r), 1u) << r;
}

TEST_F(VTScanTest, EveryVirtualIdIsDefinedAndRestoresAreRefusedUntilBackupsExist) {
    int defined = 0;
    for (int id = 101; id <= 178; id++)
        if (get_sys_table_by_id(id)) defined++;
    EXPECT_EQ(defined, 72);  // 101 to 143 and 150 to 178
    Table* t = get_sys_table(1, "SYS_ALL_RESTORES");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->field_num, 7);
    EXPECT_EQ(raised([&] { scan_rows(t); }), ERR_NO_SUPPORT);
}

TEST_F(VTScanTest, EveryBuiltMakerFillsItsDefinitionsColumns) {
    _curr_thd->user_id = 1;  // node-wide views are for the administrator
    _curr_thd->db_id = 1;
    int checked = 0;
    for (int i = 0; i < sys_vtab_num; i++) {
        const SysTabDef& d = sys_vtab_defs[i];
        if (!vtab_rows_maker(d.id)) continue;
        XVector<SRow*> rows;
        try {
            make_vtab_rows(curr_mem(), d.id, rows);
        } catch (const OMEx& e) {
            EXPECT_EQ(e.number, ERR_NO_SUPPORT) << d.name;  // an owner that is not built yet
            continue;
        }
        for (int r = 0; r < rows.size(); r++) {
            const int len = 1 << 16;
            EXPECT_EQ(srow_col_count(rows[r], len), d.col_num) << d.name;
        }
        for (int r = 0; r < rows.size(); r++) mc_free(rows[r]);
        rows.clear();
        checked++;
    }
    EXPECT_GE(checked, 20);
}

}  // namespace
