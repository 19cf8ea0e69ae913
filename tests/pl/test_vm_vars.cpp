// test_vm_vars.cpp: variable address words: frame slots, enclosing sub-procedure frames,
// references, and package globals with their per-session state and "$INIT".
#include <vector>

#include "core/memctx.h"
#include "core/session.h"
#include "vm_fixture.h"

using namespace vmtest;

namespace {

struct Opened {
    int db, id;
};
std::vector<Opened> opened;
PLPackage package{};

PLPackage* fake_open(int db, int id, int) {
    opened.push_back({db, id});
    return id == 12 ? &package : nullptr;
}
const PackageOps fake_package_ops = {fake_open};

struct VmVars : VmTest {
    const PackageOps* saved_ops = nullptr;
    FakeSession other;
    void SetUp() override {
        VmTest::SetUp();
        saved_ops = package_ops;
        package_ops = &fake_package_ops;
        opened.clear();
    }
    void TearDown() override {
        for (DBC* d : {&sess.dbc, &other.dbc})
            for (PackInst*& head : d->pack_insts)
                while (head) {
                    PackInst* e = head;
                    head = e->next;
                    for (int i = 0; i < e->n_vars; i++) var_clear(&e->vars[i]);
                    mc_free(e->vars);
                    mc_free(e);
                }
        package_ops = saved_ops;
        VmTest::TearDown();
    }
};

TEST_F(VmVars, PackageGlobalsAreMadePerSessionAndInitialisedOnce) {
    Thd* t = _curr_thd;
    Asm init;
    init.op(OP_ADJ_SP, 0, 0);
    init.sys(probe_fn, 0);
    init.op(OP_POP);
    init.op(OP_RET_NULL, 1);
    package = PLPackage{};
    package.n_vars = 3;
    package.init = init.done(40, 400);

    int32_t addr = (12 << 12) | 2;
    OMVar* a = pl_var_cell(t, addr, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(var_is_null(a));
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].user_id, 40);  // "$INIT" runs with the package owner's rights
    EXPECT_EQ(t->user_id, 5);
    EXPECT_EQ(pl_var_cell(t, addr, 0), a);
    EXPECT_EQ(probes.size(), 1u);  // once per session
    EXPECT_EQ(pl_var_cell(t, (12 << 12) | 3, 0), nullptr);  // past the package's count

    // another session has its own cells and its own initialisation
    t->session = &other.dbc;
    OMVar* b = pl_var_cell(t, addr, 0);
    EXPECT_NE(b, a);
    EXPECT_EQ(probes.size(), 2u);
    t->session = &sess.dbc;

    // a system package is looked up in database 1 by its number without the system bit
    t->db_id = 7;
    EXPECT_NE(pl_var_cell(t, ((12 | PL_PACK_SYSTEM_BIT) << 12) | 1, 0), nullptr);
    ASSERT_GE(opened.size(), 1u);
    EXPECT_EQ(opened.back().db, 1);
    EXPECT_EQ(opened.back().id, 12);

    // a package that cannot be opened
    try {
        pl_var_cell(t, (13 << 12) | 0, 0);
        ADD_FAILURE() << "no error";
    } catch (OMEx1& e) {
        EXPECT_EQ(e.number, E_787);
    }
}

TEST_F(VmVars, SlotsEnclosingFramesAndReferences) {
    Thd* t = _curr_thd;
    // run frames 1..3: the routine (base 0), sub-procedure 2 (base 4), a block of it
    frames[1] = RoutineFrame{};
    frames[1].kind = FRAME_ROUTINE;
    frames[2] = RoutineFrame{};
    frames[2].kind = 2;
    frames[2].base = 4;
    frames[3] = RoutineFrame{};
    frames[3].kind = 3;
    frames[3].base = 10;
    t->frame_idx = 3;
    t->frame_base = 10;
    EXPECT_EQ(pl_var_cell(t, 1, 0), &cells()[11]);
    int32_t enclosing = int32_t(0x80000000u | (2u << 12) | 1u);
    EXPECT_EQ(pl_var_cell(t, enclosing, 0), &cells()[5]);
    int32_t main_routine = int32_t(0x80000000u | 3u);
    EXPECT_EQ(pl_var_cell(t, main_routine, 0), &cells()[3]);
    EXPECT_EQ(pl_var_cell(t, int32_t(0x80000000u | (7u << 12)), 0), nullptr);  // no such frame
    EXPECT_EQ(pl_var_cell(t, enclosing, 1), &cells()[5]);
    EXPECT_EQ(pl_var_cell(t, enclosing, 2), nullptr);  // below this run's first frame

    // a reference cell answers the cell it refers to
    cells()[12].len_word = PL_REF_CELL;
    cells()[12].val.ptr = &cells()[20];
    EXPECT_EQ(pl_var_cell(t, 2, 0), &cells()[20]);
    cells()[12] = OMVar{};
}

}  // namespace
