// test_bldin_dynstmt.cpp: the prepared dynamic SQL routines over a real catalog: PARSE with
// its handle and its parameter and column tables, binding by position and by name,
// EXECUTE of DML and of queries, FETCH and GET, DEFINE_COLUMN, CLOSE_STMT, and handles that
// name nothing (made up, closed).
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pl/bldin/bldin.h"
#include "pl/bldin/bldin_int.h"
#include "pl/vm/interp.h"
#include "stmt/cursor/cursor.h"
#include "stmt/dml/dml_exec.h"
#include "stmt/dispatch/stmt_services.h"
#include "stmt/ddl_alter_fixture.h"
#include "types/composite/collection.h"
#include "types/composite/composite.h"
#include "types/convert.h"

namespace {

struct DynStmtTest : AlterDdlTest {
    OMVar handle{}, ptab{}, ctab{};
    const DmlExecOps* saved_exec = nullptr;

    void start() override {
        AlterDdlTest::start();
        saved_exec = dml_exec_ops;
        init_dml_exec();  // the real executors, as the server installs them
        fs.dbc.quota[DBC_QUOTA_CURSOR] = -1;
    }
    void TearDown() override {
        dml_exec_ops = saved_exec;
        var_clear(&handle);
        var_clear(&ptab);
        var_clear(&ctab);
        close_all_cursor(&fs.dbc);
        AlterDdlTest::TearDown();
    }
    static OMVar ref_to(OMVar* target) {
        OMVar r{};
        r.len_word = VAR_NOTNULL | PL_REF_BIT | VAR_INDIRECT;
        r.val.ptr = target;
        return r;
    }
    static OMVar text(const char* s) {
        OMVar v{};
        if (s) var_set_bytes(&v, s, uint32_t(strlen(s)));
        return v;
    }
    static OMVar num(int32_t v) {
        OMVar c{};
        set_res_i4(&c, v);
        return c;
    }
    // The routine's outcome on the cells: "E<number>", "NULL" or the INTEGER result.
    static std::string call(BldinRoutine fn, std::vector<OMVar> cells) {
        cells.resize(4);
        OMVar res{};
        std::string out;
        int err = raised([&] { fn(cells.data(), &res); });
        if (err) out = "E" + std::to_string(err);
        else if (var_is_null(&res)) out = "NULL";
        else out = std::to_string(arg_i4(&res));
        var_clear(&res);
        return out;
    }
    std::string parse(const char* sql) {
        return call(dbms_parse, {text(sql), ref_to(&handle), ref_to(&ptab), ref_to(&ctab)});
    }
    std::string h() const { return std::string(static_cast<const char*>(var_data(&handle)), var_len(&handle)); }
    OMVar hv() const { return text(h().c_str()); }
    // The records of a nested table as "f1|f2|..." lines (texts as text, others as INTEGER).
    static std::vector<std::string> rows(const OMVar& t) {
        std::vector<std::string> out;
        if (var_is_null(&t)) return out;
        auto* tab = static_cast<PlsTab*>(t.val.ptr);
        for (int i = 1; i <= tab->count; i++) {
            auto* r = static_cast<Record*>(nth_tab_member(tab, i)->val.ptr);
            std::string line;
            for (int k = 0; k < r->n_cols; k++) {
                const OMVar& c = r->cols[k];
                line += k ? "|" : "";
                line += k == 0 ? std::string(static_cast<const char*>(var_data(&c)), var_len(&c))
                               : std::to_string(arg_i4(&c));
            }
            out.push_back(line);
        }
        return out;
    }
    void make_table() {
        ASSERT_EQ(run("CREATE TABLE T (A INTEGER, B VARCHAR(10))"), 0) << _curr_thd->err_text;
        committed([&] {
            ASSERT_EQ(parse("INSERT INTO T VALUES (?, 'row')"), "3");
            for (int a = 1; a <= 3; a++) {
                ASSERT_EQ(call(dbms_bind, {hv(), num(1), num(TYPE_I4), num(a)}), "0");
                ASSERT_EQ(call(dbms_execute, {hv()}), "1");
            }
            ASSERT_EQ(call(dbms_close_stmt, {hv()}), "1");
        });
    }
    int count_rows(const char* where) {
        std::string sql = std::string("SELECT A FROM T") + where;
        int n = 0;
        committed([&] {
            ASSERT_EQ(call(dbms_parse, {text(sql.c_str()), ref_to(&handle), ref_to(&ptab), ref_to(&ctab)}), "1");
            ASSERT_EQ(call(dbms_execute, {hv()}), "0");
            while (call(dbms_fetch, {hv()}) == "1") n++;
            EXPECT_EQ(call(dbms_close_stmt, {hv()}), "1");
        });
        return n;
    }
};

TEST_F(DynStmtTest, QueryParsedBoundExecutedFetchedAndClosed) {
    make_table();
    committed([&] {
        EXPECT_EQ(parse("SELECT A, B FROM T WHERE A >= :LO"), "1");
        ASSERT_EQ(var_len(&handle), 16u);
        for (char ch : h()) EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F')) << h();
        std::vector<std::string> p = rows(ptab);
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0].substr(0, 6), ":LO|1|");
        std::vector<std::string> c = rows(ctab);
        ASSERT_EQ(c.size(), 2u);
        EXPECT_EQ(c[0].substr(c[0].find('|'), 3), "|5|") << c[0];  // INTEGER
        // DEFINE_COLUMN checks the conversion only
        EXPECT_EQ(call(dbms_define_column, {hv(), num(1), num(TYPE_I4), num(-1)}), "1");
        EXPECT_EQ(call(dbms_define_column, {hv(), num(3), num(TYPE_I4), num(-1)}), "E1069");
        EXPECT_EQ(call(dbms_define_column, {hv(), num(0), num(TYPE_I4), num(-1)}), "E1069");
        int no_conv = 0;  // a type INTEGER does not convert to
        for (int ty = TYPE_NULL + 1; ty < 48 && !no_conv; ty++)
            if (!can_convert(TYPE_I4, -1, TypeID(ty), -1)) no_conv = ty;
        ASSERT_NE(no_conv, 0);
        EXPECT_EQ(call(dbms_define_column, {hv(), num(1), num(no_conv), num(-1)}), "E361");
        // the handle answers to this session only: the same record serving another session
        const int own_id = fs.dbc.session_id;
        fs.dbc.session_id = own_id + 1000;
        EXPECT_EQ(call(dbms_fetch, {hv()}), "E1068");
        EXPECT_EQ(call(dbms_close_stmt, {hv()}), "-1");
        fs.dbc.session_id = own_id;
        // binding by name, ":" optional, letters folded
        EXPECT_EQ(call(dbms_bind_by_name, {hv(), text("lo"), num(TYPE_I4), num(2)}), "0");
        EXPECT_EQ(call(dbms_bind_by_name, {hv(), text(":HI"), num(TYPE_I4), num(2)}), "E1229");
        EXPECT_EQ(call(dbms_bind, {hv(), num(0), num(TYPE_I4), num(2)}), "E1229");
        EXPECT_EQ(call(dbms_bind, {hv(), num(2), num(TYPE_I4), num(2)}), "E1229");
        // GET before any EXECUTE or FETCH has no row
        EXPECT_EQ(call(dbms_get, {hv(), num(1), num(TYPE_I4), num(-1)}), "NULL");
        EXPECT_EQ(call(dbms_execute, {hv()}), "0");
        std::vector<int> got;
        while (call(dbms_fetch, {hv()}) == "1") {
            OMVar cells[4] = {hv(), num(1), num(TYPE_I4), num(-1)};
            OMVar r{};
            dbms_get(cells, &r);
            got.push_back(arg_i4(&r));
            // another type converts
            OMVar as_text[4] = {hv(), num(1), num(TYPE_CHAR), num(10)};
            OMVar t{};
            dbms_get(as_text, &t);
            EXPECT_EQ(std::string(static_cast<const char*>(var_data(&t)), var_len(&t)).substr(0, 1),
                      std::to_string(got.back()));
            var_clear(&t);
            var_clear(&cells[0]);
            var_clear(&as_text[0]);
        }
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, (std::vector<int>{2, 3}));
        EXPECT_EQ(call(dbms_fetch, {hv()}), "0");  // stays at the end
        // executing again with another value runs the same plan
        EXPECT_EQ(call(dbms_bind, {hv(), num(1), num(TYPE_I4), num(3)}), "0");
        EXPECT_EQ(call(dbms_execute, {hv()}), "0");
        EXPECT_EQ(call(dbms_fetch, {hv()}), "1");
        EXPECT_EQ(call(dbms_fetch, {hv()}), "0");
        EXPECT_EQ(call(dbms_close_stmt, {hv()}), "1");
        // a closed handle names nothing
        EXPECT_EQ(call(dbms_fetch, {hv()}), "E1068");
        EXPECT_EQ(call(dbms_execute, {hv()}), "E1124");
        EXPECT_EQ(call(dbms_close_stmt, {hv()}), "-1");
        EXPECT_EQ(fs.dbc.cursors, nullptr);
    });
}

