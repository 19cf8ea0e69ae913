// test_compiler_sql.cpp: the code the compiler emits for SQL written in routines where no
// catalog is needed: statements run as their own text, EXECUTE IMMEDIATE with USING, INTO
// and BULK COLLECT, OPEN ... FOR a text, FETCH and CLOSE of a REF CURSOR, FORALL over a
// dynamic statement, SELECT INTO without FROM; and the errors queued for bad source.
// Statements over tables are exercised over the wire (tests/sql/pl_sql.test).
#include <string.h>

#include <string>
#include <vector>

#include "compile_fixture.h"
#include "pl/vm/opcodes.h"
#include "types/param.h"

namespace vmtest {
namespace {

struct Instr {
    uint32_t op;
    std::vector<int32_t> args;
    int ip;  // code index of the opcode word
};

// The instructions of a routine's main code, in order (the two header words skipped).
std::vector<Instr> instr_list(const Unit& u) {
    std::vector<Instr> out;
    for (int ip = 2; ip < u.c.code_len;) {
        uint32_t op = u.c.code[ip];
        int len = pl_op_len(op);
        if (len <= 0) break;
        Instr in{op, {}, ip};
        for (int k = 1; k < len; k++) in.args.push_back(int32_t(u.c.code[ip + k]));
        out.push_back(in);
        if (op == OP_END_CODE_SEGMENT) break;
        ip += len;
    }
    return out;
}

// Index of the first instruction op at or after from; -1 when none.
int find(const std::vector<Instr>& l, uint32_t op, int from = 0) {
    for (int i = from; i < int(l.size()); i++)
        if (l[i].op == op) return i;
    return -1;
}

struct PlSqlCode : VmTest {};

const char* DECLS =
    "DECLARE x INTEGER := 1; s VARCHAR(40) := 'DELETE FROM T'; "
    "TYPE rt IS RECORD (a INTEGER, b VARCHAR(10)); r rt; "
    "TYPE it IS TABLE OF INTEGER INDEX BY INTEGER; ti it; "
    "TYPE vt IS TABLE OF INTEGER INDEX BY VARCHAR(10); tv vt; "
    "TYPE nt IS TABLE OF INTEGER; tn nt; "
    "TYPE st IS TABLE OF VARCHAR(10); ts st; "
    "rc REF CURSOR; ";

Unit compile_body(const std::string& body) {
    Unit u;
    build(u, std::string(DECLS) + "BEGIN " + body + " END");
    return u;
}

TEST_F(PlSqlCode, DynamicStatementShapes) {
    struct Case {
        const char* body;
        uint32_t op;                // the dynamic instruction
        std::vector<int32_t> args;  // its operands
        int pairs_before;           // CONST_I type words pushed before it (parameters and targets)
    };
    const Case cases[] = {
        {"EXECUTE IMMEDIATE s;", OP_DYNA_SQL, {0}, 0},
        {"EXECUTE IMMEDIATE s USING x, 'a';", OP_DYNA_SQL, {2}, 2},
        {"EXECUTE IMMEDIATE 'SELECT 1' INTO x;", OP_DYNSQL_INTO, {1, 0}, 2},
        {"EXECUTE IMMEDIATE 'SELECT 1, 2' USING x INTO x, x;", OP_DYNSQL_INTO, {2, 1}, 5},
        // a record target reads its field count, not 1
        {"EXECUTE IMMEDIATE 'SELECT 1, ''a''' INTO r;", OP_DYNSQL_INTO_REC, {2, 0}, 4},
        {"EXECUTE IMMEDIATE 'SELECT 1' BULK COLLECT INTO ti;", OP_DYNSQL_BULK, {1, 0, 0}, 3},
    };
    for (const Case& c : cases) {
        Unit u = compile_body(c.body);
        ASSERT_TRUE(u.codes.empty()) << c.body << " error " << (u.codes.empty() ? 0 : u.codes[0]);
        auto l = instr_list(u);
        int at = find(l, c.op);
        ASSERT_GE(at, 0) << c.body;
        EXPECT_EQ(l[at].args, c.args) << c.body;
        int consts = 0;
        for (int i = 0; i < at; i++) consts += l[i].op == OP_CONST_I;
        EXPECT_GE(consts, c.pairs_before) << c.body;
    }
}

TEST_F(PlSqlCode, OtherStatementsRunAsTheirOwnText) {
    // without a session the new table gets no descriptor (the catalog is not asked)
    struct NoSession {
        DBC* saved = me()->session;
        NoSession() { me()->session = nullptr; }
        ~NoSession() { me()->session = saved; }
    } no_session;
    Unit u = compile_body("CREATE TABLE T1 (A INTEGER);");
    ASSERT_TRUE(u.codes.empty());
    auto l = instr_list(u);
    int at = find(l, OP_DYNA_UTFSQL);
    ASSERT_GE(at, 1);
    ASSERT_EQ(l[at - 1].op, uint32_t(OP_CONST_UTFSTR));
    const char* text = u.c.data + l[at - 1].args[0] + 4;
    EXPECT_STREQ(text, "CREATE TABLE T1 (A INTEGER)");
}

TEST_F(PlSqlCode, RefCursorOpenFetchClose) {
    Unit u = compile_body("OPEN rc FOR s USING x; FETCH rc INTO x; FETCH rc INTO x, s; CLOSE rc;");
    ASSERT_TRUE(u.codes.empty()) << u.codes[0];
    auto l = instr_list(u);
    int open = find(l, OP_DYNA_CURSOR);
    ASSERT_GE(open, 0);
    EXPECT_EQ(l[open].args[2], 1);  // one USING pair
    int rc_addr = l[open].args[1];
    // one step, then a column read per target
    int next = find(l, OP_CURSOR_NEXT, open);
    ASSERT_GT(next, open);
    EXPECT_EQ(l[next].args[0], rc_addr);
    EXPECT_EQ(l[next + 1].op, uint32_t(OP_LOAD_VAR));
    EXPECT_EQ(l[next + 2].op, uint32_t(OP_FETCH));
    EXPECT_EQ(l[next + 2].args, (std::vector<int32_t>{0, TYPE_I4, PREC_NONE}));
    int next2 = find(l, OP_CURSOR_NEXT, next + 1);
    ASSERT_GT(next2, next);
    EXPECT_EQ(find(l, OP_CURSOR_NEXT, next2 + 1), -1);  // two targets, one step
    int second = find(l, OP_FETCH, next2 + 3);
    ASSERT_GT(second, 0);
    EXPECT_EQ(l[second].args[0], 1);
    EXPECT_EQ(l[second].args[1], TYPE_CHAR);
    int close = find(l, OP_CLOSE_CURSOR);
    ASSERT_GT(close, second);
    EXPECT_EQ(l[close].args[0], rc_addr);
}

TEST_F(PlSqlCode, BulkFetchShapes) {
    struct Case {
        const char* body;
        std::vector<int32_t> args;  // FETCH_BULK operands after the cursor: targets, limit
        int groups;                 // target groups (four cells each) before it
    };
    const Case cases[] = {
        {"FETCH rc BULK COLLECT INTO ti LIMIT 100;", {1, 100}, 1},
        {"FETCH rc BULK COLLECT INTO ti;", {1, 0}, 1},
        {"FETCH rc BULK COLLECT INTO ti, tn;", {2, 0}, 2},
    };
    for (const Case& c : cases) {
        Unit u = compile_body(c.body);
        ASSERT_TRUE(u.codes.empty()) << c.body << " " << u.codes[0];
        auto l = instr_list(u);
        int at = find(l, OP_FETCH_BULK);
        ASSERT_GE(at, 0) << c.body;
        EXPECT_EQ(std::vector<int32_t>(l[at].args.begin() + 1, l[at].args.end()), c.args) << c.body;
        int refs = 0;
        for (int i = 0; i < at; i++) refs += l[i].op == OP_L_REF;
        EXPECT_EQ(refs, c.groups) << c.body;
        EXPECT_EQ(l[at - 3].op, uint32_t(OP_CONST_I));
        EXPECT_EQ(l[at - 3].args[0], TYPE_ITAB + (c.groups == 2 ? -1 : 0));  // the last group's kind
    }
}

TEST_F(PlSqlCode, ForallOverADynamicStatementPreparesItOnce) {
    Unit u = compile_body("FORALL i IN 1 .. x EXECUTE IMMEDIATE s USING i;");
    ASSERT_TRUE(u.codes.empty()) << u.codes[0];
    auto l = instr_list(u);
    int prep = find(l, OP_DYNA_DML);
    int loop = find(l, OP_CMPJGEI);
    int run = find(l, OP_EXE_DML);
    int back = find(l, OP_GOTO, run);
    int free = find(l, OP_FREE_DML);
    ASSERT_TRUE(prep >= 0 && loop > prep && run > loop && back > run && free > back);
    int slot = l[prep].args[0];
    EXPECT_EQ(l[run].args, (std::vector<int32_t>{slot, 1}));
    EXPECT_EQ(l[free].args[0], slot);
    EXPECT_EQ(find(l, OP_DYNA_DML, prep + 1), -1);  // planned once, before the loop
    // the loop leaves to the release, and the upper bound is read again at every pass
    EXPECT_EQ(l[loop - 2].op, uint32_t(OP_LOAD_VAR));
    EXPECT_EQ(l[back].args[1], 0);
}

TEST_F(PlSqlCode, ForallIndicesOfWalksTheCollection) {
    struct Case {
        const char* body;
        std::vector<uint32_t> ops;  // the loop's instructions from the collection's first load
    };
    const Case cases[] = {
        {"FORALL i IN INDICES OF tn EXECUTE IMMEDIATE s USING i;",
         {OP_LOAD_VAR, OP_TAB_FIRST, OP_STO, OP_LOAD_VAR, OP_IF_NULL, OP_LOAD_VAR, OP_CONST_I, OP_EXE_DML, OP_LOAD_VAR,
          OP_LOAD_VAR, OP_TAB_NEXT, OP_STO, OP_GOTO, OP_FREE_DML}},
        // BETWEEN: the first index at or after the lower bound; the upper bound tested each pass
        {"FORALL i IN INDICES OF ti BETWEEN 2 AND x EXECUTE IMMEDIATE s;",
         {OP_LOAD_VAR, OP_CONST_I, OP_ITAB_FIRST_AT, OP_STO, OP_LOAD_VAR, OP_LOAD_VAR, OP_CMPJLEI, OP_EXE_DML,
          OP_LOAD_VAR, OP_LOAD_VAR, OP_ITAB_NEXT, OP_STO, OP_GOTO, OP_FREE_DML}},
    };
    for (const Case& c : cases) {
        Unit u = compile_body(c.body);
        ASSERT_TRUE(u.codes.empty()) << c.body << " " << u.codes[0];
        auto l = instr_list(u);
        int prep = find(l, OP_DYNA_DML);
        ASSERT_GE(prep, 0) << c.body;
        std::vector<uint32_t> got;
        for (int i = prep + 1; i < int(l.size()) && l[i].op != OP_RET_NULL; i++) got.push_back(l[i].op);
        EXPECT_EQ(got, c.ops) << c.body;
        int back = find(l, OP_GOTO, prep);
        int exit = find(l, OP_FREE_DML, prep);
        int if_null = find(l, OP_IF_NULL, prep);
        // the loop's test leaves to the release; GOTO goes back to the index's load
        if (if_null >= 0) EXPECT_EQ(l[if_null].args[0], l[exit].ip);
        else EXPECT_EQ(l[find(l, OP_CMPJLEI, prep)].args[1], l[exit].ip);
        EXPECT_EQ(l[back].args[0], l[prep + (if_null >= 0 ? 4 : 5)].ip);
        EXPECT_EQ(l[back].args[1], 0);
    }
}

TEST_F(PlSqlCode, SelectIntoWithoutFromAssigns) {
    Unit u;
    build(u, "CREATE OR REPLACE FUNCTION F RETURN BIGINT IS a INTEGER; b INTEGER; BEGIN "
             "SELECT 2, a + 5 INTO a, b; RETURN a * 100 + b; END");
    ASSERT_TRUE(u.codes.empty()) << u.codes[0];
    auto l = instr_list(u);
    EXPECT_EQ(find(l, OP_CONST_DML), -1);  // no SQL runs
    OMVar r{};
    EXPECT_EQ(run(&u.p, &r), 0);
    EXPECT_EQ(r.val.i8, 207);
}

TEST_F(PlSqlCode, ClientParametersAreReadAsConstants) {
    OMParam params[4] = {};
    params[0].type = TYPE_I4;
    params[0].name = const_cast<char*>("X");
    var_set_fixed(&params[0].value, 4);
    params[0].value.val.i4 = 7;
    params[1].type = TYPE_R8;
    var_set_fixed(&params[1].value, 8);
    params[1].value.val.r8 = 0.1;
    params[2].type = TYPE_NUM;  // no constant form
    params[3].type = TYPE_I4;   // NULL
    me()->params = params;
    me()->n_params = 4;
    Unit u;
    build(u, "CREATE OR REPLACE FUNCTION F RETURN BIGINT IS d DOUBLE; BEGIN d := :2; "
             "IF :4 IS NULL AND d = 0.1 THEN RETURN :x + 1; END IF; RETURN 0; END");
    ASSERT_TRUE(u.codes.empty()) << u.codes[0];
    auto l = instr_list(u);
    int at = find(l, OP_CONST_D);
    ASSERT_GE(at, 0);
    uint64_t bits = uint32_t(l[at].args[0]) | uint64_t(uint32_t(l[at].args[1])) << 32;
    double want = 0.1;
    uint64_t want_bits;
    memcpy(&want_bits, &want, 8);
    EXPECT_EQ(bits, want_bits);  // exactly the value sent
    OMVar r{};
    EXPECT_EQ(run(&u.p, &r), 0);
    EXPECT_EQ(r.val.i8, 8);
    for (auto [text, error] : {std::pair{"BEGIN IF :3 IS NULL THEN NULL; END IF; END", ERR_BAD_PARAM_VARIABLE},
                               std::pair{"BEGIN IF :9 IS NULL THEN NULL; END IF; END", ERR_PARAM_NUM_UNDEFINED},
                               std::pair{"BEGIN IF :nope IS NULL THEN NULL; END IF; END", ERR_PARAM_UNDEFINED}}) {
        Unit v;
        build(v, text);
        ASSERT_FALSE(v.codes.empty()) << text;
        EXPECT_EQ(v.codes[0], ext(error)) << text;
    }
    me()->params = nullptr;
    me()->n_params = 0;
}

TEST_F(PlSqlCode, BadSourceQueuesItsError) {
    struct Case {
        const char* body;
        int error;
    };
    const Case cases[] = {
        {"EXECUTE IMMEDIATE x + 1;", ERR_EXEC_IMMEDIATE_NOT_STRING},
        {"EXECUTE IMMEDIATE s BULK COLLECT INTO x;", ERR_BULK_TARGET_NOT_COLL},
        {"EXECUTE IMMEDIATE s BULK COLLECT INTO tv;", ERR_BULK_INDEX_NOT_INTEGER},
        {"EXECUTE IMMEDIATE s USING r;", ERR_FUNC_10118},
        {"OPEN rc FOR x;", ERR_DYN_SQL_NOT_STRING},
        {"OPEN x FOR s;", ERR_VAR_UNDEFINED},
        {"FETCH x INTO x;", ERR_VAR_UNDEFINED},
        {"FETCH rc BULK COLLECT INTO x;", ERR_BULK_TARGET_NOT_COLL},
        {"FETCH rc BULK COLLECT INTO tv;", ERR_BULK_INDEX_NOT_INTEGER},
        {"CLOSE nothing;", ERR_VAR_UNDEFINED},
        {"SELECT 1 INTO x, x;", ERR_VAR_VALUE_COUNT},
        {"FORALL i IN VALUES OF ts EXECUTE IMMEDIATE s;", ERR_AGG_MEMBER_NOT_INTEGER},
        {"FORALL i IN INDICES OF x EXECUTE IMMEDIATE s;", ERR_VAR_NOT_COLLECTION},
        {"FORALL i IN INDICES OF nothing EXECUTE IMMEDIATE s;", ERR_AGG_VAR_UNDEFINED},
        {"FORALL i IN 1 .. 2 EXECUTE IMMEDIATE x;", ERR_DYN_SQL_EXPR_NOT_STRING},
        {"FORALL i IN INDICES OF tn BETWEEN r AND 2 EXECUTE IMMEDIATE s;", ERR_LOOP_LOWER_BOUND_TYPE},
        {"FORALL i IN INDICES OF r.a EXECUTE IMMEDIATE s;", ERR_BAD_AGG_VAR_IDENT},
        {"FOR k IN x LOOP NULL; END LOOP;", ERR_FOR_VAR_NOT_CURSOR},
        {"FOR k IN nothing LOOP NULL; END LOOP;", ERR_VAR_UNDEFINED},
    };
    for (const Case& c : cases) {
        Unit u = compile_body(c.body);
        ASSERT_FALSE(u.codes.empty()) << c.body;
        EXPECT_EQ(u.codes[0], ext(c.error)) << c.body;
    }
    // a text of the wrong type still opens: the error is reported and the OPEN emitted
    Unit u = compile_body("OPEN rc FOR x;");
    EXPECT_GE(find(instr_list(u), OP_DYNA_CURSOR), 0);
}

}  // namespace
}  // namespace vmtest
