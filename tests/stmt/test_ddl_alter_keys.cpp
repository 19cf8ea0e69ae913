// test_ddl_alter_keys.cpp: the keys ALTER TABLE adds, through run_command over tables
// made with CREATE TABLE: refusals that change nothing, an existing index serving a new
// key once its rows are checked, new key indexes built last over the rows as they stand
// (NULLs and duplicates refused, nothing left behind), one index for a primary key and
// its UNIQUE twin, a foreign key to the table's own new key, an identity column's key,
// and NOT NULL put on a column only over rows that all hold a value in it.
// Rows are written through the row road; SQL over the wire is in tests/sql.
#include <gtest/gtest.h>

#include <string>

#include "catalog/schema_objects/sequence.h"
#include "catalog/table_ddl/table_create.h"
#include "catalog/table_ddl/table_rebuild.h"
#include "core/err_names.h"
#include "ddl_alter_fixture.h"
#include "stmt/tables/ddl_alter.h"
#include "tools/table_import.h"
#include "types/seams/sequences.h"

namespace {

struct AlterKeysTest : AlterDdlTest {
    TableLoadOps load{};
    void start() override {
        AlterDdlTest::start();
        table_transfer_ops = &table_transfer_ops_import;  // rewrites copy the rows
        // key and foreign-key entries as a server loads them
        load = *table_load_ops;
        load.make_constraint = table_load_ops_default.make_constraint;
        table_load_ops = &load;
    }
    void TearDown() override {
        table_transfer_ops = &table_transfer_ops_default;
        AlterDdlTest::TearDown();
    }
    // The NOT NULL columns of the table's SYS_COLUMNS rows, joined by ','.
    static std::string not_null(const char* name) {
        OMVar k = i4(id_of(name));
        CScan s(DB, tab(SYSTAB_COLUMNS), "TABLE_ID", &k, false);
        std::string out;
        if (s.begin())
            while (s.next())
                if (get_field_bool(&s, "NOT_NULL")) out += std::string(out.empty() ? "" : ",") + get_field_str(&s, "COL_NAME");
        return out;
    }
    static std::string index_names(const char* name) { return str_of(SYSTAB_INDEXES, id_of(name), "INDEX_NAME"); }
    // T (A, B) with the rows (a, b), a negative value standing for NULL.
    void make_t(std::initializer_list<std::pair<int, int>> rows, const char* index_sql = nullptr) {
        ASSERT_EQ(run("CREATE TABLE T (A INTEGER, B INTEGER)"), 0) << _curr_thd->err_text;
        if (index_sql) {
            ASSERT_EQ(run(index_sql), 0) << _curr_thd->err_text;
        }
        for (auto [a, b] : rows) ASSERT_EQ(put("T", a, b), 0) << a;
    }
};

TEST_F(AlterKeysTest, RefusedKeysAndNamesChangeNothing) {
    ASSERT_EQ(run("CREATE TABLE T (A INTEGER, B INTEGER, C CHAR(600), D CHAR(500), CONSTRAINT CK1 CHECK (A > 0))"), 0)
        << _curr_thd->err_text;
    ASSERT_EQ(run("CREATE UNIQUE INDEX UD ON T(D)"), 0) << _curr_thd->err_text;
    ASSERT_EQ(run("CREATE TABLE T2 (A INTEGER PRIMARY KEY, B INTEGER)"), 0) << _curr_thd->err_text;
    ASSERT_EQ(run("CREATE TABLE PT (A INTEGER, B INTEGER) PARTITION BY RANGE(A) PARTITIONS ((10), (MAXVALUES))"), 0)
        << _curr_thd->err_text;
    ASSERT_EQ(run("CREATE INDEX PB ON PT(B)"), 0) << _curr_thd->err_text;
    Strs cons_before = cons("T"), idx_before = indexes("T");
    int stores_before = stores_of(id_of("T"));
    struct Case {
        const char* sql;
        int err;
    } cases[] = {
        {"ALTER TABLE T ADD CONSTRAINT CK1 CHECK (B > 0)", ERR_CONSTRAINT_DEFINED_TWICE},
        {"ALTER TABLE T ADD CONSTRAINT ck1 UNIQUE (B)", ERR_CONSTRAINT_DEFINED_TWICE},
        {"ALTER TABLE T ADD CONSTRAINT X1 CHECK (B > 0), CONSTRAINT X1 UNIQUE (A)", ERR_CONSTRAINT_DEFINED_TWICE},
        {"ALTER TABLE T ADD CONSTRAINT X2 UNIQUE (B), CONSTRAINT X2 FOREIGN KEY (A) REFERENCES T2",
         ERR_CONSTRAINT_DEFINED_TWICE},
        {"ALTER TABLE T ADD PRIMARY KEY (A, A)", ERR_COLUMN_NAME_REPEATED},
        {"ALTER TABLE T ADD PRIMARY KEY (C, D)", ERR_KEY_TOO_LONG},
        {"ALTER TABLE T ADD UNIQUE (A, NOSUCH)", ERR_FIELD_NO_EXIST},
        {"ALTER TABLE T ADD PRIMARY KEY (A), PRIMARY KEY (B)", ERR_MULT_PRIM_KEY},
        {"ALTER TABLE T ADD UNIQUE (D)", ERR_SAME_KEY_EXISTS},
        {"ALTER TABLE T ADD PRIMARY KEY (D)", ERR_SAME_KEY_EXISTS},
        {"ALTER TABLE T2 ADD PRIMARY KEY (B)", ERR_PK_EXISTS},
        {"ALTER TABLE PT ADD UNIQUE (B)", ERR_PART_KEY_NOT_INDEX_COLS},
        // a new column's key counts the new column's length
        {"ALTER TABLE T ADD E CHAR(900), UNIQUE (E, D)", ERR_KEY_TOO_LONG},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.sql), c.err) << c.sql << ": " << _curr_thd->err_text;
        EXPECT_EQ(cons("T"), cons_before) << c.sql;
        EXPECT_EQ(indexes("T"), idx_before) << c.sql;
    }
    EXPECT_EQ(stores_of(id_of("T")), stores_before);
    EXPECT_EQ(indexes("PT"), (Strs{"\"B\" "}));
    EXPECT_EQ(table("T")->field_num, 4);
}

