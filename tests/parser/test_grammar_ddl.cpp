// test_grammar_ddl.cpp: the definition statements: CREATE TABLE and its clauses (storage
// merge and ranges, partitioning, foreign keys and attributes), CREATE TABLE ... AS,
// ALTER TABLE forms, TRUNCATE, FLASHBACK, RENAME, COMMENT, indexes, views, materialized
// views, sequences, synonyms, links (with the password redacted), triggers and domains.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "core/base/redact.h"
#include "core/containers/list.h"
#include "parser/parse_test_util.h"
#include "nodes/parse_nodes.h"
#include "sql/parser/parser.h"

namespace {

// Feeds SQL text to the parser and compares the resulting tree, field by field, with the literal
// codes the nodes must carry. Text goes through parse1, as checks the node tag and casts, and
// names or str flatten lists and nullable strings for comparison. Where forms share a shape, a
// table of rows runs through one loop under SCOPED_TRACE. The error queue, the recorded SQL
// secrets and the in_trigger mark live outside the fixture object, so SetUp and TearDown reset
// them. A test that parses directly must clear the error queue itself before reading it.
class DdlGrammar : public ::testing::Test {
protected:
    // Clears the queue before the first parse, so errors left by code that ran earlier in the same
    // process cannot show up in queued_numbers.
    void SetUp() override { clear_error_slot(); }
    // Secrets and the trigger mark outlive a parse, so they are dropped here. Otherwise a CREATE
    // TRIGGER test would leave in_trigger at 1 for whichever test runs next.
    void TearDown() override {
        clear_error_slot();
        clear_sql_secrets();
        me()->in_trigger = 0;
    }
};

// The one statement of text; errs receives the queued error numbers (when given, errors
// are expected, else the parse must be clean).
Node* parse1(const std::string& text, std::vector<int>* errs = nullptr) {
    // Without errs the work goes to the shared helper one. Pass errs whenever a row may queue an
    // error, even if some rows of the same table expect none, and compare the vector afterwards.
    if (!errs) return one(text);
    clear_error_slot();
    // The numbers are copied out straight after the parse and replace the old content of errs, so
    // one vector can serve several calls in a row.
    Parsed p = parse(text);
    *errs = queued_numbers();
    // Null is returned unless exactly one statement came back. A statement that queued an error
    // but still produced its node is returned as usual, which lets tests look at both the error
    // and the tree.
    if (length(p.result) != 1) return nullptr;
    return (Node*)lfirst(p.result);
}

// Checked downcast from Node. The compiler cannot tie T to tag, so the caller must pass a matching
// pair, and the names do not always agree: JoinNode goes with T_JoinedTable and CreateMViewStmt
// with T_MViewStmt. A wrong pair would read fields at the wrong offsets.
template <typename T>
T* as(Node* n, NodeTag tag) {
    // EXPECT is used because the ASSERT macros of gtest return without a value and so only compile
    // in functions returning void. The null return lets the calling test stop with its own
    // ASSERT_TRUE.
    EXPECT_NE(n, nullptr);
    if (n == nullptr) return nullptr;
    EXPECT_EQ(nodeTag(n), tag);
    // A wrong tag gives null rather than a miscast pointer, so the failure shows as a tag mismatch
    // instead of random field values.
    return nodeTag(n) == tag ? (T*)n : nullptr;
}

// Only for CREATE TABLE with a column list. The AS SELECT form yields a SelectStmt, which the tag
// check here would reject.
CreateTabStmt* create_table(const std::string& text, std::vector<int>* errs = nullptr) {
    return as<CreateTabStmt>(parse1(text, errs), T_CreateTabStmt);
}

std::string str(const char* s) { return s ? s : "(null)"; }

// Joins a list of C strings with commas, so a single comparison covers length, order and content:
// the list A, B gives "A,B". A null list gives an empty string, and a null entry inside the list
// shows as "(null)".
std::string names(List* l) {
    std::string s;
    for (List* c = l; c; c = c->next) s += (s.empty() ? "" : ",") + str((char*)lfirst(c));
    return s;
}

// ---------------------------------------------------------------- CREATE TABLE
TEST_F(DdlGrammar, CreateTableDefaultsAndTemporaryKinds) {
    CreateTabStmt* s = create_table("CREATE TABLE T (A INT)");
    ASSERT_TRUE(s);
    // -1 means that no ON COMMIT clause was written. It has to differ from 0, which stands for
    // PRESERVE ROWS, while DELETE ROWS is 1.
    EXPECT_EQ(s->on_commit, -1);
    EXPECT_EQ(s->parallel, 1);
    EXPECT_EQ(s->temp_kind, 0);
    // The physical node exists even without an ORGANIZATION clause, whereas partitioning and
    // store_props stay null until a clause asks for them. Code that reads the tree needs null
    // checks only for the latter two.
    ASSERT_NE(s->physical, nullptr);
    EXPECT_EQ(s->physical->external, 0);
    EXPECT_EQ(s->partitioning, nullptr);
    EXPECT_EQ(s->store_props, nullptr);
    EXPECT_EQ(s->span.end_off, 0);  // not positioned
    ASSERT_EQ(length(s->elements), 1);
    ColumnDef* c = as<ColumnDef>((Node*)lfirst(s->elements), T_ColumnDef);
    EXPECT_STREQ(c->name, "A");
    EXPECT_GT(c->span.end_off, 0);

    s = create_table("CREATE GLOBAL TEMPORARY TABLE T (A INT) ON COMMIT PRESERVE ROWS");
    EXPECT_EQ(s->temp_kind, 2);
    EXPECT_EQ(s->on_commit, 0);
    // temp_kind is 0 for a plain table, 1 for TEMP or LOCAL TEMPORARY and 2 for GLOBAL. The last
    // row shows that the kind and IF NOT EXISTS are recorded independently.
    struct {
        const char* sql;
        int temp_kind, on_commit;
        uint8_t if_not_exists;
    } cases[] = {
        {"CREATE TEMP TABLE T (A INT)", 1, -1, 0},
        {"CREATE LOCAL TEMPORARY TABLE T (A INT) ON COMMIT DELETE ROWS", 1, 1, 0},
        {"CREATE GLOBAL TEMP TABLE IF NOT EXISTS T (A INT)", 2, -1, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.sql);
        s = create_table(k.sql);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->temp_kind, k.temp_kind);
        EXPECT_EQ(s->on_commit, k.on_commit);
        EXPECT_EQ(s->if_not_exists, k.if_not_exists);
    }
    s = create_table("CREATE TABLE S.T (A INT) COMMENT 'c' ENCRYPT BY 'e1'");
    // A qualified name is kept as one dotted string, not split into schema and table. The other
    // statements in these tests follow the same form.
    EXPECT_STREQ(s->name, "S.T");
    EXPECT_STREQ(s->comment, "c");
    EXPECT_STREQ(s->encrypt_by, "e1");
}

TEST_F(DdlGrammar, StorageOptionsMergeAndRangeChecks) {
    // Options merge into one node. PCTUSED is stored as its complement, so PCTUSED 10 gives
    // pct_free 90 and PCTUSED 9 gives 91, over the limit of 90. A bad value is queued as 60 or 61
    // but still stored, hence -1 for PCTUSED 101. Cache options add bits, a later ZONE replaces an
    // earlier one, and a later HOTSPOT 0 or NOCOMPRESS does not undo a value already set.
    struct {
        const char* opts;
        bool has_node;
        int pct_free, cache_flags, zone, hotspot, compress;
        std::vector<int> errors;
    } cases[] = {
        {"PCTFREE 90", true, 90, 0, 0, 0, 0, {}},
        {"PCTFREE 91", true, 91, 0, 0, 0, 0, {60}},
        {"PCTUSED 10", true, 90, 0, 0, 0, 0, {}},
        {"PCTUSED 100", true, 0, 0, 0, 0, 0, {}},
        {"PCTUSED 9", true, 91, 0, 0, 0, 0, {61}},
        {"PCTUSED 101", true, -1, 0, 0, 0, 0, {61}},
        {"ZONE BY 3 PCTFREE 10", true, 10, 0, 3, 0, 0, {}},
        {"ZONE BY 3 ZONE BY LOCAL", true, 0, 0, -1, 0, 0, {}},
        {"NOCACHE CACHE", true, 0, 6, 0, 0, 0, {}},
        {"CACHE READS LOGGING NOLOGGING", true, 0, 56, 0, 0, 0, {}},
        {"INITRANS 2 PCTFREE 10", true, 10, 0, 0, 0, 0, {}},
        {"INITRANS 2 MAXTRANS 3 COMPUTE STATISTICS PCTVERSION 5", false, 0, 0, 0, 0, 0, {}},
        {"HOTSPOT 5 PCTFREE 0 HOTSPOT 0", true, 0, 0, 0, 5, 0, {}},
        {"COMPRESS NOCOMPRESS", true, 0, 0, 0, 0, 1, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.opts);
        std::vector<int> errs;
        CreateTabStmt* s = create_table(std::string("CREATE TABLE T (A INT) ") + k.opts, &errs);
        ASSERT_TRUE(s);
        EXPECT_EQ(errs, k.errors);
        // INITRANS, MAXTRANS, COMPUTE STATISTICS and PCTVERSION are accepted but create no node by
        // themselves. One stored option is enough to create it, as INITRANS 2 PCTFREE 10 shows.
        ASSERT_EQ(s->store_props != nullptr, k.has_node);
        // Rows without a node have nothing further to compare, and the reads below would
        // dereference null.
        if (!s->store_props) continue;
        EXPECT_EQ(s->store_props->pct_free, k.pct_free);
        EXPECT_EQ(s->store_props->cache_flags, k.cache_flags);
        EXPECT_EQ(s->store_props->zone, k.zone);
        EXPECT_EQ(s->store_props->hotspot, k.hotspot);
        EXPECT_EQ(s->store_props->compress, k.compress);
    }
    // The range error sits at the option's position.
    clear_error_slot();
    parse("CREATE TABLE T (A INT) PCTFREE 91");
    // The offset counts from zero: "CREATE TABLE T (A INT)" fills positions 0 to 21, the blank is
    // 22, and PCTFREE starts at 23. Changing the text before the option changes this number.
    EXPECT_EQ(me()->parse_pos, 23);
}