TEST_F(DynStmtTest, DmlStatementsRunWithTheirBoundValues) {
    make_table();
    committed([&] {
        EXPECT_EQ(parse("INSERT INTO T VALUES (?, ?)"), "3");
        EXPECT_EQ(rows(ptab).size(), 2u);
        EXPECT_EQ(rows(ptab)[0].substr(0, 5), ":1|1|");
        EXPECT_EQ(rows(ptab)[1].substr(0, 5), ":2|2|");
        EXPECT_TRUE(var_is_null(&ctab));
        EXPECT_EQ(call(dbms_bind_by_name, {hv(), text(":2"), num(TYPE_CHAR), text("four")}), "0");
        EXPECT_EQ(call(dbms_bind, {hv(), num(1), num(TYPE_I4), num(4)}), "0");
        EXPECT_EQ(call(dbms_execute, {hv()}), "1");
        for (BldinRoutine fn : {dbms_define_column, dbms_fetch, dbms_get})
            EXPECT_EQ(call(fn, {hv(), num(1), num(TYPE_I4), num(-1)}), "E1068");
        EXPECT_EQ(call(dbms_close_stmt, {hv()}), "1");
        EXPECT_EQ(parse("UPDATE T SET B = 'x' WHERE A >= ?"), "2");
        EXPECT_EQ(call(dbms_bind, {hv(), num(1), num(TYPE_I4), num(2)}), "0");
        EXPECT_EQ(call(dbms_execute, {hv()}), "3");  // 2, 3 and 4
        EXPECT_EQ(call(dbms_bind, {hv(), num(1), num(TYPE_I4), num(4)}), "0");
        EXPECT_EQ(call(dbms_execute, {hv()}), "1");
        EXPECT_EQ(call(dbms_close_stmt, {hv()}), "1");
    });
    EXPECT_EQ(count_rows(" WHERE A = 4 AND B = 'x'"), 1);
    EXPECT_EQ(count_rows(""), 4);
}

