// test_sql_text_roundtrip.cpp: the SQL text printer against the parser: every corpus
// statement of a kind the printer writes is parsed, printed, parsed again and must give
// the same tree; identifiers holding quotes, semicolons or SQL text come back unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "nodes/copy.h"
#include "nodes/explain_text.h"
#include "core/containers/list.h"
#include "nodes/params.h"
#include "nodes/sql_text.h"
#include "parser/deep_compare.h"
#include "parser/parse_test_util.h"
#include "nodes/parse_nodes.h"

namespace {

class SqlTextRoundTrip : public ::testing::Test {
protected:
    void SetUp() override { clear_error_slot(); }
    void TearDown() override { clear_error_slot(); }
};

// The one statement of text, or null (with the reason) when it does not parse cleanly.
Node* one_stmt(const std::string& text, std::string* why) {
    clear_error_slot();
    Parsed p = parse(text);
    if (p.rc != 0 || p.raised) {
        *why = "rc " + std::to_string(p.rc) + " raised " + std::to_string(p.raised);
    } else if (!queued_errors().empty()) {
        *why = queued_errors()[0];
    } else if (length(p.result) != 1) {
        *why = std::to_string(length(p.result)) + " statements";
    } else {
        return (Node*)lfirst(p.result);
    }
    clear_error_slot();
    return nullptr;
}

// The statement kinds the printer writes back.
bool printed_kind(const Node* n) {
    switch (n->tag) {
    case T_SelectStmt:  // CREATE TABLE ... AS too (its first plain SELECT names the table)
    case T_InsertStmt:
    case T_InsertMultiTabStmt:
    case T_UpdateStmt:
    case T_DeleteStmt:
    case T_MergeIntoStmt:
    case T_ViewStmt:
    case T_ExecuteStmt: return true;
    case T_CreProcedureStmt:
    case T_PackDecl:
    case T_PackBody: return true;
    case T_ProcDef:  // an anonymous block
        return reinterpret_cast<const ProcDef*>(n)->name == nullptr;
    default: return false;
    }
}

// Parse, print, parse again: "" when the second tree equals the first, else what differs.
std::string round_trip(const std::string& text, std::string* printed = nullptr) {
    std::string why;
    Node* first = one_stmt(text, &why);
    if (first == nullptr) return "original: " + why;
    std::string out = strof(first);
    if (printed) *printed = out;
    Node* second = one_stmt(out, &why);
    if (second == nullptr) return "printed text does not parse (" + why + "): " + out;
    // The comparison wants a copy on its right (no positions, no shared parts).
    MemCtx* ctx = create_link_mem(g_mem, false);
    Node* copy = clone_node(ctx, second);
    TreeDiff diff;
    diff.node(first, copy, "stmt");
    destroy_mem_ctx(ctx);
    return diff.first.empty() ? "" : diff.first + " in: " + out;
}

TEST_F(SqlTextRoundTrip, EveryPrintedCorpusStatementReadsBackAsTheSameTree) {
    int printed = 0;
    for (const std::string& text : corpus_statements()) {
        std::string why;
        Node* n = one_stmt(text, &why);
        if (n == nullptr || !printed_kind(n)) continue;
        printed++;
        EXPECT_EQ(round_trip(text), "") << text;
    }
    EXPECT_GE(printed, 250);
}

// Every corpus statement that a block accepts, put inside one, reads back as the same
// block; none is refused (850) or written short.
TEST_F(SqlTextRoundTrip, EveryCorpusStatementInsideABlockReadsBack) {
    int inside = 0;
    for (const std::string& text : corpus_statements()) {
        std::string why;
        const std::string body = "BEGIN " + text + "; END";
        if (one_stmt(body, &why) == nullptr) continue;
        inside++;
        std::string result;
        try {
            result = round_trip(body);
        } catch (const OMEx& e) {
            result = "raised " + std::to_string(e.number);
        }
        clear_error_slot();
        EXPECT_EQ(result, "") << body;
    }
    EXPECT_GE(inside, 300);
}

// The EXPLAIN twin writes every parse tree of the corpus too (it records sub-plans only
// for analysed sub-links, so parse trees leave the list and the counter alone).
TEST_F(SqlTextRoundTrip, ExplainTwinWritesEveryCorpusStatement) {
    XVector<VerbScan> subs;
    int counter = 0;
    for (const std::string& text : corpus_statements()) {
        std::string why;
        Node* n = one_stmt(text, &why);
        if (n == nullptr) continue;
        EXPECT_NO_THROW(verb_strof(n, subs, counter)) << text;
    }
    EXPECT_EQ(counter, 0);
    EXPECT_EQ(subs.size(), 0);
}

// Names that hold a double quote, a semicolon, a full stop or a piece of SQL are written
// quoted and come back as the same names, never as more SQL.
TEST_F(SqlTextRoundTrip, AwkwardIdentifiersComeBackUnchanged) {
    const char* cases[] = {
        R"(SELECT "a""b" FROM "t""u")",
        R"(SELECT "x; DROP TABLE t; --" FROM t)",
        R"(SELECT a AS "q"" FROM t WHERE ""1" FROM t)",
        R"(SELECT "a.b" FROM "s"."t.u" x)",
        R"(SELECT * FROM a JOIN b USING ("k"")x") )",
        R"(SELECT * FROM (a JOIN b ON a.x = b.x) "j;k" ("c""1", "c 2"))",
        R"(SELECT * FROM t PARTITION ("p""1", "p;2"))",
        R"(DELETE FROM t WHERE CURRENT OF "cur""s")",
        R"(UPDATE t SET a = 1 WHERE CURRENT OF "c; x")",
        R"(MERGE INTO t USING s "al""ias" ON (t.k = "al""ias".k) WHEN MATCHED THEN UPDATE SET a = 1)",
        R"(SELECT 'it''s' || '"' FROM t)",
        R"(SELECT a FROM t FOR UPDATE OF "t""x"."c;d")",
        R"(WITH "w""1" ("c;") AS (SELECT 1 FROM t) SELECT * FROM "w""1")",
    };
    for (const char* text : cases) {
        std::string out;
        EXPECT_EQ(round_trip(text, &out), "") << text;
    }
}