TEST_F(DdlGrammar, Partitioning) {
    CreateTabStmt* s =
        create_table("CREATE TABLE T (A INT) PARTITION BY RANGE (A) INTERVAL 1 MONTH PARTITIONS (( 10 ))");
    ASSERT_TRUE(s && s->partitioning);
    // The interval packs the unit into the bits from 24 up and the count into the low 24 bits.
    // MONTH is unit 2, so INTERVAL 1 MONTH is 2 << 24 | 1, or 33554433. The shift binds tighter
    // than the OR, so no parentheses are needed.
    EXPECT_EQ(s->partitioning->interval, 2 << 24 | 1);
    EXPECT_EQ(s->partitioning->parti_num, 1);
    EXPECT_EQ(s->partitioning->parti_type, 1);
    EXPECT_EQ(names(s->partitioning->keys), "A");

    // Units are YEAR 1, MONTH 2, DAY 3 and HOUR 4. The count must fit in 24 bits and not be zero:
    // 16777215 is the largest accepted, while 0 and 16777216 queue 1208 and leave only the unit, 3
    // << 24 for DAY. For HASH, parti_num is either the number given or the number of names listed.
    struct {
        const char* clause;
        int type, num, interval;
        std::vector<int> errors;
    } cases[] = {
        {"PARTITION BY RANGE (A) INTERVAL 3 YEAR PARTITIONS ((1), (2))", 1, 2, 1 << 24 | 3, {}},
        {"PARTITION BY RANGE (A) INTERVAL 16777215 HOUR PARTITIONS ((1))", 1, 1, 4 << 24 | 16777215, {}},
        {"PARTITION BY RANGE (A) INTERVAL 0 DAY PARTITIONS ((1))", 1, 1, 3 << 24, {1208}},
        {"PARTITION BY RANGE (A) INTERVAL 16777216 DAY PARTITIONS ((1))", 1, 1, 3 << 24, {1208}},
        {"PARTITION BY LIST (A) PARTITIONS ((1, 2), (OTHERVALUES))", 2, 2, 0, {}},
        {"PARTITION BY HASH (A) PARTITIONS 8", 3, 8, 0, {}},
        {"PARTITION BY HASH (A) PARTITIONS (H1, H2, H3)", 3, 3, 0, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.clause);
        std::vector<int> errs;
        s = create_table(std::string("CREATE TABLE T (A INT) ") + k.clause, &errs);
        ASSERT_TRUE(s && s->partitioning);
        EXPECT_EQ(errs, k.errors);
        EXPECT_EQ(s->partitioning->parti_type, k.type);
        EXPECT_EQ(s->partitioning->parti_num, k.num);
        EXPECT_EQ(s->partitioning->interval, k.interval);
    }

    // Two-level partitioning: the outer and inner levels use the same node type and the same type
    // codes, so the LIST subpartitioning reads 2 just as a top-level LIST does.
    s = create_table("CREATE TABLE T (A INT, B INT) PARTITION BY RANGE (A, B) PARTITIONS "
                     "(P1 VALUES LESS THAN (1, 2), P2 VALUES LESS THAN (MAXVALUES)) "
                     "SUBPARTITION BY LIST (B) SUBPARTITIONS (S1 VALUES (1), (OTHERVALUES))");
    ASSERT_TRUE(s && s->subpartitioning);
    PartiProp* p = s->partitioning;
    EXPECT_EQ(names(p->keys), "A,B");
    PartiItem* i1 = (PartiItem*)nth(0, p->items);
    PartiItem* i2 = (PartiItem*)nth(1, p->items);
    EXPECT_STREQ(i1->name, "P1");
    EXPECT_EQ(length(i1->values), 2);
    EXPECT_STREQ(i2->name, "P2");
    // A catch-all bound, MAXVALUES for a range or OTHERVALUES for a list, is stored as a null
    // value list. A consumer must therefore read null as the open partition and not as a missing
    // bound.
    EXPECT_EQ(i2->values, nullptr);
    EXPECT_EQ(s->subpartitioning->parti_type, 2);
    EXPECT_EQ(s->subpartitioning->parti_num, 2);
    EXPECT_EQ(((PartiItem*)nth(1, s->subpartitioning->items))->values, nullptr);
    s = create_table("CREATE TABLE T (A INT) PARTITION BY HASH (A) PARTITIONS (H1, H2)");
    // Named hash partitions carry no bounds, so their names are in a plain string list, names, and
    // not in items.
    EXPECT_EQ(names(s->partitioning->names), "H1,H2");
}

TEST_F(DdlGrammar, ForeignKeysAndConstraintAttributes) {
    CreateTabStmt* s =
        create_table("CREATE TABLE T (A INT, FOREIGN KEY (A) REFERENCES P (B) ON UPDATE CASCADE ON DELETE SET NULL)");
    ASSERT_TRUE(s);
    // Table constraints share the elements list with the columns in source order, so the key sits
    // at index 1, behind column A.
    FkConstraint* f = as<FkConstraint>((Node*)nth(1, s->elements), T_FkConstraint);
    ASSERT_TRUE(f);
    // The delete action takes the low four bits and the update action the next four. RESTRICT is
    // 1, CASCADE 2, SET NULL 4 and SET DEFAULT 8, so ON UPDATE CASCADE ON DELETE SET NULL gives
    // 0x20 | 0x04 = 0x24.
    EXPECT_EQ(f->actions, 0x24);
    EXPECT_STREQ(f->ref_table, "P");
    EXPECT_EQ(names(f->columns), "A");
    EXPECT_EQ(names(f->ref_columns), "B");
    EXPECT_STREQ(f->match, "UNSPECIFIED");
    EXPECT_EQ(f->enabled, 1);
    EXPECT_EQ(f->span.end_off, 0);  // the table form is not positioned

    // NO ACTION stores 0, the same as writing no clause, and the order of the ON clauses does not
    // matter. INITIALLY DEFERRED alone also makes the key deferrable. Combined with NOT
    // DEFERRABLE, in either order, it queues 146, and the node then keeps deferrable 0 with
    // initially_deferred 1.
    struct {
        const char* tail;
        int actions, deferrable, initially_deferred;
        const char* match;
        std::vector<int> errors;
    } cases[] = {
        {"", 0, 0, 0, "UNSPECIFIED", {}},
        {"MATCH FULL ON DELETE CASCADE", 2, 0, 0, "FULL", {}},
        {"MATCH PARTIAL ON DELETE SET DEFAULT ON UPDATE RESTRICT", 0x18, 0, 0, "PARTIAL", {}},
        {"ON UPDATE NO ACTION", 0, 0, 0, "UNSPECIFIED", {}},
        {"INITIALLY DEFERRED", 0, 1, 1, "UNSPECIFIED", {}},
        {"INITIALLY IMMEDIATE", 0, 0, 0, "UNSPECIFIED", {}},
        {"DEFERRABLE", 0, 1, 0, "UNSPECIFIED", {}},
        {"DEFERRABLE INITIALLY DEFERRED", 0, 1, 1, "UNSPECIFIED", {}},
        {"NOT DEFERRABLE INITIALLY IMMEDIATE", 0, 0, 0, "UNSPECIFIED", {}},
        {"NOT DEFERRABLE INITIALLY DEFERRED", 0, 0, 1, "UNSPECIFIED", {146}},
        {"INITIALLY DEFERRED NOT DEFERRABLE", 0, 0, 1, "UNSPECIFIED", {146}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.tail);
        std::vector<int> errs;
        // The tail goes inside the closing parenthesis because these clauses belong to the
        // constraint and not to the table. A row that leaves the parenthesis open would fail for
        // another reason than the one under test.
        s = create_table(
            std::string("CREATE TABLE T (A INT, CONSTRAINT FK FOREIGN KEY (A) REFERENCES P ") + k.tail + ")", &errs);
        ASSERT_TRUE(s);
        EXPECT_EQ(errs, k.errors);
        f = as<FkConstraint>((Node*)nth(1, s->elements), T_FkConstraint);
        ASSERT_TRUE(f);
        EXPECT_STREQ(f->name, "FK");
        EXPECT_EQ(f->actions, k.actions);
        EXPECT_EQ(f->deferrable, k.deferrable);
        EXPECT_EQ(f->initially_deferred, k.initially_deferred);
        EXPECT_STREQ(f->match, k.match);
    }

    // Column forms: positioned, named by CONSTRAINT or after FOREIGN KEY, with attributes
    // as ConstraintDef nodes of their own.
    s = create_table("CREATE TABLE T (A INT FOREIGN KEY FK1 REFERENCES P DISABLE DEFERRABLE, "
                     "B INT CONSTRAINT FK2 REFERENCES Q (C) ON DELETE CASCADE NOT DEFERRABLE INITIALLY IMMEDIATE)");
    ColumnDef* a = (ColumnDef*)nth(0, s->elements);
    ColumnDef* b = (ColumnDef*)nth(1, s->elements);
    // DISABLE is folded into the key's own enabled field, while DEFERRABLE becomes a second list
    // entry. That makes two entries for this column, not three.
    ASSERT_EQ(length(a->constraints), 2);
    f = as<FkConstraint>((Node*)nth(0, a->constraints), T_FkConstraint);
    EXPECT_STREQ(f->name, "FK1");
    EXPECT_EQ(f->enabled, 0);
    EXPECT_GT(f->span.end_off, 0);
    ConstraintDef* attr = as<ConstraintDef>((Node*)nth(1, a->constraints), T_ConstraintDef);
    EXPECT_EQ(attr->contype, 7);
    EXPECT_EQ(attr->enabled, 0);
    EXPECT_EQ(attr->span.end_off, 0);
    // The key itself plus one entry each for NOT DEFERRABLE (8) and INITIALLY IMMEDIATE (10). ON
    // DELETE CASCADE adds none, because it goes into the actions of the key.
    ASSERT_EQ(length(b->constraints), 3);
    f = (FkConstraint*)nth(0, b->constraints);
    EXPECT_STREQ(f->name, "FK2");
    EXPECT_EQ(f->actions, 2);
    EXPECT_EQ(((ConstraintDef*)nth(1, b->constraints))->contype, 8);
    EXPECT_EQ(((ConstraintDef*)nth(2, b->constraints))->contype, 10);
}

