// test_table_heap_insert.cpp: the heap part of the insert road on tables loaded from
// catalog rows: partition routing, hot-spot rotation and one appended global store for
// many threads meeting a full entry, answers 1132 retried and bounded, the bulk import,
// rows read back by address, file tables appended from many threads and cut back after a
// short write, and the stream-sync task.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "catalog/catalog_init.h"
#include "core/os/file_io.h"
#include "core/base/thd.h"
#include "storage/bitmap/bmpidx.h"
#include "storage/btree/btidx.h"
#include "storage/road/file_table.h"
#include "storage/file/mount.h"
#include "storage/heap/heap.h"
#include "storage/iot/iot.h"
#include "storage/table/remote_row_seam.h"
#include "storage/table/table_row_seam.h"
#include "storage/road/table_row_test_hooks.h"
#include "types/seams/mount_paths.h"
#include "table_fixture.h"
#include "txn/trans.h"

namespace {

// Shared state of the fault injector, atomic because inserting threads read it while it changes.
// start() resets the count, the store filter and the call counter but not the code, so a test must
// set g_fault_code before it makes g_fault_left non-zero.
std::atomic<int> g_fault_left{0};  // answers still to inject; -1 for ever
std::atomic<uint32_t> g_fault_gsto{0};
std::atomic<int> g_fault_code{0};
std::atomic<int> g_fault_calls{0};
// Returns 0 to let the store operation go ahead, otherwise the heap answer to inject. Operations
// other than insert and import, and stores the filter leaves out, do not use up the count; a
// filter of 0 matches every store.
int inject(int op, uint32_t gsto) {
    if (op != ROW_OP_INSERT && op != ROW_OP_IMPORT) return 0;
    if (g_fault_gsto && gsto != g_fault_gsto) return 0;
    int left = g_fault_left.load();
    // A failed exchange reloads left, so the loop tries again with the fresh count and stops at 0.
    // With one answer left and two threads, one swaps 1 to 0 and gets the code, the other reloads
    // 0 and returns 0. A negative count skips the exchange and so does not run down.
    while (left != 0) {
        if (left < 0 || g_fault_left.compare_exchange_weak(left, left - 1)) {
            g_fault_calls++;
            return g_fault_code;
        }
    }
    return 0;
}

struct HeapInsertTest : TableLoadTest {
    void start() override {
        TableLoadTest::start();
        init_table_mgr();
        g_fault_left = 0;
        g_fault_gsto = 0;
        g_fault_calls = 0;
        begin_command(false);
    }
    // These hooks are globals that outlive the test, and a test may have pointed them at its own
    // objects. They go back to the defaults before the base teardown, so that neither it nor a
    // later test calls through them.
    void TearDown() override {
        row_store_fault = nullptr;
        row_road_ops = &row_road_ops_default;
        remote_row_ops = &remote_row_ops_default;
        TableLoadTest::TearDown();
    }
    static uint32_t gstore(int table) { return create_gstore(uint64_t(DB) << 32 | uint32_t(table), 1, 0, 0, 0); }
    static uint32_t chain_len(uint32_t head) {
        uint32_t n = 0;
        for (uint32_t g = head; g; g = get_next_gstore(g, nullptr)) n++;
        return n;
    }
    // Fits tables made with add_two_cols: column 0 is a 4-byte integer, column 1 the bytes of name
    // without the terminating zero.
    static Record* rec(Table* t, int id, const char* name = "x") {
        Record* r = new_sys_record(t);
        var_set_fixed(&r->cols[0], 4);
        r->cols[0].val.i4 = id;
        var_set_bytes(&r->cols[1], name, uint32_t(strlen(name)));
        return r;
    }
    // The high half of an address is the global store number, the low half holds block and slot: 3
    // << 16 | 9 is block 3, slot 9.
    static uint32_t gsto_of(ROWID r) { return uint32_t(r.addr >> 32); }
    // The ID column of the row at rowid, as loaded back by address; -1 when none.
    static int id_at(Table* t, ROWID r, bool visible = false) {
        OMVar img{};
        if (visible) load_table_vi_row(t, r, &img);
        else load_table_ai_row(t, r, &img);
        if (var_is_null(&img)) return -1;
        std::vector<std::string> c = cols(img);
        var_clear(&img);
        int v = 0;
        // v starts at 0, so the bytes that were dropped read back as zeros: 5 may come back as the
        // single byte 05 and still gives 5.
        memcpy(&v, c[0].data(), std::min<size_t>(c[0].size(), 4));  // trailing zeros are dropped
        return v;
    }
    static int in_threads(int n, const std::function<void(int)>& body) { return in_trans_threads(n, body); }
};

// A bound is an upper limit: ID 5 is below 10 and goes to P0, ID 50 is past it and falls to P1,
// whose bound is MAXVALUES. P1 is added offline, so that insert is refused and the error text
// names the partition.
TEST_F(HeapInsertTest, PartitionRoutingAndOfflinePartition) {
    const int id = 0x300100;
    uint32_t p0 = gstore(id), p1 = gstore(id);
    add_table(id, "PT", 2, {{"PARTI_TYPE", 1}, {"PARTI_NUM", 2}}, {{"PARTI_KEY", "ID"}});
    add_two_cols(id);
    add_parti(id, 0, "P0", "10", {p0});
    add_parti(id, 1, "P1", "MAXVALUES", {p1}, false);
    Table* t = load_table(DB, id);
    ASSERT_NE(t, nullptr);
    ROWID a = insert_heap_table(t, rec(t, 5), 0);
    EXPECT_EQ(gsto_of(a), p0);
    EXPECT_EQ(id_at(t, a), 5);
    EXPECT_EQ(raised([&] { insert_heap_table(t, rec(t, 50), 0); }), ERR_PART_NOT_ONLINE);
    EXPECT_NE(strstr(_curr_thd->err_text, "P1"), nullptr) << _curr_thd->err_text;
    free_table(t);
}

TEST_F(HeapInsertTest, HotSpotRotationAndOneAppendForAFullEntry) {
    const int id = 0x300200;
    uint32_t head = gstore(id);
    add_table(id, "HS", 2, {{"GSTO_NO", int(head)}, {"HOTSPOT_NUM", 4}});
    add_two_cols(id);
    Table* t = load_table(DB, id);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->insert_ctls, nullptr);
    InsertCtl* ctl = t->insert_ctls[0];
    ASSERT_EQ(ctl->count, 4);
    ASSERT_EQ(chain_len(head), 4u);
    // Consecutive inserts go to the last four global stores in turn.
    std::vector<uint32_t> seen;
    for (int i = 0; i < 8; i++) seen.push_back(gsto_of(insert_heap_table(t, rec(t, i), 0)));
    // Insert i lands on entry i % 4: inserts 0 to 3 take entries 0 to 3 and insert 4 is back at
    // entry 0. This relies on the turn starting at entry 0 for a freshly loaded table.
    for (int i = 0; i < 8; i++) EXPECT_EQ(seen[size_t(i)], ctl->stores[i % 4]) << i;
    end_command();
    commit_trans(nullptr);