// The end of a request unlinks the cursor EXECUTE opened and frees it; a cursor made
// later may land in the same memory (here the same record registered again, as another
// statement's cursor would be). The statement then has no rows: it neither reads nor
// advances the cursor now at that address.
TEST_F(DynStmtTest, AQueryClosedAtTheRequestsEndIsNotReachedThroughANewCursorAtItsAddress) {
    make_table();
    committed([&] {
        EXPECT_EQ(parse("SELECT A FROM T"), "1");
        ASSERT_EQ(call(dbms_execute, {hv()}), "0");
        ASSERT_EQ(call(dbms_fetch, {hv()}), "1");
        ASSERT_NE(fs.dbc.cursors, nullptr);
        auto* c = static_cast<Cursor*>(lfirst(fs.dbc.cursors));
        const uint64_t old_gen = c->gen;
        fs.dbc.cursors = nullptr;  // what the end of the request does, the memory left as it was
        fs.dbc.proc_cursors = nullptr;
        reg_proc_cursor(&fs.dbc, c);
        ASSERT_NE(c->gen, old_gen);
        EXPECT_EQ(call(dbms_fetch, {hv()}), "0");
        EXPECT_EQ(call(dbms_get, {hv(), num(1), num(TYPE_I4), num(-1)}), "NULL");
        EXPECT_EQ(call(dbms_fetch, {hv()}), "0");
        EXPECT_TRUE(member(c, fs.dbc.cursors));  // the other cursor is left alone
        EXPECT_EQ(call(dbms_close_stmt, {hv()}), "1");
        EXPECT_TRUE(member(c, fs.dbc.cursors));
    });
}

TEST_F(DynStmtTest, ParseRefusalsAndOtherStatements) {
    make_table();
    committed([&] {
        // OUT variables stay untouched when nothing is prepared
        var_clear(&handle);
        var_clear(&ptab);
        set_res_i4(&ptab, 77);
        EXPECT_EQ(call(dbms_parse, {OMVar{}, ref_to(&handle), ref_to(&ptab), ref_to(&ctab)}), "-1");
        EXPECT_EQ(parse(""), "E" + std::to_string(ERR_PARSE));
        EXPECT_EQ(parse("SELEC A FROM T"), "E" + std::to_string(ERR_PARSE));
        EXPECT_EQ(parse("CREATE TABLE T9 (A INTEGER)"), "0");
        EXPECT_TRUE(var_is_null(&handle));
        EXPECT_EQ(arg_i4(&ptab), 77);
        EXPECT_EQ(parse("SELECT A FROM NO_SUCH_TABLE"), "E" + std::to_string(ERR_TAB_NO_EXIST));
    });
    EXPECT_EQ(table("T9"), nullptr);  // the text was not run
    // made-up handles name nothing
    for (const char* made_up : {"0000000000000001", "00000000DEADBEEF", "0123", "zzzzzzzzzzzzzzzz"}) {
        EXPECT_EQ(call(dbms_fetch, {text(made_up)}), "E1068") << made_up;
        EXPECT_EQ(call(dbms_define_column, {text(made_up), num(1), num(TYPE_I4), num(-1)}), "E1067") << made_up;
        EXPECT_EQ(call(dbms_bind, {text(made_up), num(1), num(TYPE_I4), num(1)}), "E1124") << made_up;
        EXPECT_EQ(call(dbms_close_stmt, {text(made_up)}), "-1") << made_up;
    }
    EXPECT_EQ(call(dbms_close_stmt, {OMVar{}}), "NULL");
    EXPECT_EQ(call(dbms_execute, {OMVar{}}), "E1124");
}

}  // namespace