// Routines and blocks come back statement for statement, names with quotes included.
TEST_F(SqlTextRoundTrip, RoutinesAndBlocksReadBack) {
    const char* cases[] = {
        R"(CREATE OR REPLACE PROCEDURE "p""1"("a;b" IN OUT INT := 1) AUTHID DEFINER IS "x" INT NOT NULL := 2; BEGIN "x" := "a;b"; END)",
        "BEGIN << L >> LOOP EXIT L WHEN X > 3; END LOOP; END",
        "BEGIN FOR I IN REVERSE 1 .. N LOOP CONTINUE L; END FOR; END",
        "BEGIN IF A > 1 THEN NULL; ELSIF A < 0 THEN RETURN; ELSE RAISE E 'm'; END IF; END",
        "BEGIN CASE X WHEN 1 THEN NULL; ELSE GOTO M; END CASE; END",
        "DECLARE CURSOR C(P INT) IS SELECT A FROM T WHERE B = P PARALLEL 2 NOWAIT; BEGIN OPEN C(1); FETCH C BULK COLLECT INTO X LIMIT 5; CLOSE C; END",
        "BEGIN FORALL I IN INDICES OF X BETWEEN 1 AND 5 UPDATE T SET A = X(I); END",
        "BEGIN INSERT INTO T VALUES (1); DELETE FROM T; P(1); EXECUTE IMMEDIATE 'x' USING A; END",
    };
    for (const char* text : cases) EXPECT_EQ(round_trip(text), "") << text;
}