    // Entry 1 is full: eight threads that meet it append one global store, which
    // replaces the entry; every row is stored.
    uint32_t full = ctl->stores[1];
    // The fault is tied to one store and has no end, so every thread that picks this store is told
    // it has no room, however many arrive. The other stores take rows as usual.
    g_fault_gsto = full;
    g_fault_code = HEAP_NO_ROOM;
    g_fault_left = -1;
    row_store_fault = inject;
    std::atomic<int> stored{0};
    EXPECT_EQ(in_threads(8,
                         [&](int k) {
                             for (int i = 0; i < 8; i++) {
                                 ROWID r = insert_heap_table(t, rec(t, 100 + k * 10 + i), 0);
                                 EXPECT_NE(gsto_of(r), full);
                                 stored++;
                             }
                         }),
              0);
    EXPECT_EQ(stored.load(), 64);
    // How many threads meet the full entry before it is replaced depends on timing, so only one
    // hit is certain. The chain length shows that they shared one append: four stores before, five
    // after.
    EXPECT_GE(g_fault_calls.load(), 1);
    EXPECT_EQ(chain_len(head), 5u);
    EXPECT_NE(ctl->stores[1], full);
    EXPECT_EQ(ctl->stores[1], get_tail_gstore(head, nullptr));
    free_table(t);
}

