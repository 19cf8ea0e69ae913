// The index join: batches of batched rows, one keyed start of the index scan per batch,
// inner and right joins, work memory, and its distributed form.
#include <map>

#include "dist_recorder.h"
#include "exec/join/index_join.h"
#include "exec/scan/idx_scan_keys.h"
#include "group_test_util.h"
#include "storage/btree/btree.h"

using namespace grouptest;

namespace {

using Rows = std::multimap<int64_t, int64_t>;

// A B-tree index scan double (tag 813) over an index of (k, v) BIGINT rows: the keyed
// start positions it on the rows of every key given, in key order; `begin` alone finds
// nothing. It records the key count of every keyed start.
struct IdxDouble : Scan {
    struct State {
        ScanState h;
        size_t pos;
    };
    std::multimap<int64_t, int64_t> index;
    std::vector<std::pair<int64_t, int64_t>> pending;
    std::vector<int> starts;  // keys per keyed start
    explicit IdxDouble(std::multimap<int64_t, int64_t> rows) : Scan(TAG_BT_IDX_SCAN, 2, sizeof(State)), index(rows) {}
    State* st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }
    void init(char* ws) override { scan_init_state(this, ws, sizeof(State)); }
    int begin_keys(char* ws, XVector<Key*>& keys) {
        starts.push_back(keys.size());
        pending.clear();
        std::vector<int64_t> ks;
        for (int i = 0; i < keys.size(); i++) {
            EXPECT_EQ(keys[i]->col_num, 1);
            EXPECT_EQ(keys[i]->cols[0].type_id, TYPE_I8);
            if (!var_is_null(&keys[i]->cols[0].val)) ks.push_back(keys[i]->cols[0].val.val.i8);
        }
        std::sort(ks.begin(), ks.end());
        ks.erase(std::unique(ks.begin(), ks.end()), ks.end());
        for (int64_t k : ks)
            for (auto [it, end] = index.equal_range(k); it != end; ++it) pending.push_back(*it);
        st(ws)->pos = 0;
        return !pending.empty();
    }
    int next(char* ws) override {
        State* s = st(ws);
        if (s->pos >= pending.size()) {
            scan_clear_row(this, ws);
            return 0;
        }
        var_set_i8(&s->h.row[0], pending[s->pos].first);
        var_set_i8(&s->h.row[1], pending[s->pos].second);
        s->pos++;
        return 1;
    }
};

const IdxScanKeyOps double_ops = {
    [](Scan* s, char* ws, XVector<Key*>& keys) { return static_cast<IdxDouble*>(s)->begin_keys(ws, keys); }};

struct IndexJoinTest : OpSpillFixture {
    void SetUp() override {
        OpSpillFixture::SetUp();
        idx_scan_key_ops = &double_ops;
    }
    void TearDown() override {
        idx_scan_key_ops = &idx_scan_key_ops_default;
        OpSpillFixture::TearDown();
    }
    // idx.k, idx.v, b.k over the join ON idx.k = b.k.
    IndexJoin* join(IdxDouble* idx, TypedSource* b, JType type, Eval* post = nullptr) {
        Eval* bk = exectest::col(b, 0);
        Eval* ik = exectest::col(idx, 0);
        return own(new IndexJoin(curr_mem(), 3, arr<Eval*>({ik, exectest::col(idx, 1), bk}), idx, b, 1,
                                 arr<Eval*>({bk}), 1, arr<Eval*>({ik}), arr<Eval*>({bk}), exectest::op("=", ik, bk),
                                 post, type, 3, 1));
    }
    static std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
};

std::vector<Cells> keys_of(std::vector<const char*> ks) {
    std::vector<Cells> rows;
    for (const char* k : ks) rows.push_back({k});
    return rows;
}

// Equal batched keys both match every index row of the key; an inner join drops the rest,
// a right join keeps them with the index side NULL; other join types give no row.
TEST_F(IndexJoinTest, InnerAndRightJoins) {
    std::multimap<int64_t, int64_t> rows = {{1, 10}, {2, 20}, {2, 21}, {4, 40}};
    struct Case {
        JType type;
        std::vector<std::string> want;
    } cases[] = {
        {JOIN_INNER, {"1,10,1", "2,20,2", "2,20,2", "2,21,2", "2,21,2"}},
        {JOIN_RIGHT, {"1,10,1", "2,20,2", "2,20,2", "2,21,2", "2,21,2", "N,N,3", "N,N,N"}},
        {JOIN_LEFT, {}},
        {JOIN_FULL, {}},
    };
    for (const Case& c : cases) {
        PlanBuild pb;
        auto* idx = own(new IdxDouble(rows));
        auto* b = own(new TypedSource({TYPE_I8}, keys_of({"2", "1", "3", "2", nullptr})));
        IndexJoin* j = join(idx, b, c.type);
        EXPECT_EQ(sorted(run_rows(j, pb.done(), {TYPE_I8})), c.want) << c.type;
    }
}

