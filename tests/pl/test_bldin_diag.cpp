// test_bldin_diag.cpp: the diagnostic and store-maintenance routines called as SYS_CALL
// calls them, on tables made with SQL: argument passing, the B-tree index check by name,
// a function's value as a predicate text, the administrator check, and the refusals and
// effects of the store routines on this node's stores.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "pl/bldin/bldin.h"
#include "pl/bldin/bldin_int.h"
#include "stmt/ddl_alter_fixture.h"
#include "storage/store.h"
#include "storage/tablespace.h"
#include "storage/table_row.h"

namespace {

struct A {
    enum Kind { Null, Text, I4 } kind = Null;
    std::string text;
    int num = 0;
};
A N() { return A{}; }
A S(const std::string& s) { return A{A::Text, s, 0}; }
A I(int v) { return A{A::I4, "", v}; }

struct BldinDiagTest : AlterDdlTest {
    // "E<number>", "NULL", "I<n>" for a 4-byte result, else the text.
    std::string call(BldinRoutine fn, const std::vector<A>& args) {
        std::string out;
        int err = in_trans([&] {
            std::vector<OMVar> cells(8);
            for (size_t i = 0; i < args.size(); i++) {
                if (args[i].kind == A::Text) var_set_bytes(&cells[i], args[i].text.data(), uint32_t(args[i].text.size()));
                else if (args[i].kind == A::I4) set_res_i4(&cells[i], args[i].num);
            }
            OMVar res{};
            fn(cells.data(), &res);
            if (var_is_null(&res)) out = "NULL";
            else if (var_len(&res) == 4 && !(res.len_word & VAR_INDIRECT) && fn != bldin_test_function_execute)
                out = "I" + std::to_string(arg_i4(&res));
            else out.assign(static_cast<const char*>(var_data(&res)), var_len(&res));
            var_clear(&res);
            for (OMVar& c : cells) var_clear(&c);
        });
        return err ? "E" + std::to_string(err) : out;
    }
    void make_tables() {
        ASSERT_EQ(run("CREATE TABLE T1 (A INTEGER, B INTEGER)"), 0) << _curr_thd->err_text;
        ASSERT_EQ(run("CREATE INDEX I1 ON T1(B)"), 0) << _curr_thd->err_text;
        ASSERT_EQ(run("CREATE INDEX I2 ON T1(A, B)"), 0) << _curr_thd->err_text;
        ASSERT_EQ(run("CREATE TABLE T2 (A INTEGER, B INTEGER)"), 0) << _curr_thd->err_text;
    }
};

TEST_F(BldinDiagTest, TestAnyAndCheckIndex) {
    make_tables();
    committed([] {
        for (int i = 1; i <= 5; i++) put("T1", i, i * 10);
    });
    struct Case {
        const char* what;
        BldinRoutine fn;
        std::vector<A> args;
        const char* want;
    } cases[] = {
        {"any: kept as the call made it", bldin_test_any, {S(std::string(30, 'x')), I(1)}, "NULL"},
        {"any: a first argument of 31 bytes", bldin_test_any, {S(std::string(31, 'x')), I(1)}, "I0"},
        {"any: a NULL", bldin_test_any, {N(), I(1)}, "I0"},
        {"check: every B-tree index", bldin_check_index, {S("SYSDBA.T1"), N()}, "I2"},
        {"check: one, in other letters", bldin_check_index, {S("T1"), S("i1")}, "I1"},
        {"check: no such index", bldin_check_index, {S("T1"), S("I9")}, "I0"},
        {"check: a table without indexes", bldin_check_index, {S("T2"), N()}, "I0"},
        {"check: no such table", bldin_check_index, {S("NOPE"), N()}, "I0"},
        {"check: NULL", bldin_check_index, {N(), N()}, "I0"},
    };
    for (const Case& c : cases) EXPECT_EQ(call(c.fn, c.args), c.want) << c.what;
    g_cata_caps = false;
    EXPECT_EQ(call(bldin_check_index, {S("T1"), S("i1")}), "I0");
    g_cata_caps = true;
    // the check reads the table's rows: a caller needs some privilege on it
    const int saved = _curr_thd->user_id;
    _curr_thd->user_id = 77;
    EXPECT_EQ(call(bldin_check_index, {S("SYSDBA.T1"), N()}), "E168");
    _curr_thd->user_id = saved;
}

TEST_F(BldinDiagTest, FunctionExecuteTakesOnlyARoutineName) {
    struct Case {
        const char* what;
        std::vector<A> args;
        const char* want;
    } cases[] = {
        {"the value as text", {N(), S("UPPER"), S("'a = a'")}, "A = A"},
        {"short values too", {N(), S("LOWER"), S("'X'")}, "x"},
        {"no predicate: refused after", {N(), S("UPPER"), S("'a b c'")}, "E90"},
        {"a name that is no identifier", {N(), S("UPPER('x') || LOWER"), S("'y'")}, "E90"},
        {"a second statement", {N(), S("UPPER"), S("'x'); DROP TABLE T1; SELECT UPPER('y'")}, "E90"},
        {"no name", {N(), N(), S("1")}, "E90"},
        {"a qualified name of an unknown routine", {N(), S("SYSDBA.NOPE"), N()}, nullptr},
    };
    for (const Case& c : cases) {
        const std::string got = call(bldin_test_function_execute, c.args);
        if (c.want) EXPECT_EQ(got, c.want) << c.what;
        else EXPECT_EQ(got.substr(0, 1), "E") << c.what << ": " << got;
    }
}

TEST_F(BldinDiagTest, MaintenanceRoutinesAreForTheAdministrator) {
    const int saved_user = _curr_thd->user_id, saved_db = _curr_thd->db_id;
    struct Try {
        BldinRoutine fn;
        std::vector<A> args;
    } tries[] = {
        {bldin_migrate_store, {I(500), I(0), I(1)}}, {bldin_invalid_store, {I(100), I(3)}},
        {bldin_get_ov_blk, {I(10)}},                 {bldin_invalid_space, {I(0)}},
        {bldin_test_sched1, {I(1)}},                 {bldin_test_function_execute, {N(), S("UPPER"), S("'x'")}},
    };
    for (const Try& t : tries) {
        _curr_thd->user_id = 77;
        EXPECT_EQ(call(t.fn, t.args), "E168");
        _curr_thd->user_id = saved_user;
        _curr_thd->db_id = 5;
        EXPECT_EQ(call(t.fn, t.args), "E188");
        _curr_thd->db_id = saved_db;
    }
}

TEST_F(BldinDiagTest, StoreRoutinesRefuseAndAct) {
    make_tables();
    uint32_t sto = 0;
    committed([&] { sto = heap_major_store(table("T1")->gsto_no)->STORE_NO; });
    ASSERT_GT(sto, 34u);
    const std::string refused = "ERR:para error.";
    const uint32_t gsto = table("T1")->gsto_no;
    struct Case {
        const char* what;
        BldinRoutine fn;
        std::vector<A> args;
        std::string want;
    } cases[] = {
        {"migrate: NULL", bldin_migrate_store, {N(), I(0), I(1)}, refused},
        {"migrate: node 0", bldin_migrate_store, {I(int(gsto)), I(0), I(0)}, refused},
        {"migrate: beyond the node table", bldin_migrate_store, {I(int(gsto)), I(0), I(2)}, refused},
        {"migrate: copy index 3", bldin_migrate_store, {I(int(gsto)), I(3), I(1)}, refused},
        {"migrate: copy index -1", bldin_migrate_store, {I(int(gsto)), I(-1), I(1)}, refused},
        {"migrate: the target holds a copy", bldin_migrate_store, {I(int(gsto)), I(0), I(1)}, refused},
        {"migrate: no such store", bldin_migrate_store, {I(0x7FFFFFF0), I(0), I(1)}, refused},
        {"invalid store: mode 3", bldin_invalid_store, {I(int(sto)), I(3)}, "NULL"},
        {"invalid store: a system store", bldin_invalid_store, {I(34), I(0)}, "NULL"},
        {"invalid store: NULL", bldin_invalid_store, {N(), I(0)}, "NULL"},
        {"invalid store: no such store", bldin_invalid_store, {I(0x7FFFFFF0), I(0)}, "E847"},
        {"overflow chain: a system store", bldin_get_ov_blk, {I(34)}, "NULL"},
        {"overflow chain: none", bldin_get_ov_blk, {I(int(sto))}, "NULL"},
        {"overflow chain: no such store", bldin_get_ov_blk, {I(0x7FFFFFF0)}, "E847"},
        {"space: id 0", bldin_invalid_space, {I(0)}, "NULL"},
        {"space: id 1025", bldin_invalid_space, {I(1025)}, "NULL"},
        {"space: not a data space", bldin_invalid_space, {I(sys_space_id)}, "NULL"},
        {"space: none of that id", bldin_invalid_space, {I(1000)}, "NULL"},
    };
    for (const Case& c : cases) EXPECT_EQ(call(c.fn, c.args), c.want) << c.what;
    EXPECT_FALSE(sys_space->media_err);

    // mode 1 lowers the change number by one, mode 2 sets the media-error mark, and the
    // record is saved either way
    Store* s = get_store(sto);
    const uint64_t lsn = s->LSN;
    EXPECT_EQ(call(bldin_invalid_store, {I(int(sto)), I(1)}), "NULL");
    EXPECT_EQ(s->LSN, lsn - 1);
    EXPECT_EQ(s->flags_b & STO_MEDIA_ERROR, 0);
    EXPECT_EQ(call(bldin_invalid_store, {I(int(sto)), I(2)}), "NULL");
    EXPECT_NE(s->flags_b & STO_MEDIA_ERROR, 0);
    __atomic_fetch_and(&s->flags_b, uint8_t(~STO_MEDIA_ERROR), __ATOMIC_RELAXED);
}

}  // namespace