TEST_F(HeapInsertTest, NotMajorIsRetriedThenRefused) {
    const int id = 0x300300;
    uint32_t head = gstore(id);
    add_table(id, "NM", 2, {{"GSTO_NO", int(head)}});
    add_two_cols(id);
    Table* t = load_table(DB, id);
    ASSERT_NE(t, nullptr);
    row_store_fault = inject;
    g_fault_code = HEAP_NOT_MAJOR;
    // The major copy moved once: one ROWID after one retry, one row.
    g_fault_left = 1;
    ROWID r = insert_heap_table(t, rec(t, 7), 0);
    EXPECT_EQ(g_fault_calls.load(), 1);
    EXPECT_EQ(id_at(t, r), 7);
    EXPECT_EQ(heap_major_store(head)->HOT_BLK_NO, 0);
    // Never the major copy: ERR_NOT_MAJOR_COPY after the bounded tries, 10 ms apart.
    g_fault_calls = 0;
    g_fault_left = -1;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(raised([&] { insert_heap_table(t, rec(t, 8), 0); }), ERR_NOT_MAJOR_COPY);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // inject counts the tries, not the waits between them.
    EXPECT_EQ(g_fault_calls.load(), ROW_MAJOR_RETRIES);
    // No wait is needed after the last try, hence the minus one: three tries would have two waits.
    // It is only a lower bound, since a busy machine may take longer.
    EXPECT_GE(ms, (ROW_MAJOR_RETRIES - 1) * ROW_MAJOR_WAIT_MS);
    free_table(t);
}

TEST_F(HeapInsertTest, ImportFillsTheTailAndEveryIndex) {
    const int id = 0x300400;
    uint32_t head = gstore(id);
    add_table(id, "IM", 2, {{"GSTO_NO", int(head)}});
    add_two_cols(id);
    add_index(id, id + 1, "IM_PK", "\"ID\"", true, index_store(id + 1));
    Table* t = load_table(DB, id);
    ASSERT_NE(t, nullptr);
    Index* pk = get_index(t, id + 1);
    ASSERT_NE(pk, nullptr);
    Row* row = make_heap_row(curr_mem(), t, rec(t, 42, "imported"), false);
    ROWID r = import_heap_table(t, row, 0);
    EXPECT_EQ(gsto_of(r), head);
    XVector1K<long long> pos;
    int key[1] = {0};
    // The conflict search serves as a plain lookup here: it returns the addresses the index holds
    // for the probe's key, which shows that the import wrote the index entry as well as the row.
    // key lists field numbers, so 0 is ID.
    get_uk_conflict_rowid(pk, 1, key, rec(t, 42), pos);
    ASSERT_EQ(pos.size(), 1);
    EXPECT_EQ(uint64_t(pos[0]), r.addr);
    // Imports are never checked: a second row of the same key is stored too.
    import_heap_table(t, make_heap_row(curr_mem(), t, rec(t, 42), false), 0);
    pos.clear();
    get_uk_conflict_rowid(pk, 1, key, rec(t, 42), pos);
    EXPECT_EQ(pos.size(), 2);
    free_table(t);
}

TEST_F(HeapInsertTest, ImportSetsTheBitOfABitmapIndex) {
    const int id = 0x300480;
    uint32_t head = gstore(id);
    add_table(id, "IB", 2, {{"GSTO_NO", int(head)}});
    add_two_cols(id);
    add_index(id, id + 1, "IB_BMP", "\"ID\"", false, index_store(id + 1), 0, false, false, INDEX_BITMAP);
    Table* t = load_table(DB, id);
    ASSERT_NE(t, nullptr);
    Index* bx = get_index(t, id + 1);
    ASSERT_NE(bx, nullptr);
    // A table loads even when one of its indexes does not open, so the index must be known to be
    // valid before its bits are looked for.
    ASSERT_TRUE(bx->valid);
    ROWID r1 = import_heap_table(t, make_heap_row(curr_mem(), t, rec(t, 42, "imported"), false), 0);
    ROWID r2 = import_heap_table(t, make_heap_row(curr_mem(), t, rec(t, 42), false), 0);
    import_heap_table(t, make_heap_row(curr_mem(), t, rec(t, 43), false), 0);
    // Key has a variable number of columns, so its size comes from key_size(1). The bytes belong
    // to kb, which must outlive k.
    std::vector<uint8_t> kb(size_t(key_size(1)), 0);
    Key* k = reinterpret_cast<Key*>(kb.data());
    k->col_num = 1;
    k->cols[0].type_id = TYPE_I4;
    k->cols[0].val.len_word = VAR_NOTNULL | 4;
    k->cols[0].val.val.i4 = 42;
    XVector1K<long long> pos;
    // The same key is given as both ends of the range, so the row with ID 43 must not be in the
    // answer.
    bmpidx_get_rowposs(bx, 0, k, k, pos);
    ASSERT_EQ(pos.size(), 2);
    // Positions are expected in address order and not in the order of the imports, hence the min
    // and max.
    EXPECT_EQ(uint64_t(pos[0]), std::min(r1.addr, r2.addr));
    EXPECT_EQ(uint64_t(pos[1]), std::max(r1.addr, r2.addr));
    free_table(t);
}

