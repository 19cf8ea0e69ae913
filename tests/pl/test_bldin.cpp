// test_bldin.cpp: the built-in routine table (names, lookup and its case rule), the code a
// LANGUAGE C definition compiles to with its binding errors, and a bound call through the
// interpreter: the OUT parameter written through its reference, the arguments released,
// an untouched result read as NULL.
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "catalog/security/security.h"
#include "core/settings.h"
#include "nodes/parse_nodes.h"
#include "parser/parse_test_util.h"
#include "pl/bldin/bldin.h"
#include "pl/bldin/bldin_ddl.h"
#include "pl/bldin/bldin_int.h"
#include "pl/compiler/compiler.h"
#include "pl/vm/disasm.h"
#include "vm_fixture.h"

namespace vmtest {
namespace {

// Binding is tested from the name table up to execution. The table tests read buildin_funcs and
// get_buildin_func directly, bind() turns definition text into a Procedure, and small Asm programs
// run either a plain routine or a bound Procedure through run(). Queued compile errors carry
// external codes while the expectations are written as internal error numbers, so ext() translates
// before they are compared. Some state lives outside the tests: g_cata_caps sets the lookup's case
// rule, and seen and in_was_long carry what the test routines observed back to the test that ran
// them.
int ext(int number) { return int(err_info_tab[number].code); }

// Sets g_cata_caps for one scope.
struct CataCaps {
    decltype(g_cata_caps) saved;
    // The member initializer runs before the body, so the old value is saved before it is
    // overwritten. The destructor puts it back even when a failed ASSERT returns early.
    explicit CataCaps(bool on) : saved(g_cata_caps) { g_cata_caps = on; }
    ~CataCaps() { g_cata_caps = saved; }
};

TEST(BldinTable, HoldsTheEntryNamesInTheirPositions) {
    std::set<std::string> names;
    for (const BldinEntry& e : buildin_funcs) {
        ASSERT_NE(e.name, nullptr);
        // Six is the length of "BLDIN_", so only the prefix is compared.
        EXPECT_EQ(strncmp(e.name, "BLDIN_", 6), 0) << e.name;
        EXPECT_NE(e.routine, nullptr) << e.name;
        // A repeated name collapses in the set, which would leave its size below the entry count
        // checked after the loop.
        names.insert(e.name);
    }
    EXPECT_EQ(names.size(), size_t(BLDIN_FUNC_NUM));  // unique
    struct Pos {
        int position;
        const char* name;
    } positions[] = {{1, "BLDIN_KILL_TRANS"},         {4, "BLDIN_PUTLINE"},
                     {14, "BLDIN_PARA_NAME_CMP"},     {19, "BLDIN_SET_SET_STR_ATTRIBUTE"},
                     {46, "BLDIN_SET_JOB_DT_ARG_BY_NAME"}, {76, "BLDIN_RAW2VARCHAE2"},
                     {80, "BLDIN_RAW_COPYS"},         {113, "BLDIN_GET_DDL"},
                     {127, "BLDIN_ENCRYPT1"},         {133, "BLDIN_SET_CONTEXT"},
                     {138, "BLDIN_FORMAT_ERROR_BACKTRACE"}, {139, "BLDIN_DUMP_TABLE"}};
    // Positions count from 1 and the array from 0: position 139 is read at buildin_funcs[138]. An
    // entry inserted or removed in the middle shifts the later names and fails here.
    for (const Pos& p : positions) EXPECT_STREQ(buildin_funcs[p.position - 1].name, p.name);
    // Index 112 is position 113, BLDIN_GET_DDL. Checking the routine as well as the name catches a
    // row whose name is paired with another function.
    EXPECT_EQ(buildin_funcs[112].routine, &bldin_get_ddl);
}

// With caps on, ASCII letters match in either case; with caps off, the name must be spelled
// exactly as in the table. A name that is shorter, longer, empty or null finds nothing.
TEST(BldinTable, LookupComparesWholeNamesUnderTheCaseRule) {
    struct Case {
        const char* name;
        bool caps;
        BldinRoutine want;
    } cases[] = {
        {"BLDIN_PUTLINE", true, bldin_putline},
        {"BLDIN_PUTLINE", false, bldin_putline},
        {"bldin_PutLine", true, bldin_putline},
        {"bldin_putline", false, nullptr},
        {"BLDIN_PUTLIN", true, nullptr},    // a prefix
        {"BLDIN_PUTLINES", true, nullptr},  // one letter more
        {"", true, nullptr},
        {nullptr, true, nullptr},
        {"BLDIN_RAW2VARCHAE2", true, bldin_raw2varchar2},
        {"BLDIN_RAW2VARCHAR2", true, nullptr},  // the table's spelling only
        {"BLDIN_GET_DDL_P3", true, bldin_get_ddl_p3},
        {"BLDIN_PUTLİNE", true, nullptr},  // a multi-byte letter is not folded
    };
    for (const Case& c : cases) {
        // The guard lives for one iteration, so each case runs under its own setting and the
        // previous one is back before the next case starts.
        CataCaps caps(c.caps);
        EXPECT_EQ(get_buildin_func(c.name), c.want) << (c.name ? c.name : "(null)") << " caps " << c.caps;
    }
}

TEST_F(VmTest, AnEntryNotBuiltYetBindsAndRefusesNamingItself) {
    BldinRoutine fn = get_buildin_func("BLDIN_POLL_MODIFY_DATA");
    ASSERT_NE(fn, nullptr);
    // Zeroed cells read as NULL, so res also shows afterwards whether the routine wrote to it
    // before refusing.
    OMVar args[4] = {}, res{};
    int err = 0;
    try {
        fn(args, &res);
    } catch (OMEx1& e) {
        // The number is copied out so that the checks run after the try block. If nothing is
        // thrown, err stays 0 and the comparison below fails.
        err = e.number;
    }
    EXPECT_EQ(err, ERR_NO_SUPPORT);
    EXPECT_NE(strstr(_curr_thd->err_text, "BLDIN_POLL_MODIFY_DATA"), nullptr) << _curr_thd->err_text;
    EXPECT_TRUE(var_is_null(&res));
}

// ---------------------------------------------------------------- binding

struct Bound {
    // The Procedure below points into this compiler's code and data, so a Bound has to outlive
    // every run or listing of its p.
    Compiler c{};
    Procedure p{};
    std::vector<int> codes;  // external codes of the queued errors
};

// Returns void because ASSERT_ macros need that. A failed ASSERT leaves only this function and the
// caller goes on with a half-filled Bound. Compile errors are not failures here: they are
// collected in codes for the caller to judge.
void bind(Bound& b, const std::string& text) {
    clear_error_slot();
    Parsed parsed = parse(text);
    ASSERT_EQ(parsed.rc, 0) << text;
    Node* n = static_cast<Node*>(lfirst(parsed.result));
    // A CREATE statement wraps its ProcDef, while an anonymous block is the ProcDef itself; the
    // node tag decides which cast is valid.
    ProcDef* def = IsA(n, T_CreProcedureStmt) ? reinterpret_cast<CreProcedureStmt*>(n)->proc
                                               : reinterpret_cast<ProcDef*>(n);
    compile(&b.c, nullptr, def, text.c_str());
    // The list order is kept, so codes[0] is the first error in the list, the one the tests
    // compare.
    for (ParseErr* e = me()->parse_errs; e; e = e->next) b.codes.push_back(int(e->ext_code));
    b.p.code = b.c.code;
    b.p.n_code = b.c.code_len;
    b.p.data = b.c.data;
    b.p.n_data = b.c.data_len;
    b.p.valid = 1;
    b.p.db_id = 1;
    b.p.user_id = 5;
    b.p.schema_id = 50;
    // The cast is needed because name is a plain char pointer; the literal must not be written
    // through it. Every Bound is named F, whatever name its text declares.
    b.p.name = const_cast<char*>("F");
}

TEST_F(VmTest, LanguageCDefinitionsBindOrQueueTheirErrors) {
    struct Case {
        const char* text;
        int want;  // error number queued, 0 when the definition binds
    } cases[] = {
        {"CREATE PROCEDURE P(A VARCHAR) AS LANGUAGE C NAME BLDIN_PUTLINE", 0},
        {"CREATE PROCEDURE P(A VARCHAR) AS LANGUAGE c NAME \"bldin_putline\"", 0},
        {"CREATE PROCEDURE P(A VARCHAR) AS LANGUAGE C NAME BLDIN_PUTLIN", ERR_LOCAL_FUNC_UNDEFINED},
        {"CREATE PROCEDURE P(A VARCHAR) AS LANGUAGE C NAME BLDIN_PUTLINEX", ERR_LOCAL_FUNC_UNDEFINED},
        {"CREATE PROCEDURE P(A VARCHAR) AS LANGUAGE CC NAME BLDIN_PUTLINE", ERR_PROC_LANGUAGE_UNSUPPORTED},
        {"CREATE PROCEDURE P(A VARCHAR) AS LANGUAGE JAVA NAME BLDIN_PUTLINE", ERR_PROC_LANGUAGE_UNSUPPORTED},
        {"CREATE PROCEDURE P(A VARCHAR) AS LANGUAGE C NAME BLDIN_PUTLINE LIBRARY L PARAMETERS (A VARCHAR)",
         ERR_EXTERNAL_PROC_UNSUPPORTED},
        // the routine reads three cells: a declaration of two would have it read past the frame
        {"CREATE PROCEDURE P(A VARCHAR, B VARCHAR) AS LANGUAGE C NAME BLDIN_SET_CONTEXT", ERR_ARG_COUNT_MISMATCH},
    };
    for (const Case& c : cases) {
        Bound b;
        bind(b, c.text);
        // The message reads codes[0] only when the expectation fails, which means the vector is
        // not empty.
        if (c.want == 0) EXPECT_TRUE(b.codes.empty()) << c.text << " " << b.codes[0];
        else EXPECT_EQ(b.codes.empty() ? 0 : b.codes[0], ext(c.want)) << c.text;
    }
    {
        // The same quoted lower-case name binds in the table above, so only the case setting
        // accounts for the different answer.
        CataCaps off(false);
        Bound b;
        bind(b, "CREATE PROCEDURE P(A VARCHAR) AS LANGUAGE C NAME \"bldin_putline\"");
        ASSERT_FALSE(b.codes.empty());
        EXPECT_EQ(b.codes[0], ext(ERR_LOCAL_FUNC_UNDEFINED));
    }
}

// A bound routine has no body of its own: it reserves no variables, passes its parameters straight
// to the routine and returns. BLDIN_RAW_COMPARE, for example, gives ADJ_SP 0 3, SYS_CALL with the
// address, 3 and TYPE_I4, then RET 1.
TEST_F(VmTest, BoundDefinitionsCompileToOneSysCall) {
    struct Case {
        const char* text;
        BldinRoutine fn;
        int n;
        int32_t type;
        uint32_t ret;
    } cases[] = {
        {"CREATE FUNCTION F(A BINARY, B BINARY, P BINARY) RETURN INTEGER AS LANGUAGE C NAME BLDIN_RAW_COMPARE",
         bldin_raw_compare, 3, TYPE_I4, OP_RET},
        {"CREATE PROCEDURE P(N INTEGER, S INTEGER) IS LANGUAGE C NAME BLDIN_KILL_SESSION", bldin_kill_session, 2,
         TYPE_NULL, OP_RET_NULL},
        {"CREATE FUNCTION F RETURN BIGINT AS LANGUAGE C NAME BLDIN_GET_TIME", bldin_get_time, 0, TYPE_I8, OP_RET},
    };
    for (const Case& c : cases) {
        Bound b;
        bind(b, c.text);
        ASSERT_TRUE(b.codes.empty()) << c.text;
        const uint32_t* w = b.c.code;
        // words 0 and 1: the segment header (no exception table, no sub-procedures)
        EXPECT_EQ(w[0], 0u);
        EXPECT_EQ(w[1], 0u);
        // Code words have 32 bits, so the routine's 64-bit address takes two of them, low half
        // first. The parameter count appears twice, once for ADJ_SP and once for SYS_CALL.
        const uint32_t want[] = {OP_ADJ_SP, 0, uint32_t(c.n), OP_SYS_CALL,
                                 uint32_t(reinterpret_cast<uint64_t>(c.fn)),
                                 uint32_t(reinterpret_cast<uint64_t>(c.fn) >> 32), uint32_t(c.n), uint32_t(c.type),
                                 c.ret, 1};
        // Checked before the loop so that it cannot read past the code: two header words and ten
        // expected words make twelve.
        ASSERT_GE(b.c.code_len, 2 + int(sizeof want / 4)) << c.text;
        for (size_t i = 0; i < sizeof want / 4; i++) EXPECT_EQ(w[2 + i], want[i]) << c.text << " word " << i;
        EXPECT_EQ(b.c.code_len, 2 + int(sizeof want / 4)) << "nothing after the return: " << c.text;
        // the listing needs a position entry, which a bound routine does not register
        reg_stmt_info(&b.c, 2, 0, 0);
        // Copied only now because bind() leaves the position table out and the entry was
        // registered just above.
        b.p.pos_tab = b.c.pos_tab;
        b.p.n_pos = b.c.pos_count;
        char* listing = nullptr;
        disassemble_proc(&b.p, &listing);
        ASSERT_NE(listing, nullptr);
        // The reverse lookup, from the routine's address to its table entry, gives the name that
        // the listing should print.
        const std::string name = bldin_entry_of(reinterpret_cast<const void*>(c.fn))->name;
        EXPECT_NE(std::string(listing).find("SYS_CALL " + name + " PN(" + std::to_string(c.n) + ") TYPE(" +
                                            std::to_string(c.type) + ")"),
                  std::string::npos)
            << listing;
    }
}

// ---------------------------------------------------------------- the call

struct CellSeen {
    // Copies are taken because the stack cells are reused by the instructions that follow.
    uint32_t len_word;
    void* own_buf;
};
// snap() appends here, so a test that uses it has to clear the vector first.
std::vector<CellSeen> seen;
bool in_was_long = false;

// (OUT text, IN text): writes a text through the reference, leaves its result untouched.
void out_writer(OMVar* args, OMVar*) {
    // The NULL test comes first, so the length is read only from a cell that holds a value.
    in_was_long = !var_is_null(&args[1]) && var_len(&args[1]) > 8;
    // When the argument yields no cell to write to, nothing is written and the test's final text
    // comparison fails.
    if (OMVar* out = bldin_out_cell(&args[0])) var_set_bytes(out, "written through the reference", 29);
}
// Records the two cells above the running routine's one variable.
void snap(OMVar*, OMVar*) {
    Thd* t = _curr_thd;
    auto* stack = static_cast<OMVar*>(t->value_stack);
    // Offset 0 is v. Offset 1 held the reference and now holds out_writer's result; offset 2 held
    // the IN text and lies above the live stack when snap runs.
    for (int i = 1; i <= 2; i++) seen.push_back({stack[t->frame_base + i].len_word, stack[t->frame_base + i].own_buf});
}

TEST_F(VmTest, SysCallReleasesArgumentsAndWritesOutParameters) {
    seen.clear();
    Asm a;
    a.op(OP_ADJ_SP, 1, 0);  // v: the variable passed as OUT
    // Pushes a reference to v rather than its value, which lets the routine change the variable.
    a.op(OP_L_REF, 0);
    a.op(OP_CONST_STR, make_const_str(&a.c, "an IN value longer than eight bytes", 35));
    a.sys(out_writer, 2);
    // Has to follow directly, before another push overwrites the cell that the IN argument
    // occupied.
    a.sys(snap, 0);
    // Each of the two calls left a result cell, even though neither routine wrote one; both go
    // before v is loaded.
    a.op(OP_POP);
    a.op(OP_POP);
    a.op(OP_LOAD_VAR, 0);
    a.op(OP_RET, 1);
    OMVar r{};
    ASSERT_EQ(run(a.done(), &r), 0) << _curr_thd->err_text;
    EXPECT_TRUE(in_was_long);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].len_word & VAR_NOTNULL, 0u) << "the untouched result reads as NULL";
    EXPECT_EQ(seen[1].len_word, 0u) << "the IN cell is zeroed";
    EXPECT_EQ(seen[1].own_buf, nullptr);
    ASSERT_FALSE(var_is_null(&r));
    EXPECT_EQ(std::string(static_cast<const char*>(var_data(&r)), var_len(&r)), "written through the reference");
    // r holds the returned text, so it is released here once the comparison is done.
    var_clear(&r);
}

