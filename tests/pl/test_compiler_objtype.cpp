// test_compiler_objtype.cpp: variables of a stored object type in procedural source: the
// declaration, attribute stores and reads, the attribute-wise constructor, and the errors
// queued for unknown attributes, unknown member routines and wrong argument counts. The
// type is a descriptor behind the user-defined type lookup (no catalog row).
#include <strings.h>

#include <string>
#include <vector>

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
        {"p pt_t;", "p.z := 1; RETURN 0;", E(E_737)},
        {"p pt_t;", "RETURN p.z;", E(E_737)},
        {"p pt_t;", "RETURN p.f(1);", E(E_737)},
        {"p pt_t := pt_t(1);", "RETURN 0;", E(E_743)},
        {"p pt_t := pt_t(1, 2, 3);", "RETURN 0;", E(E_743)},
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

}  // namespace
}  // namespace vmtest
