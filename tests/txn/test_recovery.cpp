// test_recovery.cpp: the roll-forward over a real redo log (groups, transactions,
// applier failures, limits, a second replay) and the roll-back's choice of transactions
// through a fake undo log.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "core/base/cluster_facts.h"
#include "core/console/exit.h"
#include "crypto/crypto_init.h"
#include "crypto/encryptor.h"
#include "crypto/encryptor_int.h"
#include "redo_fixture.h"
#include "txn/recovery/checkpoint.h"
#include "txn/recovery/recovery.h"
#include "txn/recovery/recovery_test_hooks.h"
#include "txn/redo/redo_apply.h"
#include "txn/redo/redo_test_hooks.h"
#include "txn/trans.h"
#include "types/seams/mount_paths.h"

namespace {

constexpr uint16_t TEST_CODE = 200;  // a change kind of the tests only

// The test kind's "blocks": block number -> (change number, value). The applier changes
// a block only when the block is older than the item, as every page applier does.
std::map<uint32_t, std::pair<uint64_t, uint32_t>> blocks;
int applied = 0;
int applier_result = 1;
bool applier_raises = false;
std::vector<int> exits;

int apply_test_item(const void* item) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    applied++;
    if (applier_raises) om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    if (!applier_result) return 0;
    uint64_t lsn = get_u64le(it + 8);
    uint32_t blk = get_u32le(it + 16), value = get_u32le(it + 20);
    auto& b = blocks[blk];
    if (b.first < lsn) b = {lsn, value};
    return 1;
}

// Fake undo heads: the transactions they name, and what the roll-back asked to undo.
std::vector<Trans> heads;
std::vector<uint64_t> undone;
bool load_heads(std::vector<Trans>* out) {
    *out = heads;
    return true;
}
void record_undo(const Trans* t, int n) {
    for (int i = 0; i < n; i++) undone.push_back(t[i].trans_id);
}
// The heads reset, and the checkpoint position when they were.
std::vector<uint64_t> settled;
uint64_t settled_at_chkpt = 0;
void record_settle(const Trans* t, int n) {
    for (int i = 0; i < n; i++) settled.push_back(t[i].trans_id);
    settled_at_chkpt = g_ctl_var.CHKPT_XPOS;
}
const RecoveryUndoOps fake_undo = {load_heads, record_undo, record_settle};

