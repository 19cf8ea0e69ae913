// test_sort.cpp: spill files over temporary stores of 1 MB chunks (growth, reads and writes
// across chunks, seeks, both row framings and every reader) and the external sort (in
// memory and spilled, runs and merges, key rules, size limits, saved positions, a cancel
// in a merge, temporary space running out during a spill).
#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/threads/sga.h"
#include "core/threads/sga_test_hooks.h"
#include "crypto/encryptor.h"
#include "harness/encryptor_dir.h"
#include "spill_fixture.h"
#include "storage/sort/sort.h"
#include "storage/sort/vfile.h"
#include "storage/store/store.h"
#include "storage/store/tmp_store.h"

namespace {

// Spill files and the sort over a temporary space of temp_mb (growable unless capped).
struct SpillTest : SpillFixture {
    int temp_mb = 8, temp_max = -1;

    static std::string bytes_of(VFile* f, int64_t off, int n) {
        std::string s(size_t(n), '\0');
        vf_seek(f, off, 0);
        s.resize(size_t(vf_read(f, s.data(), n)));
        return s;
    }
    static bool store_in_use(uint32_t sto) {
        Store* s = get_tmp_store(sto);
        return s && store_state(s) == STORE_MAJOR;
    }
};

std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::mt19937 r(seed);
    for (char& c : s) c = char(r());
    return s;
}

TEST_F(SpillTest, WritesGrowTheChainFirstAndReadsCrossChunks) {
    make_temp(8, -1);
    VFile* f = create_vfile(true);
    const int64_t C = g_chunk_size;
    EXPECT_EQ(f->size, 0);
    EXPECT_EQ(f->alloc_size, C);
    // A spill chain carries the system encryptor once the registry holds it.
    EXPECT_EQ(get_tmp_store(f->first_sto)->ENCRY_ID, 0);
    {
        EncryptorDir reg;
        VFile* g = create_vfile(false);
        EXPECT_EQ(get_tmp_store(g->first_sto)->ENCRY_ID, ENCRYPTOR_SYS_ID);
        delete_vfile(g);
    }
    char c;
    EXPECT_EQ(vf_read(f, &c, 1), 0);
    OMVar cell{};
    EXPECT_EQ(vf_read_row1(f, &cell), 0);

    // A write of exactly the rest of the chunk appends the next chunk before writing.
    std::string a = pattern(size_t(C - 10), 1);
    vf_write(f, "0123456789", 10);
    vf_write(f, a.data(), int(a.size()));
    EXPECT_EQ(f->alloc_size, 2 * C);
    EXPECT_EQ(f->size, C);
    Store* head = get_tmp_store(f->first_sto);
    ASSERT_NE(head, nullptr);
    EXPECT_NE(head->NEXT_NO, 0u);
    EXPECT_EQ(f->curr_sto->STORE_NO, head->NEXT_NO);  // the position is the next chunk's start

    // Across the boundary (and several 256 KB blocks) and back.
    std::string b = pattern(size_t(C / 2 + 5), 2);
    vf_seek(f, C - 100, 0);
    vf_write(f, b.data(), int(b.size()));
    EXPECT_EQ(f->size, C - 100 + int64_t(b.size()));
    EXPECT_EQ(bytes_of(f, C - 100, int(b.size())), b);
    EXPECT_EQ(bytes_of(f, 0, 10), "0123456789");
    EXPECT_EQ(bytes_of(f, 10, int(C - 110)), a.substr(0, size_t(C - 110)));
    // A read past the end returns what there is.
    EXPECT_EQ(bytes_of(f, f->size - 3, 50), b.substr(b.size() - 3));

    // Seeks clamp to [0, size]; an unknown whence changes nothing.
    EXPECT_EQ(vf_seek(f, -5, 0), 0);
    EXPECT_EQ(vf_seek(f, f->size + 100, 0), f->size);
    EXPECT_EQ(vf_seek(f, 0, 2), f->size);
    EXPECT_EQ(vf_seek(f, -7, 1), f->size - 7);
    EXPECT_EQ(vf_seek(f, 3, 9), f->size - 7);
    uint32_t first = f->first_sto, second = head->NEXT_NO;
    delete_vfile(f);
    EXPECT_FALSE(store_in_use(first));
    EXPECT_FALSE(store_in_use(second));
}