TEST_F(AlterKeysTest, AnExistingIndexServesTheKeyOnceItsRowsFit) {
    make_t({{1, 1}, {2, 1}, {3, -1}}, "CREATE INDEX IA ON T(A)");
    ASSERT_EQ(run("CREATE INDEX IB ON T(B)"), 0);
    int stores = stores_of(id_of("T"));
    // B holds 1 twice; B holds a NULL: nothing is marked
    EXPECT_EQ(run("ALTER TABLE T ADD UNIQUE (B)"), ERR_DUP_VAL_ON_INDEX);
    EXPECT_EQ(run("ALTER TABLE T ADD CONSTRAINT PK_T PRIMARY KEY (B)"), ERR_NULL_VAL);
    EXPECT_EQ(indexes("T"), (Strs{"\"A\" ", "\"B\" "}));
    EXPECT_EQ(cons("T"), Strs{});
    // A fits: its index becomes the primary key, no index is built, NOT NULL stays off
    ASSERT_EQ(run("ALTER TABLE T ADD CONSTRAINT PK_T PRIMARY KEY (A)"), 0) << _curr_thd->err_text;
    EXPECT_EQ(indexes("T"), (Strs{"\"A\" PU", "\"B\" "}));
    EXPECT_EQ(index_names("T"), "IA|IB");
    EXPECT_EQ(stores_of(id_of("T")), stores);
    EXPECT_EQ(cons("T"), (Strs{"PK_T 1"}));
    EXPECT_EQ(not_null("T"), "");
    // the reloaded descriptor enforces it
    EXPECT_EQ(put("T", 2, 5), ERR_DUP_VAL_ON_INDEX);
    EXPECT_EQ(put("T", 4, 5), 0);
    EXPECT_EQ(run("ALTER TABLE T ADD UNIQUE (A)"), ERR_SAME_KEY_EXISTS);
    // a UNIQUE key over rows whose only repeated key is NULL
    ASSERT_EQ(run("CREATE TABLE U (A INTEGER, B INTEGER)"), 0);
    ASSERT_EQ(run("CREATE INDEX UB ON U(B)"), 0);
    for (auto [a, b] : {std::pair{1, -1}, {2, -1}, {3, 3}}) ASSERT_EQ(put("U", a, b), 0);
    ASSERT_EQ(run("ALTER TABLE U ADD CONSTRAINT UK_B UNIQUE (B)"), 0) << _curr_thd->err_text;
    EXPECT_EQ(indexes("U"), (Strs{"\"B\" U"}));
    EXPECT_EQ(cons("U"), (Strs{"UK_B 1"}));
    EXPECT_EQ(put("U", 9, 3), ERR_DUP_VAL_ON_INDEX);
    EXPECT_EQ(put("U", 9, -1), 0);
}