struct RecoveryTest : RedoTest {
    int saved_state = 0;
    bool saved_exit = true, saved_skip = false;
    void start() override {
        test_redo_file_bytes = 32 * TEST_FILE;  // 4 MB files: every stretch fits in the log
        create_redo_log();
        redo_register_applier(TEST_CODE, apply_test_item);
        blocks.clear();
        applied = 0;
        applier_result = 1;
        applier_raises = false;
        exits.clear();
        heads.clear();
        undone.clear();
        settled.clear();
        test_repair_exit = [](int status) { exits.push_back(status); };
        recovery_undo_ops = &fake_undo;
        saved_state = sys_state;
        saved_exit = g_exit_when_redo_err;
        saved_skip = g_skip_boot_rollback;
        g_ctl_var.TRANS_ID = 1;
    }
    void TearDown() override {
        clean_repair();
        redo_replace_applier(TEST_CODE, nullptr);
        test_repair_exit = nullptr;
        recovery_undo_ops = &recovery_undo_ops_none;
        sys_state = saved_state;
        g_exit_when_redo_err = saved_exit;
        g_skip_boot_rollback = saved_skip;
        RedoTest::TearDown();
    }
    // A change of the test kind: block blk gets value at change number lsn.
    static std::vector<uint8_t> change(uint32_t blk, uint64_t lsn, uint32_t value) {
        std::vector<uint8_t> v(24, 0);
        put_u16le(v.data(), TEST_CODE);
        put_u64le(v.data() + 8, lsn);
        put_u32le(v.data() + 16, blk);
        put_u32le(v.data() + 20, value);
        return v;
    }
    static uint64_t put_change(uint32_t blk, uint64_t lsn, uint32_t value) {
        auto v = change(blk, lsn, value);
        uint64_t at = xlog_put_pos();
        reg_redo_item(v.data(), uint16_t(v.size()));
        return at;
    }
    static void begin(uint64_t tid) {
        uint8_t it[XTRANS_BEGIN_SIZE];
        xitem_trans_begin(it, int64_t(tid) * 1000, 1, tid, tid);
        reg_redo_item(it, XTRANS_BEGIN_SIZE);
    }
    static void commit(uint64_t tid) { xlog_reg_commit(1, tid, tid, false); }
    // As after a crash: the log is reopened at from and rolled forward.
    void restart_and_replay(uint64_t from, int64_t time_limit = 0, uint64_t tid_limit = 0) {
        flush_redo_log(0);
        close_redo_log();
        init_redo_mgr();
        open_redo_log(from);
        xlog_rollforward(time_limit, tid_limit);
    }
    std::string log_text(const char* name) {
        std::ifstream f(root + "/OMLOG/" + name);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
};

// A code has one applier: another function for a taken code is refused and leaves the
// first in place, the same one again is accepted (set-ups register in every test), and
// only the test hook swaps one for another.
TEST_F(RecoveryTest, ACodeKeepsItsOneApplier) {
    constexpr uint16_t FREE_CODE = 201;
    auto other = [](const void*) { return 1; };
    ASSERT_EQ(redo_applier_of(FREE_CODE), nullptr);
    redo_register_applier(FREE_CODE, apply_test_item);
    EXPECT_NO_THROW(redo_register_applier(FREE_CODE, apply_test_item));
    EXPECT_EQ(redo_applier_of(FREE_CODE), apply_test_item);
    for (RedoApplier clash : {RedoApplier(other), RedoApplier(nullptr)}) {
        EXPECT_THROW(redo_register_applier(FREE_CODE, clash), OMEx);
        EXPECT_EQ(redo_applier_of(FREE_CODE), apply_test_item);
    }
    // An owner's code taken by a second folder fails the same way; the owner's own
    // registration at every start goes through.
    const RedoApplier saved = redo_replace_applier(XC_ROW_NUM, redo_set_row_num);
    EXPECT_THROW(redo_register_applier(XC_ROW_NUM, apply_test_item), OMEx);
    EXPECT_NO_THROW(reg_txn_redo_appliers());
    EXPECT_EQ(redo_applier_of(XC_ROW_NUM), redo_set_row_num);
    redo_replace_applier(XC_ROW_NUM, saved);
    EXPECT_THROW(redo_register_applier(REDO_APPLIER_CODES, apply_test_item), OMEx);
    EXPECT_THROW(redo_replace_applier(REDO_APPLIER_CODES, apply_test_item), OMEx);

    EXPECT_EQ(redo_replace_applier(FREE_CODE, other), apply_test_item);
    EXPECT_EQ(redo_applier_of(FREE_CODE), RedoApplier(other));
    EXPECT_EQ(redo_replace_applier(FREE_CODE, nullptr), RedoApplier(other));
    EXPECT_EQ(redo_applier_of(FREE_CODE), nullptr);
}

TEST_F(RecoveryTest, AGroupCountsOnlyWithItsEndRecord) {
    put_change(1, 1, 10);
    // A whole group of two changes.
    auto a = change(2, 1, 20), b = change(3, 1, 30);
    XGroupItem whole[] = {{a.data(), 24}, {b.data(), 24}};
    reg_xgroup_items(whole, 2);
    // A group whose write the crash cut after its items: its end record is missing.
    uint64_t cut = xlog_put_pos();
    uint8_t mark[XGROUP_MARK_SIZE];
    xitem_group_mark(mark, XC_GROUP_BEGIN, 77, 2 * (24 + REDO_FRAME_BYTES));
    reg_redo_item(mark, XGROUP_MARK_SIZE);
    put_change(4, 1, 40);
    put_change(5, 1, 50);

    restart_and_replay(0);
    EXPECT_EQ(test_repair_end(), cut);
    EXPECT_EQ(xlog_put_pos(), cut);  // new records go where the valid log ends
    EXPECT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[2].second, 20u);
    EXPECT_EQ(blocks[3].second, 30u);
    EXPECT_EQ(blocks.count(4), 0u);
    EXPECT_EQ(blocks.count(5), 0u);
    EXPECT_TRUE(exits.empty());
}

