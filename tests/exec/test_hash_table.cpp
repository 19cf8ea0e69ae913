// test_hash_table.cpp: the shared pieces of the hash operators: the bucket-count rule,
// partitions of negative hashes, key hashes that agree with equality (NULL adding
// nothing, NUMERIC scales, -0), decoding stored rows, and loading a spilled partition.
#include <cmath>

#include "exec/join/hash_table.h"
#include "exec_test_util.h"
#include "spill_fixture.h"
#include "storage/block/row.h"
#include "storage/sort/vfile.h"

using namespace exectest;

namespace {

TEST(HashTable, BucketCountsAndPartitions) {
    int saved = g_max_hash_size;
    g_max_hash_size = 1048576;
    EXPECT_EQ(hash_bucket_count(0), 10);
    EXPECT_EQ(hash_bucket_count(9999), 10009);
    EXPECT_EQ(hash_bucket_count(10000), 5010);
    EXPECT_EQ(hash_bucket_count(3000000), 1048576);
    g_max_hash_size = saved;
    EXPECT_EQ(hash_parti_of(uint32_t(-16), 16), 0);
    EXPECT_EQ(hash_parti_of(uint32_t(-1), 16), 15);
}

TEST(HashTable, KeyHashAgreesWithEquality) {
    ensure_type_registry();
    auto h = [](std::vector<Eval*> keys) {
        OMVar scratch{};  // hash_key leaves it empty
        return hash_key(keys.data(), int(keys.size()), nullptr, &scratch);
    };
    using exprtest::k_i8;
    using exprtest::k_null;
    using exprtest::k_num;
    EXPECT_EQ(h({k_null(TYPE_I8), k_i8(5)}), h({k_i8(5), k_null(TYPE_I8)}));
    EXPECT_EQ(h({k_num("1.0")}), h({k_num("1.00")}));
    EXPECT_EQ(h({op("-", k_num("5"), k_num("5"))}), h({k_num("0")}));
    EXPECT_EQ(h({exprtest::k(numtest::cell_r8(-0.0), TYPE_R8)}), h({exprtest::k(numtest::cell_r8(0.0), TYPE_R8)}));
    EXPECT_NE(h({k_i8(1), k_i8(2)}), h({k_i8(2), k_i8(1)}));
    EXPECT_EQ(h({}), 0u);
}

TEST(HashTable, StoredRowDecoding) {
    OMVar in[3] = {};
    var_set_i8(&in[0], 7);
    var_set_bytes(&in[2], "abcdefghij", 10);
    int len = 0;
    SRow* row = make_srow(in, 3, len);
    OMVar out[3] = {};
    var_set_bytes(&out[1], "0123456789ABC", 13);  // a NULL keeps the cell's own buffer
    void* buf = out[1].own_buf;
    srow2vars(row, out);
    EXPECT_EQ(out[0].val.i8, 7);
    EXPECT_FALSE(out[0].len_word & VAR_INDIRECT);  // 8 bytes: inline
    EXPECT_TRUE(var_is_null(&out[1]));
    EXPECT_EQ(out[1].own_buf, buf);
    EXPECT_TRUE(out[2].len_word & VAR_INDIRECT);  // long: referenced in the stored row
    EXPECT_GT(static_cast<const char*>(out[2].val.ptr), reinterpret_cast<char*>(row));
    EXPECT_LT(static_cast<const char*>(out[2].val.ptr), reinterpret_cast<char*>(row) + len);
    row->bytes[0] |= SROW_COMPRESSED;
    EXPECT_EQ(numtest::raised([&] { srow2vars(row, out); }), ERR_INTERNAL);
    for (OMVar& c : out) var_clear(&c);
    var_clear(&in[2]);
}

struct HashSpill : OpSpillFixture {};

// Rows 1 to 2000 come from the memory context; the 2001st is the first to ask for work
// memory. Partitions are loaded with max(10, n / 2) buckets; an empty one ends at once.
TEST_F(HashSpill, BuildListSpillAndPartitionLoad) {
    HashTab t;
    hash_tab_init(&t);
    refuse_sga_after(0);
    OMVar cell{};
    for (int i = 0; i < HASH_MEM_ROWS; i++) {
        var_set_i8(&cell, i);
        HashRow* r = hash_row_new(&t, &cell, 1);
        ASSERT_NE(r, nullptr) << i;
        r->hash = i < 25 ? 3 : 100;  // 25 rows in partition 3, the rest in partition 4
        hash_list_push(&t, r);
    }
    var_set_i8(&cell, 2000);
    EXPECT_EQ(hash_row_new(&t, &cell, 1), nullptr);
    start_parti_mode(&t, true);
    EXPECT_EQ(t.parti[3].n_build, 25);
    EXPECT_EQ(t.parti[4].n_build, 1975);
    // A partition whose rows do not fit the work memory ends the statement.
    EXPECT_EQ(numtest::raised([&] { parti_begin(&t, 3); }), ERR_MEM_ALLOC);
    refuse_sga_after(1000);
    parti_begin(&t, 3);
    EXPECT_EQ(t.n_buckets, 12);
    int found = 0;
    for (HashRow* r = hash_chain(&t, 3); r; r = r->next) found++;
    EXPECT_EQ(found, 25);
    parti_begin(&t, 7);  // no rows
    EXPECT_EQ(t.n_buckets, 10);
    uint32_t h;
    EXPECT_EQ(parti_next_probe(&t, &h), nullptr);
    hash_tab_stop(&t);
    hash_tab_stop(&t);
}

}  // namespace