TEST_F(SpillTest, RowFramingsAndTheirReaders) {
    make_temp(8, -1);
    VFile* f = create_vfile(true);
    // Packed rows of one text column: 1 + 2 + 1 + 1 + n bytes (n < 256).
    std::vector<std::string> texts = {"abc", std::string(300, 'x'), "", "0123456789"};
    std::vector<int64_t> starts;
    std::vector<std::string> stored;
    for (const std::string& t : texts) {
        OMVar v{};
        var_set_bytes(&v, t.data(), uint32_t(t.size()));
        int len = 0;
        SRow* r = make_srow(&v, 1, len);
        EXPECT_EQ(vf_srow_len(r), len);
        starts.push_back(vf_write_srow(f, r));
        stored.emplace_back(reinterpret_cast<char*>(r), size_t(len));
        var_clear(&v);
    }
    EXPECT_EQ(starts[0], 0);
    // Backward from the end, last record first; at position 4 or less nothing.
    OMVar cell{};
    for (int i = int(texts.size()) - 1; i >= 0; i--) {
        ASSERT_EQ(vf_back_read_row(f, &cell), 1);
        EXPECT_EQ(std::string(static_cast<const char*>(var_data(&cell)), var_len(&cell)), stored[size_t(i)]);
        EXPECT_EQ(f->pos, starts[size_t(i)]);
    }
    EXPECT_EQ(vf_back_read_row(f, &cell), 0);
    // Forward, and skipping both ways.
    vf_seek(f, 0, 0);
    for (const std::string& s : stored) {
        ASSERT_EQ(vf_read_row(f, &cell), 1);
        EXPECT_EQ(std::string(static_cast<const char*>(var_data(&cell)), var_len(&cell)), s);
    }
    EXPECT_EQ(vf_skip_row(f, starts[1], 1), starts[2]);
    EXPECT_EQ(vf_skip_row(f, starts[2], -1), starts[1]);
    EXPECT_EQ(vf_skip_row(f, f->size, 1), -1);
    EXPECT_EQ(vf_skip_row(f, 0, -1), -1);
    EXPECT_EQ(vf_pread_row(f, starts[3], &cell), 1);
    EXPECT_EQ(var_len(&cell), stored[3].size());
    // A trailing word that differs from the leading one is no record.
    vf_seek(f, starts[1] + 2 + int64_t(stored[1].size()), 0);
    uint8_t bad[2] = {1, 0};
    vf_write(f, bad, 2);
    vf_seek(f, starts[1], 0);
    EXPECT_EQ(vf_read_row(f, &cell), 0);
    var_clear(&cell);
    delete_vfile(f);

    // One-ended records, then a length word 0: 1 per record, then 0. Up to 8 bytes inline,
    // 9 in the cell's own buffer.
    f = create_vfile(true);
    const std::string eight = "12345678", nine = "123456789";
    for (const std::string* s : {&eight, &nine}) {
        uint8_t w[2] = {uint8_t(s->size()), 0};
        vf_write(f, w, 2);
        vf_write(f, s->data(), int(s->size()));
    }
    int64_t srow_at = vf_write_srow1(f, reinterpret_cast<const SRow*>(stored[0].data()));
    EXPECT_EQ(vf_skip_row1(f, srow_at, 1), srow_at + 2 + int64_t(stored[0].size()));
    uint8_t zero[2] = {0, 0};
    vf_write(f, zero, 2);
    vf_seek(f, 0, 0);
    ASSERT_EQ(vf_read_row1(f, &cell), 1);
    EXPECT_FALSE(cell.len_word & VAR_INDIRECT);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cell.val.b), 8), eight);
    ASSERT_EQ(vf_read_row1(f, &cell), 1);
    EXPECT_TRUE(cell.len_word & VAR_INDIRECT);
    EXPECT_EQ(var_cap(&cell), 9u);
    EXPECT_EQ(std::string(static_cast<const char*>(var_data(&cell)), var_len(&cell)), nine);
    EXPECT_EQ(vf_read_row1(f, &cell), 1);
    EXPECT_EQ(vf_read_row1(f, &cell), 0);
    var_clear(&cell);
    delete_vfile(f);
}

TEST_F(SpillTest, ExhaustedTemporarySpaceLeavesSizeAndPositionAndTheThreadListDeletes) {
    // A space that cannot grow hands out chunks while it has 9 free ones or more.
    ASSERT_EQ(make_temp(16, 16)->free_chunks, 15);
    VFile* f = create_vfile(false);
    std::string a = pattern(size_t(g_chunk_size / 2), 3);
    int64_t size = 0, pos = 0;
    OMEx e{-1, -1};
    for (int i = 0; i < 20 && e.number < 0; i++) {
        size = f->size;
        pos = f->pos;
        try {
            vf_write(f, a.data(), int(a.size()));
        } catch (const OMEx& x) {
            e = x;
        }
    }
    EXPECT_EQ(e.level, ERR_LVL_ERROR);
    EXPECT_EQ(e.number, ERR_DISK_SPACE);
    EXPECT_EQ(f->alloc_size, 7 * g_chunk_size);  // 15 - 8 chunks  // the chunks appended before the failure stay
    EXPECT_EQ(f->size, size);
    EXPECT_EQ(f->pos, pos);
    EXPECT_EQ(bytes_of(f, size - 4, 4), a.substr(a.size() - 4));
    // No file can be made now; the chunks come back when the thread's resource list
    // deletes the file it created.
    EXPECT_EQ(catch_ex([] { create_vfile(true); }).number, ERR_DISK_SPACE);
    uint32_t first = f->first_sto;
    free_thd_res_list(_curr_thd);
    EXPECT_FALSE(store_in_use(first));
    VFile* g = create_vfile(true);
    delete_vfile(g);
}