TEST_F(AlterKeysTest, APrimaryKeyAndItsUniqueTwinGetOneNewIndex) {
    make_t({{1, 1}, {2, 1}});
    ASSERT_EQ(run("ALTER TABLE T ADD CONSTRAINT PK_T PRIMARY KEY (A), CONSTRAINT U_A UNIQUE (A), UNIQUE (B, A)"), 0)
        << _curr_thd->err_text;
    EXPECT_EQ(indexes("T"), (Strs{"\"A\" PU", "\"B\",\"A\" U"}));
    std::string names = index_names("T");
    EXPECT_EQ(names.rfind("PK_IDX_S", 0), 0u) << names;
    EXPECT_NE(names.find("|UK_IDX_S"), std::string::npos) << names;
    // only the primary key is registered for A; the existing key column became NOT NULL
    Strs c = cons("T");
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0], "PK_T 1");
    EXPECT_EQ(c[1].rfind("UK_S", 0), 0u) << c[1];
    EXPECT_EQ(not_null("T"), "A");
    EXPECT_EQ(put("T", 1, 7), ERR_DUP_VAL_ON_INDEX);
    EXPECT_EQ(put("T", -1, 7), ERR_NULL_VAL);
    EXPECT_EQ(put("T", 3, 1), 0);
    Table* t = table("T");
    ASSERT_EQ(length(t->indexes), 2);
    EXPECT_EQ(check_index(index_of("T", names.substr(0, names.find('|')).c_str())).rows, 3);
}

