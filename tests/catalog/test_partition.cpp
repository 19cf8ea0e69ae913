// test_partition.cpp: the name-list reader, partition routing of records, stored rows and
// keys (range, list, hash), the partition checks and clips, partition clips by name and
// the online switch of a partition, over descriptors built by hand.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "cata_fixture.h"
#include "catalog/registry/registry.h"
#include "catalog/tables/partition.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/containers/hash.h"
#include "storage/raise_util.h"
#include "types/composite/composite.h"
#include "types/registry_setup.h"

namespace {

OMVar i4(int v) {
    OMVar c{};
    var_set_fixed(&c, 4);
    c.val.i4 = v;
    return c;
}
OMVar null_cell() { return OMVar{}; }
OMVar txt(const char* s) {
    OMVar c{};
    var_set_bytes(&c, s, uint32_t(strlen(s)));
    return c;
}

// A hand-built table: column 0 "ID" INTEGER, 1 "A" INTEGER, 2 "B" INTEGER, 3 "C" CHAR(10)
// (fixed width, so a stored row pads it), 4 "D" VARCHAR; partitioned on the given columns.
struct PartiTable {
    TField f[5]{};
    Table t{};
    std::vector<OMVar*> bounds;
    std::vector<std::string> names;
    std::vector<char*> name_ptrs;
    int32_t keys[2]{};

