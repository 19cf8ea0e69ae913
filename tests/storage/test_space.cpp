// test_space.cpp: tablespaces over real files and the real buffer pool: chunk counts and
// bitmap formatting, round-robin hand-out and reuse, growth ahead of need, the partial
// bitmap byte, double frees, short block I/O, the creation errors, the temporary space
// reset at start, bitmaps rebuilt under the space mutex, appliers, checks, views and the
// datafile.ini reader.
#include "space_fixture.h"

#include "core/base/cluster_facts.h"
#include "core/os/file_io_test_hooks.h"
#include "core/threads/thd_entry.h"
#include "txn/lock/lock.h"

namespace {

int alloc_in(Tablespace* ts) {
    int sp = ts->id;
    return alloc_chunk(ts->kind == SPACE_TEMP ? 1 : 0, sp);
}

// The page bytes of bitmap block blk (a copy).
std::vector<uint8_t> bmp_bytes(Tablespace* ts, int blk) {
    Buffer* b = bmp_latch(ts, blk, BUF_LATCH_S, false);
    std::vector<uint8_t> v(reinterpret_cast<uint8_t*>(b->block), reinterpret_cast<uint8_t*>(b->block) + g_blk_size);
    bmp_release(b);
    return v;
}

TEST_F(SpaceTest, A256MbSpaceHas32UnitsAnd31FreeAndHandsOut123ThenReusesTwo) {
    set_chunk_mb(8);
    Tablespace* ts = make("D256", {{"/DATA/D256.DBF", 256, 256, 64}});
    ASSERT_NE(ts, nullptr);
    EXPECT_EQ(ts->id, FIRST_LOCAL_SPACE_ID);
    EXPECT_EQ(ts->total_chunks, 32);
    EXPECT_EQ(ts->free_chunks, 31);
    EXPECT_EQ(ts->bmp[0].units, 32);
    EXPECT_EQ(ts->bmp[0].free, 31);
    for (int i = 1; i < 1024; i++) ASSERT_EQ(ts->bmp[i].units, 0) << i;
    std::vector<uint8_t> p = bmp_bytes(ts, 0);
    EXPECT_EQ(get_u32le(p.data() + BMP_OFF_UNITS), 32u);
    EXPECT_EQ(get_u32le(p.data() + BMP_OFF_FREE), 31u);
    EXPECT_EQ(p[BMP_OFF_BITS], 1);  // chunk 0 holds the bitmaps
    EXPECT_TRUE(is_used_unit(ts, 0));

    EXPECT_EQ(alloc_in(ts), 1);
    EXPECT_EQ(alloc_in(ts), 2);
    EXPECT_EQ(alloc_in(ts), 3);
    EXPECT_EQ(ts->free_chunks, 28);
    free_chunk(ts->id, 2);
    EXPECT_FALSE(is_used_unit(ts, 2));
    EXPECT_EQ(ts->free_chunks, 29);
    EXPECT_EQ(alloc_in(ts), 2);
    EXPECT_EQ(alloc_in(ts), 4);
    // Every change raised the block's change number (format, chunk 0, five hand-outs, one free).
    EXPECT_EQ(get_u64le(bmp_bytes(ts, 0).data()), 7u);
}

TEST_F(SpaceTest, DoubleFreeIsTracedAndLeavesTheCountsAlone) {
    Tablespace* ts = make("DF", {{"/DATA/DF.DBF", 16, 16, 1}});
    ASSERT_EQ(alloc_in(ts), 1);
    ASSERT_EQ(alloc_in(ts), 2);
    free_chunk(ts->id, 2);
    int free_after = ts->free_chunks;
    uint32_t page_free = get_u32le(bmp_bytes(ts, 0).data() + BMP_OFF_FREE);
    for (int chunk : {2, 0, 9, 16, -1}) {
        free_chunk(ts->id, chunk);
        EXPECT_EQ(ts->free_chunks, free_after) << chunk;
        EXPECT_EQ(get_u32le(bmp_bytes(ts, 0).data() + BMP_OFF_FREE), page_free) << chunk;
    }
    EXPECT_TRUE(is_used_unit(ts, 0));
    EXPECT_NE(trace().find("BmpErr"), std::string::npos);
    // The chunk is handed out once more, not twice.
    EXPECT_EQ(alloc_in(ts), 2);
    EXPECT_EQ(alloc_in(ts), 3);
}

// A bitmap change is recorded only under the exclusive latch that keeps its block from
// being written before its redo item; under a shared latch the process ends.
TEST_F(SpaceTest, ChangeRecordedUnderASharedLatchEndsTheProcess) {
    Tablespace* ts = make("SX", {{"/DATA/SX.DBF", 16, 16, 1}});
    ASSERT_NE(ts, nullptr);
    Buffer* b = bmp_latch(ts, 0, BUF_LATCH_S, false);
    EXPECT_DEATH(bmp_set_xpos(b, 1), "assertion failed: buff_latched_x\\(b\\)");
    bmp_release(b);
}

// Growth rebuilds the bitmaps and counts under the space's mutex; without it an
// allocation could see the new size with the old bitmaps, so the process ends. Both
// ways in: a growth step, and the rebuild a file added or resized calls for.
TEST_F(SpaceTest, GrowthWithoutTheSpaceMutexEndsTheProcess) {
    Tablespace* ts = make("GM", {{"/DATA/GM.DBF", 16, -1, 4}});
    ASSERT_NE(ts, nullptr);
    EXPECT_DEATH(append_data_space(ts), "assertion failed: space_mutex_held\\(ts\\)");
    EXPECT_DEATH(rebuild_space_bitmaps(ts), "assertion failed: space_mutex_held\\(ts\\)");
    MutexGuard m(&ts->mutex);
    EXPECT_TRUE(append_data_space(ts));
}

TEST_F(SpaceTest, GrowsBeforeTheAllocationThatFindsEightFree) {
    Tablespace* ts = make("G", {{"/DATA/G.DBF", 16, -1, 4}});
    ASSERT_EQ(ts->free_chunks, 15);
    for (int i = 1; i <= 7; i++) ASSERT_EQ(alloc_in(ts), i);
    EXPECT_EQ(ts->free_chunks, 8);
    EXPECT_EQ(ts->total_chunks, 16);
    EXPECT_EQ(alloc_in(ts), 8);
    EXPECT_EQ(ts->total_chunks, 20);
    EXPECT_EQ(ts->free_chunks, 11);
    EXPECT_EQ(size_of("/DATA/G.DBF"), 20 * MB);
    EXPECT_EQ(ts->bmp[0].units, 20);
    EXPECT_EQ(get_u32le(bmp_bytes(ts, 0).data() + BMP_OFF_UNITS), 20u);
}

TEST_F(SpaceTest, FullSpacesFailOverThenAnswerZero) {
    Tablespace* a = make("FA", {{"/DATA/FA.DBF", 16, 16, 1}});
    for (int i = 1; i <= 7; i++) ASSERT_EQ(alloc_in(a), i);
    // Eight free chunks and no room to grow: a given space gives nothing more.
    EXPECT_EQ(alloc_in(a), 0);
    EXPECT_EQ(a->free_chunks, 8);
    Tablespace* b = make("FB", {{"/DATA/FB.DBF", 16, 16, 1}});
    // Any data space: the full one is passed over for the next one.
    for (int i = 0; i < 3; i++) {
        int sp = 0;
        EXPECT_EQ(alloc_chunk(0, sp), i + 1);
        EXPECT_EQ(sp, b->id);
    }
    for (int i = 4; i <= 7; i++) ASSERT_EQ(alloc_in(b), i);
    int sp = 0;
    EXPECT_EQ(alloc_chunk(0, sp), 0);
    // No temporary space at all.
    sp = 0;
    EXPECT_EQ(alloc_chunk(1, sp), 0);
}

TEST_F(SpaceTest, AutoExtendAddsAFileBehindAFullOne) {
    g_auto_extend_dfile = true;
    Tablespace* ts = make("AX", {{"/DATA/AX.DBF", 12, 12, 4}});
    for (int i = 1; i <= 3; i++) ASSERT_EQ(alloc_in(ts), i);
    EXPECT_EQ(ts->free_chunks, 8);
    EXPECT_EQ(alloc_in(ts), 4);
    EXPECT_EQ(ts->file_num, 2);
    EXPECT_EQ(ts->total_chunks, 16);
    EXPECT_EQ(size_of("/DATA/DATA1_EXT2.DBF"), 4 * MB);
    EXPECT_EQ(ts->files->next->max_size, 12 * MB);
    EXPECT_EQ(get_tablespace_id("/DATA/DATA1_EXT2.DBF"), ts->id);
}

TEST_F(SpaceTest, TemporarySpaceAtItsLimitIsNotGrown) {
    int saved = g_max_temp_size;
    g_max_temp_size = 16;
    Tablespace* a = make("TA", {{"/TEMP/TA.DBF", 16, -1, 4}}, SPACE_TEMP);
    Tablespace* b = make("TB", {{"/TEMP/TB.DBF", 16, -1, 4}}, SPACE_TEMP);
    for (int i = 1; i <= 7; i++) ASSERT_EQ(alloc_in(a), i);
    EXPECT_EQ(alloc_in(a), 0);
    EXPECT_EQ(a->total_chunks, 16);
    EXPECT_NE(trace().find("append temp dataspace failed,temp dataspace /TEMP/TA.DBF size 16M exceed 16M"),
              std::string::npos);
    // Any temporary space: the full one is passed over.
    int sp = 0;
    EXPECT_EQ(alloc_chunk(1, sp), 1);
    EXPECT_EQ(sp, b->id);
    g_max_temp_size = saved;
}

TEST_F(SpaceTest, PartialBitmapByteIsHandedOutOnlyOnceTheSpaceHas104Chunks) {
    Tablespace* fixed = make("P100", {{"/DATA/P100.DBF", 100, 100, 4}});
    std::vector<int> got;
    for (int c; (c = alloc_in(fixed)) != 0;) got.push_back(c);
    ASSERT_EQ(got.size(), 91u);
    EXPECT_EQ(got.front(), 1);
    EXPECT_EQ(got.back(), 91);
    std::vector<uint8_t> p = bmp_bytes(fixed, 0);
    EXPECT_EQ(p[BMP_OFF_BITS + 12] & 0x0F, 0);  // chunks 96-99, the partial byte

    Tablespace* grows = make("P104", {{"/DATA/P104.DBF", 100, -1, 4}});
    std::set<int> seen;
    bool partial_early = false;
    for (int i = 0; i < 110; i++) {
        int c = alloc_in(grows);
        ASSERT_GT(c, 0);
        ASSERT_TRUE(seen.insert(c).second) << "handed out twice: " << c;
        if (c >= 96 && c <= 99 && grows->total_chunks < 104) partial_early = true;
    }
    EXPECT_FALSE(partial_early);
    for (int c = 96; c <= 99; c++) EXPECT_TRUE(seen.count(c)) << c;
}

TEST_F(SpaceTest, BlockIoShortTransfersFail) {
    Tablespace* ts = make("IO", {{"/DATA/IO.DBF", 2, 2, 1}});
    std::vector<char> blk(static_cast<size_t>(g_blk_size), 'x');
    int last = int(2 * MB / g_blk_size) - 1;
    EXPECT_TRUE(write_blk(ts->id, last, blk.data(), g_blk_size));
    std::vector<char> back(static_cast<size_t>(g_blk_size));
    EXPECT_TRUE(read_blk(ts->id, last, back.data(), g_blk_size));
    EXPECT_EQ(back, blk);
    // Past the files, or an unknown or failed space: false and no trace.
    EXPECT_FALSE(read_blk(ts->id, last + 1, back.data(), g_blk_size));
    EXPECT_FALSE(write_blk(ts->id, last + 1, blk.data(), g_blk_size));
    EXPECT_FALSE(read_blk(999, 0, back.data(), g_blk_size));
    int fd = 0;
    EXPECT_EQ(get_blk_fpos(ts->id, last, fd), int64_t(last) * g_blk_size);
    EXPECT_EQ(fd, ts->files->fd);
    EXPECT_EQ(get_blk_fpos(ts->id, last + 1, fd), 0);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(trace().find("IO_ERR"), std::string::npos);

    // A write cut short by the file-size limit is a failure, never a success, and the
    // fault goes to the system maintainer as an event.
    int events = test_event_queue_len();
    struct rlimit old_lim, lim;
    getrlimit(RLIMIT_FSIZE, &old_lim);
    sighandler_t old_sig = signal(SIGXFSZ, SIG_IGN);
    lim = old_lim;
    lim.rlim_cur = rlim_t(int64_t(last) * g_blk_size + 100);
    setrlimit(RLIMIT_FSIZE, &lim);
    bool wrote = write_blk(ts->id, last, blk.data(), g_blk_size);
    setrlimit(RLIMIT_FSIZE, &old_lim);
    signal(SIGXFSZ, old_sig);
    EXPECT_FALSE(wrote);
    EXPECT_NE(trace().find("write error(size:8192)space:" + std::to_string(ts->id)), std::string::npos);
    EXPECT_EQ(test_event_queue_len(), events + 1);

    // A write that finds no room on the disk fails too, but a full disk is no damage: no
    // event (which would mark the space failed), one trace saying so.
    test_file_fault_arm(FileFault{ts->files->path, FILE_OP_WRITE, 1, 0, ENOSPC});
    EXPECT_FALSE(write_blk(ts->id, last - 1, blk.data(), g_blk_size));
    test_file_fault_clear();
    EXPECT_EQ(test_event_queue_len(), events + 1);
    EXPECT_NE(trace().find("no room on the disk for a block write(space:" + std::to_string(ts->id)), std::string::npos);

    // A read that returns fewer bytes than asked (the file shrank under the space).
    ASSERT_EQ(ftruncate(ts->files->fd, int64_t(last) * g_blk_size + 100), 0);
    EXPECT_FALSE(read_blk(ts->id, last, back.data(), g_blk_size));
    EXPECT_NE(trace().find("read error(size:8192,ret:100)"), std::string::npos);
    EXPECT_EQ(test_event_queue_len(), events + 2);
}

TEST_F(SpaceTest, CreationErrors) {
    // Growable files must come last; the right order succeeds.
    EXPECT_EQ(catch_ex([] {
                  make("E1", {{"/DATA/E1a.DBF", 2, -1, 1}, {"/DATA/E1b.DBF", 4, 4, 1}});
              }).number,
              ERR_LAST_FILE);
    EXPECT_NE(make("E1", {{"/DATA/E1b.DBF", 4, 4, 1}, {"/DATA/E1a.DBF", 2, -1, 1}}), nullptr);
    EXPECT_EQ(catch_ex([] {
                  make("E2", {{"/DATA/E2.DBF", 8, 4, 1}, {"/DATA/E2b.DBF", 2, -1, 1}});
              }).number,
              ERR_FILE_MAX_BELOW_INIT);
    EXPECT_EQ(catch_ex([] { make("e1", {{"/DATA/E3.DBF", 2, -1, 1}}); }).number, ERR_SPACE_EXIST);
    EXPECT_FALSE(exists("/DATA/E3.DBF"));
    g_cata_case_sensitive = true;
    EXPECT_NE(make("e1", {{"/DATA/E3.DBF", 2, -1, 1}}), nullptr);
    g_cata_case_sensitive = false;
    // A file that exists: the files made before it are removed again, no record is left.
    { std::ofstream(root + "/DATA/TAKEN.DBF") << "x"; }
    int before = all_space_num;
    EXPECT_EQ(catch_ex([] {
                  make("E4", {{"/DATA/E4a.DBF", 2, 2, 1}, {"/DATA/E4b.DBF", 2, 2, 1}, {"/DATA/TAKEN.DBF", 2, -1, 1}});
              }).number,
              ERR_FILE_EXIST);
    EXPECT_FALSE(exists("/DATA/E4a.DBF"));
    EXPECT_FALSE(exists("/DATA/E4b.DBF"));
    EXPECT_EQ(all_space_num, before);
    EXPECT_EQ(find_tablespace("E4"), nullptr);
    // A path outside the mounts.
    EXPECT_EQ(catch_ex([] { make("E5", {{"/DATA/../x.DBF", 2, -1, 1}}); }).number, ERR_PATH);
    EXPECT_EQ(catch_ex([] { make("E5", {{"/elsewhere/x.DBF", 2, -1, 1}}); }).number, ERR_PATH);

    // Kind limits: the 33rd data space and the 33rd temporary space.
    while (data_space_num < MAX_DATA_SPACES) {
        std::string n = std::to_string(data_space_num);
        make(("L" + n).c_str(), {{("/DATA/L" + n + ".DBF").c_str(), 1, -1, 1}});
    }
    EXPECT_EQ(catch_ex([] { make("L33", {{"/DATA/L33.DBF", 1, -1, 1}}); }).number, ERR_TOO_MANY_DATA_SPACES);
    EXPECT_FALSE(exists("/DATA/L33.DBF"));
    while (temp_space_num < MAX_TEMP_SPACES) {
        std::string n = std::to_string(temp_space_num);
        make(("T" + n).c_str(), {{("/TEMP/T" + n + ".DBF").c_str(), 1, -1, 1}}, SPACE_TEMP);
    }
    EXPECT_EQ(catch_ex([] {
                  make("T33", {{"/TEMP/T33.DBF", 1, -1, 1}}, SPACE_TEMP);
              }).number,
              ERR_TOO_MANY_TEMP_SPACES);
}

TEST_F(SpaceTest, AddAndChangeFileErrors) {
    make("U", {{"/DATA/U1.DBF", 2, -1, 1}});
    TFile want{const_cast<char*>("/DATA/U2.DBF"), -1, 2 * MB, MB};
    // The last file can still grow.
    EXPECT_EQ(catch_ex([&] { add_space_file("U", &want); }).number, ERR_LAST_FILE);
    EXPECT_FALSE(exists("/DATA/U2.DBF"));
    EXPECT_EQ(catch_ex([&] { add_space_file("NOPE", &want); }).number, ERR_SPACE_NO_EXIST);

    Tablespace* ts = make("C", {{"/DATA/C1.DBF", 2, 2, 1}, {"/DATA/C2.DBF", 2, 2, 1}});
    TFile third{const_cast<char*>("/DATA/C3.DBF"), -1, 2 * MB, MB};
    EXPECT_TRUE(add_space_file("c", &third));
    EXPECT_EQ(ts->file_num, 3);
    EXPECT_EQ(size_of("/DATA/C3.DBF"), 2 * MB);
    EXPECT_EQ(ts->total_chunks, 6);
    TFile second{const_cast<char*>("/DATA/C2.DBF"), 8 * MB, 4 * MB, MB};
    EXPECT_EQ(catch_ex([&] { chg_space_file_attr("C", &second); }).number, ERR_MODI_FILE_SIZE);
    TFile other{const_cast<char*>("/DATA/U1.DBF"), 8 * MB, 4 * MB, MB};
    EXPECT_EQ(catch_ex([&] { chg_space_file_attr("C", &other); }).number, ERR_DFILE_NOT_EXIST);
    TFile last{const_cast<char*>("/DATA/C3.DBF"), -1, 4 * MB, MB};
    EXPECT_TRUE(chg_space_file_attr("C", &last));
    EXPECT_EQ(ts->total_chunks, 8);
    EXPECT_EQ(ts->free_chunks, 7);
    EXPECT_EQ(size_of("/DATA/C3.DBF"), 4 * MB);
    // The control file holds both spaces with their files.
    EXPECT_EQ(get_tablespace_id("/DATA/C3.DBF"), ts->id);
    EXPECT_EQ(get_tablespace_id("/DATA/c3.DBF"), -1);
}

TEST_F(SpaceTest, BitmapsRebuiltUnderTheSpaceMutexWhileAllocating) {
    Tablespace* ts = make("R", {{"/DATA/R.DBF", 64, -1, 1}});
    std::atomic<bool> stop{false};
    std::atomic<int> handed{0};
    std::thread t([&] {
        Thd* thd = thd_create(9, 64 * 1024, true);
        while (!stop) {
            int sp = ts->id;
            if (alloc_chunk(0, sp) > 0) handed++;
        }
        thd_destroy(thd);
    });
    for (int mb = 72; mb <= 200; mb += 8) {
        TFile grow{const_cast<char*>("/DATA/R.DBF"), -1, int64_t(mb) * MB, MB};
        chg_space_file_attr("R", &grow);
    }
    stop = true;
    t.join();
    EXPECT_GT(handed.load(), 0);
    int sum = 0;
    for (int i = 0; i < space_cpb(); i++) sum += ts->bmp[i].free;
    EXPECT_EQ(sum, ts->free_chunks);
    check_all_spaces();
    EXPECT_EQ(trace().find("BmpErr"), std::string::npos);
    EXPECT_EQ(ts->free_chunks + handed.load() + 1, ts->total_chunks);
}

TEST_F(SpaceTest, CheckCorrectsDamagedCounters) {
    Tablespace* ts = make("K", {{"/DATA/K.DBF", 16, 16, 1}});
    ASSERT_EQ(alloc_in(ts), 1);
    Buffer* b = bmp_latch(ts, 0, BUF_LATCH_X, false);
    put_u32le(reinterpret_cast<uint8_t*>(b->block) + BMP_OFF_UNITS, 30);
    put_u32le(reinterpret_cast<uint8_t*>(b->block) + BMP_OFF_FREE, 2);
    bmp_release(b);
    check_all_spaces();
    std::vector<uint8_t> p = bmp_bytes(ts, 0);
    EXPECT_EQ(get_u32le(p.data() + BMP_OFF_UNITS), 16u);
    EXPECT_EQ(get_u32le(p.data() + BMP_OFF_FREE), 14u);
    EXPECT_EQ(ts->free_chunks, 14);
    EXPECT_NE(trace().find("Bitmap block 0 unitnumber 30 error,must be 16."), std::string::npos);
    EXPECT_NE(trace().find("Bitmap block 0 free unitnumber 2 error,must be 14."), std::string::npos);
}

TEST_F(SpaceTest, AppliersSkipItemsThatAreNotNewer) {
    Tablespace* ts = make("X", {{"/DATA/X.DBF", 16, 16, 1}});
    ASSERT_EQ(alloc_in(ts), 1);  // change number now 2
    uint8_t item[XALLOC_CHUNK_SIZE] = {};
    put_u16le(item, 1);
    put_u64le(item + 8, 2);  // not above the block's
    put_u32le(item + 16, ts->id);
    put_u32le(item + 20, 5);
    put_u32le(item + 24, 0);
    item[28] = 0xFF;
    EXPECT_EQ(redo_alloc_chunk(item), 1);
    EXPECT_EQ(bmp_bytes(ts, 0)[BMP_OFF_BITS], 0x03);
    put_u64le(item + 8, 3);
    EXPECT_EQ(redo_alloc_chunk(item), 1);
    std::vector<uint8_t> p = bmp_bytes(ts, 0);
    EXPECT_EQ(p[BMP_OFF_BITS], 0xFF);
    EXPECT_EQ(get_u32le(p.data() + BMP_OFF_FREE), 5u);
    // The block takes the item's change number and the space its free count, so a change
    // made after recovery numbers past every replayed item.
    EXPECT_EQ(get_u64le(p.data()), 3u);
    EXPECT_EQ(ts->bmp[0].free, 5);
    item[28] = 0x0F;  // the same item again (a second replay) is skipped
    EXPECT_EQ(redo_alloc_chunk(item), 1);
    EXPECT_EQ(bmp_bytes(ts, 0)[BMP_OFF_BITS], 0xFF);
    item[28] = 0xFF;
    EXPECT_EQ(alloc_in(ts), 8);  // a live change after the replay
    EXPECT_EQ(get_u64le(bmp_bytes(ts, 0).data()), 4u);
    // Unknown spaces are nothing to do.
    put_u32le(item + 16, 999);
    EXPECT_EQ(redo_alloc_chunk(item), 1);
    // Item 0 formats whatever the change number.
    uint8_t init[XINIT_BMP_BLK_SIZE] = {};
    put_u32le(init + 16, ts->id);
    put_u32le(init + 20, 0);
    put_u32le(init + 24, 16);
    EXPECT_EQ(redo_init_bmp_blk(init), 1);
    // A block past chunk 0 is no bitmap block: the item is refused, nothing is touched.
    uint8_t far[XINIT_BMP_BLK_SIZE] = {};
    put_u32le(far + 16, ts->id);
    put_u32le(far + 20, uint32_t(space_cpb()));
    EXPECT_EQ(redo_init_bmp_blk(far), 0);
    EXPECT_FALSE(is_used_unit(ts, 8 * (g_blk_size - BMP_OFF_BITS) * space_cpb()));
    p = bmp_bytes(ts, 0);
    EXPECT_EQ(p[BMP_OFF_BITS], 0);
    EXPECT_EQ(get_u32le(p.data() + BMP_OFF_FREE), 16u);
}

TEST_F(SpaceTest, TemporarySpaceStartsEmptyAndKindListsHoldEachSpaceOnce) {
    make("SYSTEM", {{"/DATA/SYS.DBF", 2, -1, 1}}, SPACE_SYSTEM);
    make("USYS", {{"/UNDO/USYS.DBF", 2, -1, 1}}, SPACE_UNDO_SYS);
    Tablespace* d = make("MAIN", {{"/DATA/MAIN.DBF", 16, -1, 1}});
    Tablespace* t = make("TEMP", {{"/TEMP/TEMP.DBF", 12, -1, 1}}, SPACE_TEMP);
    make("UNDO", {{"/UNDO/UNDO.DBF", 2, -1, 1}}, SPACE_UNDO);
    int did = d->id, tid = t->id;
    EXPECT_EQ(all_spaces[UNDO_SYS_SPACE_ID]->kind, SPACE_UNDO_SYS);
    for (int i = 0; i < 3; i++) alloc_in(d);
    for (int i = 0; i < 3; i++) alloc_in(t);
    // The temporary file is unlimited and not at its default size.
    g_def_temp_size = 8;
    test_buff_thds_reset();
    test_buff_io_init(false);
    std::thread wb([] {
        Thd* thd = thd_create(6, 64 * 1024, true);
        sync_wb_daem();
        thd_destroy(thd);
    });
    // As a restore does: everything written, the cached blocks dropped, every space closed.
    bool flushed = flush_all_buffs_ok();
    yield_all_buffs();
    close_all_space();
    stop_wb_thds();
    wb.join();
    test_buff_io_destroy();
    ASSERT_TRUE(flushed) << trace();
    EXPECT_EQ(all_space_num, 0);
    EXPECT_EQ(data_space_num + temp_space_num + undo_space_num, 0);
    EXPECT_EQ(sys_space, nullptr);
    EXPECT_EQ(undo_sys_space, nullptr);
    EXPECT_EQ(all_spaces[did], nullptr);
    try {
        open_all_tablespace();
    } catch (const OMEx& e) {
        FAIL() << "open_all_tablespace raised " << e.number << " " << last_err_text() << trace();
    }
    ASSERT_NE(all_spaces[did], nullptr);
    ASSERT_NE(all_spaces[tid], nullptr);
    EXPECT_EQ(data_space_num, 1);
    EXPECT_EQ(temp_space_num, 1);
    EXPECT_EQ(undo_space_num, 1);
    EXPECT_EQ(sys_space->name, std::string("SYSTEM"));
    EXPECT_EQ(undo_sys_space->id, UNDO_SYS_SPACE_ID);
    Tablespace* t2 = all_spaces[tid];
    EXPECT_EQ(t2->files->size, 8 * MB);
    EXPECT_EQ(t2->total_chunks, 8);
    EXPECT_EQ(t2->free_chunks, 7);
    EXPECT_EQ(alloc_in(t2), 1);
    // The data space kept its chunks.
    Tablespace* d2 = all_spaces[did];
    EXPECT_EQ(d2->free_chunks, 12);
    EXPECT_EQ(alloc_in(d2), 4);
    EXPECT_EQ(all_space_num, 262);  // ids 257 to 261
}

// One GSYS space per master group this node is master or backup master of, with the
// group's number as its id; the same spaces open again at start.
TEST_F(SpaceTest, GsysSpacesOfTheGroupsThisNodeServes) {
    const int saved_groups = master_grp_num;
    MasterPair saved_pairs[4];
    memcpy(saved_pairs, masters, sizeof saved_pairs);
    const CluNode saved_node = clu_nodes[my_node_id];
    const int me = my_node_id, other = me == 1 ? 2 : 1;
    master_grp_num = 4;
    masters[0] = {me, 0};
    masters[1] = {other, 0};
    masters[2] = {other, me};  // this node is the backup master
    masters[3] = {other, 0};
    clu_nodes[me].bits = NODE_STORE_SERVER;
    create_gsys_spaces();
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        for (int g = 1; g <= 4; g++) {
            bool served = g == 1 || g == 3;
            ASSERT_EQ(all_spaces[g] != nullptr, served) << "group " << g;
            EXPECT_EQ(exists("/CATA/GSYS" + std::to_string(g) + ".SYS"), served) << "group " << g;
            if (!served) continue;
            EXPECT_EQ(all_spaces[g]->id, g);
            EXPECT_EQ(all_spaces[g]->kind, SPACE_GSYS);
            EXPECT_STREQ(all_spaces[g]->name, "GSYS");
        }
    };
    check("made");
    reset_tables();
    try {
        open_all_tablespace();
    } catch (const OMEx& e) {
        ADD_FAILURE() << "open_all_tablespace raised " << e.number << " " << last_err_text() << trace();
    }
    check("opened");
    // A node that serves no group as a store server has none.
    reset_tables();
    clu_nodes[me].bits = 0;
    create_gsys_spaces();
    for (int g = 1; g <= 4; g++) EXPECT_EQ(all_spaces[g], nullptr) << "group " << g;
    clu_nodes[me] = saved_node;
    memcpy(masters, saved_pairs, sizeof saved_pairs);
    master_grp_num = saved_groups;
}

