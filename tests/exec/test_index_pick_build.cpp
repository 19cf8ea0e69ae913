// test_index_pick_build.cpp: an index build over tablets held by other nodes has each node
// pick its run of tablets (one stream per node, in node order) and puts every picked row's
// partition and key values into the record's columns with its position; a stream that
// fails is aborted and its error reaches the build.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/thd.h"
#include "exec/index_build/idx_pick_seam.h"
#include "exec/index_build/index_build_int.h"
#include "storage/block/row.h"
#include "storage/btree/btidx.h"
#include "storage/table/table.h"
#include "types/composite/composite.h"
#include "types/registry_setup.h"

namespace {

// Serves index-build picks from byte streams in memory and checks what pick_index_rows and
// pick_text_words pass to their callbacks. SetUp installs the fake operations; opening a pick
// records the request in opened and returns a heap Stream cast to PickPipe, reads copy bytes out
// of it, and finish or abort logs the ending and frees it. The globals opened, ends and
// failing_node connect the fakes with the tests, so SetUp resets them. The expected values rely on
// the node number being part of each position.
struct Stream {
    std::vector<uint8_t> bytes;
    size_t at = 0;
    // With this set the first read still succeeds and the next one raises, so the stream breaks
    // after it has begun to deliver.
    bool fail = false;
};

// For key rows k is the number of picked values; fake_pick_ft puts the split length there instead
// and leaves types empty.
struct Opened {
    int node, k;
    std::vector<uint32_t> stores;
    std::vector<int> types;
};
std::vector<Opened> opened;
std::vector<std::string> ends;  // "finish" / "abort" per stream, in order
int failing_node = -1;

// The holder's answer of node: two rows (partition value, key, position) per node.
std::vector<uint8_t> answer(int node) {
    std::vector<uint8_t> out;
    for (int r = 0; r < 2; r++) {
        std::string p = "p" + std::to_string(node), key = "k" + std::to_string(r);
        OMVar cells[3] = {};
        var_set_bytes(&cells[0], p.data(), uint32_t(p.size()));
        var_set_bytes(&cells[1], key.data(), uint32_t(key.size()));
        var_set_fixed(&cells[2], 8);
        // The node goes in the upper 32 bits and the row number in the lower: node 2, row 1 gives
        // 0x200000001, which the test prints as 2.1.
        cells[2].val.i8 = int64_t(node) << 32 | r;
        int len = 0;
        SRow* row = make_srow(cells, 3, len);
        // Each row is preceded by its length in two bytes, low byte first; a length of zero,
        // written after the loop, ends the stream.
        out.push_back(uint8_t(len));
        out.push_back(uint8_t(len >> 8));
        out.insert(out.end(), reinterpret_cast<uint8_t*>(row), reinterpret_cast<uint8_t*>(row) + len);
        mc_free(row);
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

PickPipe* fake_pick(uint16_t node, int k, Eval** exprs, TypeID* types, XVector<Tablet>& tl, int first, int m,
                    Eval* filter) {
    EXPECT_EQ(filter, nullptr);
    Opened o{node, k, {}, {}};
    for (int i = first; i < first + m; i++) {
        EXPECT_EQ(tl[i].node_id, node);
        o.stores.push_back(tl[i].sto_no);
    }
    for (int i = 0; i < k; i++) o.types.push_back(types[i]);
    // One expression more than k is expected: the k picked values are followed by the position,
    // the last cell of each answered row.
    for (int i = 0; i <= k; i++) EXPECT_NE(exprs[i], nullptr);
    opened.push_back(o);
    auto* s = new Stream{answer(node), 0, node == failing_node};
    return reinterpret_cast<PickPipe*>(s);
}
void fake_read(PickPipe* p, void* out, int n) {
    auto* s = reinterpret_cast<Stream*>(p);
    // The raise waits until bytes were taken, so the caller meets the error with an open, partly
    // read stream, which it has to abort.
    if (s->fail && s->at > 0) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
    ASSERT_LE(s->at + size_t(n), s->bytes.size());
    memcpy(out, s->bytes.data() + s->at, size_t(n));
    s->at += size_t(n);
}
// Frees the stream, as fake_abort does, so the caller must end each stream with one of the two and
// not touch it afterwards.
void fake_finish(PickPipe* p) {
    ends.push_back("finish");
    delete reinterpret_cast<Stream*>(p);
}
void fake_abort(PickPipe* p) {
    ends.push_back("abort");
    delete reinterpret_cast<Stream*>(p);
}
// Word rows (item, position) of node: "AB" twice at 1, "ABC" at 1; a broken item when
// the node is the failing one.
PickPipe* fake_pick_ft(uint16_t node, int k, Eval** exprs, bool lob, const char* voc, int split_len,
                       XVector<Tablet>& tl, int first, int m, Eval*) {
    EXPECT_EQ(k, 1);
    EXPECT_NE(exprs[0], nullptr);
    EXPECT_NE(exprs[1], nullptr);
    EXPECT_FALSE(lob);
    EXPECT_EQ(voc, nullptr);
    Opened o{node, split_len, {}, {}};
    for (int i = first; i < first + m; i++) o.stores.push_back(tl[i].sto_no);
    opened.push_back(o);
    auto* s = new Stream{};
    struct W {
        const char* w;
        int count;
        int64_t pos;
        int claimed;  // the length the item states
    };
    std::vector<W> ws = {{"AB", 2, int64_t(node) << 32 | 1, 2}, {"ABC", 1, int64_t(node) << 32 | 1, 3}};
    // ABC has 3 characters but its item now states 9; the item before it stays valid, so the
    // refusal comes in the middle of the stream.
    if (node == failing_node) ws[1].claimed = 9;
    for (const W& w : ws) {
        // An item is a 4-byte header and then the characters: byte 0 holds the count, byte 2 the
        // stated length. AB twice becomes 2, 0, 2, 0, A, B.
        std::string item(4 + strlen(w.w), '\0');
        item[0] = char(w.count);
        item[2] = char(w.claimed);
        memcpy(item.data() + 4, w.w, strlen(w.w));
        OMVar cells[2] = {};
        var_set_bytes(&cells[0], item.data(), uint32_t(item.size()));
        var_set_fixed(&cells[1], 8);
        cells[1].val.i8 = w.pos;
        int len = 0;
        SRow* row = make_srow(cells, 2, len);
        s->bytes.push_back(uint8_t(len));
        s->bytes.push_back(uint8_t(len >> 8));
        s->bytes.insert(s->bytes.end(), reinterpret_cast<uint8_t*>(row), reinterpret_cast<uint8_t*>(row) + len);
        mc_free(row);
    }
    s->bytes.push_back(0);
    s->bytes.push_back(0);
    return reinterpret_cast<PickPipe*>(s);
}

const IdxPickOps fake_ops = {fake_pick, fake_pick_ft, fake_read, fake_finish, fake_abort, nullptr, nullptr};

struct IndexPickBuild : ::testing::Test {
    Table t{};
    TField fields[3]{};
    Index idx{};
    IdxCol cols[1]{};
    // Field 2 is the partition key while the index key is field 0, so the callback finds the two
    // values in separate columns of the record.
    int parti_keys[1] = {2};
    void SetUp() override {
        ensure_type_registry();
        for (TField& f : fields) f.type = SysTypeChar;
        t.fields = fields;
        t.field_num = 3;
        idx.kind = 3;
        idx.key_num = 1;
        cols[0] = IdxCol{0, TYPE_CHAR, nullptr, 0};
        idx.cols = cols;
        idx.parti_key_num = 1;
        idx.parti_keys = parti_keys;
        idx.table = &t;
        idx_pick_ops = &fake_ops;
        opened.clear();
        ends.clear();
        failing_node = -1;
    }
    // Puts the default operations back, as the pointer is global and outlives the test.
    void TearDown() override { idx_pick_ops = &idx_pick_ops_default; }
    static std::string text(const OMVar& v) { return std::string(static_cast<const char*>(var_data(&v)), var_len(&v)); }
};

TEST_F(IndexPickBuild, EachNodePicksItsRunAndEveryRowReachesTheRecordsColumns) {
    XVector<Tablet> tl;
    // Nodes 5 and 2 alternate here, so tablets 20 and 21 reach one pick only if the list is
    // grouped by node first.
    for (Tablet x : {Tablet{5, 0, 50}, Tablet{2, 0, 20}, Tablet{5, 0, 51}, Tablet{2, 0, 21}}) tl.append(x);
    std::vector<std::string> got;
    pick_index_rows(&idx, &t, tl, [&](Record* rec, long long pos) {
        got.push_back(text(rec->cols[2]) + "/" + text(rec->cols[0]) + "/" + std::to_string(pos >> 32) + "." +
                      std::to_string(pos & 0xFFFFFFFF));
    });
    tl.clear();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].node, 2);
    EXPECT_EQ(opened[0].stores, (std::vector<uint32_t>{20, 21}));
    EXPECT_EQ(opened[1].node, 5);
    EXPECT_EQ(opened[1].stores, (std::vector<uint32_t>{50, 51}));
    // the partition key, then the key, each with its type
    EXPECT_EQ(opened[0].k, 2);
    EXPECT_EQ(opened[0].types, (std::vector<int>{TYPE_CHAR, TYPE_CHAR}));
    EXPECT_EQ(got, (std::vector<std::string>{"p2/k0/2.0", "p2/k1/2.1", "p5/k0/5.0", "p5/k1/5.1"}));
    EXPECT_EQ(ends, (std::vector<std::string>{"finish", "finish"}));
}

TEST_F(IndexPickBuild, AFailingStreamIsAbortedAndItsErrorReachesTheBuild) {
    failing_node = 2;
    XVector<Tablet> tl;
    for (Tablet x : {Tablet{2, 0, 20}, Tablet{5, 0, 50}}) tl.append(x);
    int rows = 0, err = 0;
    try {
        pick_index_rows(&idx, &t, tl, [&](Record*, long long) { rows++; });
    } catch (OMEx&) {
        err = _curr_thd->err_no;
        clear_error_slot();
    }
    tl.clear();
    EXPECT_EQ(err, ERR_NODE_FAILED);
    EXPECT_EQ(rows, 0);
    // Node 2 comes first and fails, so node 5's pick is not opened: streams are opened one at a
    // time, not all in advance.
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(ends, (std::vector<std::string>{"abort"}));
}

TEST_F(IndexPickBuild, TextWordsArriveWithTheirCountsAndABrokenItemStopsTheBuild) {
    idx.kind = 2;
    idx.parti_key_num = 0;
    idx.ft_field_no = 0;
    idx.word_len = 2;
    XVector<Tablet> tl;
    for (Tablet x : {Tablet{4, 0, 40}, Tablet{1, 0, 10}}) tl.append(x);
    std::vector<std::string> got;
    pick_text_words(&idx, &t, tl, [&](const uint8_t* w, int len, int count, long long pos) {
        got.push_back(std::string(reinterpret_cast<const char*>(w), size_t(len)) + "*" + std::to_string(count) + "@" +
                      std::to_string(pos >> 32));
    });
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].node, 1);
    EXPECT_EQ(opened[0].k, 2);  // the index's n-gram length travels
    EXPECT_EQ(got, (std::vector<std::string>{"AB*2@1", "ABC*1@1", "AB*2@4", "ABC*1@4"}));
    // an item whose stated length is not its own is refused, the stream aborted
    failing_node = 4;
    opened.clear();
    ends.clear();
    int err = 0;
    try {
        pick_text_words(&idx, &t, tl, [](const uint8_t*, int, int, long long) {});
    } catch (OMEx&) {
        err = _curr_thd->err_no;
        clear_error_slot();
    }
    tl.clear();
    EXPECT_EQ(err, ERR_RPC_PARAM_BAD);
    // Node 1 was read to its end before node 4's broken item was met, so its stream finishes and
    // the second one is aborted.
    EXPECT_EQ(ends, (std::vector<std::string>{"finish", "abort"}));
}

}  // namespace