TEST_F(HeapInsertTest, RowsByAddress) {
    const int id = 0x300500;
    uint32_t head = gstore(id);
    add_table(id, "RA", 2, {{"GSTO_NO", int(head)}});
    add_two_cols(id);
    Table* t = load_table(DB, id);
    ASSERT_NE(t, nullptr);
    ROWID r = insert_heap_table(t, rec(t, 3), 0);
    // Uncommitted: the current image is there for anybody; the visible one only for
    // the writer.
    TransCtl* other = begin();
    // as() changes which transaction the thread works under and commits nothing, so the same row
    // is read first by a stranger and then by its writer.
    as(other);
    EXPECT_EQ(id_at(t, r), 3);
    EXPECT_EQ(id_at(t, r, true), -1);
    as(own);
    EXPECT_EQ(id_at(t, r, true), 3);
    OMVar img{};
    EXPECT_EQ(raised([&] { load_table_ai_row(t, ROWID{ROWID_NONE, 0}, &img); }), ERR_BAD_BOOKMARK);
    EXPECT_EQ(raised([&] { load_table_vi_row(t, ROWID{ROWID_NONE, 0}, &img); }), ERR_BAD_BOOKMARK);
    // The kind is changed on the loaded descriptor alone, and put back so that the table is freed
    // as the heap table it was loaded as.
    int kind = t->kind;
    t->kind = TAB_VIRTUAL;
    EXPECT_EQ(raised([&] { load_table_ai_row(t, r, &img); }), ERR_BASE_ROW_NOT_LOCATED);
    t->kind = kind;
    free_table(t);
}

// A row whose store's major copy is on another node is read there: the heap rows through
// the row road's remote copy, index-organised rows through the remote-row seam, each
// with the holder, its local store number and the row's address.
struct RemoteCopy {
    uint16_t node;
    uint32_t sto;
    short blk, slot;
    uint64_t rid;
    bool visible;
};
// Filled by the two hooks below in the order of the calls; the test reads it by index, so it
// clears it first.
std::vector<RemoteCopy> remote_copies;
void remote_heap_copy(uint16_t node, uint32_t sto, short blk, short slot, OMVar* out, bool visible) {
    remote_copies.push_back({node, sto, blk, slot, 0, visible});
    var_set_bytes(out, "remote", 6);
}
void remote_iot_copy(uint16_t node, uint32_t sto, short blk, short slot, uint64_t rid, OMVar* out, bool visible) {
    remote_copies.push_back({node, sto, blk, slot, rid, visible});
    var_set_bytes(out, "remote", 6);
}

