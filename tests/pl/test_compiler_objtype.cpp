// test_compiler_objtype.cpp: variables of a stored object type in procedural source: the
// declaration, attribute stores and reads, the attribute-wise constructor, and the errors
// queued for unknown attributes, unknown member routines and wrong argument counts. The
// type is a descriptor behind the user-defined type lookup (no catalog row).
#include <strings.h>

#include <string>
#include <vector>

#include "catalog/stored_code/udt.h"
#include "compile_fixture.h"
#include "core/err_names.h"
#include "types/seams/udt_lookup.h"
#include "types/value.h"

namespace vmtest {
namespace {

constexpr int PT_ID = 0x100500;

TypeMember pt_members[2];
TType pt_type;

TType* pt_by_id(int id) { return id == PT_ID ? &pt_type : nullptr; }
TType* pt_by_name(const char* name) { return name && strcasecmp(name, "PT_T") == 0 ? &pt_type : nullptr; }
const UdtLookupOps pt_lookup = {pt_by_id, pt_by_name};

struct PlObj : PlEval {
    const UdtLookupOps* saved = nullptr;
    TObject obj{};  // the type whose member routines the bare-name tests compile
    Procedure total{};  // its member function TOTAL, without parameters
    Procedure* routines[1] = {&total};
    void SetUp() override {
        PlEval::SetUp();
        pt_members[0] = TypeMember{const_cast<char*>("X"), 0, 0, SysTypeI4, PREC_NONE, nullptr};
        pt_members[1] = TypeMember{const_cast<char*>("Y"), 0, 0, SysTypeI4, PREC_NONE, nullptr};
        pt_type = TType{};
        pt_type.tag = TTYPE_TAG_OBJECT;
        pt_type.name = const_cast<char*>("PT_T");
        pt_type.type_id = TYPE_OBJECT;
        pt_type.len = -1;
        pt_type.obj_id = PT_ID;
        pt_type.n_members = 2;
        pt_type.members = pt_members;
        saved = udt_lookup_ops;
        udt_lookup_ops = &pt_lookup;
        obj = TObject{};
        obj.hdr.name = const_cast<char*>("PT_T");
        obj.type = pt_type;
        total = Procedure{};
        total.name = const_cast<char*>("TOTAL");
        total.routine_kind = UDT_ROUTINE_MEMBER;
        total.ret_type = SysTypeI8;
        total.valid = 1;
        obj.routines = routines;
        obj.n_routines = 1;
    }
    void TearDown() override {
        udt_lookup_ops = saved;
        PlEval::TearDown();
    }
};

std::string E(int number) { return "E" + std::to_string(ext(number)); }

TEST_F(PlObj, ObjectVariablesInSource) {
    struct Case {
        const char* decls;
        const char* body;
        std::string want;
    } cases[] = {
        // a declared variable is an object whose attributes start NULL
        {"p pt_t;", "RETURN p.x;", "NULL"},
        {"p pt_t;", "p.x := 3; p.y := 4; RETURN p.x * 10 + p.y;", "34"},
        {"p pt_t := pt_t(5, 6);", "p.x := p.x + p.y; RETURN p.x;", "11"},
        {"p pt_t; q pt_t;", "p := pt_t(1, 2); q := p; q.x := 9; RETURN p.x * 10 + q.x;", "19"},
        // errors queued at compile time
        {"p pt_t;", "p.z := 1; RETURN 0;", E(ERR_TYPE_NO_MEMBER)},
        {"p pt_t;", "RETURN p.z;", E(ERR_TYPE_NO_MEMBER)},
        {"p pt_t;", "RETURN p.f(1);", E(ERR_TYPE_NO_MEMBER)},
        {"p pt_t := pt_t(1);", "RETURN 0;", E(ERR_OBJECT_CTOR_ARG_COUNT)},
        {"p pt_t := pt_t(1, 2, 3);", "RETURN 0;", E(ERR_OBJECT_CTOR_ARG_COUNT)},
    };
    for (const Case& c : cases) EXPECT_EQ(eval(c.decls, c.body), c.want) << c.decls << " " << c.body;
}

TEST_F(PlObj, ADeclarationMakesTheObjectWithItsAttributeCount) {
    Unit u;
    build(u, "CREATE OR REPLACE FUNCTION F RETURN BIGINT IS p pt_t; BEGIN p.y := 2; RETURN p.y; END");
    ASSERT_TRUE(u.codes.empty());
    std::vector<std::string> l = listing(u);
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l[0].rfind("INIT_OBJECT ", 0), 0u) << l[0];
    EXPECT_NE(l[0].find(" 2"), std::string::npos) << l[0];
    bool stored = false;
    for (const std::string& line : l)
        if (line.rfind("SET_OBJ_MEMBER 1", 0) == 0) stored = true;
    EXPECT_TRUE(stored);
}

// Inside a member routine a bare name is a local or parameter first, then SELF's
// attribute: which attributes a routine reads shows in its GET_OBJ_MEMBER instructions.
TEST_F(PlObj, BareAttributeNamesInMemberRoutines) {
    struct Case {
        const char* params;  // the routine's parameter list
        const char* decls;
        const char* body;
        bool member;         // compiled as a member routine of pt_t
        std::string want;    // the attributes read ("GET_OBJ_MEMBER" operands), or E<code>
    } cases[] = {
        {"(SELF pt_t)", "", "RETURN x * 10 + y;", true, "0 1"},
        // the attribute name matches as catalog names do
        {"(SELF pt_t)", "", "RETURN X + Y;", true, "0 1"},
        // a local or a parameter of the attribute's name hides it
        {"(SELF pt_t)", "x INTEGER := 100;", "RETURN x + y;", true, "1"},
        {"(SELF pt_t, y INTEGER)", "", "RETURN x + y;", true, "0"},
        // SELF.x stays the attribute whatever hides the bare name
        {"(SELF pt_t)", "x INTEGER := 100;", "RETURN SELF.x + x;", true, "0"},
        // a sub-procedure of a member routine reaches the attributes through its SELF
        {"(SELF pt_t)", "", "FUNCTION g RETURN BIGINT IS BEGIN RETURN y; END; RETURN g();", true, "1"},
        // outside a member routine, without SELF (a STATIC routine), or for a name that is
        // no attribute, the name is unknown
        {"(SELF pt_t)", "", "RETURN x;", false, E(ERR_VAR_UNDEFINED)},
        {"", "", "RETURN x;", true, E(ERR_VAR_UNDEFINED)},
        {"(SELF pt_t)", "", "RETURN z;", true, E(ERR_VAR_UNDEFINED)},
        // a member routine called bare needs SELF too (a STATIC routine has none)
        {"", "", "RETURN total();", true, E(ERR_METHOD_WITHOUT_OBJECT)},
    };
    for (const Case& c : cases) {
        Unit u;
        build(u,
              std::string("CREATE OR REPLACE FUNCTION F") + c.params + " RETURN BIGINT IS " + c.decls + " BEGIN " +
                  c.body + " END",
              nullptr, c.member ? &obj : nullptr);
        std::string got;
        if (!u.codes.empty()) {
            got = "E" + std::to_string(u.codes[0]);
        } else {
            for (const std::string& line : listing(u))
                if (line.rfind("GET_OBJ_MEMBER ", 0) == 0) got += (got.empty() ? "" : " ") + line.substr(15);
        }
        EXPECT_EQ(got, c.want) << c.params << " " << c.decls << " " << c.body;
    }
}

TEST_F(PlObj, BareAttributeReadsAndStoresGoThroughTheSelfParameter) {
    Unit u;
    build(u, "CREATE OR REPLACE PROCEDURE P(SELF IN OUT pt_t, d INTEGER) IS BEGIN y := d; x := y; END", nullptr, &obj);
    ASSERT_TRUE(u.codes.empty());
    std::vector<std::string> l = listing(u);
    auto at = [&](const std::string& line) {
        for (size_t i = 0; i < l.size(); i++)
            if (l[i] == line) return int(i);
        return -1;
    };
    // y := d: SELF loaded as the container, SET_OBJ_MEMBER 1; x := y reads GET_OBJ_MEMBER 1
    int store_y = at("SET_OBJ_MEMBER 1 -1");
    int read_y = at("GET_OBJ_MEMBER 1");
    ASSERT_GE(store_y, 1) << testing::PrintToString(l);
    EXPECT_EQ(l[size_t(store_y) - 2], "LOAD_OBJ 0");
    ASSERT_GE(read_y, 1);
    EXPECT_EQ(l[size_t(read_y) - 1], "LOAD_VAR 0");
    EXPECT_GE(at("SET_OBJ_MEMBER 0 -1"), 0);

    // a member routine called bare gets SELF as its object
    Unit call;
    build(call, "CREATE OR REPLACE FUNCTION F(SELF pt_t) RETURN BIGINT IS BEGIN RETURN total() + 1; END", nullptr, &obj);
    ASSERT_TRUE(call.codes.empty());
    std::vector<std::string> lc = listing(call);
    ASSERT_GE(lc.size(), 2u);
    EXPECT_EQ(lc[0], "LOAD_VAR 0");
    EXPECT_EQ(lc[1].rfind("CALL ", 0), 0u) << lc[1];

    // a member function's SELF is IN: its attributes cannot be stored by bare name either
    Unit f;
    build(f, "CREATE OR REPLACE FUNCTION F(SELF IN pt_t) RETURN BIGINT IS BEGIN x := 1; RETURN 0; END", nullptr, &obj);
    ASSERT_FALSE(f.codes.empty());
    EXPECT_EQ(f.codes[0], ext(ERR_VAR_NOT_ASSIGNABLE));
}

// Object values have "=" and no order: IN matches by equality (unknown when a candidate
// cannot be compared and none matched); BETWEEN is refused.
TEST_F(PlObj, InAndBetweenOverObjectValues) {
    struct Case {
        const char* decls;
        const char* body;
        std::string want;
    } cases[] = {
        {"p pt_t := pt_t(1, 2);", "IF p IN (pt_t(3, 4), pt_t(1, 2)) THEN RETURN 1; END IF; RETURN 0;", "1"},
        {"p pt_t := pt_t(1, 2);", "IF p IN (pt_t(3, 4), pt_t(2, 1)) THEN RETURN 1; END IF; RETURN 0;", "0"},
        {"p pt_t := pt_t(1, 2);", "IF p NOT IN (pt_t(3, 4)) THEN RETURN 1; END IF; RETURN 0;", "1"},
        // n has only NULL attributes: compared with it the answer is unknown, so neither
        // IN nor NOT IN holds unless another candidate matches
        {"p pt_t := pt_t(1, 2); n pt_t;",
         "IF p IN (pt_t(3, 4), n) THEN RETURN 1; END IF; IF p NOT IN (pt_t(3, 4), n) THEN RETURN 2; END IF; RETURN 0;",
         "0"},
        {"p pt_t := pt_t(1, 2); n pt_t;", "IF p IN (n, pt_t(1, 2)) THEN RETURN 1; END IF; RETURN 0;", "1"},
        {"p pt_t := pt_t(1, 2);", "IF p IN (1, 2) THEN RETURN 1; END IF; RETURN 0;", E(ERR_CONST_TO_COMPOSITE)},
        {"p pt_t := pt_t(1, 2);", "IF p BETWEEN pt_t(0, 0) AND pt_t(5, 5) THEN RETURN 1; END IF; RETURN 0;",
         E(ERR_EXPR)},
    };
    for (const Case& c : cases) EXPECT_EQ(eval(c.decls, c.body), c.want) << c.decls << " " << c.body;
}

}  // namespace
}  // namespace vmtest