// Column constraints are kept as a list in the order written, with contype 1 for NULL, 2 for NOT
// NULL, 3 for DEFAULT, 4 for CHECK, 5 for PRIMARY KEY and 6 for UNIQUE. The indexes used below
// depend on the order of the words in the SQL text.
TEST_F(DdlGrammar, ColumnDefinitions) {
    CreateTabStmt* s =
        create_table("CREATE TABLE T (A INT DEFAULT NULL NOT NULL, B INT CONSTRAINT CK CHECK (B > 0) DISABLE, "
                     "C INT DEFAULT ON NULL FOR INSERT AND UPDATE 5 UNIQUE PRIMARY KEY COMMENT 'cc', "
                     "D INT IDENTITY(-1.5, 2), E INT AUTO_INCREMENT, F INT NULL)");
    ASSERT_TRUE(s);
    ColumnDef* a = (ColumnDef*)nth(0, s->elements);
    ConstraintDef* d = (ConstraintDef*)nth(0, a->constraints);
    EXPECT_EQ(d->contype, 3);
    EXPECT_EQ(d->expr, nullptr);  // DEFAULT NULL stores no expression
    EXPECT_EQ(d->enabled, 1);
    EXPECT_EQ(((ConstraintDef*)nth(1, a->constraints))->contype, 2);
    ColumnDef* b = (ColumnDef*)nth(1, s->elements);
    d = (ConstraintDef*)nth(0, b->constraints);
    EXPECT_EQ(d->contype, 4);
    EXPECT_STREQ(d->name, "CK");
    EXPECT_EQ(d->enabled, 0);
    EXPECT_NE(d->expr, nullptr);
    ColumnDef* c = (ColumnDef*)nth(2, s->elements);
    d = (ConstraintDef*)nth(0, c->constraints);
    // FOR INSERT AND UPDATE gives mode 2. Plain DEFAULT ON NULL gives 1, and a default without ON
    // NULL leaves 0.
    EXPECT_EQ(d->default_on_null, 2);
    ASSERT_NE(d->expr, nullptr);
    EXPECT_EQ(((ConstraintDef*)nth(1, c->constraints))->contype, 6);
    EXPECT_EQ(((ConstraintDef*)nth(2, c->constraints))->contype, 5);
    EXPECT_STREQ(c->comment, "cc");
    ColumnDef* dcol = (ColumnDef*)nth(3, s->elements);
    // IDENTITY and AUTO_INCREMENT both set a serial node on the column and do not add to its
    // constraint list.
    ASSERT_TRUE(dcol->is_serial && dcol->serial);
    // Start and step hold the literal as it was lexed: -1.5 stays text under T_Numeric, sign
    // included, while 2 is a T_Integer held in ival. The tag must be checked before either member
    // of val is read.
    EXPECT_EQ(dcol->serial->start->tag, T_Numeric);
    EXPECT_STREQ(dcol->serial->start->val.str, "-1.5");
    EXPECT_EQ(dcol->serial->step->tag, T_Integer);
    EXPECT_EQ(dcol->serial->step->val.ival, 2);
    ColumnDef* e = (ColumnDef*)nth(4, s->elements);
    ASSERT_TRUE(e->serial);
    // AUTO_INCREMENT takes no arguments, so start and step are both filled with 1 and readers
    // never need a special case for it.
    EXPECT_EQ(e->serial->start->val.ival, 1);
    EXPECT_EQ(e->serial->step->val.ival, 1);
    EXPECT_EQ(((ConstraintDef*)nth(0, ((ColumnDef*)nth(5, s->elements))->constraints))->contype, 1);

    // COLLATE is refused by a queued 214 that names the collation.
    clear_error_slot();
    Parsed p = parse("CREATE TABLE T (A VARCHAR(2) COLLATE GBK_BIN)");
    EXPECT_EQ(queued_numbers(), std::vector<int>{ERR_NO_SUP_COLLATE});
    ASSERT_EQ(queued_errors().size(), 1u);
    EXPECT_NE(queued_errors()[0].find("GBK_BIN"), std::string::npos);
    // The refusal is only queued and the parse still returns 0, so success cannot be judged from
    // the return code alone. The error queue has to be looked at too.
    EXPECT_EQ(p.rc, 0);
}

// The grammar leaves the preprocessing fields of a column and a constraint in their
// starting state: every column is new (-1), nullness and the default stay in the
// constraint list, and no cooked text or owning column exists yet. The collation name is
// kept beside its queued error.
TEST_F(DdlGrammar, ColumnAndConstraintPreprocessingFieldsStartEmpty) {
    CreateTabStmt* s = create_table("CREATE TABLE T (A INT NOT NULL DEFAULT ON NULL 3 CHECK (VALUE > 0), B INT, "
                                    "CHECK (A < B))");
    ASSERT_TRUE(s);
    // Only the first two elements are columns. The third is the table CHECK, which the tag check
    // would reject here and which is examined separately below.
    for (int i = 0; i < 2; ++i) {
        ColumnDef* c = as<ColumnDef>((Node*)nth(i, s->elements), T_ColumnDef);
        EXPECT_EQ(c->col_no, -1) << i;
        EXPECT_EQ(c->not_null, 0) << i;
        EXPECT_EQ(c->default_expr, nullptr) << i;
        EXPECT_EQ(c->default_on_null, 0) << i;
        EXPECT_EQ(c->keep_serial, 0) << i;
        EXPECT_EQ(c->collate, nullptr) << i;
    }
    ColumnDef* a = (ColumnDef*)nth(0, s->elements);
    ASSERT_EQ(length(a->constraints), 3);
    ConstraintDef* def = (ConstraintDef*)nth(1, a->constraints);
    EXPECT_EQ(def->contype, 3);
    EXPECT_EQ(def->default_on_null, 1);  // the column's own mode waits for preprocessing
    ConstraintDef* chk = (ConstraintDef*)nth(2, a->constraints);
    EXPECT_EQ(chk->contype, 4);
    EXPECT_EQ(chk->cooked_expr, nullptr);
    EXPECT_EQ(chk->column, nullptr);
    ConstraintDef* tchk = as<ConstraintDef>((Node*)nth(2, s->elements), T_ConstraintDef);
    EXPECT_EQ(tchk->cooked_expr, nullptr);
    EXPECT_EQ(tchk->column, nullptr);

    clear_error_slot();
    Parsed p = parse("CREATE TABLE T (A VARCHAR(2) COLLATE GBK_BIN)");
    ASSERT_EQ(length(p.result), 1);
    CreateTabStmt* t = (CreateTabStmt*)lfirst(p.result);
    EXPECT_STREQ(((ColumnDef*)lfirst(t->elements))->collate, "GBK_BIN");
}

// Covers state words written after the column list, which refer to constraints by name or by kind,
// and the two ORGANIZATION forms.
TEST_F(DdlGrammar, ConstraintStatesAndExternalOrganisation) {
    CreateTabStmt* s =
        create_table("CREATE TABLE T (A INT) CONSTRAINT C1 DISABLE NOVALIDATE EXCEPTIONS INTO EX CASCADE "
                     "PRIMARY KEY UNIQUE (A, B) ENABLE");
    ASSERT_TRUE(s);
    // The text has no separators between the groups: a new one starts at CONSTRAINT, PRIMARY KEY
    // or UNIQUE, and the state words that follow belong to it. That gives three entries here.
    ASSERT_EQ(length(s->constraint_props), 3);
    ConstraintProp* c = (ConstraintProp*)nth(0, s->constraint_props);
    // 0 marks a reference by name. PRIMARY KEY and UNIQUE use 5 and 6, the same numbers as contype
    // in column constraints.
    EXPECT_EQ(c->which, 0);
    EXPECT_STREQ(c->name, "C1");
    EXPECT_EQ(c->enabled, 0);
    EXPECT_EQ(c->validate, 0);
    EXPECT_STREQ(c->exceptions_table, "EX");
    EXPECT_EQ(c->cascade, 1);
    c = (ConstraintProp*)nth(1, s->constraint_props);
    EXPECT_EQ(c->which, 5);
    // PRIMARY KEY has no state words of its own here, so it gets the defaults, enabled and
    // validated. The DISABLE NOVALIDATE of the group before does not carry over.
    EXPECT_EQ(c->enabled, 1);
    EXPECT_EQ(c->validate, 1);
    c = (ConstraintProp*)nth(2, s->constraint_props);
    EXPECT_EQ(c->which, 6);
    EXPECT_EQ(names(c->columns), "A,B");

    s = create_table("CREATE TABLE T (A INT) ORGANIZATION EXTERNAL (TYPE LDR DEFAULT DIR D1 ACCESS PARAMETERS "
                     "(RECORDS DELIMITED BY X'0d0A' FIELDS TERMINATED BY '|' BADFILE 'b' DISCORDFILE 'd' "
                     "LOGFILE 'l' MISSING FIELD VALUES ARE NULL) LOCATION '/x/f.csv')");
    ASSERT_TRUE(s);
    PhysiProp* p = s->physical;
    EXPECT_EQ(p->external, 1);
    EXPECT_STREQ(p->file_type, "LDR");
    EXPECT_STREQ(p->default_dir, "D1");
    // The delimiter was given as a hex literal with mixed-case digits. The node holds the decoded
    // bytes, 0D and 0A, not the digits as text.
    EXPECT_STREQ(p->record_delimiter, "\r\n");
    EXPECT_STREQ(p->field_terminator, "|");
    EXPECT_STREQ(p->bad_file, "b");
    EXPECT_STREQ(p->discard_file, "d");
    EXPECT_STREQ(p->log_file, "l");
    EXPECT_STREQ(p->location, "/x/f.csv");
    EXPECT_NE(p->missing_value, nullptr);
    s = create_table("CREATE TABLE T (A INT) ORGANIZATION HEAP");
    EXPECT_EQ(s->physical->external, 0);
    EXPECT_EQ(s->physical->location, nullptr);
}