// Tablespaces are made under the tablespace-catalog name lock, exclusive and held by the
// creating transaction to its end; a failed creation lets it go at once.
TEST_F(SpaceTest, CreationHoldsTheCatalogNameLockToTheEndOfItsTransaction) {
    TransCtl* own = begin_test_trans();
    const uint64_t id = lock_res_id(0, lock_name_key("$TABLESPACE_CATALOG"));
    auto held = [&] {
        LockOwner* o = trans_get_owner(id);
        return o ? o->mode : 0;
    };
    EXPECT_EQ(catch_ex([] {
                  make("NL", {{"/DATA/NL.DBF", 8, 4, 1}});
              }).number,
              ERR_FILE_MAX_BELOW_INIT);  // before the lock
    EXPECT_EQ(held(), 0);
    ASSERT_NE(make("NL", {{"/DATA/NL.DBF", 2, -1, 1}}), nullptr);
    EXPECT_EQ(held(), LOCK_X);
    // another transaction waits for it
    std::atomic<int> other{-1};
    std::thread t([&] {
        Thd* thd = thd_create(THD_TASK, 64 * 1024, true);
        TransCtl* c = alloc_trans_ctl();
        c->iso_level = 1;
        bind_trans(c);
        other = lock(id, LOCK_X, 0);
        clean_trans(c);
        bind_trans(nullptr);
        release_trans_ctl(c);
        thd_destroy(thd);
    });
    t.join();
    EXPECT_EQ(other.load(), LOCK_NOT_GRANTED);
    clean_trans(own);  // the end of the transaction
    EXPECT_EQ(held(), 0);
    // a name taken: refused, and the lock is not kept
    EXPECT_EQ(catch_ex([] { make("NL", {{"/DATA/NL2.DBF", 2, -1, 1}}); }).number, ERR_SPACE_EXIST);
    EXPECT_EQ(held(), 0);
    end_test_trans(own);
}

