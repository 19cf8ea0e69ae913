// The bulk writer of a bitmap index partition over real global stores: the first let
// begins with the low sentinel, positions of one key within a group of 64 fold into one
// entry, a full let is closed and the next one appended to the chain with the key of its
// first entry, the let array read again finds every position, and an input out of order
// is refused with the open let given up.
#include "bmpidx_fixture.h"
#include "core/err_names.h"
#include "storage/let/idxlet_clu.h"

namespace {

// A part stream applied on this node: every entry after the sentinel placed into the
// (freshly formatted) local store.
struct Sent {
    uint32_t sto;
    std::vector<std::vector<uint8_t>> rows;
    bool ended = false, aborted = false;
};
std::vector<Sent*> g_sent;
bool g_store_first_only = false;  // only each let's first entry (and the last key) go into its store
int g_last_key = 0;
LetStream* ss_open(int kind, int node, uint32_t sto, int n, bool) {
    EXPECT_EQ(kind, LET_STREAM_BMP);
    mc_free(get_bmplet_info(uint16_t(node), sto, n));
    g_sent.push_back(new Sent{sto, {}});
    return reinterpret_cast<LetStream*>(g_sent.back());
}
void ss_put(LetStream* st, const void* d, int len) {
    auto* s = reinterpret_cast<Sent*>(st);
    auto* b = static_cast<const uint8_t*>(d);
    s->rows.emplace_back(b, b + len);
    if (get_u64le(b) == ~uint64_t(0)) return;  // the let's own sentinel is already there
    if (g_store_first_only && s->rows.size() > 1) {
        int32_t k = 0;
        memcpy(&k, b + int16_t(b[BMPL_HEAD] | b[BMPL_HEAD + 1] << 8), 4);
        if (k != g_last_key) return;
    }
    auto* e = static_cast<BmpLRow*>(mc_alloc(curr_mem(), size_t(len)));
    memcpy(e, d, size_t(len));
    EXPECT_EQ(bmplet_put_entry(get_store(s->sto), e, BMP_TYPES, 2), 0);
    mc_free(e);
}
void ss_end(LetStream* st) { reinterpret_cast<Sent*>(st)->ended = true; }
void ss_abort(LetStream* st) { reinterpret_cast<Sent*>(st)->aborted = true; }

struct BmpBuildTest : BmpIdxTest {
    IdxletCluOps ops{};
    const IdxletCluOps* saved = idxlet_clu_ops;
    void SetUp() override {
        BmpIdxTest::SetUp();
        ops = *idxlet_clu_ops;
        ops.stream_open = ss_open;
        ops.stream_put = ss_put;
        ops.stream_end = ss_end;
        ops.stream_abort = ss_abort;
        idxlet_clu_ops = &ops;
    }
    void TearDown() override {
        g_store_first_only = false;
        idxlet_clu_ops = saved;
        for (Sent* s : g_sent) delete s;
        g_sent.clear();
        BmpIdxTest::TearDown();
    }
    void put(BldBmpCtl& c, int k, const char* t, long long pos) {
        BmpLRow* r = make_bmp_irow(&idx, rec(k, std::string(t)), pos, curr_mem());
        c.insert_irow(r);
        mc_free(r);
    }
    // An entry as (first key, base, bitmap byte values).
    static std::tuple<int, int64_t, uint64_t> entry(const std::vector<uint8_t>& r) {
        int32_t k = INT32_MIN;
        int off = int16_t(r[BMPL_HEAD] | r[BMPL_HEAD + 1] << 8);
        if (off > 0) memcpy(&k, &r[size_t(off)], 4);
        return {k, int64_t(get_u64le(r.data())), get_u64le(&r[8])};
    }
};

TEST_F(BmpBuildTest, EntriesFoldIntoLetsInOrder) {
    const uint32_t head = new_chain();
    {
        BldBmpCtl c(&idx, 0);
        for (long long p : {1, 3, 70}) put(c, 1, "a", p);
        put(c, 1, "b", 2);
        put(c, 2, "a", 63);
        put(c, 2, "a", 64);
        c.flush();
        EXPECT_EQ(c.rows(), 6);
    }
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_TRUE(g_sent[0]->ended);
    using E = std::tuple<int, int64_t, uint64_t>;
    std::vector<E> got;
    for (auto& r : g_sent[0]->rows) got.push_back(entry(r));
    EXPECT_EQ(got, (std::vector<E>{E{INT32_MIN, -1, 0}, E{1, 0, 0x0A}, E{1, 64, 0x40}, E{1, 0, 0x04},
                                   E{2, 0, uint64_t(0x80) << 56}, E{2, 64, 0x01}}));
    EXPECT_TRUE(open_bmpidx_parti(&idx, 0, head));
    EXPECT_EQ(find(1, 1), (std::vector<long long>{1, 2, 3, 70}));
    EXPECT_EQ(find(2, 2), (std::vector<long long>{63, 64}));
}

// A let closed at 3/5 of a chunk: the next entry opens a let appended behind the chain's
// tail, whose header names that entry's key and (the index being rebuilt while in use)
// is announced into the let array; the last entry reaches the index too.
TEST_F(BmpBuildTest, FullLetClosedAndTheNextAppended) {
    const uint32_t head = new_chain();
    // two lets' worth of entries of 29 bytes (length field included), and a few more
    const int n = int(g_chunk_size * 3 / 5 / 29) * 2 + 10;
    g_store_first_only = true;  // a store filled in arrival order holds far more than inserts do
    g_last_key = n;
    idx.rebuild = 1;
    {
        BldBmpCtl c(&idx, 0);
        for (int k = 1; k <= n; k++) put(c, k, "x", k);
        c.flush();
    }
    ASSERT_EQ(g_sent.size(), 3u);
    for (Sent* s : g_sent) EXPECT_TRUE(s->ended);
    EXPECT_EQ(std::get<0>(entry(g_sent[0]->rows[0])), INT32_MIN);
    const int k2 = std::get<0>(entry(g_sent[1]->rows[0])), k3 = std::get<0>(entry(g_sent[2]->rows[0]));
    EXPECT_GT(k2, 1);
    EXPECT_EQ(get_tail_gstore(head, nullptr), btlet_gsto(slots[0].dir[slots[0].count - 1]));
    EXPECT_EQ(keys(), (std::vector<int>{INT32_MIN, k2, k3}));
    size_t sent = 0;
    for (Sent* x : g_sent) sent += x->rows.size();
    EXPECT_EQ(sent, size_t(n) + 1);  // every entry, and the sentinel
    EXPECT_EQ(find(n, n), (std::vector<long long>{n}));
}

// Entries out of the let order are refused, and the open let is given up, not finished.
TEST_F(BmpBuildTest, InputOutOfOrderIsRefused) {
    new_chain();
    try {
        BldBmpCtl c(&idx, 0);
        put(c, 2, "a", 5);
        put(c, 1, "a", 6);
        ADD_FAILURE() << "no error";
    } catch (OMEx& e) {
        EXPECT_EQ(e.number, ERR_RPC_PARAM_BAD);
        clear_error_record();
    }
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_FALSE(g_sent[0]->ended);
    EXPECT_TRUE(g_sent[0]->aborted);
}

}  // namespace
