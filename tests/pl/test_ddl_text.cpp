// test_ddl_text.cpp: the CREATE TABLE and CREATE INDEX texts regenerated from the catalog:
// their exact layout, the type texts, and the round trip (the text run again after the
// object is dropped gives the same catalog and the same text again); names and comments
// holding quotes stay inside their quoting.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "catalog/schema_objects/domain.h"
#include "catalog/schema_objects/sequence.h"
#include "catalog/seams/anal_objs.h"
#include "core/containers/xstring.h"
#include "crypto/encryptor.h"
#include "harness/encryptor_dir.h"
#include "pl/ddl_text.h"
#include "stmt/ddl_alter_fixture.h"
#include "storage/fulltext/vocable.h"
#include "storage/heap/ov_store.h"
#include "storage/table/table.h"

namespace {

// Large-object stores format a bitmap that table storage will own; a no-op here.
void no_bmp(Store*) {}
// Freeing of overflow blocks stays the real one, so dropping a table with large-object columns
// still goes through the storage code; just the bitmap step is replaced.
const OvStoreOps lob_ops = {ov_store_ops_default.free_ov_blks, no_bmp};

// Tables are made by running real statements, then their text is read back from the catalog. The
// helpers copy that text into a std::string inside the committed block, so a test can compare it
// later without depending on how long the generated buffer lives.
struct DdlTextTest : AlterDdlTest {
    void start() override {
        AlterDdlTest::start();
        // ov_store_ops is a global pointer, so TearDown must put the default back or later tests
        // in the same program would run with the no-op bitmap step.
        ov_store_ops = &lob_ops;
    }
    void TearDown() override {
        ov_store_ops = &ov_store_ops_default;
        AlterDdlTest::TearDown();
    }
    // table2sql of a table, as a string.
    std::string ddl(const char* name, bool placeholder = false, bool qualified = false) {
        std::string out;
        committed([&] {
            Table* t = table(name);
            // ASSERT_NE leaves just the lambda. For a missing table ddl() records the failure and
            // returns an empty string, so the caller's comparison fails too instead of table2sql
            // getting a null table.
            ASSERT_NE(t, nullptr) << name;
            const char* text = table2sql(t, placeholder, qualified);
            size_t n = strlen(text);
            // strlen stops at the first NUL, which is text[n]; the byte after it must be the
            // second. A text ended by a single NUL would be caught here.
            EXPECT_EQ(text[n + 1], 0) << "two NUL bytes end the text";
            out = text;
        });
        return out;
    }
    // index2sql of a table, "<null>" when it gave none; the count into *count.
    std::string idx_ddl(const char* name, int* count = nullptr, bool placeholder = false) {
        std::string out;
        committed([&] {
            // Starts at -1 so that a null text with the count left unset fails the check below:
            // the text is null but n is not 0.
            int n = -1;
            const char* text = index2sql(table(name), placeholder, n);
            EXPECT_EQ(text == nullptr, n == 0) << "null exactly when nothing was written";
            if (count) *count = n;
            out = text ? text : "<null>";
        });
        return out;
    }
    // Returns the error code because a gtest ASSERT cannot be used in a function that returns a
    // value. Callers wrap the call in ASSERT_EQ to stop their test, while the EXPECT here has
    // already reported the statement and the error text.
    int run_ok(const std::string& sql) {
        int e = run(sql.c_str());
        EXPECT_EQ(e, 0) << sql << "\n" << _curr_thd->err_text;
        return e;
    }
    // Creates the table, takes its text, drops it, runs the text and compares the text
    // of the table it made with the first.
    void round_trip(const char* create, const char* name) {
        // Failures below are reported with the statement that led to them, since many tables go
        // through this one helper. The ASSERTs leave round_trip alone, not the calling test. The
        // remade table is left in place, so a test may still read it by name but must use a new
        // name for its next table.
        SCOPED_TRACE(create);
        ASSERT_EQ(run_ok(create), 0);
        const std::string first = ddl(name);
        ASSERT_EQ(run_ok(std::string("DROP TABLE ") + name), 0);
        ASSERT_EQ(run_ok(first), 0);
        // This proves that the text is stable, not that it is complete: a clause missing from the
        // first text would be missing from the second as well and the two would still agree. The
        // tests with exact layouts cover that side.
        EXPECT_EQ(ddl(name), first);
    }
};

TEST_F(DdlTextTest, OneColumnTableHasTheExactLayout) {
    ASSERT_EQ(run_ok("CREATE TABLE T1 (A INTEGER)"), 0);
    // PCTFREE and COPY NUMBER are written although the statement gave neither, so the text does
    // not depend on the defaults in force when it is run again.
    EXPECT_EQ(ddl("T1"), "CREATE TABLE \"T1\" (\n\"A\" INTEGER\n)\nPCTFREE 15\nCOPY NUMBER 1\n;\n");
    // the qualified form names the schema; the placeholder form only "%s"
    EXPECT_EQ(ddl("T1", false, true).substr(0, 32), "CREATE TABLE \"SYSDBA\".\"T1\" (\n\"A\"");
    // Both flags are set here and the placeholder wins: a single %s stands for the whole name,
    // with no quotes and no schema.
    EXPECT_EQ(ddl("T1", true, true).substr(0, 18), "CREATE TABLE %s (\n");
    // temporary tables say which kind they are
    ASSERT_EQ(run_ok("CREATE LOCAL TEMPORARY TABLE LT (A INTEGER)"), 0);
    EXPECT_EQ(ddl("LT").substr(0, 31), "CREATE LOCAL TEMP TABLE \"LT\" (\n");
    ASSERT_EQ(run_ok("DROP TABLE LT"), 0);
    committed([&] {
        // A copy of the descriptor is changed, not the loaded table, which the catalog goes on
        // using. The copy is shallow and shares the columns with T1, so just its own plain fields
        // may be altered.
        Table global = *table("T1");
        global.temp_type = 2;
        EXPECT_EQ(std::string(table2sql(&global, false, false)).substr(0, 32), "CREATE GLOBAL TEMP TABLE \"T1\" (\n");
    });
}

TEST_F(DdlTextTest, ColumnsConstraintsAndStorageClauses) {
    ASSERT_EQ(run_ok("CREATE TABLE PARENT (ID INTEGER PRIMARY KEY, K1 INTEGER, K2 INTEGER, UNIQUE (K1, K2))"), 0);
    ASSERT_EQ(run_ok("CREATE TABLE C1 (A INTEGER NOT NULL, B VARCHAR(20) DEFAULT 'x' COMMENT 'it''s', "
                     "C NUMERIC(10,2), D CHAR(4), E INTEGER, "
                     "CONSTRAINT CK1 CHECK (A > 0), "
                     "CONSTRAINT FK1 FOREIGN KEY (E) REFERENCES PARENT(ID) MATCH FULL ON DELETE CASCADE, "
                     "CONSTRAINT FK2 FOREIGN KEY (A, E) REFERENCES PARENT(K1, K2)) "
                     "PCTFREE 20 COMPRESS COMMENT 'table''s'"),
              0);
    const std::string t = ddl("C1");
    // The text has its own order: foreign keys come before the check, although CK1 was declared
    // first. Constraints follow the last column on the same line, actions that were not given are
    // written as NO ACTION, and the check is rebuilt from its expression, so A > 0 comes back as
    // ("A") > (0). The double spaces are part of the layout.
    EXPECT_EQ(t,
              "CREATE TABLE \"C1\" (\n"
              "\"A\" INTEGER NOT NULL ,\n"
              "\"B\" VARCHAR(20) DEFAULT 'x' COMMENT 'it''s',\n"
              "\"C\" NUMERIC(10,2),\n"
              "\"D\" CHAR(4),\n"
              "\"E\" INTEGER, CONSTRAINT\"FK1\" FOREIGN KEY (\"E\") REFERENCES "
              "\"PARENT\"(\"ID\") MATCH FULL  ON UPDATE NO ACTION  ON DELETE CASCADE  NOT DEFERRABLE  INITIALLY "
              "IMMEDIATE , CONSTRAINT\"FK2\" FOREIGN KEY (\"A\",\"E\") REFERENCES \"PARENT\"(\"K1\",\"K2\")  ON UPDATE "
              "NO ACTION  ON DELETE NO ACTION  NOT DEFERRABLE  INITIALLY IMMEDIATE , CONSTRAINT\"CK1\" "
              "CHECK((\"A\") > (0))\n"
              ")\n"
              "PCTFREE 20\nCOPY NUMBER 1\nCOMPRESS\n COMMENT 'table''s'\n;\n");
    // The keys of PARENT were declared without names, yet the text names its constraints. The name
    // is therefore part of what the round trip below has to reproduce.
    EXPECT_NE(ddl("PARENT").find(", CONSTRAINT\""), std::string::npos) << ddl("PARENT");
    // the child drops first, so that the parent can be made again before it
    const std::string parent = ddl("PARENT");
    ASSERT_EQ(run_ok("DROP TABLE C1"), 0);
    ASSERT_EQ(run_ok("DROP TABLE PARENT"), 0);
    ASSERT_EQ(run_ok(parent), 0);
    EXPECT_EQ(ddl("PARENT"), parent);
    ASSERT_EQ(run_ok(t), 0);
    EXPECT_EQ(ddl("C1"), t);
}

TEST_F(DdlTextTest, EveryTypeFamilyRoundTrips) {
    // Many types appear both bare and with a precision, since the two take different texts, as
    // TIME and TIME(3) do. The exact spellings are checked in TypeTextsByTypeAndPrecisionWord;
    // here the point is that the statement parser accepts what is written.
    round_trip("CREATE TABLE TY (B BOOLEAN, I1 TINYINT, I2 SMALLINT, I4 INTEGER, I8 BIGINT, N NUMERIC, "
               "N2 NUMERIC(12), N3 NUMERIC(12,3), R4 FLOAT, R8 DOUBLE, D DATE, TM TIME, TM2 TIME(3), "
               "TZ TIME WITH TIME ZONE, DT DATETIME, DT3 DATETIME(3), TS TIMESTAMP, DTZ DATETIME WITH TIME ZONE, "
               "C CHAR, C10 CHAR(10), V VARCHAR, V10 VARCHAR(10), BI BINARY(8), BV BINARY, "
               "CL CLOB, BL BLOB, G GUID, IY INTERVAL YEAR(2), IYM INTERVAL YEAR(3) TO MONTH, "
               "ID INTERVAL DAY(2), IDS INTERVAL DAY(2) TO SECOND(3), IDS0 INTERVAL DAY(4) TO SECOND, "
               "IHM INTERVAL HOUR(2) TO MINUTE, IS2 INTERVAL SECOND(2,4))",
               "TY");
}

TEST_F(DdlTextTest, KeysDefaultsIdentityAndPartitionsRoundTrip) {
    // The default is an expression, 40 + 2, and B is unique both alone and together with C, so the
    // text has to keep two keys apart that share a column.
    round_trip("CREATE TABLE K1 (A INTEGER PRIMARY KEY, B VARCHAR(10) NOT NULL UNIQUE, C INTEGER DEFAULT 40 + 2, "
               "D DATE, UNIQUE (B, C), CHECK (C < 1000))",
               "K1");
    // The unqualified text writes the sequence's current value as the start. No row is inserted
    // between the two texts, so both carry the same number.
    round_trip("CREATE TABLE ID1 (A BIGINT IDENTITY(5, 2), B INTEGER)", "ID1");
    // the ON NULL modes of defaults are written as the statement reads them
    round_trip("CREATE TABLE ON1 (A INTEGER DEFAULT ON NULL FOR INSERT ONLY 7, "
               "B INTEGER DEFAULT ON NULL FOR INSERT AND UPDATE 8, C INTEGER DEFAULT ON NULL 9)",
               "ON1");
    // Reads the table that round_trip left behind. B was not declared NOT NULL, but with this
    // default mode the text says so, followed by two spaces.
    EXPECT_NE(ddl("ON1").find("\"B\" INTEGER NOT NULL  DEFAULT ON NULL FOR INSERT AND UPDATE 8,\n"), std::string::npos)
        << ddl("ON1");
    round_trip("CREATE TABLE R1 (A INTEGER, B INTEGER) PARTITION BY RANGE(A) PARTITIONS "
               "(P0 VALUES LESS THAN(10), P1 VALUES LESS THAN(100), P2 VALUES LESS THAN(MAXVALUES)) "
               "SUBPARTITION BY LIST(B) SUBPARTITIONS (S0 VALUES(1), S1 VALUES(2), S2 VALUES(OTHERVALUES))",
               "R1");
    // Hash subpartitions have names and no VALUES clause, while list partitions need one, so one
    // statement exercises both forms.
    round_trip("CREATE TABLE L1 (A INTEGER, B VARCHAR(8)) PARTITION BY LIST(B) PARTITIONS "
               "(PA VALUES('a'), PB VALUES('b'), PC VALUES(OTHERVALUES)) SUBPARTITION BY HASH(A) SUBPARTITIONS (H0, H1)",
               "L1");
    round_trip("CREATE TABLE H1 (A INTEGER, B INTEGER) PARTITION BY HASH(B) PARTITIONS (Q0, Q1, Q2)", "H1");
    round_trip("CREATE TABLE IV (D DATE, A INTEGER) PARTITION BY RANGE(D) INTERVAL 1 MONTH PARTITIONS "
               "(P0 VALUES LESS THAN('2026-01-01'))",
               "IV");
}

TEST_F(DdlTextTest, PartitionClausesHaveTheExactLayout) {
    ASSERT_EQ(run_ok("CREATE TABLE R2 (A INTEGER, B INTEGER) PARTITION BY RANGE(A) PARTITIONS "
                     "(P0 VALUES LESS THAN(10), P1 VALUES LESS THAN(MAXVALUES)) "
                     "SUBPARTITION BY LIST(B) SUBPARTITIONS (S0 VALUES(1), S1 VALUES(2), S2 VALUES(OTHERVALUES))"),
              0);
    const std::string t = ddl("R2");
    // The expected piece starts with the bracket closing the column list and ends with PCTFREE,
    // which also fixes the place of the partition clauses: after the columns and before the
    // storage clauses.
    const std::string want =
        ")\nPARTITION BY RANGE(\"A\") PARTITIONS(\n\"P0\" VALUES LESS THAN(10),\n\"P1\" VALUES LESS "
        "THAN(MAXVALUES)\n)\nSUBPARTITION BY LIST(\"B\") SUBPARTITIONS(\n\"S0\" VALUES(1),\n\"S1\" VALUES(2),\n\"S2\" "
        "VALUES(OTHERVALUES)\n)\nPCTFREE";
    EXPECT_NE(t.find(want), std::string::npos) << t;
    ASSERT_EQ(run_ok("CREATE TABLE IV2 (D DATE, A INTEGER) PARTITION BY RANGE(D) INTERVAL 2 DAY PARTITIONS "
                     "(P0 VALUES LESS THAN('2026-01-01'))"),
              0);
    EXPECT_NE(ddl("IV2").find("PARTITION BY RANGE(\"D\") INTERVAL 2 DAY PARTITIONS(\n\"P0\""), std::string::npos)
        << ddl("IV2");
    // an unpartitioned table has no partition text at all
    ASSERT_EQ(run_ok("CREATE TABLE NP (A INTEGER)"), 0);
    EXPECT_EQ(ddl("NP").find("PARTITION"), std::string::npos);
}

TEST_F(DdlTextTest, PartitionsAreWrittenInNumberOrderWhateverTheRowOrder) {
    committed([&] {
        uint32_t s0 = index_store(PT), s1 = index_store(PT);
        // The catalog rows are added directly instead of through CREATE TABLE, which lets the test
        // choose the order in which the partition rows are stored.
        add_table(PT, "PT", 2, {{"PARTI_TYPE", 1}, {"PARTI_NUM", 2}}, {{"PARTI_KEY", "\"ID\""}});
        add_two_cols(PT);
        add_obj(DB, PT, "PT");
        // the row of the second partition stored first
        add_parti(PT, 1, "P2", "1000000", {s1});
        add_parti(PT, 0, "P1", "50", {s0});
    });
    const std::string t = ddl("PT");
    // Partition number 0 with bound 50 must come before number 1 with bound 1000000. Written in
    // row order the range bounds would go down instead of up.
    EXPECT_NE(t.find("PARTITIONS(\n\"P1\" VALUES LESS THAN(50),\n\"P2\" VALUES LESS THAN(1000000)\n)\n"),
              std::string::npos)
        << t;
}

TEST_F(DdlTextTest, ADomainsDefaultIsNoTextOfTheColumn) {
    struct Restore {
        // The pointer is saved when the object is made and put back by the destructor, so it is
        // restored even when an ASSERT below leaves the test early. The object must be declared
        // before install_domain_ops() runs, or it would save the changed value.
        const AnalObjsOps* saved = anal_objs_ops;
        ~Restore() { anal_objs_ops = saved; }
    } restore;
    install_domain_ops();  // column types may name domains, as at start
    ASSERT_EQ(run_ok("CREATE DOMAIN QTY AS INTEGER DEFAULT 7"), 0);
    // A has a default just through its domain, B has one of its own. In the text both columns show
    // the base type INTEGER and not the name QTY.
    ASSERT_EQ(run_ok("CREATE TABLE DM (A QTY, B QTY DEFAULT 8)"), 0);
    const std::string t = ddl("DM");
    // the column's own default is written; the domain's is not the column's to write
    EXPECT_EQ(t, "CREATE TABLE \"DM\" (\n\"A\" INTEGER,\n\"B\" INTEGER DEFAULT 8\n)\nPCTFREE 15\nCOPY NUMBER 1\n;\n");
}

TEST_F(DdlTextTest, QuotesInNamesAndCommentsStayInsideTheirQuoting) {
    // a column name and a constraint name that try to close their quotes and add a clause
    ASSERT_EQ(run_ok("CREATE TABLE \"Q\"\"T\" (\"A\"\" INTEGER, X\" INTEGER COMMENT 'é''中', "
                     "CONSTRAINT \"C\"\"K\" CHECK (\"A\"\" INTEGER, X\" > 0)) COMMENT 'x''); DROP TABLE Y; --'"),
              0);
    // The lookup takes the name as stored, with a single quote character; doubling belongs to the
    // SQL text alone.
    const std::string t = ddl("Q\"T");
    // two- and three-byte characters come out as stored, apostrophes doubled
    const std::string head = "CREATE TABLE \"Q\"\"T\" (\n\"A\"\" INTEGER, X\" INTEGER COMMENT 'é''中',";
    EXPECT_EQ(t.substr(0, head.size()), head) << t;
    EXPECT_NE(t.find("CONSTRAINT\"C\"\"K\" CHECK"), std::string::npos) << t;
    // The apostrophe after x is doubled and the closing one stands right before the line end, so
    // the words DROP TABLE Y remain part of the comment's string.
    EXPECT_NE(t.find(" COMMENT 'x''); DROP TABLE Y; --'\n"), std::string::npos) << t;
    // run again it makes the same one table, with the same one column
    ASSERT_EQ(run_ok("DROP TABLE \"Q\"\"T\""), 0);
    ASSERT_EQ(run_ok(t), 0);
    EXPECT_EQ(ddl("Q\"T"), t);
    // Had the quote inside the column name ended it early, X would have become a second column and
    // the count would be 2.
    EXPECT_EQ(table("Q\"T")->field_num, 1);
}

TEST_F(DdlTextTest, AFullStopInsideAQuotedNameIsWrittenAsAFullStop) {
    // the lexer keeps such a full stop as the byte 0x01; the text shows the full stop
    // inside the quotes, and run again it makes the same table and column
    ASSERT_EQ(run_ok("CREATE TABLE \"D.T\" (\"c.d\" INTEGER)"), 0);
    // The table must be looked up by its stored form, with the byte 0x01, whereas the SQL
    // statements in this test use the full stop.
    const std::string t = ddl("D\x01T");
    EXPECT_EQ(t.substr(0, 30), "CREATE TABLE \"D.T\" (\n\"c.d\" INT") << t;
    EXPECT_EQ(t.find('\x01'), std::string::npos) << t;
    ASSERT_EQ(run_ok("DROP TABLE \"D.T\""), 0);
    ASSERT_EQ(run_ok(t), 0);
    EXPECT_EQ(ddl("D\x01T"), t);
    // The literal is split in two because d is a hexadecimal digit: written together, \x01d would
    // be read as one escape. "D\x01T" needs no split, as T is not such a digit.
    committed([&] { EXPECT_STREQ(table("D\x01T")->fields[0].name, "c\x01" "d"); });
}

TEST_F(DdlTextTest, AnEncryptedTableNamesItsEncryptorQuoted) {
    EncryptorDir dir;
    // The encryptor is created under its raw name, with one apostrophe. The statement below and
    // the regenerated text write the same name with the apostrophe doubled.
    committed([] { create_encryptor("e'1", 3, "Key0One", 7); });
    round_trip("CREATE TABLE EN (A INTEGER) ENCRYPT BY 'e''1'", "EN");
    const std::string t = ddl("EN");
    // The clause is the last one before the semicolon. The expected ending is 21 bytes long, line
    // ends included, and is cut from the end of the text, so the storage clauses before it do not
    // matter.
    EXPECT_EQ(t.substr(t.size() - 21), "\nENCRYPT BY 'e''1'\n;\n") << t;
}

// Type texts of hand-made column descriptors (no catalog rows behind them).
TEST_F(DdlTextTest, TypeTextsByTypeAndPrecisionWord) {
    struct Case {
        TypeID id;
        const char* type_name;
        // -1 means that no precision was given. Otherwise it is a plain number for character,
        // binary, time and datetime types, and two packed 16-bit halves for numerics and
        // intervals.
        int32_t prec;
        // Puts VAR before the type name, so CHAR becomes VARCHAR and BINARY becomes VARBINARY. A
        // name that already reads varchar is left as it is, and CLOB does not change.
        bool varying;
        // With 't' a datetime type is written as TIMESTAMP; the other rows use 'n' and keep their
        // type name.
        char ts;
        const char* want;
    };
    // Packs the first number into the high 16 bits and the second into the low 16: w(10, 2) is 10
    // * 65536 + 2 = 655362 and reads NUMERIC(10,2). With a high half of 0 the low half is the
    // precision, so w(0, 7) gives NUMERIC(7). For intervals the high half is the leading precision
    // and a low half of 0 leaves the seconds' precision out.
    auto w = [](int p, int s) { return int32_t(uint32_t(p) << 16 | uint32_t(s)); };
    const Case cases[] = {
        {TYPE_NUM, "NUMERIC", -1, false, 'n', "NUMERIC"},
        {TYPE_NUM, "NUMERIC", w(10, 2), false, 'n', "NUMERIC(10,2)"},
        {TYPE_NUM, "NUMERIC", w(0, 7), false, 'n', "NUMERIC(7)"},
        {TYPE_CHAR, "CHAR", -1, false, 'n', "CHAR"},
        {TYPE_CHAR, "CHAR", 20, true, 'n', "VARCHAR(20)"},
        {TYPE_CHAR, "varchar", 20, true, 'n', "varchar(20)"},
        {TYPE_BIN, "BINARY", 8, true, 'n', "VARBINARY(8)"},
        {TYPE_TIME, "TIME", 3, false, 'n', "TIME(3)"},
        {TYPE_TIMEZ, "TIME WITH TIME ZONE", -1, false, 'n', "TIME WITH TIME ZONE"},
        {TYPE_TIMEZ, "TIME WITH TIME ZONE", 2, false, 'n', "TIME(2) WITH TIME ZONE"},
        {TYPE_DT, "DATETIME", -1, false, 'n', "DATETIME"},
        {TYPE_DT, "DATETIME", 6, false, 't', "TIMESTAMP(6)"},
        {TYPE_DTZ, "DATETIME WITH TIME ZONE", 3, false, 'n', "DATETIME(3) WITH TIME ZONE"},
        {TYPE_DTZ, "DATETIME WITH TIME ZONE", -1, false, 't', "TIMESTAMP WITH TIME ZONE"},
        {TYPE_Y, "INTERVAL YEAR", w(4, 0), false, 'n', "INTERVAL YEAR(4)"},
        {TYPE_Y2M, "INTERVAL YEAR TO MONTH", w(3, 0), false, 'n', "INTERVAL YEAR(3) TO MONTH"},
        {TYPE_D2H, "INTERVAL DAY TO HOUR", w(2, 0), false, 'n', "INTERVAL DAY(2) TO HOUR"},
        {TYPE_D2M, "INTERVAL DAY TO MINUTE", w(2, 0), false, 'n', "INTERVAL DAY(2) TO MINUTE"},
        {TYPE_H2M, "INTERVAL HOUR TO MINUTE", w(5, 0), false, 'n', "INTERVAL HOUR(5) TO MINUTE"},
        {TYPE_D2S, "INTERVAL DAY TO SECOND", w(2, 0), false, 'n', "INTERVAL DAY(2) TO SECOND"},
        {TYPE_D2S, "INTERVAL DAY TO SECOND", w(2, 6), false, 'n', "INTERVAL DAY(2) TO SECOND(6)"},
        {TYPE_H2S, "INTERVAL HOUR TO SECOND", w(3, 1), false, 'n', "INTERVAL HOUR(3) TO SECOND(1)"},
        {TYPE_M2S, "INTERVAL MINUTE TO SECOND", w(3, 0), false, 'n', "INTERVAL MINUTE(3) TO SECOND"},
        {TYPE_S, "INTERVAL SECOND", w(2, 0), false, 'n', "INTERVAL SECOND(2)"},
        {TYPE_S, "INTERVAL SECOND", w(2, 3), false, 'n', "INTERVAL SECOND(2,3)"},
        {TYPE_I4, "INTEGER", w(9, 9), false, 'n', "INTEGER"},
        {TYPE_CLOB, "CLOB", -1, true, 'n', "CLOB"},
    };
    committed([&] {
        for (const Case& c : cases) {
            TType type{};
            type.type_id = c.id;
            // The column under test is the middle one; its two neighbours are copies of it marked
            // as dropped, and nothing of them may show in the text.
            TField f[3]{};
            f[1].name = const_cast<char*>("X");
            f[1].type_name = const_cast<char*>(c.type_name);
            f[1].type = &type;
            f[1].prec = c.prec;
            f[1].varying = c.varying;
            f[1].ts_kind = c.ts;
            // dropped columns, the first and the last, leave no separator behind
            f[0] = f[2] = f[1];
            f[0].deleted = f[2].deleted = 1;
            Table t{};
            t.hdr.obj_id = 0x7ffff0;  // no catalog rows
            t.hdr.db_id = DB;
            // The count includes the dropped columns, so the writer has to pass over them itself.
            t.field_num = 3;
            t.fields = f;
            XString text;
            get_tab_fields(&t, text, true);
            std::vector<char> buf(size_t(text.length) + 1);
            text.copy_to(buf.data());
            // The comparison takes exactly length bytes and so does not rely on a terminator in
            // the buffer. The wanted text is a complete column list with a single column, which
            // would show a stray comma on either side.
            EXPECT_EQ(std::string(buf.data(), size_t(text.length)), std::string(" (\n\"X\" ") + c.want + "\n)\n")
                << c.want;
        }
    });
}

TEST_F(DdlTextTest, IdentityStartsAtTheMinimumOrAtTheCurrentValue) {
    ASSERT_EQ(run_ok("CREATE TABLE ID2 (A INTEGER IDENTITY(5, 3), B INTEGER)"), 0);
    Sequence* q = nullptr;
    committed([&] { q = table("ID2")->fields[0].serial_seq; });
    ASSERT_NE(q, nullptr);
    // The expected numbers are read from the sequence itself, so the test does not fix what a
    // fresh sequence holds. NOT NULL is expected although the statement did not ask for it on the
    // identity column.
    const std::string from_min = "\"A\" INTEGER IDENTITY(" + std::to_string(q->min_value) + ",3) NOT NULL ";
    const std::string from_cur = "\"A\" INTEGER IDENTITY(" + std::to_string(q->current) + ",3) NOT NULL ";
    // Just the qualified form without placeholder starts from the minimum. The plain and the
    // placeholder forms go on from the current value, which keeps a table made from them from
    // giving out numbers already used.
    EXPECT_NE(ddl("ID2", false, true).find(from_min), std::string::npos) << ddl("ID2", false, true);
    EXPECT_NE(ddl("ID2", false, false).find(from_cur), std::string::npos) << ddl("ID2");
    EXPECT_NE(ddl("ID2", true, false).find(from_cur), std::string::npos) << "the placeholder form continues";
    // the unique index made for the lone identity column is no constraint of the text;
    // a unique key of two columns, one of them the identity column, is
    EXPECT_EQ(ddl("ID2").find("CONSTRAINT"), std::string::npos) << ddl("ID2");
    ASSERT_EQ(run_ok("CREATE TABLE ID3 (A INTEGER IDENTITY, B INTEGER, CONSTRAINT U2 UNIQUE (A, B))"), 0);
    EXPECT_NE(ddl("ID3").find(", CONSTRAINT\"U2\" UNIQUE (\"A\",\"B\")"), std::string::npos) << ddl("ID3");
}

TEST_F(DdlTextTest, IndexTextsSkipKeyIndexesAndRoundTrip) {
    ASSERT_EQ(run_ok("CREATE TABLE IX (A INTEGER PRIMARY KEY, B VARCHAR(10), C INTEGER UNIQUE)"), 0);
    int n = -1;
    EXPECT_EQ(idx_ddl("IX", &n), "<null>") << "the key indexes are the constraints'";
    EXPECT_EQ(n, 0);
    ASSERT_EQ(run_ok("CREATE INDEX I1 ON IX(B)"), 0);
    ASSERT_EQ(run_ok("CREATE UNIQUE INDEX I2 ON IX(B DESC, C)"), 0);
    ASSERT_EQ(run_ok("CREATE INDEX \"I\"\"3\" ON IX(C, B) GLOBAL PARTITION BY HASH(C) PARTITIONS (G0, G1)"), 0);
    ASSERT_EQ(run_ok("CREATE INDEX I4 ON IX(B, A) GLOBAL PARTITION BY RANGE(A) PARTITIONS (R0 VALUES LESS THAN(10), "
                     "R1 VALUES LESS THAN(MAXVALUES)) SUBPARTITION BY LIST(B) SUBPARTITIONS (L0 VALUES('a'), "
                     "L1 VALUES(OTHERVALUES))"),
              0);
    // the unique constraint CREATE UNIQUE INDEX registers is the index's text, not the table's
    EXPECT_EQ(ddl("IX").find("IDX_UK"), std::string::npos) << ddl("IX");
    const std::string all = idx_ddl("IX", &n);
    EXPECT_EQ(n, 4);
    // Each index is one line ending in a semicolon. DESC is written but ascending order is not
    // marked, and GLOBAL appears for I1 and I2 although their statements left it out.
    EXPECT_EQ(all,
              "CREATE INDEX \"I1\" ON \"SYSDBA\".\"IX\"(\"B\") INDEXTYPE IS BTREE GLOBAL;\n"
              "CREATE UNIQUE INDEX \"I2\" ON \"SYSDBA\".\"IX\"(\"B\" DESC,\"C\") INDEXTYPE IS BTREE GLOBAL;\n"
              "CREATE INDEX \"I\"\"3\" ON \"SYSDBA\".\"IX\"(\"C\",\"B\") INDEXTYPE IS BTREE GLOBAL PARTITION BY "
              "HASH(\"C\") PARTITIONS (\"G0\",\"G1\");\n"
              "CREATE INDEX \"I4\" ON \"SYSDBA\".\"IX\"(\"B\",\"A\") INDEXTYPE IS BTREE GLOBAL PARTITION BY "
              "RANGE(\"A\") PARTITIONS (\"R0\" VALUES LESS THAN(10),\"R1\" VALUES LESS THAN(MAXVALUES)) SUBPARTITION BY "
              "LIST(\"B\") SUBPARTITIONS (\"L0\" VALUES('a'),\"L1\" VALUES(OTHERVALUES));\n");
    // Here the placeholders replace the schema and the table separately and stay inside quotes,
    // unlike the table text, where one bare %s stands for both.
    EXPECT_EQ(idx_ddl("IX", nullptr, true).substr(0, 40), "CREATE INDEX \"I1\" ON \"%s\".\"%s\"(\"B\") INDE");
    // dropped and made again from the text, the indexes come back the same
    ASSERT_EQ(run_ok("DROP INDEX IX.I1"), 0);
    ASSERT_EQ(run_ok("DROP INDEX IX.I2"), 0);
    ASSERT_EQ(run_ok("DROP INDEX IX.\"I\"\"3\""), 0);
    ASSERT_EQ(run_ok("DROP INDEX IX.I4"), 0);
    EXPECT_EQ(idx_ddl("IX"), "<null>");
    size_t from = 0;
    // Cuts the text at its line ends and runs each piece with its semicolon but without the
    // newline. This works because no name or value in these indexes holds a line end.
    for (size_t at; (at = all.find('\n', from)) != std::string::npos; from = at + 1)
        ASSERT_EQ(run_ok(all.substr(from, at - from)), 0);
    // The indexes are remade in the order of the text, so the whole text can be compared, order
    // included.
    EXPECT_EQ(idx_ddl("IX", &n), all);
    EXPECT_EQ(n, 4);
}

TEST_F(DdlTextTest, IndexKindsValidityAndFullTextOptions) {
    ASSERT_EQ(run_ok("CREATE TABLE FT (A INTEGER, B VARCHAR(100))"), 0);
    std::string out;
    committed([&] {
        Table* t = table("FT");
        // Builds an index descriptor by hand, for kinds and options set directly instead of
        // through CREATE INDEX. The memory is zeroed, so options a case does not set stay off.
        auto make = [&](const char* name, int kind, bool valid) {
            auto* idx = static_cast<Index*>(mc_alloc0(curr_mem(), sizeof(Index)));
            idx->name = name;
            idx->kind = kind;
            idx->valid = valid;
            idx->table = t;
            idx->key_num = 1;
            idx->cols = static_cast<IdxCol*>(mc_alloc0(curr_mem(), sizeof(IdxCol)));
            // Column numbers count from 0, so 1 is B, the column expected in each text below.
            idx->cols[0].field_no = 1;
            return idx;
        };
        VocableTable voc{};
        voc.name = const_cast<char*>("V'1");
        Index* a = make("FA", 2, true);
        a->vocable = &voc;
        a->word_len = 2;  // the vocable table wins
        Index* b = make("FB", 2, true);
        b->word_len = 2;
        Index* c = make("FC", 2, true);
        // FC has both a filter and a lexer, and just the filter is written; FD, with the lexer
        // alone, shows that the lexer is written when there is no filter.
        c->filter = const_cast<char*>("F1");
        c->lexer = const_cast<char*>("L1");
        Index* d = make("FD", 2, true);
        d->lexer = const_cast<char*>("L1");
        Index* e = make("BM", 3, true);
        e->IS_LOCAL = 1;
        e->PARTI_TYPE = 3;  // a local index has no partition clause
        Index* f = make("RT", 1, true);
        // A kind with no name of its own is still written, with DEFAULT in place of the INDEXTYPE
        // clause.
        Index* g = make("ODD", 9, true);
        Index* h = make("BAD", 0, false);
        // These two are valid but are left out because of how their names begin. PRI below carries
        // the primary flag under an ordinary name and is written, without the word UNIQUE, so the
        // flag alone does not leave an index out.
        Index* p = make("PK_IDX_S1", 0, true);
        Index* u = make("UK_IDX_S2", 0, true);
        Index* k = make("PRI", 0, true);
        k->IS_PRIMARY = k->IS_UNIQUE = 1;
        // The hand-made list is hung on the loaded table for this one call and taken off right
        // after it, before the first check, so nothing else sees descriptors that have no catalog
        // rows.
        List* saved = t->indexes;
        List* l = nullptr;
        for (Index* i : {a, b, c, d, e, f, g, h, p, u, k}) l = lappend(l, i);
        t->indexes = l;
        int n = 0;
        const char* text = index2sql(t, false, n);
        t->indexes = saved;
        // Eleven indexes go in and three are left out: BAD, which is not valid, and the two with
        // key index names. The other eight are counted.
        EXPECT_EQ(n, 8);
        out = text ? text : "";
    });
    const std::string on = " ON \"SYSDBA\".\"FT\"(\"B\")";
    EXPECT_EQ(out, "CREATE INDEX \"FA\"" + on + " INDEXTYPE IS FULL_TEXT USING VOCABLE TABLE 'V''1' GLOBAL;\n" +
                       "CREATE INDEX \"FB\"" + on + " INDEXTYPE IS FULL_TEXT FOR EVERY 2 VOCABLE GLOBAL;\n" +
                       "CREATE INDEX \"FC\"" + on + " INDEXTYPE IS FULL_TEXT USING FILTER 'F1' GLOBAL;\n" +
                       "CREATE INDEX \"FD\"" + on + " INDEXTYPE IS FULL_TEXT USING LEXER 'L1' GLOBAL;\n" +
                       "CREATE INDEX \"BM\"" + on + " INDEXTYPE IS BITMAP LOCAL;\n" + "CREATE INDEX \"RT\"" + on +
                       " INDEXTYPE IS RTREE GLOBAL;\n" + "CREATE INDEX \"ODD\"" + on + " DEFAULT GLOBAL;\n" +
                       "CREATE INDEX \"PRI\"" + on + " INDEXTYPE IS BTREE GLOBAL;\n");
}

}  // namespace