TEST_F(SpaceTest, ViewsShowSpacesAndFilesToAdministrators) {
    Tablespace* vd = make("VD", {{"/DATA/VD1.DBF", 4, 4, 1}, {"/DATA/VD2.DBF", 2, -1, 2}});
    vd->media_err = 1;  // a failed space keeps its counts as they were
    make("VS", {{"/DATA/VS.DBF", 2, -1, 1}}, SPACE_SYSTEM);
    LinkMem* ctx = create_link_mem(g_mem, false);
    XVector<SRow*> rows;
    sys_spaces_rows_maker(ctx, rows);
    ASSERT_EQ(rows.size(), 2);
    auto col = [](SRow* r, int i) {
        const uint8_t* d;
        int n;
        EXPECT_EQ(srow_get_col(r, 4096, i, &d, &n), 1);
        return std::string(reinterpret_cast<const char*>(d), size_t(n));
    };
    auto i64 = [&](SRow* r, int i) {
        std::string s = col(r, i);
        int64_t v = 0;
        memcpy(&v, s.data(), s.size());
        return s.size() == 4 ? int64_t(int32_t(v)) : v;
    };
    EXPECT_EQ(col(rows[0], 2), "VD");
    EXPECT_EQ(i64(rows[0], 3), 2);
    EXPECT_EQ(col(rows[0], 4), "DATA_SPACE");
    EXPECT_EQ(i64(rows[0], 6), 6);
    EXPECT_EQ(i64(rows[0], 7), 5);
    EXPECT_EQ(col(rows[0], 5), std::string(1, '\x01'));
    EXPECT_EQ(col(rows[1], 5), std::string(1, '\x00'));
    EXPECT_EQ(col(rows[1], 4), "LSYS_SPACE");
    EXPECT_EQ(i64(rows[1], 7), 0);
    rows.clear();
    sys_dfile_rows_maker(ctx, rows);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(col(rows[1], 2), "/DATA/VD2.DBF");
    EXPECT_EQ(i64(rows[0], 3), 1);
    EXPECT_EQ(i64(rows[1], 3), 2);
    EXPECT_EQ(i64(rows[0], 4), 4);
    EXPECT_EQ(i64(rows[1], 4), -1);
    EXPECT_EQ(i64(rows[1], 5), 2);
    EXPECT_EQ(i64(rows[1], 6), 2);
    const uint8_t* d;
    int n;
    EXPECT_EQ(srow_get_col(rows[0], 4096, 7, &d, &n), 0);
    rows.clear();
    int saved_user = _curr_thd->user_id;
    _curr_thd->user_id = 101;
    EXPECT_EQ(catch_ex([&] { sys_spaces_rows_maker(ctx, rows); }).number, ERR_NO_AUTH);
    EXPECT_EQ(catch_ex([&] { sys_dfile_rows_maker(ctx, rows); }).number, ERR_NO_AUTH);
    _curr_thd->user_id = saved_user;
    destroy_mem_ctx(ctx);
    EXPECT_STREQ(space_kind_name(SPACE_UNDO_SYS), "USYS_SPACE");
    EXPECT_STREQ(space_kind_name(SPACE_GSYS), "GSYS_SPACE");
    EXPECT_STREQ(space_kind_name(9), "TEMP_SPACE");
}