// --- the sort

int mem_cmp(const void* a, int la, const void* b, int lb) {
    int r = memcmp(a, b, size_t(std::min(la, lb)));
    return r ? r : la - lb;
}
int first_byte_cmp(const void* a, int, const void* b, int) {
    return int(*static_cast<const uint8_t*>(a)) - int(*static_cast<const uint8_t*>(b));
}
int int_cmp(const void* a, int, const void* b, int) {
    int32_t x, y;
    memcpy(&x, a, 4);
    memcpy(&y, b, 4);
    return x < y ? -1 : x > y;
}

// Sets the cancel flag at the first comparison once armed.
bool arm_cancel = false;
int cancelling_cmp(const void* a, int la, const void* b, int lb) {
    if (arm_cancel) {
        arm_cancel = false;
        _curr_thd->kill_flag = 101;
    }
    return mem_cmp(a, la, b, lb);
}

Sort* data_sort(SortCmpFn fn) {
    Sort* s = create_sort(curr_mem(), SORT_KIND_DATA, false);
    s->keys = static_cast<CmpItem*>(mc_alloc0(curr_mem(), sizeof(CmpItem)));
    s->keys->col = -1;
    s->keys->dir = 1;
    s->keys->cmp = fn;
    return s;
}
void add(Sort* s, const std::string& v) { sort_add_data(s, uint16_t(v.size()), v.data()); }
std::vector<std::string> read_all(Sort* s) {
    std::vector<std::string> out;
    sort_begin(s);
    int len = 0;
    while (const void* p = sort_next_data(s, &len)) out.emplace_back(static_cast<const char*>(p), size_t(len));
    return out;
}
int runs_before_sort(Sort* s) { return s->runs.size() + (s->mem_items > 0 && (s->kind & SORT_SPILLED) ? 1 : 0); }

TEST_F(SpillTest, SortsInMemoryWithoutSpillFiles) {
    make_temp(8, -1);
    Sort* s = data_sort(mem_cmp);
    do_sort(s);
    EXPECT_TRUE(read_all(s).empty());
    EXPECT_EQ(sort_next_row(s), nullptr);
    cleanup_sort(s);
    add(s, "only");
    do_sort(s);
    EXPECT_EQ(read_all(s), std::vector<std::string>{"only"});
    cleanup_sort(s);
    for (const char* v : {"pear", "apple", "fig", "apple"}) add(s, v);
    do_sort(s);
    EXPECT_EQ(s->files[0], nullptr);
    EXPECT_EQ(s->files[1], nullptr);
    EXPECT_EQ(read_all(s), (std::vector<std::string>{"apple", "apple", "fig", "pear"}));
    delete_sort(s);
}

TEST_F(SpillTest, RandomItemsUnderASmallBudgetComeBackInOrderWhateverTheRuns) {
    make_temp(8, -1);
    std::mt19937 rng(11);
    std::vector<int> seen_runs;
    for (int n_kb : {300, 1500, 2600, 4700, 8000}) {
        SCOPED_TRACE(n_kb);
        Sort* s = data_sort(mem_cmp);
        std::vector<std::string> items;
        int64_t bytes = 0;
        while (bytes < int64_t(n_kb) * 1024) {
            std::string v = pattern(size_t(1 + rng() % 300), rng());
            if (rng() % 8 == 0 && !items.empty()) v = items[rng() % items.size()];  // duplicates
            items.push_back(v);
            add(s, v);
            bytes += int64_t(v.size()) + 8;
        }
        int runs = runs_before_sort(s);
        seen_runs.push_back(runs);
        do_sort(s);
        if (runs >= 1) {
            EXPECT_NE(s->files[0], nullptr);
            EXPECT_EQ(s->files[1], nullptr);
        }
        std::sort(items.begin(), items.end(), [](const std::string& a, const std::string& b) {
            return mem_cmp(a.data(), int(a.size()), b.data(), int(b.size())) < 0;
        });
        EXPECT_EQ(read_all(s), items);
        EXPECT_EQ(read_all(s), items);  // again from the start
        delete_sort(s);
    }
    EXPECT_EQ(seen_runs.front(), 0);
    EXPECT_GE(seen_runs.back(), 5);
    EXPECT_LE(seen_runs.back(), 9);
}