TEST_F(RecoveryTest, ACommittedTransactionIsNotUndoneThoughItsUndoHeadSurvived) {
    g_ctl_var.TRANS_ID = 3;
    begin(5);
    put_change(1, 1, 1);
    commit(5);  // the crash came before its undo head was freed
    begin(6);
    put_change(2, 1, 2);  // never committed
    heads = {{1, 5, 5}, {1, 6, 6}};

    restart_and_replay(0);
    ASSERT_EQ(test_repair_open().size(), 1u);
    EXPECT_EQ(test_repair_open()[0].trans_id, 6u);
    EXPECT_TRUE(test_repair_committed(5));
    EXPECT_EQ(g_ctl_var.TRANS_ID, 7u);  // past the highest replayed id
    uint64_t before = g_ctl_var.CHKPT_XPOS;
    xlog_rollback();
    EXPECT_EQ(undone, std::vector<uint64_t>{6});
    // Both heads are reset before the position passes the commit of 5: a head left naming
    // it would have the next start undo a committed transaction.
    EXPECT_EQ(settled, (std::vector<uint64_t>{5, 6}));
    EXPECT_EQ(settled_at_chkpt, before);
    EXPECT_EQ(g_ctl_var.TRANS_ID, 8u);
    // Everything is durable: the next replay starts at the end.
    EXPECT_EQ(g_ctl_var.CHKPT_XPOS, xlog_wrt_pos());
    EXPECT_EQ(xlog_chkpt_pos(), xlog_wrt_pos());
    EXPECT_TRUE(test_repair_open().empty());
}

TEST_F(RecoveryTest, TheWholeSetOfCommitsIsKeptPastTheTableOf10240) {
    for (uint64_t tid = 1; tid <= 10241; tid++) {
        begin(tid);
        commit(tid);
    }
    begin(20000);
    heads = {{1, 1, 1}, {1, 20000, 20000}};
    restart_and_replay(0);
    auto slots = test_repair_commit_slots();
    ASSERT_EQ(slots.size(), size_t(REPAIR_COMMIT_SLOTS));
    EXPECT_EQ(slots[0].trans_id, 10241u);  // the first entry overwritten by the last
    EXPECT_EQ(slots[1].trans_id, 2u);
    xlog_rollback();
    EXPECT_EQ(undone, std::vector<uint64_t>{20000});  // transaction 1 committed: not undone
}

TEST_F(RecoveryTest, SkipBootRollbackLeavesTheChangesAndFreesTheTables) {
    begin(9);
    put_change(1, 1, 1);
    heads = {{1, 9, 9}};
    restart_and_replay(0);
    uint64_t chkpt = g_ctl_var.CHKPT_XPOS;
    g_skip_boot_rollback = true;
    xlog_rollback();
    EXPECT_TRUE(undone.empty());
    EXPECT_TRUE(settled.empty());
    EXPECT_EQ(blocks[1].second, 1u);
    EXPECT_NE(log_text("TRACE.LOG").find("skip rollback repairing"), std::string::npos);
    EXPECT_EQ(g_ctl_var.CHKPT_XPOS, chkpt);  // the stretch stays for the next start
    clean_repair();
    EXPECT_TRUE(test_repair_open().empty());
    EXPECT_FALSE(test_repair_committed(9));
}

// The other nodes as the roll-back of a starting cluster meets them: what it told and
// asked each origin, and the barriers passed.
int barriers = 0;
std::vector<std::pair<int, uint64_t>> told, asked;
std::vector<uint64_t> origin_committed;  // what node 2 answers committed
std::vector<int> own_answers;             // what this node answers for its 13 and 16
void fake_barrier() {
    // Between the first two barriers another node tells this one that its transaction 11
    // committed there, as the handler of that call does.
    if (++barriers == 1) {
        set_mtrans_commit(11);
        remove_act_trans(11);
    }
    if (barriers == 2) own_answers = {chk_mtrans_commit(13), chk_mtrans_commit(16)};
}
void fake_tell(int node, uint64_t gid) { told.push_back({node, gid}); }
int fake_ask(int node, uint64_t gid) {
    asked.push_back({node, gid});
    return std::count(origin_committed.begin(), origin_committed.end(), gid) ? 1 : 0;
}
const RecoveryClusterOps fake_cluster = {fake_barrier, fake_tell, fake_ask};