// Statements of a body are written with their own rules; a kind without one raises 850
// rather than leaving an empty statement (the stored routine would read back as another).
TEST_F(SqlTextRoundTrip, BodyStatementsAreWrittenOrRefused) {
    std::string why;
    Node* n = one_stmt("CREATE PROCEDURE p IS BEGIN COMMIT; ? q(1); END", &why);
    ASSERT_NE(n, nullptr) << why;
    EXPECT_EQ(std::string(strof(n)), "CREATE PROCEDURE \"P\" IS BEGIN COMMIT; ? \"Q\"(1); END");
    // The exact text, which prints the same again once read back and gives the same tree.
    const char* const exact[][2] = {
        {"BEGIN DROP DIR '/d''1' ON NODE 2; END", "BEGIN DROP DIR '/d''1' ON NODE 2; END"},
        {"BEGIN ALTER DATABASE D1 RENAME TO D2; ALTER DATABASE D2 TIME ZONE '+08:00'; END",
         "BEGIN ALTER DATABASE \"D1\" RENAME TO \"D2\"; ALTER DATABASE \"D2\" TIME ZONE '+08:00'; END"},
        {"BEGIN ALTER DATABASE D COMMENT 'it''s'; ALTER DATABASE D MAX SIZE 3072 K; END",
         "BEGIN ALTER DATABASE \"D\" COMMENT 'it''s'; ALTER DATABASE \"D\" MAX SIZE 3072 K; END"},
        {"BEGIN ALTER DATABASE D MAX USER NUMBER 5; ALTER DATABASE D MAX CONNECT 6; ALTER DATABASE D MAX JOB 7; END",
         "BEGIN ALTER DATABASE \"D\" MAX USER NUMBER 5; ALTER DATABASE \"D\" MAX CONNECT 6; ALTER DATABASE \"D\" "
         "MAX JOB 7; END"},
    };
    for (const auto& c : exact) {
        n = one_stmt(c[0], &why);
        ASSERT_NE(n, nullptr) << c[0] << ": " << why;
        EXPECT_EQ(std::string(strof(n)), c[1]);
        Node* again = one_stmt(c[1], &why);
        ASSERT_NE(again, nullptr) << c[1] << ": " << why;
        EXPECT_EQ(std::string(strof(again)), c[1]);
        EXPECT_EQ(round_trip(c[0]), "") << c[0];
    }
    const char* written[] = {
        "BEGIN CREATE TABLE T (A INT); END",
        "BEGIN NULL; CREATE INDEX I ON T(A); END",
        "BEGIN IF 1 > 0 THEN GRANT DBA TO U; END IF; END",
        R"(BEGIN CREATE TABLE "t""1" ("a;b" INT CONSTRAINT "c""k" CHECK ("a;b" > 0)); END)",
        R"(BEGIN CREATE INDEX "i;x" ON "s"."t.u" ("a""b", "f"("c"))  INDEXTYPE IS "x.y"; END)",
        R"(BEGIN REVOKE CREATE VIEW IN SCHEMA "s;1" FROM ROLE "r""1", "u.v"; END)",
        R"(BEGIN ANALYZE TABLE "t.1" COMPUTE STATISTICS FOR COLUMNS ("a.b", "c""d"); END)",
        R"(BEGIN ALTER TABLE "t" RENAME COLUMN "a.b" TO "c;d"; GRANT SELECT ("x.y") ON "s"."t" TO "u.v"; END)",
        R"(BEGIN CREATE USER "u;1" IDENTIFIED BY 'a;b''c' DEFAULT ROLE "r.1"; ALTER USER "u;1" RENAME TO "v""2"; END)",
        R"(BEGIN CREATE TABLESPACE "t;s" DATAFILE 'a''b.dbf' SIZE 1 M MAXSIZE UNLIMITED; END)",
        R"(BEGIN CREATE DATABASE LINK "l.1" CONNECT TO 'h;1' USER "u""1" IDENTIFIED BY 'x;y'; END)",
        R"(BEGIN CREATE TRIGGER "s"."t;r" AFTER UPDATE OF ("a.b") ON "t""1" REFERENCING NEW AS "n;1" FOR EACH ROW BEGIN NULL; END; END)",
        R"(BEGIN CREATE DOMAIN "s"."d;1" AS INT CONSTRAINT "c""1" CHECK (VALUE > 0); ALTER DOMAIN "s"."d;1" DROP CONSTRAINT "c""1"; END)",
        "CREATE PROCEDURE P IS BEGIN ALTER TABLE T MODIFY CONSTRAINT C ENABLE; END",
        "CREATE FUNCTION F RETURN INT IS BEGIN CREATE PROFILE PF LIMIT SESSION_PER_USER 2; RETURN 1; END",
        "BEGIN CREATE TABLE T (A INT) PARTITION BY HASH (A) PARTITIONS 4 PCTFREE 10; END",
        "BEGIN CREATE TABLE T (A INT PRIMARY KEY) PRIMARY KEY DISABLE NOVALIDATE; END",
        "BEGIN CREATE TABLE T (A INT) ORGANIZATION EXTERNAL (LOCATION '/data/t.txt'); END",
        R"(BEGIN CREATE PROFILE "p;f" LIMIT CPU_PER_CALL 3; FLASHBACK TABLE "s"."t.1" TO BEFORE DROP RENAME TO "t""2"; END)",
        R"(BEGIN LOAD TABLE "t;1" FROM STREAM RECORDS DELIMITED BY X'FF0A' FIELDS TERMINATED BY ''''; END)",
        R"(BEGIN IMPORT TABLE "t.1" ("a;b", "c""d") FROM SELECT 1, 2 FROM "s"; BACKUP TABLE "s"."t;1" TO '/b''k'; END)",
        "BEGIN DECLARE C CURSOR FOR SELECT A FROM T; CREATE TABLE T2 (X, Y) AS SELECT A, B FROM T; END",
        "CREATE PACKAGE BODY \"k;1\" IS \"g\"\"1\" INT; PROCEDURE \"p.1\" IS BEGIN COMMIT; END; BEGIN NULL; END",
    };

    for (const char* text : written) EXPECT_EQ(round_trip(text), "") << text;
    // A form no text reads back as (a tree built or changed by hand): inside a body the
    // routine is refused, not written short; outside one the statement leaves no text,
    // also when its rule gave up after writing a part of it.
    struct Damage {
        const char* text;
        void (*damage)(Node* stmt);
    };
    const Damage damaged[] = {
        {"LOCK TABLE T IN SHARE MODE", [](Node* n) { reinterpret_cast<LockStmt*>(n)->mode = 9; }},
        {"CREATE PROFILE PF LIMIT SESSION_PER_USER 2",
         [](Node* n) {
             static_cast<ProfileItem*>(lfirst(reinterpret_cast<CreateProfileStmt*>(n)->limits))->resource = 99;
         }},
        {"CREATE TABLE T (A INT) PCTFREE 10",
         [](Node* n) { reinterpret_cast<CreateTabStmt*>(n)->store_props->zone = -7; }},
        {"RESTORE TABLE T FROM '/b'", [](Node* n) { reinterpret_cast<ImportStmt*>(n)->parallel = -1; }},
    };
    for (const Damage& d : damaged) {
        Node* alone = one_stmt(d.text, &why);
        ASSERT_NE(alone, nullptr) << d.text << ": " << why;
        d.damage(alone);
        EXPECT_EQ(std::string(strof(alone)), "") << d.text;
        for (const std::string& wrapper : {std::string("BEGIN NULL; "), std::string("CREATE PROCEDURE P IS BEGIN ")}) {
            Node* body = one_stmt(wrapper + d.text + "; END", &why);
            ASSERT_NE(body, nullptr) << d.text << ": " << why;
            const ProcDef* proc = IsA(body, T_ProcDef) ? reinterpret_cast<const ProcDef*>(body)
                                                       : reinterpret_cast<const CreProcedureStmt*>(body)->proc;
            d.damage(static_cast<Node*>(nth(length(proc->body) - 1, proc->body)));
            int number = 0;
            try {
                strof(body);
            } catch (const OMEx& e) {
                number = e.number;
            }
            EXPECT_EQ(number, ERR_NOT_CONVERTIBLE_TO_SQL) << wrapper << d.text;
        }
    }
}