TEST_F(SpillTest, RunsMergeInPairsWithTheLaterRunFirstOnEqualKeys) {
    make_temp(8, -1);
    // Runs spilled by hand: one run, then three runs.
    Sort* s = data_sort(first_byte_cmp);
    add(s, "b1");
    add(s, "a1");
    local_sort(s);
    do_sort(s);
    EXPECT_EQ(s->files[1], nullptr);
    EXPECT_EQ(read_all(s), (std::vector<std::string>{"a1", "b1"}));
    cleanup_sort(s);
    EXPECT_EQ(s->files[0], nullptr);
    EXPECT_EQ(s->total, 0);

    add(s, "a1");
    add(s, "c1");
    local_sort(s);
    add(s, "a2");
    add(s, "b2");
    local_sort(s);
    add(s, "a3");
    ASSERT_EQ(s->runs.size(), 2);
    do_sort(s);  // pass 0 merges runs 0 and 1 and copies run 2; pass 1 merges the two
    EXPECT_EQ(s->files[1], nullptr);
    // Equal keys: the later run's item first at every merge.
    EXPECT_EQ(read_all(s), (std::vector<std::string>{"a3", "a2", "a1", "b2", "c1"}));
    delete_sort(s);
}

TEST_F(SpillTest, SavedPositionsReturnTheSameItemInMemoryAndSpilled) {
    make_temp(8, -1);
    for (bool spill : {false, true}) {
        SCOPED_TRACE(spill);
        Sort* s = data_sort(mem_cmp);
        for (const char* v : {"d", "bbbbbbbbbbbb", "a", "c"}) add(s, v);
        if (spill) local_sort(s);
        do_sort(s);
        sort_begin(s);
        int len = 0;
        sort_next_data(s, &len);
        sort_next_data(s, &len);
        SortPos at = sort_get_scan_pos(s);
        EXPECT_EQ(at.item, 1);
        sort_next_data(s, &len);
        const void* p = sort_set_scan_pos(s, at);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::string(static_cast<const char*>(p), 12), "bbbbbbbbbbbb");
        const void* n = sort_next_data(s, &len);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(std::string(static_cast<const char*>(n), size_t(len)), "c");
        EXPECT_EQ(sort_set_scan_pos(s, SortPos{-1, 0}), nullptr);
        n = sort_next_data(s, &len);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(std::string(static_cast<const char*>(n), size_t(len)), "a");
        EXPECT_EQ(sort_set_scan_pos(s, SortPos{4, 0}), nullptr);
        EXPECT_EQ(sort_next_data(s, &len), nullptr);
        delete_sort(s);
    }
}

TEST_F(SpillTest, ItemSizeLimitAndFailuresLeaveTheSortCleanedUp) {
    make_temp(8, -1);
    Sort* s = data_sort(mem_cmp);
    std::string big(65531, 'z');
    add(s, "keep?");
    sort_add_data(s, 65530, big.data());
    EXPECT_EQ(s->total, 2);
    OMEx e = catch_ex([&] { sort_add_data(s, 65531, big.data()); });
    EXPECT_EQ(e.level, ERR_LVL_ERROR);
    EXPECT_EQ(e.number, ERR_SORT_OBJ_OVERSIZE);
    EXPECT_EQ(s->total, 0);
    EXPECT_EQ(s->kind, SORT_KIND_DATA);
    ASSERT_NE(s->keys, nullptr);
    // Usable again with the same kind and keys.
    add(s, "b");
    add(s, "a");
    do_sort(s);
    EXPECT_EQ(read_all(s), (std::vector<std::string>{"a", "b"}));
    delete_sort(s);

    // An SGA pool with no block to give: ERR_SGA_ALLOC at the first item.
    test_sga_destroy();
    init_sga_mgr(0);
    s = data_sort(mem_cmp);
    EXPECT_EQ(catch_ex([&] { add(s, "x"); }).number, ERR_SGA_ALLOC);
    EXPECT_EQ(s->total, 0);
    delete_sort(s);
}

