// test_sys_info.cpp: the information result sets of SHOW and the SYS_VARS rows: control
// values with an unset checkpoint, the system-variable listing (named variables first,
// no values), the host's addresses or 562 before any byte, the bounded address text
// of a node, and the cluster's node rows of SHOW CLUSTERS and SYS_CLUSTERS.
#include <arpa/inet.h>
#include <string.h>

#include "core/base/cluster_facts.h"
#include "core/threads/maint_thds.h"
#include "core/settings.h"
#include "exec/expr/cursor_read.h"
#include "harness/srow_cells.h"
#include "harness/wire_bytes.h"
#include "stmt/dispatch/sys_info.h"
#include "types/seams/catalog_lookups.h"
#include "storage/file/ctl_file.h"
#include "storage/table/vtab_rows.h"
#include "stmt/stmt_init.h"
#include "txn/trans.h"
#include "stmt_fixture.h"

namespace {

using SysInfo = StmtFixture;

// One column of a result set's header as the client receives it: name, type, then two fixed words.
// The tests join these after "A" and a column count and compare bytes, so a renamed, retyped or
// moved column fails.
std::string column(const std::string& name, uint32_t type) {
    return wire_text(name) + wire_u32(type) + wire_u32(0xFFFFFFFFu) + wire_u32(0);
}
// A bigint cell is a length word of 8 and then the value, high word first: 42 gives the words 8,
// 0, 42. The cell takes 12 bytes, which the offsets into rows below count on.
std::string bigint(int64_t v) { return wire_u32(8) + wire_u32(uint32_t(uint64_t(v) >> 32)) + wire_u32(uint32_t(v)); }

// Control values with an unset checkpoint and restore position (the caller puts the
// returned header back).
CtlVar sample_ctl() {
    // The whole global is copied before any field changes. Callers put it back right after the
    // call under test and before their first assertion, so a failed ASSERT cannot leave these
    // values behind for other tests.
    CtlVar saved = g_ctl_var;
    g_ctl_var.TRANS_ID = 42;
    // UINT64_MAX marks a position that is not set; both listings must turn it into 0 instead of
    // showing the huge number. REPAIR_XPOS gets an ordinary 77 to show that a set position passes
    // through unchanged.
    g_ctl_var.CHKPT_XPOS = UINT64_MAX;
    g_ctl_var.RESTORE_XPOS = UINT64_MAX;
    g_ctl_var.REPAIR_XPOS = 77;
    g_ctl_var.LAST_XFN = -1;
    g_ctl_var.first_t = 1000;
    g_ctl_var.next_db_id = 9;
    return saved;
}

TEST_F(SysInfo, UnsetRedoPositionsShowAsZero) {
    CtlVar saved = sample_ctl();
    send_ctl_info(&s.dbc);
    g_ctl_var = saved;
    std::string head = "A" + wire_u32(9) + column("TRANS_ID", 6) + column("CHKPT_XPOS", 6) + column("RESTORE_XPOS", 6) +
                       column("REPAIR_XPOS", 6) + column("LAST_XFN", 5) + column("MIN_RESTORE_XFN", 5) +
                       column("MIN_REPAIR_XFN", 5) + column("FIRST_T", 13) + column("LAST_T", 13);
    // This has to be an ASSERT: substr below throws when its start lies beyond the end, and a
    // matching head proves that the reply is at least that long.
    ASSERT_EQ(s.sent.substr(0, head.size()), head);
    std::string row = s.sent.substr(head.size());
    // The row tag is one byte and each of the four bigint cells takes 12, so this compares the
    // first 49 bytes.
    EXPECT_EQ(row.substr(0, 1 + 4 * 12), "R" + bigint(42) + bigint(0) + bigint(0) + bigint(77));
    // LAST_XFN follows at byte 49. It is a column of type 5, whose cell is a length word of 4 and
    // one value word, 8 bytes together.
    EXPECT_EQ(row.substr(1 + 4 * 12, 8), wire_u32(4) + wire_u32(0));  // LAST_XFN -1 shown as 0
}

TEST_F(SysInfo, ControlRowShowsUnsetPositionsAsZeroAndTimesInMicroseconds) {
    CtlVar saved = sample_ctl();
    XVector<SRow*> rows;
    sys_ctlvars_rows_maker(curr_mem(), rows);
    g_ctl_var = saved;
    ASSERT_EQ(rows.size(), 1);
    SRow* r = rows[0];
    EXPECT_EQ(srow_int(r, 0), 42);
    EXPECT_EQ(srow_int(r, 1), 0);
    EXPECT_EQ(srow_int(r, 2), 0);
    EXPECT_EQ(srow_int(r, 3), 77);
    // FIRST_T is held in seconds: the zone offset is added first and the sum is then scaled. With
    // an offset of 28800 the 1000 becomes 29800 s, or 29800000000 microseconds, which is why the
    // sum is widened to 64 bits before the multiplication.
    EXPECT_EQ(srow_int(r, 7), (1000 + int64_t(g_sys_timez)) * 1000000);
    // The table row goes on past the nine columns that SHOW sends (0 to 8); column 9 carries
    // next_db_id.
    EXPECT_EQ(srow_int(r, 9), 9);
}

TEST_F(SysInfo, ShowSysVarsListsNamedVariablesFirstWithoutValues) {
    ASSERT_EQ(run("show sys_vars"), 0);
    std::string head = "A" + wire_u32(4) + column("VAR_NAME", 30) + column("IS_GLOBAL", 2) + column("ACCESS", 30) +
                       column("DESCRI", 30);
    ASSERT_EQ(s.sent.substr(0, head.size()), head);
    // The first row is pinned in full: name, global flag, access and description, with no value
    // among them.
    std::string first = "R" + wire_text("BUILD_TIME") + wire_text("T") + wire_text("R") + wire_text("程序构建时间");
    EXPECT_EQ(s.sent.substr(head.size(), first.size()), first);
    size_t last_named = s.sent.find(wire_text("WORK_PATH"));
    size_t first_setting = s.sent.find(wire_text("listen_port"));
    // Both finds must succeed before the positions are compared: npos is the largest size_t, so a
    // missing listen_port would otherwise pass the less-than check.
    ASSERT_NE(last_named, std::string::npos);
    ASSERT_NE(first_setting, std::string::npos);
    EXPECT_LT(last_named, first_setting);
    // The cells are searched as one joined string, so the flag and access must directly follow the
    // name and cannot match in some other row.
    EXPECT_NE(s.sent.find(wire_text("CLUSTERS") + wire_text("F") + wire_text("R")), std::string::npos);
    EXPECT_NE(s.sent.find(wire_text("EXCLUDE_ERRNO") + wire_text("T") + wire_text("R/W")), std::string::npos);
}

TEST_F(SysInfo, SysVarsRowsOfNamedVariables) {
    XVector<SRow*> rows;
    sys_vars_rows_maker(curr_mem(), rows);
    int named = 0;
    for (int i = 0; i < rows.size(); i++) {
        SRow* r = rows[i];
        std::string name = srow_text(r, 1);
        // Column 7 tells the kinds of row apart; 2 marks the named variables, and only those are
        // counted and checked here.
        if (srow_int(r, 7) != 2) continue;  // the settings and session parameters
        named++;
        EXPECT_NE(name, "MAINTENANCE_MODE");
        const uint8_t* d;
        int n;
        // A return of 0 stands for a column without a value, so the table too lists named
        // variables with neither value nor range.
        EXPECT_EQ(srow_get_col(r, 4096, 2, &d, &n), 0) << name << ": VAR_VALUE";
        EXPECT_EQ(srow_get_col(r, 4096, 6, &d, &n), 0) << name << ": RANGE";
        EXPECT_EQ(srow_int(r, 5), 3);
    }
    // One named variable, MAINTENANCE_MODE, is left out of the rows, hence one less than
    // SYS_VAR_NUM.
    EXPECT_EQ(named, SYS_VAR_NUM - 1);
}

TEST_F(SysInfo, DbInfoFromTheRegistryOr563BeforeAnyByte) {
    // A catalog that knows database 1 only; the other lookups stay the defaults. The initializer
    // is positional, so its entries must keep the member order of CataLookupOps.
    static const CataLookupOps catalog = {[](int db, DBInfo& info) {
                                              if (db != 1) return false;
                                              info.name = const_cast<char*>("SYSTEM");
                                              info.owner_id = 0;
                                              info.charset_name = const_cast<char*>("UTF8");
                                              info.time_zone = const_cast<char*>("+08:00");
                                              return true;
                                          },
                                          cata_lookup_ops_default.get_schema_name,
                                          cata_lookup_ops_default.get_user_name,
                                          cata_lookup_ops_default.check_auth,
                                          cata_lookup_ops_default.cata_install_dir,
                                          cata_lookup_ops_default.cata_work_dir,
                                          cata_lookup_ops_default.sys_check_auth,
                                          cata_lookup_ops_default.sys_check_any_auth,
                                          cata_lookup_ops_default.is_role_member};
    const CataLookupOps* saved = cata_lookup_ops;
    cata_lookup_ops = &catalog;
    EXPECT_EQ(run("show db_info"), 0);
    // The fake gives only owner number 0, yet the reply must show the name SYS for it.
    EXPECT_EQ(s.sent, "A" + wire_u32(5) + column("DB_NAME", 30) + column("DB_ID", 5) + column("DB_OWNER", 30) +
                          column("DB_CHARSET", 30) + column("DB_TIMEZ", 30) + "R" + wire_text("SYSTEM") + wire_u32(4) +
                          wire_u32(1) + wire_text("SYS") + wire_text("UTF8") + wire_text("+08:00"));
    // The sent bytes pile up over runs, so the good reply is dropped here; the single emptiness
    // check at the end then covers both failing runs.
    s.sent.clear();
    s.dbc.db_id = 7;
    EXPECT_EQ(run("show db_info"), ERR_CONN_NO_DATABASE);
    // Database 0 is refused with a different error from an id such as 7 that the catalog does not
    // know.
    s.dbc.db_id = 0;
    EXPECT_EQ(run("show db_info"), ERR_SYSTEM_DB_MISSING);
    EXPECT_TRUE(s.sent.empty());
    cata_lookup_ops = saved;
}

TEST_F(SysInfo, ServerInfoRowsOrNothingAt562) {
    int err = run("show server_info");
    // The outcome depends on the host the test runs on. Either the addresses are found and rows
    // follow the header, or the command fails and must not have sent even the header.
    if (err) {
        EXPECT_EQ(err, ERR_GET_SERVER_INFO);
        EXPECT_TRUE(s.sent.empty());
        return;
    }
    std::string head =
        "A" + wire_u32(3) + column("SERVER_NAME", 30) + column("SERVER_IP", 30) + column("SERVER_PORT", 5);
    EXPECT_EQ(s.sent.substr(0, head.size()), head);
    EXPECT_GT(s.sent.size(), head.size());
}

// Fake counters of the folders above: each figure a different number.
const RunCounterOps FAKE_COUNTERS = {[]() -> int64_t { return 11; }, []() -> int64_t { return 12; },
                                     []() -> int64_t { return 13; }, []() -> int64_t { return 14; },
                                     []() -> int64_t { return 15; }};

// Puts known figures behind SHOW run_info and its table: fake counters, a transaction counter of
// 500 and no checkpoint. The globals are saved after the base SetUp and put back before the base
// TearDown, so a test may change them again without restoring them itself.
struct RunInfo : StmtFixture {
    const RunCounterOps* saved_counters = nullptr;
    CtlVar saved_ctl{};
    uint64_t saved_min = 0;
    void SetUp() override {
        StmtFixture::SetUp();
        saved_counters = run_counter_ops;
        run_counter_ops = &FAKE_COUNTERS;
        saved_ctl = g_ctl_var;
        saved_min = min_act_trans_id;
        g_ctl_var.TRANS_ID = 500;
        g_ctl_var.CHKPT_XPOS = UINT64_MAX;  // no checkpoint yet
        min_act_trans_id = 0;               // no active transaction
    }
    void TearDown() override {
        run_counter_ops = saved_counters;
        g_ctl_var = saved_ctl;
        min_act_trans_id = saved_min;
        StmtFixture::TearDown();
    }
};

TEST_F(RunInfo, ShowSendsEveryFigureButTheNodeWithTheTimeInMilliseconds) {
    ASSERT_EQ(run("show run_info"), 0);
    const struct {
        const char* name;
        uint32_t type;
    } cols[] = {{"CURR_T", 13},      {"REQ_N", 6},         {"BUFF_R_N", 6},     {"DISK_R_N", 6},
                {"DISK_R_BYTES", 6}, {"DISK_W_N", 6},      {"DISK_W_BYTES", 6}, {"NET_R_BYTES", 6},
                {"NET_W_BYTES", 6},  {"LOCK_REQ_N", 6},    {"DEAD_LOCK_N", 6},  {"S_LOCK_N", 5},
                {"X_LOCK_N", 5},     {"IS_LOCK_N", 5},     {"IX_LOCK_N", 5},    {"SIX_LOCK_N", 5},
                {"LOCK_WAIT_N", 5},  {"ACT_TRANS_NUM", 5}, {"MIN_TRANS_ID", 6}, {"MAX_TRANS_ID", 6},
                {"XLOG_WPOS", 6},    {"XLOG_CKPT", 6},     {"SEND_MSG_N", 6},   {"RECV_MSG_N", 6},
                {"DELAY_STO_N", 6},  {"DROPED_STO_N", 6},  {"FREE_STO_N", 6}};
    // 27 columns: CURR_T, ten 8-byte figures from REQ_N to DEAD_LOCK_N, seven 4-byte ones up to
    // ACT_TRANS_NUM and nine more 8-byte ones. The offsets below rest on this order.
    std::string head = "A" + wire_u32(27);
    for (const auto& c : cols) head += column(c.name, c.type);
    ASSERT_EQ(s.sent.substr(0, head.size()), head);
    std::string row = s.sent.substr(head.size());
    ASSERT_EQ(row[0], 'R');
    // CURR_T in milliseconds, then the request count and later the client byte counts
    int64_t ms = 0;
    // The value starts at byte 5, after the tag and the length word, high byte first. The cast to
    // uint8_t matters: a plain char of 0x80 or more could be sign-extended and overwrite the bytes
    // already gathered.
    for (int i = 0; i < 8; i++) ms = ms << 8 | uint8_t(row[5 + i]);
    // The clock moves on between the command and this check, so the two may differ by up to a
    // minute, 60000 ms.
    EXPECT_NEAR(double(ms), double(sys_time_us / 1000), 60000.0);
    EXPECT_EQ(row.substr(13, 12), bigint(11));
    // Six bigint cells, REQ_N to DISK_W_BYTES, lie between CURR_T and the client byte counts.
    EXPECT_EQ(row.substr(13 + 12 * 6, 24), bigint(12) + bigint(13));
    // MIN_TRANS_ID falls back to the counter when no transaction is active; an unset
    // checkpoint shows as 0; then the message counts of the cluster
    size_t ids = 13 + 12 * 10 + 8 * 7;
    // ids is 13 + 120 + 56 = 189, the start of MIN_TRANS_ID.
    EXPECT_EQ(row.substr(ids, 24), bigint(500) + bigint(500));
    // The 36 bytes skipped are MIN_TRANS_ID, MAX_TRANS_ID and XLOG_WPOS; the last is not compared
    // because the test does not set it.
    EXPECT_EQ(row.substr(ids + 36, 36), bigint(0) + bigint(14) + bigint(15));
    EXPECT_EQ(row.size(), ids + 12 * 9);
}

// The counters have to be read before the header goes out, or a refusal would leave the client
// with half a reply.
TEST_F(RunInfo, ARefusedCounterSendsNothing) {
    run_counter_ops = &run_counter_ops_default;  // the boot has installed nothing
    EXPECT_EQ(run("show run_info"), ERR_NO_SUPPORT);
    EXPECT_TRUE(s.sent.empty());
}

TEST_F(RunInfo, TableRowCarriesTheNodeAndTheTimeInMicroseconds) {
    // With an active transaction the minimum is its id, not the counter's 500 that the SHOW test
    // above falls back to.
    min_act_trans_id = 420;
    XVector<SRow*> rows;
    sys_run_info_maker(curr_mem(), rows);
    ASSERT_EQ(rows.size(), 1);
    SRow* r = rows[0];
    EXPECT_EQ(srow_int(r, 0), my_node_id);
    EXPECT_NEAR(double(srow_int(r, 1)), double(sys_time_us), 60e6);
    EXPECT_EQ(srow_int(r, 2), 11);           // REQ_N
    // The length of the cell's raw bytes gives its width. SHOW sends this same figure as an 8-byte
    // column, so the two layouts must not be taken for one another; the table's columns also stand
    // one place later, after the node id.
    EXPECT_EQ(srow_text(r, 10).size(), 4u);  // LOCK_REQ_N is an INTEGER in the table
    EXPECT_EQ(srow_text(r, 19).size(), 8u);  // MIN_TRANS_ID a BIGINT
    EXPECT_EQ(srow_int(r, 19), 420);         // the oldest active transaction
    EXPECT_EQ(srow_int(r, 20), 500);         // MAX_TRANS_ID
    EXPECT_EQ(srow_int(r, 22), 0);           // XLOG_CKPT unset
    EXPECT_EQ(srow_int(r, 23), 14);          // SEND_MSG_N
}

// The statement layer's views reach the system-view scan by their ids, the cluster-wide
// forms included; an id without a maker adds no row.
TEST_F(SysInfo, ViewsAreRegisteredByTableId) {
    // init_stmt_seams also replaces the cursor reads, so they are put back at once; the view
    // registrations are what this test needs.
    const CursorReadOps* saved_reads = cursor_read_ops;
    init_stmt_seams();
    cursor_read_ops = saved_reads;
    const struct {
        int id;
        VtabRowsMaker maker;
    } cases[] = {{110, sys_vars_rows_maker},    {172, sys_vars_rows_maker}, {111, sys_charsets_rows_maker},
                 {112, sys_ctlvars_rows_maker}, {129, sys_run_info_maker},  {162, sys_run_info_maker},
                 {137, sys_mem_status_maker},   {169, sys_mem_status_maker}, {113, sys_clusters_rows_maker}};
    for (const auto& c : cases) EXPECT_EQ(vtab_rows_maker(c.id), c.maker) << c.id;
    XVector<SRow*> rows;
    make_vtab_rows(curr_mem(), 112, rows);
    EXPECT_EQ(rows.size(), 1);
    make_vtab_rows(curr_mem(), 144, rows);  // names no table
    make_vtab_rows(curr_mem(), 9999, rows);
    EXPECT_EQ(rows.size(), 1);
    // An id that cannot be registered is refused with nullptr, and the lookup after it shows that
    // nothing was stored.
    EXPECT_EQ(reg_vtab_rows_maker(9999, sys_run_info_maker), nullptr);
    EXPECT_EQ(vtab_rows_maker(9999), nullptr);
    make_vtab_rows(curr_mem(), 137, rows);
    // Makers append to the vector and do not clear it: the control row stays at 0 and the memory
    // row comes in at 1.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(srow_int(rows[1], 0), my_node_id);
}

TEST_F(SysInfo, NodeAddressTextIsBounded) {
    GateAddr gates[40];
    for (int i = 0; i < 40; i++) {
        inet_pton(AF_INET, "192.168.100.200", &gates[i].ip);
        gates[i].port = htons(uint16_t(50000 + i));
        // Only gate 1 is inactive, so exactly one "(invalid)" is expected, and only when the flag
        // passed to node_addr_text is false.
        gates[i].is_active = i != 1;
    }
    char out[512];
    node_addr_text(gates, 2, false, out, sizeof out);
    EXPECT_STREQ(out, "192.168.100.200:50000,192.168.100.200:50001(invalid)");
    node_addr_text(gates, 2, true, out, sizeof out);
    EXPECT_STREQ(out, "192.168.100.200:50000,192.168.100.200:50001");
    // many gates: whole gates only, within the buffer
    memset(out, 'x', sizeof out);
    node_addr_text(gates, 40, false, out, sizeof out);
    std::string text(out);
    EXPECT_LT(text.size(), sizeof out);
    // A gate takes 21 characters and a comma, and gate 1 nine more. 22 gates make 22 * 22 - 1 + 9
    // = 492 characters, while 23 would need 514. Between this bound of 472 and the 512-byte buffer
    // only 22 whole gates fit.
    EXPECT_GT(text.size(), sizeof out - 40);
    size_t parts = 0;
    // Walks the list gate by gate. The break at the last one skips parts++, so parts ends as that
    // gate's index, 21 for 22 gates.
    for (size_t at = 0; at <= text.size(); parts++) {
        size_t e = text.find(',', at);
        std::string gate = text.substr(at, e == std::string::npos ? std::string::npos : e - at);
        // The expected text is rebuilt from the index, so a port cut short or a gate left out
        // fails here.
        std::string want = "192.168.100.200:" + std::to_string(50000 + parts) + (parts == 1 ? "(invalid)" : "");
        EXPECT_EQ(gate, want);
        if (e == std::string::npos) break;
        at = e + 1;
    }
    EXPECT_LT(parts, 40u);
}

// Two nodes and an empty slot: this node's gates carry no "(invalid)", the other's
// inactive gate does; the load figures are refreshed first.
struct ClusterRows : StmtFixture {
    // Only the first four slots are saved, cleared and put back, all by sizeof saved; a test that
    // writes to a higher slot would leave it changed.
    CluNode saved[4];
    int saved_num = 0, saved_gates = 0, saved_id = 0, saved_size = 0;
    void SetUp() override {
        StmtFixture::SetUp();
        memcpy(saved, clu_nodes, sizeof saved);
        saved_num = clu_node_num, saved_gates = msg_gate_num, saved_id = my_node_id, saved_size = max_msg_size;
        memset(clu_nodes, 0, sizeof saved);
        // Node 1 is made the local node, so its inactive gate shows without a mark while node 2's
        // gets one. max_msg_size is a global and appears as the same 4120 in both rows.
        clu_node_num = 3, msg_gate_num = 2, my_node_id = 1, max_msg_size = 4120;
        for (int id = 1; id <= 2; id++) {
            CluNode& e = clu_nodes[id];
            e.node_id = id;
            e.rack = uint8_t(id);
            e.bits = id == 1 ? 0x1Du : 0x14u;
            e.state = id == 1 ? NODE_STATE_ALIVE : NODE_STATE_DEAD;
            e.lpu = 4;
            e.store_weight = 6;
            e.store_num = 10 * id, e.major_num = id, e.cpu_load = 50;
            // The extra 999 microseconds tell the two listings apart: for node 2, SHOW cuts
            // 10000999 down to 10000 ms and the table keeps the full figure.
            e.start_time = 5000000 * id + 999;
            for (int g = 0; g < 2; g++) {
                inet_pton(AF_INET, id == 1 ? "10.0.0.1" : "10.0.0.2", &e.gates[g].ip);
                e.gates[g].port = htons(uint16_t(5000 * id + g));
                e.gates[g].is_active = g == 0;
            }
        }
    }
    void TearDown() override {
        memcpy(clu_nodes, saved, sizeof saved);
        clu_node_num = saved_num, msg_gate_num = saved_gates, my_node_id = saved_id, max_msg_size = saved_size;
        StmtFixture::TearDown();
    }
};

std::string i4(int32_t v) { return wire_u32(4) + wire_u32(uint32_t(v)); }

TEST_F(ClusterRows, ShowClustersSendsEveryNodeOfTheTable) {
    send_cluster_info(&s.dbc);
    // The recorded calls must be this one alone: the load is asked for once per listing, not once
    // per node.
    EXPECT_EQ(calls, std::vector<std::string>{"get_nodes_load"});
    std::string head = "A" + wire_u32(13) + column("NODE_ID", 5) + column("RACK_NO", 5) + column("NODE_IP", 30) +
                       column("NODE_TYPE", 5) + column("NODE_STATE", 5) + column("LPU_NUM", 5) +
                       column("STORE_WEIGHT", 5) + column("STORE_NUM", 5) + column("MAJOR_NUM", 5) +
                       column("CPU_LOAD", 5) + column("PROTO_VERSION", 5) + column("MAX_MSG_SIZE", 5) +
                       column("BOOT_TIME", 13);
    std::string rows = "R" + i4(1) + i4(1) + wire_text("10.0.0.1:5000,10.0.0.1:5001") + i4(0x1D) + i4(2) + i4(4) +
                       i4(6) + i4(10) + i4(1) + i4(50) + i4(23001) + i4(4120) + bigint(5000) + "R" + i4(2) + i4(2) +
                       wire_text("10.0.0.2:10000,10.0.0.2:10001(invalid)") + i4(0x14) + i4(4) + i4(4) + i4(6) +
                       i4(20) + i4(2) + i4(50) + i4(23001) + i4(4120) + bigint(10000);
    EXPECT_EQ(s.sent, head + rows);
}

TEST_F(ClusterRows, SysClustersRowsCarryTheFirstPortAndMicroseconds) {
    XVector<SRow*> rows;
    sys_clusters_rows_maker(curr_mem(), rows);
    EXPECT_EQ(calls, std::vector<std::string>{"get_nodes_load"});
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(srow_int(rows[0], 0), 1);
    EXPECT_EQ(srow_text(rows[0], 2), "10.0.0.1:5000,10.0.0.1:5001");
    EXPECT_EQ(srow_int(rows[0], 3), 5000);
    EXPECT_EQ(srow_int(rows[1], 3), 10000);
    EXPECT_EQ(srow_text(rows[1], 2), "10.0.0.2:10000,10.0.0.2:10001(invalid)");
    // Compared with SHOW, the port is added at 3 and the store weight is gone, so there are still
    // 13 columns. Entry 2 only holds the place of the address text, which is checked above and
    // skipped in the loop.
    const int64_t second[] = {2, 2, 0, 10000, 0x14, 4, 4, 20, 2, 50, 23001, 4120, 10000999};
    for (int c = 0; c < 13; c++) {
        if (c == 2) continue;
        EXPECT_EQ(srow_int(rows[1], c), second[c]) << c;
    }
}

}  // namespace
