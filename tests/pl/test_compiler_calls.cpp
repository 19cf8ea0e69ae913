// test_compiler_calls.cpp: calls compiled by the procedural compiler: arguments matched to
// a stored routine's formal parameters (positional, named in another order, defaults,
// OUT and IN OUT by reference, the errors with their numbers), the CALL instruction and
// its dependency, local sub-procedures (recursion, forward calls of later siblings) run
// by the interpreter, and the constructors of a unit's record and collection types.
#include <string.h>

#include <string>
#include <vector>

#include "catalog/registry/auth_chk.h"
#include "catalog/stored_code/procedure.h"
#include "nodes/parse_nodes.h"
#include "parser/parse_test_util.h"
#include "sql/analyze/compile_args.h"
#include "pl/compiler/compiler.h"
#include "pl/vm/opcodes.h"
#include "types/param.h"
#include "vm_fixture.h"

namespace vmtest {
namespace {

int ext(int number) { return int(err_info_tab[number].code); }

// A stored procedure SP(a INTEGER, b INTEGER DEFAULT 5, c OUT INTEGER) and a function
// SF(x INTEGER) RETURN INTEGER that the fake catalog answers by name.
Procedure g_sp{}, g_sf{};

ProcDef* parse_def(const std::string& text) {
    Parsed parsed = parse(text);
    EXPECT_EQ(parsed.rc, 0) << text;
    Node* n = static_cast<Node*>(lfirst(parsed.result));
    return IsA(n, T_CreProcedureStmt) ? reinterpret_cast<CreProcedureStmt*>(n)->proc : reinterpret_cast<ProcDef*>(n);
}

void make_routine(Procedure& p, const char* name, int id, const std::string& text) {
    p = Procedure{};
    ProcDef* def = parse_def(text);
    p.name = const_cast<char*>(name);
    p.obj_id = id;
    p.db_id = 1;
    p.schema_id = 50;
    p.user_id = 9;
    p.valid = 1;
    p.params = compile_args_list(curr_mem(), def->args);
    p.ret_type = def->return_type ? get_sys_type(TYPE_I4) : nullptr;
}

Procedure* fake_open(int, int, const char* name, int) {
    if (!strcasecmp(name, "SP")) return &g_sp;
    if (!strcasecmp(name, "SF")) return &g_sf;
    return nullptr;
}

struct Unit {
    Compiler c{};
    Procedure p{};
    std::vector<int> codes;  // external codes of the queued errors
};

void build(Unit& u, const std::string& text) {
    clear_error_slot();
    ProcDef* def = parse_def(text);
    compile(&u.c, nullptr, def, text.c_str());
    for (ParseErr* e = me()->parse_errs; e; e = e->next) u.codes.push_back(int(e->ext_code));
    u.p.code = u.c.code;
    u.p.n_code = u.c.code_len;
    u.p.data = u.c.data;
    u.p.n_data = u.c.data_len;
    u.p.valid = 1;
    u.p.db_id = 1;
    u.p.user_id = 5;
    u.p.schema_id = 50;
    if (def->return_type) u.p.ret_type = def->return_type->ttype;
}

// The instructions of the unit's own segment: mnemonic, then its operands.
std::vector<std::string> listing(const Compiler& c) {
    std::vector<std::string> out;
    for (int ip = 2; ip < c.code_len;) {
        uint32_t op = c.code[ip];
        const char* m = pl_op_mnemonic(op);
        int len = pl_op_len(op);
        if (!m || len <= 0) break;
        std::string s = m;
        // routine addresses are left out: the first two operand words of the calls
        int from = op == OP_CALL || op == OP_PACK_CALL || op == OP_SYS_CALL ? 3 : 1;
        for (int k = from; k < len; k++) s += " " + std::to_string(int32_t(c.code[ip + k]));
        out.push_back(s);
        if (op == OP_END_CODE_SEGMENT) break;
        ip += len;
    }
    return out;
}

// True when want appears in have in order (not necessarily adjacent).
bool in_order(const std::vector<std::string>& have, const std::vector<std::string>& want) {
    size_t k = 0;
    for (const std::string& s : have)
        if (k < want.size() && s == want[k]) k++;
    return k == want.size();
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += x + "; ";
    return s;
}

struct PlCalls : VmTest {
    const SchemaObjOps* saved_ops = nullptr;
    SchemaObjOps ops{};
    void SetUp() override {
        VmTest::SetUp();
        make_routine(g_sp, "SP", 7001, "CREATE PROCEDURE SP(a INTEGER, b INTEGER DEFAULT 5, c OUT INTEGER) AS BEGIN NULL; END");
        make_routine(g_sf, "SF", 7002, "CREATE FUNCTION SF(x INTEGER) RETURN INTEGER AS BEGIN RETURN x; END");
        saved_ops = schema_obj_ops;
        ops = *schema_obj_ops;
        ops.open_procedure = fake_open;
        schema_obj_ops = &ops;
    }
    void TearDown() override {
        schema_obj_ops = saved_ops;
        VmTest::TearDown();
    }
};

TEST_F(PlCalls, ArgumentsThatDoNotFitAreQueuedWithTheirNumbers) {
    struct Case {
        const char* decls;
        const char* body;
        int want;  // 0: compiles
    } cases[] = {
        {"r INTEGER;", "SP(1, 2, r);", 0},
        {"r INTEGER;", "SP(c => r, a => 1);", 0},       // b takes its default
        {"", "SP(1, 2, 3);", 0},                        // a constant for OUT goes by value
        {"r INTEGER;", "SP(1, 2, r, 4);", 532},         // more arguments than parameters
        {"r INTEGER;", "SP(b => 1, c => r);", 1077},    // a has no default
        {"r INTEGER;", "SP(1, b => 2, c => r);", 1076}, // positional and named mixed
        {"r BIGINT;", "SP(1, 2, r);", 734},             // OUT of another type
        {"r INTEGER;", "r := SP(1, 2, r);", 1078},      // a procedure has no value
        {"r BIGINT;", "r := SF(2);", 0},                // IN: converted
        {"r INTEGER;", "r := SF();", 1077},
        {"", "NO_SUCH(1);", 509},
    };
    for (const Case& c : cases) {
        Unit u;
        build(u, std::string("DECLARE ") + c.decls + " BEGIN " + c.body + " END");
        if (c.want == 0) EXPECT_TRUE(u.codes.empty()) << c.body << " queued " << (u.codes.empty() ? 0 : u.codes[0]);
        else EXPECT_TRUE(!u.codes.empty() && u.codes.back() == ext(c.want)) << c.body;
    }
}

TEST_F(PlCalls, ArgumentsArePushedInDeclarationOrderWithDefaultsAndReferences) {
    Unit u;
    build(u, "DECLARE r INTEGER; BEGIN SP(c => r, a => 1); END");
    ASSERT_TRUE(u.codes.empty());
    auto l = listing(u.c);
    // a, then b's default, then c by reference to r's slot (0), the call, its result dropped
    EXPECT_TRUE(in_order(l, {"CONST_I 1", "CONST_I 5", "L_REF 0", "CALL", "POP"})) << joined(l);
    // the CALL names the catalog routine itself, and the routine is a dependency
    bool found = false;
    for (int ip = 0; ip < u.c.code_len; ip++)
        if (u.c.code[ip] == OP_CALL) {
            uint64_t w = uint64_t(u.c.code[ip + 1]) | uint64_t(u.c.code[ip + 2]) << 32;
            found = w == uint64_t(reinterpret_cast<uintptr_t>(&g_sp));
        }
    EXPECT_TRUE(found);
    ASSERT_EQ(length(u.c.auth_list), 1);
    auto* leaf = static_cast<AuthChk*>(lfirst(u.c.auth_list));
    EXPECT_EQ(leaf->leaf.object_id, 7001);

    // an OUT argument that is a record field goes by the member's reference
    Unit v;
    build(v, "DECLARE TYPE rt IS RECORD (x INTEGER, y INTEGER); rec rt; BEGIN SP(1, 2, rec.y); END");
    ASSERT_TRUE(v.codes.empty());
    l = listing(v.c);
    EXPECT_TRUE(in_order(l, {"LOAD_OBJ 0", "GET_REC_MEMBER_PTR 1", "L_REF0", "CALL"})) << joined(l);
}

TEST_F(PlCalls, LocalRoutinesRecurseAndCallLaterSiblings) {
    struct Case {
        const char* text;
        const char* want;
    } cases[] = {
        {"CREATE FUNCTION F(n INTEGER) RETURN BIGINT IS BEGIN IF n <= 1 THEN RETURN 1; END IF; "
         "RETURN n * F(n - 1); END",
         "120"},
        {"CREATE FUNCTION F(n INTEGER) RETURN BIGINT IS r INTEGER; BEGIN "
         "PROCEDURE A1(x OUT INTEGER) IS BEGIN B1(x, 40); END; "
         "PROCEDURE B1(y OUT INTEGER, d INTEGER DEFAULT 1) IS BEGIN y := d + 2; END; "
         "FUNCTION FIB(k INTEGER) RETURN INTEGER IS BEGIN IF k < 2 THEN RETURN k; END IF; "
         "RETURN FIB(k - 1) + FIB(k - 2); END; "
         "A1(r); RETURN r * 1000 + FIB(n); END",
         "42005"},
    };
    for (const Case& c : cases) {
        Unit u;
        build(u, c.text);
        ASSERT_TRUE(u.codes.empty()) << c.text << " queued " << u.codes[0];
        // the argument n = 5
        OMVar* s = cells();
        s[0] = OMVar{};
        var_set_fixed(&s[0], 4);
        s[0].val.i4 = 5;
        _curr_thd->value_top = 1;
        OMVar r{};
        ASSERT_EQ(run(&u.p, &r), 0) << c.text;
        EXPECT_EQ(std::to_string(r.val.i8), c.want) << c.text;
    }
    // the recursive call enters the routine itself: entry 0, routine number 0
    Unit u;
    build(u, cases[0].text);
    EXPECT_TRUE(in_order(listing(u.c), {"LCALL 0 0"})) << joined(listing(u.c));
}

TEST_F(PlCalls, ConstructorsOfTheUnitsTypes) {
    struct Case {
        const char* decls;
        const char* body;
        const char* code;  // the constructor's instruction, or null
        int err;
    } cases[] = {
        {"TYPE rt IS RECORD (x INTEGER, y VARCHAR(5)); r rt;", "r := rt(1, 'a');", "BUILD_REC 2", 0},
        {"TYPE rt IS RECORD (x INTEGER, y VARCHAR(5)); r rt;", "r := rt(1);", nullptr, 738},
        {"TYPE tt IS TABLE OF INTEGER; t tt;", "t := tt(1, 2, 3);", "BUILD_TAB 3 5", 0},
        {"TYPE it IS TABLE OF INTEGER INDEX BY INTEGER; t it;", "t := it(1, 2);", "BUILD_ITAB 2 5 5", 0},
        {"TYPE vt IS VARRAY(2) OF INTEGER; v vt;", "v := vt(1, 2);", "BUILD_VARRAY 2 2 5", 0},
        {"TYPE vt IS VARRAY(2) OF INTEGER; v vt;", "v := vt(1, 2, 3);", nullptr, 746},
        {"TYPE tt IS TABLE OF INTEGER; t tt;", "t := tt(x => 1);", nullptr, 1080},
    };
    for (const Case& c : cases) {
        Unit u;
        build(u, std::string("DECLARE ") + c.decls + " BEGIN " + c.body + " END");
        if (c.err) {
            EXPECT_TRUE(!u.codes.empty() && u.codes[0] == ext(c.err)) << c.body;
            continue;
        }
        EXPECT_TRUE(u.codes.empty()) << c.body << " queued " << u.codes[0];
        EXPECT_TRUE(in_order(listing(u.c), {c.code})) << c.body << ": " << joined(listing(u.c));
    }
}

}  // namespace
}  // namespace vmtest

