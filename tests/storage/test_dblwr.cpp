// test_dblwr.cpp: the double-write area against torn block writes. Each way a block
// leaves the pool (written through, a checkpoint's batch, a write-back request) copies
// it to the area first; a block left half new and half old in its file, as a kill in the
// middle of its write leaves it, fails its check until the start puts it back from the
// area, and the start never puts back an older copy over a block that ended its write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "core/os/file_io.h"

#include "space_fixture.h"
#include "storage/file/dblwr.h"

namespace {

struct DblwrTest : SpaceTest {
    Tablespace* ts = nullptr;
    int sp = 0;
    std::thread wb;
    bool write_through = false;  // the data file opened as "datafile_write_through" opens it

    void SetUp() override {
        SpaceTest::SetUp();
        if (write_through) g_datafile_flag = O_DSYNC;
        ts = make("DW", {{"/DATA/DW.DBF", 4, -1, 1}});
        ASSERT_NE(ts, nullptr);
        sp = ts->id;
        wb = start_sync_wb();
        ASSERT_TRUE(dw_start());
    }
    void TearDown() override {
        dw_stop();
        stop_sync_wb(wb);
        SpaceTest::TearDown();
    }

    // A heap block whose row reaches into the second half, changed in place as `how`
    // says; afterwards it is no longer cached.
    enum How { THROUGH, CHECKPOINT, WRITE_BACK, EVICTED };
    void write_version(int blk, uint8_t fill, How how) {
        Buffer* b = lock_space_buff(sp, blk, BUF_LATCH_X, BUF_NEW_BLK);
        ASSERT_NE(b, nullptr);
        blk_format(b->block, BLK_HEAP, 0, fill, true);
        std::string row(6000, char(fill));
        blk_insert_tup(b->block, row.data(), short(row.size()));
        if (how == THROUGH) {
            unlock_buff_wt(b, 1);
        } else if (how == EVICTED) {
            unlock_buff(b, 1, true);
            evict_all();
        } else {
            unlock_buff(b, 1, true);
            ASSERT_TRUE(how == CHECKPOINT ? flush_all_buffs_ok() : flush_space_buffs(ts));
        }
        yield_buff(sp, blk);
    }
    // The memory maintainer's eviction passes over every group until they take nothing,
    // their writes ended.
    static void evict_all() {
        for (int g = 0; g < buff_grp_num; g++)
            while (test_buff_evict_pass(g) > 0) {}
        EXPECT_TRUE(wait_wb_finish());
    }
    // Blocks first, first + 2, ... (n of them, cached) changed to change number base + i.
    void dirty_every_other(int first, int n, uint8_t base) {
        for (int i = 0; i < n; i++) {
            Buffer* b = lock_space_buff(sp, first + 2 * i, BUF_LATCH_X, 0);
            ASSERT_NE(b, nullptr);
            blk_format(b->block, BLK_HEAP, 0, uint8_t(base + i), true);
            unlock_buff(b, 1, true);
        }
    }
    // Blocks first, first + 2, ... (n of them) written through at change numbers 0x30 + i,
    // then cached and dirty at 0x70 + i; what their file holds meanwhile, block by block.
    std::vector<std::vector<uint8_t>> dirty_over_older(int first, int n) {
        std::vector<std::vector<uint8_t>> older(static_cast<size_t>(n));
        for (int i = 0; i < n; i++) {
            write_version(first + 2 * i, uint8_t(0x30 + i), THROUGH);
            older[size_t(i)] = file_bytes(first + 2 * i);
        }
        evict_all();
        dirty_every_other(first, n, 0x70);
        return older;
    }
    off_t at(int blk) const { return off_t(blk) * g_blk_size; }
    std::vector<uint8_t> file_bytes(int blk) {
        std::vector<uint8_t> v(static_cast<size_t>(g_blk_size), 0);
        EXPECT_EQ(pread(ts->files->fd, v.data(), v.size(), at(blk)), g_blk_size);
        return v;
    }
    void put_file_bytes(int blk, const std::vector<uint8_t>& v) {
        ASSERT_EQ(pwrite(ts->files->fd, v.data(), v.size(), at(blk)), g_blk_size);
    }
    // What a kill during the write of `newer` over `older` leaves: the first page new.
    static std::vector<uint8_t> torn(const std::vector<uint8_t>& newer, const std::vector<uint8_t>& older) {
        std::vector<uint8_t> t = older;
        std::copy(newer.begin(), newer.begin() + 4096, t.begin());
        return t;
    }
    // The block's change number as the pool reads it, or -1 when the read fails.
    int64_t read_change_no(int blk) {
        Buffer* b = lock_space_buff(sp, blk, BUF_LATCH_S, 0);
        if (!b) return -1;
        int64_t n = int64_t(blk_change_no(b->block));
        unlock_buff(b, 1, false);
        yield_buff(sp, blk);
        return n;
    }
    // The start's part: the area of the last life read, then this space put back.
    int restart_repair() {
        dw_stop();
        dw_load();
        int n = dw_repair_space(sp);
        EXPECT_TRUE(dw_start());
        return n;
    }
};

TEST_F(DblwrTest, ABlockTornByAKillIsPutBackWhicheverWayItWasWritten) {
    const struct {
        How how;
        const char* name;
    } cases[] = {{THROUGH, "written through"},
                 {CHECKPOINT, "checkpoint batch"},
                 {WRITE_BACK, "write-back request"},
                 {EVICTED, "evicted"}};
    int blk = int(MB / g_blk_size) + 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        blk++;
        write_version(blk, 0xAA, c.how);
        std::vector<uint8_t> older = file_bytes(blk);
        uint64_t before = test_dw_records();
        write_version(blk, 0xBB, c.how);
        EXPECT_GT(test_dw_records(), before);
        std::vector<uint8_t> newer = file_bytes(blk);
        put_file_bytes(blk, torn(newer, older));
        EXPECT_EQ(read_change_no(blk), -1);  // the torn block fails its check

        EXPECT_EQ(restart_repair(), 1);
        EXPECT_EQ(file_bytes(blk), newer);
        EXPECT_EQ(read_change_no(blk), 0xBB);
    }
    EXPECT_NE(trace().find("put back from the double-write area"), std::string::npos);
}