TEST_F(HeapInsertTest, RowsByAddressOfAStoreHeldElsewhereComeFromItsHolder) {
    const int id = 0x300510;
    uint32_t head = gstore(id);
    add_table(id, "RE", 2, {{"GSTO_NO", int(head)}});
    add_two_cols(id);
    Table* t = load_table(DB, id);
    ASSERT_NE(t, nullptr);
    GStore g{};
    // Only the cached descriptor changes: copy 0 now names node 2 and store number 4242 there. No
    // data moves, so a read that stayed local would leave remote_copies empty.
    ASSERT_TRUE(cache_get_gstore(head, g));
    g.NODE_ID[0] = 2;
    g.STORE_NO[0] = 4242;
    cache_set_gstore(g);
    CluNode saved2 = clu_nodes[2];
    clu_nodes[2].node_id = 2;
    clu_nodes[2].state = NODE_STATE_ALIVE;
    // Static because row_road_ops still points at it when the function has returned, until
    // TearDown. remote below is a plain local, so remote_row_ops is put back before the end of the
    // test.
    static RowRoadOps road;
    road = *row_road_ops;
    road.rfc_copy_heap_row = remote_heap_copy;
    row_road_ops = &road;
    RemoteRowOps remote = *remote_row_ops;
    remote.rfc_copy_iot_row = remote_iot_copy;
    remote_row_ops = &remote;
    remote_copies.clear();
    // The low half is 0x30009, block 3 and slot 9. The hooks must get these taken apart, with the
    // global store number turned into the holder's own 4242.
    ROWID r{uint64_t(head) << 32 | 3u << 16 | 9u, 0};
    OMVar img{};
    EXPECT_EQ(raised([&] { load_table_ai_row(t, r, &img); }), 0);
    EXPECT_EQ(raised([&] { load_table_vi_row(t, r, &img); }), 0);
    EXPECT_EQ(raised([&] { copy_iot_table_row(t, ROWID{r.addr, 77}, &img, true); }), 0);
    EXPECT_EQ(var_len(&img), 6u);
    var_clear(&img);
    ASSERT_EQ(remote_copies.size(), 3u);
    for (int i = 0; i < 3; i++) {
        const RemoteCopy& c = remote_copies[size_t(i)];
        EXPECT_EQ(c.node, 2) << i;
        EXPECT_EQ(c.sto, 4242u) << i;
        EXPECT_EQ(c.blk, 3) << i;
        EXPECT_EQ(c.slot, 9) << i;
        EXPECT_EQ(c.visible, i > 0) << i;
    }
    EXPECT_EQ(remote_copies[2].rid, 77u);
    remote_row_ops = &remote_row_ops_default;
    clu_nodes[2] = saved2;
    free_table(t);
}

// The records of a file table: each u16 length, the packed row, the u16 length again.
std::vector<std::string> file_rows(const std::string& path) {
    std::vector<std::string> out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    std::string all;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
    fclose(f);
    size_t at = 0;
    while (at + 2 <= all.size()) {
        uint16_t a, b;
        memcpy(&a, all.data() + at, 2);
        // A record with a bytes of row takes a + 4 in the file, so one of 10 bytes is followed by
        // the next 14 bytes on. Too few bytes left is reported as an extra entry, which upsets the
        // callers' counts, and keeps the reads inside the buffer.
        if (at + 4 + a > all.size()) {
            out.push_back("<cut>");
            break;
        }
        memcpy(&b, all.data() + at + 2 + a, 2);
        if (a != b) {
            out.push_back("<bad>");
            break;
        }
        out.push_back(all.substr(at + 2, a));
        at += 4u + a;
    }
    return out;
}

int g_short_calls = 0;
std::string g_short_path;  // the one file whose writes fail; the redo writer's go on meanwhile
// The write hook gets only a descriptor, so the path is looked up through /proc/self/fd. readlink
// adds no terminating zero, hence the explicit length.
bool is_short_file(int fd) {
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t len = readlink(link, path, sizeof path - 1);
    return len > 0 && std::string(path, size_t(len)) == g_short_path;
}
// The first write to the chosen file stores half its bytes and reports that count; later ones fail
// with ENOSPC. Of a 20-byte record 10 bytes reach the file before the failure, so the caller has
// something to cut back.
ssize_t short_then_fail(int fd, const void* buf, size_t n, off_t at) {
    if (!is_short_file(fd)) return file_ops_default.pwrite(fd, buf, n, at);
    if (g_short_calls++ == 0) return file_ops_default.pwrite(fd, buf, n / 2, at);
    errno = ENOSPC;
    return -1;
}