namespace vmtest {
namespace {

TEST_F(PlCalls, ClientParametersForOutArgumentsAreMarkedAndPassedByReference) {
    OMParam params[2]{};
    params[0].type = TYPE_I4;
    params[0].name = const_cast<char*>("R");
    params[1].type = TYPE_I8;
    params[1].name = const_cast<char*>("W");
    Thd* t = _curr_thd;
    struct Case {
        const char* body;
        int err;  // 0: compiles
    } cases[] = {
        {"BEGIN SP(1, 2, :R); END", 0},
        {"BEGIN SP(1, 2, :Q); END", 730},  // no bound parameter of that name
        {"BEGIN SP(1, 2, :W); END", 733},  // bound with another type
        {"BEGIN SP(1, 2, :R.X); END", 729},
    };
    for (const Case& c : cases) {
        params[0].flags = 0;
        t->params = params;
        t->n_params = 2;
        Unit u;
        build(u, c.body);
        t->params = nullptr;
        t->n_params = 0;
        if (c.err) {
            EXPECT_TRUE(!u.codes.empty() && u.codes.back() == ext(c.err)) << c.body;
            continue;
        }
        ASSERT_TRUE(u.codes.empty()) << c.body << " queued " << u.codes[0];
        EXPECT_TRUE(in_order(listing(u.c), {"PARA_REF 0", "CALL"})) << joined(listing(u.c));
        EXPECT_EQ(params[0].flags & PARAM_FLAG_OUT, PARAM_FLAG_OUT);
    }
}

}  // namespace
}  // namespace vmtest