TEST_F(DdlGrammar, CreateTableAsSelect) {
    // IF NOT EXISTS is kept (a table that exists then leaves the statement with nothing to do).
    SelectStmt* s = as<SelectStmt>(parse1("CREATE TABLE IF NOT EXISTS T2 AS SELECT A FROM T"), T_SelectStmt);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->create_if_not_exists, 1);
    Node* n = parse1("CREATE GLOBAL TEMPORARY TABLE S.T2 (X, Y) AS SELECT A, B FROM T");
    s = as<SelectStmt>(n, T_SelectStmt);
    ASSERT_TRUE(s);
    EXPECT_STREQ(s->create_table, "S.T2");
    EXPECT_EQ(s->create_temp, 2);
    EXPECT_EQ(s->create_if_not_exists, 0);
    ASSERT_EQ(length(s->create_columns), 2);
    ColumnDef* x = as<ColumnDef>((Node*)lfirst(s->create_columns), T_ColumnDef);
    EXPECT_STREQ(x->name, "X");
    // The column list of this form gives names only, so the ColumnDef nodes have no type and no
    // position. The types can only come from the query.
    EXPECT_EQ(x->type, nullptr);
    EXPECT_EQ(x->span.end_off, 0);
    // A set operation: the first plain SELECT carries the table.
    s = as<SelectStmt>(parse1("CREATE TABLE T2 AS SELECT A FROM T UNION SELECT B FROM U"), T_SelectStmt);
    ASSERT_TRUE(s && s->setop == 1);
    EXPECT_EQ(s->create_table, nullptr);
    // The table hangs on the left branch, not on the set operation at the top. Code that looks for
    // create_table must go down the left side first.
    EXPECT_STREQ(s->left->create_table, "T2");
    EXPECT_EQ(s->left->create_columns, nullptr);
    std::vector<int> errs;
    parse1("CREATE TABLE T2 AS SELECT * INTO X FROM T", &errs);
    // The statement names two targets, the created table and the INTO list, which is refused with
    // 215.
    EXPECT_EQ(errs, std::vector<int>{215});
}

// ---------------------------------------------------------------- ALTER TABLE and the rest
TEST_F(DdlGrammar, AlterTableForms) {
    // wait is -2 without a clause, -1 for a bare WAIT, 0 for NOWAIT and otherwise the number
    // given. keep_index defaults to 0 for DROP CONSTRAINT but to 1 for ENABLE and DISABLE, so the
    // explicit words matter in opposite directions. operations is a bit set: DELETE, TRIGGER and
    // VACUUM give 8 | 512 | 1024 = 1544.
    struct {
        const char* tail;
        int kind, cascade, keep_index, wait, operations;
        const char* partition;
    } cases[] = {
        {"DROP CONSTRAINT CK", 3, 0, 0, -2, 0, nullptr},
        {"DROP CONSTRAINT CK KEEP INDEX CASCADE", 3, 1, 1, -2, 0, nullptr},
        {"ENABLE CONSTRAINT CK", 4, 0, 1, -2, 0, nullptr},
        {"ENABLE CONSTRAINT CK DROP INDEX", 4, 0, 0, -2, 0, nullptr},
        {"DISABLE CONSTRAINT CK, CK2 RESTRICT NOWAIT", 5, 0, 1, 0, 0, nullptr},
        {"MODIFY CONSTRAINT CK DISABLE CASCADE KEEP INDEX", 2, 1, 1, -2, 0, nullptr},
        {"ENABLE SELECT, INSERT", 10, 0, 0, -2, 5, nullptr},
        {"DISABLE DELETE, TRIGGER, VACUUM WAIT", 11, 0, 0, -1, 8 | 512 | 1024, nullptr},
        {"DROP PARTITION P1 WAIT 7", 8, 0, 0, 7, 0, "P1"},
        {"TRUNCATE PARTITION P2", 9, 0, 0, -2, 0, "P2"},
        {"SET ONLINE", 12, 0, 0, -2, 0, nullptr},
        {"SET OFFLINE", 13, 0, 0, -2, 0, nullptr},
        {"SET PARTITION P ONLINE", 14, 0, 0, -2, 0, "P"},
        {"SET PARTITION P OFFLINE", 15, 0, 0, -2, 0, "P"},
        {"REBUILD HEAP", 16, 0, 0, -2, 0, nullptr},
        {"SET SLOW MODIFY ON", 17, 0, 0, -2, 0, nullptr},
        {"SET SLOW MODIFY OFF", 18, 0, 0, -2, 0, nullptr},
        {"SET CACHE OFF", 20, 0, 0, -2, 0, nullptr},
        {"REOPEN", 21, 0, 0, -2, 0, nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.tail);
        AlterTableStmt* s = as<AlterTableStmt>(parse1(std::string("ALTER TABLE S.T ") + k.tail), T_AlterTableStmt);
        ASSERT_TRUE(s);
        EXPECT_STREQ(s->table, "S.T");
        EXPECT_EQ(s->sub_kind, k.kind);
        EXPECT_EQ(s->cascade, k.cascade);
        EXPECT_EQ(s->keep_index, k.keep_index);
        EXPECT_EQ(s->wait, k.wait);
        EXPECT_EQ(s->operations, k.operations);
        // Both sides go through str because most rows have no partition. Two nulls then compare
        // equal by their text and not by pointer.
        EXPECT_EQ(str(s->partition), str(k.partition));
    }
    // MODIFY CONSTRAINT keeps its constraint and every state word.
    AlterTableStmt* s = as<AlterTableStmt>(parse1("ALTER TABLE T MODIFY CONSTRAINT CK ENABLE"), T_AlterTableStmt);
    EXPECT_EQ(names(s->constraints), "CK");
    EXPECT_EQ(s->enable, 1);
    // Validation is on unless NOVALIDATE is written, so ENABLE alone gives enable 1 and validate
    // 1.
    EXPECT_EQ(s->validate, 1);
    EXPECT_EQ(s->exceptions, nullptr);
    s = as<AlterTableStmt>(parse1("ALTER TABLE T MODIFY CONSTRAINT CK DISABLE NOVALIDATE EXCEPTIONS INTO S.E CASCADE"),
                           T_AlterTableStmt);
    EXPECT_EQ(s->enable, 0);
    EXPECT_EQ(s->validate, 0);
    EXPECT_STREQ(s->exceptions, "S.E");
    EXPECT_EQ(s->cascade, 1);
    s = as<AlterTableStmt>(parse1("ALTER TABLE T DROP CONSTRAINT A, B"), T_AlterTableStmt);
    EXPECT_EQ(names(s->constraints), "A,B");
    s = as<AlterTableStmt>(parse1("ALTER TABLE T OWNER TO U1"), T_AlterTableStmt);
    EXPECT_EQ(s->sub_kind, 6);
    EXPECT_STREQ(s->new_owner, "U1");
    s = as<AlterTableStmt>(parse1("ALTER TABLE T ADD PARTITION P3 VALUES LESS THAN (10, 20)"), T_AlterTableStmt);
    EXPECT_EQ(s->sub_kind, 7);
    // bound_kind is 1 for VALUES LESS THAN and 2 for VALUES, so the value list can be read as a
    // range bound or as list members without looking up the table. ALTER INDEX uses the same two
    // codes and leaves 0 for forms without a bound.
    EXPECT_EQ(s->bound_kind, 1);
    EXPECT_EQ(length(s->parti_values), 2);
    s = as<AlterTableStmt>(parse1("ALTER TABLE T ADD PARTITION P3 VALUES (1)"), T_AlterTableStmt);
    EXPECT_EQ(s->bound_kind, 2);
    s = as<AlterTableStmt>(parse1("ALTER TABLE T DROP PARTITION P REBUILD GLOBAL INDEX"), T_AlterTableStmt);
    EXPECT_EQ(s->rebuild_global_index, 1);
    s = as<AlterTableStmt>(parse1("ALTER TABLE T SET CACHE BY (A, B)"), T_AlterTableStmt);
    EXPECT_EQ(s->sub_kind, 19);
    // SET CACHE BY is kind 19 and fills cache_keys, whereas SET CACHE OFF is a kind of its own,
    // 20, and not an empty key list.
    EXPECT_EQ(names(s->cache_keys), "A,B");
}

// ADD, MODIFY and DROP may be combined in one statement. They share sub_kind 0 and fill three
// separate lists, so a consumer must check each list and not stop at the first one that is filled.
TEST_F(DdlGrammar, AlterTableColumns) {
    AlterTableStmt* s = as<AlterTableStmt>(
        parse1("ALTER TABLE T ADD COLUMN C INT, CONSTRAINT CK CHECK (C > 0) MODIFY (D BIGINT, E SET DEFAULT NULL) "
               "DROP COLUMN F, G CASCADE FORCE NOWAIT"),
        T_AlterTableStmt);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->sub_kind, 0);
    // The new column and the named CHECK are both in add_columns, so its entries need a tag check
    // before a cast.
    EXPECT_EQ(length(s->add_columns), 2);
    ASSERT_EQ(length(s->alter_columns), 2);
    // alter_columns mixes node types: a change of type arrives as a ColumnDef, a change of default
    // or nullness as an AlterColumnItem.
    EXPECT_EQ(nodeTag((Node*)nth(0, s->alter_columns)), T_ColumnDef);
    AlterColumnItem* i = as<AlterColumnItem>((Node*)nth(1, s->alter_columns), T_AlterColumnItem);
    EXPECT_EQ(i->action, 0);
    EXPECT_STREQ(i->column, "E");
    // SET DEFAULT NULL leaves default_expr null, so only action tells it from DROP DEFAULT: 0 is
    // set, 1 is drop.
    EXPECT_EQ(i->default_expr, nullptr);
    EXPECT_EQ(names(s->drop_columns), "F,G");
    EXPECT_EQ(s->cascade, 1);
    EXPECT_EQ(s->force, 1);
    EXPECT_EQ(s->wait, 0);

    // Different spellings fall together: SET NOT NULL and SET NOTNULL are action 2, while SET
    // NULL, DROP NOT NULL and DROP NOTNULL are action 3. DEFAULT works without SET, and ON NULL
    // then raises default_on_null to 1.
    struct {
        const char* item;
        int action, on_null;
        bool has_default;
    } cases[] = {
        {"A SET DEFAULT 5", 0, 0, true},  {"A DEFAULT ON NULL 0", 0, 1, true}, {"A DROP DEFAULT", 1, 0, false},
        {"A SET NOT NULL", 2, 0, false},  {"A SET NOTNULL", 2, 0, false},      {"A SET NULL", 3, 0, false},
        {"A DROP NOT NULL", 3, 0, false}, {"A DROP NOTNULL", 3, 0, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.item);
        s = as<AlterTableStmt>(parse1(std::string("ALTER TABLE T ALTER COLUMN ") + k.item), T_AlterTableStmt);
        ASSERT_TRUE(s);
        i = as<AlterColumnItem>((Node*)lfirst(s->alter_columns), T_AlterColumnItem);
        EXPECT_EQ(i->action, k.action);
        EXPECT_EQ(i->default_on_null, k.on_null);
        EXPECT_EQ(i->default_expr != nullptr, k.has_default);
    }
}

