// test_ddl_flashback.cpp: FLASHBACK TABLE through run_command on a real catalog, the
// tables put in the recycle bin by DROP TABLE: restored under the old name or a new one
// with the same id, owner and store; the BIN$ form in any letter case; two recycled
// tables of one name; the name errors and clashes, each leaving the bin and the
// session's schema as they were; the audit record; the privilege; the bin switched off.
#include <gtest/gtest.h>

#include <string>

#include "catalog/systables/cscan.h"
#include "core/console/exit.h"
#include "core/settings.h"
#include "ddl_fixture.h"
#include "storage/gstore/gstore.h"

namespace {

std::vector<std::string> g_audits;
int f_find_audit_def(int, int, int, int) { return 9; }
void f_audit_reg(int cls, int db, int schema, int obj, const char* name, int type, int op, int rule) {
    g_audits.push_back(std::to_string(cls) + "," + std::to_string(db) + "," + std::to_string(schema) + "," +
                       std::to_string(obj) + "," + name + "," + std::to_string(type) + "," + std::to_string(op) + "," +
                       std::to_string(rule));
}

struct DdlFlashbackTest : DdlCataTest {
    bool saved_recycle = false;
    void start() override {
        DdlCataTest::start();
        saved_recycle = g_enable_recycle;
        g_enable_recycle = true;
    }
    void TearDown() override {
        g_enable_recycle = saved_recycle;
        _curr_thd->schema_id = 1;
        DdlCataTest::TearDown();
    }
    // A table made (in schema S2 when named) and dropped into the bin; its recycle name.
    std::string recycled(int id, const char* name, const char* schema = nullptr) {
        committed([&] {
            if (!schema) {
                make_table(id, name);
                return;
            }
            add_table(id, name, 2, {{"SCHEMA_ID", 200}});
            add_two_cols(id);
            add_obj(DB, id, name, OBJ_TYPE_TABLE, 200);
        });
        std::string qualified = schema ? std::string(schema) + "." + name : name;
        EXPECT_EQ(run(("DROP TABLE " + qualified).c_str()), 0);
        OMVar k = i4(id);
        CScan s(DB, tab(SYSTAB_RECYCLER), "OBJECT_ID", &k, false);
        EXPECT_TRUE(s.begin() && s.next());
        return get_field_str(&s, "RECYCLE_NAME");
    }
    // The SYS_TABLES name and validity of a table id.
    static std::string table_name(int id, bool* valid = nullptr) {
        OMVar k = i4(id);
        CScan s(DB, tab(SYSTAB_TABLES), "TABLE_ID", &k, false);
        if (!s.begin() || !s.next()) return "";
        if (valid) *valid = get_field_bool(&s, "VALID");
        return get_field_str(&s, "TABLE_NAME");
    }
    static int bin_rows() {
        CScan s(DB, tab(SYSTAB_RECYCLER), nullptr, nullptr, false);
        s.begin();
        return s.row_count();
    }
};

TEST_F(DdlFlashbackTest, ADroppedTableComesBackWithItsIdOwnerAndStore) {
    uint32_t heap = 0;
    committed([&] { heap = make_table(0x102000, "EMP", {{"USER_ID", 7}}); });
    ASSERT_EQ(run("DROP TABLE EMP"), 0);
    ASSERT_EQ(get_obj_info(DB, 0, "EMP").type, 0);
    ASSERT_EQ(bin_rows(), 1);
    drop_delay_gstores();
    begin_trans(false, false);
    EXPECT_EQ(run("FLASHBACK TABLE EMP TO BEFORE DROP"), 0);
    EXPECT_TRUE(own->active);  // the user's transaction is open again
    bool valid = false;
    EXPECT_EQ(table_name(0x102000, &valid), "EMP");
    EXPECT_TRUE(valid);
    EXPECT_EQ(bin_rows(), 0);
    ObjInfo o = get_obj_info(DB, 0, "EMP");
    EXPECT_EQ(o.type, OBJ_TYPE_TABLE);
    EXPECT_EQ(o.obj_id, 0x102000);
    EXPECT_EQ(o.owner_id, 7);  // the table row's owner, not the user who restored it
    EXPECT_EQ(o.schema_id, 1);
    EXPECT_TRUE(check_gstore_obj_key(heap, uint64_t(DB) << 32 | 0x102000u));
    Table* t = open_table(DB, "EMP", LOCK_S, -1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->hdr.obj_id, 0x102000);
    EXPECT_EQ(t->field_num, 2);
    close_table(t, 0);
    // out of the bin: a second flashback finds nothing
    EXPECT_EQ(run("FLASHBACK TABLE EMP TO BEFORE DROP"), ERR_TAB_NO_EXIST);
}

TEST_F(DdlFlashbackTest, TwoRecycledTablesOfOneNameArePickedByTheirBinName) {
    std::string first = recycled(0x102100, "DUP");
    std::string second = recycled(0x102110, "DUP");
    ASSERT_NE(first, second);
    EXPECT_EQ(run("FLASHBACK TABLE DUP TO BEFORE DROP"), ERR_SAME_NAME_TAB);
    EXPECT_EQ(bin_rows(), 2);  // the deletion of the first match went with the rollback
    // the prefix in any letter case; the recycle name as it is (base64 keeps case)
    std::string lower = first;
    for (char& c : lower) c = char(tolower((unsigned char)c));
    ASSERT_NE(lower, first);
    EXPECT_EQ(run(("FLASHBACK TABLE \"bin$" + lower + "\" TO BEFORE DROP").c_str()), ERR_TAB_NO_EXIST);
    EXPECT_EQ(run(("FLASHBACK TABLE \"Bin$" + second + "\" TO BEFORE DROP RENAME TO DUP2").c_str()), 0);
    EXPECT_EQ(table_name(0x102110), "DUP2");
    EXPECT_EQ(run(("FLASHBACK TABLE \"bin$" + first + "\" TO BEFORE DROP").c_str()), 0);
    EXPECT_EQ(table_name(0x102100), "DUP");
    EXPECT_EQ(bin_rows(), 0);
}

TEST_F(DdlFlashbackTest, ErrorsLeaveTheBinAndTheSessionSchemaAsTheyWere) {
    committed([] { insert_schema(DB, 300, 1, "S3"); });
    recycled(0x102200, "T1");
    recycled(0x102210, "T2", "S2");
    committed([] {
        make_table(0x102220, "T1");
        add_obj(DB, 0x102230, "V1", 9);
    });
    ASSERT_EQ(bin_rows(), 2);
    struct Case {
        const char* sql;
        int error;
    } cases[] = {
        {"FLASHBACK TABLE T1 TO BEFORE DROP", ERR_TAB_EXIST},
        {"FLASHBACK TABLE T1 TO BEFORE DROP RENAME TO V1", ERR_OBJECT_EXISTS},
        {"FLASHBACK TABLE T1 TO BEFORE DROP RENAME TO SYS_TABLES", ERR_OBJECT_EXISTS},
        {"FLASHBACK TABLE T1 TO BEFORE DROP RENAME TO S2.T9", ERR_OBJ_NAME_ERR},
        {"FLASHBACK TABLE NOSUCH.T1 TO BEFORE DROP", ERR_SCHEMA_NOT_EXIST},
        {"FLASHBACK TABLE S2.T2.X TO BEFORE DROP", ERR_OBJ_NAME_ERR},
        {"FLASHBACK TABLE T2 TO BEFORE DROP", ERR_TAB_NO_EXIST},  // not of the current schema
        {"FLASHBACK TABLE S3.T2 TO BEFORE DROP", ERR_TAB_NO_EXIST},
        {"FLASHBACK TABLE \"BIN$nothing\" TO BEFORE DROP", ERR_TAB_NO_EXIST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(run(c.sql), c.error);
        EXPECT_EQ(_curr_thd->schema_id, 1);
        EXPECT_EQ(bin_rows(), 2);
        EXPECT_FALSE(holds(DDL_LOCK_DB | 1));
    }
    // a table of another schema comes back there, the session's schema untouched
    EXPECT_EQ(run("FLASHBACK TABLE S2.T2 TO BEFORE DROP"), 0);
    EXPECT_EQ(_curr_thd->schema_id, 1);
    EXPECT_EQ(get_obj_info(DB, 200, "T2").obj_id, 0x102210);
    EXPECT_EQ(run("FLASHBACK TABLE T1 TO BEFORE DROP RENAME TO T1_OLD"), 0);
    EXPECT_EQ(get_obj_info(DB, 1, "T1_OLD").obj_id, 0x102200);
    EXPECT_EQ(get_obj_info(DB, 1, "T1").obj_id, 0x102220);
}

TEST_F(DdlFlashbackTest, TheAuditRecordNamesTheDroppedTableAndItsSchema) {
    recycled(0x102500, "AUD", "S2");
    DdlServiceOps ops = *ddl_service_ops;
    ops.find_audit_def = f_find_audit_def;
    ops.audit_reg = f_audit_reg;
    const DdlServiceOps* saved_ops = ddl_service_ops;
    bool saved_audit = g_enable_audit;
    int saved_state = sys_state;
    ddl_service_ops = &ops;
    g_enable_audit = true;
    sys_state = 1;  // serving requests
    g_audits.clear();
    int err = run("FLASHBACK TABLE S2.AUD TO BEFORE DROP RENAME TO AUD2");
    ddl_service_ops = saved_ops;
    g_enable_audit = saved_audit;
    sys_state = saved_state;
    EXPECT_EQ(err, 0);
    // table class, the table's schema, no object, the name before the drop, CREATE
    EXPECT_EQ(g_audits, std::vector<std::string>{"6,1,200,0,AUD,5,10,9"});
}

TEST_F(DdlFlashbackTest, TheRightToCreateATableInTheSchemaIsNeeded) {
    recycled(0x102300, "PRIV");
    _curr_thd->user_id = 150;  // no right in SYSDBA's schema
    EXPECT_EQ(run("FLASHBACK TABLE PRIV TO BEFORE DROP"), ERR_NO_AUTH);
    _curr_thd->user_id = 1;
    EXPECT_EQ(bin_rows(), 1);
    EXPECT_EQ(get_obj_info(DB, 0, "PRIV").type, 0);
    EXPECT_EQ(run("FLASHBACK TABLE PRIV TO BEFORE DROP"), 0);
}

TEST_F(DdlFlashbackTest, WithTheBinOffADropIsFinalAndNothingComesBack) {
    g_enable_recycle = false;
    committed([] { make_table(0x102400, "GONE"); });
    EXPECT_EQ(run("DROP TABLE GONE"), 0);
    EXPECT_EQ(bin_rows(), 0);
    EXPECT_EQ(run("FLASHBACK TABLE GONE TO BEFORE DROP"), ERR_TAB_NO_EXIST);
}

}  // namespace