TEST_F(RecoveryTest, StartingNodesSettleTheirMultiNodeTransactionsWithTheOrigins) {
    // Node 1 of three: node 2 alive, node 3 dead; the cluster is in its start stage.
    const int saved_max = max_node_num, saved_num = clu_node_num, saved_stage = clu_proc_stage;
    const CluNode saved2 = clu_nodes[2], saved3 = clu_nodes[3];
    max_node_num = clu_node_num = 3;
    clu_proc_stage = 0;
    clu_nodes[2] = clu_nodes[1];
    clu_nodes[2].node_id = 2;
    clu_nodes[2].state = NODE_STATE_ALIVE;
    clu_nodes[3] = clu_nodes[2];
    clu_nodes[3].node_id = 3;
    clu_nodes[3].state = NODE_STATE_DEAD;
    barriers = 0;
    told.clear();
    asked.clear();
    origin_committed = {60};
    recovery_cluster_ops = &fake_cluster;

    // Commits replayed here of transactions begun on node 2 (id 50 there), node 3 and here.
    // Only the commits that decided or followed a multi-node outcome count in the
    // exchange: a rolled-back part ends with a commit record too (52 of node 2, and 16 of
    // this node), and telling or answering it as committed would keep what its root undoes.
    uint8_t it[XTRANS_BEGIN_SIZE];
    const struct {
        uint16_t node;
        uint64_t gid, tid;
        uint8_t flags;
    } done[] = {{2, 50, 7, XCOMMIT_DECIDED},
                {2, 52, 15, 0},
                {3, 51, 12, XCOMMIT_DECIDED},
                {1, 13, 13, XCOMMIT_DECIDED},
                {1, 16, 16, 0}};
    for (const auto& d : done) {
        xitem_trans_begin(it, 1000, d.node, d.gid, d.tid);
        reg_redo_item(it, XTRANS_BEGIN_SIZE);
        uint8_t end[XTRANS_COMMIT_SIZE];
        xitem_trans_commit(end, d.node, d.gid, d.tid, 0, d.flags);
        reg_redo_item(end, XTRANS_COMMIT_SIZE);
    }
    // A part of node 2's transaction 62 prepared here: its undo head names only its id.
    uint8_t mark[XTRANS_COMMIT_SIZE];
    xitem_trans_prepare(mark, 2, 62, 17);
    reg_redo_item(mark, XTRANS_COMMIT_SIZE);
    origin_committed.push_back(62);
    // A part of node 3's transaction 71 prepared here: node 3 does not start with this
    // node, and may have decided to commit.
    xitem_trans_prepare(mark, 3, 71, 18);
    reg_redo_item(mark, XTRANS_COMMIT_SIZE);
    // Open here: 8 committed on its origin, 9 not, 10 of a dead origin, 11 this node's own
    // (committed by another node's word during the exchange), 14 this node's own, 17 the
    // prepared part (its root decided the commit), 18 the prepared part of the dead origin.
    heads = {{2, 60, 8}, {2, 61, 9}, {3, 70, 10}, {1, 11, 11}, {1, 14, 14}, {1, 17, 17}, {1, 18, 18}};
    restart_and_replay(0);
    xlog_rollback();

    EXPECT_EQ(barriers, 3);
    EXPECT_EQ(told, (std::vector<std::pair<int, uint64_t>>{{2, 50}}));  // only live origins, never itself
    EXPECT_EQ(own_answers, (std::vector<int>{1, 0}));
    EXPECT_EQ(asked, (std::vector<std::pair<int, uint64_t>>{{2, 60}, {2, 61}, {2, 62}}));
    EXPECT_EQ(undone, (std::vector<uint64_t>{9, 10, 14}));
    // what committed elsewhere has its head reset with the rest, so no later start undoes it
    std::sort(settled.begin(), settled.end());
    EXPECT_EQ(settled, (std::vector<uint64_t>{8, 9, 10, 11, 14, 17}));
    // The tables are freed at the end, but the decided 13 stays owed to the other nodes
    // (which of them heard it is not known), and a node that joins later is answered so.
    EXPECT_EQ(chk_mtrans_commit(13), 1);
    test_trans_owed_forget();
    EXPECT_EQ(chk_mtrans_commit(13), 0);
    // The prepared part of the origin that did not start is neither undone nor settled: it
    // stays in doubt for its root, its mark put again past the roll-back's checkpoint.
    std::vector<InDoubtPart> kept = take_in_doubt_parts();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].t.node, 3);
    EXPECT_EQ(kept[0].t.gtrans_id, 71u);
    EXPECT_EQ(kept[0].t.trans_id, 18u);
    EXPECT_LE(g_ctl_var.CHKPT_XPOS, kept[0].flight);
    commit_flight_leave(kept[0].flight);

    // A single node asks nobody: the default table refuses every call.
    recovery_cluster_ops = &recovery_cluster_ops_default;
    max_node_num = clu_node_num = 1;
    undone.clear();
    begin(20);
    heads = {{1, 20, 20}};
    restart_and_replay(xlog_wrt_pos());
    xlog_rollback();
    EXPECT_EQ(undone, std::vector<uint64_t>{20});

    max_node_num = saved_max;
    clu_node_num = saved_num;
    clu_proc_stage = saved_stage;
    clu_nodes[2] = saved2;
    clu_nodes[3] = saved3;
}

