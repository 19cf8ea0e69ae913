// test_snapshot_peer.cpp: the incremental snapshot query as a real server answers it: the
// text the refresh sends parses and runs, the answer starts with the action column "#F"
// followed by the select list, every row carries '+' (or '-') and its values, and the
// link's result (over a peer link) decodes it into what the refresh's column check and
// apply expect; a deleted row comes as '-'.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/base/memctx.h"
#include "exec/leaf/remote_scan.h"
#include "net/dblink.h"
#include "net/peer_link.h"
#include "server_session.h"
#include "storage/table/table.h"
#include "tools/snapshot_refresh.h"
#include "types/composite/composite.h"
#include "types/registry_setup.h"
#include "types/value.h"

namespace {

TEST(SnapshotPeer, TheIncrementalQueryIsAnsweredInTheLayoutTheRefreshReads) {
    TestInstance inst{InstanceSetup::Made};
    std::unique_ptr<ServerProc> proc;
    ASSERT_TRUE(start_server(inst, &proc));
    SvClient c;
    ASSERT_TRUE(log_in(c, login_of(inst), *proc));
    for (const char* sql : {"CREATE TABLE S (ID INTEGER NOT NULL, V VARCHAR(20))", "CREATE UNIQUE INDEX S_ID ON S(ID)",
                            "INSERT INTO S VALUES (1, 'a')", "INSERT INTO S VALUES (2, 'b')", "COMMIT"}) {
        ClientAnswer a;
        ASSERT_TRUE(c.request(sql, &a)) << sql;
        ASSERT_EQ(error_text(a), "") << sql;
    }

    ensure_type_registry();
    // the refresh's own reader: a peer link, enciphered, rows read as they arrive
    const ClientLogin how = login_of(inst);
    RDBC* link = dl_login(how.host.c_str(), uint16_t(how.port), "SYSTEM", how.user.c_str(), how.password.c_str(),
                          nullptr, nullptr, nullptr, 0, false, true);
    ASSERT_NE(link, nullptr);
    char* text = snap_fast_query("SELECT * FROM S", 0, 0, 0);
    std::unique_ptr<LinkResult> r(new_ombu_result(dl_direct_execute(link, text)));
    mc_free(text);
    ASSERT_TRUE(r->ResultIsOk());
    ASSERT_EQ(r->GetFieldNumber(), 3);
    EXPECT_STREQ(r->GetColName(0), "#F");

    // a two-column table of the same types as S
    TField fields[2] = {};
    fields[0].type = get_sys_type(TYPE_I4);
    fields[1].type = get_sys_type(TYPE_CHAR);
    Table t{};
    t.field_num = 2;
    t.fields = fields;
    EXPECT_TRUE(check_snap_attr(&t, r.get(), true));
    EXPECT_FALSE(check_snap_attr(&t, r.get(), false));

    std::vector<std::string> rows;
    while (Record* rec = r->GetNextRecord()) {
        ASSERT_EQ(rec->n_cols, 3);
        std::string action(static_cast<const char*>(var_data(&rec->cols[0])), var_len(&rec->cols[0]));
        rows.push_back(action + std::to_string(rec->cols[1].val.i4) +
                       std::string(static_cast<const char*>(var_data(&rec->cols[2])), var_len(&rec->cols[2])));
    }
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"+1a", "+2b"}));

    // a deleted row comes as '-' with its values
    for (const char* sql : {"DELETE FROM S WHERE ID = 2", "COMMIT"}) {
        ClientAnswer d;
        ASSERT_TRUE(c.request(sql, &d)) << sql;
        ASSERT_EQ(error_text(d), "") << sql;
    }
    text = snap_fast_query("SELECT * FROM S", 0, 0, 0);
    r.reset(new_ombu_result(dl_direct_execute(link, text)));
    mc_free(text);
    rows.clear();
    while (Record* rec = r->GetNextRecord())
        rows.push_back(std::string(static_cast<const char*>(var_data(&rec->cols[0])), var_len(&rec->cols[0])) +
                       std::to_string(rec->cols[1].val.i4));
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"+1", "-2"}));
    r.reset();
    dl_close(link);
}

}  // namespace
