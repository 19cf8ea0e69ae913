// test_compiler_coll.cpp: collections written in procedural source: element access by
// index and key, the methods and their forms, sparse tables after DELETE, NEXT/PRIOR
// walks, varray limits, records and nested collections as elements, the errors queued
// for misused methods and the ones raised at run time.
#include <string>
#include <vector>

#include "core/settings.h"
#include "nodes/analyze_names.h"
#include "pl/compiler/compile_int.h"
#include "compile_fixture.h"

namespace vmtest {
namespace {

struct PlColl : PlEval {};

std::string E(int number) { return "E" + std::to_string(ext(number)); }
std::string R(int number) { return "R" + std::to_string(ext(number)); }

const char* TAB = "TYPE t_t IS TABLE OF INTEGER; t t_t; i INTEGER; s BIGINT := 0; d DATE;";
const char* VARR = "TYPE v_t IS VARRAY(3) OF INTEGER; v v_t; i INTEGER;";
const char* ITAB = "TYPE it_t IS TABLE OF VARCHAR(20) INDEX BY INTEGER; it it_t; i INTEGER; d DATE;";
const char* STAB = "TYPE st_t IS TABLE OF INTEGER INDEX BY VARCHAR(10); x st_t; k VARCHAR(10); r BIGINT := 0;";
const char* RTAB = "TYPE r_t IS RECORD (a INTEGER, b INTEGER); TYPE rt_t IS TABLE OF r_t; t rt_t;";

TEST_F(PlColl, CollectionsInSource) {
    struct Case {
        const char* decls;
        const char* body;
        std::string want;
    } cases[] = {
        // nested tables: a sparse table after DELETE(2)
        {TAB,
         "t.EXTEND(3); t(1) := 10; t(2) := 20; t(3) := 30; t.DELETE(2); "
         "RETURN t.COUNT * 100 + t.FIRST * 10 + t.NEXT(1);",
         "213"},
        {TAB, "t.EXTEND(3); t.DELETE(2); RETURN t.PRIOR(3) * 10 + t.LAST;", "13"},
        {TAB, "t.EXTEND(3); t.DELETE(2); IF t.EXIST(2) THEN RETURN 1; END IF; RETURN 0;", "0"},
        {TAB, "t.EXTEND(3); t.DELETE; t.EXTEND; RETURN t.LAST * 10 + t.COUNT;", "41"},
        {TAB, "t.EXTEND(3); t.DELETE(2, 9); RETURN t.COUNT;", "1"},
        {TAB, "t.EXTEND(3); t(2) := 5; t.EXTEND(2, 2); RETURN t(5) + t.COUNT;", "10"},
        {TAB, "t.EXTEND(4); t.TRIM; t.TRIM(2); RETURN t.COUNT;", "1"},
        // a NEXT walk and a PRIOR walk over the present elements
        {TAB,
         "t.EXTEND(5); FOR j IN 1..5 LOOP t(j) := j * j; END LOOP; t.DELETE(2); t.DELETE(4); "
         "i := t.FIRST; WHILE i IS NOT NULL LOOP s := s + t(i); i := t.NEXT(i); END LOOP; RETURN s;",
         "35"},
        {TAB,
         "t.EXTEND(5); FOR j IN 1..5 LOOP t(j) := j; END LOOP; t.DELETE(3); "
         "i := t.LAST; WHILE i IS NOT NULL LOOP s := s * 10 + t(i); i := t.PRIOR(i); END LOOP; RETURN s;",
         "5421"},
        // subscripts: beyond the count, negative, NULL; a deleted element
        {TAB, "t.EXTEND(2); RETURN t(3);", R(ERR_SUBSCRIPT_RANGE)},
        {TAB, "t.EXTEND(2); RETURN t(-1);", R(ERR_SUBSCRIPT_RANGE)},
        {TAB, "t.EXTEND(2); RETURN t(NULL);", "NULL"},
        {TAB, "t.EXTEND(2); t(1) := 4; t.DELETE(1); RETURN t(1);", R(ERR_TABLE_ELEM_INVALID)},
        {TAB, "t(1) := 4; RETURN 0;", R(ERR_SUBSCRIPT_RANGE)},
        // EXTEND and TRIM errors
        {TAB, "t.TRIM; RETURN 0;", R(ERR_SUBSCRIPT_RANGE)},
        {TAB, "t.EXTEND(-1); RETURN 0;", R(ERR_DATA_LEN)},
        {TAB, "t.EXTEND(2); t.TRIM(3); RETURN 0;", R(ERR_SUBSCRIPT_RANGE)},
        {TAB, "t.EXTEND(2); t.DELETE(1); t.EXTEND(1, 1); RETURN 0;", R(ERR_TABLE_ELEM_INVALID)},
        // a NULL collection
        {TAB, "t := NULL; RETURN t.COUNT;", R(ERR_FUNC_10119)},
        {TAB, "t := NULL; t.DELETE; RETURN t(1);", "NULL"},
        {VARR, "v := NULL; RETURN NVL(v.COUNT, -1);", "-1"},
        // varrays: the limit
        {VARR, "v.EXTEND(3); v(3) := 7; RETURN v(3) * 10 + v.LIMIT;", "73"},
        {VARR, "v.EXTEND(3); v.EXTEND; RETURN 0;", R(ERR_ARRAY_EXTEND_LIMIT)},
        {VARR, "v.EXTEND(4); RETURN 0;", R(ERR_SUBSCRIPT_RANGE)},
        {VARR, "v.EXTEND(2); v(3) := 1; RETURN 0;", R(ERR_SUBSCRIPT_RANGE)},
        {VARR, "v.EXTEND(3); v.DELETE; RETURN NVL(v(2), -1) * 10 + v.COUNT;", "-10"},
        {VARR, "v.EXTEND(2); v.DELETE; v.EXTEND; RETURN v.FIRST;", "3"},
        // index-by tables with integer keys
        {ITAB, "it(5) := 'a'; it(-3) := 'b'; it(100) := 'c'; RETURN it.FIRST * 1000 + it.LAST + it.COUNT;", "-2897"},
        {ITAB, "it(5) := 'a'; IF it(6) IS NULL THEN RETURN 1; END IF; RETURN 0;", R(ERR_NO_DATA_FOUND)},
        {ITAB, "it(1) := 'a'; it(5) := 'b'; it(9) := 'c'; RETURN NVL(it.NEXT(4), -1) * 100 + it.NEXT(5);", "-91"},
        {ITAB, "it(1) := 'a'; it(5) := 'b'; it(9) := 'c'; it.DELETE(2, 6); RETURN it.COUNT;", "2"},
        {ITAB, "it(1) := 'a'; it.DELETE; RETURN it.COUNT;", "0"},
        {ITAB, "RETURN NVL(it.LIMIT, 7);", "7"},
        // index-by tables with text keys, walked in key order
        {STAB,
         "x('b') := 2; x('a') := 1; x('c') := 3; k := x.FIRST; "
         "WHILE k IS NOT NULL LOOP r := r * 10 + x(k); k := x.NEXT(k); END LOOP; RETURN r;",
         "123"},
        {STAB,
         "x('b') := 2; x('b') := 5; IF x.EXIST('b') AND NOT x.EXIST('z') THEN RETURN x('b') + x.COUNT; END IF;"
         " RETURN 0;",
         "6"},
        // records as elements, changed in place; EXTEND(n, i) copies
        {RTAB,
         "t.EXTEND(2); t(1).a := 5; t(2).b := 7; t.EXTEND(2, 1); t(3).a := 9; "
         "RETURN t(1).a * 100 + t(3).a * 10 + t(2).b;",
         "597"},
        {"TYPE r_t IS RECORD (a INTEGER); TYPE ir_t IS TABLE OF r_t INDEX BY INTEGER; x ir_t;",
         "x(3).a := 4; RETURN x(3).a + x.COUNT;", "5"},
        // an index-by table in a record field, made on first use
        {"TYPE it_t IS TABLE OF INTEGER INDEX BY INTEGER; TYPE r_t IS RECORD (n INTEGER, it it_t); r r_t;",
         "r.it(3) := 7; r.it(4) := 8; RETURN r.it(3) + r.it.COUNT;", "9"},
        // a nested table as the element of an index-by table, made on first use
        {"TYPE t_t IS TABLE OF INTEGER; TYPE it_t IS TABLE OF t_t INDEX BY INTEGER; x it_t;",
         "x(1).EXTEND(2); x(1)(2) := 6; RETURN x(1).COUNT * 10 + x(1)(2);", "26"},
    };
    for (const Case& k : cases) EXPECT_EQ(eval(k.decls, k.body), k.want) << k.decls << " | " << k.body;
}

TEST_F(PlColl, MisusedMethodsAreQueued) {
    struct Case {
        const char* decls;
        const char* body;
        std::string want;
    } cases[] = {
        {TAB, "RETURN t.COUNT(1);", E(ERR_FUNC_10117)},
        {TAB, "RETURN t.COUNT.x;", E(ERR_FUNC_10117)},
        {TAB, "RETURN t.NEXT;", E(ERR_FUNC_10117)},
        {TAB, "t.TRIM(1, 2); RETURN 0;", E(ERR_FUNC_10117)},
        {TAB, "RETURN t.SIZE;", E(ERR_EXPR_ERR)},
        {TAB, "RETURN t(1, 2);", E(ERR_EXPR_ERR)},
        {TAB, "RETURN t.NEXT(d);", E(ERR_TYPE_CONVER)},
        {VARR, "v.DELETE(1); RETURN 0;", E(ERR_FUNC_10117)},
        {ITAB, "RETURN it.COUNT(1);", E(ERR_EXPR_ERR)},
        {ITAB, "it.EXTEND; RETURN 0;", E(ERR_EXPR_ERR)},
        {ITAB, "it.TRIM; RETURN 0;", E(ERR_EXPR_ERR)},
        {ITAB, "RETURN it.NEXT(d);", E(ERR_BAD_SUBSCRIPT_TYPE)},
        // methods that return nothing are statements, and a value read is no statement
        {TAB, "i := t.DELETE; RETURN 0;", E(ERR_EXPR_ERR)},
        {TAB, "t(1); RETURN 0;", E(ERR_EXPR_ERR)},
        {TAB, "t.COUNT; RETURN 0;", E(ERR_EXPR_ERR)},
        // the forms that are accepted
        {TAB, "t.EXTEND(); RETURN t.COUNT();", "1"},
        {VARR, "v.EXTEND; v.DELETE; RETURN v.COUNT;", "0"},
    };
    for (const Case& k : cases) EXPECT_EQ(eval(k.decls, k.body), k.want) << k.decls << " | " << k.body;

    // while catalog names keep their case, only the upper-case method names are methods
    bool saved = g_cata_caps;
    g_cata_caps = false;
    EXPECT_EQ(eval(TAB, "RETURN t.\"count\";"), E(ERR_EXPR_ERR));
    EXPECT_EQ(eval(TAB, "RETURN t.COUNT;"), "0");
    g_cata_caps = true;
    EXPECT_EQ(eval(TAB, "RETURN t.\"count\";"), "0");
    g_cata_caps = saved;
}

TEST_F(PlColl, CodeShapes) {
    struct Case {
        std::string text;
        std::vector<std::string> want;
    } cases[] = {
        {std::string("DECLARE ") + RTAB + " BEGIN t.EXTEND(2, 1); END",
         {"INIT_TAB 0 1003", "LOAD_VAR 0", "CONST_I 2", "CONST_I 1", "APPEND_TAB_NR_COPY 2", "POP", "RET_NULL 1",
          "END_CODE_SEGMENT"}},
        {std::string("DECLARE ") + TAB + " BEGIN t.EXTEND(2, 1); END",
         {"INIT_TAB 0 5", "CONST_L 0 0", "STO 2", "LOAD_VAR 0", "CONST_I 2", "CONST_I 1", "APPEND_TAB_N_COPY", "POP",
          "RET_NULL 1", "END_CODE_SEGMENT"}},
        {std::string("DECLARE ") + VARR + " BEGIN v.DELETE; i := v.COUNT(); END",
         {"INIT_VARRAY 0 3 5", "LOAD_VAR 0", "DEL_VARRAY_MEMBER", "POP", "LOAD_VAR 0", "VARRAY_COUNT", "STO 1",
          "RET_NULL 1", "END_CODE_SEGMENT"}},
        // a record field of an index-by element: the record is made on first use
        {"DECLARE TYPE r_t IS RECORD (a INTEGER); TYPE ir_t IS TABLE OF r_t INDEX BY INTEGER; x ir_t; "
         "BEGIN x(3).a := 4; END",
         {"INIT_ITAB 0 1003 5", "LOAD_OBJ 0", "CONST_I 3", "GET_ITAB_REC_MEMBER 1", "CONST_I 4", "SET_REC_MEMBER 0",
          "RET_NULL 1", "END_CODE_SEGMENT"}},
    };
    for (const Case& k : cases) {
        Unit u;
        build(u, k.text);
        EXPECT_TRUE(u.codes.empty()) << k.text << (u.codes.empty() ? 0 : u.codes[0]);
        EXPECT_EQ(listing(u), k.want) << k.text;
    }
}

TEST_F(PlColl, ObjectAttributesByName) {
    // an object type of two attributes, the second a record of one field
    TypeMember field{};
    field.name = const_cast<char*>("X");
    field.type = SysTypeI8;
    field.prec = PREC_NONE;
    TType rec{};
    rec.type_id = TYPE_RECORD2;
    rec.name = const_cast<char*>("R_T");
    rec.n_members = 1;
    rec.members = &field;
    TypeMember attrs[2]{};
    attrs[0].name = const_cast<char*>("A");
    attrs[0].type = SysTypeChar;
    attrs[0].prec = 12;
    attrs[1].name = const_cast<char*>("R");
    attrs[1].type = &rec;
    TType obj{};
    obj.type_id = TYPE_OBJECT;
    obj.name = const_cast<char*>("O_T");
    obj.n_members = 2;
    obj.members = attrs;
    struct Case {
        const char* path;
        TType* type;
        std::vector<uint32_t> code;
        int error;  // row of the queued error, 0 none
    } cases[] = {
        {"O.A", SysTypeChar, {OP_GET_OBJ_MEMBER, 0}, 0},
        {"O.R.X", SysTypeI8, {OP_GET_OBJ_MEMBER, 1, OP_GET_REC_MEMBER, 0}, 0},
        {"O.ZZ", nullptr, {}, ERR_TYPE_NO_MEMBER},
    };
    for (const Case& k : cases) {
        clear_error_slot();
        Compiler c{};
        compiler_init(&c, nullptr, 64, 64);
        Ident* id = names2ident(k.path);
        PlType r = compile_obj_member(&c, id, &obj);
        EXPECT_EQ(r.type, k.type) << k.path;
        EXPECT_EQ(std::vector<uint32_t>(c.code, c.code + c.code_len), k.code) << k.path;
        ParseErr* e = me()->parse_errs;
        if (k.error) {
            ASSERT_NE(e, nullptr) << k.path;
            EXPECT_EQ(int(e->ext_code), ext(k.error)) << k.path;
        } else {
            EXPECT_EQ(e, nullptr) << k.path;
        }
        if (k.type == SysTypeChar) {
            EXPECT_EQ(r.prec, 12);
        }
    }
}

}  // namespace
}  // namespace vmtest