TEST_F(DdlGrammar, TruncateFlashbackRenameCommentCheck) {
    TruncateStmt* t = as<TruncateStmt>(parse1("TRUNCATE TABLE S.T WAIT 3"), T_TruncateStmt);
    EXPECT_STREQ(t->table, "S.T");
    EXPECT_EQ(t->wait, 3);
    t = as<TruncateStmt>(parse1("TRUNCATE T"), T_TruncateStmt);
    EXPECT_EQ(t->wait, -2);

    FlashBackStmt* f = as<FlashBackStmt>(parse1("FLASHBACK TABLE T TO BEFORE DROP RENAME TO T2"), T_FlashBackStmt);
    EXPECT_EQ(f->kind, 1);
    EXPECT_STREQ(f->table, "T");
    EXPECT_STREQ(f->new_name, "T2");
    EXPECT_GT(f->span.end_off, 0);

    RenameStmt* r = as<RenameStmt>(parse1("ALTER TABLE T RENAME TO T2"), T_RenameStmt);
    // A null old_name is what marks a rename of the table itself. The COLUMN form fills it, here
    // with A, and yields the same node type.
    EXPECT_EQ(r->old_name, nullptr);
    EXPECT_STREQ(r->new_name, "T2");
    r = as<RenameStmt>(parse1("ALTER TABLE T RENAME COLUMN A TO B CASCADE"), T_RenameStmt);
    EXPECT_STREQ(r->old_name, "A");
    EXPECT_STREQ(r->new_name, "B");
    EXPECT_EQ(r->cascade, 1);

    // DATABASE LINK and DATABASE begin alike, so the row pair checks that the longer object kind
    // is recognised (12) and the shorter one still works (1). A column name keeps its table and
    // schema in one dotted string.
    struct {
        const char* sql;
        int obj_type;
        const char* name;
    } cases[] = {
        {"COMMENT ON TABLE S.T IS 'x'", 5, "S.T"},      {"COMMENT ON COLUMN S.T.A IS 'x'", 6, "S.T.A"},
        {"COMMENT ON DATABASE LINK L IS 'x'", 12, "L"}, {"COMMENT ON DATABASE D IS 'x'", 1, "D"},
        {"COMMENT ON UNDO SEGMENT U IS 'x'", 3, "U"},   {"COMMENT ON JOB J IS 'x'", 22, "J"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.sql);
        CommentStmt* c = as<CommentStmt>(parse1(k.sql), T_CommentStmt);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->obj_type, k.obj_type);
        EXPECT_STREQ(c->name, k.name);
        EXPECT_STREQ(c->comment, "x");
        EXPECT_GT(c->span.end_off, 0);
    }
    CheckTabStmt* ck = as<CheckTabStmt>(parse1("CHECK TABLE T, S.U"), T_CheckTabStmt);
    EXPECT_EQ(names(ck->tables), "T,S.U");
}

TEST_F(DdlGrammar, DropForms) {
    // Public and private synonyms differ by kind, 16 and 15, although CREATE SYNONYM records the
    // same difference in an is_public field. SNAPSHOT is another word for MATERIALIZED VIEW and
    // gives the same 17. RESTRICT reads as cascade 0, just like writing nothing.
    struct {
        const char* sql;
        int kind, cascade;
        uint8_t if_exists, keep_table;
        const char* name;
    } cases[] = {
        {"DROP TABLE IF EXISTS T CASCADE", 4, 1, 1, 0, "T"},
        {"DROP TABLE S.T RESTRICT", 4, 0, 0, 0, "S.T"},
        {"DROP SEQUENCE Q CASCADE", 5, 1, 0, 0, "Q"},
        {"DROP VIEW V", 6, 0, 0, 0, "V"},
        {"DROP INDEX S.I", 8, 0, 0, 0, "S.I"},
        {"DROP TRIGGER TR", 10, 0, 0, 0, "TR"},
        {"DROP DATABASE LINK L", 14, 0, 0, 0, "L"},
        {"DROP SYNONYM SY", 15, 0, 0, 0, "SY"},
        {"DROP PUBLIC SYNONYM SY", 16, 0, 0, 0, "SY"},
        {"DROP MATERIALIZED VIEW M KEEP TABLE", 17, 0, 0, 1, "M"},
        {"DROP SNAPSHOT M", 17, 0, 0, 0, "M"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.sql);
        DropStmt* d = as<DropStmt>(parse1(k.sql), T_DropStmt);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->obj_kind, k.kind);
        EXPECT_EQ(d->cascade, k.cascade);
        EXPECT_EQ(d->if_exists, k.if_exists);
        EXPECT_EQ(d->keep_table, k.keep_table);
        EXPECT_STREQ(d->name, k.name);
        EXPECT_GT(d->span.end_off, 0);
    }
}

// ---------------------------------------------------------------- indexes
TEST_F(DdlGrammar, CreateIndex) {
    IndexStmt* s = as<IndexStmt>(parse1("CREATE UNIQUE INDEX I ON T (A DESC, UPPER(B))"), T_IndexStmt);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->unique, 1);
    ASSERT_EQ(length(s->elems), 2);
    IndexElem* a = (IndexElem*)nth(0, s->elems);
    IndexElem* b = (IndexElem*)nth(1, s->elems);
    EXPECT_STREQ(a->name, "A");
    EXPECT_EQ(a->desc, 1);
    EXPECT_EQ(a->args, nullptr);
    // For an expression key, name holds the function and args its arguments. A plain column leaves
    // args null, so args is what tells the column A from a call like UPPER(B).
    EXPECT_STREQ(b->name, "UPPER");
    EXPECT_EQ(length(b->args), 1);
    // -1 says that neither scope word was written. LOCAL is 0 and GLOBAL is 1, so the value must
    // not be tested as a boolean.
    EXPECT_EQ(s->parti_scope, -1);
    EXPECT_STREQ(s->index_type, "DEFAULT");
    // No clause gives 1 and 0: the first number defaults to 1, while 0 in the second means that it
    // was not given. PARALLEL 3 accordingly gives 3 and 0.
    EXPECT_EQ(s->parallel, 1);
    EXPECT_EQ(s->parallel_b, 0);
    EXPECT_EQ(s->wait, -2);
    // Only the indexes CREATE TABLE makes for its keys are primary or unlogged.
    EXPECT_EQ(s->primary, 0);
    EXPECT_EQ(s->nologging, 0);

    s = as<IndexStmt>(parse1("CREATE INDEX I ON T (A) PARALLEL 4, 2"), T_IndexStmt);
    EXPECT_EQ(s->parallel, 4);
    EXPECT_EQ(s->parallel_b, 2);
    std::vector<int> errs;
    parse1("CREATE INDEX I ON T (A) PARALLEL 70000, 2", &errs);
    EXPECT_EQ(errs, std::vector<int>{73});  // a half that does not fit is refused, not cut
    s = as<IndexStmt>(parse1("CREATE INDEX I ON T (A) PARALLEL 3 NOWAIT"), T_IndexStmt);
    EXPECT_EQ(s->parallel, 3);
    EXPECT_EQ(s->parallel_b, 0);
    EXPECT_EQ(s->wait, 0);
    // PARALLEL is a keyword only before a number: bare, it is a name, which the statement
    // refuses, so no text gives the tree of a bare PARALLEL (which has no text either).
    for (const char* bare : {"CREATE INDEX I ON T (A) PARALLEL", "CREATE INDEX I ON T (A) PARALLEL NOWAIT",
                             "BEGIN CREATE INDEX I ON T (A) PARALLEL; END"}) {
        clear_error_slot();
        Parsed p = parse(bare);
        // The three texts may be refused in different ways, by a return code, a raised error or a
        // queued one. The check accepts any of these and does not fix which.
        EXPECT_TRUE(p.rc != 0 || p.raised || !queued_numbers().empty()) << bare;
        clear_error_slot();
    }

    s = as<IndexStmt>(parse1("CREATE INDEX I ON S.T (A) INDEXTYPE IS FULLTEXT USING LEXER 'l1' FOR EVERY 10 VOCABLE "
                             "USING VOCABLE TABLE 'v' USING LEXER 'l2' USING FILTER 'f' LOCAL ONLINE"),
                      T_IndexStmt);
    EXPECT_STREQ(s->table, "S.T");
    EXPECT_STREQ(s->index_type, "FULLTEXT");
    // USING LEXER is written twice and the later value replaces the first, so l2 remains. The text
    // options may stand in any order between the index type and the scope.
    EXPECT_STREQ(s->lexer, "l2");
    EXPECT_STREQ(s->vocable_table, "v");
    EXPECT_STREQ(s->filter, "f");
    EXPECT_EQ(s->vocable_every, 10);
    EXPECT_EQ(s->parti_scope, 0);
    EXPECT_EQ(s->online, 1);

    s = as<IndexStmt>(parse1("CREATE INDEX I ON T (A, B) GLOBAL PARTITION BY HASH (A) PARTITIONS 4 "
                             "SUBPARTITION BY HASH (B) SUBPARTITIONS 2 OFFLINE"),
                      T_IndexStmt);
    EXPECT_EQ(s->parti_scope, 1);
    ASSERT_TRUE(s->partitioning && s->subpartitioning);
    EXPECT_EQ(s->partitioning->parti_num, 4);
    EXPECT_EQ(s->subpartitioning->parti_num, 2);
    EXPECT_EQ(s->online, 0);
}