TEST_F(HeapInsertTest, FileTableAppendsWholeRecords) {
    // The boot's mapping of server paths, which confines a user's path to the mounts.
    const MountPathOps* saved_mounts = mount_path_ops;
    mount_path_ops = &mount_path_ops_storage;
    // The destructor puts the mapping back on every way out, also when an ASSERT returns early.
    struct Restore {
        const MountPathOps* ops;
        ~Restore() { mount_path_ops = ops; }
    } restore{saved_mounts};
    std::string os = root + "/DATA/rows.tab";
    FileTable ft{};
    ft.kind = TAB_FILE;
    ft.acl_mask = 14;
    ft.path = os.data();
    ft.file_format = FILE_FMT_HEAP;
    ft.path_from_sql = 1;
    // A new file: made with mode 0660, the first row at offset 0.
    ROWID r = insert_file_table(&ft, record({"first", "1"}));
    EXPECT_EQ(r.addr, 0u);
    EXPECT_EQ(r.rec_id, 0u);
    struct stat st;
    ASSERT_EQ(stat(os.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    ASSERT_EQ(file_rows(os).size(), 1u);

    // Eight threads appending: every record reads back whole, at the offset it was given.
    std::vector<std::vector<uint64_t>> offs(8);
    // Each thread pushes only into its own offs[k], so the vectors need no lock. The text grows
    // from 10 to 59 letters, so overlapping appends would break the paired lengths that file_rows
    // compares.
    EXPECT_EQ(in_threads(8,
                         [&](int k) {
                             for (int i = 0; i < 50; i++)
                                 offs[size_t(k)].push_back(
                                     insert_file_table(
                                         &ft, record({std::string(size_t(10 + i), char('a' + k)), std::to_string(i)}))
                                         .addr);
                         }),
              0);
    std::vector<std::string> rows = file_rows(os);
    // The first row plus 8 threads times 50 rows.
    ASSERT_EQ(rows.size(), 401u);
    std::set<uint64_t> distinct;
    for (auto& v : offs) distinct.insert(v.begin(), v.end());
    EXPECT_EQ(distinct.size(), 400u);

    // A short write, then a failure: the error, and the file as it was.
    off_t before = st.st_size;
    // st still holds the size from when the file had one row, so it is read again before it serves
    // as the size to return to.
    ASSERT_EQ(stat(os.c_str(), &st), 0);
    before = st.st_size;
    FileOps short_ops = file_ops_default;
    short_ops.pwrite = short_then_fail;
    char real[4096];
    // The link under /proc/self/fd shows the resolved path, so the name to compare with must be
    // resolved too, or no write would match when root goes through a symbolic link.
    ASSERT_NE(realpath(os.c_str(), real), nullptr);
    g_short_path = real;
    file_ops = &short_ops;
    g_short_calls = 0;
    EXPECT_EQ(raised([&] { insert_file_table(&ft, record({"lost", "2"})); }), ERR_DISK_SPACE);
    ASSERT_EQ(stat(os.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, before);
    file_ops = &file_ops_default;
    EXPECT_EQ(file_rows(os).size(), 401u);
    // The road stores through the file table too; a path leaving the mount is refused.
    EXPECT_EQ(insert_table_row(&ft, record({"road", "3"}), 0).addr, uint64_t(before));
    // The text begins with the mount's directory but its two steps upward lead out of it, so
    // comparing the beginning alone would not be enough to refuse it.
    std::string bad = root + "/DATA/../../escape.tab";
    FileTable out{};
    out.kind = TAB_FILE;
    out.path = bad.data();
    out.file_format = FILE_FMT_HEAP;
    out.path_from_sql = 1;
    EXPECT_EQ(raised([&] { insert_file_table(&out, record({"x"})); }), ERR_PATH);
}

uint32_t g_copied = 0;
uint32_t copy_ok(MStore*, uint32_t, uint32_t sto) { return g_copied = sto; }
uint32_t copy_refused(MStore*, uint32_t, uint32_t) { return 0; }
// Raises instead of answering, so do_stream_sync has to stop the error, count a failure and still
// release its locks.
uint32_t copy_crashes(MStore*, uint32_t, uint32_t) {
    om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    return 0;
}

TEST_F(HeapInsertTest, StreamSyncCountsEveryCopyAndNeverRaises) {
    uint32_t g = gstore(0x300600);
    MStore ms{};
    RowRoadOps ops = row_road_ops_default;
    row_road_ops = &ops;
    struct Case {
        uint32_t (*copy)(MStore*, uint32_t, uint32_t);
        uint32_t done, failed;
    } cases[] = {{copy_ok, 1, 0}, {copy_refused, 2, 1}, {copy_crashes, 3, 2}};
    // The three cases share ms, so the counts add up: every attempt counts as done, 1, 2, 3, while
    // failed grows only with the refusal and the raise, 0, 1, 2.
    for (auto& c : cases) {
        ops.repli_local_memory_store = c.copy;
        StreamSync s{&ms, g, uint16_t(my_node_id), 77};
        do_stream_sync(&s);
        EXPECT_EQ(ms.sync_done, c.done);
        EXPECT_EQ(ms.sync_failed, c.failed);
    }
    EXPECT_EQ(g_copied, 77u);
    // The locks were given back, also after the raise.
    EXPECT_EQ(trans_get_owner(0x5000000000000000ull | g), nullptr);
}

}  // namespace