// Items too large for an SGA block come from the task's own memory: under a task bound
// they spill at a quarter of it instead of failing the task (ERR_TASK_MEM_LIMIT), the work memory
// allowing far more. A thread of its own, so that the bound is counted from an empty
// task memory.
TEST_F(SpillTest, LargeItemsSpillWithinAQuarterOfTheTasksBound) {
    make_temp(8, -1);
    refuse_sga_after(int((int64_t(256) << 20) / sga_blk_size));
    const int item = std::max(max_sga_mlen, 25000);
    ASSERT_LE(item, SORT_MAX_ITEM);
    const uint64_t limit = uint64_t(16) << 20;
    std::vector<std::string> items, got;
    int64_t most_held = 0;
    bool spilled = false;
    int raised = 0;
    std::thread([&] {
        Thd* me = thd_create(20, 64 * 1024, true);
        me->own_mem.limit = limit;
        Sort* s = data_sort(mem_cmp);
        try {
            for (int i = 0; i < 1000; i++) {
                items.push_back(pattern(size_t(item), unsigned(i)));
                add(s, items.back());
                most_held = std::max(most_held, s->big_bytes);
            }
            do_sort(s);
            spilled = (s->kind & SORT_SPILLED) != 0;
            got = read_all(s);
        } catch (const OMEx& e) {
            raised = e.level * 10000 + e.number;
            clear_error_slot();
        }
        delete_sort(s);
        thd_destroy(me);
    }).join();
    ASSERT_EQ(raised, 0);
    EXPECT_LE(most_held, int64_t(limit / 4));
    EXPECT_GT(most_held, int64_t(limit / 8));  // the bound is used, not one item a run
    EXPECT_TRUE(spilled);
    std::sort(items.begin(), items.end());
    EXPECT_EQ(got, items);
}

TEST_F(SpillTest, ACancelInAMergeCleansUpAndLeavesNoSpillFile) {
    make_temp(8, -1);
    Sort* s = data_sort(cancelling_cmp);
    for (int r = 0; r < 4; r++) {
        for (int i = 0; i < 3; i++) add(s, std::string(1, char('a' + (i * 7 + r) % 5)));
        local_sort(s);
    }
    uint32_t f0 = s->files[0]->first_sto, f1 = s->files[1]->first_sto;
    arm_cancel = true;  // set during the merge of the first pair, seen before the second
    OMEx e = catch_ex([&] { do_sort(s); });
    EXPECT_EQ(e.level, ERR_LVL_ABORT);
    EXPECT_EQ(e.number, ERR_ABORT);
    EXPECT_EQ(_curr_thd->kill_flag, 0);
    EXPECT_EQ(s->files[0], nullptr);
    EXPECT_EQ(s->files[1], nullptr);
    EXPECT_FALSE(store_in_use(f0));
    EXPECT_FALSE(store_in_use(f1));
    EXPECT_EQ(s->total, 0);
    delete_sort(s);
}

TEST_F(SpillTest, TemporarySpaceExhaustedDuringASpillRaisesDiskSpace) {
    ASSERT_EQ(make_temp(16, 16)->free_chunks, 15);  // 7 chunks usable
    Sort* s = data_sort(mem_cmp);
    std::string v = pattern(200, 5);
    OMEx e = catch_ex([&] {
        for (int i = 0; i < 60000; i++) add(s, v);
    });
    EXPECT_TRUE(s->kind & SORT_SPILLED);
    EXPECT_EQ(e.level, ERR_LVL_ERROR);
    EXPECT_EQ(e.number, ERR_DISK_SPACE);
    delete_sort(s);  // releases its spill files
    VFile* f = create_vfile(true);
    VFile* g = create_vfile(true);
    delete_vfile(g);
    delete_vfile(f);
}

// Packed rows of (INTEGER key or NULL, INTEGER id); both directions, nulls first or last.
TEST_F(SpillTest, NullsFirstOrLastWhateverTheDirection) {
    make_temp(8, -1);
    struct Case {
        int dir;
        bool nulls_first;
        std::vector<int> ids;  // ids in output order
    };
    // Rows (key, id): (2, 0), (NULL, 1), (1, 2), (3, 3).
    Case cases[] = {
        {1, true, {1, 2, 0, 3}}, {0, true, {1, 3, 0, 2}}, {1, false, {2, 0, 3, 1}}, {0, false, {3, 0, 2, 1}}};
    for (const Case& c : cases) {
        for (bool spill : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.dir << c.nulls_first << spill);
            Sort* s = create_sort(curr_mem(), SORT_KIND_SROW, false);
            s->keys = static_cast<CmpItem*>(mc_alloc0(curr_mem(), sizeof(CmpItem)));
            *s->keys = CmpItem{nullptr, 0, c.dir, int_cmp, c.nulls_first, nullptr};
            int keys[] = {2, -1, 1, 3};
            for (int id = 0; id < 4; id++) {
                OMVar cells[2] = {};
                if (keys[id] >= 0) {
                    var_set_fixed(&cells[0], 4);
                    cells[0].val.i4 = keys[id];
                }
                var_set_fixed(&cells[1], 4);
                cells[1].val.i4 = id;
                sort_add_srow(s, cells, 2);
                if (spill) local_sort(s);
            }
            do_sort(s);
            std::vector<int> ids;
            sort_begin(s);
            while (const void* r = sort_next_row(s)) {
                const uint8_t* d;
                int l;
                ASSERT_EQ(
                    srow_get_col(static_cast<const SRow*>(r), vf_srow_len(static_cast<const SRow*>(r)), 1, &d, &l), 1);
                int32_t id;
                memcpy(&id, d, 4);
                ids.push_back(id);
            }
            EXPECT_EQ(ids, c.ids);
            delete_sort(s);
        }
    }
}