// Only the newest copy of a block may go back, and only over a block that fails its
// check: an intact block stays as it is even when an older copy is in the area, a block
// whose newest copy is itself damaged is left alone, and a new start's generation makes
// the copies of the last life void.
TEST_F(DblwrTest, OnlyTheNewestIntactCopyGoesBackAndOnlyOverABlockThatFailsItsCheck) {
    const int blk = int(MB / g_blk_size) + 10;
    write_version(blk, 0xA1, THROUGH);
    std::vector<uint8_t> older = file_bytes(blk);
    write_version(blk, 0xA2, THROUGH);
    std::vector<uint8_t> newer = file_bytes(blk);
    EXPECT_EQ(restart_repair(), 0);  // intact in place: nothing put back
    EXPECT_EQ(file_bytes(blk), newer);

    // The last life's copies are void after a start: a block torn now, with no write of
    // this life behind it, is not put back from them (it stays a media error).
    put_file_bytes(blk, torn(newer, older));
    EXPECT_EQ(restart_repair(), 0);
    put_file_bytes(blk, newer);

    // The newest copy damaged in the area (a kill while the area itself was written):
    // no older copy is taken in its place.
    write_version(blk, 0xA3, THROUGH);
    std::vector<uint8_t> third = file_bytes(blk);
    std::string area = root + "/DATA/DBLWRITE.DAT";
    int fd = open(area.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> all(static_cast<size_t>(g_blk_size) * 8);
    ASSERT_GT(pread(fd, all.data(), all.size(), 0), 0);
    // The first record of this life: its header in block 1 after the file's header,
    // its image in block 2.
    size_t img = size_t(g_blk_size) * 2;
    ASSERT_EQ(std::vector<uint8_t>(all.begin() + long(img), all.begin() + long(img) + g_blk_size), third);
    uint8_t flip = all[img + 5000] ^ 0x40;
    ASSERT_EQ(pwrite(fd, &flip, 1, off_t(img + 5000)), 1);
    close(fd);
    put_file_bytes(blk, torn(third, newer));
    EXPECT_EQ(restart_repair(), 0);
    EXPECT_EQ(read_change_no(blk), -1);
}

// Past its last slot the area turns round, after every write of the pass ended and its
// files were synced; copies written after the turn still put a torn block back, and the
// blocks of a temporary space take no copy.
TEST_F(DblwrTest, TheAreaTurnsRoundAndTemporaryBlocksTakeNoCopy) {
    const int first = int(MB / g_blk_size);
    for (int i = 0; i < 1100; i++) write_version(first + i % 200, uint8_t(i), THROUGH);
    EXPECT_EQ(test_dw_records(), 1100u);
    const int blk = first + 7;
    std::vector<uint8_t> older = file_bytes(blk);
    write_version(blk, 0xCC, CHECKPOINT);
    std::vector<uint8_t> newer = file_bytes(blk);
    put_file_bytes(blk, torn(newer, older));
    EXPECT_EQ(restart_repair(), 1);
    EXPECT_EQ(read_change_no(blk), 0xCC);

    Tablespace* tmp = make("DWTMP", {{"/TEMP/DWTMP.DBF", 2, -1, 1}}, SPACE_TEMP);
    ASSERT_NE(tmp, nullptr);
    uint64_t before = test_dw_records();
    Buffer* b = lock_space_buff(tmp->id, 3, BUF_LATCH_X, BUF_NEW_BLK);
    ASSERT_NE(b, nullptr);
    blk_format(b->block, BLK_HEAP, 0, 1, true);
    unlock_buff_wt(b, 1);
    yield_buff(tmp->id, 3);
    EXPECT_EQ(test_dw_records(), before);
}

// A failed write of the area fails the block's write, which stays dirty, and marks no
// space failed: the space is sound.
TEST_F(DblwrTest, AFailedAreaWriteFailsTheBlockWriteWithoutASpaceError) {
    const int blk = int(MB / g_blk_size) + 20;
    write_version(blk, 0x11, THROUGH);
    std::vector<uint8_t> kept = file_bytes(blk);
    Buffer* b = lock_space_buff(sp, blk, BUF_LATCH_X, 0);
    ASSERT_NE(b, nullptr);
    blk_format(b->block, BLK_HEAP, 0, 0x12, true);
    unlock_buff(b, 1, true);
    setenv("SV_FAULTS", "storage.dblwr.write:error", 1);
    init_fault_points();
    bool flushed = flush_all_buffs_ok();
    unsetenv("SV_FAULTS");
    init_fault_points();
    EXPECT_FALSE(flushed);
    EXPECT_EQ(file_bytes(blk), kept);
    EXPECT_FALSE(ts->media_err);
    EXPECT_NE(trace().find("double-write area write failed"), std::string::npos);
    EXPECT_TRUE(flush_all_buffs_ok());  // written once the area works again
    yield_buff(sp, blk);
    EXPECT_EQ(read_change_no(blk), 0x12);
}

// The dirty blocks one eviction pass takes leave their copies with one write of the
// area, a record each; blocks of one such write torn in place all go back, and a failed
// write of the area fails every block of it, which stay dirty and are written later.
TEST_F(DblwrTest, TheDirtyBlocksOfAnEvictionPassShareOneAreaWrite) {
    const int first = int(MB / g_blk_size) + 40;
    const int n = 6;
    std::vector<std::vector<uint8_t>> older(n), newer(n);
    for (int i = 0; i < n; i++) {
        write_version(first + 2 * i, uint8_t(0x30 + i), THROUGH);
        older[size_t(i)] = file_bytes(first + 2 * i);
    }
    auto dirty_all = [&](uint8_t base) { dirty_every_other(first, n, base); };
    evict_all();  // nothing else cached: each group's next pass takes its dirty blocks at once
    dirty_all(0x50);
    const uint64_t records = test_dw_records(), writes = test_dw_writes();
    evict_all();
    EXPECT_GE(test_dw_records() - records, uint64_t(n));
    // one write for each group holding some of them (one each before)
    EXPECT_LE(test_dw_writes() - writes, uint64_t(buff_grp_num));
    for (int i = 0; i < n; i++) {
        newer[size_t(i)] = file_bytes(first + 2 * i);
        put_file_bytes(first + 2 * i, torn(newer[size_t(i)], older[size_t(i)]));
    }
    EXPECT_EQ(restart_repair(), n);
    for (int i = 0; i < n; i++) EXPECT_EQ(read_change_no(first + 2 * i), 0x50 + i);

    evict_all();
    dirty_all(0x60);
    setenv("SV_FAULTS", "storage.dblwr.write:error", 1);
    init_fault_points();
    evict_all();
    unsetenv("SV_FAULTS");
    init_fault_points();
    EXPECT_FALSE(ts->media_err);
    for (int i = 0; i < n; i++) EXPECT_EQ(file_bytes(first + 2 * i), newer[size_t(i)]);  // nothing went in place
    EXPECT_TRUE(flush_all_buffs_ok());  // still dirty: written once the area works again
    for (int i = 0; i < n; i++) {
        yield_buff(sp, first + 2 * i);
        EXPECT_EQ(read_change_no(first + 2 * i), 0x60 + i);
    }
}

// Checks at each in-place write of a data file that the area already holds a record of
// that block with the very bytes written (the copy precedes the write, not just the restart).
struct CopyFirstCheck {
    ino_t data_ino = 0;
    std::string area;
    int space = 0;
    std::atomic<int> writes{0}, uncopied{0};
};
CopyFirstCheck* copy_check = nullptr;

ino_t inode_of(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

bool area_holds(int space, int64_t blk, const uint8_t* bytes) {
    const size_t B = size_t(g_blk_size);
    int fd = ::open(copy_check->area.c_str(), O_RDONLY);
    if (fd < 0) return false;
    std::vector<uint8_t> all(B * (1 + 1024));
    const ssize_t got = ::pread(fd, all.data(), all.size(), 0);
    ::close(fd);
    const size_t slots = got > 0 ? size_t(got) / B - 1 : 0;
    for (size_t s = 0; s < slots; s++) {
        const uint8_t* h = all.data() + (1 + s) * B;
        if (get_u32le(h) != 0x52445653 || int(get_u32le(h + 16)) != space) continue;
        const int64_t first = get_u32le(h + 20), n = get_u32le(h + 24);
        if (blk < first || blk >= first + n || s + 1 + size_t(blk - first) >= slots) continue;
        if (memcmp(h + B * size_t(1 + blk - first), bytes, B) == 0) return true;
    }
    return false;
}
ssize_t copy_checked_pwrite(int fd, const void* b, size_t n, off_t off) {
    if (inode_of(fd) == copy_check->data_ino) {
        for (size_t k = 0; k < n / size_t(g_blk_size); k++) {
            copy_check->writes++;
            if (!area_holds(copy_check->space, off / g_blk_size + int64_t(k),
                            static_cast<const uint8_t*>(b) + k * size_t(g_blk_size)))
                copy_check->uncopied++;
        }
    }
    return file_ops_default.pwrite(fd, b, n, off);
}
const FileOps copy_checked_file_ops = [] {
    FileOps o = file_ops_default;
    o.pwrite = copy_checked_pwrite;
    return o;
}();

// Blocks the buffer maintainer writes ahead of the eviction hand stay cached, and go in place
// only after their copies: each in-place write finds its copy in the area, and torn in place,
// each goes back.
TEST_F(DblwrTest, BlocksCleanedAheadOfTheHandTakeTheirCopiesFirst) {
    const int first = int(MB / g_blk_size) + 40;
    const int n = 6;
    const std::vector<std::vector<uint8_t>> older = dirty_over_older(first, n);
    const uint64_t records = test_dw_records();
    CopyFirstCheck check;
    check.data_ino = inode_of(ts->files->fd);
    check.area = root + "/DATA/DBLWRITE.DAT";
    check.space = sp;
    copy_check = &check;
    file_ops = &copy_checked_file_ops;
    int cleaned = 0;
    for (int g = 0; g < buff_grp_num; g++) cleaned += test_buff_clean_ahead(g);
    EXPECT_TRUE(wait_wb_finish());
    file_ops = &file_ops_default;
    copy_check = nullptr;
    EXPECT_GE(cleaned, n);  // (and whatever else the space left dirty)
    EXPECT_EQ(check.writes.load(), cleaned);
    EXPECT_EQ(check.uncopied.load(), 0);
    EXPECT_GE(test_dw_records() - records, uint64_t(n));
    for (int i = 0; i < n; i++) {
        Buffer* b = test_buff_cached(sp, first + 2 * i);
        ASSERT_NE(b, nullptr);
        EXPECT_FALSE(b->state & (BUF_DIRTY | BUF_WRITING | BUF_WRITE_DROP));
        put_file_bytes(first + 2 * i, torn(file_bytes(first + 2 * i), older[size_t(i)]));
        yield_buff(sp, first + 2 * i);
    }
    EXPECT_EQ(restart_repair(), n);
    for (int i = 0; i < n; i++) EXPECT_EQ(read_change_no(first + 2 * i), 0x70 + i);
}

// The memory maintainer writes the dirty victims of several passes of a group together: one
// write of the area for up to 64 of them, where each pass of ten wrote its own. Their copies
// still precede them, so blocks torn in place all go back.
TEST_F(DblwrTest, TheMaintainersPassesOverAGroupShareOneAreaWriteForTheirDirtyVictims) {
    const int first = int(MB / g_blk_size) + 40;
    const int n = 60;  // over four groups: some group holds more than one pass takes
    std::vector<std::vector<uint8_t>> older(n);
    for (int i = 0; i < n; i++) {
        write_version(first + 2 * i, uint8_t(i), THROUGH);
        older[size_t(i)] = file_bytes(first + 2 * i);
    }
    auto dirty_all = [&](uint8_t base) { dirty_every_other(first, n, base); };
    evict_all();
    dirty_all(0x40);
    uint64_t writes = test_dw_writes();
    evict_all();  // pass by pass, each with its own write
    const uint64_t by_pass = test_dw_writes() - writes;
    EXPECT_GT(by_pass, uint64_t(buff_grp_num));
    dirty_all(0x80);
    const uint64_t records = test_dw_records();
    writes = test_dw_writes();
    // Each group's in-place writes end before the next group's eviction: requests still
    // queued would split its victims over two area writes.
    for (int g = 0; g < buff_grp_num; g++) {
        EXPECT_GT(test_buff_evict_group(g), 0);
        EXPECT_TRUE(wait_wb_finish());
    }
    EXPECT_EQ(test_dw_records() - records, uint64_t(n));
    EXPECT_LE(test_dw_writes() - writes, uint64_t(buff_grp_num));
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(test_buff_cached(sp, first + 2 * i), nullptr);
        put_file_bytes(first + 2 * i, torn(file_bytes(first + 2 * i), older[size_t(i)]));
    }
    EXPECT_EQ(restart_repair(), n);
    for (int i = 0; i < n; i++) EXPECT_EQ(read_change_no(first + 2 * i), 0x80 + i);
}

// What a power loss may take: watches the data file and the area through the file table.
// An in-place write through a descriptor without O_DSYNC stays at risk until an fdatasync
// of the file (through any of its descriptors); the newest record of the area that holds
// its block guards it, and overwriting that record while the block's in-place write is
// still at risk is a violation: a block torn then would have no copy to come back from.
// (An older record of the block may go: the start takes the newest.)
struct PowerLossWatch {
    std::mutex m;
    ino_t data_ino = 0, area_ino = 0;
    std::set<int64_t> at_risk;  // data blocks written since the file's last sync
    std::map<int64_t, std::pair<int64_t, int64_t>> guards;  // area slot -> (block, record)
    std::map<int64_t, int64_t> newest;                      // block -> its newest record
    int64_t records = 0;
    int violations = 0, unsynced_writes = 0, dsync_writes = 0, area_writes = 0;
};
PowerLossWatch* watch = nullptr;

ino_t ino_of(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_ino : 0;
}
ssize_t watched_pwrite(int fd, const void* b, size_t n, off_t off) {
    if (ino_of(fd) == watch->data_ino) {
        const bool dsync = (fcntl(fd, F_GETFL) & O_DSYNC) != 0;
        std::lock_guard<std::mutex> g(watch->m);
        for (int64_t blk = off / g_blk_size; blk * g_blk_size < int64_t(off + off_t(n)); blk++) {
            if (dsync) watch->at_risk.erase(blk);
            else watch->at_risk.insert(blk);
        }
        (dsync ? watch->dsync_writes : watch->unsynced_writes)++;
    }
    return file_ops_default.pwrite(fd, b, n, off);
}
ssize_t watched_pwritev(int fd, const iovec* v, int n, off_t off) {
    if (ino_of(fd) == watch->area_ino) {
        std::lock_guard<std::mutex> g(watch->m);
        watch->area_writes++;
        int64_t slot = off / g_blk_size - 1;
        // The records of the write: a header block (its block number at 20) and its images.
        for (int i = 0; i + 1 < n; i += 2) {
            const int64_t blk = get_u32le(static_cast<const uint8_t*>(v[i].iov_base) + 20);
            const int64_t len = 1 + int64_t(v[i + 1].iov_len) / g_blk_size;
            const int64_t rec = ++watch->records;
            for (int64_t s = slot; s < slot + len; s++) {
                auto old = watch->guards.find(s);
                if (old != watch->guards.end()) {
                    const auto [oblk, orec] = old->second;
                    if (watch->at_risk.count(oblk) && watch->newest[oblk] == orec) watch->violations++;
                }
                watch->guards[s] = {blk, rec};
            }
            watch->newest[blk] = rec;
            slot += len;
        }
    }
    return file_ops_default.pwritev(fd, v, n, off);
}
int watched_fdatasync(int fd) {
    int rc = file_ops_default.fdatasync(fd);
    if (rc == 0 && ino_of(fd) == watch->data_ino) {
        std::lock_guard<std::mutex> g(watch->m);
        watch->at_risk.clear();
    }
    return rc;
}
const FileOps watched_file_ops = [] {
    FileOps o = file_ops_default;
    o.pwrite = watched_pwrite;
    o.pwritev = watched_pwritev;
    o.fdatasync = watched_fdatasync;
    return o;
}();

// A data file opened for write-through (O_DSYNC), as "datafile_write_through" opens them.
struct DblwrWriteBackTest : DblwrTest {
    PowerLossWatch w;
    void SetUp() override {
        write_through = true;
        DblwrTest::SetUp();
        if (HasFatalFailure()) return;
        w.data_ino = ino_of(ts->files->fd);
        std::string area = root + "/DATA/DBLWRITE.DAT";
        struct stat st;
        ASSERT_EQ(stat(area.c_str(), &st), 0);
        w.area_ino = st.st_ino;
        watch = &w;
        file_ops = &watched_file_ops;
    }
    void TearDown() override {
        file_ops = &file_ops_default;
        watch = nullptr;
        DblwrTest::TearDown();
    }
    void dirty(int blk, uint8_t fill) {
        Buffer* b = lock_space_buff(sp, blk, BUF_LATCH_X, BUF_NEW_BLK);
        ASSERT_NE(b, nullptr);
        blk_format(b->block, BLK_HEAP, 0, fill, true);
        unlock_buff(b, 1, true);
    }
    size_t at_risk() {
        std::lock_guard<std::mutex> g(w.m);
        return w.at_risk.size();
    }
};

// Write-back (eviction, flushes, checkpoints) writes through the file's descriptor without
// O_DSYNC, a written-through block through the O_DSYNC one; whatever went in place that
// way is synced before a flush or checkpoint returns, and before the area's ring turns
// over the records that guard it.
TEST_F(DblwrWriteBackTest, WrittenBackBlocksAreSyncedBeforeTheirCopiesGoOrAFlushReturns) {
    DataFile* f = ts->files;
    ASSERT_NE(f->wb_fd, f->fd);
    EXPECT_NE(fcntl(f->fd, F_GETFL) & O_DSYNC, 0);
    EXPECT_EQ(fcntl(f->wb_fd, F_GETFL) & O_DSYNC, 0);
    const int first = int(MB / g_blk_size);

    // Eviction passes: many passes of dirty blocks, more records than the ring holds.
    for (int round = 0; round < 70; round++) {
        for (int i = 0; i < 10; i++) dirty(first + (round * 10 + i) % 300, uint8_t(round));
        evict_all();
    }
    EXPECT_GT(w.unsynced_writes, 600);
    EXPECT_EQ(w.dsync_writes, 0);
    EXPECT_GT(test_dw_records(), 1024u / 2);  // the ring turned
    EXPECT_EQ(w.violations, 0);
    EXPECT_GT(at_risk(), 0u);  // the last pass is still unsynced: no flush per block

    // Flushes and checkpoints sync what they wrote and what eviction left at risk.
    struct {
        const char* name;
        bool (*flush)(DblwrWriteBackTest*);
    } flushes[] = {
        {"checkpoint", [](DblwrWriteBackTest*) { return flush_all_buffs_ok(); }},
        {"space flush", [](DblwrWriteBackTest* t) { return flush_space_buffs(t->ts); }},
        {"chunk flush", [](DblwrWriteBackTest* t) { return flush_chunk_buffs(t->sp, 1); }},
    };
    for (const auto& c : flushes) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 4; i++) dirty(first + 2 * i, uint8_t(0x70 + i));
        evict_all();
        for (int i = 0; i < 4; i++) dirty(first + 2 * i + 1, uint8_t(0x80 + i));
        EXPECT_GT(at_risk(), 0u);
        EXPECT_TRUE(c.flush(this));
        EXPECT_EQ(at_risk(), 0u);
    }

    // A written-through block goes through the O_DSYNC descriptor.
    const int unsynced = w.unsynced_writes;
    write_version(first + 310, 0x99, THROUGH);
    EXPECT_EQ(w.unsynced_writes, unsynced);
    EXPECT_GT(w.dsync_writes, 0);
    EXPECT_EQ(w.violations, 0);
}