TEST_F(SqlTextRoundTrip, PrintedStatementsUseCrLfAndQuotedNames) {
    std::string why;
    Node* n = one_stmt("SELECT a FROM t WHERE a = 1 ORDER BY a", &why);
    ASSERT_NE(n, nullptr) << why;
    std::string out = strof(n);
    EXPECT_EQ(out, " SELECT\r\n\"A\"\r\nFROM\r\n\"T\"\r\nWHERE (\"A\") = (1)\r\nORDER BY \"A\"");
}

// A prepared statement's markers are numbered first, then printed as ":n", which reads
// back as numbered host parameters in the same places.
TEST_F(SqlTextRoundTrip, NumberedMarkersPrintAsColonNumbers) {
    std::string why;
    Node* n = one_stmt("SELECT ? FROM t WHERE a = ? AND b = ?", &why);
    ASSERT_NE(n, nullptr) << why;
    int counter = 1, depth = 0;
    pretreat_qry_params(n, counter, depth);
    std::string out = strof(n);
    EXPECT_EQ(out, " SELECT\r\n:1\r\nFROM\r\n\"T\"\r\nWHERE ((\"A\") = (:2)) AND ((\"B\") = (:3))");
    Node* again = one_stmt(out, &why);
    ASSERT_NE(again, nullptr) << why;
    EXPECT_EQ(std::string(strof(again)), out);
    // The operand NULLIF and COALESCE hold in two places is one written marker: it gets
    // one number, however deeply they nest.
    std::string nested = "?";
    for (int i = 0; i < 45; i++) nested = (i % 2 ? "COALESCE(" : "NULLIF(") + nested + ", ?)";
    Node* shared = one_stmt("SELECT " + nested + " FROM t", &why);
    ASSERT_NE(shared, nullptr) << why;
    counter = 1;
    pretreat_qry_params(shared, counter, depth);
    EXPECT_EQ(counter, 47);
    out = strof(shared);
    EXPECT_NE(out.find(" NULLIF(:1,:2)"), std::string::npos) << out;
    EXPECT_NE(out.find(",:46)"), std::string::npos) << out;
}

