// The parallel build of a local partitioned index: partitions handed to the slots of the
// processing-element table by request, answers accepted only from the slot's node, the
// highest error level raised, a slot whose node dies failing the build, and the index
// marked valid (here and on the other building nodes) only after a whole build.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "core/err_names.h"
#include "exec/index_build/bld_idx_seam.h"
#include "exec/index_build/index_build.h"
#include "storage/btree/btidx.h"
#include "storage/table/table.h"
#include "ej_fixture.h"

using namespace ejtest;

namespace {

struct Answer {
    int level, number;
};

struct ParBuildTest : EjTest {
    BldIdxOps ops{};
    PE pes[3] = {{1, 0}, {2, 0}, {1, 1}};
    PE* saved_tab = PE_TAB;
    int saved_num = PE_NUM;
    CluNode saved2 = clu_nodes[2];
    Table table{};
    Index idx{};

    static ParBuildTest* cur;
    std::mutex mu;
    std::vector<BldIdxReq> sent, pending;          // guarded by: mu
    std::map<int, Answer> answers;                 // partition -> answer (default success)
    std::set<uint16_t> silent;                     // nodes that never answer
    std::vector<std::vector<unsigned short>> opened, validated;
    std::atomic<bool> stop{false};
    std::thread answerer;

    void SetUp() override {
        EjTest::SetUp();
        cur = this;
        clu_nodes[2].node_id = 2;
        clu_nodes[2].state = NODE_STATE_ALIVE;
        PE_TAB = pes;
        PE_NUM = 3;
        table.parti_num = 5;
        idx.table = &table;
        idx.db_id = 1, idx.table_id = 2, idx.index_id = 3;
        idx.PARTI_TYPE = 1, idx.PARTI_NUM = 5, idx.IS_LOCAL = 1;
        idx.append_lets = 1;  // the parts reach the directories by their registrations
        ops.send_req = [](const BldIdxReq& r) {
            std::lock_guard<std::mutex> g(cur->mu);
            cur->sent.push_back(r);
            if (!cur->silent.count(r.node)) cur->pending.push_back(r);
        };
        ops.open_table = [](const XVector<unsigned short>& n, int, int, int) { cur->opened.push_back(list(n)); };
        ops.set_valid = [](const XVector<unsigned short>& n, int, int, int, bool v) {
            EXPECT_TRUE(v);
            cur->validated.push_back(list(n));
        };
        bld_idx_ops = &ops;
        // the building nodes answer a little later, so that several slots are busy at once
        answerer = std::thread([this] {
            while (!stop) {
                std::vector<BldIdxReq> now;
                {
                    std::lock_guard<std::mutex> g(mu);
                    now.swap(pending);
                }
                for (const BldIdxReq& r : now) {
                    // forged answers change nothing
                    EXPECT_FALSE(bld_idx_answer(r.ctl, r.slot, uint16_t(r.node == 1 ? 2 : 1), 0, 0));
                    EXPECT_FALSE(bld_idx_answer(r.ctl + 1000, r.slot, r.node, 0, 0));
                    EXPECT_FALSE(bld_idx_answer(r.ctl, 300, r.node, 0, 0));
                    Answer a = answers.count(r.part) ? answers[r.part] : Answer{0, 0};
                    EXPECT_TRUE(bld_idx_answer(r.ctl, r.slot, r.node, a.level, a.number));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
        });
    }
    void TearDown() override {
        stop = true;
        answerer.join();
        bld_idx_ops = &bld_idx_ops_default;
        PE_TAB = saved_tab;
        PE_NUM = saved_num;
        clu_nodes[2] = saved2;
        EjTest::TearDown();
    }
    static std::vector<unsigned short> list(const XVector<unsigned short>& n) {
        std::vector<unsigned short> v;
        for (int i = 0; i < n.size(); i++) v.push_back(n[i]);
        return v;
    }
    OMEx run(int parallel) {
        try {
            build_lparti_btidx(&idx, parallel, 2);
        } catch (OMEx& e) {
            clear_error_record();
            return e;
        }
        return OMEx{0, 0};
    }
};
ParBuildTest* ParBuildTest::cur = nullptr;

TEST_F(ParBuildTest, EveryPartitionBuiltOnItsSlotsNode) {
    OMEx e = run(8);  // capped at the three processing elements
    EXPECT_EQ(e.level, 0);
    std::set<int> parts, slots;
    for (const BldIdxReq& r : sent) {
        parts.insert(r.part);
        slots.insert(r.slot);
        ASSERT_LT(r.slot, 3);
        EXPECT_EQ(r.node, uint16_t(pes[r.slot].node));
        EXPECT_EQ(r.unit, uint8_t(pes[r.slot].unit));
        EXPECT_EQ(r.scans, 2);
        EXPECT_EQ(r.append_lets, 1);
    }
    EXPECT_EQ(sent.size(), 5u);
    EXPECT_EQ(parts, (std::set<int>{0, 1, 2, 3, 4}));
    EXPECT_GT(slots.size(), 1u);
    EXPECT_EQ(opened, (std::vector<std::vector<unsigned short>>{{2}}));
    EXPECT_EQ(validated, (std::vector<std::vector<unsigned short>>{{2}}));
    EXPECT_EQ(idx.valid, 1);
}

// Two slots fail (the first three partitions are in flight together): the highest level
// answered wins, no partition is handed out after an error, nothing is marked valid.
TEST_F(ParBuildTest, HighestLevelRaisedAndIndexLeftNotValid) {
    answers[1] = {3, ERR_RPC_PARAM_BAD};
    answers[2] = {4, ERR_NO_SUPPORT};
    OMEx e = run(3);
    EXPECT_EQ(e.level, 4);
    EXPECT_EQ(e.number, ERR_NO_SUPPORT);
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_TRUE(validated.empty());
    EXPECT_EQ(idx.valid, 0);
}

// A slot whose node dies never answers: the build ends with ERR_NODE_FAILED instead of waiting for
// ever, and nothing is marked valid.
TEST_F(ParBuildTest, SlotOfADeadNodeFailsTheBuild) {
    silent.insert(2);
    std::thread killer([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        clu_nodes[2].state = NODE_STATE_DEAD;
    });
    OMEx e = run(3);
    killer.join();
    EXPECT_EQ(e.level, ERR_LVL_ERROR);
    EXPECT_EQ(e.number, ERR_NODE_FAILED);
    EXPECT_TRUE(validated.empty());
    EXPECT_EQ(idx.valid, 0);
}

// Without the transport no request can be sent: the refusal is the build's error.
TEST_F(ParBuildTest, UnsentRequestFailsTheBuild) {
    bld_idx_ops = &bld_idx_ops_default;
    PE_NUM = 1;  // this node alone: nothing to open elsewhere
    OMEx e = run(3);
    EXPECT_EQ(e.number, ERR_NO_SUPPORT);
    EXPECT_EQ(idx.valid, 0);
}

}  // namespace