// A write-through group's block evicted before the group's end was written back without
// O_DSYNC: the end syncs its file, so the group leaves its blocks on disk as writes
// through would.
TEST_F(DblwrWriteBackTest, AGroupsBlockEvictedBeforeTheEndIsSyncedAtTheEnd) {
    const int blk = int(MB / g_blk_size) + 30;
    buff_wt_group_begin();
    Buffer* b = lock_space_buff(sp, blk, BUF_LATCH_X, BUF_NEW_BLK);
    ASSERT_NE(b, nullptr);
    blk_format(b->block, BLK_HEAP, 0, 0x42, true);
    unlock_buff_wt_grouped(b, 1);
    evict_all();
    EXPECT_GT(at_risk(), 0u);
    buff_wt_group_end();
    EXPECT_EQ(at_risk(), 0u);
    EXPECT_EQ(read_change_no(blk), 0x42);
}

}  // namespace

namespace {

// Holds every fdatasync of the area's data files at a gate the test opens.
struct SyncGate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int waiting = 0;
} *sync_gate = nullptr;
int gated_fdatasync(int fd) {
    {
        std::unique_lock<std::mutex> l(sync_gate->m);
        sync_gate->waiting++;
        sync_gate->cv.notify_all();
        sync_gate->cv.wait(l, [] { return sync_gate->open; });
        sync_gate->waiting--;
    }
    return file_ops_default.fdatasync(fd);
}
const FileOps gated_file_ops = [] {
    FileOps o = file_ops_default;
    o.fdatasync = gated_fdatasync;
    return o;
}();

}  // namespace