TEST_F(RecoveryTest, ReplayFailuresEndTheStartWithStatus3) {
    struct Case {
        const char* label;
        int result;
        bool raises, exit_on_err;
        const char* event;
        bool exits;
        int applied;  // items handed to the applier
    } cases[] = {
        {"failing applier", 0, false, true, "REPAIR_ERR", true, 1},
        {"failing applier, exit_when_redo_err off", 0, false, false, "REPAIR_ERR", false, 3},
        {"raising applier", 1, true, true, "REPAIR_CRASH", true, 1},
    };
    put_change(1, 1, 1);
    put_change(2, 1, 2);
    put_change(3, 1, 3);
    uint64_t second = 0;
    {
        uint64_t pos = 0;
        mc_free(read_x(1, &pos));
        second = pos;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        applied = 0;
        exits.clear();
        applier_result = c.result;
        applier_raises = c.raises;
        g_exit_when_redo_err = c.exit_on_err;
        restart_and_replay(0);
        EXPECT_EQ(applied, c.applied);
        EXPECT_EQ(exits, c.exits ? std::vector<int>{EXIT_ORDERLY} : std::vector<int>{});
        std::string events = log_text("EVENT.LOG");
        EXPECT_NE(events.find("XPOS=0,XTYPE=200"), std::string::npos) << events;
        EXPECT_NE(events.find(std::string(c.event) + "  "), std::string::npos) << events;
        // An exit ends the replay before the failed item; otherwise it goes on to the end.
        if (c.exits) EXPECT_LT(test_repair_end(), second);
        else EXPECT_GT(test_repair_end(), second);
        truncate((root + "/OMLOG/EVENT.LOG").c_str(), 0);
    }
}