TEST_F(DdlGrammar, AlterIndexReindexExtend) {
    // ADD PARTITION and SLOW MODIFY use the sub_kind numbers of ALTER TABLE (7, 17 and 18). RENAME
    // is 22 and stays an AlterIndexStmt, unlike the table rename, which becomes a RenameStmt.
    struct {
        const char* sql;
        int kind, bound_kind, wait;
        const char* new_name;
    } cases[] = {
        {"ALTER INDEX S.I ADD PARTITION P VALUES (1)", 7, 2, -2, nullptr},
        {"ALTER INDEX I ADD PARTITION P VALUES LESS THAN (10) NOWAIT", 7, 1, 0, nullptr},
        {"ALTER INDEX I SLOW MODIFY ON", 17, 0, -2, nullptr},
        {"ALTER INDEX I SLOW MODIFY OFF WAIT", 18, 0, -1, nullptr},
        {"ALTER INDEX I RENAME TO J", 22, 0, -2, "J"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.sql);
        AlterIndexStmt* s = as<AlterIndexStmt>(parse1(k.sql), T_AlterIndexStmt);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->sub_kind, k.kind);
        EXPECT_EQ(s->bound_kind, k.bound_kind);
        EXPECT_EQ(s->wait, k.wait);
        EXPECT_EQ(str(s->new_name), str(k.new_name));
    }
    // The star form asks for the indexes of a table: scope becomes 2 and the name is stored
    // without its ".*". With a PARTITION clause the scope is 1.
    ReindexStmt* r = as<ReindexStmt>(parse1("REINDEX T.*"), T_ReindexStmt);
    EXPECT_EQ(r->scope, 2);
    EXPECT_STREQ(r->name, "T");
    r = as<ReindexStmt>(parse1("REINDEX S.I PARTITION P FORCE FAST ONLINE PARALLEL 2, 5 WAIT 1"), T_ReindexStmt);
    EXPECT_EQ(r->scope, 1);
    EXPECT_STREQ(r->name, "S.I");
    EXPECT_STREQ(r->partition, "P");
    EXPECT_EQ(r->force, 1);
    EXPECT_EQ(r->fast, 1);
    EXPECT_EQ(r->online, 1);
    EXPECT_EQ(r->parallel, 2);
    EXPECT_EQ(r->parallel_b, 5);
    EXPECT_EQ(r->wait, 1);
    ExtendStmt* e = as<ExtendStmt>(parse1("EXTEND INDEX I WHERE A > 1"), T_ExtendStmt);
    EXPECT_STREQ(e->index, "I");
    EXPECT_NE(e->where, nullptr);
}

// ---------------------------------------------------------------- views
TEST_F(DdlGrammar, Views) {
    // create_mode is a pair of bits, 1 for OR REPLACE and 2 for FORCE, so both together give 3.
    // NOFORCE is the default spelled out and adds nothing.
    struct {
        const char* head;
        int mode;
    } modes[] = {
        {"CREATE", 0},       {"CREATE NOFORCE", 0},          {"CREATE OR REPLACE", 1}, {"CREATE OR REPLACE NOFORCE", 1},
        {"CREATE FORCE", 2}, {"CREATE OR REPLACE FORCE", 3},
    };
    for (const auto& k : modes) {
        SCOPED_TRACE(k.head);
        ViewStmt* v = as<ViewStmt>(parse1(std::string(k.head) + " VIEW V AS SELECT 1"), T_ViewStmt);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->create_mode, k.mode);
    }
    ViewStmt* v =
        as<ViewStmt>(parse1("CREATE VIEW S.V (X, Y) AS SELECT A, B FROM T WITH CHECK OPTION COMMENT 'c'"), T_ViewStmt);
    EXPECT_STREQ(v->name, "S.V");
    EXPECT_EQ(names(v->columns), "X,Y");
    // CHECK OPTION is 2 and READ ONLY is 1. The trailing COMMENT goes to the view and not to the
    // query in front of it.
    EXPECT_EQ(v->view_option, 2);
    EXPECT_STREQ(v->comment, "c");
    EXPECT_GT(v->span.end_off, 0);
    v = as<ViewStmt>(parse1("CREATE VIEW V AS SELECT A FROM T WITH READ ONLY"), T_ViewStmt);
    EXPECT_EQ(v->view_option, 1);
    // A joined table becomes SELECT * FROM it; in parentheses it takes the alias.
    v = as<ViewStmt>(parse1("CREATE VIEW V AS (T1 JOIN T2 ON T1.A = T2.A) J"), T_ViewStmt);
    ASSERT_TRUE(v && v->query);
    ASSERT_EQ(length(v->query->targets), 1);
    NameRef* star = (NameRef*)((TargetItem*)lfirst(v->query->targets))->expr;
    EXPECT_STREQ(star->name, "*");
    EXPECT_EQ(v->query->parallel, 1);
    EXPECT_EQ(v->query->wait, -2);  // no wait clause, not NOWAIT
    JoinNode* j = as<JoinNode>((Node*)lfirst(v->query->from), T_JoinedTable);
    ASSERT_TRUE(j && j->alias);
    EXPECT_STREQ(j->alias->name, "J");
    v = as<ViewStmt>(parse1("CREATE VIEW V AS T1 NATURAL JOIN T2"), T_ViewStmt);
    j = as<JoinNode>((Node*)lfirst(v->query->from), T_JoinedTable);
    EXPECT_EQ(j->natural, 1);
}

TEST_F(DdlGrammar, MaterializedViews) {
    // refresh is a sum of bits: ON COMMIT 1, FAST 16, COMPLETE 32, WITH ROWID 256. FORCE, ON
    // DEMAND and WITH PRIMARY KEY add 0, so writing them out equals leaving them out. FAST ON
    // COMMIT WITH ROWID is therefore 16 + 1 + 256 = 273.
    struct {
        const char* clause;
        int refresh;
    } refresh[] = {
        {"", 0},
        {"REFRESH FORCE", 0},
        {"REFRESH FORCE WITH PRIMARY KEY", 0},
        {"REFRESH FORCE ON DEMAND", 0},
        {"REFRESH FORCE ON DEMAND WITH ROWID", 256},
        {"REFRESH FORCE ON COMMIT", 1},
        {"REFRESH FORCE ON COMMIT WITH ROWID", 257},
        {"REFRESH FAST", 16},
        {"REFRESH FAST WITH ROWID", 272},
        {"REFRESH FAST ON DEMAND WITH ROWID", 272},
        {"REFRESH FAST ON COMMIT", 17},
        {"REFRESH FAST ON COMMIT WITH PRIMARY KEY", 17},
        {"REFRESH FAST ON COMMIT WITH ROWID", 273},
        {"REFRESH COMPLETE", 32},
        {"REFRESH COMPLETE WITH ROWID", 288},
    };
    for (const auto& k : refresh) {
        SCOPED_TRACE(k.clause);
        CreateMViewStmt* m = as<CreateMViewStmt>(
            parse1(std::string("CREATE MATERIALIZED VIEW M ") + k.clause + " AS SELECT A FROM T"), T_MViewStmt);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->refresh, k.refresh);
    }
    std::vector<int> errs;
    parse1("CREATE MATERIALIZED VIEW M REFRESH FORCE WITH ROWID AS SELECT 1", &errs);
    // For FORCE, WITH ROWID is accepted only after ON DEMAND or ON COMMIT. FAST and COMPLETE take
    // it directly, as the rows above show.
    EXPECT_EQ(errs, std::vector<int>{1009});

    CreateMViewStmt* m = as<CreateMViewStmt>(
        parse1("CREATE MATERIALIZED VIEW M REFRESH FAST ON COMMIT WITH ROWID PERIOD 2 HOUR AS SELECT A FROM T"),
        T_MViewStmt);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->refresh, 273);
    // The period is stored in seconds whatever the unit, so 2 HOUR becomes 2 * 3600 = 7200.
    // Without a START WITH clause the start time is the text NOW.
    EXPECT_EQ(m->period, 7200);
    EXPECT_STREQ(m->start_time, "NOW");
    EXPECT_GT(m->span.end_off, 0);
    ASSERT_NE(m->physical, nullptr);

    // Factors are 86400 for DAY, 60 for MINUTE and 1 for SECOND, so 3 DAY is 259200. An omitted
    // clause gives 0, which readers must take as no period.
    struct {
        const char* period;
        int seconds;
    } periods[] = {{"PERIOD 3 DAY", 259200}, {"PERIOD 5 MINUTE", 300}, {"PERIOD 7 SECOND", 7}, {"", 0}};
    for (const auto& k : periods) {
        SCOPED_TRACE(k.period);
        m = as<CreateMViewStmt>(parse1(std::string("CREATE SNAPSHOT M ") + k.period + " AS SELECT 1"), T_MViewStmt);
        EXPECT_EQ(m->period, k.seconds);
    }
    parse1("CREATE SNAPSHOT M PERIOD 100000 DAY AS SELECT 1", &errs);
    // 100000 days are 8,640,000,000 seconds, about twice what 32 bits can hold.
    EXPECT_EQ(errs, std::vector<int>{73});  // beyond 32 bits: refused, not wrapped

    m = as<CreateMViewStmt>(parse1("CREATE MATERIALIZED VIEW S.M ON PREBUILT TABLE WITH REDUCED PRECISION (X) "
                                   "ORGANIZATION HEAP BUILD IMMEDIATE START WITH '2024-01-01' "
                                   "ENABLE GLOBAL QUERY REWRITE AS SELECT A FROM T COMMENT 'mv'"),
                            T_MViewStmt);
    EXPECT_STREQ(m->name, "S.M");
    // ON PREBUILT TABLE alone is 1 and WITH REDUCED PRECISION raises it to 2. rewrite works the
    // same way, 1 for ENABLE QUERY REWRITE and 2 with GLOBAL.
    EXPECT_EQ(m->prebuilt, 2);
    EXPECT_EQ(names(m->columns), "X");
    EXPECT_EQ(m->build, 1);
    EXPECT_STREQ(m->start_time, "2024-01-01");
    EXPECT_EQ(m->rewrite, 2);
    EXPECT_STREQ(m->comment, "mv");
    m = as<CreateMViewStmt>(parse1("CREATE MATERIALIZED VIEW M ON PREBUILT TABLE ENABLE QUERY REWRITE AS SELECT 1"),
                            T_MViewStmt);
    EXPECT_EQ(m->prebuilt, 1);
    EXPECT_EQ(m->rewrite, 1);
}