// Integer first keys are sorted in memory through 64-bit images of the key: the order is
// the one the rows' own comparison gives, for both widths, both directions, NULLs first
// or last beside the extreme values (whose images a NULL may share), duplicates ordered
// by the second key, in memory and over spilled runs.
TEST_F(SpillTest, IntegerFirstKeysSortAsTheRowComparisonOrdersThem) {
    static bool registry = (init_dtype_tab(), true);
    (void)registry;
    make_temp(8, -1);
    std::mt19937 rng(97);
    for (int width : {4, 8}) {
        TType* ty = width == 4 ? SysTypeI4 : SysTypeI8;
        ASSERT_NE(ty, nullptr);
        const int64_t lo = width == 4 ? INT32_MIN : INT64_MIN, hi = width == 4 ? INT32_MAX : INT64_MAX;
        // (key, id) with NULL keys as nullopt-like flags; ids are unique
        std::vector<std::pair<bool, int64_t>> keys;
        for (int64_t v : {lo, hi, lo + 1, hi - 1, int64_t(0), int64_t(-1), int64_t(1)})
            for (int i = 0; i < 3; i++) keys.push_back({true, v});
        for (int i = 0; i < 5; i++) keys.push_back({false, 0});
        for (int i = 0; i < 2000; i++) keys.push_back({true, int64_t(rng() % 101) - 50});
        std::shuffle(keys.begin(), keys.end(), rng);
        for (int dir : {1, 0})
            for (bool nulls_first : {true, false})
                for (bool spill : {false, true}) {
                    SCOPED_TRACE(testing::Message() << width << dir << nulls_first << spill);
                    Sort* s = create_sort(curr_mem(), SORT_KIND_SROW, false);
                    auto* k = static_cast<CmpItem*>(mc_alloc0(curr_mem(), 2 * sizeof(CmpItem)));
                    k[0] = CmpItem{&k[1], 0, dir, ty->cmp, nulls_first, nullptr};
                    k[1] = CmpItem{nullptr, 1, 1, SysTypeI4->cmp, false, nullptr};
                    s->keys = k;
                    for (size_t id = 0; id < keys.size(); id++) {
                        OMVar cells[2] = {};
                        if (keys[id].first) {
                            var_set_fixed(&cells[0], uint32_t(width));
                            if (width == 4) cells[0].val.i4 = int32_t(keys[id].second);
                            else cells[0].val.i8 = keys[id].second;
                        }
                        var_set_fixed(&cells[1], 4);
                        cells[1].val.i4 = int32_t(id);
                        sort_add_srow(s, cells, 2);
                        if (spill && id % 700 == 699) local_sort(s);
                    }
                    do_sort(s);
                    std::vector<int> want(keys.size()), got;
                    for (size_t i = 0; i < want.size(); i++) want[i] = int(i);
                    std::sort(want.begin(), want.end(), [&](int a, int b) {
                        const auto &x = keys[size_t(a)], &y = keys[size_t(b)];
                        if (x.first != y.first) return nulls_first ? !x.first : x.first;
                        if (x.first && x.second != y.second) return dir >= 1 ? x.second < y.second : x.second > y.second;
                        return a < b;
                    });
                    sort_begin(s);
                    while (const void* r = sort_next_row(s)) {
                        const uint8_t* d;
                        int l;
                        ASSERT_EQ(srow_get_col(static_cast<const SRow*>(r), vf_srow_len(static_cast<const SRow*>(r)),
                                               1, &d, &l),
                                  1);
                        int32_t id;
                        memcpy(&id, d, 4);
                        got.push_back(id);
                    }
                    EXPECT_EQ(got, want);
                    delete_sort(s);
                }
    }
}

