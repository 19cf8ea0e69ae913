// spill_fixture.h: the operators' tests over the storage tests' spill fixture: a
// temporary space made, the interpreter installed, the operators a test makes with new
// owned, and nothing left behind (no spill file, no SGA block) after each test.
#pragma once
#include "exec/init/exec_init.h"
#include "plan_owner.h"
#include "storage/spill_fixture.h"
#include "types/registry_setup.h"

// Like SpaceTest, local to each test program.
namespace {

struct OpSpillFixture : SpillFixture {
    PlanOwner own;  // the operators the test makes with new
    void SetUp() override {
        SpillFixture::SetUp();
        make_temp(8, -1);
        ensure_type_registry();
        init_exec_seams();
    }
    void TearDown() override {
        EXPECT_EQ(thread_resources(), 0) << "a spill file or SGA block was left";
        EXPECT_EQ(sga_blocks_held(), 0);
        SpillFixture::TearDown();
    }
};

}  // namespace
