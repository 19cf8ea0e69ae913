// test_let.cpp: what storage/let/ gives several let kinds to build on directly: the
// let header's layout (B-tree, bitmap and index-organised lets) and the comparison of two
// rows' key columns, with a damaged page row.
#include <string>
#include <vector>

#include "btree_fixture.h"
#include "storage/let/let.h"

namespace {

// BtTest's memory, type registry and row helpers; no let store is needed.
struct LetSharedTest : BtTest {};

using Cols = std::vector<std::optional<std::string>>;

void col_of(const void* ctx, int i, const uint8_t*& p, int& cl) {
    const auto& c = (*static_cast<const Cols*>(ctx))[size_t(i)];
    p = c ? reinterpret_cast<const uint8_t*>(c->data()) : nullptr;
    cl = c ? int(c->size()) : 0;
}

std::vector<uint8_t> head_of(const Cols& cols, bool null_empty) {
    int len = 6 + 2 * int(cols.size());
    for (const auto& c : cols) len += c ? int(c->size()) : 0;
    uint8_t* h = bt::make_let_head(77, int(cols.size()), cols.empty() ? 8 : len, col_of, &cols, null_empty);
    std::vector<uint8_t> v(h, h + bt::get_i16(h + 4));
    mc_free(h);
    return v;
}

}  // namespace

TEST_F(LetSharedTest, LetHeadersKeepOneLayoutWithNullsNegatedOrEmpty) {
    struct Case {
        Cols cols;
        bool null_empty;
        std::vector<uint8_t> want;  // after the u32 gsto 77
    } cases[] = {
        // keyless: the length alone
        {{}, false, {8, 0, 0, 0}},
        // B-tree and index-organised lets: a NULL's offset negated, its bytes none
        {{std::string("ab"), std::nullopt, std::string("c")}, false, {15, 0, 12, 0, 0xF2, 0xFF, 14, 0, 'a', 'b', 'c'}},
        // bitmap lets: a NULL is an empty value, every offset positive
        {{std::string("ab"), std::nullopt, std::string("c")}, true, {15, 0, 12, 0, 14, 0, 14, 0, 'a', 'b', 'c'}},
        {{std::nullopt}, false, {8, 0, 0xF8, 0xFF}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> want = {77, 0, 0, 0};
        want.insert(want.end(), c.want.begin(), c.want.end());
        EXPECT_EQ(head_of(c.cols, c.null_empty), want) << c.cols.size() << " columns, null_empty " << c.null_empty;
    }
    // the B-tree let's maker goes through the same layout
    BtLRow* r = lrow(9, {std::nullopt, 4});
    Btlet* k = make_btlet(r, 77, 2);
    const uint8_t* kb = reinterpret_cast<const uint8_t*>(k);
    int32_t four = 4;
    std::vector<uint8_t> want = {77, 0, 0, 0, 14, 0, 0xF6, 0xFF, 10, 0};
    want.insert(want.end(), reinterpret_cast<uint8_t*>(&four), reinterpret_cast<uint8_t*>(&four) + 4);
    EXPECT_EQ(std::vector<uint8_t>(kb, kb + btlet_len(k)), want);
}

TEST_F(LetSharedTest, KeyColumnsCompareInOrderAndADamagedPageRowIsFlagged) {
    RawCmpFn fn[2] = {bt::key_cmp_fn(TYPE_I4), bt::key_cmp_fn(TYPE_I4)};
    auto cmp = [&](BtLRow* a, BtLRow* b, bool& bad, int& r, int& col) {
        bad = false;
        r = 99;
        col = -1;
        return bt::cmp_key_cols(fn, 2, a->bytes, row_len(a), BTL_HEAD, b->bytes, row_len(b), BTL_HEAD, bad, r, col);
    };
    struct Case {
        std::initializer_list<Col> a, b;
        bool decided;
        int sign, col;
    } cases[] = {
        {{1, 2}, {1, 2}, false, 0, -1},  // every column equal
        {{1, 2}, {1, 3}, true, -1, 1},   // the second decides
        {{5, 0}, {1, 9}, true, 1, 0},    // the first decides, the second is not read
    };
    for (const Case& c : cases) {
        bool bad;
        int r, col;
        EXPECT_EQ(cmp(lrow(1, c.a), lrow(2, c.b), bad, r, col), c.decided);
        EXPECT_FALSE(bad);
        if (c.decided) {
            EXPECT_EQ(r < 0 ? -1 : r > 0, c.sign);
            EXPECT_EQ(col, c.col);
        }
    }
    // a page row whose second offset runs past its length: decided as 0, flagged bad
    BtLRow* b = lrow(2, {1, 3});
    bt::put_i16(b->bytes + BTL_HEAD + 2, row_len(b) + 1);
    bool bad;
    int r, col;
    EXPECT_TRUE(cmp(lrow(1, {1, 2}), b, bad, r, col));
    EXPECT_TRUE(bad);
    EXPECT_EQ(r, 0);
    // the B-tree's order turns a descending column's result round; a damaged row stays 0
    bt::Cmp c;
    uint8_t types[2] = {TYPE_I4, uint8_t(TYPE_I4 | 0x80)};
    c.init(types, 2);
    BtLRow* a = lrow(1, {1, 2});
    BtLRow* up = lrow(2, {1, 3});
    EXPECT_GT(bt::cmp_rows(c, a->bytes, row_len(a), up->bytes, row_len(up), BTL_HEAD, bad), 0);
    EXPECT_EQ(bt::cmp_rows(c, a->bytes, row_len(a), b->bytes, row_len(b), BTL_HEAD, bad), 0);
    EXPECT_TRUE(bad);
}
