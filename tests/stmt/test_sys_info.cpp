// test_sys_info.cpp: the information result sets of SHOW and the SYS_VARS rows: control
// values with an unset checkpoint, the system-variable listing (named variables first,
// no values), the host's addresses or 562 before any byte, and the bounded address text
// of a node.
#include <arpa/inet.h>
#include <string.h>

#include "core/settings.h"
#include "harness/srow_cells.h"
#include "harness/wire_bytes.h"
#include "stmt/sys_info.h"
#include "types/seams/catalog_lookups.h"
#include "storage/ctl_file.h"
#include "stmt_fixture.h"

namespace {

using SysInfo = StmtFixture;

std::string column(const std::string& name, uint32_t type) {
    return wire_text(name) + wire_u32(type) + wire_u32(0xFFFFFFFFu) + wire_u32(0);
}
std::string bigint(int64_t v) { return wire_u32(8) + wire_u32(uint32_t(uint64_t(v) >> 32)) + wire_u32(uint32_t(v)); }

// Control values with an unset checkpoint and restore position (the caller puts the
// returned header back).
CtlVar sample_ctl() {
    CtlVar saved = g_ctl_var;
    g_ctl_var.TRANS_ID = 42;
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
    ASSERT_EQ(s.sent.substr(0, head.size()), head);
    std::string row = s.sent.substr(head.size());
    EXPECT_EQ(row.substr(0, 1 + 4 * 12), "R" + bigint(42) + bigint(0) + bigint(0) + bigint(77));
    EXPECT_EQ(row.substr(1 + 4 * 12, 8), wire_u32(4) + wire_u32(0));  // LAST_XFN -1 shown as 0
}

TEST_F(SysInfo, ControlRowShowsUnsetPositionsAsZeroAndTimesInMicroseconds) {
    CtlVar saved = sample_ctl();
    List* rows = nullptr;
    sys_ctlvars_rows_maker(curr_mem(), &rows);
    g_ctl_var = saved;
    ASSERT_EQ(length(rows), 1);
    SRow* r = static_cast<SRow*>(lfirst(rows));
    EXPECT_EQ(srow_int(r, 0), 42);
    EXPECT_EQ(srow_int(r, 1), 0);
    EXPECT_EQ(srow_int(r, 2), 0);
    EXPECT_EQ(srow_int(r, 3), 77);
    EXPECT_EQ(srow_int(r, 7), (1000 + int64_t(g_sys_timez)) * 1000000);
    EXPECT_EQ(srow_int(r, 9), 9);
}

TEST_F(SysInfo, ShowSysVarsListsNamedVariablesFirstWithoutValues) {
    ASSERT_EQ(run("show sys_vars"), 0);
    std::string head = "A" + wire_u32(4) + column("VAR_NAME", 30) + column("IS_GLOBAL", 2) + column("ACCESS", 30) +
                       column("DESCRI", 30);
    ASSERT_EQ(s.sent.substr(0, head.size()), head);
    std::string first = "R" + wire_text("BUILD_TIME") + wire_text("T") + wire_text("R") + wire_text("程序构建时间");
    EXPECT_EQ(s.sent.substr(head.size(), first.size()), first);
    size_t last_named = s.sent.find(wire_text("WORK_PATH"));
    size_t first_setting = s.sent.find(wire_text("listen_port"));
    ASSERT_NE(last_named, std::string::npos);
    ASSERT_NE(first_setting, std::string::npos);
    EXPECT_LT(last_named, first_setting);
    EXPECT_NE(s.sent.find(wire_text("CLUSTERS") + wire_text("F") + wire_text("R")), std::string::npos);
    EXPECT_NE(s.sent.find(wire_text("EXCLUDE_ERRNO") + wire_text("T") + wire_text("R/W")), std::string::npos);
}

TEST_F(SysInfo, SysVarsRowsOfNamedVariables) {
    List* rows = nullptr;
    sys_vars_rows_maker(curr_mem(), &rows);
    int named = 0;
    foreach (c, rows) {
        SRow* r = static_cast<SRow*>(lfirst(c));
        std::string name = srow_text(r, 1);
        if (srow_int(r, 7) != 2) continue;  // the settings and session parameters
        named++;
        EXPECT_NE(name, "MAINTENANCE_MODE");
        const uint8_t* d;
        int n;
        EXPECT_EQ(srow_get_col(r, 4096, 2, &d, &n), 0) << name << ": VAR_VALUE";
        EXPECT_EQ(srow_get_col(r, 4096, 6, &d, &n), 0) << name << ": RANGE";
        EXPECT_EQ(srow_int(r, 5), 3);
    }
    EXPECT_EQ(named, SYS_VAR_NUM - 1);
}

TEST_F(SysInfo, DbInfoFromTheRegistryOr563BeforeAnyByte) {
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
                                          cata_lookup_ops_default.cata_work_dir};
    const CataLookupOps* saved = cata_lookup_ops;
    cata_lookup_ops = &catalog;
    EXPECT_EQ(run("show db_info"), 0);
    EXPECT_EQ(s.sent, "A" + wire_u32(5) + column("DB_NAME", 30) + column("DB_ID", 5) + column("DB_OWNER", 30) +
                          column("DB_CHARSET", 30) + column("DB_TIMEZ", 30) + "R" + wire_text("SYSTEM") + wire_u32(4) +
                          wire_u32(1) + wire_text("SYS") + wire_text("UTF8") + wire_text("+08:00"));
    s.sent.clear();
    s.dbc.db_id = 7;
    EXPECT_EQ(run("show db_info"), E_563);
    s.dbc.db_id = 0;
    EXPECT_EQ(run("show db_info"), E_603);
    EXPECT_TRUE(s.sent.empty());
    cata_lookup_ops = saved;
}

TEST_F(SysInfo, ServerInfoRowsOrNothingAt562) {
    int err = run("show server_info");
    if (err) {
        EXPECT_EQ(err, E_562);
        EXPECT_TRUE(s.sent.empty());
        return;
    }
    std::string head =
        "A" + wire_u32(3) + column("SERVER_NAME", 30) + column("SERVER_IP", 30) + column("SERVER_PORT", 5);
    EXPECT_EQ(s.sent.substr(0, head.size()), head);
    EXPECT_GT(s.sent.size(), head.size());
}

TEST_F(SysInfo, NodeAddressTextIsBounded) {
    GateAddr gates[40];
    for (int i = 0; i < 40; i++) {
        inet_pton(AF_INET, "192.168.100.200", &gates[i].ip);
        gates[i].port = htons(uint16_t(50000 + i));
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
    EXPECT_GT(text.size(), sizeof out - 40);
    size_t parts = 0;
    for (size_t at = 0; at <= text.size(); parts++) {
        size_t e = text.find(',', at);
        std::string gate = text.substr(at, e == std::string::npos ? std::string::npos : e - at);
        std::string want = "192.168.100.200:" + std::to_string(50000 + parts) + (parts == 1 ? "(invalid)" : "");
        EXPECT_EQ(gate, want);
        if (e == std::string::npos) break;
        at = e + 1;
    }
    EXPECT_LT(parts, 40u);
}

}  // namespace
