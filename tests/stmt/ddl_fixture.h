// ddl_fixture.h: DdlCataTest: the catalog fixture with the database, user and schema of
// the thread set, a session for parsed statements, and helpers that make tables in the
// catalog, run a statement through run_command and read system rows back with CScan.
#pragma once
#include <functional>
#include <string>

#include "catalog/registry/registry.h"
#include "catalog/table_fixture.h"
#include "catalog/tables/table_open.h"
#include "core/err_names.h"
#include "harness/builtin_auths.h"
#include "harness/fake_session.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "sql/parser/parse_request.h"
#include "stmt/ddl/ddl.h"
#include "stmt/dispatch/dispatch.h"
#include "stmt/objects/ddl_objects.h"
#include "stmt/stmt_init.h"
#include "txn/lock/lock.h"

namespace {

struct DdlCataTest : TableLoadTest {
    FakeSession fs;
    void start() override {
        TableLoadTest::start();
        init_table_mgr();
        // SYSDBA administers the database, as a new database grants it
        init_auth_mgr(32, 32, 32, 32);
        cache_builtin_admin(DB);
        Thd* thd = _curr_thd;
        thd->db_id = DB;
        thd->schema_id = 1;
        thd->user_id = 1;
        fs.dbc.db_id = DB;
        fs.dbc.curr_user_id = fs.dbc.login_user_id = 1;
        strcpy(fs.dbc.user_name, "SYSDBA");
        strcpy(fs.dbc.login_user_name, "SYSDBA");
        thd->session = &fs.dbc;
        init_ddl_handlers();
        committed([] {
            insert_schema(DB, 1, 1, "SYSDBA");
            insert_schema(DB, 200, 1, "S2");
        });
    }
    void TearDown() override {
        _curr_thd->session = nullptr;
        _curr_thd->user_id = 0;
        TableLoadTest::TearDown();
    }
    // A heap table of columns ID INTEGER and NAME VARCHAR with a store of its own, in the
    // catalog and the registry; its heap store.
    static uint32_t make_table(int id, const char* name, const Ints& ints = {}) {
        uint32_t heap = create_gstore(uint64_t(DB) << 32 | uint32_t(id), 1, 0, 0, 0);
        Ints all = {{"GSTO_NO", int(heap)}};
        all.insert(all.end(), ints.begin(), ints.end());
        add_table(id, name, 2, all);
        add_two_cols(id);
        add_obj(DB, id, name);
        return heap;
    }
    // A CREATE TABLE statement parsed as a client's request.
    CreateTabStmt* parse_create(const char* sql) {
        List* l = parse_request(&fs.dbc, sql);
        EXPECT_NE(l, nullptr);
        auto* s = static_cast<CreateTabStmt*>(lfirst(l));
        EXPECT_EQ(s->tag, T_CreateTabStmt);
        return s;
    }
    // A statement parsed as a client's request and run through the dispatcher in the
    // thread's own transaction; the error number, 0 when none.
    int run(const char* sql) {
        return raised([&] {
            List* l = parse_request(&fs.dbc, sql);
            ASSERT_NE(l, nullptr);
            run_command(static_cast<Node*>(lfirst(l)));
        });
    }
    static int sys_rows(int pos, const char* col, int v) {
        OMVar k = i4(v);
        CScan s(DB, tab(pos), col, &k, false);
        s.begin();
        return s.row_count();
    }
    static bool holds(uint64_t lock_id) {
        return trans_get_owner(lock_id) != nullptr || trans_get_owner(lock_id | LOCK_GLOBAL_BIT) != nullptr;
    }
};

}  // namespace