    PartiTable(int type, std::vector<int> key_cols, std::vector<std::vector<OMVar>> bnds, std::vector<bool> maxes) {
        ensure_type_registry();
        const char* n[5] = {"ID", "A", "B", "C", "D"};
        for (int i = 0; i < 5; i++) {
            f[i].name = const_cast<char*>(n[i]);
            f[i].type = i < 3 ? SysTypeI4 : SysTypeChar;
            f[i].type_name = const_cast<char*>(i < 3 ? "INTEGER" : "CHAR");
            f[i].ts_kind = 'n';
            f[i].prec = i < 3 ? PREC_NONE : 10;
        }
        f[3].store_len = 10;
        f[4].varying = 1;
        t.fields = f;
        t.field_num = 5;
        t.parti_type = type;
        t.parti_key_num = int(key_cols.size());
        for (size_t i = 0; i < key_cols.size(); i++) keys[i] = key_cols[i];
        t.parti_keys = keys;
        int num = int(type == 3 ? maxes.size() : bnds.size());
        t.parti_num = num;
        t.subparti_num = 1;
        for (int p = 0; p < num; p++) {
            if (type == 3 || maxes[size_t(p)]) {
                bounds.push_back(nullptr);
            } else {
                OMVar* b = new OMVar[bnds[size_t(p)].size()];
                for (size_t i = 0; i < bnds[size_t(p)].size(); i++) b[i] = bnds[size_t(p)][i];
                bounds.push_back(b);
            }
            names.push_back("P" + std::to_string(p));
        }
        for (auto& s : names) name_ptrs.push_back(s.data());
        t.parti_bounds = bounds.data();
        t.parti_names = name_ptrs.data();
    }
    ~PartiTable() {
        for (OMVar* b : bounds) delete[] b;
    }
    // A row of the table (cells by column number).
    Record* rec(std::vector<OMVar> cells) {
        Record* r = make_record(5, false);
        for (size_t i = 0; i < cells.size(); i++) r->cols[i] = cells[i];
        return r;
    }
};

// A key of the given cells (values in partition-key order), in curr_mem().
Key* make_key(std::vector<OMVar> cells, std::vector<int> bound_codes = {}) {
    Key* k = static_cast<Key*>(mc_alloc0(curr_mem(), size_t(key_size(int(cells.size()) ? int(cells.size()) : 1))));
    k->col_num = int(cells.size());
    for (size_t i = 0; i < cells.size(); i++) {
        k->cols[i].type_id = TYPE_I4;
        k->cols[i].val = cells[i];
        if (i < bound_codes.size()) k->cols[i].bound = bound_codes[i];
    }
    return k;
}

// n keys of one column each, back to back (an empty optional: a key of no columns).
Key* key_array(std::vector<std::vector<OMVar>> keys) {
    size_t bytes = 0;
    for (auto& k : keys) bytes += size_t(key_size(int(k.size())));
    char* buf = static_cast<char*>(mc_alloc0(curr_mem(), bytes));
    char* p = buf;
    for (auto& cells : keys) {
        Key* k = reinterpret_cast<Key*>(p);
        k->col_num = int(cells.size());
        for (size_t i = 0; i < cells.size(); i++) {
            k->cols[i].type_id = TYPE_I4;
            k->cols[i].val = cells[i];
        }
        p += key_size(int(cells.size()));
    }
    return reinterpret_cast<Key*>(buf);
}

std::vector<int> bits(const uint8_t* bm, int n) {
    std::vector<int> v;
    for (int p = 0; p < n; p++)
        if (bm[p / 8] >> (p % 8) & 1) v.push_back(p);
    return v;
}

TEST(Partition, NextTokenReadsQuotedAndBareNames) {
    const char* text = R"("A","B""C" , d e ,"",E)";
    char out[NAME_TOKEN_CAP];
    int pos = 0;
    std::vector<std::string> got;
    while (next_token(text, &pos, out)) got.push_back(out);
    EXPECT_EQ(got, (std::vector<std::string>{"A", "B\"C", "d e", "", "E"}));
    EXPECT_EQ(next_token(text, &pos, out), nullptr);  // stays at the end
    pos = 0;
    EXPECT_EQ(next_token("", &pos, out), nullptr);
    // An unclosed quote and a name longer than the room are refused, never cut.
    for (const char* bad : {"\"AB", "\"ABCDEFGH\""}) {
        int p = 0;
        char small[8];
        OMEx e = catch_ex([&] { next_token(bad, &p, small, 8); });
        EXPECT_EQ(e.number, ERR_OBJ_NAME_ERR) << bad;
    }
}

TEST(Partition, RangeRoutingByRecordKeyAndStoredRow) {
    // VALUES LESS THAN (10), (20), (MAXVALUES) on A.
    PartiTable pt(1, {1}, {{i4(10)}, {i4(20)}, {}}, {false, false, true});
    struct Case {
        OMVar a;
        int want;
    } cases[] = {
        {i4(5), 0}, {i4(10), 1}, {i4(19), 1}, {i4(20), 2}, {i4(1 << 30), 2}, {null_cell(), 0},
    };
    for (const Case& c : cases) {
        Record* r = pt.rec({i4(1), c.a});
        EXPECT_EQ(get_parti_no(&pt.t, r), c.want);
        EXPECT_EQ(get_parti_no(&pt.t, make_key({c.a})), c.want);
        Row* row = make_heap_row(curr_mem(), &pt.t, r, false);
        EXPECT_EQ(get_parti_no(&pt.t, row, heap_row_len(row, 1 << 16)), c.want);
    }
    // Without MAXVALUES a key at or above the last bound fits nowhere.
    pt.t.parti_num = 2;
    EXPECT_LT(get_parti_no(&pt.t, pt.rec({i4(1), i4(20)})), 0);
    EXPECT_LT(get_parti_no(&pt.t, make_key({i4(25)})), 0);
    EXPECT_EQ(get_parti_no(&pt.t, make_key({i4(19)})), 1);
    EXPECT_EQ(get_subparti_no(&pt.t, pt.rec({i4(1), i4(19)})), 0);  // no sub-partitions
}

TEST(Partition, RangeOnTwoColumnsComparesColumnByColumn) {
    // (A, B) LESS THAN (1, 10), (2, 0)
    PartiTable pt(1, {1, 2}, {{i4(1), i4(10)}, {i4(2), i4(0)}}, {false, false});
    struct Case {
        int a, b, want;
    } cases[] = {{0, 99, 0}, {1, 9, 0}, {1, 10, 1}, {2, -5, 1}, {2, 0, -1}, {3, -99, -1}};
    for (const Case& c : cases) {
        int got = get_parti_no(&pt.t, pt.rec({i4(1), i4(c.a), i4(c.b)}));
        EXPECT_EQ(got < 0 ? -1 : got, c.want) << c.a << "," << c.b;
    }
    // A key of only A counts its missing column as below every value.
    EXPECT_EQ(get_parti_no(&pt.t, make_key({i4(1)})), 0);
}

TEST(Partition, ListRoutingFallsBackToOtherValues) {
    // VALUES (1), (2), (NULL), OTHERVALUES on A.
    PartiTable pt(2, {1}, {{i4(1)}, {i4(2)}, {null_cell()}, {}}, {false, false, false, true});
    EXPECT_EQ(get_parti_no(&pt.t, pt.rec({i4(0), i4(2)})), 1);
    EXPECT_EQ(get_parti_no(&pt.t, pt.rec({i4(0), null_cell()})), 2);
    EXPECT_EQ(get_parti_no(&pt.t, pt.rec({i4(0), i4(7)})), 3);
    EXPECT_EQ(get_parti_no(&pt.t, make_key({i4(7)})), 3);
    pt.t.parti_num = 3;  // no OTHERVALUES partition
    EXPECT_LT(get_parti_no(&pt.t, pt.rec({i4(0), i4(7)})), 0);
}

TEST(Partition, HashRoutingChainsTagHashAndSkipsNulls) {
    // PARTITION BY HASH (A, C) PARTITIONS 4; C is a fixed-width CHAR(10).
    PartiTable pt(3, {1, 3}, {}, {false, false, false, false});
    int32_t a = 77;
    auto expect = [](int32_t h) { return int(labs(long(h)) % 4); };
    int32_t both = tag_hash(tag_hash(0, &a, 4), "ab", 2);
    int32_t only_a = tag_hash(0, &a, 4);
    Record* r = pt.rec({i4(1), i4(a), null_cell(), txt("ab")});
    EXPECT_EQ(get_parti_no(&pt.t, r), expect(both));
    Record* rn = pt.rec({i4(1), i4(a), null_cell(), null_cell()});
    EXPECT_EQ(get_parti_no(&pt.t, rn), expect(only_a));  // a NULL column gives no bytes
    // The stored row pads C to 10 bytes; it still goes where its record went, also when
    // the row is kept compressed.
    for (bool compress : {false, true}) {
        Record* wide = pt.rec({i4(1), i4(a), null_cell(), txt("ab"), txt(std::string(300, 'x').c_str())});
        Row* row = make_heap_row(curr_mem(), &pt.t, wide, compress);
        const uint8_t* head = row->bytes;
        EXPECT_EQ((head[HEAP_ROW_HEAD] & SROW_COMPRESSED) != 0, compress);
        EXPECT_EQ(get_parti_no(&pt.t, row, heap_row_len(row, 1 << 16)), expect(both)) << compress;
    }
    // Spread: 200 keys reach every one of the 4 partitions.
    std::vector<int> seen(4);
    for (int i = 0; i < 200; i++) seen[size_t(get_parti_no(&pt.t, pt.rec({i4(0), i4(i), null_cell(), txt("k")})))]++;
    for (int n : seen) EXPECT_GT(n, 0);
}

TEST(Partition, ExistParti) {
    PartiTable range(1, {1}, {{i4(10)}, {i4(20)}}, {false, false});
    EXPECT_TRUE(exist_parti(&range.t, make_key({i4(20)})));  // equal to the last bound is held
    EXPECT_FALSE(exist_parti(&range.t, make_key({i4(21)})));
    PartiTable with_max(1, {1}, {{i4(10)}, {}}, {false, true});
    EXPECT_TRUE(exist_parti(&with_max.t, make_key({i4(1 << 30)})));
    PartiTable list(2, {1}, {{i4(1)}, {i4(2)}}, {false, false});
    EXPECT_TRUE(exist_parti(&list.t, make_key({i4(2)})));
    EXPECT_FALSE(exist_parti(&list.t, make_key({i4(3)})));
    PartiTable hash(3, {1}, {}, {false, false});
    EXPECT_TRUE(exist_parti(&hash.t, make_key({i4(3)})));
}

TEST(Partition, ClipRangePartitionsWithOpenEnds) {
    // LESS THAN 10, 20, 30, 40, MAXVALUES.
    PartiTable pt(1, {1}, {{i4(10)}, {i4(20)}, {i4(30)}, {i4(40)}, {}}, {false, false, false, false, true});
    struct Case {
        const char* what;
        Key* lo;
        Key* hi;
        int n;
        std::vector<int> want;
    } cases[] = {
        {"[15,25]", key_array({{i4(15)}}), key_array({{i4(25)}}), 1, {1, 2}},
        {"[20,20]", key_array({{i4(20)}}), key_array({{i4(20)}}), 1, {2}},
        {"open low, 15", nullptr, key_array({{i4(15)}}), 1, {0, 1}},
        {"no-column low, 9", key_array({{}}), key_array({{i4(9)}}), 1, {0}},
        {"35, open high", key_array({{i4(35)}}), nullptr, 1, {3, 4}},
        {"35, no-column high", key_array({{i4(35)}}), key_array({{}}), 1, {3, 4}},
        {"both open", nullptr, nullptr, 1, {0, 1, 2, 3, 4}},
        {"[1,2] and [41,50]", key_array({{i4(1)}, {i4(41)}}), key_array({{i4(2)}, {i4(50)}}), 2, {0, 4}},
        {"no ranges", nullptr, nullptr, 0, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        uint8_t bm[1] = {0};
        clip_partitions(&pt.t, c.lo, c.hi, c.n, bm);
        EXPECT_EQ(bits(bm, 5), c.want) << c.what;
        for (int p = 0; p < 5; p++) {
            bool in = std::find(c.want.begin(), c.want.end(), p) != c.want.end();
            EXPECT_EQ(test_parti_cond(&pt.t, c.lo, c.hi, c.n, p), in) << c.what << " p" << p;
        }
    }
    // A bound code below or above every value is an open end too.
    uint8_t bm[1] = {0};
    clip_partitions(&pt.t, make_key({null_cell()}, {-1}), make_key({null_cell()}, {1}), 1, bm);
    EXPECT_EQ(bits(bm, 5), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Partition, ClipListAndHashPartitions) {
    PartiTable list(2, {1}, {{i4(1)}, {i4(5)}, {i4(9)}, {}}, {false, false, false, true});
    uint8_t bm[1] = {0};
    clip_partitions(&list.t, key_array({{i4(2)}}), key_array({{i4(9)}}), 1, bm);
    EXPECT_EQ(bits(bm, 4), (std::vector<int>{1, 2, 3}));  // OTHERVALUES always
    PartiTable hash(3, {1}, {}, {false, false, false, false});
    int one = get_parti_no(&hash.t, make_key({i4(42)}));
    uint8_t eq[1] = {0}, range[1] = {0};
    clip_partitions(&hash.t, key_array({{i4(42)}}), key_array({{i4(42)}}), 1, eq);
    EXPECT_EQ(bits(eq, 4), (std::vector<int>{one}));
    clip_partitions(&hash.t, key_array({{i4(42)}}), key_array({{i4(43)}}), 1, range);
    EXPECT_EQ(bits(range, 4), (std::vector<int>{0, 1, 2, 3}));
}

TEST(Partition, ClipByNameAndIndexForms) {
    PartiTable pt(1, {1}, {{i4(10)}, {}}, {false, true});
    PartitionClip clip{};
    clip.names = lappend(nullptr, const_cast<char*>("p1"));
    EXPECT_TRUE(test_parti_name(&pt.t, 0, nullptr));
    EXPECT_FALSE(test_parti_name(&pt.t, 0, &clip));
    EXPECT_TRUE(test_parti_name(&pt.t, 1, &clip));     // catalog case
    EXPECT_TRUE(test_subparti_name(&pt.t, 0, &clip));  // the clip names the other level
    clip.sub = 1;
    EXPECT_TRUE(test_parti_name(&pt.t, 0, &clip));

    // A global index partitioned on A with sub-partitions by hash on B; its key carries
    // the partition value, then the sub-partition value.
    int32_t sub_keys[1] = {2};
    Index idx{};
    idx.table = &pt.t;
    idx.PARTI_TYPE = 1;
    idx.PARTI_NUM = 2;
    idx.parti_key_num = 1;
    idx.parti_keys = pt.t.parti_keys;
    idx.parti_bounds = pt.t.parti_bounds;
    idx.SUBPARTI_TYPE = 3;
    idx.SUBPARTI_NUM = 3;
    idx.subparti_key_num = 1;
    idx.subparti_keys = sub_keys;
    int32_t b = 5;
    int want_sub = int(labs(long(tag_hash(0, &b, 4))) % 3);
    EXPECT_EQ(get_parti_no(&idx, make_key({i4(12), i4(b)})), 1);
    EXPECT_EQ(get_subparti_no1(&idx, make_key({i4(12), i4(b)})), want_sub);
    EXPECT_EQ(get_subparti_no(&idx, make_key({i4(b)})), want_sub);
    Record* r = pt.rec({i4(0), i4(3), i4(b)});
    EXPECT_EQ(get_parti_no(&idx, r), 0);
    EXPECT_EQ(get_subparti_no(&idx, r), want_sub);
    EXPECT_TRUE(test_parti_cond(&idx, make_key({i4(3)}), 0));
    EXPECT_FALSE(test_parti_cond(&idx, make_key({i4(3)}), 1));
}

struct PartiOnline : CataTest {};

TEST_F(PartiOnline, SetPartiOnlineWritesTheRow) {
    add_obj(1, 0x100050, "ORDERS");
    _curr_thd->schema_id = 1;
    Table* sp = tab(SYSTAB_PARTIS);
    for (int p = 0; p < 2; p++) {
        Record* r = new_sys_record(sp);
        set_field_i4(r, sp, "DB_ID", 1);
        set_field_i4(r, sp, "TABLE_ID", 0x100050);
        set_field_i4(r, sp, "PARTI_NO", p);
        set_field_str(r, sp, "PARTI_NAME", p ? "P2" : "P1");
        set_field_bool(r, sp, "ONLINE", true);
        insert_table_row(sp, r, 0);
    }
    EXPECT_TRUE(set_parti_online(1, "ORDERS", "P2", false));
    EXPECT_FALSE(set_parti_online(1, "ORDERS", "P9", false));
    OMVar id = i4(0x100050);
    CScan s(1, sp, "TABLE_ID", &id, false);
    std::vector<std::string> online;
    if (s.begin())
        while (s.next())
            online.push_back(std::string(get_field_str(&s, "PARTI_NAME")) + (get_field_bool(&s, "ONLINE") ? "+" : "-"));
    std::sort(online.begin(), online.end());
    EXPECT_EQ(online, (std::vector<std::string>{"P1+", "P2-"}));
    OMEx e = catch_ex([] { set_parti_online(1, "NO_SUCH", "P1", true); });
    EXPECT_EQ(e.number, ERR_TAB_NO_EXIST);
}

}  // namespace