// Top-N: a bounded sort returns exactly the first n rows of the full sort, whatever order
// the rows arrive in, also when every row pushes a shorter one out (the room of pushed-out
// rows is taken back many times over) and under a budget the kept rows outgrow (the bound
// is dropped and the sort goes on as a full one).
TEST_F(SpillTest, TopNKeepsTheFirstRowsOfTheFullSort) {
    make_temp(8, -1);
    // Row i: key = its rank as 4 big-endian bytes and i % 290 filler bytes (so lengths
    // vary, and a later row often does not fit in the room of the row it pushes out), id.
    auto key_of = [](uint32_t rank, int i) {
        std::string k(4 + size_t(i % 290), 'x');
        for (int b = 0; b < 4; b++) k[size_t(b)] = char(rank >> (24 - 8 * b));
        return k;
    };
    struct Case {
        const char* name;
        int rows;
        int64_t bound;
        int order;    // 0 ascending keys, 1 descending (every row is kept a while), 2 random
        bool spills;  // the kept rows outgrow the 1 MB budget: a full sort from there on
    };
    const Case cases[] = {{"none kept", 50, 0, 2, false},
                          {"one", 50, 1, 2, false},
                          {"random", 3000, 7, 2, false},
                          {"ascending", 3000, 10, 0, false},
                          {"descending", 60000, 10, 1, false},
                          {"more than rows", 40, 45, 2, false},
                          {"as many as rows", 40, 40, 1, false},
                          {"large bound", 20000, 3000, 1, false},
                          {"bound past the budget", 20000, 15000, 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(5);
        std::vector<uint32_t> ranks(size_t(c.rows));
        for (int i = 0; i < c.rows; i++) ranks[size_t(i)] = uint32_t(c.order == 1 ? c.rows - i : i + 1);
        if (c.order == 2) std::shuffle(ranks.begin(), ranks.end(), rng);
        Sort* s = create_sort(curr_mem(), SORT_KIND_SROW, false);
        s->keys = static_cast<CmpItem*>(mc_alloc0(curr_mem(), sizeof(CmpItem)));
        *s->keys = CmpItem{nullptr, 0, 1, mem_cmp, false, nullptr};
        sort_keep_first(s, c.bound);
        std::vector<std::pair<std::string, int>> all;
        for (int i = 0; i < c.rows; i++) {
            std::string k = key_of(ranks[size_t(i)], i);
            all.push_back({k, i});
            OMVar cells[2] = {};
            var_set_bytes(&cells[0], k.data(), uint32_t(k.size()));
            var_set_fixed(&cells[1], 4);
            cells[1].val.i4 = i;
            sort_add_srow(s, cells, 2);
            var_clear(&cells[0]);
        }
        do_sort(s);
        std::sort(all.begin(), all.end());
        all.resize(size_t(std::min<int64_t>(c.bound, c.rows)));
        // past the budget every row comes back: the caller's limit takes the first ones
        EXPECT_EQ(s->total, c.spills ? int64_t(c.rows) : int64_t(all.size()));
        std::vector<std::pair<std::string, int>> got;
        sort_begin(s);
        while (got.size() < all.size()) {
            const void* r = sort_next_row(s);
            if (!r) break;
            auto* row = static_cast<const SRow*>(r);
            const uint8_t *k, *d;
            int kl, l;
            ASSERT_EQ(srow_get_col(row, vf_srow_len(row), 0, &k, &kl), 1);
            ASSERT_EQ(srow_get_col(row, vf_srow_len(row), 1, &d, &l), 1);
            int32_t id;
            memcpy(&id, d, 4);
            got.push_back({std::string(reinterpret_cast<const char*>(k), size_t(kl)), id});
        }
        EXPECT_TRUE(got == all) << got.size() << " rows against " << all.size();
        if (!c.spills) EXPECT_EQ(s->files[0], nullptr) << "kept rows never spill";
        else EXPECT_NE(s->files[0], nullptr);
        delete_sort(s);
    }
}

}  // namespace

namespace {

// Top-N rows are turned away on their first key alone: with few first-key values (ties
// decided by the second key), NULL first keys in both places and both directions, the
// kept rows are still exactly the first ones of the full order.
TEST_F(SpillTest, TopNFirstKeyTiesAndNullsKeepTheFullSortsRows) {
    make_temp(8, -1);
    struct Case {
        int dir;
        bool nulls_first;
        int64_t bound;
    };
    const Case cases[] = {{1, false, 7}, {0, false, 7}, {1, true, 7}, {0, true, 7}, {0, true, 40}, {1, false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dir << c.nulls_first << c.bound);
        Sort* s = create_sort(curr_mem(), SORT_KIND_SROW, false);
        auto* k = static_cast<CmpItem*>(mc_alloc0(curr_mem(), 2 * sizeof(CmpItem)));
        k[0] = CmpItem{&k[1], 0, c.dir, int_cmp, c.nulls_first, nullptr};
        k[1] = CmpItem{nullptr, 1, 1, int_cmp, false, nullptr};
        s->keys = k;
        sort_keep_first(s, c.bound);
        // row i: first key (i * 37) mod 5, NULL for every ninth row; second key -i (so the
        // later rows of a tie sort first and push earlier ones out)
        const int rows = 3000;
        auto first_of = [](int i) { return i % 9 == 4 ? -1 : (i * 37) % 5; };
        for (int i = 0; i < rows; i++) {
            OMVar cells[2] = {};
            if (first_of(i) >= 0) {
                var_set_fixed(&cells[0], 4);
                cells[0].val.i4 = first_of(i);
            }
            var_set_fixed(&cells[1], 4);
            cells[1].val.i4 = -i;
            sort_add_srow(s, cells, 2);
        }
        do_sort(s);
        std::vector<int> want(rows);
        for (int i = 0; i < rows; i++) want[size_t(i)] = i;
        std::sort(want.begin(), want.end(), [&](int a, int b) {
            int fa = first_of(a), fb = first_of(b);
            if ((fa < 0) != (fb < 0)) return (fa < 0) == c.nulls_first;
            if (fa != fb) return c.dir < 1 ? fa > fb : fa < fb;
            return -a < -b;
        });
        want.resize(size_t(c.bound));
        std::vector<int> got;
        sort_begin(s);
        while (const void* r = sort_next_row(s)) {
            const uint8_t* d;
            int l;
            ASSERT_EQ(srow_get_col(static_cast<const SRow*>(r), vf_srow_len(static_cast<const SRow*>(r)), 1, &d, &l),
                      1);
            int32_t v;
            memcpy(&v, d, 4);
            got.push_back(-v);
        }
        EXPECT_EQ(got, want);
        delete_sort(s);
    }
}

}  // namespace

