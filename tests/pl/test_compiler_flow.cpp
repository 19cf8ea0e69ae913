// test_compiler_flow.cpp: procedural source compiled by the compiler and run by the
// interpreter: declarations, assignment and expressions, conditions with their NULL rules,
// IF, CASE, the loops with EXIT and CONTINUE, labels and GOTO, RETURN; the errors queued
// for bad source with their positions; the code shapes callers rely on.
#include <string.h>

#include <string>
#include <vector>

#include "parser/parse_test_util.h"
#include "nodes/parse_nodes.h"
#include "pl/compiler/compiler.h"
#include "types/lob/lob.h"
#include "types/param.h"
#include "compile_fixture.h"

namespace vmtest {
namespace {

// Nothing is added to PlEval here. The derived fixture only gives these tests a suite name of
// their own, while the compile and run helpers come from the base.
struct PlFlow : PlEval {};

// Rows go through both compiler and interpreter, so a mismatch can come from either. Some worth
// tracing: REVERSE 3..1 builds s as 3, 32, 321. The range 2147483640..3000000000 starts inside 32
// bits, and its counter must step past 2147483647 without wrapping to reach 2147483650. In the
// DATE row, 30 January plus 2 is 1 February, which is later than 31 January. A CASE statement with
// no matching WHEN and no ELSE simply falls through, so r keeps its 0.
TEST_F(PlFlow, StatementsComputeTheExpectedResult) {
    // The want text uses the forms eval() returns: the value as text, NULL for a null result, or R
    // followed by the external code of a run-time error. A row that fails to compile yields E and
    // a code instead, so it cannot be mistaken for a run-time failure.
    struct Case {
        const char* decls;
        const char* body;
        const char* want;
    } cases[] = {
        // declarations, defaults, assignment and arithmetic
        {"x INTEGER := 2;", "x := x * 3 + 1; RETURN x;", "7"},
        {"x INTEGER; y INTEGER := x;", "RETURN y;", "NULL"},
        {"x BIGINT := 7;", "RETURN (x / 2) * 2;", "7"},  // integer division is DOUBLE division
        {"x NUMERIC(10,2) := 2.5;", "RETURN x * 4;", "10"},
        {"x INTEGER := 5;", "RETURN -x + 1;", "-4"},
        {"x INTEGER := 3;", "RETURN NVL(NULL, x);", "3"},
        {"x INTEGER := 4;", "RETURN CASE WHEN x > 3 THEN 10 ELSE 20 END;", "10"},
        {"x INTEGER := 2;", "RETURN CASE x WHEN 1 THEN 10 WHEN 2 THEN 20 END;", "20"},
        {"x INTEGER := 9;", "RETURN CASE x WHEN 1 THEN 10 END;", "NULL"},
        {"", "RETURN GREATEST(1, 7, 3) + LEAST(4, 2);", "9"},
        {"x INTEGER := 3;", "IF x IN (1, 2, 3) THEN RETURN 1; END IF; RETURN 0;", "1"},
        {"x INTEGER := 3;", "IF x BETWEEN 4 AND 9 THEN RETURN 1; END IF; RETURN 0;", "0"},
        // IF, ELSIF, ELSE
        {"x INTEGER := 2;", "IF x = 1 THEN RETURN 10; ELSIF x = 2 THEN RETURN 20; ELSE RETURN 30; END IF;", "20"},
        {"x INTEGER := 5;", "IF x = 1 THEN RETURN 10; ELSIF x = 2 THEN RETURN 20; ELSE RETURN 30; END IF;", "30"},
        {"x INTEGER := 1;", "IF x > 0 AND x < 2 THEN RETURN 1; END IF; RETURN 0;", "1"},
        {"x INTEGER := 5;", "IF x < 0 OR x > 4 THEN RETURN 1; END IF; RETURN 0;", "1"},
        {"x INTEGER := 5;", "IF NOT NOT (x > 4) THEN RETURN 1; END IF; RETURN 0;", "1"},
        {"x INTEGER := 5;", "IF NOT (x > 0 AND x < 3) THEN RETURN 1; END IF; RETURN 0;", "1"},
        // NULL rules: an unknown condition takes neither the THEN of IF nor of IF NOT
        {"x INTEGER;", "IF x > 0 THEN RETURN 1; ELSE RETURN 2; END IF;", "2"},
        {"x INTEGER;", "IF NOT (x > 0) THEN RETURN 1; ELSE RETURN 2; END IF;", "2"},
        {"b BOOLEAN;", "IF NOT b THEN RETURN 1; ELSE RETURN 2; END IF;", "2"},
        {"b BOOLEAN := FALSE;", "IF NOT b THEN RETURN 1; ELSE RETURN 2; END IF;", "1"},
        {"x INTEGER;", "IF x IS NULL THEN RETURN 1; END IF; RETURN 0;", "1"},
        {"s VARCHAR(9) := 'abc';", "IF s LIKE 'a%' AND s NOT LIKE '%x' THEN RETURN 1; END IF; RETURN 0;", "1"},
        {"s VARCHAR(9) := '42';", "RETURN CAST(s AS INTEGER) + 1;", "43"},
        {"d DATE := '2026-01-30'; e DATE := '2026-01-31';", "IF d + 2 > e AND d < e THEN RETURN 1; END IF; RETURN 0;", "1"},
        {"x INTEGER;", "IF NOT (x IS NULL) THEN RETURN 1; END IF; RETURN 0;", "0"},
        {"x INTEGER;", "IF x IN (1, NULL) THEN RETURN 1; ELSIF NOT (x IN (1, NULL)) THEN RETURN 2; END IF; RETURN 0;",
         "0"},
        {"x INTEGER; y INTEGER := 1;", "RETURN x + y;", "NULL"},
        // CASE statement
        {"x INTEGER := 2; r INTEGER;", "CASE x WHEN 1 THEN r := 10; WHEN 2 THEN r := 20; ELSE r := 30; END CASE; RETURN r;",
         "20"},
        {"x INTEGER := 7; r INTEGER := 0;", "CASE WHEN x < 5 THEN r := 1; WHEN x < 10 THEN r := 2; END CASE; RETURN r;", "2"},
        {"x INTEGER := 70; r INTEGER := 0;", "CASE WHEN x < 5 THEN r := 1; END CASE; RETURN r;", "0"},
        // loops
        {"i INTEGER := 0;", "LOOP i := i + 1; EXIT WHEN i >= 5; END LOOP; RETURN i;", "5"},
        {"i INTEGER := 0; s INTEGER := 0;", "WHILE i < 4 LOOP i := i + 1; s := s + i; END LOOP; RETURN s;", "10"},
        {"s INTEGER := 0;", "FOR i IN 1..10 LOOP s := s + i; END LOOP; RETURN s;", "55"},
        {"s INTEGER := 0;", "FOR i IN 1..0 LOOP s := s + 1; END LOOP; RETURN s;", "0"},
        {"s INTEGER := 0;", "FOR i IN REVERSE 3..1 LOOP s := s * 10 + i; END LOOP; RETURN s;", "321"},
        {"s INTEGER := 0;", "FOR i IN 1..6 LOOP IF i IN (2, 4, 6) THEN CONTINUE; END IF; s := s + i; END LOOP; RETURN s;", "9"},
        {"s INTEGER := 0; i INTEGER := 0;",
         "WHILE i < 6 LOOP i := i + 1; IF i IN (2, 4, 6) THEN CONTINUE; END IF; s := s + i; END LOOP; RETURN s;", "9"},
        {"s INTEGER := 0;",
         "<<outer>> FOR i IN 1..3 LOOP FOR j IN 1..3 LOOP s := s + 1; EXIT outer WHEN j = 2; END LOOP; END LOOP; "
         "RETURN s;",
         "2"},
        {"s INTEGER := 0;",
         "FOR i IN 1..3 LOOP BEGIN BEGIN s := s + i; EXIT WHEN i = 2; END; END; END LOOP; "
         "RETURN s;",
         "3"},
        {"s BIGINT := 0;", "FOR i IN 2147483640..3000000000 LOOP s := i; EXIT WHEN i = 2147483650; END LOOP; RETURN s;",
         "2147483650"},
        // labels and GOTO
        {"x INTEGER := 0;", "GOTO done; x := 1; <<done>> RETURN x;", "0"},
        {"x INTEGER := 0;", "<<again>> x := x + 1; IF x < 3 THEN GOTO again; END IF; RETURN x;", "3"},
        {"x INTEGER := 0;", "BEGIN BEGIN x := 5; GOTO past; END; x := 9; END; <<past>> RETURN x;", "5"},
        // nested blocks and hiding
        {"i INTEGER := 100; s INTEGER := 0;", "FOR i IN 1..3 LOOP s := s + i; END LOOP; RETURN s + i;", "106"},
        // overflow and division by zero are run-time errors
        {"x INTEGER := 2147483647;", "x := x + 1; RETURN x;", "R17005"},
        {"x BIGINT := 9223372036854775807;", "RETURN x * 2;", "R17005"},
        {"x INTEGER := 0;", "RETURN 5 / x;", "R19005"},
        {"x NUMERIC := 0;", "RETURN 1 / x;", "R19005"},
    };
    for (const Case& k : cases) {
        // EXPECT lets the remaining rows run after a mismatch, and the streamed source tells which
        // row failed.
        EXPECT_EQ(eval(k.decls, k.body), k.want) << k.decls << " | " << k.body;
    }
}

// The number 5 has to become text for the concatenation, giving abcd5. That compares greater than
// ab because it is longer with the same prefix, so the IF branch appends the exclamation mark.
TEST_F(PlFlow, TextValuesConcatenateAndCompare) {
    Unit u;
    build(u,
          "CREATE OR REPLACE FUNCTION F RETURN VARCHAR IS s VARCHAR(20) := 'ab'; BEGIN "
          "s := s || 'cd' || 5; IF s > 'ab' THEN s := s || '!'; END IF; RETURN s; END");
    // The program is run only when nothing was queued, so the assertion must come before run().
    ASSERT_TRUE(u.codes.empty());
    OMVar r{};
    ASSERT_EQ(run(&u.p, &r), 0);
    // The string is built from pointer and length, so the check covers the exact length and does
    // not depend on a terminating zero.
    EXPECT_EQ(std::string(static_cast<const char*>(var_data(&r)), var_len(&r)), "abcd5!");
}

// A CLOB variable given a text keeps that text, not the bytes of the descriptor a CLOB
// value carries: literals are converted while compiling, other values at run time.
TEST_F(PlFlow, ClobVariablesKeepTheTextsTheyAreGiven) {
    // Rows that should compile give the returned text, and the one that should not gives an E
    // code. The INTEGER literal 42 is accepted as a CLOB default while the NUMERIC literal 1.5 is
    // refused at compile time, so the two must not be treated alike.
    struct Case {
        const char* decls;
        const char* body;
        std::string want;  // the text returned, or "E" and the queued error's code
    } cases[] = {
        {"s CLOB := 'dflt';", "RETURN s;", "dflt"},
        {"s CLOB;", "s := 'x'; RETURN s;", "x"},
        {"s CLOB;", "s := 'x'; s := s || 'abc'; RETURN s;", "xabc"},
        {"s CLOB := 42;", "RETURN s;", "42"},
        {"", "RETURN 'lit';", "lit"},
        {"s CLOB; t VARCHAR(5) := 'vv';", "s := t; s := s || t; RETURN s;", "vvvv"},
        {"s CLOB;", "s := ''; RETURN s || 'e';", "e"},
        // a literal compared with a CLOB is compiled as a CLOB too
        {"s CLOB := 'x';", "IF s = 'x' THEN RETURN 'eq'; END IF; RETURN 'ne';", "eq"},
        {"s CLOB := 'x';", "IF s <> 'y' THEN RETURN 'ne'; END IF; RETURN 'eq';", "ne"},
        // a NUMERIC literal is no CLOB constant
        {"s CLOB;", "s := 1.5; RETURN s;", "E" + std::to_string(ext(ERR_CONST_ERR))},
    };
    for (const Case& k : cases) {
        Unit u;
        build(u, std::string("CREATE OR REPLACE FUNCTION F RETURN CLOB IS ") + k.decls + " BEGIN " + k.body + " END");
        // A queued error ends the row here, because there is no valid program to run. Only the
        // first code is compared.
        if (!u.codes.empty()) {
            EXPECT_EQ("E" + std::to_string(u.codes[0]), k.want) << k.decls << " | " << k.body;
            continue;
        }
        OMVar r{};
        ASSERT_EQ(run(&u.p, &r), 0) << k.decls << " | " << k.body;
        // The result variable holds a descriptor and not the characters, so the text must be
        // fetched through it before it can be compared. Reading var_data of r directly would
        // compare descriptor bytes.
        const Blob* b = lob_desc(&r);
        ASSERT_NE(b, nullptr) << k.decls << " | " << k.body;
        OMVar text{};
        load_lob_data(b, &text);
        EXPECT_EQ(std::string(static_cast<const char*>(var_data(&text)), var_len(&text)), k.want)
            << k.decls << " | " << k.body;
        // Both variables are cleared on each pass. The result r is cleared last, after the text
        // has been loaded through the descriptor taken from it.
        var_clear(&text);
        var_clear(&r);
    }
}

// Error numbers in the table are internal rows, and ext() turns them into the codes that eval()
// reports. Near misses matter here: 128 is one above the largest signed byte, and the duplicate
// label is reported with its own error, not as a missing GOTO target. EXIT with an unknown label
// gives the same error as EXIT outside a loop, while CONTINUE outside a loop has a separate one.
TEST_F(PlFlow, BadSourceQueuesErrorsAtTheirStatements) {
    struct Case {
        const char* decls;
        const char* body;
        int error;  // row number
    } cases[] = {
        {"x INTEGER; x INTEGER;", "NULL;", 751},
        {"x NOSUCHTYPE;", "NULL;", 70},
        {"", "y := 1;", 684},
        {"x CONSTANT INTEGER := 1;", "x := 2;", 756},
        {"x INTEGER;", "x := 'abc' > 'b';", 759},
        {"x INTEGER;", "IF x + 1 THEN NULL; END IF;", 750},
        {"b BOOLEAN;", "IF b > b THEN NULL; END IF;", 713},
        {"", "EXIT;", 774},
        {"", "LOOP EXIT nolabel; END LOOP;", 774},
        {"", "CONTINUE;", 775},
        {"", "GOTO nowhere;", 1137},
        {"", "<<l>> NULL; <<l>> NULL; GOTO l;", 708},
        {"x TINYINT;", "x := 128;", 73},
        {"x INTEGER;", "x := 'x1';", 707},
        {"", "RETURN;", 779},
        {"", "FOR i IN 'a'..2 LOOP NULL; END LOOP;", 71},
        {"", "FOR i IN 1..TRUE LOOP NULL; END LOOP;", 303},
        {"d DATE;", "FOR i IN 1..d LOOP NULL; END LOOP;", 771},
        {"", "RETURN 'abc' - 1;", 71},
        {"b BOOLEAN;", "RETURN -b;", 712},
    };
    for (const Case& k : cases) {
        std::string got = eval(k.decls, k.body);
        // Row 707 checks only that compilation failed, by the leading E. The code that follows
        // belongs to the conversion, so comparing it with ext(707) would be wrong.
        if (k.error == 707) {
            EXPECT_EQ(got[0], 'E') << k.body;  // the conversion's own error text
            continue;
        }
        EXPECT_EQ(got, "E" + std::to_string(ext(k.error))) << k.decls << " | " << k.body;
    }
}

TEST_F(PlFlow, QueuedErrorsCarryTheirLine) {
    Unit u;
    build(u, "BEGIN\n  NULL;\n  y := 1;\n  z := 2;\nEND");
    ASSERT_EQ(u.codes.size(), 2u);
    EXPECT_EQ(u.codes[0], ext(684));
    EXPECT_EQ(u.lines[0], 3);
    EXPECT_EQ(u.lines[1], 4);
}

// A missing routine is queued like any other source error, with the line of the EXECUTE, and does
// not abort the build with an exception.
TEST_F(PlFlow, UnknownRoutineIsQueuedAtItsStatement) {
    Unit u;
    build(u, "BEGIN\n  EXECUTE P;\nEND");
    ASSERT_EQ(u.codes.size(), 1u);
    EXPECT_EQ(u.codes[0], ext(ERR_PROC_NOT_FOUND));
    EXPECT_EQ(u.lines[0], 2);
}

// On the third line x is 1, so 10 / x succeeds and 10 / (x - 1) divides by zero. The error
// therefore arises in the middle of an expression, and the position must still lead back to the
// statement that holds it.
TEST_F(PlFlow, RunTimeErrorsPointAtTheirStatement) {
    Unit u;
    build(u, "CREATE OR REPLACE FUNCTION F RETURN INTEGER IS x INTEGER := 0; BEGIN\n x := 1;\n x := 10 / x - 10 / (x - 1);\n "
             "RETURN x; END");
    ASSERT_TRUE(u.codes.empty());
    OMVar r{};
    EXPECT_EQ(ext(run(&u.p, &r)), ext(ERR_DIV_ZERO));
    // The upper 16 bits of err_start_pos hold a line counted from zero, hence the shift and the
    // added 1 before comparing with 3.
    EXPECT_EQ((me()->err_start_pos >> 16) + 1, 3);
}

// With the limit at 1000, the endless loop must end in a run-time error, while a loop of 500
// passes must finish normally. The second check keeps the guard from stopping loops that are below
// the limit.
TEST_F(PlFlow, LoopGuardStopsAnEndlessLoop) {
    g_max_loop_num = 1000;
    EXPECT_EQ(eval("", "LOOP NULL; END LOOP;"), "R" + std::to_string(ext(ERR_LOOP_LIMIT)));
    EXPECT_EQ(eval("i INTEGER := 0;", "WHILE i < 500 LOOP i := i + 1; END LOOP; RETURN i;"), "500");
}

TEST_F(PlFlow, CodeShapes) {
    // an empty anonymous block: the entry words, ADJ_SP, the return and the segment end
    Unit u;
    build(u, "BEGIN NULL; END");
    ASSERT_TRUE(u.codes.empty());
    // The first two words are the segment's entry words, and ADJ_SP with its two operands fills
    // words 2 to 4. The first instruction of a body is therefore at word 5, where the scans below
    // start. RET_NULL is emitted although the source has no RETURN.
    std::vector<uint32_t> want = {0, 0, OP_ADJ_SP, 0, 0, OP_RET_NULL, 1, OP_END_CODE_SEGMENT};
    EXPECT_EQ(std::vector<uint32_t>(u.c.code, u.c.code + u.c.code_len), want);
    // constants of an operator are converted while compiling: 1 + 2.5 is NUMERIC + NUMERIC
    Unit v;
    build(v, "DECLARE x NUMERIC; BEGIN x := 1 + 2.5; END");
    ASSERT_TRUE(v.codes.empty());
    std::vector<uint32_t> ops;
    // Stepping by pl_op_len skips the operands, so an operand that happens to equal an opcode is
    // not collected. Only the opcodes are kept, as this check is about which instructions are
    // chosen.
    for (int ip = 5; ip < v.c.code_len; ip += pl_op_len(v.c.code[ip])) ops.push_back(v.c.code[ip]);
    std::vector<uint32_t> want_ops = {OP_CONST_N, OP_CONST_N, OP_ADD_N, OP_STO_N, OP_RET_NULL, OP_END_CODE_SEGMENT};
    // Both constants appear as CONST_N: the 1 was converted before code was emitted, so no
    // conversion instruction may stand between the constants and ADD_N.
    EXPECT_EQ(ops, want_ops);
    // an INTEGER widened to BIGINT is one conversion instruction
    Unit w;
    build(w, "DECLARE x INTEGER := 1; y BIGINT; BEGIN y := x; END");
    ASSERT_TRUE(w.codes.empty());
    bool found = false;
    // The operands are the source type, a -1 and the target type. Code words are unsigned, so the
    // -1 needs the cast to int32_t to compare equal. Each conversion met overwrites found, so the
    // last one in the segment decides the result.
    for (int ip = 5; ip < w.c.code_len; ip += pl_op_len(w.c.code[ip]))
        if (w.c.code[ip] == OP_TYPE_CONVERT)
            found = w.c.code[ip + 1] == TYPE_I4 && int32_t(w.c.code[ip + 2]) == -1 && w.c.code[ip + 3] == TYPE_I8;
    EXPECT_TRUE(found);
}

// Jump operands are absolute word indexes, counted with the body starting at 5. In the IF row,
// LOAD_VAR is at 5, CONST_I at 7 and CMPJGI at 9, so its targets 12 and 19 are the THEN branch and
// the RET_NULL after it. In the EXIT row, GOTO 16 2 jumps behind the loop and drops two frames,
// and REP 5 returns to the first PUSH_FRAME. Any change in instruction length shifts these
// numbers.
TEST_F(PlFlow, ControlFlowShapes) {
    struct Case {
        const char* text;
        std::vector<std::string> want;
    } cases[] = {
        // IF without ELSE: the THEN branch ends in a GOTO to the word after it
        {"DECLARE x INTEGER; BEGIN IF x > 0 THEN x := 1; END IF; END",
         {"LOAD_VAR 0", "CONST_I 0", "CMPJGI 12 19", "CONST_I 1", "STO 0", "GOTO 19 0", "RET_NULL 1",
          "END_CODE_SEGMENT"}},
        // EXIT from two nested blocks inside a loop leaves both frames
        {"BEGIN LOOP BEGIN BEGIN EXIT; END; END; END LOOP; END",
         {"PUSH_FRAME 0", "PUSH_FRAME 0", "GOTO 16 2", "POP_FRAME", "POP_FRAME", "REP 5", "RET_NULL 1",
          "END_CODE_SEGMENT"}},
        // a simple CASE stores its selector once and loads it for every WHEN
        {"DECLARE x INTEGER := 1; BEGIN CASE x WHEN 1 THEN NULL; WHEN 2 THEN NULL; WHEN 3 THEN NULL; END CASE; END",
         {"CONST_I 1", "STO 0", "LOAD_VAR 0", "STO 1", "LOAD_VAR 1", "CONST_I 1", "CMPJEI 20 23", "GOTO 43 0",
          "LOAD_VAR 1", "CONST_I 2", "CMPJEI 30 33", "GOTO 43 0", "LOAD_VAR 1", "CONST_I 3", "CMPJEI 40 43",
          "GOTO 43 0", "RET_NULL 1", "END_CODE_SEGMENT"}},
        // transactions, and an autonomous routine commits and pops before every return
        {"CREATE OR REPLACE PROCEDURE P IS PRAGMA AUTONOMOUS_TRANSACTION; BEGIN SAVEPOINT a; ROLLBACK TO a; "
         "ROLLBACK; RETURN; END",
         {"ATRAN_BEGIN", "TRANS_SAVEPOINT 0", "TRANS_RB_TO 8", "TRANS_ABORT", "TRANS_COMMIT", "ATRAN_POP",
          "RET_NULL 1", "TRANS_COMMIT", "ATRAN_POP", "RET_NULL 1", "END_CODE_SEGMENT"}},
    };
    for (const Case& k : cases) {
        Unit u;
        build(u, k.text);
        EXPECT_TRUE(u.codes.empty()) << k.text;
        // The whole listing is compared, so an extra, missing or reordered instruction fails the
        // row, not just a wrong opcode.
        EXPECT_EQ(listing(u), k.want) << k.text;
    }
}

// Slots follow declaration order and field numbers start at 0, so r.b is member 1 of slot 0. A
// store pushes the container with LOAD_OBJ, then any index, then the value: a(2) := 1 gives
// LOAD_OBJ 0, CONST_I 2, CONST_I 1 and the set. In the %TYPE row, CONST_L shows that y became
// BIGINT through x and r.a; its constant takes two words, low half first.
TEST_F(PlFlow, RecordAndCollectionShapes) {
    struct Case {
        const char* text;
        std::vector<std::string> want;
    } cases[] = {
        // a record variable gets its shape, then the literal field defaults
        {"DECLARE TYPE r_t IS RECORD (a INTEGER, b INTEGER := 7, c VARCHAR(5)); r r_t; BEGIN NULL; END",
         {"INIT_REC 0 3", "LOAD_VAR 0", "CONST_I 7", "SET_REC_MEMBER 1", "RET_NULL 1", "END_CODE_SEGMENT"}},
        // field stores go through the container; field reads step into it
        {"DECLARE TYPE r_t IS RECORD (a INTEGER, b INTEGER); r R_T; x INTEGER; BEGIN r.b := 5; x := r.b; END",
         {"INIT_REC 0 2", "LOAD_OBJ 0", "CONST_I 5", "SET_REC_MEMBER 1", "LOAD_VAR 0", "GET_REC_MEMBER 1", "STO 1",
          "RET_NULL 1", "END_CODE_SEGMENT"}},
        // collections get their shape with the element (and key) type numbers
        {"DECLARE TYPE t1 IS TABLE OF INTEGER; TYPE t2 IS TABLE OF VARCHAR(9) INDEX BY INTEGER; "
         "TYPE t3 IS VARRAY(4) OF BIGINT; a t1; b t2; c t3; BEGIN a(2) := 1; END",
         {"INIT_TAB 0 5", "INIT_ITAB 1 30 5", "INIT_VARRAY 2 4 6", "LOAD_OBJ 0", "CONST_I 2", "CONST_I 1",
          "SET_TAB_MEMBER -1", "RET_NULL 1", "END_CODE_SEGMENT"}},
        // cursor attributes: the last statement's, and a cursor variable's
        {"DECLARE n INTEGER; c SYS_REFCURSOR; BEGIN n := SQL%ROWCOUNT; IF c%NOTFOUND THEN NULL; END IF; END",
         {"GET_SQL_ATTR 3", "STO 0", "GET_CUR_ATTR 1 1", "JTRUE 15 18", "GOTO 18 0", "RET_NULL 1",
          "END_CODE_SEGMENT"}},
        // %TYPE of a variable and of a record field
        {"DECLARE TYPE r_t IS RECORD (a BIGINT); r r_t; x r.a%TYPE; y x%TYPE; BEGIN y := 1; END",
         {"INIT_REC 0 1", "CONST_L 1 0", "STO 2", "RET_NULL 1", "END_CODE_SEGMENT"}},
    };
    for (const Case& k : cases) {
        Unit u;
        build(u, k.text);
        EXPECT_TRUE(u.codes.empty()) << k.text << (u.codes.empty() ? 0 : u.codes[0]);
        EXPECT_EQ(listing(u), k.want) << k.text;
    }
}

// The first table covers faulty declarations, the second faulty uses of a record. Type names
// ignore case, so R_T clashes with r_t, and a type may not take the name of a built-in one.
TEST_F(PlFlow, TypeErrorsAreQueued) {
    struct Case {
        const char* decls;
        std::vector<int> errors;  // rows
    } cases[] = {
        {"TYPE r_t IS RECORD (a INTEGER); TYPE R_T IS RECORD (b INTEGER);", {485}},
        {"TYPE integer IS RECORD (a INTEGER);", {485}},
        // one error is queued per position: the element's own error stands for both
        {"TYPE t IS TABLE OF nosuch;", {70}},
        {"TYPE t IS VARRAY(3) OF nosuch;", {70}},
        {"TYPE r_t IS RECORD (a INTEGER); TYPE t IS TABLE OF INTEGER INDEX BY r_t;", {736}},
        {"TYPE r_t IS RECORD (a INTEGER, b INTEGER := 1 + 1); r r_t;", {980}},
        {"x nosuch%TYPE;", {674}},
    };
    for (const Case& k : cases) {
        Unit u;
        build(u, std::string("DECLARE ") + k.decls + " BEGIN NULL; END");
        std::vector<int> want;
        for (int n : k.errors) want.push_back(ext(n));
        // The complete list of codes is compared, so a follow-on error queued after the expected
        // one also fails the row.
        EXPECT_EQ(u.codes, want) << k.decls;
    }
    // Reading an unknown field and storing to one are separate errors, 727 and 758. Only the first
    // queued code is checked here, so later ones are tolerated.
    struct Body {
        const char* body;
        int error;
    } bodies[] = {{"x := r.zz;", 727}, {"r.zz := 1;", 758}, {"x := r.a.b;", 309}, {"q.a := 1;", 684}};
    for (const Body& k : bodies) {
        Unit u;
        build(u, std::string("DECLARE TYPE r_t IS RECORD (a INTEGER); r r_t; x INTEGER; BEGIN ") + k.body + " END");
        ASSERT_FALSE(u.codes.empty()) << k.body;
        EXPECT_EQ(u.codes[0], ext(k.error)) << k.body;
    }
}

// The instructions of the segment at entry e (from its ADJ_SP to its END_CODE_SEGMENT).
std::vector<std::string> segment(const Unit& u, int e) {
    std::vector<std::string> out;
    // The entry index points at the segment's two entry words, so decoding starts two words
    // further on.
    for (int ip = e + 2; ip < u.c.code_len;) {
        uint32_t op = u.c.code[ip];
        std::string line = pl_op_mnemonic(op);
        int n = pl_op_len(op);
        // Operands are printed as signed numbers. A word with bit 31 set thus appears negative, in
        // the same form as the expected strings built with word() below.
        for (int k = 1; k < n; k++) line += " " + std::to_string(int32_t(u.c.code[ip + k]));
        out.push_back(line);
        if (op == OP_END_CODE_SEGMENT) break;
        // A length of zero still advances by one word, so an opcode without a known length cannot
        // hang the loop.
        ip += n > 0 ? n : 1;
    }
    return out;
}

// Three routines nested two deep show how the tables link up and how variables of outer routines
// are addressed. A1 and C1 touch nothing of their own, while B1 mixes its own y with x of P.
TEST_F(PlFlow, SubProceduresAreNumberedAndSeeTheirEnclosingRoutines) {
    Unit u;
    build(u,
          "CREATE OR REPLACE PROCEDURE P(a INTEGER) IS x INTEGER; BEGIN\n"
          "  PROCEDURE A1 IS BEGIN x := a; END;\n"
          "  PROCEDURE B1 IS y INTEGER; BEGIN\n"
          "    PROCEDURE C1 IS BEGIN B1.y := P.x; END;\n"
          "    P.x := 3; y := x;\n"
          "  END;\n"
          "  NULL;\n"
          "END");
    // The streamed u.codes[0] is evaluated only when the assertion fails, which is when the list
    // has an element.
    ASSERT_TRUE(u.codes.empty()) << u.codes[0];
    // the main routine's table: two entries, numbered in the order met
    int t = int(u.c.code[1]);
    ASSERT_GT(t, 0);
    ASSERT_EQ(u.c.code[t], 2u);
    EXPECT_EQ(u.c.code[t + 1], 1u);
    EXPECT_STREQ(u.c.data + u.c.code[t + 2] + 4, "A1");
    EXPECT_EQ(u.c.code[t + 4], 2u);
    EXPECT_STREQ(u.c.data + u.c.code[t + 5] + 4, "B1");
    int a1 = int(u.c.code[t + 3]), b1 = int(u.c.code[t + 6]);
    // parameters and variables of the enclosing routine: bit 31, its number, the slot
    auto word = [](int routine, int slot) { return std::to_string(int32_t(0x80000000u | (routine << 12) | slot)); };
    // The parameter a takes slot 0 of P and x slot 1, so word(0, 1) is 0x80000001, printed as
    // -2147483647. The main routine has number 0.
    EXPECT_EQ(segment(u, a1),
              (std::vector<std::string>{"ADJ_SP 0 0", "LOAD_VAR " + word(0, 0), "STO " + word(0, 1), "RET_NULL 1",
                                        "END_CODE_SEGMENT"}));
    // B1's own y is the plain slot 0, without bit 31. P.x and the bare x produce the same operand,
    // since both name the variable of the enclosing routine.
    EXPECT_EQ(segment(u, b1), (std::vector<std::string>{"ADJ_SP 1 0", "CONST_I 3", "STO " + word(0, 1),
                                                        "LOAD_VAR " + word(0, 1), "STO 0", "RET_NULL 1",
                                                        "END_CODE_SEGMENT"}));
    // B1's own table holds C1, numbered 3, which reaches both enclosing routines
    int tb = int(u.c.code[b1 + 1]);
    ASSERT_GT(tb, 0);
    EXPECT_EQ(u.c.code[tb], 1u);
    EXPECT_EQ(u.c.code[tb + 1], 3u);
    // B1.y is slot 0 of routine 2, so word(2, 0) is 0x80002000. The operand names the routine by
    // its number, not by how many levels out it lies.
    EXPECT_EQ(segment(u, int(u.c.code[tb + 3])),
              (std::vector<std::string>{"ADJ_SP 0 0", "LOAD_VAR " + word(0, 1), "STO " + word(2, 0), "RET_NULL 1",
                                        "END_CODE_SEGMENT"}));
}

// An error of 0 marks a row that must compile: a sub-procedure may declare x again and hide the
// outer one. Parameter names ignore case, so a and A are duplicates.
TEST_F(PlFlow, SubProcedureErrors) {
    struct Case {
        const char* text;
        int error;
    } cases[] = {
        // a label of the enclosing routine is not a target inside a sub-procedure
        {"CREATE OR REPLACE PROCEDURE P IS BEGIN PROCEDURE A1 IS BEGIN GOTO l; END; <<l>> NULL; END", 1137},
        // a sub-procedure's block-level names of the enclosing routine are not visible
        {"CREATE OR REPLACE PROCEDURE P IS BEGIN PROCEDURE A1 IS BEGIN z := 1; END; END", 684},
        {"CREATE OR REPLACE PROCEDURE P(a INTEGER, A INTEGER) IS BEGIN NULL; END", 679},
        {"CREATE OR REPLACE PROCEDURE P(a INTEGER) IS BEGIN a := 1; END", 756},
        {"CREATE OR REPLACE PROCEDURE P IS x INTEGER; BEGIN PROCEDURE A1 IS x INTEGER; BEGIN NULL; END; END", 0},
    };
    for (const Case& k : cases) {
        Unit u;
        build(u, k.text);
        if (!k.error) {
            EXPECT_TRUE(u.codes.empty()) << k.text;
            continue;
        }
        ASSERT_FALSE(u.codes.empty()) << k.text;
        EXPECT_EQ(u.codes[0], ext(k.error)) << k.text;
    }
}

// Placeholders are found by name without regard to case, so :x reaches X, or by position counted
// from 1, so :2 reaches the second entry, which has no name. SET_PARAM carries the index counted
// from 0 and a type number.
TEST_F(PlFlow, ClientParametersAsTargets) {
    OMParam params[2] = {};
    params[0].type = TYPE_I4;
    params[0].name = const_cast<char*>("X");
    params[1].type = TYPE_CHAR;
    // The compiler looks the parameters up through the thread, so they must be in place before
    // build() is called.
    me()->params = params;
    me()->n_params = 2;
    Unit u;
    build(u, "BEGIN :x := 5; :2 := 'a'; END");
    EXPECT_TRUE(u.codes.empty());
    EXPECT_EQ(listing(u), (std::vector<std::string>{"CONST_I 5", "SET_PARAM 0 5", "CONST_STR 0", "SET_PARAM 1 30",
                                                    "RET_NULL 1", "END_CODE_SEGMENT"}));
    EXPECT_EQ(me()->params, params);  // the request's parameters are back after the compile
    // With two client parameters, :3 is out of range and gets a different error from an unknown
    // name. Inside CREATE PROCEDURE, :a resolves to the routine's own parameter and is refused as
    // not assignable, like a bare a.
    struct Case {
        const char* text;
        int error;
    } cases[] = {
        {"BEGIN :nope := 1; END", 753},
        {"BEGIN :3 := 1; END", 755},
        {"CREATE OR REPLACE PROCEDURE P(a INTEGER) IS BEGIN :b := 1; END", 753},
        {"CREATE OR REPLACE PROCEDURE P(a INTEGER) IS BEGIN :a := 1; END", 756},
    };
    for (const Case& k : cases) {
        Unit v;
        build(v, k.text);
        ASSERT_FALSE(v.codes.empty()) << k.text;
        EXPECT_EQ(v.codes[0], ext(k.error)) << k.text;
    }
    // The params array is local to this test, so the thread's pointer is reset before the array
    // goes out of scope.
    me()->params = nullptr;
    me()->n_params = 0;
}

// Unlike the source errors above, COMMIT in a trigger is thrown as an OMEx and not queued, so the
// test has to catch it.
TEST_F(PlFlow, TransactionsInATriggerAreRefused) {
    me()->in_trigger = 1;
    int err = 0;
    try {
        // The Unit lives inside the try block and is destroyed while the exception unwinds, before
        // the thread's state is examined.
        Unit u;
        build(u, "BEGIN COMMIT; END");
    } catch (OMEx& e) {
        err = e.number;
    }
    // The trigger flag belongs to the thread and is reset before the checks, so it does not carry
    // over into later tests.
    me()->in_trigger = 0;
    // The exception holds the internal number, so it is compared directly, without ext(). If
    // nothing were thrown, err would still be 0 and the check would fail.
    EXPECT_EQ(err, ERR_TRIG_NO_DDL);
    EXPECT_EQ(me()->compiler, nullptr);  // the thread's compiler is put back
}

}  // namespace
}  // namespace vmtest
