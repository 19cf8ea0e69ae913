// test_trigger_auth.cpp: the check of a trigger creator's rights over the body's privilege
// trees: AND and OR with their short cuts, and trees as long as a body over a long chain
// of set operations, checked on a small stack.
#include <gtest/gtest.h>

#include <vector>

#include "catalog/registry/auth_chk.h"
#include "catalog/stored_code/trigger_test_hooks.h"
#include "core/base/thd.h"
#include "harness/small_stack.h"

namespace {

constexpr int DB = 1;
constexpr int USER = 101;  // a plain user
constexpr int TAB = 0x100010;

struct TriggerAuthTest : ::testing::Test {
    std::vector<AuthChk*> nodes;
    int saved_user = 0;
    void SetUp() override {
        saved_user = _curr_thd->user_id;
        _curr_thd->user_id = USER;
    }
    void TearDown() override {
        _curr_thd->user_id = saved_user;
        for (AuthChk* n : nodes) delete n;
    }
    // A leaf the user holds (a table of its own) or one no one holds (a kind that grants
    // nothing, on no catalog object).
    AuthChk* leaf(bool held) {
        auto* n = new AuthChk{};
        n->op = AUTH_OP_SELECT;
        n->leaf = held ? decltype(n->leaf){TAB, USER, USER, AUTH_KIND_TABLE} : decltype(n->leaf){-5, 0, 0, 99};
        nodes.push_back(n);
        return n;
    }
    AuthChk* join(int32_t op, AuthChk* l, AuthChk* r) {
        auto* n = new AuthChk{};
        n->op = op;
        n->node.left = l;
        n->node.right = r;
        nodes.push_back(n);
        return n;
    }
    // A chain joined left-deep as the planner joins its items: item i held unless refused(i).
    template <class Refused>
    AuthChk* chain(int32_t op, int n, Refused refused) {
        AuthChk* t = nullptr;
        for (int i = 0; i < n; i++) t = t ? join(op, t, leaf(!refused(i))) : leaf(!refused(i));
        return t;
    }
    static bool check(const AuthChk* t) {
        bool r = false;
        run_on_small_stack([&] { r = check_trig_auth(USER, DB, t); });
        return r;
    }
};

TEST_F(TriggerAuthTest, AndNeedsEverySideOrOneAndMissingSidesNeedNothing) {
    struct Case {
        int32_t op;
        bool left, right, allowed;
    };
    for (const Case& c : std::vector<Case>{{AUTH_CHK_AND, true, true, true},
                                           {AUTH_CHK_AND, true, false, false},
                                           {AUTH_CHK_AND, false, true, false},
                                           {AUTH_CHK_OR, false, false, false},
                                           {AUTH_CHK_OR, false, true, true},
                                           {AUTH_CHK_OR, true, false, true}}) {
        SCOPED_TRACE(::testing::Message() << c.op << " " << c.left << " " << c.right);
        EXPECT_EQ(check(join(c.op, leaf(c.left), leaf(c.right))), c.allowed);
        // a tree on the right: OR(refused, AND(left, right)) as AND(left, right)
        EXPECT_EQ(check(join(AUTH_CHK_OR, leaf(false), join(c.op, leaf(c.left), leaf(c.right)))), c.allowed);
    }
    EXPECT_TRUE(check(nullptr));
    EXPECT_TRUE(check(join(AUTH_CHK_AND, nullptr, leaf(true))));
    EXPECT_FALSE(check(join(AUTH_CHK_AND, leaf(false), nullptr)));
}

// A body reading a chain of 100,000 set-operation branches brings an item a branch: the
// tree is checked in a loop (it overflowed a small stack one frame an item).
TEST_F(TriggerAuthTest, TreesAsLongAsALongChainAreCheckedInALoop) {
    constexpr int N = 100000;
    EXPECT_TRUE(check(chain(AUTH_CHK_AND, N, [](int) { return false; })));
    EXPECT_FALSE(check(chain(AUTH_CHK_AND, N, [](int i) { return i == 0; })));
    EXPECT_FALSE(check(chain(AUTH_CHK_AND, N, [](int i) { return i == N - 1; })));
    EXPECT_TRUE(check(chain(AUTH_CHK_OR, N, [](int i) { return i != N / 2; })));
    EXPECT_FALSE(check(chain(AUTH_CHK_OR, N, [](int) { return true; })));
    // each item its alternatives, as a table read is (the table, or its columns)
    for (int refused : {-1, 0, N - 1}) {
        SCOPED_TRACE(refused);
        AuthChk* t = nullptr;
        for (int i = 0; i < N; i++) {
            AuthChk* item = join(AUTH_CHK_OR, leaf(false), leaf(i != refused));
            t = t ? join(AUTH_CHK_AND, t, item) : item;
        }
        EXPECT_EQ(check(t), refused < 0);
    }
}

}  // namespace
