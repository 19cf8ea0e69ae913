// test_policy_eval.cpp: the row-policy function runner's refusals that come before any SQL
// runs: names that are not plain identifiers (a tampered row), and a thread without a
// session; the name rule of the policy catalog.
#include <gtest/gtest.h>

#include <string>

#include "catalog/policies/vpd_policy.h"
#include "catalog/seams/anal_objs.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/thd.h"
#include "stmt/security/policy_eval.h"

namespace {

int raised(const RowPolicy& p) {
    try {
        anal_objs_ops->policy_predicate(&p);
    } catch (const OMEx& e) {
        return e.number;
    }
    return 0;
}

TEST(PolicyEval, RefusesWhatItCannotRunSafely) {
    const AnalObjsOps* saved = anal_objs_ops;
    install_policy_eval();
    DBC* saved_session = _curr_thd->session;
    _curr_thd->session = nullptr;
    struct Case {
        const char *schema, *package, *function;
        int err;
    } cases[] = {
        {"SYSDBA", nullptr, "F() OR 1", ERR_OBJ_NAME_ERR},
        {"SYSDBA", "P;DROP", "F", ERR_OBJ_NAME_ERR},
        {"S Y", nullptr, "F", ERR_OBJ_NAME_ERR},
        {"SYSDBA", nullptr, "", ERR_OBJ_NAME_ERR},
        {"SYSDBA", nullptr, "F", ERR_EXPR_ERR},  // a plain name, but no session to run it in
        {nullptr, "PKG", "F", ERR_EXPR_ERR},
    };
    for (const Case& c : cases) {
        RowPolicy p{};
        p.func_schema = const_cast<char*>(c.schema);
        p.package = const_cast<char*>(c.package);
        p.func_name = const_cast<char*>(c.function);
        EXPECT_EQ(raised(p), c.err) << c.function;
    }
    _curr_thd->session = saved_session;
    anal_objs_ops = saved;
}

TEST(PolicyEval, PlainNames) {
    const std::string long_name(129, 'A'), longest(128, 'A');
    struct Case {
        const char* name;
        bool ok;
    } cases[] = {
        {"F", true},       {"f_2$#", true}, {"_X", true},  {"\xe5\x90\x8d", true},  // a Chinese name
        {"2F", false},     {"$F", false},   {"", false},   {nullptr, false},
        {"A.B", false},    {"A B", false},  {"A\"", false}, {"F()", false},
        {long_name.c_str(), false},
    };
    for (const Case& c : cases) EXPECT_EQ(vpd_name_ok(c.name), c.ok) << (c.name ? c.name : "(null)");
    EXPECT_TRUE(vpd_name_ok(longest.c_str()));
}

}  // namespace
