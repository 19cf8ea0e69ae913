// test_vm_coll.cpp: the collection instructions on hand-assembled routines: composites made
// in variables and from stacked values, element reads, stores and pointers with their
// NULL and range rules, the methods COUNT ... TRIM, SET_PARAM, and the memory package-global
// composites take their data from.
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/base/memctx.h"
#include "pl/proc_env.h"
#include "types/composite/composite.h"
#include "types/composite/udt_value.h"
#include "types/param.h"
#include "vm_fixture.h"

using namespace vmtest;

namespace {

// The opcode of a mnemonic (0 when none).
uint32_t op_of(const std::string& m) {
    for (uint32_t op = 1; op < 512; op++)
        if (pl_op_len(op) > 0 && m == pl_op_mnemonic(op)) return op;
    return 0;
}

// Assembles "MNEMONIC a b; ...": numbers are operand words, 'text' a CONST_STR operand.
// The routine gets `locals` slots first and returns the top cell at the end.
Procedure* assemble(Asm& a, const std::string& text, int locals) {
    a.op(OP_ADJ_SP, locals, 0);
    std::stringstream all(text);
    std::string ins;
    while (std::getline(all, ins, ';')) {
        std::stringstream in(ins);
        std::string m;
        if (!(in >> m)) continue;
        if (m[0] == '\'') {
            // 'text' alone: a CONST_STR of it ('_' stands for a blank)
            std::string s = m.substr(1, m.size() - 2);
            for (char& ch : s)
                if (ch == '_') ch = ' ';
            a.op(OP_CONST_STR, make_const_str(&a.c, s.c_str(), int(s.size())));
            continue;
        }
        uint32_t op = op_of(m);
        EXPECT_NE(op, 0u) << m;
        std::vector<int32_t> args;
        std::string tok;
        while (in >> tok) {
            if (tok[0] == '\'') {
                std::string s = tok.substr(1, tok.size() - 2);
                for (char& ch : s)
                    if (ch == '_') ch = ' ';
                args.push_back(make_const_str(&a.c, s.c_str(), int(s.size())));
            } else {
                args.push_back(int32_t(std::stol(tok)));
            }
        }
        EXPECT_EQ(int(args.size()) + 1, pl_op_len(op)) << ins;
        emit_code(&a.c, op, int(args.size()), args.data());
    }
    a.op(OP_RET, 1);
    return a.done();
}

struct VmColl : VmTest {
    // The routine's result as text: NULL, a number, T/F, 'text', or E<error number>.
    std::string exec(const std::string& prog, int locals = 2) {
        Asm a;
        Procedure* p = assemble(a, prog, locals);
        p->ret_type = SysTypeI4;
        OMVar r{};
        int err = run(p, &r);
        if (err) return "E" + std::to_string(err);
        std::string s;
        if (var_is_null(&r)) s = "NULL";
        else if (var_len(&r) == 1) s = r.val.b[0] ? "T" : "F";
        else if (var_len(&r) == 4 && !(r.len_word & VAR_INDIRECT)) s = std::to_string(r.val.i4);
        else s = "'" + std::string(static_cast<const char*>(var_data(&r)), var_len(&r)) + "'";
        var_clear(&r);
        return s;
    }
};

// A nested table of INTEGER in slot 0 with elements 1..3 = 10, 20, 30.
const std::string TAB3 =
    "INIT_TAB 0 5; LOAD_OBJ 0; CONST_I 3; APPEND_TAB_N; POP;"
    "LOAD_OBJ 0; CONST_I 1; CONST_I 10; SET_TAB_MEMBER -1;"
    "LOAD_OBJ 0; CONST_I 2; CONST_I 20; SET_TAB_MEMBER -1;"
    "LOAD_OBJ 0; CONST_I 3; CONST_I 30; SET_TAB_MEMBER -1;";
// A varray of limit 5 in slot 0 with 1..3 = 10, 20, 30.
const std::string VARR3 =
    "INIT_VARRAY 0 5 5; LOAD_OBJ 0; CONST_I 3; APPEND_VARRAY_N; POP;"
    "LOAD_OBJ 0; CONST_I 1; CONST_I 10; SET_VARRAY_MEMBER -1;"
    "LOAD_OBJ 0; CONST_I 2; CONST_I 20; SET_VARRAY_MEMBER -1;"
    "LOAD_OBJ 0; CONST_I 3; CONST_I 30; SET_VARRAY_MEMBER -1;";
// An index-by table (INTEGER -> INTEGER) in slot 0 with keys 1, 5, 9.
const std::string ITAB159 =
    "INIT_ITAB 0 5 5; LOAD_OBJ 0; CONST_I 1; CONST_I 100; SET_ITAB_MEMBER;"
    "LOAD_OBJ 0; CONST_I 9; CONST_I 900; SET_ITAB_MEMBER;"
    "LOAD_OBJ 0; CONST_I 5; CONST_I 500; SET_ITAB_MEMBER;";

TEST_F(VmColl, MemberReadsAndStores) {
    struct Case {
        std::string prog;
        const char* want;
    } cases[] = {
        {TAB3 + "LOAD_VAR 0; CONST_I 2; GET_TAB_MEMBER", "20"},
        // subscripts outside 1 .. count, and a deleted element
        {TAB3 + "LOAD_VAR 0; CONST_I 0; GET_TAB_MEMBER", "E1042"},
        {TAB3 + "LOAD_VAR 0; CONST_I 4; GET_TAB_MEMBER", "E1042"},
        {TAB3 + "LOAD_VAR 0; CONST_I -1; GET_TAB_MEMBER", "E1042"},
        {TAB3 + "LOAD_VAR 0; CONST_I 4; CONST_I 1; SET_TAB_MEMBER -1; CONST_I 0", "E1042"},
        {TAB3 + "LOAD_VAR 0; CONST_I 2; DEL_TAB_MEMBER1; POP; LOAD_VAR 0; CONST_I 2; GET_TAB_MEMBER", "E806"},
        {TAB3 + "LOAD_VAR 0; CONST_I 2; DEL_TAB_MEMBER1; POP; LOAD_VAR 0; CONST_I 2; GET_TAB_MEMBER_PTR", "E806"},
        // storing into a deleted element makes it present again
        {TAB3 + "LOAD_VAR 0; CONST_I 2; DEL_TAB_MEMBER1; POP; LOAD_OBJ 0; CONST_I 2; CONST_I 7; SET_TAB_MEMBER -1;"
                "LOAD_VAR 0; TAB_COUNT",
         "3"},
        // varrays: the length bounds subscripts; a deleted element reads as NULL
        {VARR3 + "LOAD_VAR 0; CONST_I 3; GET_VARRAY_MEMBER", "30"},
        {VARR3 + "LOAD_VAR 0; CONST_I 4; GET_VARRAY_MEMBER", "E1042"},
        {VARR3 + "LOAD_VAR 0; DEL_VARRAY_MEMBER; POP; LOAD_VAR 0; CONST_I 2; GET_VARRAY_MEMBER", "NULL"},
        {VARR3 + "LOAD_VAR 0; CONST_I 6; CONST_I 1; SET_VARRAY_MEMBER -1; CONST_I 0", "E1042"},
        // index-by tables: a missing key is ERR_NO_DATA_FOUND for plain reads, NULL for the UDT form
        {ITAB159 + "LOAD_VAR 0; CONST_I 5; GET_ITAB_MEMBER", "500"},
        {ITAB159 + "LOAD_VAR 0; CONST_I 4; GET_ITAB_MEMBER", "E9"},
        {ITAB159 + "LOAD_VAR 0; CONST_I 4; GET_ITAB_UDT_MEMBER", "NULL"},
        // ... and a pointer or a nested getter creates the entry
        {ITAB159 + "LOAD_VAR 0; CONST_I 4; GET_ITAB_MEMBER_PTR; POP; LOAD_VAR 0; ITAB_COUNT", "4"},
        {ITAB159 + "LOAD_VAR 0; CONST_I 7; GET_ITAB_REC_MEMBER 2; POP; LOAD_VAR 0; CONST_I 7; ITAB_MEMBER_EXIST", "T"},
        {"INIT_ITAB 0 1005 5; LOAD_VAR 0; CONST_I 3; GET_ITAB_TAB_MEMBER 5; TAB_COUNT", "0"},
        // NULL containers and NULL subscripts read NULL and store nothing
        {"CONST_NULL; CONST_I 1; GET_TAB_MEMBER", "NULL"},
        {TAB3 + "LOAD_VAR 0; CONST_NULL; GET_TAB_MEMBER", "NULL"},
        {"CONST_NULL; CONST_I 1; GET_VARRAY_MEMBER_PTR", "NULL"},
        {"CONST_NULL; CONST_I 1; GET_ITAB_MEMBER", "NULL"},
        {"CONST_NULL; GET_REC_MEMBER 0", "NULL"},
        {"CONST_NULL; CONST_I 1; CONST_I 5; SET_TAB_MEMBER -1; CONST_NULL; CONST_I 1; CONST_I 5; "
         "SET_VARRAY_MEMBER -1; CONST_NULL; CONST_I 1; CONST_I 5; SET_ITAB_MEMBER; CONST_I 1",
         "1"},
        // a cell that holds no composite
        {"CONST_I 1; STO 0; LOAD_VAR 0; CONST_I 1; CONST_I 1; SET_TAB_MEMBER -1; CONST_I 0", "E1258"},
        {"CONST_I 1; STO 0; LOAD_VAR 0; CONST_I 1; GET_VARRAY_MEMBER", "E1258"},
        {"CONST_I 1; STO 0; LOAD_VAR 0; CONST_I 1; GET_ITAB_MEMBER", "NULL"},
        // records: fields by number; past the count a read is NULL, a store an error
        {"INIT_REC 0 2; LOAD_OBJ 0; CONST_I 4; SET_REC_MEMBER 1; LOAD_VAR 0; GET_REC_MEMBER 1", "4"},
        {"INIT_REC 0 2; LOAD_VAR 0; GET_REC_MEMBER 5", "NULL"},
        {"INIT_REC 0 2; LOAD_OBJ 0; CONST_I 4; SET_REC_MEMBER 2; CONST_I 0", "E1042"},
        {"INIT_OBJECT 0 2; LOAD_OBJ 0; 'abc'; SET_OBJ_MEMBER 0 -1; LOAD_VAR 0; GET_OBJ_MEMBER 0", "'abc'"},
    };
    for (const Case& k : cases) EXPECT_EQ(exec(k.prog), k.want) << k.prog;
}

TEST_F(VmColl, Construction) {
    struct Case {
        std::string prog;
        const char* want;
    } cases[] = {
        {"CONST_I 10; CONST_I 20; CONST_I 30; BUILD_ITAB 3 5 5; STO_OBJ 0; LOAD_VAR 0; ITAB_FIRST", "1"},
        {"CONST_I 10; CONST_I 20; CONST_I 30; BUILD_ITAB 3 5 5; STO_OBJ 0; LOAD_VAR 0; ITAB_LAST", "3"},
        {"CONST_I 10; CONST_I 20; CONST_I 30; BUILD_ITAB 3 5 5; STO_OBJ 0; LOAD_VAR 0; CONST_I 2; GET_ITAB_MEMBER",
         "20"},
        {"BUILD_TAB 0 5; TAB_COUNT", "0"},
        {"BUILD_VARRAY 4 0 5; VARRAY_COUNT", "0"},
        {"CONST_I 1; CONST_I 2; BUILD_TAB 2 5; CONST_I 2; GET_TAB_MEMBER", "2"},
        {"CONST_I 1; CONST_I 2; CONST_I 3; BUILD_VARRAY 2 3 5; VARRAY_COUNT", "E810"},
        {"BUILD_VARRAY -1 0 5", "E1265"},
        {"INIT_VARRAY 0 -1 5; CONST_I 0", "E1265"},
        {"INIT_OBJECT 0 40000; CONST_I 0", "E1265"},
        {"'aaaaaaaaaaaaaaaaaaaa'; CONST_I 7; BUILD_REC 2; GET_REC_MEMBER 0", "'aaaaaaaaaaaaaaaaaaaa'"},
        {"CONST_I 7; 'xyz'; CONST_I 5; CONST_I 30; BUILD_OBJCET 2; GET_OBJ_MEMBER 1", "'xyz'"},
        {"NEW_REC 3; GET_REC_MEMBER 2", "NULL"},
        {"NEW_OBJECT 1; CONST_I 9; SET_OBJ_MEMBER 0 -1; CONST_I 1", "1"},
        // the element of a collection of records is changed in place through its borrowed copy
        {"INIT_TAB 0 1003; LOAD_OBJ 0; CONST_I 2; APPEND_TAB_NR 2; POP; LOAD_VAR 0; CONST_I 2; GET_TAB_MEMBER;"
         "CONST_I 8; SET_REC_MEMBER 1; LOAD_VAR 0; CONST_I 2; GET_TAB_MEMBER; GET_REC_MEMBER 1",
         "8"},
    };
    for (const Case& k : cases) EXPECT_EQ(exec(k.prog), k.want) << k.prog;
}

TEST_F(VmColl, Methods) {
    struct Case {
        std::string prog;
        const char* want;
    } cases[] = {
        // a nested table of three after DELETE(2)
        {TAB3 + "LOAD_VAR 0; CONST_I 2; DEL_TAB_MEMBER1; POP; LOAD_VAR 0; TAB_COUNT", "2"},
        {TAB3 + "LOAD_VAR 0; CONST_I 2; DEL_TAB_MEMBER1; POP; LOAD_VAR 0; TAB_FIRST", "1"},
        {TAB3 + "LOAD_VAR 0; CONST_I 2; DEL_TAB_MEMBER1; POP; LOAD_VAR 0; CONST_I 1; TAB_NEXT", "3"},
        {TAB3 + "LOAD_VAR 0; CONST_I 2; DEL_TAB_MEMBER1; POP; LOAD_VAR 0; CONST_I 3; TAB_PREV", "1"},
        {TAB3 + "LOAD_VAR 0; CONST_I 2; DEL_TAB_MEMBER1; POP; LOAD_VAR 0; TAB_LAST", "3"},
        {TAB3 + "LOAD_VAR 0; CONST_I 2; DEL_TAB_MEMBER1; POP; LOAD_VAR 0; CONST_I 2; TAB_MEMBER_EXIST", "F"},
        {TAB3 + "LOAD_VAR 0; CONST_I 2; TAB_FIRST_AT", "2"},
        // after DELETE: empty, and EXTEND appends after the old highest index
        {TAB3 + "LOAD_VAR 0; DEL_TAB_MEMBER; POP; LOAD_VAR 0; TAB_FIRST", "NULL"},
        {TAB3 + "LOAD_VAR 0; DEL_TAB_MEMBER; POP; LOAD_VAR 0; CONST_I 1; APPEND_TAB_N; POP; LOAD_VAR 0; TAB_LAST",
         "4"},
        {TAB3 + "LOAD_VAR 0; CONST_I 0; DEL_TAB_MEMBER1; POP; LOAD_VAR 0; CONST_I 4; DEL_TAB_MEMBER1; POP;"
                "LOAD_VAR 0; TAB_COUNT",
         "3"},
        {TAB3 + "LOAD_VAR 0; CONST_I 2; CONST_I 9; DEL_TAB_MEMBER2; POP; LOAD_VAR 0; TAB_COUNT", "1"},
        // NEXT past the end and PRIOR before the start
        {TAB3 + "LOAD_VAR 0; CONST_I 3; TAB_NEXT", "NULL"},
        {TAB3 + "LOAD_VAR 0; CONST_I 99; TAB_PREV", "3"},
        {TAB3 + "LOAD_VAR 0; CONST_I -5; TAB_NEXT", "1"},
        {TAB3 + "LOAD_VAR 0; CONST_NULL; TAB_NEXT", "NULL"},
        // varray: limit 5, three elements, DELETE
        {VARR3 + "LOAD_VAR 0; DEL_VARRAY_MEMBER; POP; LOAD_VAR 0; VARRAY_COUNT", "0"},
        {VARR3 + "LOAD_VAR 0; DEL_VARRAY_MEMBER; POP; LOAD_VAR 0; VARRAY_LIMIT", "5"},
        {VARR3 + "LOAD_VAR 0; DEL_VARRAY_MEMBER; POP; LOAD_VAR 0; CONST_I 3; APPEND_VARRAY_N; CONST_I 0", "E1042"},
        {VARR3 + "LOAD_VAR 0; DEL_VARRAY_MEMBER; POP; LOAD_VAR 0; CONST_I 2; APPEND_VARRAY_N; POP;"
                 "LOAD_VAR 0; VARRAY_FIRST",
         "4"},
        // EXIST follows the length: position 4 exists once it is present
        {VARR3 + "LOAD_VAR 0; DEL_VARRAY_MEMBER; POP; LOAD_VAR 0; CONST_I 2; APPEND_VARRAY_N; POP;"
                 "LOAD_VAR 0; CONST_I 4; VARRAY_MEMBER_EXIST",
         "T"},
        {VARR3 + "LOAD_VAR 0; CONST_I 2; APPEND_VARRAY_N; POP; LOAD_VAR 0; APPEND_VARRAY; CONST_I 0", "E810"},
        {VARR3 + "LOAD_VAR 0; DEL_VARRAY_MEMBER; POP; LOAD_VAR 0; CONST_I 1; CONST_I 1; APPEND_VARRAY_N_COPY;"
                 "CONST_I 0",
         "E806"},
        {VARR3 + "LOAD_VAR 0; CONST_I 2; TRIM_VARRAY_N; POP; LOAD_VAR 0; VARRAY_LAST", "1"},
        {VARR3 + "LOAD_VAR 0; CONST_I 4; TRIM_VARRAY_N; CONST_I 0", "E1042"},
        {VARR3 + "LOAD_VAR 0; CONST_I 1; CONST_I 2; APPEND_VARRAY_N_COPY; POP; LOAD_VAR 0; CONST_I 4;"
                 "GET_VARRAY_MEMBER",
         "20"},
        // counts and limits of NULL collections
        {"CONST_NULL; TAB_COUNT", "E1258"},
        {"CONST_NULL; VARRAY_COUNT", "NULL"},
        {"CONST_NULL; ITAB_COUNT", "NULL"},
        {TAB3 + "LOAD_VAR 0; TAB_LIMIT", "NULL"},
        {ITAB159 + "LOAD_VAR 0; ITAB_LIMIT", "NULL"},
        {"CONST_NULL; CONST_I 1; TAB_MEMBER_EXIST", "F"},
        {"CONST_NULL; TAB_FIRST", "NULL"},
        // EXTEND and TRIM errors
        {TAB3 + "LOAD_VAR 0; CONST_I -1; APPEND_TAB_N; CONST_I 0", "E73"},
        {TAB3 + "LOAD_VAR 0; CONST_I -1; TRIM_TAB_N; CONST_I 0", "E73"},
        {TAB3 + "LOAD_VAR 0; CONST_I 4; TRIM_TAB_N; CONST_I 0", "E1042"},
        {TAB3 + "LOAD_VAR 0; CONST_I 2; CONST_I 4; APPEND_TAB_N_COPY; CONST_I 0", "E1042"},
        {"INIT_TAB 0 5; LOAD_VAR 0; TRIM_TAB; CONST_I 0", "E1042"},
        // a cell that holds no composite: TRIM of a nested table does nothing
        {"CONST_I 1; STO 0; LOAD_VAR 0; TRIM_TAB; CONST_I 0", "0"},
        {"CONST_I 1; STO 0; LOAD_VAR 0; TRIM_VARRAY; CONST_I 0", "E1258"},
        {"CONST_I 1; STO 0; LOAD_VAR 0; APPEND_TAB; CONST_I 0", "E1258"},
        {"LOAD_VAR 1; TRIM_VARRAY; LOAD_VAR 1; APPEND_VARRAY; CONST_I 0", "0"},  // NULL: nothing done
        {TAB3 + "LOAD_VAR 0; CONST_I 2; CONST_I 3; APPEND_TAB_N_COPY; POP; LOAD_VAR 0; CONST_I 5; GET_TAB_MEMBER",
         "30"},
        // index-by tables with keys 1, 5, 9
        {ITAB159 + "LOAD_VAR 0; CONST_I 5; ITAB_NEXT", "9"},
        {ITAB159 + "LOAD_VAR 0; CONST_I 9; ITAB_NEXT", "NULL"},
        {ITAB159 + "LOAD_VAR 0; CONST_I 4; ITAB_NEXT", "NULL"},
        {ITAB159 + "LOAD_VAR 0; CONST_I 4; ITAB_FIRST_AT", "5"},
        {ITAB159 + "LOAD_VAR 0; CONST_I 1; ITAB_PREV", "NULL"},
        {ITAB159 + "LOAD_VAR 0; CONST_I 2; CONST_I 6; DEL_ITAB_MEMBER2; POP; LOAD_VAR 0; ITAB_COUNT", "2"},
        {ITAB159 + "LOAD_VAR 0; CONST_I 5; DEL_ITAB_MEMBER1; POP; LOAD_VAR 0; CONST_I 1; ITAB_NEXT", "9"},
        {ITAB159 + "LOAD_VAR 0; DEL_ITAB_MEMBER; POP; LOAD_VAR 0; ITAB_FIRST", "NULL"},
    };
    for (const Case& k : cases) EXPECT_EQ(exec(k.prog), k.want) << k.prog;
}

TEST_F(VmColl, RecordElementsOfNestedTablesCopyOnExtend) {
    // EXTEND(2, 1) copies record 1; changing a field of a copy leaves record 1 unchanged
    std::string prog =
        "INIT_TAB 0 1003; LOAD_VAR 0; APPEND_TAB_R 2; POP;"
        "LOAD_VAR 0; CONST_I 1; GET_TAB_MEMBER; CONST_I 5; SET_REC_MEMBER 0;"
        "LOAD_VAR 0; CONST_I 2; CONST_I 1; APPEND_TAB_NR_COPY 2; POP;"
        "LOAD_VAR 0; CONST_I 3; GET_TAB_MEMBER; CONST_I 6; SET_REC_MEMBER 0;";
    EXPECT_EQ(exec(prog + "LOAD_VAR 0; CONST_I 1; GET_TAB_MEMBER; GET_REC_MEMBER 0"), "5");
    EXPECT_EQ(exec(prog + "LOAD_VAR 0; CONST_I 2; GET_TAB_MEMBER; GET_REC_MEMBER 0"), "5");
    EXPECT_EQ(exec(prog + "LOAD_VAR 0; CONST_I 3; GET_TAB_MEMBER; GET_REC_MEMBER 0"), "6");
    EXPECT_EQ(exec(prog + "LOAD_VAR 0; TAB_COUNT"), "3");
}

TEST_F(VmColl, StoresNeverTouchWhatTheValueBorrows) {
    // a constant stored into a CHAR element is fitted in a copy: trailing blanks go from
    // the element, the routine's constant keeps them
    Asm a;
    a.op(OP_ADJ_SP, 1, 0);
    int k = make_const_str(&a.c, "abcdefghij   ", 13);
    a.op(OP_INIT_TAB, 0, TYPE_CHAR);
    a.op(OP_LOAD_VAR, 0);
    a.op(OP_APPEND_TAB);
    a.op(OP_POP);
    a.op(OP_LOAD_OBJ, 0);
    a.op(OP_CONST_I, 1);
    a.op(OP_CONST_STR, k);
    a.op(OP_SET_TAB_MEMBER, 20);
    a.op(OP_LOAD_VAR, 0);
    a.op(OP_CONST_I, 1);
    a.op(OP_GET_TAB_MEMBER);
    a.op(OP_CONST_STR, k);
    a.op(OP_ADD_STR);
    a.op(OP_RET, 1);
    Procedure* p = a.done();
    p->ret_type = SysTypeChar;
    OMVar r{};
    ASSERT_EQ(run(p, &r), 0);
    EXPECT_EQ(std::string(static_cast<const char*>(var_data(&r)), var_len(&r)), "abcdefghijabcdefghij   ");
    var_clear(&r);
    // too long for the element: ERR_STRING_TOO_LONG unless cutting is only a warning
    bool saved = g_str_trunc_warning;
    g_str_trunc_warning = false;
    EXPECT_EQ(exec("INIT_TAB 0 30; LOAD_VAR 0; APPEND_TAB; POP; LOAD_OBJ 0; CONST_I 1; 'abcdefghij'; "
                   "SET_TAB_MEMBER 4; CONST_I 0"),
              "E963");
    g_str_trunc_warning = true;
    EXPECT_EQ(exec("INIT_TAB 0 30; LOAD_VAR 0; APPEND_TAB; POP; LOAD_OBJ 0; CONST_I 1; 'abcdefghij'; "
                   "SET_TAB_MEMBER 5; LOAD_VAR 0; CONST_I 1; GET_TAB_MEMBER"),
              "'abcde'");
    g_str_trunc_warning = saved;
    // an element stored into itself, and a record field into itself
    std::string self = "INIT_TAB 0 30; LOAD_VAR 0; APPEND_TAB; POP;"
                       "LOAD_OBJ 0; CONST_I 1; 'a_text_well_past_eight_bytes'; SET_TAB_MEMBER -1;"
                       "LOAD_OBJ 0; CONST_I 1; LOAD_VAR 0; CONST_I 1; GET_TAB_MEMBER; SET_TAB_MEMBER -1;"
                       "LOAD_VAR 0; CONST_I 1; GET_TAB_MEMBER";
    EXPECT_EQ(exec(self), "'a text well past eight bytes'");
    std::string rec = "INIT_REC 0 1; LOAD_OBJ 0; 'a_text_well_past_eight_bytes'; SET_REC_MEMBER 0;"
                      "LOAD_OBJ 0; LOAD_VAR 0; GET_REC_MEMBER 0; SET_REC_MEMBER 0; LOAD_VAR 0; GET_REC_MEMBER 0";
    EXPECT_EQ(exec(rec), "'a text well past eight bytes'");
}

// Records what a SYS_CALL saw of its argument (a record): field 0's second word.
uint32_t seen_flags = 0;
void field0_flags(OMVar* args, OMVar* result) {
    seen_flags = static_cast<Record*>(args[0].val.ptr)->cols[0].buf_word;
    *result = OMVar{};
}

TEST_F(VmColl, PointersMarksAndGlobalMemory) {
    // a store through a field pointer (an OUT argument) does not mark the field changed
    Asm a;
    a.op(OP_ADJ_SP, 1, 0);
    a.op(OP_INIT_REC, 0, 1);
    a.op(OP_LOAD_OBJ, 0);
    a.op(OP_GET_REC_MEMBER_PTR, 0);
    a.op(OP_L_REF0);
    int call = a.op(OP_LCALL, 0, 1);
    a.op(OP_LOAD_VAR, 0);
    a.sys(field0_flags, 1);
    a.op(OP_RET_NULL, 1);
    int sub = reserve_code(&a.c, 2);
    a.patch(call + 1, sub);
    a.op(OP_ADJ_SP, 0, 1);
    a.op(OP_CONST_I, 4);
    a.op(OP_STO, 0);
    a.op(OP_RET_NULL, 1);
    seen_flags = VAR_COL_CHANGED;
    ASSERT_EQ(run(a.done()), 0);
    EXPECT_EQ(seen_flags & VAR_COL_CHANGED, 0u);

    // SET_REC_MEMBER does
    Asm b;
    b.op(OP_ADJ_SP, 1, 0);
    b.op(OP_INIT_REC, 0, 1);
    b.op(OP_LOAD_OBJ, 0);
    b.op(OP_CONST_I, 3);
    b.op(OP_SET_REC_MEMBER, 0);
    b.op(OP_LOAD_VAR, 0);
    b.sys(field0_flags, 1);
    b.op(OP_RET_NULL, 1);
    ASSERT_EQ(run(b.done()), 0);
    EXPECT_NE(seen_flags & VAR_COL_CHANGED, 0u);

    // a container carrying the global mark keeps what is stored in proc_gmem
    MemCtx* saved = proc_gmem;
    LinkMem* gmem = create_link_mem(&g_mem_ctx, true);
    proc_gmem = gmem;
    OMVar holder{};
    pls_cell_own(&holder, reinterpret_cast<PlsObj*>(make_record(1, true)), true);
    _curr_thd->params = nullptr;
    // slot 0 of the run: a borrowed copy of the "global" cell, as LOAD_OBJ of a package
    // variable pushes it
    stack[0] = holder;
    stack[0].buf_word &= ~VAR_OWNS_OBJ;
    Asm d;
    d.op(OP_ADJ_SP, 0, 1);  // slot 0 is the caller's cell, pushed before the run
    d.op(OP_LOAD_OBJ, 0);
    d.op(OP_CONST_STR, make_const_str(&d.c, "text that survives the request", 30));
    d.op(OP_SET_REC_MEMBER, 0);
    d.op(OP_RET_NULL, 1);
    _curr_thd->value_top = 1;
    ASSERT_EQ(run(d.done()), 0);
    Record* r = static_cast<Record*>(holder.val.ptr);
    ASSERT_FALSE(var_is_null(&r->cols[0]));
    ASSERT_NE(r->cols[0].own_buf, nullptr);
    EXPECT_EQ(mc_owner(r->cols[0].own_buf), static_cast<MemCtx*>(gmem));
    EXPECT_TRUE(r->cols[0].buf_word & VAR_GLOBAL);
    var_clear(&holder);
    stack[0] = OMVar{};
    proc_gmem = saved;
    destroy_mem_ctx(gmem);
}

TEST_F(VmColl, SetParamMarksAnOutput) {
    OMParam params[2]{};
    params[0].type = TYPE_I4;
    Thd* t = _curr_thd;
    t->params = params;
    t->n_params = 2;
    EXPECT_EQ(exec("'a_value_of_some_length'; SET_PARAM 1 30; CONST_I 5; SET_PARAM 7 5; CONST_I 0"), "0");
    EXPECT_EQ(params[1].type, TYPE_CHAR);
    EXPECT_TRUE(params[1].flags & PARAM_FLAG_OUT);
    EXPECT_EQ(std::string(static_cast<const char*>(var_data(&params[1].value)), var_len(&params[1].value)),
              "a value of some length");
    EXPECT_FALSE(params[0].flags & PARAM_FLAG_OUT);
    var_clear(&params[1].value);
    t->params = nullptr;
    t->n_params = 0;
}

// A packed object value, as a row's column hands it over: (7, 'a text past eight bytes').
void packed_object_fn(OMVar*, OMVar* result) {
    PlsObject* o = make_pls_object(2, false);
    *o->attr_types[0] = TYPE_I4;
    *o->attr_types[1] = TYPE_CHAR;
    var_set_fixed(o->attrs[0], 4);
    o->attrs[0]->val.i4 = 7;
    SetStr(o->attrs[1], "a text past eight bytes", 23);
    int n = get_udt_len(reinterpret_cast<PlsObj*>(o));
    auto* bytes = static_cast<uint8_t*>(mc_alloc(curr_mem(), size_t(n)));
    pack_udt_data(reinterpret_cast<PlsObj*>(o), bytes, n);
    free_obj(reinterpret_cast<PlsObj*>(o));
    *result = OMVar{};
    result->len_word = VAR_NOTNULL | VAR_INDIRECT | uint32_t(n);
    result->val.ptr = bytes;
}

TEST_F(VmColl, AttributesOfAPackedObject) {
    for (int fno : {0, 1, 2}) {
        Asm a;
        a.op(OP_ADJ_SP, 0, 0);
        a.sys(packed_object_fn, 0);
        a.op(OP_GET_OBJ_MEMBER, fno);
        a.op(OP_RET, 1);
        Procedure* p = a.done();
        p->ret_type = SysTypeChar;
        OMVar r{};
        ASSERT_EQ(run(p, &r), 0);
        if (fno == 0) { EXPECT_EQ(r.val.i4, 7); }
        if (fno == 1) { EXPECT_EQ(std::string(static_cast<const char*>(var_data(&r)), var_len(&r)), "a text past eight bytes"); }
        if (fno == 2) { EXPECT_TRUE(var_is_null(&r)); }  // past the attributes
        var_clear(&r);
    }
}

// Blocks of a region context still allocated.
int live_blocks(LinkMem* m) {
    int n = 0;
    for (MemLink* l = m->blocks.first; l; l = l->next) n++;
    return n;
}

TEST_F(VmColl, ADeclarationRunAgainReleasesItsPreviousComposite) {
    // a block inside a loop declares its collection once per pass: the previous pass's
    // composite goes, so the memory held does not grow with the passes
    Thd* t = _curr_thd;
    MemCtx* saved = t->cur_mem;
    LinkMem* m = create_link_mem(&g_mem_ctx, false);
    t->cur_mem = m;
    EXPECT_EQ(exec("INIT_VARRAY 0 100 5; CONST_I 0", 1), "0");
    int once = live_blocks(m);
    EXPECT_EQ(exec("INIT_VARRAY 0 100 5; INIT_VARRAY 0 100 5; INIT_VARRAY 0 100 5; CONST_I 0", 1), "0");
    EXPECT_EQ(live_blocks(m) - once, once);  // what a run leaves, whatever its passes
    t->cur_mem = saved;
    destroy_mem_ctx(m);
}

TEST_F(VmColl, ErrorsReachTheRoutinesHandlers) {
    // a subscript error inside a routine with a handler for 1042 goes to the handler
    Asm a;
    a.op(OP_ADJ_SP, 1, 0);
    a.op(OP_INIT_TAB, 0, 5);
    a.op(OP_LOAD_VAR, 0);
    a.op(OP_CONST_I, 3);
    a.op(OP_GET_TAB_MEMBER);
    a.op(OP_RET, 1);
    int h = a.op(OP_CONST_I, 77);
    a.op(OP_CLR_EX);
    a.op(OP_RET, 1);
    a.set_handlers(0, a.table({{int(err_info_tab[ERR_SUBSCRIPT_RANGE].code), h}}));
    Procedure* p = a.done();
    p->ret_type = SysTypeI4;
    OMVar r{};
    ASSERT_EQ(run(p, &r), 0);
    EXPECT_EQ(r.val.i4, 77);
}

}  // namespace
