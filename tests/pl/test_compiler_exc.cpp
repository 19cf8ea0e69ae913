// test_compiler_exc.cpp: exception declarations, EXCEPTION_INIT, RAISE and handler
// sections compiled from source and run by the interpreter: which handler catches what,
// re-raising, errors inside handlers, FINALLY, the numbering rules and their errors, and
// the layout of the exception table.
#include <string>
#include <vector>

#include "compile_fixture.h"
#include "vm_fixture.h"

namespace vmtest {
namespace {

int ext(int number) { return int(err_info_tab[number].code); }

struct PlExc : VmTest {
    std::string text;  // the error text of the last run-time error
    // Compiles and runs a BIGINT function: its result, "E<code>" for a queued compile
    // error, "C<number>" for a raised one, "R<code>" for a run-time error (a user error's
    // own code, else the row's external code).
    std::string eval(const std::string& decls, const std::string& body) {
        Unit u;
        int raised = 0;
        build(u, "CREATE OR REPLACE FUNCTION F RETURN BIGINT IS " + decls + " BEGIN " + body + " END", &raised);
        if (raised) return "C" + std::to_string(raised);
        if (!u.codes.empty()) return "E" + std::to_string(u.codes[0]);
        OMVar r{};
        int level = 0;
        int err = run(&u.p, &r, 0, &level);
        text = me()->err_text;
        if (err) return "R" + std::to_string(level == ERR_LVL_USEREX ? err : ext(err));
        if (var_is_null(&r)) return "NULL";
        return std::to_string(r.val.i8);
    }
};

TEST_F(PlExc, HandlersCatchWhatTheyName) {
    struct Case {
        const char* decls;
        const char* body;
        const char* want;
    } cases[] = {
        // predefined names, in any letter case, and OTHERS
        {"x INTEGER := 0;", "RETURN 1 / x; EXCEPTION WHEN ERR_DIV_ZERO THEN RETURN 7;", "7"},
        {"x INTEGER := 0;", "RETURN 1 / x; EXCEPTION WHEN err_div_zero THEN RETURN 7;", "7"},
        {"x INTEGER := 0;", "RETURN 1 / x; EXCEPTION WHEN OTHERS THEN RETURN 8;", "8"},
        {"x INTEGER := 0;", "RETURN 1 / x; EXCEPTION WHEN 19005 THEN RETURN 9;", "9"},
        // a handler for another error does not catch; the error leaves the routine
        {"x INTEGER := 0; e EXCEPTION;", "RETURN 1 / x; EXCEPTION WHEN e THEN RETURN 7;", "R19005"},
        // OTHERS written first is searched last
        {"x INTEGER := 0;", "RETURN 1 / x; EXCEPTION WHEN OTHERS THEN RETURN 1; WHEN ERR_DIV_ZERO THEN RETURN 2;",
         "2"},
        // user exceptions, automatic and given numbers
        {"e EXCEPTION;", "RAISE e; EXCEPTION WHEN e THEN RETURN 3;", "3"},
        {"e EXCEPTION; f EXCEPTION;", "RAISE f; EXCEPTION WHEN e THEN RETURN 1; WHEN f THEN RETURN 2;", "2"},
        {"e EXCEPTION;", "RAISE e; EXCEPTION WHEN 50001 THEN RETURN 4;", "4"},
        {"e EXCEPTION 60000;", "RAISE e; EXCEPTION WHEN 60000 THEN RETURN 5;", "5"},
        {"e EXCEPTION;", "THROW EXCEPTION e; EXCEPTION WHEN e THEN RETURN 6;", "6"},
        {"e EXCEPTION;", "RAISE e;", "R50001"},
        {"e EXCEPTION; f EXCEPTION 60000; g EXCEPTION;", "RAISE g;", "R60001"},
        // a statement after the failing one does not run; the handler's value stays
        {"r INTEGER := 0; x INTEGER := 0;", "r := 1 / x; r := 100; EXCEPTION WHEN OTHERS THEN RETURN r;", "0"},
        // EXCEPTION_INIT binds a name to an error-table code
        {"x INTEGER := 0; z EXCEPTION; PRAGMA EXCEPTION_INIT(z, 19005);",
         "RETURN 1 / x; EXCEPTION WHEN z THEN RETURN 11;", "11"},
        // and RAISE of such a name is caught by the predefined name
        {"z EXCEPTION; PRAGMA EXCEPTION_INIT(z, 19005);", "RAISE z; EXCEPTION WHEN ERR_DIV_ZERO THEN RETURN 12;",
         "12"},
        {"z EXCEPTION; PRAGMA EXCEPTION_INIT(z, 99999);", "RAISE z;", "R99999"},
    };
    for (const Case& k : cases) EXPECT_EQ(eval(k.decls, k.body), k.want) << k.decls << " | " << k.body;
}

TEST_F(PlExc, NestedBlocksReRaiseAndHandlerErrors) {
    struct Case {
        const char* decls;
        const char* body;
        const char* want;
    } cases[] = {
        // an inner block's handler catches; the routine goes on after the block
        {"r INTEGER := 0; x INTEGER := 0;",
         "BEGIN r := 1 / x; EXCEPTION WHEN ERR_DIV_ZERO THEN r := 10; END; r := r + 1; RETURN r;", "11"},
        // no error: the section is jumped over
        {"r INTEGER := 0;", "BEGIN r := 1; EXCEPTION WHEN OTHERS THEN r := 10; END; RETURN r;", "1"},
        // the inner block has no handler for it: the outer block's one runs
        {"r INTEGER := 0; x INTEGER := 0; e EXCEPTION;",
         "BEGIN BEGIN r := 1 / x; EXCEPTION WHEN e THEN r := 5; END; r := 50; "
         "EXCEPTION WHEN ERR_DIV_ZERO THEN r := r + 20; END; RETURN r;",
         "20"},
        // a bare RAISE in a handler passes the same exception outward
        {"r INTEGER := 0; e EXCEPTION;",
         "BEGIN BEGIN RAISE e; EXCEPTION WHEN e THEN r := 1; RAISE; END; "
         "EXCEPTION WHEN e THEN r := r + 30; END; RETURN r;",
         "31"},
        {"x INTEGER := 0;", "BEGIN RETURN 1 / x; EXCEPTION WHEN OTHERS THEN RAISE; END;", "R19005"},
        // an error in a handler is not caught by its own section, but by the next one out
        {"r INTEGER := 0; x INTEGER := 0; e EXCEPTION;",
         "BEGIN RAISE e; EXCEPTION WHEN e THEN r := 1 / x; WHEN ERR_DIV_ZERO THEN r := 99; END; RETURN r; "
         "EXCEPTION WHEN ERR_DIV_ZERO THEN RETURN 40;",
         "40"},
        {"x INTEGER := 0; e EXCEPTION;", "RAISE e; EXCEPTION WHEN e THEN RETURN 1 / x;", "R19005"},
        // a handler raising another user exception
        {"e EXCEPTION; f EXCEPTION;",
         "BEGIN RAISE e; EXCEPTION WHEN e THEN RAISE f; END; EXCEPTION WHEN f THEN RETURN 41;", "41"},
        // the handler of a block inside a loop runs on every pass
        {"n INTEGER := 0; x INTEGER := 0;",
         "FOR i IN 1..3 LOOP BEGIN n := n + 1 / x; EXCEPTION WHEN OTHERS THEN n := n + 10; END; END LOOP; RETURN n;",
         "30"},
        // leaving a handler by CONTINUE or EXIT ends its handling: a later bare RAISE
        // outside any handler has nothing to raise again
        {"n INTEGER := 0; e EXCEPTION;",
         "FOR i IN 1..3 LOOP BEGIN RAISE e; EXCEPTION WHEN e THEN n := n + 1; CONTINUE; END; END LOOP; "
         "RAISE; RETURN n;",
         "3"},
        {"n INTEGER := 0; x INTEGER := 0;",
         "LOOP BEGIN n := 1 / x; EXCEPTION WHEN OTHERS THEN n := 5; EXIT; END; END LOOP; RAISE; RETURN n;", "5"},
        // FINALLY runs after the handler that ran, and not on the normal path
        {"r INTEGER := 0; x INTEGER := 0;",
         "BEGIN r := 1 / x; EXCEPTION WHEN OTHERS THEN r := r + 1; FINALLY r := r * 10; END; RETURN r;", "10"},
        {"r INTEGER := 0;", "BEGIN r := 1; EXCEPTION WHEN OTHERS THEN r := 5; FINALLY r := r * 10; END; RETURN r;",
         "1"},
        // a nested block leaves the stack balanced for what follows
        {"r INTEGER := 0; x INTEGER := 0;",
         "BEGIN r := 2 + (3 * (1 / x)); EXCEPTION WHEN OTHERS THEN r := 7; END; RETURN r + 1;", "8"},
    };
    for (const Case& k : cases) EXPECT_EQ(eval(k.decls, k.body), k.want) << k.decls << " | " << k.body;
}

TEST_F(PlExc, RaiseMessageReachesTheCaller) {
    EXPECT_EQ(eval("e EXCEPTION;", "RAISE e 'quota exceeded';"), "R50001");
    EXPECT_STREQ(text.c_str(), "quota exceeded");
    // a numeric message is converted to text before THROW
    EXPECT_EQ(eval("e EXCEPTION;", "RAISE e 42;"), "R50001");
    EXPECT_STREQ(text.c_str(), "42");
}

TEST_F(PlExc, DeclarationAndRaiseErrors) {
    struct Case {
        const char* decls;
        const char* body;
        int error;
        bool raised;  // raised at once rather than queued
    } cases[] = {
        {"e EXCEPTION 50000;", "RETURN 1;", 667, false},
        {"e EXCEPTION 12;", "RETURN 1;", 667, false},
        {"ERR_DIV_ZERO EXCEPTION;", "RETURN 1;", 668, false},
        {"err_div_zero EXCEPTION;", "RETURN 1;", 668, false},
        {"e EXCEPTION; E EXCEPTION;", "RETURN 1;", 669, false},
        {"e EXCEPTION 50001; f EXCEPTION 50001;", "RETURN 1;", 670, false},
        {"e EXCEPTION;", "RAISE nope;", 786, false},
        {"e EXCEPTION;", "RETURN 1; EXCEPTION WHEN nope THEN RETURN 2;", 786, false},
        {"e EXCEPTION; PRAGMA EXCEPTION_INIT(e, 0);", "RETURN 1;", 1228, true},
        {"e EXCEPTION; PRAGMA EXCEPTION_INIT(e, 100000);", "RETURN 1;", 1228, true},
        {"PRAGMA EXCEPTION_INIT(nope, 19005);", "RETURN 1;", 1226, true},
    };
    for (const Case& k : cases) {
        std::string want = k.raised ? "C" + std::to_string(k.error) : "E" + std::to_string(ext(k.error));
        EXPECT_EQ(eval(k.decls, k.body), want) << k.decls << " | " << k.body;
    }
}

TEST_F(PlExc, NumbersAndTableLayout) {
    Unit u;
    build(u,
          "CREATE OR REPLACE PROCEDURE P IS e1 EXCEPTION; e2 EXCEPTION; e3 EXCEPTION 60000; e4 EXCEPTION; "
          "BEGIN NULL; EXCEPTION WHEN e1 THEN NULL; WHEN OTHERS THEN NULL; WHEN e4 THEN NULL; "
          "WHEN OTHERS THEN NULL; FINALLY NULL; END");
    ASSERT_TRUE(u.codes.empty());
    std::vector<int> numbers;
    foreach (cell, u.c.except_list) numbers.push_back(static_cast<ExceptionDef*>(lfirst(cell))->error_code);
    EXPECT_EQ(numbers, (std::vector<int>{50001, 50002, 60000, 60001}));
    // the routine's header word names the table: 5 clauses, pairs e1, e4, OTHERS, then
    // two unused zero slots (the replaced OTHERS and FINALLY)
    int x = int32_t(u.c.code[0]);
    ASSERT_GT(x, 0);
    EXPECT_EQ(int32_t(u.c.code[x]), 5);
    EXPECT_EQ(int32_t(u.c.code[x + 1]), 50001);
    EXPECT_EQ(int32_t(u.c.code[x + 3]), 60001);
    EXPECT_EQ(int32_t(u.c.code[x + 5]), -1);
    EXPECT_LT(int32_t(u.c.code[x + 2]), int32_t(u.c.code[x + 4]));
    EXPECT_LT(int32_t(u.c.code[x + 4]), int32_t(u.c.code[x + 6]));
    for (int k = 7; k <= 10; k++) EXPECT_EQ(u.c.code[x + k], 0u) << k;
    // a sub-procedure's EXCEPTION_INIT is ignored; its exceptions share the numbering, and
    // its own section follows its code
    Unit s;
    build(s,
          "CREATE OR REPLACE PROCEDURE P IS e1 EXCEPTION; BEGIN\n"
          "  PROCEDURE S1 IS e2 EXCEPTION; PRAGMA EXCEPTION_INIT(e2, 0); BEGIN RAISE e2; "
          "EXCEPTION WHEN e2 THEN NULL; END;\n"
          "  NULL;\n"
          "END");
    ASSERT_TRUE(s.codes.empty()) << s.codes[0];
    numbers.clear();
    foreach (cell, s.c.except_list) numbers.push_back(static_cast<ExceptionDef*>(lfirst(cell))->error_code);
    EXPECT_EQ(numbers, (std::vector<int>{50001, 50002}));
    // a bare RAISE is CONST_NULL, THROW 0
    Unit r;
    build(r, "BEGIN NULL; EXCEPTION WHEN OTHERS THEN RAISE; END");
    ASSERT_TRUE(r.codes.empty());
    bool found = false;
    for (int i = 0; i + 2 < r.c.code_len; i++)
        if (r.c.code[i] == OP_CONST_NULL && r.c.code[i + 1] == OP_THROW && r.c.code[i + 2] == 0) found = true;
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace vmtest