namespace {

// Text first keys are sorted in memory through images of their first characters: the
// order is the one the type's comparison gives, for texts that share long prefixes, differ
// only past the image, in case, by trailing blanks or by a control byte, hold characters
// of several bytes, and for NULLs, in both directions, in memory and over spilled runs.
TEST_F(SpillTest, TextFirstKeysSortAsTheRowComparisonOrdersThem) {
    static bool registry = (init_dtype_tab(), true);
    (void)registry;
    make_temp(8, -1);
    ASSERT_NE(SysTypeChar, nullptr);
    const SortCmpFn cmp = SysTypeChar->cmp;
    std::mt19937 rng(41);
    const char* const pieces[] = {"name-", "Name-", "a", "B", " ", "\t", "\xc3\xa9", "\xe4\xb8\xad", "0", "9", "-"};
    std::vector<std::pair<bool, std::string>> keys;
    for (const char* t : {"", " ", "abcdefghijklmnop", "abcdefghijklmnopq", "abcdefghijklmnop  ", "abcdefghijklmno\t"})
        for (int i = 0; i < 2; i++) keys.push_back({true, t});
    for (int i = 0; i < 4; i++) keys.push_back({false, ""});
    for (int i = 0; i < 3000; i++) {
        std::string t = i % 3 ? "name-" + std::to_string(rng() % 100000) : "";
        for (int n = int(rng() % 6); n > 0; n--) t += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
        keys.push_back({true, t});
    }
    std::shuffle(keys.begin(), keys.end(), rng);
    for (int dir : {1, 0})
        for (bool nulls_first : {true, false})
            for (bool spill : {false, true}) {
                SCOPED_TRACE(testing::Message() << dir << nulls_first << spill);
                Sort* s = create_sort(curr_mem(), SORT_KIND_SROW, false);
                auto* k = static_cast<CmpItem*>(mc_alloc0(curr_mem(), 2 * sizeof(CmpItem)));
                k[0] = CmpItem{&k[1], 0, dir, cmp, nulls_first, nullptr};
                k[1] = CmpItem{nullptr, 1, 1, int_cmp, false, nullptr};
                s->keys = k;
                for (size_t id = 0; id < keys.size(); id++) {
                    OMVar cells[2] = {};
                    if (keys[id].first)
                        var_set_bytes(&cells[0], keys[id].second.data(), uint32_t(keys[id].second.size()));
                    var_set_fixed(&cells[1], 4);
                    cells[1].val.i4 = int32_t(id);
                    sort_add_srow(s, cells, 2);
                    var_clear(&cells[0]);
                    if (spill && id % 700 == 699) local_sort(s);
                }
                do_sort(s);
                std::vector<int> want(keys.size()), got;
                for (size_t i = 0; i < want.size(); i++) want[i] = int(i);
                std::sort(want.begin(), want.end(), [&](int a, int b) {
                    const auto &x = keys[size_t(a)], &y = keys[size_t(b)];
                    if (x.first != y.first) return nulls_first ? !x.first : x.first;
                    if (x.first) {
                        int c = cmp(x.second.data(), int(x.second.size()), y.second.data(), int(y.second.size()));
                        if (c) return dir >= 1 ? c < 0 : c > 0;
                    }
                    return a < b;
                });
                sort_begin(s);
                while (const void* r = sort_next_row(s)) {
                    const uint8_t* d;
                    int l;
                    ASSERT_EQ(
                        srow_get_col(static_cast<const SRow*>(r), vf_srow_len(static_cast<const SRow*>(r)), 1, &d, &l),
                        1);
                    int32_t id;
                    memcpy(&id, d, 4);
                    got.push_back(id);
                }
                EXPECT_EQ(got, want);
                delete_sort(s);
            }
}

}  // namespace