TEST_F(AlterKeysTest, ARepeatedUniqueGivesOneIndexAndOneConstraintRow) {
    make_t({{1, 1}, {2, 2}}, "CREATE INDEX IB ON T(B)");
    struct Case {
        const char* sql;
        Strs indexes;
        Strs cons;
    } cases[] = {
        // a new index; the first of the two is registered
        {"ALTER TABLE T ADD CONSTRAINT U1 UNIQUE (A, B), CONSTRAINT U2 UNIQUE (A, B)",
         {"\"A\",\"B\" U", "\"B\" "},
         {"U1 1"}},
        // an existing index marked once
        {"ALTER TABLE T ADD CONSTRAINT U3 UNIQUE (B), UNIQUE (B)", {"\"A\",\"B\" U", "\"B\" U"}, {"U1 1", "U3 1"}},
        // a column's own UNIQUE and a table UNIQUE over it
        {"ALTER TABLE T ADD D INTEGER CONSTRAINT U4 UNIQUE, CONSTRAINT U5 UNIQUE (D)",
         {"\"A\",\"B\" U", "\"B\" U", "\"D\" U"},
         {"U1 1", "U3 1", "U4 1"}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(run(c.sql), 0) << c.sql << ": " << _curr_thd->err_text;
        EXPECT_EQ(indexes("T"), c.indexes) << c.sql;
        EXPECT_EQ(cons("T"), c.cons) << c.sql;
    }
    // the table loads with one key entry per index and enforces them
    EXPECT_EQ(put("T", 1, 1), ERR_DUP_VAL_ON_INDEX);
    EXPECT_EQ(put("T", 3, 2), ERR_DUP_VAL_ON_INDEX);
    EXPECT_EQ(put("T", 3, 3), 0);
    // repeats in a different column order are two keys
    ASSERT_EQ(run("ALTER TABLE T ADD UNIQUE (A, B, D), UNIQUE (D, B, A)"), 0) << _curr_thd->err_text;
    EXPECT_EQ(indexes("T").size(), 5u);
    EXPECT_EQ(cons("T").size(), 5u);
}

TEST_F(AlterKeysTest, ANewKeyOverRowsThatBreakItLeavesNothing) {
    struct Case {
        std::initializer_list<std::pair<int, int>> rows;
        const char* sql;
        int err;
    } cases[] = {
        {{{1, 1}, {1, 2}}, "ALTER TABLE T ADD PRIMARY KEY (A)", ERR_DUP_VAL_ON_INDEX},
        {{{1, 1}, {-1, 2}}, "ALTER TABLE T ADD PRIMARY KEY (A)", ERR_NULL_VAL},
        {{{1, 1}, {1, 2}}, "ALTER TABLE T ADD UNIQUE (A)", ERR_DUP_VAL_ON_INDEX},
        // a new column reads NULL in the old rows, or its one default in each
        {{{1, 1}}, "ALTER TABLE T ADD C INTEGER PRIMARY KEY", ERR_NULL_VAL},
        {{{1, 1}, {2, 2}}, "ALTER TABLE T ADD C INTEGER DEFAULT 5 UNIQUE", ERR_DUP_VAL_ON_INDEX},
        // the rows are rewritten first (a default), then the key is refused
        {{{1, 1}, {1, 2}}, "ALTER TABLE T ADD C INTEGER DEFAULT 5, PRIMARY KEY (A)", ERR_DUP_VAL_ON_INDEX},
    };
    for (const Case& c : cases) {
        make_t(c.rows);
        int id = id_of("T");
        int stores = stores_of(id);
        EXPECT_EQ(run(c.sql), c.err) << c.sql << ": " << _curr_thd->err_text;
        expect_nothing_left(id, "T", stores);
        EXPECT_EQ(not_null("T"), "") << c.sql;
        EXPECT_EQ(table("T")->field_num, 2) << c.sql;
        ASSERT_EQ(run("DROP TABLE T"), 0) << _curr_thd->err_text;
    }
    // the same forms over rows that fit
    make_t({{1, 1}, {2, 2}});
    ASSERT_EQ(run("ALTER TABLE T ADD C INTEGER DEFAULT 5, PRIMARY KEY (A)"), 0) << _curr_thd->err_text;
    EXPECT_EQ(indexes("T"), (Strs{"\"A\" PU"}));
    EXPECT_EQ(not_null("T"), "A");
    ASSERT_EQ(run("ALTER TABLE T ADD D INTEGER UNIQUE"), 0) << _curr_thd->err_text;
    EXPECT_EQ(indexes("T"), (Strs{"\"A\" PU", "\"D\" U"}));
}

TEST_F(AlterKeysTest, AForeignKeyToTheTableItselfUsesItsNewKey) {
    make_t({{1, 1}, {2, 1}});
    ASSERT_EQ(run("CREATE TABLE T3 (A INTEGER, B INTEGER)"), 0);
    ASSERT_EQ(run("CREATE INDEX IA3 ON T3(A)"), 0);
    ASSERT_EQ(run("CREATE TABLE T4 (A INTEGER, B INTEGER)"), 0);
    EXPECT_EQ(run("ALTER TABLE T ADD CONSTRAINT FK_T FOREIGN KEY (B) REFERENCES T"), ERR_PK_NOT_FOUND);
    EXPECT_EQ(run("ALTER TABLE T4 ADD UNIQUE (A), CONSTRAINT FK_T4 FOREIGN KEY (B) REFERENCES T4 (B)"),
              ERR_UNIQUE_MISMATCH);
    struct Case {
        const char* table;
        const char* sql;
        bool primary;  // the referenced key
    } cases[] = {
        // a new primary-key index
        {"T", "ALTER TABLE T ADD PRIMARY KEY (A), CONSTRAINT FK_T FOREIGN KEY (B) REFERENCES T", true},
        // an existing index marked primary
        {"T3", "ALTER TABLE T3 ADD PRIMARY KEY (A), CONSTRAINT FK_T3 FOREIGN KEY (B) REFERENCES T3", true},
        // a new unique key named by the foreign key
        {"T4", "ALTER TABLE T4 ADD UNIQUE (A), CONSTRAINT FK_T4 FOREIGN KEY (B) REFERENCES T4 (A)", false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(run(c.sql), 0) << c.sql << ": " << _curr_thd->err_text;
        Table* t = table(c.table);
        CheckFKey* fk = nullptr;
        for (List* l = cons_first(t->constraints); l; l = cons_next(l))
            if (static_cast<Constraint*>(lfirst(l))->kind == CONS_FKEY) fk = static_cast<CheckFKey*>(lfirst(l));
        ASSERT_NE(fk, nullptr) << c.sql;
        EXPECT_EQ(fk->parent_id, t->hdr.obj_id) << c.sql;
        // the reloaded table resolved the key it references
        ASSERT_NE(fk->parent_index, nullptr) << c.sql;
        EXPECT_EQ(fk->parent_index->IS_PRIMARY != 0, c.primary) << c.sql;
        EXPECT_TRUE(fk->parent_index->IS_UNIQUE || fk->parent_index->IS_PRIMARY) << c.sql;
        EXPECT_EQ(fk->parent_cols[0], 0) << c.sql;
    }
}

// A fake sequence catalog: the identity column's sequence is a made-up id, and the
// loader's lookup of it answers one record.
int g_sequences = 0;
int fake_sequence(int, const char*, int, bool, int64_t, int64_t, int64_t, int64_t, int, bool, const char*) {
    return 0x200000 + ++g_sequences;
}
Sequence* fake_open_sequence(int, int) {
    static Sequence seq{};
    return &seq;
}

TEST_F(AlterKeysTest, AnAddedIdentityColumnGetsItsKeyIndex) {
    TableCreateOps create = *table_create_ops;
    create.cmd_create_sequence = fake_sequence;
    SeqOps seqs = *seq_ops;
    seqs.open_sequence = fake_open_sequence;
    struct Restore {
        const TableCreateOps* create;
        const SeqOps* seqs;
        ~Restore() {
            table_create_ops = create;
            seq_ops = seqs;
        }
    } restore{table_create_ops, seq_ops};
    table_create_ops = &create;
    seq_ops = &seqs;
    make_t({{1, 1}, {2, 2}});
    ASSERT_EQ(run("ALTER TABLE T ADD N INTEGER IDENTITY"), 0) << _curr_thd->err_text;
    EXPECT_EQ(indexes("T"), (Strs{"\"N\" U"}));
    EXPECT_EQ(index_names("T").rfind("UK_IDX_S", 0), 0u) << index_names("T");
    Strs c = cons("T");
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].rfind("UK_S", 0), 0u) << c[0];
    Table* t = table("T");
    ASSERT_EQ(t->field_num, 3);
    EXPECT_TRUE(t->fields[2].is_serial);
    EXPECT_EQ(g_sequences, 1);
    // the old rows read the new column as NULL, which the key does not hold
    EXPECT_EQ(check_index(index_of("T", index_names("T").c_str())).rows, 0);
}