// The views read a space's free count without its mutex while sessions take and give back
// chunks under it: the count is read whole, and never above the space's chunks.
TEST_F(SpaceTest, ViewsAreMadeWhileChunksAreTakenAndGivenBack) {
    Tablespace* ts = make("VC", {{"/DATA/VC.DBF", 16, 16, 1}});
    std::atomic<bool> stop{false};
    std::thread t([&] {
        Thd* thd = thd_create(9, 64 * 1024, true);
        while (!stop) {
            int chunk = alloc_in(ts);
            if (chunk > 0) free_chunk(ts->id, chunk);
        }
        thd_destroy(thd);
    });
    LinkMem* ctx = create_link_mem(g_mem, false);
    for (int round = 0; round < 200; round++) {
        XVector<SRow*> rows;
        sys_spaces_rows_maker(ctx, rows);
        ASSERT_EQ(rows.size(), 1);
        const uint8_t* d;
        int n;
        ASSERT_EQ(srow_get_col(rows[0], 4096, 7, &d, &n), 1);
        int64_t free_now = 0;
        memcpy(&free_now, d, size_t(n));
        EXPECT_GE(free_now, 14);
        EXPECT_LE(free_now, 15);
    }
    stop = true;
    t.join();
    destroy_mem_ctx(ctx);
    EXPECT_EQ(ts->free_chunks, 15);
}

