// test_stored_text.cpp: the compilers of tables' stored texts: CHECK conditions run over
// rows, defaults cast and computed, DEFAULT clauses checked, partition bounds converted,
// and texts that try to bring a clause or statement of their own refused.
#include <string.h>

#include "anal_fixture.h"
#include "core/err_names.h"
#include "exec/expr/eval.h"
#include "nodes/sql_text.h"
#include "sql/stored/stored_text.h"
#include "storage/table/table_cons.h"
#include "types/composite/composite.h"
#include "types/value.h"

namespace {

// Texts are compiled against the real descriptor of T and then run. truth() evaluates a check over
// a row built by hand, value_i8() computes a default that needs no row, and raised() turns a
// refusal into its error code.
struct StoredTextTest : AnalTest {
    Table* t = nullptr;
    void start() override {
        AnalTest::start();
        // The query has to run before table() is asked for the descriptor, since it is what loads
        // T.
        from("SELECT * FROM t");  // opened and cached
        t = table(T_ID);
    }
    // The truth of a compiled check over a row of T with A and D set (NUL: NULL).
    static constexpr int NUL = INT32_MIN;
    // Gives 1 for true, 0 for false and -1 for unknown. A is column 0 and D is column 3. For NUL
    // column 0 is left as make_record built it, which must read as NULL.
    int truth(Eval* cond, int a, int64_t d = 0) {
        Record* r = make_record(t->field_num, false);
        if (a != NUL) {
            var_set_fixed(&r->cols[0], 4);
            r->cols[0].val.i4 = a;
        }
        var_set_i8(&r->cols[3], d);
        // A compiled condition takes its columns from the session's current row, not from an
        // argument. The test row is therefore put in place for one evaluation, and both pointers
        // are restored afterwards.
        Record* saved = thd->cur_rec;
        SRow* saved_row = thd->cur_srow;
        thd->cur_rec = r;
        thd->cur_srow = nullptr;
        OMVar v{};
        compute_expr(cond, &v, nullptr);
        thd->cur_rec = saved;
        thd->cur_srow = saved_row;
        // NULL is tested before the truth is taken, so that unknown stays apart from false.
        return var_is_null(&v) ? -1 : var_truth(&v);
    }
    // Reads the 8-byte member, so the expression must have been cast to BIGINT. -999 stands for
    // NULL and cannot serve as an expected value.
    static int64_t value_i8(Eval* e) {
        OMVar v{};
        compute_expr(e, &v, nullptr);
        return var_is_null(&v) ? -999 : v.val.i8;
    }
};

TEST_F(StoredTextTest, CheckConditionsRunOverTheRowAndNonBooleanTextsGiveNone) {
    Eval* c = compile_check_text(g_mem, t, "(\"A\") > (0) AND D < 10");
    ASSERT_NE(c, nullptr) << err_text();
    // 5 > 0 and 3 < 10 hold. The next row fails on the first half (-1 > 0), the one after it on
    // the second (30 < 10).
    EXPECT_EQ(truth(c, 5, 3), 1);
    EXPECT_EQ(truth(c, -1, 3), 0);
    EXPECT_EQ(truth(c, 5, 30), 0);
    // NULL > 0 is unknown, and unknown AND true stays unknown. D must be below 10 here, as a false
    // second half would make the whole condition false.
    EXPECT_EQ(truth(c, NUL, 3), -1) << "a NULL column leaves the condition unknown";
    // the table's name qualifies its columns as in the stored text's FROM
    EXPECT_NE(compile_check_text(g_mem, t, "T.A IN (1, 2)"), nullptr);
    EXPECT_EQ(compile_check_text(g_mem, t, "A + 1"), nullptr) << "not BOOLEAN: no condition";
}

TEST_F(StoredTextTest, CheckTextsAreOneConditionWithoutSubQueries) {
    // Sub-queries are refused with a code of their own, while a text that goes on past its one
    // condition is a syntax error. 624 is the unknown column.
    struct Case {
        const char* text;
        int err;
    };
    const Case cases[] = {
        {"A > (SELECT MAX(ID) FROM U)", ERR_SYS_19245},
        {"EXISTS (SELECT 1 FROM U)", ERR_SYS_19245},
        {"A > 0; DROP TABLE U", ERR_PARSE},
        {"A > 0 ORDER BY A", ERR_PARSE},
        {"A > 0 GROUP BY A", ERR_PARSE},
        {"A > 0 UNION SELECT 1 FROM U WHERE 1 = 1", ERR_PARSE},
        {"NOSUCH > 0", 624},
    };
    for (const Case& c : cases) EXPECT_EQ(raised([&] { compile_check_text(g_mem, t, c.text); }), c.err) << c.text;
}

TEST_F(StoredTextTest, ATableNameWithAQuoteIsQuotedInTheText) {
    const char* saved = t->hdr.name;
    // A quote inside a quoted name has to be doubled, as in "W""X"; otherwise it would end the
    // name early and the text would not parse.
    t->hdr.name = const_cast<char*>("W\"X");
    Eval* c = nullptr;
    // raised() catches a failure, so the test still reaches the line that restores the name of the
    // shared descriptor.
    EXPECT_EQ(raised([&] { c = compile_check_text(g_mem, t, "A > 1"); }), 0) << err_text();
    EXPECT_NE(c, nullptr);
    t->hdr.name = const_cast<char*>(saved);
}

TEST_F(StoredTextTest, DefaultsAreCastToTheColumnTypeAndComputed) {
    TType* i8 = get_type("BIGINT");
    Eval* e = nullptr;
    ASSERT_EQ(raised([&] { e = compile_default_text(g_mem, "40 + 2", i8, -1); }), 0) << err_text();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(value_i8(e), 42);
    EXPECT_EQ(compile_default_text(g_mem, "", i8, -1), nullptr) << "no statement: no default";
    EXPECT_EQ(raised([] { compile_default_text(g_mem, "(SELECT 1 FROM U)", get_type("BIGINT"), -1); }),
              ERR_SYS_19245);
    // A default is one expression: a FROM clause or a second statement after it is a syntax error.
    EXPECT_EQ(raised([] { compile_default_text(g_mem, "1 FROM U", get_type("BIGINT"), -1); }), ERR_PARSE);
    EXPECT_EQ(raised([] { compile_default_text(g_mem, "1; DELETE FROM U", get_type("BIGINT"), -1); }), ERR_PARSE);
}

TEST_F(StoredTextTest, DefaultClausesAreCheckedAndStoredAsWritten) {
    // Parses a one-column CREATE TABLE, finds the DEFAULT expression, checks it against the
    // column's type and, if asked, returns the text to store. A refusal raises out of the lambda
    // and leaves text unchanged.
    auto clause = [](const char* type, const char* expr, std::string* text = nullptr) {
        std::string sql = std::string("CREATE TABLE Z (C ") + type + " DEFAULT " + expr + ")";
        auto* s = reinterpret_cast<CreateTabStmt*>(parse1(sql.c_str()));
        auto* col = static_cast<ColumnDef*>(lfirst(s->elements));
        // the grammar leaves the DEFAULT among the column's constraints
        Node* def = nullptr;
        foreach (c, col->constraints)
            if (static_cast<ConstraintDef*>(lfirst(c))->contype == 3)  // DEFAULT
                def = static_cast<ConstraintDef*>(lfirst(c))->expr;
        // The check comes first because the text is made from both the written node and the
        // checked expression.
        Expr* e = check_default_clause(DB, col->type, def);
        if (text) *text = default_clause_text(def, e);
        return e;
    };
    std::string text;
    EXPECT_EQ(raised([&] { clause("INTEGER", "1 + 2", &text); }), 0) << err_text();
    // The sum is stored as an expression, not folded to 3.
    EXPECT_EQ(text, "(1) + (2)") << "the clause as the printer writes it";
    EXPECT_EQ(raised([&] { clause("BOOLEAN", "true", &text); }), 0) << err_text();
    EXPECT_EQ(text, "TRUE") << "a BOOLEAN constant is stored as its value";
    EXPECT_EQ(raised([&] { clause("DATE", "SYSDATE", &text); }), 0) << err_text();
    struct Case {
        const char* type;
        const char* expr;
        int err;
    };
    const Case cases[] = {
        {"INTEGER", "'abc'", ERR_BAD_DEFAULT_EXPR},  // a constant that does not convert
        {"INTEGER", "NULL", 0},                      // the untyped NULL is no typed constant: no default
        {"INTEGER", "CAST(NULL AS INTEGER)", ERR_BAD_DEFAULT_EXPR},  // a constant without a value
        {"DATE", "TRUE", ERR_BAD_DEFAULT_EXPR},                      // a type that cannot be cast
        {"INTEGER", "(SELECT 1 FROM U)", ERR_SYS_19245},
        {"INTEGER", "NOSUCHCOL", 624},
    };
    for (const Case& c : cases) EXPECT_EQ(raised([&] { clause(c.type, c.expr); }), c.err) << c.type << " " << c.expr;
}

TEST_F(StoredTextTest, PartitionBoundsConvertToTheirKeyColumns) {
    // Bound values pair with the keys in key order, not in table order: the first goes to column
    // 3, the second to column 0.
    const int32_t keys[] = {3, 0};  // D BIGINT, A INTEGER
    OMVar* v = nullptr;
    ASSERT_EQ(raised([&] { v = compile_parti_bound(t, keys, 2, "10,'7'", g_mem); }), 0) << err_text();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v[0].val.i8, 10);
    // The quoted '7' is converted to the INTEGER key, so it is read from the 4-byte member, while
    // D is read from the 8-byte one.
    EXPECT_EQ(v[1].val.i4, 7);
    EXPECT_EQ(raised([&] { compile_parti_bound(t, keys, 2, "10", g_mem); }), ERR_PART_COND_NOT_CONST)
        << "one value per key";
    // A is a column of T, but a bound is computed without a row, so the name is unknown there.
    EXPECT_EQ(raised([&] { compile_parti_bound(t, keys, 2, "10,A", g_mem); }), 624);
    EXPECT_EQ(raised([&] { compile_parti_bound(t, keys, 2, "10,'x'", g_mem); }), 71);
}

}  // namespace