// Items of a store with an encryptor go into the log enciphered: the log's bytes hold no
// clear copy of what they carry, the replay applies the item inside as it would the item
// itself, and one whose encryptor the registry no longer holds is a failed item (never
// applied as garbage, never skipped silently). Items of stores without one stay as they were.
TEST_F(RecoveryTest, EncipheredItemsKeepTheirBytesOutOfTheLogAndReplayAsTheItemInside) {
    // The registry's file goes to the fixture's "/CATA" through the mount table.
    struct Registry {
        const MountPathOps* saved = mount_path_ops;
        Registry() {
            mount_path_ops = &mount_path_ops_storage;
            test_reset_encryptors();
            init_encryptor_mgr();
        }
        ~Registry() {
            test_reset_encryptors();
            mount_path_ops = saved;
        }
    } registry;
    const char key[] = "redo key of e2";
    create_encryptor("e2", 2, key, int(sizeof key - 1));
    ASSERT_EQ(get_encryptor_id("e2", 2), 2);
    auto marked = [](uint32_t blk, uint64_t lsn, uint32_t value, const std::string& mark) {
        auto v = change(blk, lsn, value);
        v.insert(v.end(), mark.begin(), mark.end());
        return v;
    };
    auto sealed = marked(1, 1, 11, "SEALED-PAYLOAD-MARK");
    auto plain = marked(2, 1, 22, "PLAIN-PAYLOAD-MARK");
    auto gone = marked(3, 1, 33, "SEALED-PAYLOAD-MARK");
    reg_redo_item_enc(sealed.data(), uint16_t(sealed.size()), 2);
    reg_redo_item_enc(plain.data(), uint16_t(plain.size()), 0);
    // An encryptor that names no entry puts nothing.
    const uint64_t before = xlog_put_pos();
    EXPECT_THROW(reg_redo_item_enc(gone.data(), uint16_t(gone.size()), 9), OMEx);
    EXPECT_EQ(xlog_put_pos(), before);
    flush_redo_log(0);
    std::ifstream f(redo_path(0), std::ios::binary);
    std::string log((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(log.find("SEALED-PAYLOAD"), std::string::npos);
    EXPECT_NE(log.find("PLAIN-PAYLOAD-MARK"), std::string::npos);

    restart_and_replay(0);
    EXPECT_EQ(applied, 2);
    EXPECT_EQ(blocks[1], std::make_pair(uint64_t(1), uint32_t(11)));
    EXPECT_EQ(blocks[2], std::make_pair(uint64_t(1), uint32_t(22)));

    // The codec refuses what is not a whole enciphered item.
    std::vector<uint8_t> w(sealed.size() + XENC_HEAD_SIZE), out(XENC_INNER_MAX);
    ASSERT_TRUE(xitem_seal(sealed.data(), uint16_t(sealed.size()), 2, 77, w.data()));
    uint16_t n = 0;
    ASSERT_TRUE(xitem_open(w.data(), uint32_t(w.size()), out.data(), &n));
    ASSERT_EQ(n, sealed.size());
    EXPECT_EQ(get_u64le(out.data() + 8), 1u);
    EXPECT_EQ(std::string(out.begin() + 24, out.begin() + n), "SEALED-PAYLOAD-MARK");
    EXPECT_FALSE(xitem_open(w.data(), uint32_t(w.size() - 1), out.data(), &n)) << "cut short";
    w[0] = uint8_t(TEST_CODE);
    EXPECT_FALSE(xitem_open(w.data(), uint32_t(w.size()), out.data(), &n)) << "another code";

    // The registry without the item's encryptor: the item fails instead of being applied.
    g_exit_when_redo_err = false;
    test_reset_encryptors();
    blocks.clear();
    applied = 0;
    restart_and_replay(0);
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(blocks.count(1), 0u);
    EXPECT_NE(log_text("EVENT.LOG").find("XPOS=0,XTYPE=98"), std::string::npos);
}

TEST_F(RecoveryTest, AStretchReplayedTwiceGivesTheSameBlocksAndLimitsStopBeforeABegin) {
    for (uint32_t i = 1; i <= 50; i++) {
        begin(i);
        put_change(i % 7, i, i * 3);
        commit(i);
    }
    restart_and_replay(0);
    auto once = blocks;
    uint64_t end = test_repair_end();
    // A crash during recovery: the same stretch is replayed onto the blocks as they are.
    restart_and_replay(0);
    EXPECT_EQ(blocks, once);
    EXPECT_EQ(test_repair_end(), end);

    // A transaction-id limit ends the log before the first begin above it.
    blocks.clear();
    restart_and_replay(0, 0, 20);
    EXPECT_EQ(test_repair_max_tid(), 20u);
    EXPECT_EQ(blocks[20 % 7].second, 60u);
    EXPECT_LT(test_repair_end(), end);
    // The records past the stop stay behind the new put position: new records never
    // begin among them, where a stale one could follow a new one and read as valid.
    EXPECT_EQ(xlog_put_pos(), end);
    // A time limit (local microseconds of the begin records) stops the same way.
    blocks.clear();
    restart_and_replay(0, 31 * 1000, 0);
    EXPECT_EQ(test_repair_max_tid(), 30u);
    EXPECT_EQ(xlog_put_pos(), end);
}


// The roll-back of a replay stopped by a limit: no undo heads, so the transactions the
// replay left open are the ones undone.
bool no_heads(std::vector<Trans>*) { return false; }
const RecoveryUndoOps open_only_undo = {no_heads, record_undo, record_settle};

// Three transactions, the second still open when the third begins (its commit is the
// log's last record): a limit keeps the changes before the first begin it stops at, and a
// transaction begun before the stop but committed after it is left open for the roll-back.
TEST_F(RecoveryTest, AReplayLimitKeepsTheTransactionsBeforeItAndLeavesTheSpanningOneOpen) {
    begin(1);  // begin times are tid * 1000
    put_change(1, 1, 11);
    commit(1);
    begin(2);
    put_change(2, 1, 22);
    begin(3);
    put_change(3, 1, 33);
    commit(3);
    commit(2);
    using Blocks = std::map<uint32_t, uint32_t>;
    const struct {
        const char* what;
        int64_t time_limit;
        uint64_t tid_limit;
        Blocks want;
        std::vector<uint64_t> open;
    } cases[] = {
        {"no limit", 0, 0, {{1, 11}, {2, 22}, {3, 33}}, {}},
        {"id limit above every id", 0, 9, {{1, 11}, {2, 22}, {3, 33}}, {}},
        {"id limit of the first", 0, 1, {{1, 11}}, {}},
        {"id limit of the second", 0, 2, {{1, 11}, {2, 22}}, {2}},
        {"time limit before every begin", 500, 0, {}, {}},
        {"time limit at the second's begin", 2000, 0, {{1, 11}}, {}},
        {"time limit between the second and third", 2500, 0, {{1, 11}, {2, 22}}, {2}},
        {"the nearer of both limits", 2500, 1, {{1, 11}}, {}},
    };
    for (const auto& c : cases) {
        blocks.clear();
        restart_and_replay(0, c.time_limit, c.tid_limit);
        Blocks got;
        for (const auto& [blk, b] : blocks) got[blk] = b.second;
        EXPECT_EQ(got, c.want) << c.what;
        std::vector<uint64_t> open;
        for (const Trans& t : test_repair_open()) open.push_back(t.trans_id);
        EXPECT_EQ(open, c.open) << c.what;
        EXPECT_EQ(test_repair_committed(3), c.want.count(3) != 0) << c.what;
    }
    // The open one is rolled back.
    recovery_undo_ops = &open_only_undo;
    restart_and_replay(0, 0, 2);
    xlog_rollback();
    EXPECT_EQ(undone, std::vector<uint64_t>{2});
}

// Items carrying the durable position d (the write position when they were made).
uint64_t put_item(std::vector<uint8_t> v) {
    uint64_t at = xlog_put_pos();
    reg_redo_item(v.data(), uint16_t(v.size()));
    return at;
}
std::vector<uint8_t> begin_item(uint64_t tid, uint64_t d) {
    std::vector<uint8_t> v(XTRANS_BEGIN_SIZE);
    xitem_trans_begin(v.data(), int64_t(tid) * 1000, 1, tid, tid, d);
    return v;
}
std::vector<uint8_t> commit_item(uint64_t tid, uint64_t d) {
    std::vector<uint8_t> v(XTRANS_COMMIT_SIZE);
    xitem_trans_commit(v.data(), 1, tid, tid, d);
    return v;
}
std::vector<uint8_t> mark_item(uint16_t code, int32_t total, uint64_t d) {
    std::vector<uint8_t> v(XGROUP_MARK_SIZE);
    xitem_group_mark(v.data(), code, 88, total, d);
    return v;
}

// The commit and group records a writer puts carry the write position of that moment:
// after a flush, everything put so far.
TEST_F(RecoveryTest, CommitAndGroupRecordsCarryTheDurablePosition) {
    put_change(1, 1, 1);
    flush_redo_log(0);
    uint64_t w = xlog_wrt_pos();
    ASSERT_EQ(w, xlog_put_pos());
    uint64_t c = xlog_reg_commit(1, 5, 5, false);
    auto a = change(2, 1, 2);
    XGroupItem one[] = {{a.data(), 24}};
    flush_redo_log(0);
    uint64_t w2 = xlog_wrt_pos();
    uint64_t g = reg_xgroup_items(one, 1);
    for (auto [pos, want] : {std::pair{c, w}, std::pair{g, w2}}) {
        uint64_t p = pos;
        uint8_t* it = static_cast<uint8_t*>(read_xdata(1, &p));
        ASSERT_NE(it, nullptr);
        EXPECT_EQ(xitem_durable_pos(it + 4, get_u16le(it)), want);
        mc_free(it);
    }
}

// A record that does not read back ends the replay as the torn end of the log, unless a
// record made after it was on disk lies past it: then it was damaged, and the start stops
// naming the file and place instead of dropping the commits behind it.
TEST_F(RecoveryTest, ADamagedRecordStopsTheStartUnlessItIsTheTornEnd) {
    // Stretch 1: forty changes, made durable.
    std::vector<uint64_t> at;
    for (uint32_t i = 1; i <= 40; i++) at.push_back(put_change(i, 1, i));
    flush_redo_log(0);
    const uint64_t w1 = xlog_wrt_pos();
    // Stretch 2: a transaction made after stretch 1 was on disk, made durable in turn.
    const uint64_t begin2 = put_item(begin_item(100, w1));
    put_change(41, 1, 41);
    put_item(commit_item(100, w1));
    flush_redo_log(0);
    const uint64_t w2 = xlog_wrt_pos();
    // Stretch 3: put after stretch 2 was on disk, but not on disk itself as far as any
    // of its records knows (the crash came before the next write): the tail.
    const uint64_t begin3 = put_item(begin_item(101, w2));
    const uint64_t group3 = put_item(mark_item(XC_GROUP_BEGIN, 2 * (24 + REDO_FRAME_BYTES), w2));
    put_change(60, 1, 60);
    const uint64_t in_group = put_change(61, 1, 61);
    put_item(mark_item(XC_GROUP_END, 2 * (24 + REDO_FRAME_BYTES), w2));
    put_item(commit_item(101, w2));
    const uint64_t last = put_change(62, 1, 62);
    const uint64_t end = xlog_put_pos();
    flush_redo_log(0);
    close_redo_log();
    const auto original = read_file(redo_path(0));
    ASSERT_LT(end, original.size());

    const struct {
        const char* what;
        uint64_t from, to;  // bytes changed: [from, to) xor 0x5a
        bool refused;
        uint64_t ends_at;  // the replay's end when not refused
        uint32_t blocks;   // blocks replayed
    } cases[] = {
        {"a byte of a change in the middle of stretch 1", at[20] + 12, at[20] + 13, true, 0, 0},
        {"the length of a change in stretch 1", at[20], at[20] + 1, true, 0, 0},
        {"the last durable stretch's begin record", begin2 + 9, begin2 + 10, true, 0, 0},
        {"the tail's first record", begin3 + 20, begin3 + 21, false, begin3, 41},
        {"an item inside the tail's group", in_group + 20, in_group + 21, false, group3, 41},
        {"the tail's last record", last + 12, last + 13, false, last, 43},
        {"the whole tail garbled", begin3, end, false, begin3, 41},
        {"nothing", 0, 0, false, end, 44},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = original;
        for (uint64_t i = c.from; i < c.to; i++) bytes[i] ^= 0x5a;
        int fd = open(redo_path(0).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
        close(fd);
        truncate((root + "/OMLOG/EVENT.LOG").c_str(), 0);
        blocks.clear();
        init_redo_mgr();
        open_redo_log(0);
        if (c.refused) {
            OMEx e = redo_catch([] { xlog_rollforward(0, 0); });
            EXPECT_EQ(e.level, ERR_LVL_SYSEX);
            EXPECT_EQ(e.number, ERR_REDO_READ);
            std::string text = last_err_text();
            uint64_t bad = c.from == at[20] + 12 ? at[20] : c.from == begin2 + 9 ? begin2 : c.from;
            std::string want = "REDO1.LOG offset " + std::to_string(bad) + " (position " + std::to_string(bad) + ")";
            EXPECT_NE(text.find(want), std::string::npos) << text;
            EXPECT_NE(log_text("EVENT.LOG").find("redo damaged at " + want), std::string::npos);
        } else {
            xlog_rollforward(0, 0);
            EXPECT_EQ(test_repair_end(), c.ends_at);
            EXPECT_EQ(xlog_put_pos(), c.ends_at);  // new records go where the valid log ends
            EXPECT_EQ(blocks.size(), c.blocks);
            EXPECT_EQ(blocks.count(60), blocks.count(61));  // a group is applied whole or not at all
        }
        EXPECT_TRUE(exits.empty());
        close_redo_log();
    }
    init_redo_mgr();  // the fixture's TearDown closes a running log
    open_redo_log(0);
}

}  // namespace
