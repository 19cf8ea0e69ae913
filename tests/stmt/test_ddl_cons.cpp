// test_ddl_cons.cpp: constraint preprocessing of parsed CREATE TABLE statements: the
// attributes of foreign keys, the key indexes (primary key first, merged duplicates,
// generated names, key checks), the stored CHECK text with VALUE replaced and quotes
// doubled, and the constraint rows.
#include <gtest/gtest.h>

#include <regex>

#include "core/settings.h"
#include "ddl_fixture.h"
#include "nodes/parse_nodes.h"
#include "sql/parser/parser.h"
#include "stmt/tables/ddl_cons.h"

namespace {

// Helpers that hand parse trees straight to the constraint functions instead of running the
// statement, so a test can look at the nodes those functions change in place, such as a column's
// not_null.
struct DdlConsTest : DdlCataTest {
    // The statement's table-level PRIMARY KEY and UNIQUE definitions.
    static List* key_defs(CreateTabStmt* s) {
        List* out = nullptr;
        foreach (c, s->elements) {
            auto* d = static_cast<ConstraintDef*>(lfirst(c));
            // The element list mixes column and constraint nodes, so the tag is tested before
            // contype is read. A key written on a column hangs on that column's own list and is
            // not collected here.
            if (d->tag == T_ConstraintDef && (d->contype == 5 || d->contype == 6)) out = lappend(out, d);
        }
        return out;
    }
    // i counts from 0 over all table elements and the cast is unchecked, so the columns must come
    // first in the statement.
    static ColumnDef* column(CreateTabStmt* s, int i) { return static_cast<ColumnDef*>(nth(i, s->elements)); }
    // "P:A,B" / "U:A" for each index of the list.
    static std::vector<std::string> shapes(List* idx) {
        std::vector<std::string> v;
        foreach (c, idx) {
            auto* i = static_cast<IndexStmt*>(lfirst(c));
            std::string s = i->primary ? "P:" : "U:";
            foreach (e, i->elems) s += std::string(static_cast<IndexElem*>(lfirst(e))->name) + (lnext(e) ? "," : "");
            v.push_back(s);
        }
        return v;
    }
    // Returns the error number raised, or 0. After an error the list handed out is null, because
    // the assignment inside the lambda never happened. Every call parses afresh, so not_null marks
    // set by one case don't reach the next.
    int index_list(const char* sql, List** out = nullptr) {
        CreateTabStmt* s = parse_create(sql);
        List* l = nullptr;
        int err = raised([&] { l = make_index_list(DB, s, key_defs(s)); });
        if (out) *out = l;
        return err;
    }
};

using Strs = std::vector<std::string>;

TEST_F(DdlConsTest, KeyIndexesPutThePrimaryFirstAndMergeEqualKeys) {
    List* l = nullptr;
    CreateTabStmt* s = parse_create(
        "CREATE TABLE T (A INTEGER, B CHAR(10), C INTEGER, UNIQUE (C), UNIQUE (A, B), PRIMARY KEY (A, B), "
        "UNIQUE (C)) NOLOGGING");
    // Called directly rather than through index_list, because the column checks below need the
    // same parse tree s that this call modifies.
    l = make_index_list(DB, s, key_defs(s));
    EXPECT_EQ(shapes(l), (Strs{"P:A,B", "U:C"})) << "the primary key replaces UNIQUE (A, B); UNIQUE (C) once";
    auto* pk = static_cast<IndexStmt*>(lfirst(l));
    // The constraints are unnamed, so the name is generated; only its prefix and the trailing
    // digits' form are fixed.
    EXPECT_TRUE(std::regex_match(pk->name, std::regex("PK_IDX_S[0-9]+"))) << pk->name;
    EXPECT_TRUE(std::regex_match(static_cast<IndexStmt*>(nth(1, l))->name, std::regex("UK_IDX_S[0-9]+")));
    EXPECT_STRNE(pk->name, static_cast<IndexStmt*>(nth(1, l))->name);
    // The table's NOLOGGING carries over to both indexes; the next statement, without it, yields
    // 0.
    for (IndexStmt* i : {pk, static_cast<IndexStmt*>(nth(1, l))}) {
        EXPECT_EQ(i->unique, 1);
        EXPECT_EQ(i->nologging, 1);
        EXPECT_EQ(i->parti_scope, -1);
        EXPECT_STREQ(i->index_type, "BTREE");
        EXPECT_STREQ(i->table, "T");
    }
    // The primary key's columns became NOT NULL, the others did not.
    EXPECT_EQ(column(s, 0)->not_null, 1);
    EXPECT_EQ(column(s, 1)->not_null, 1);
    EXPECT_EQ(column(s, 2)->not_null, 0);

    // PRIMARY KEY (a, b) with UNIQUE (a, b) after it: one index, the primary one, logged.
    ASSERT_EQ(index_list("CREATE TABLE T (A INTEGER, B INTEGER, PRIMARY KEY (A, B), UNIQUE (A, B))", &l), 0);
    EXPECT_EQ(shapes(l), (Strs{"P:A,B"}));
    EXPECT_EQ(static_cast<IndexStmt*>(lfirst(l))->nologging, 0);
    // Keys in another order are another index.
    ASSERT_EQ(index_list("CREATE TABLE T (A INTEGER, B INTEGER, UNIQUE (A, B), UNIQUE (B, A))", &l), 0);
    EXPECT_EQ(shapes(l), (Strs{"U:A,B", "U:B,A"}));
}

// The length cases sit on both sides of the limit. By the totals noted, an INTEGER counts 8 bytes
// in the key: 1000 + 8 + 8 = 1016 still fits, while 1000 + 8 + 9 = 1017 with the VARCHAR(9) is one
// byte over.
TEST_F(DdlConsTest, KeyColumnsAreChecked) {
    struct Case {
        const char* sql;
        int err;
    } cases[] = {
        {"CREATE TABLE T (A INTEGER, PRIMARY KEY (A), PRIMARY KEY (A))", ERR_MULT_PRIM_KEY},
        {"CREATE TABLE T (A INTEGER, UNIQUE (B))", ERR_FIELD_NO_EXIST},
        {"CREATE TABLE T (A NOSUCHTYPE, UNIQUE (A))", ERR_TYPE_NO_EXIST},
        {"CREATE TABLE T (A CLOB, UNIQUE (A))", ERR_NO_COMP_FUNC},
        {"CREATE TABLE T (A INTEGER, B INTEGER, UNIQUE (A, B, A))", ERR_COLUMN_NAME_REPEATED},
        {"CREATE TABLE T (A CHAR(1000), B CHAR(17), UNIQUE (A, B))", ERR_KEY_TOO_LONG},  // 1017 bytes over 1016
        {"CREATE TABLE T (A CHAR(1000), B CHAR(16), UNIQUE (A, B))", 0},                 // 1016 fits
        {"CREATE TABLE T (A CHAR(1000), B INTEGER, C INTEGER, UNIQUE (A, B, C))", 0},    // 1016
        {"CREATE TABLE T (A CHAR(1000), B INTEGER, C VARCHAR(9), UNIQUE (A, B, C))", ERR_KEY_TOO_LONG},
    };
    const int saved = g_index_row_length;
    // The limit is a global shared with other tests, so it is pinned for the boundary cases and
    // put back afterwards. The loop uses EXPECT, not ASSERT, since an early return would skip the
    // restore.
    g_index_row_length = 1016;
    for (const Case& c : cases) EXPECT_EQ(index_list(c.sql), c.err) << c.sql;
    g_index_row_length = saved;
}

// Attributes are list elements of their own that bind to the key before them. In "DEFERRABLE NOT
// NULL DEFERRABLE" the second DEFERRABLE follows NOT NULL, so it counts as misplaced, not as a
// duplicate. INITIALLY DEFERRED implies deferrable, which is why NOT DEFERRABLE conflicts with it
// in either order.
TEST_F(DdlConsTest, ConstraintAttributesApplyToTheForeignKeyBeforeThem) {
    struct Case {
        const char* attrs;
        int err;
        int deferrable, initially_deferred;  // of the key, when no error
    } cases[] = {
        {"REFERENCES P DEFERRABLE INITIALLY DEFERRED", 0, 1, 1},
        {"REFERENCES P INITIALLY DEFERRED", 0, 1, 1},  // deferrable without saying so
        {"REFERENCES P DEFERRABLE INITIALLY IMMEDIATE", 0, 1, 0},
        {"REFERENCES P NOT DEFERRABLE INITIALLY IMMEDIATE", 0, 0, 0},
        {"REFERENCES P NOT DEFERRABLE INITIALLY DEFERRED", ERR_INI_DEFER, 0, 0},
        {"REFERENCES P INITIALLY DEFERRED NOT DEFERRABLE", ERR_INI_DEFER, 0, 0},
        {"REFERENCES P DEFERRABLE NOT DEFERRABLE", ERR_MULT_DEFER, 0, 0},
        {"REFERENCES P INITIALLY DEFERRED INITIALLY IMMEDIATE", ERR_MULT_INI_DEFER, 0, 0},
        {"DEFERRABLE", ERR_MIS_DEFER, 0, 0},
        {"NOT NULL DEFERRABLE", ERR_MIS_DEFER, 0, 0},
        {"REFERENCES P DEFERRABLE NOT NULL DEFERRABLE", ERR_MIS_DEFER, 0, 0},  // another element ends the run
        {"UNIQUE NOT DEFERRABLE", ERR_MIS_NO_DEFER, 0, 0},
        {"NOT NULL INITIALLY DEFERRED", ERR_MIS_INI_DEFER, 0, 0},
        {"CHECK (VALUE > 0) INITIALLY IMMEDIATE", ERR_MIS_INI_DEFER, 0, 0},
    };
    for (const Case& c : cases) {
        std::string sql = std::string("CREATE TABLE T (A INTEGER ") + c.attrs + ")";
        List* cons = column(parse_create(sql.c_str()), 0)->constraints;
        EXPECT_EQ(raised([&] { transformConstraintAttrs(cons); }), c.err) << c.attrs;
        if (c.err) continue;
        // Every case that succeeds starts with REFERENCES, so the key is the list's first element;
        // the tag is asserted before its fields are read.
        auto* fk = static_cast<FkConstraint*>(lfirst(cons));
        ASSERT_EQ(fk->tag, T_FkConstraint) << c.attrs;
        EXPECT_EQ(fk->deferrable, c.deferrable) << c.attrs;
        EXPECT_EQ(fk->initially_deferred, c.initially_deferred) << c.attrs;
    }
}

TEST_F(DdlConsTest, CookedCheckTextNamesTheColumnQuoted) {
    CreateTabStmt* s = parse_create("CREATE TABLE T (C INTEGER CHECK (VALUE > 0), \"a\"\"b\" INTEGER CHECK (VALUE < 9), "
                                    "CHECK (C < 100))");
    auto check_of = [&](int col) { return static_cast<ConstraintDef*>(lfirst(column(s, col)->constraints)); };
    ConstraintDef* c = check_of(0);
    // The column's name is set by hand before cooking, as it is what replaces VALUE: for C, VALUE
    // > 0 becomes ("C") > (0).
    c->column = column(s, 0)->name;
    EXPECT_STREQ(make_cooked_expr(c), "(\"C\") > (0)");
    // The text is also kept on the node, not only returned.
    EXPECT_STREQ(c->cooked_expr, "(\"C\") > (0)");
    ConstraintDef* q = check_of(1);
    q->column = column(s, 1)->name;
    EXPECT_STREQ(make_cooked_expr(q), "(\"a\"\"b\") < (9)") << "the embedded quote is doubled";
    // A table-level CHECK keeps its text as written.
    auto* t = static_cast<ConstraintDef*>(nth(2, s->elements));
    // No column is set for this one, since the condition names C itself and has no VALUE to
    // replace.
    EXPECT_STREQ(make_cooked_expr(t), "(\"C\") < (100)");
}

TEST_F(DdlConsTest, ConstraintRowsCarryTheirLettersAndTexts) {
    CreateTabStmt* s = parse_create("CREATE TABLE T (A INTEGER, B INTEGER, CONSTRAINT K1 PRIMARY KEY (A, B), "
                                    "CONSTRAINT K2 UNIQUE (B), CONSTRAINT K3 CHECK (A > B))");
    List* defs = nullptr;
    foreach (c, s->elements)
        if (static_cast<Node*>(lfirst(c))->tag == T_ConstraintDef) defs = lappend(defs, lfirst(c));
    // The NOT NULL and DEFAULT definitions are built by hand with contype 2 and 3, giving the
    // letters N and D. Neither gets a name.
    auto* nn = PN_NEW(ConstraintDef);
    nn->contype = 2;
    nn->columns = lappend(nullptr, mc_strdup(curr_mem(), "B"));
    auto* df = PN_NEW(ConstraintDef);
    df->contype = 3;
    // A second statement is parsed only to borrow the expression node of its DEFAULT 7.
    auto* z = static_cast<ColumnDef*>(lfirst(parse_create("CREATE TABLE X (Z INTEGER DEFAULT 7)")->elements));
    df->expr = static_cast<ConstraintDef*>(lfirst(z->constraints))->expr;
    defs = lappend(lappend(defs, nn), df);
    // No table is created under this id; it only serves as the key by which the scan below finds
    // the rows.
    committed([&] { register_constraints(DB, 0x101b00, defs); });
    OMVar k = i4(0x101b00);
    CScan sc(DB, tab(SYSTAB_CONSTRAINTS), "TABLE_ID", &k, false);
    Strs rows;
    if (sc.begin())
        while (sc.next()) {
            const char* n = get_field_str(&sc, "CONS_NAME");
            // Unnamed constraints read back a null name, which must not reach std::string, so "-"
            // stands in. DEFINE has no such guard: every row here must carry a text.
            rows.push_back(std::string(1, get_field_char(&sc, "CONS_TYPE")) + " " + (n ? n : "-") + " " +
                           get_field_str(&sc, "DEFINE"));
        }
    // The rows are compared in the order of defs: the three parsed constraints, then nn, then df.
    // Keys store a quoted column list, while CHECK and DEFAULT store expression text.
    EXPECT_EQ(rows, (Strs{"P K1 \"A\",\"B\"", "U K2 \"B\"", "C K3 (\"A\") > (\"B\")", "N - \"B\"", "D - 7"}));
}

}  // namespace