TEST(DatafileIni, SectionsAndRefusals) {
    DatafileList l;
    std::string err;
    ASSERT_TRUE(parse_datafile_ini("#DATA_FILES /DATA/A.DBF\r\n/DATA/B.dbf\n#TEMP_FILES\t/TEMP/T.DBF\n#UNDO_FILES\n",
                                   &l, &err));
    EXPECT_EQ(l.data, (std::vector<std::string>{"/DATA/A.DBF", "/DATA/B.dbf"}));
    EXPECT_EQ(l.temp, (std::vector<std::string>{"/TEMP/T.DBF"}));
    EXPECT_TRUE(l.undo.empty());
    struct Bad {
        const char* text;
        const char* why;
    } bad[] = {
        {"/DATA/A.DBF #DATA_FILES", "before any section"},
        {"#DATA_FILES /DATA/A.TXT", "does not end in"},
        {"#DATA_FILES .DBF", "does not end in"},
    };
    for (const Bad& b : bad) {
        DatafileList x;
        EXPECT_FALSE(parse_datafile_ini(b.text, &x, &err)) << b.text;
        EXPECT_NE(err.find(b.why), std::string::npos) << err;
    }
    EXPECT_FALSE(parse_datafile_ini("#DATA_FILES /" + std::string(300, 'A') + ".DBF", &l, &err));
}

}  // namespace