namespace vmtest {
namespace {

TEST_F(PlCalls, BuiltInFunctionsRunThroughSysCall) {
    struct Case {
        const char* body;
        const char* want;  // result, or "E<code>"
    } cases[] = {
        {"RETURN ABS(-5) + LENGTH('abcd');", "9"},
        {"RETURN LENGTH(CONCAT('ab', 'cd', 'efg'));", "7"},  // variadic: the count goes first
        {"RETURN LENGTH(UPPER('abc'));", "3"},
    };
    for (const Case& c : cases) {
        Unit u;
        build(u, std::string("CREATE FUNCTION F RETURN BIGINT IS BEGIN ") + c.body + " END");
        if (!u.codes.empty()) {
            ADD_FAILURE() << c.body << " queued " << u.codes[0];
            continue;
        }
        OMVar r{};
        ASSERT_EQ(run(&u.p, &r), 0) << c.body;
        EXPECT_EQ(std::to_string(r.val.i8), c.want) << c.body;
    }
    Unit u;
    build(u, "CREATE FUNCTION F RETURN BIGINT IS BEGIN RETURN LENGTH(CONCAT('a', 'b')); END");
    // CONCAT's count, its two texts: three cells, a CHAR (30) result
    EXPECT_TRUE(in_order(listing(u.c), {"CONST_I 2", "SYS_CALL 3 30"})) << joined(listing(u.c));
}

}  // namespace
}  // namespace vmtest