// A write-back batch whose copies turn the ring queues its in-place writes and hands the
// sync of the half it left to the syncer: its writes reach the file and the eviction pass
// returns while that sync is still held up; the half is not reused before the sync ends.
TEST_F(DblwrTest, ABatchThatTurnsTheRingIsNotHeldInTheSyncOfTheHalfItLeft) {
    const int first = int(MB / g_blk_size) + 40;
    const int n = 6;
    const std::vector<std::vector<uint8_t>> older = dirty_over_older(first, n);
    // A fresh ring filled up to one slot short of its first half's end.
    dw_stop();
    ASSERT_TRUE(dw_start());
    const int fd = ts->files->fd;
    std::vector<uint8_t> run(size_t(DW_MAX_RUN) * size_t(g_blk_size), 0x5A);
    for (int len : {DW_MAX_RUN, 1024 / 2 - 1 - (1 + DW_MAX_RUN) - 1}) {
        DwStage st = dw_stage(sp, first + 100, fd, run.data(), len);
        ASSERT_TRUE(dw_staged(st));
        dw_written(st);
    }
    SyncGate gate;
    sync_gate = &gate;
    file_ops = &gated_file_ops;
    std::atomic<bool> evicted{false};
    std::thread evictor([&] {
        for (int g = 0; g < buff_grp_num; g++)
            while (test_buff_evict_pass(g) > 0) {}
        evicted = true;
    });
    auto in_place = [&] {
        int k = 0;
        for (int i = 0; i < n; i++) k += file_bytes(first + 2 * i) != older[size_t(i)];
        return k;
    };
    auto wait_until = [&](auto cond) {
        for (int i = 0; i < 5000 && !cond(); i++) usleep(1000);
        return cond();
    };
    EXPECT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> l(gate.m);
        return gate.waiting == 1;
    }));
    EXPECT_TRUE(wait_until([&] { return in_place() > 0; }));
    // The evictor is done while the sync it handed over is still held at the gate.
    EXPECT_TRUE(wait_until([&] { return evicted.load(); }));
    {
        std::lock_guard<std::mutex> l(gate.m);
        EXPECT_EQ(gate.waiting, 1);
    }
    // The half left may not be reused: a stager that fills the new half waits for the sync.
    std::atomic<bool> lapped{false};
    std::thread lapper([&] {
        for (int i = 0; i < 3; i++) {
            DwStage st = dw_stage(sp, first + 100, fd, run.data(), DW_MAX_RUN);
            EXPECT_TRUE(dw_staged(st));
            dw_written(st);
        }
        lapped = true;
    });
    usleep(20000);
    EXPECT_FALSE(lapped.load());
    {
        std::lock_guard<std::mutex> l(gate.m);
        gate.open = true;
    }
    gate.cv.notify_all();
    evictor.join();
    lapper.join();
    EXPECT_TRUE(lapped.load());
    file_ops = &file_ops_default;
    sync_gate = nullptr;
    EXPECT_TRUE(wait_wb_finish());
    EXPECT_EQ(in_place(), n);
}