// A block whose bytes on disk changed after it was written (one flipped bit, or a torn
// write: half of a newer write over an older one) is never handed to a reader through
// the pool: the read fails, names the file and offset, and reports the block.
TEST_F(SpaceTest, BlockChecksumStopsFlippedBitsAndTornWritesAtTheBufferPool) {
    Tablespace* ts = make("CRC", {{"/DATA/CRC.DBF", 4, -1, 1}});
    const int sp = ts->id;
    const int blk = int(MB / g_blk_size) + 3;  // a block of chunk 1
    const off_t at = off_t(blk) * g_blk_size;
    auto write_version = [&](uint8_t fill) {
        Buffer* b = lock_space_buff(sp, blk, BUF_LATCH_X, BUF_NEW_BLK);
        ASSERT_NE(b, nullptr);
        blk_format(b->block, BLK_HEAP, 0, fill, true);
        std::string row(6000, char(fill));  // reaches into the second half of the block
        blk_insert_tup(b->block, row.data(), short(row.size()));
        unlock_buff_wt(b, 1);  // written through to the file
        yield_buff(sp, blk);   // and no longer cached
    };
    auto file_bytes = [&] {
        std::vector<uint8_t> v(static_cast<size_t>(g_blk_size), 0);
        EXPECT_EQ(pread(ts->files->fd, v.data(), v.size(), at), g_blk_size);
        return v;
    };
    auto put_file_bytes = [&](const std::vector<uint8_t>& v) {
        ASSERT_EQ(pwrite(ts->files->fd, v.data(), v.size(), at), g_blk_size);
    };
    auto readable = [&] {
        Buffer* b = lock_space_buff(sp, blk, BUF_LATCH_S, 0);
        if (!b) return false;
        unlock_buff(b, 1, false);
        yield_buff(sp, blk);
        return true;
    };

    write_version(0xAA);
    std::vector<uint8_t> older = file_bytes();
    EXPECT_TRUE(blk_crc_ok(older.data(), g_blk_size));
    EXPECT_TRUE(readable());
    write_version(0xBB);
    std::vector<uint8_t> newer = file_bytes();

    int events = test_event_queue_len();
    std::vector<uint8_t> bad = newer;
    bad[300] ^= 0x08;
    put_file_bytes(bad);
    EXPECT_FALSE(readable());
    EXPECT_NE(trace().find("block checksum mismatch"), std::string::npos);
    EXPECT_NE(trace().find("blk:" + std::to_string(blk) + ",file:/DATA/CRC.DBF,off:" + std::to_string(at)),
              std::string::npos)
        << trace();
    EXPECT_EQ(test_event_queue_len(), events + 1);  // the block goes to the system maintainer

    bad = newer;
    std::copy(older.begin() + g_blk_size / 2, older.end(), bad.begin() + g_blk_size / 2);
    ASSERT_NE(bad, newer);
    put_file_bytes(bad);
    EXPECT_FALSE(readable());

    put_file_bytes(newer);
    Buffer* b = lock_space_buff(sp, blk, BUF_LATCH_S, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(blk_change_no(b->block), 0xBBu);
    unlock_buff(b, 1, false);

    // A block never written since the file was made reads as zero bytes.
    b = lock_space_buff(sp, blk + 1, BUF_LATCH_S, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(blk_change_no(b->block), 0u);
    unlock_buff(b, 1, false);
}

// A failed fdatasync of a data file fails the flush that met it and every flush after it
// (the checkpoint's flush_buffs included), and puts the redo log in its failed state, so
// no later commit is acknowledged until a restart.
TEST_F(SpaceTest, AFailedDataSyncFailsEveryLaterFlushAndStopsCommits) {
    Tablespace* ts = make("SYNC", {{"/DATA/SYNC.DBF", 2, -1, 1}});
    EXPECT_TRUE(flush_all_spaces());
    setenv("SV_FAULTS", "storage.file.sync:error", 1);
    init_fault_points();
    EXPECT_FALSE(flush_all_buffs_ok());
    unsetenv("SV_FAULTS");
    init_fault_points();
    EXPECT_FALSE(flush_all_buffs_ok());  // the syncs work again; the state stays
    EXPECT_FALSE(flush_buffs(sys_clock));
    EXPECT_FALSE(flush_space_buffs(ts));
    EXPECT_FALSE(flush_all_spaces());
    EXPECT_TRUE(xlog_failed());
    OMEx e = catch_ex([] { flush_redo_log(0); });
    EXPECT_EQ(e.level, ERR_LVL_SYSEX);
    EXPECT_EQ(e.number, ERR_IO_FAILED);
    EXPECT_NE(trace().find("fdatasync failed,file:/DATA/SYNC.DBF"), std::string::npos);
    test_reset_data_sync();
    test_xlog_clear_failed();
    EXPECT_TRUE(flush_all_spaces());
}