TEST_F(VmTest, ABoundFunctionRunsItsRoutineAndAnErrorReachesTheCallersHandler) {
    _curr_thd->user_id = SYS_USER_INTERNAL;
    Bound f;
    bind(f, "CREATE FUNCTION F(A BINARY) RETURN INTEGER AS LANGUAGE C NAME BLDIN_RAW_LENGTH");
    ASSERT_TRUE(f.codes.empty());
    Asm a;
    a.op(OP_ADJ_SP, 0, 0);
    a.op(OP_CONST_STR, make_const_str(&a.c, "twelve bytes", 12));
    // The text pushed above becomes parameter A, and the call leaves its result for the RET that
    // follows. The call refers to f.p, so f must still exist when run() executes.
    a.call(OP_CALL, &f.p);
    a.op(OP_RET, 1);
    OMVar r{};
    ASSERT_EQ(run(a.done(), &r, 2), 0) << _curr_thd->err_text;
    ASSERT_FALSE(var_is_null(&r));
    EXPECT_EQ(arg_i4(&r), 12);

    // the routine's error is an exception of the SYS_CALL: the caller's OTHERS handler runs
    Bound g;
    bind(g, "CREATE FUNCTION G(A BINARY, B BINARY, C BINARY) RETURN BINARY AS LANGUAGE C NAME "
            "BLDIN_RAW_TRANSLATE");
    ASSERT_TRUE(g.codes.empty());
    Asm b;
    b.op(OP_ADJ_SP, 0, 0);
    b.op(OP_CONST_STR, make_const_str(&b.c, "abc", 3));
    b.op(OP_CONST_NULL);
    b.op(OP_CONST_NULL);
    b.call(OP_CALL, &g.p);
    b.op(OP_RET, 1);
    // op() gives the position of the instruction it emits, which serves as the handler's target.
    // Normal flow never gets here because the RET above ends the routine.
    int h = b.op(OP_CONST_I, 578);
    b.op(OP_RET, 1);
    // The -1 entry is the OTHERS handler, so the test does not depend on which error the routine
    // raises.
    b.set_handlers(0, b.table({{-1, h}}));
    OMVar r2{};
    ASSERT_EQ(run(b.done(), &r2, 2), 0) << _curr_thd->err_text;
    // Only the handler produces 578, so this value shows that the error was raised and then caught
    // in the caller.
    EXPECT_EQ(arg_i4(&r2), 578);
}

}  // namespace
}  // namespace vmtest