// An index scan that finds nothing for the batch: the inner join ends, the right join
// returns every batched row with the index side NULL; an empty batched input ends at
// begin without starting the index scan.
TEST_F(IndexJoinTest, NothingFoundAndEmptyInput) {
    for (JType type : {JOIN_INNER, JOIN_RIGHT}) {
        PlanBuild pb;
        auto* idx = own(new IdxDouble(Rows{{9, 90}}));
        IndexJoin* j = join(idx, own(new TypedSource({TYPE_I8}, keys_of({"1", "2"}))), type);
        std::vector<std::string> want;
        if (type == JOIN_RIGHT) want = {"N,N,1", "N,N,2"};
        EXPECT_EQ(sorted(run_rows(j, pb.done(), {TYPE_I8})), want);
        EXPECT_EQ(idx->starts, std::vector<int>{2});
    }
    PlanBuild pb;
    auto* idx = own(new IdxDouble(Rows{{1, 10}}));
    IndexJoin* j = join(idx, own(new TypedSource({TYPE_I8}, {})), JOIN_RIGHT);
    char* ws = new_ws(pb.done());
    j->init(ws);
    EXPECT_EQ(j->begin(ws), 0);
    EXPECT_EQ(j->next(ws), 0);
    j->stop(ws);
    j->clean(ws);
    EXPECT_TRUE(idx->starts.empty());
}

// 10,000 batched rows make one batch and one keyed start; 10,001 a second batch of one row
// with a second start, joined as the first.
TEST_F(IndexJoinTest, BatchesOfTenThousand) {
    for (int n : {10000, 10001}) {
        PlanBuild pb;
        auto* idx = own(new IdxDouble(Rows{{7, 70}}));
        std::vector<Cells> rows(size_t(n), Cells{"8"});
        rows.back() = Cells{"7"};
        IndexJoin* j = join(idx, own(new TypedSource({TYPE_I8}, rows)), JOIN_INNER);
        EXPECT_EQ(run_rows(j, pb.done(), {TYPE_I8}), std::vector<std::string>{"7,70,7"});
        EXPECT_EQ(idx->starts, (n == 10000 ? std::vector<int>{10000} : std::vector<int>{10000, 1}));
    }
}

// A batch that does not fit work memory: ERR_SGA_ALLOC (no spill), and nothing is left held; an
// index side that is not a B-tree index scan is an internal error.
TEST_F(IndexJoinTest, WorkMemoryAndIndexSide) {
    PlanBuild pb;
    IndexJoin* j =
        join(own(new IdxDouble(Rows{{1, 10}})), own(new TypedSource({TYPE_I8}, keys_of({"1", "2", "3"}))), JOIN_INNER);
    char* ws = new_ws(pb.done());
    j->init(ws);
    int saved = max_sga_once;
    refuse_sga_after(0);
    EXPECT_EQ(numtest::raised([&] { j->begin(ws); }), ERR_SGA_ALLOC);
    refuse_sga_after(saved);
    j->stop(ws);
    j->clean(ws);

    PlanBuild pb2;
    auto* not_idx = own(new TypedSource({TYPE_I8, TYPE_I8}, {}));
    auto* b = own(new TypedSource({TYPE_I8}, keys_of({"1"})));
    auto* j2 = own(new IndexJoin(curr_mem(), 1, arr<Eval*>({exectest::col(b, 0)}), not_idx, b, 1,
                                 arr<Eval*>({exectest::col(b, 0)}), 1, arr<Eval*>({exectest::col(not_idx, 0)}),
                                 arr<Eval*>({exectest::col(b, 0)}), nullptr, nullptr, JOIN_INNER, 3, 1));
    char* ws2 = new_ws(pb2.done());
    j2->init(ws2);
    EXPECT_EQ(numtest::raised([&] { j2->begin(ws2); }), ERR_INTERNAL);
    j2->clean(ws2);
}

// The distributed form: batched rows hashed on their keys to one index-join ejector per
// element, which carries the index side as a plan.
TEST_F(IndexJoinTest, DistributedForm) {
    disttest::Recorder rec;
    PlanBuild pb;
    auto* idx = own(new IdxDouble(Rows{}));
    auto* b = own(new disttest::LeafSrc(1, 5));
    Eval** bk = arr<Eval*>({exprtest::k_i8(1)});
    auto* j = own(new IndexJoin(curr_mem(), 1, arr<Eval*>({exprtest::k_i8(1)}), idx, b, 1, bk, 1,
                                arr<Eval*>({exprtest::k_i8(1)}), bk, nullptr, nullptr, JOIN_RIGHT, 3, 2));
    int16_t pes[4] = {1, 0, 2, 0};
    XList placed;
    xlist_init(&placed);
    char* ws = new_ws(pb.done());
    EXPECT_EQ(j->run(ws, 5, 2, pes, 9, 0, DIST_SINGLE, 0, nullptr, nullptr, &placed), 2);
    EXPECT_EQ(b->runs[0].mode, DIST_HASH_KEYS);
    EXPECT_EQ(b->runs[0].keys, bk);
    ASSERT_EQ(rec.calls.size(), 1u);
    const disttest::Call& c = rec.calls[0];
    EXPECT_EQ(c.name, "rmc_cre_idxjoin_ej");
    EXPECT_EQ(c.cons_input(), 2);
    EXPECT_EQ(c.own(3), disttest::as_arg(static_cast<Scan*>(idx)));
    EXPECT_EQ(c.own(10), JOIN_RIGHT);
    EXPECT_EQ(c.last(), 5);
    EXPECT_EQ(disttest::entries(&placed), (std::vector<std::vector<int>>{{1, 3, 0}, {2, 3, 0}}));
}

}  // namespace