// ---------------------------------------------------------------- sequences, synonyms, links
std::string seq_options(List* l) {
    std::string s;
    for (List* c = l; c; c = c->next) {
        SeqOption* o = (SeqOption*)lfirst(c);
        s += "(" + std::to_string(o->code) + "," + str(o->value) + ")";
    }
    return s;
}

TEST_F(DdlGrammar, Sequences) {
    // Values stay text, which lets DEFAULT, ON, -1.5 and 9223372036854775807 pass unchanged, and a
    // quoted '7' loses its quotes. Options are not merged: NOCYCLE NO CYCLE leaves two entries
    // with code 8. NOCACHE is the one negative form with a value, giving "(10,1)".
    struct {
        const char* sql;
        const char* options;
    } cases[] = {
        {"CREATE SEQUENCE S INCREMENT BY -2 NOCACHE", "(1,-2)(10,1)"},
        {"CREATE SEQUENCE S", ""},
        {"CREATE SEQUENCE S START WITH 5 MAXVALUE 9223372036854775807 MINVALUE -1.5 CYCLE CACHE 20 ORDER",
         "(6,5)(2,9223372036854775807)(4,-1.5)(7,(null))(9,20)(11,(null))"},
        {"CREATE SEQUENCE S NOMAXVALUE NOMINVALUE NOCYCLE NO CYCLE NOORDER",
         "(3,(null))(5,(null))(8,(null))(8,(null))(12,(null))"},
        {"CREATE SEQUENCE S START WITH DEFAULT CACHE '7' INCREMENT BY -2147483648", "(6,DEFAULT)(9,7)(1,-2147483648)"},
        {"ALTER SEQUENCE S INCREMENT BY 5 MAXVALUE ON", "(1,5)(2,ON)"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.sql);
        Node* n = parse1(k.sql);
        ASSERT_TRUE(n);
        // Whatever is not a CreateSeqStmt is cast to AlterSeqStmt without a check, so rows in this
        // table must be one of these two statements.
        List* opts = IsA(n, T_CreateSeqStmt) ? ((CreateSeqStmt*)n)->options : ((AlterSeqStmt*)n)->options;
        EXPECT_EQ(seq_options(opts), k.options);
    }
    CreateSeqStmt* s = as<CreateSeqStmt>(parse1("CREATE SEQUENCE X.S CACHE 2 COMMENT 'sq'"), T_CreateSeqStmt);
    EXPECT_STREQ(s->name, "X.S");
    EXPECT_STREQ(s->comment, "sq");
}

TEST_F(DdlGrammar, SynonymsAndLinks) {
    CreateSynonymStmt* s =
        as<CreateSynonymStmt>(parse1("CREATE OR REPLACE PUBLIC SYNONYM SY FOR S.T"), T_CreateSynonymStmt);
    EXPECT_EQ(s->create_mode, 1);
    EXPECT_EQ(s->is_public, 1);
    EXPECT_STREQ(s->name, "SY");
    EXPECT_STREQ(s->target, "S.T");
    s = as<CreateSynonymStmt>(parse1("CREATE SYNONYM S.SY FOR T"), T_CreateSynonymStmt);
    EXPECT_EQ(s->is_public, 0);
    EXPECT_STREQ(s->name, "S.SY");

    CreateLinkStmt* l = as<CreateLinkStmt>(
        parse1("CREATE OR REPLACE PUBLIC DATABASE LINK L FOR 'ombu' CONNECT TO 'db@h:5138' USER U IDENTIFIED BY 'pw'"),
        T_CreateLinkStmt);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->is_public, 1);
    // The FOR clause is optional and its text is stored as written. Without it link_kind is null,
    // as the next statement shows.
    EXPECT_STREQ(l->link_kind, "ombu");
    EXPECT_STREQ(l->name, "L");
    EXPECT_STREQ(l->connect, "db@h:5138");
    EXPECT_STREQ(l->user, "U");
    EXPECT_STREQ(l->password, "pw");
    l = as<CreateLinkStmt>(parse1("CREATE DATABASE LINK L CONNECT TO 'db' USER U IDENTIFIED BY TIGER"),
                           T_CreateLinkStmt);
    EXPECT_EQ(l->is_public, 0);
    EXPECT_EQ(l->link_kind, nullptr);
    // The password may be a quoted literal or a bare word, and the node holds it in plain form
    // either way. Redaction applies to the request text, not to the tree.
    EXPECT_STREQ(l->password, "TIGER");
    l = as<CreateLinkStmt>(parse1("CREATE DATABASE LINK L CONNECT TO 'db' USER U"), T_CreateLinkStmt);
    EXPECT_EQ(l->password, nullptr);
}

// The link password never reaches a log in clear: the request text the server keeps is
// redacted after the parse, and also when the parse fails after the password.
TEST_F(DdlGrammar, LinkCredentialsAreRedacted) {
    struct {
        const char* sql;
        const char* want;
    } cases[] = {
        {"CREATE DATABASE LINK L CONNECT TO 'db@h:1' USER U IDENTIFIED BY 'se''cret'",
         "CREATE DATABASE LINK L CONNECT TO 'db@h:1' USER U IDENTIFIED BY ***"},
        {"create public database link l connect to 'x' user u identified by tiger",
         "create public database link l connect to 'x' user u identified by ***"},
        {"CREATE DATABASE LINK L CONNECT TO 'x' USER U IDENTIFIED BY 'pw' garbage",
         "CREATE DATABASE LINK L CONNECT TO 'x' USER U IDENTIFIED BY *** garbage"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.sql);
        clear_error_slot();
        // Each parse records the secrets it meets, so they are cleared per row. Otherwise
        // positions from the previous text could be applied to this one.
        clear_sql_secrets();
        LexInfo li;
        lex_init(&li, k.sql, nullptr, true);
        List* result = nullptr;
        try {
            psql_yyparse(&result, &li);
        } catch (const OMEx&) {}
        char out[512];
        int n = redact_cur_sql(k.sql, (int)strlen(k.sql), out, sizeof out);
        // The string is built from the returned length, so the check does not rely on a
        // terminating zero in out. In the first row the doubled quote sits inside the literal, and
        // the whole literal must collapse to one mark.
        EXPECT_EQ(std::string(out, (size_t)n), k.want);
        for (ParseErr* e = me()->parse_errs; e; e = e->next) {
            // Queued error texts are searched too. The fragment is the part behind the doubled
            // quote, so it is found whether the text holds the raw or the unescaped form.
            EXPECT_EQ(strstr(e->text, "cret"), nullptr);
            EXPECT_EQ(strstr(e->text, "tiger"), nullptr);
        }
    }
}

// ---------------------------------------------------------------- domains
TEST_F(DdlGrammar, Domains) {
    CreateDomainStmt* d = as<CreateDomainStmt>(
        parse1("CREATE GLOBAL DOMAIN S.D AS VARCHAR(10) NOT NULL DEFAULT NULL CONSTRAINT C CHECK (VALUE <> '') "
               "NULL COMMENT 'dm'"),
        T_CreateDomainStmt);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->is_global, 1);
    EXPECT_STREQ(d->name, "S.D");
    EXPECT_STREQ(d->comment, "dm");
    ASSERT_NE(d->type, nullptr);
    ASSERT_EQ(length(d->constraints), 4);
    // The expected contype values in source order, NOT NULL, DEFAULT, CHECK, NULL, with the
    // numbers that column constraints use. NOT NULL and a later NULL are both kept, so the grammar
    // does not settle the contradiction.
    int kinds[] = {2, 3, 4, 1};
    for (int i = 0; i < 4; i++) {
        ConstraintDef* c = (ConstraintDef*)nth(i, d->constraints);
        EXPECT_EQ(c->contype, kinds[i]);
        EXPECT_EQ(c->enabled, 1);
    }
    EXPECT_EQ(((ConstraintDef*)nth(1, d->constraints))->expr, nullptr);
    EXPECT_STREQ(((ConstraintDef*)nth(2, d->constraints))->name, "C");
    EXPECT_GT(d->span.end_off, 0);
    d = as<CreateDomainStmt>(parse1("CREATE LOCAL DOMAIN D INT"), T_CreateDomainStmt);
    EXPECT_EQ(d->is_global, 0);

    const int cascade = psql_token_code("CASCADE"), restrict_ = psql_token_code("RESTRICT");
    // behavior stores the token number of the keyword and not a small code of its own. The two
    // numbers are pinned because a change in the token numbering would silently change the value
    // in the tree.
    EXPECT_EQ(cascade, 297);
    EXPECT_EQ(restrict_, 509);
    // Adding or dropping a constraint without a behavior word yields RESTRICT, 509, while forms
    // that take no such word leave 0. SET NULL and DROP NOT NULL share action 4. OWNER TO is the
    // one row here whose node has no position.
    struct {
        const char* tail;
        int action, behavior;
        const char* constraint_name;
        bool positioned;
    } cases[] = {
        {"SET DEFAULT 5", 1, 0, nullptr, true},
        {"DROP DEFAULT", 2, 0, nullptr, true},
        {"SET NOT NULL", 3, 0, nullptr, true},
        {"SET NULL", 4, 0, nullptr, true},
        {"DROP NOT NULL", 4, 0, nullptr, true},
        {"ADD CHECK (VALUE > 1)", 5, 509, nullptr, true},
        {"ADD CONSTRAINT C1 CHECK (VALUE > 1) CASCADE", 5, 297, "C1", true},
        {"DROP CONSTRAINT C1 CASCADE", 6, 297, "C1", true},
        {"DROP CONSTRAINT C1", 6, 509, "C1", true},
        {"OWNER TO U", 7, 0, nullptr, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.tail);
        AlterDomainStmt* a = as<AlterDomainStmt>(parse1(std::string("ALTER DOMAIN D ") + k.tail), T_AlterDomainStmt);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->action, k.action);
        EXPECT_EQ(a->behavior, k.behavior);
        EXPECT_EQ(str(a->constraint_name), str(k.constraint_name));
        EXPECT_EQ(a->span.end_off > 0, k.positioned);
        // Only ADD brings a constraint node of its own, and its name must agree with
        // constraint_name, including both being null when the CHECK is unnamed.
        if (k.action == 5) {
            ASSERT_NE(a->constraint, nullptr);
            EXPECT_EQ(a->constraint->contype, 4);
            EXPECT_EQ(a->constraint->enabled, 1);
            EXPECT_EQ(str(a->constraint->name), str(k.constraint_name));
        }
    }
    DropDomainStmt* dd = as<DropDomainStmt>(parse1("DROP DOMAIN D"), T_DropDomainStmt);
    EXPECT_EQ(dd->behavior, 509);
    dd = as<DropDomainStmt>(parse1("DROP DOMAIN D CASCADE"), T_DropDomainStmt);
    EXPECT_EQ(dd->behavior, 297);
}