// The comparison reads a literal's word by its kind only when both trees agree on the
// kind: a text against an integer is reported, never read as a pointer.
TEST_F(SqlTextRoundTrip, DeepComparisonReportsLiteralKindsThatDiffer) {
    std::string why;
    Node* text = one_stmt("SELECT 'x' FROM t", &why);
    ASSERT_NE(text, nullptr) << why;
    Node* number = one_stmt("SELECT 12345 FROM t", &why);
    ASSERT_NE(number, nullptr) << why;
    MemCtx* ctx = create_link_mem(g_mem, false);
    for (auto [a, b] : {std::pair{text, number}, std::pair{number, text}}) {
        TreeDiff diff;
        diff.node(a, clone_node(ctx, b), "stmt");
        EXPECT_NE(diff.first.find("value_kind: value differs"), std::string::npos) << diff.first;
    }
    // Only the word differing: reported too.
    TreeDiff diff;
    diff.node(number, clone_node(ctx, one_stmt("SELECT 12346 FROM t", &why)), "stmt");
    EXPECT_NE(diff.first.find("literal differs"), std::string::npos) << diff.first;
    destroy_mem_ctx(ctx);
}

// NULLIF and COALESCE keep their operand in two places of the tree (one shared node).
// Nested 45 deep, the parser, a clone and the printer each do work in proportion to the
// text, not doubling per level: the text prints in the short form, reads back as the
// same tree, and the clone keeps the sharing (so printing it is as cheap).
TEST_F(SqlTextRoundTrip, NestedNullifAndCoalesceStayLinear) {
    const int levels = 45;
    std::string nullif = "A", coalesce = "A";
    for (int i = 0; i < levels; i++) {
        nullif = "NULLIF(" + nullif + ", " + std::to_string(i) + ")";
        coalesce = "COALESCE(" + coalesce + ", B" + std::to_string(i) + ")";
    }
    MemCtx* ctx = create_link_mem(g_mem, false);
    for (const std::string& e : {nullif, coalesce}) {
        std::string text = "SELECT " + e + " FROM T";
        std::string why;
        Node* first = one_stmt(text, &why);
        ASSERT_NE(first, nullptr) << why;
        std::string out = strof(first);
        EXPECT_LT(out.size(), text.size() * 3) << out;
        Node* again = one_stmt(out, &why);
        ASSERT_NE(again, nullptr) << why << ": " << out;
        EXPECT_EQ(std::string(strof(again)), out);
        Node* copy = clone_node(ctx, first);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(std::string(strof(copy)), out);
    }
    // A few levels compare node for node (the comparison walks every path).
    for (const char* text :
         {"SELECT NULLIF(NULLIF(A, 1), B + 1) FROM T", "SELECT COALESCE(A, NULLIF(B, C), COALESCE(D, 2)) FROM T",
          "SELECT CASE WHEN A = 1 THEN NULL ELSE A END FROM T", "SELECT CASE WHEN A IS NOT NULL THEN A END FROM T"})
        EXPECT_EQ(round_trip(text), "") << text;
    destroy_mem_ctx(ctx);
}

}  // namespace