// Key columns are read through the column layout the indexes were made over, also
// when the statement drops an earlier column.
TEST_F(AlterKeysTest, AForeignKeyBesideADroppedColumnNamesTheKeysColumns) {
    ASSERT_EQ(run("CREATE TABLE T (X VARCHAR(5), A BIGINT PRIMARY KEY, B BIGINT)"), 0) << _curr_thd->err_text;
    ASSERT_EQ(run("ALTER TABLE T ADD CONSTRAINT FK_T FOREIGN KEY (B) REFERENCES T DROP COLUMN X"), 0)
        << _curr_thd->err_text;
    Table* t = table("T");
    CheckFKey* fk = nullptr;
    for (List* l = cons_first(t->constraints); l; l = cons_next(l))
        if (static_cast<Constraint*>(lfirst(l))->kind == CONS_FKEY) fk = static_cast<CheckFKey*>(lfirst(l));
    ASSERT_NE(fk, nullptr);
    ASSERT_NE(fk->parent_index, nullptr);
    EXPECT_EQ(fk->child_cols[0], 1);
    EXPECT_EQ(fk->parent_cols[0], 0);
    // an existing index serving a key, and a new key's NOT NULL on the renumbered column
    ASSERT_EQ(run("CREATE TABLE T6 (X INTEGER, A INTEGER, B INTEGER, C INTEGER)"), 0);
    ASSERT_EQ(run("CREATE INDEX IA6 ON T6(A)"), 0);
    ASSERT_EQ(run("ALTER TABLE T6 ADD UNIQUE (A), PRIMARY KEY (C) DROP COLUMN X"), 0) << _curr_thd->err_text;
    EXPECT_EQ(indexes("T6"), (Strs{"\"A\" U", "\"C\" PU"}));
    EXPECT_EQ(not_null("T6"), "C");
    EXPECT_EQ(table("T6")->field_num, 3);
    ASSERT_EQ(run("CREATE TABLE T5 (X INTEGER, A INTEGER, B INTEGER, CONSTRAINT U5 UNIQUE (A))"), 0);
    EXPECT_EQ(run("ALTER TABLE T5 ADD CONSTRAINT FK_T5 FOREIGN KEY (B) REFERENCES T5 (A) DROP COLUMN X"), 0)
        << _curr_thd->err_text;
}