// ---------------------------------------------------------------- triggers
TEST_F(DdlGrammar, Triggers) {
    CreateTrigStmt* t = as<CreateTrigStmt>(
        parse1("CREATE OR REPLACE TRIGGER S.TR BEFORE INSERT OR DELETE ON S.T BEGIN NULL; END"), T_CreateTrigStmt);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->create_mode, 1);
    EXPECT_STREQ(t->name, "S.TR");
    EXPECT_STREQ(t->table, "S.T");
    EXPECT_STREQ(t->language, "PLSQL");
    EXPECT_STREQ(t->object_kind, "TABLE_OR_VIEW");
    // timing is 1 for BEFORE, 2 for INSTEAD OF and 4 for AFTER. events adds INSERT 1, UPDATE 2,
    // DELETE 4 and LOGON 8, so INSERT OR DELETE is 5.
    EXPECT_EQ(t->timing, 1);
    EXPECT_EQ(t->events, 5);
    // Without a FOR clause the trigger fires per statement, stored as 2. FOR EACH ROW is 1.
    EXPECT_EQ(t->for_each, 2);
    EXPECT_EQ(length(t->body), 1);
    EXPECT_EQ(t->handlers, nullptr);
    EXPECT_GT(t->span.end_off, 0);

    t = as<CreateTrigStmt>(
        parse1("CREATE TRIGGER TR AFTER UPDATE OF A, B OR INSERT ON T REFERENCING OLD AS O NEW AS N FOR EACH ROW "
               "WHEN (N.A > 0) COMMENT 'tr' DECLARE X INT; BEGIN X := 1; EXCEPTION WHEN OTHERS THEN NULL; END TR"),
        T_CreateTrigStmt);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->timing, 4);
    EXPECT_EQ(t->events, 3);
    // The column list belongs to UPDATE only, even though OR INSERT follows it. The parentheses
    // around the list are optional, as the INSTEAD OF statement shows.
    EXPECT_EQ(names(t->update_columns), "A,B");
    EXPECT_STREQ(t->new_alias, "N");
    EXPECT_STREQ(t->old_alias, "O");
    EXPECT_EQ(t->for_each, 1);
    EXPECT_NE(t->when_cond, nullptr);
    EXPECT_STREQ(t->comment, "tr");
    EXPECT_EQ(length(t->decls), 1);
    EXPECT_EQ(length(t->body), 1);
    EXPECT_EQ(length(t->handlers), 1);

    t = as<CreateTrigStmt>(
        parse1("CREATE TRIGGER TR INSTEAD OF UPDATE OF (A) OR DELETE ON V FOR STATEMENT BEGIN NULL; END"),
        T_CreateTrigStmt);
    EXPECT_EQ(t->timing, 2);
    EXPECT_EQ(t->events, 6);
    EXPECT_EQ(names(t->update_columns), "A");

    t = as<CreateTrigStmt>(parse1("CREATE TRIGGER TR AFTER LOGON ON DATABASE BEGIN NULL; END"), T_CreateTrigStmt);
    ASSERT_TRUE(t);
    EXPECT_STREQ(t->object_kind, "DATABASE");
    EXPECT_EQ(t->timing, 4);
    EXPECT_EQ(t->events, 8);
    // A LOGON trigger hangs on the database, so table is null and object_kind must be read first.
    EXPECT_EQ(t->table, nullptr);

    // Naming an event twice queues 580, also when the two UPDATE parts list different columns. The
    // name after END may leave out the schema, so TR closes S.TR, but a schema that is given must
    // match, so X.TR queues 579.
    struct {
        const char* sql;
        std::vector<int> errors;
    } errs[] = {
        {"CREATE TRIGGER TR BEFORE INSERT OR UPDATE OF A OR UPDATE OF B ON T BEGIN NULL; END", {580}},
        {"CREATE TRIGGER TR BEFORE DELETE OR DELETE ON T BEGIN NULL; END", {580}},
        {"CREATE TRIGGER S.TR BEFORE DELETE ON T BEGIN NULL; END TR", {}},
        {"CREATE TRIGGER S.TR BEFORE DELETE ON T BEGIN NULL; END X.TR", {579}},
        {"CREATE TRIGGER TR AFTER LOGON ON DATABASE BEGIN NULL; END TR2", {579}},
    };
    for (const auto& k : errs) {
        SCOPED_TRACE(k.sql);
        std::vector<int> got;
        Node* n = parse1(k.sql, &got);
        EXPECT_EQ(got, k.errors);
        // Both errors are queued without stopping the parse, so the trigger node is returned even
        // for the refused rows.
        EXPECT_NE(n, nullptr);
    }
    // 579 names the trigger and the end name.
    clear_error_slot();
    parse("CREATE TRIGGER S.TR BEFORE DELETE ON T BEGIN NULL; END X.TR");
    ASSERT_EQ(queued_errors().size(), 1u);
    EXPECT_NE(queued_errors()[0].find("S.TR"), std::string::npos);
    EXPECT_NE(queued_errors()[0].find("X.TR"), std::string::npos);
}

// Both trigger forms mark the thread once their FOR clause (LOGON form: ON DATABASE) is
// read, before the WHEN condition and the body; nothing in a later parse clears the mark,
// and the mark changes no later parse.
TEST_F(DdlGrammar, TriggerRulesMarkTheThread) {
    struct {
        const char* sql;
        uint8_t flag;
    } cases[] = {
        {"CREATE TRIGGER TR BEFORE INSERT ON T FOR EACH ROW WHEN (NEW.A > 0) BEGIN NULL; END", 1},
        {"CREATE TRIGGER TR AFTER LOGON ON DATABASE BEGIN NULL; END", 1},
        {"CREATE TRIGGER TR BEFORE INSERT ON T WHEN (", 1},  // failed in WHEN: set before it
        {"CREATE TRIGGER TR AFTER LOGON ON DATABASE COMMENT", 1},
        {"CREATE TRIGGER TR BEFORE INSERT ON", 0},  // failed before the FOR clause
        {"CREATE TRIGGER TR AFTER LOGON ON", 0},
        {"DROP TRIGGER TR", 0},
        {"ALTER TRIGGER TR DISABLE", 0},
        {"BEGIN COMMIT; END", 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.sql);
        // Since no parse resets the mark, a row that expects 0 would fail after a trigger row
        // without this line.
        me()->in_trigger = 0;
        clear_error_slot();
        // The result is ignored on purpose: several rows are cut short, and only the mark they
        // leave behind matters.
        parse(k.sql);
        EXPECT_EQ(me()->in_trigger, k.flag);
    }
    // A later statement parse leaves the mark as it is and reads the same either way.
    const char* later = "BEGIN COMMIT; INSERT INTO T VALUES (1); END";
    // The block is parsed once with the mark off and once with it on. Two body entries, COMMIT and
    // INSERT, are expected both times, and the mark must keep the value set beforehand.
    for (uint8_t flag : {0, 1}) {
        me()->in_trigger = flag;
        Node* n = parse1(later);
        ASSERT_TRUE(n && IsA(n, T_ProcDef));
        EXPECT_EQ(length(((ProcDef*)n)->body), 2);
        EXPECT_EQ(me()->in_trigger, flag);
    }
    me()->in_trigger = 0;
}

// ---------------------------------------------------------------- statement level
TEST_F(DdlGrammar, DefinitionsInBlocksAndTheDmlKeywordFlag) {
    // Definition statements stand inside procedural blocks too.
    Node* n = parse1("BEGIN TRUNCATE TABLE T; ALTER TABLE T ENABLE INSERT; DROP VIEW V; END");
    ASSERT_TRUE(n && IsA(n, T_ProcDef));
    List* body = ((ProcDef*)n)->body;
    ASSERT_EQ(length(body), 3);
    EXPECT_EQ(nodeTag((Node*)nth(0, body)), T_TruncateStmt);
    EXPECT_EQ(nodeTag((Node*)nth(1, body)), T_AlterTableStmt);
    EXPECT_EQ(nodeTag((Node*)nth(2, body)), T_DropStmt);
    // The keyword filter's span that a SELECT or INSERT opened ends with the statement.
    for (const char* sql :
         {"CREATE TABLE T2 AS SELECT A FROM T", "ALTER TABLE T DISABLE INSERT, UPDATE", "CREATE VIEW V AS SELECT 1"}) {
        SCOPED_TRACE(sql);
        // The lexer state is set up by hand because dml_keyword has to be read from it after the
        // parse, which the node-returning helpers do not allow.
        LexInfo li;
        lex_init(&li, sql, nullptr, false);
        List* result = nullptr;
        ASSERT_EQ(psql_yyparse(&result, &li), 0);
        EXPECT_EQ(li.dml_keyword, 0);
    }
    // Three statements, the middle one broken: the third is still read.
    clear_error_slot();
    Parsed p = parse("DROP TABLE A; CREATE TABLE B (; DROP TABLE C");
    // Recovery resumes at the semicolon, so the list holds the two DROP statements, and the broken
    // CREATE TABLE leaves only its queued error. The length of the list alone does not tell which
    // statement was lost.
    EXPECT_EQ(length(p.result), 2);
    EXPECT_FALSE(queued_errors().empty());
}

}  // namespace