// The turn of the ring syncs the pass of the half it leaves while others stage into the
// other half; only a stager that finds that half full too waits for the sync.
TEST_F(DblwrTest, StagingGoesOnIntoTheOtherHalfWhileATurnSyncsTheHalfItLeft) {
    SyncGate gate;
    sync_gate = &gate;
    file_ops = &gated_file_ops;
    const int fd = ts->files->fd;
    std::vector<uint8_t> run(size_t(DW_MAX_RUN) * size_t(g_blk_size), 0x5A);
    const int first = int(MB / g_blk_size);
    auto stage = [&](int blk, int n) {
        DwStage st = dw_stage(sp, blk, fd, run.data(), n);
        EXPECT_TRUE(dw_staged(st));
        dw_written(st);
    };
    struct Reopen {
        SyncGate& g;
        ~Reopen() {
            {
                std::lock_guard<std::mutex> l(g.m);
                g.open = true;
            }
            g.cv.notify_all();
            file_ops = &file_ops_default;
        }
    } reopen{gate};
    // Longest records until one turns the ring: its stager then waits in the sync.
    std::atomic<int> staged{0};
    std::thread turner([&] {
        for (int i = 0; i < 8; i++) {
            stage(first, DW_MAX_RUN);
            staged++;
        }
    });
    auto wait_until = [&](auto cond) {
        for (int i = 0; i < 5000 && !cond(); i++) usleep(1000);
        return cond();
    };
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> l(gate.m);
        return gate.waiting == 1;
    }));
    const int before = staged.load();
    // A small record goes into the new half at once.
    std::atomic<bool> small_done{false};
    std::thread small([&] {
        stage(first + 300, 2);
        small_done = true;
    });
    EXPECT_TRUE(wait_until([&] { return small_done.load(); }));
    // A record the new half has no room for waits for the sync of the half left.
    EXPECT_EQ(staged.load(), before);
    std::atomic<bool> big_done{false};
    std::thread big([&] {
        stage(first + 400, DW_MAX_RUN);
        big_done = true;
    });
    usleep(20000);
    EXPECT_FALSE(big_done.load());
    {
        std::lock_guard<std::mutex> l(gate.m);
        gate.open = true;
    }
    gate.cv.notify_all();
    small.join();
    big.join();
    turner.join();
    EXPECT_TRUE(big_done.load());
    EXPECT_EQ(staged.load(), 8);
    EXPECT_EQ(test_dw_records(), 10u);
}