TEST_F(AlterKeysTest, NotNullIsSetOnlyOverRowsThatHoldAValue) {
    // B holds a NULL in the second row; each form would make B NOT NULL
    const char* refused[] = {
        "ALTER TABLE T ALTER B SET NOT NULL",
        "ALTER TABLE T MODIFY B BIGINT NOT NULL",
        "ALTER TABLE T MODIFY B BIGINT DEFAULT ON NULL 0",
        // A's drop moves B into A's place in the descriptor; the rows still hold B second
        "ALTER TABLE T ALTER B SET NOT NULL DROP COLUMN A",
        "ALTER TABLE T MODIFY B BIGINT NOT NULL DROP COLUMN A",
    };
    for (const char* sql : refused) {
        make_t({{1, 2}, {2, -1}});
        int stores = stores_of(id_of("T"));
        EXPECT_EQ(run(sql), ERR_NULL_VAL) << sql;
        EXPECT_NE(std::string(_curr_thd->err_text).find('B'), std::string::npos) << _curr_thd->err_text;
        Table* t = table("T");
        ASSERT_EQ(t->field_num, 2) << sql;
        EXPECT_EQ(t->fields[1].type->type_id, TYPE_I4) << sql;
        EXPECT_EQ(t->fields[1].not_null, 0) << sql;
        EXPECT_EQ(not_null("T"), "") << sql;
        EXPECT_EQ(stores_of(id_of("T")), stores) << sql;
        EXPECT_EQ(put("T", 3, -1), 0) << sql;
        ASSERT_EQ(run("DROP TABLE T"), 0) << _curr_thd->err_text;
    }
    // the NULL in A only: B is made NOT NULL, and a later NULL in B is refused
    struct Accepted {
        const char* sql;
        bool drops_a;
    } accepted[] = {
        {"ALTER TABLE T ALTER B SET NOT NULL", false},
        {"ALTER TABLE T MODIFY B BIGINT NOT NULL", false},
        {"ALTER TABLE T MODIFY B BIGINT DEFAULT ON NULL 0", false},
        {"ALTER TABLE T ALTER B SET NOT NULL DROP COLUMN A", true},
    };
    for (const Accepted& c : accepted) {
        make_t({{-1, 2}, {2, 3}});
        ASSERT_EQ(run(c.sql), 0) << c.sql << ": " << _curr_thd->err_text;
        EXPECT_EQ(not_null("T"), "B") << c.sql;
        Table* t = table("T");
        ASSERT_EQ(t->field_num, c.drops_a ? 1 : 2) << c.sql;
        EXPECT_EQ(t->fields[c.drops_a ? 0 : 1].not_null, 1) << c.sql;
        ASSERT_EQ(run("DROP TABLE T"), 0) << _curr_thd->err_text;
    }
    // the rows that come after keep it
    make_t({{-1, 2}});
    ASSERT_EQ(run("ALTER TABLE T ALTER B SET NOT NULL"), 0) << _curr_thd->err_text;
    EXPECT_EQ(put("T", 4, -1), ERR_NULL_VAL);
    EXPECT_EQ(put("T", 4, 5), 0);
}

}  // namespace
