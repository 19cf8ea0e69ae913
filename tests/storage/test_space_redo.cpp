// test_space_redo.cpp: the redo items a data space writes (layout byte by byte, read back
// from a running redo log) and the buffer's redo position that keeps a bitmap block from
// its file until its item is durable.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "storage/buffer/buffer.h"
#include "storage/buffer/buffer_test_hooks.h"
#include "storage/file/data_file.h"
#include "storage/space/space_int.h"
#include "storage/storage_init.h"
#include "storage/space/tablespace.h"
#include "store_fixture.h"
#include "txn/redo_fixture.h"

namespace {

constexpr int64_t MB = 1048576;

struct SpaceRedoTest : RedoTest {
    int saved_chunk, saved_per_chunk, saved_flags;
    void SetUp() override {
        // Before the redo writer starts: it reads the setting on every cycle.
        g_data_persistence = 0;
        RedoTest::SetUp();
        mkdir((root + "/DATA").c_str(), 0770);
        add_mount("/DATA", (root + "/DATA").c_str());
        saved_chunk = g_chunk_size;
        saved_per_chunk = g_size_per_chunk;
        saved_flags = g_datafile_flag;
        g_size_per_chunk = 1;
        g_chunk_size = int(MB);
        g_datafile_flag = 0;
        buff_io_ops = &buff_io_ops_default;
        test_buff_build(2, 1024);
        init_space_mgr();
        for (int i = 0; i < MAX_SPACE_NUM; i++) all_spaces[i] = nullptr;
        memset(data_spaces, 0, sizeof data_spaces);
        data_space_num = temp_space_num = undo_space_num = 0;
        all_space_num = FIRST_LOCAL_SPACE_ID;
    }
    void TearDown() override {
        for (int i = 0; i < MAX_SPACE_NUM; i++) {
            if (all_spaces[i])
                for (DataFile* f = all_spaces[i]->files; f; f = f->next) close(f->fd);
            all_spaces[i] = nullptr;
        }
        memset(data_spaces, 0, sizeof data_spaces);
        data_space_num = 0;
        all_space_num = 0;
        test_buff_destroy();
        buff_io_ops = &buff_io_ops_default;
        g_chunk_size = saved_chunk;
        g_size_per_chunk = saved_per_chunk;
        g_datafile_flag = saved_flags;
        RedoTest::TearDown();
    }
    // Every item from pos to the end of the log.
    std::vector<std::vector<uint8_t>> items_from(uint64_t pos) {
        flush_redo_log(0);
        std::vector<std::vector<uint8_t>> out;
        for (;;) {
            uint64_t at = pos;
            auto* d = static_cast<uint8_t*>(read_xdata(1, &pos));
            if (!d) break;
            uint16_t len = get_u16le(d);
            out.emplace_back(d + 4, d + 4 + len);
            mc_free(d);
            if (pos == at) break;
        }
        return out;
    }
    // A data space of one 12 MB file (unlimited, 4 MB steps) that has handed out chunk 1
    // and taken it back; start receives the log position before it was made.
    Tablespace* space_after_one_chunk(const char* name, const char* path, uint64_t& start) {
        auto* t = static_cast<TFile*>(mc_alloc0(curr_mem(), sizeof(TFile)));
        t->path = mc_strdup(curr_mem(), path);
        t->size = 12 * MB;
        t->max_size = -1;
        t->step = 4 * MB;
        start = xlog_put_pos();
        TransCtl* own = begin_test_trans();  // made under the tablespace-catalog name lock
        Tablespace* ts = create_tablespace(name, lappend(nullptr, t), SPACE_DATA);
        end_test_trans(own);
        EXPECT_EQ(ts->total_chunks, 12);
        int sp = ts->id;
        EXPECT_EQ(alloc_chunk(0, sp), 1);
        free_chunk(ts->id, 1);
        return ts;
    }
};

TEST_F(SpaceRedoTest, DataSpaceItemsAndTheBufferRedoPosition) {
    uint64_t start;
    Tablespace* ts = space_after_one_chunk("R", "/DATA/R.DBF", start);
    ASSERT_FALSE(HasFailure());
    int sp = ts->id;
    // Growth: three more hand-outs bring the free count below 9, the next one grows.
    for (int i = 0; i < 3; i++) alloc_chunk(0, sp);
    ASSERT_EQ(alloc_chunk(0, sp), 4);
    ASSERT_EQ(ts->total_chunks, 16);

    auto items = items_from(start);
    ASSERT_GE(items.size(), 9u);
    // Item 0 for bitmap block 0 (the blocks past the chunks in use are zero already).
    const auto& i0 = items[0];
    ASSERT_EQ(i0.size(), size_t(XINIT_BMP_BLK_SIZE));
    EXPECT_EQ(get_u16le(i0.data()), 0);
    EXPECT_EQ(get_u32le(i0.data() + 16), uint32_t(ts->id));
    EXPECT_EQ(get_u32le(i0.data() + 20), 0u);
    EXPECT_EQ(get_u32le(i0.data() + 24), 12u);
    // Item 1 for chunk 0, then for chunk 1.
    for (int k : {1, 2}) {
        const auto& it = items[size_t(k)];
        ASSERT_EQ(it.size(), size_t(XALLOC_CHUNK_SIZE));
        EXPECT_EQ(get_u16le(it.data()), 1);
        EXPECT_EQ(get_u64le(it.data() + 8), uint64_t(k));  // the block's change number after
        EXPECT_EQ(get_u32le(it.data() + 16), uint32_t(ts->id));
        EXPECT_EQ(get_u32le(it.data() + 20), uint32_t(12 - k));  // free after
        EXPECT_EQ(get_u32le(it.data() + 24), 0u);                // byte index
        EXPECT_EQ(it[28], k == 1 ? 0x01 : 0x03);
    }
    // Item 2 for chunk 1.
    const auto& i2 = items[3];
    ASSERT_EQ(i2.size(), size_t(XFREE_CHUNK_SIZE));
    EXPECT_EQ(get_u16le(i2.data()), 2);
    EXPECT_EQ(get_u64le(i2.data() + 8), 3u);
    EXPECT_EQ(get_u32le(i2.data() + 20), 1u);
    EXPECT_EQ(get_u32le(i2.data() + 24), 11u);
    EXPECT_EQ(get_u32le(i2.data() + 28), 0u);
    EXPECT_EQ(i2[32], 0x01);
    // Growth: item 4 (the file's new size), then item 3 (the block's new units and free).
    size_t k4 = 0;
    for (size_t k = 0; k < items.size(); k++)
        if (get_u16le(items[k].data()) == 4) k4 = k;
    ASSERT_GT(k4, 0u);
    ASSERT_EQ(items[k4].size(), size_t(XAPPEND_SPACE_SIZE));
    EXPECT_EQ(get_u32le(items[k4].data() + 20), uint32_t(SPACE_DATA));
    EXPECT_EQ(int64_t(get_u64le(items[k4].data() + 24)), 16 * MB);
    const auto& i3 = items[k4 + 1];
    ASSERT_EQ(i3.size(), size_t(XAPPEND_CHUNK_SIZE));
    EXPECT_EQ(get_u16le(i3.data()), 3);
    EXPECT_EQ(get_u32le(i3.data() + 20), 0u);
    EXPECT_EQ(get_u32le(i3.data() + 24), 16u);
    EXPECT_EQ(get_u32le(i3.data() + 28), 12u);  // 8 free before, 4 new

    // The bitmap block carries the position of its last item.
    Buffer* b = test_buff_cached(ts->id, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_GT(b->xpos, start);
}

// The worked example of format_space_bmp.md: a 12-chunk data space is made, hands out
// chunk 1, takes it back and grows by one 4-chunk step. Every item and the bitmap block
// must hold exactly the bytes the document shows (the items' check words depend on their
// log positions and are checked by the log's reader).
TEST_F(SpaceRedoTest, WorkedExampleBytes) {
    uint64_t start;
    Tablespace* ts = space_after_one_chunk("W", "/DATA/W.DBF", start);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(ts->id, 258);
    {
        MutexGuard m(&ts->mutex);
        ASSERT_TRUE(append_data_space(ts));
    }

    using Bytes = std::vector<uint8_t>;
    const std::vector<Bytes> want = {
        // 0 XInitBmpBlk: space 258, block 0, 12 units
        {0x00, 0x00, 0x00, 0x00, 0,    0,    0,    0,    0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
         0x00, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00},
        // 1 XAllocChunk: change 1, space 258, 11 free, byte 0 = 0x01 (chunk 0, the bitmaps)
        {0x01, 0x00, 0x00, 0x00, 0,    0,    0,    0,    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
         0x02, 0x01, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00},
        // 1 XAllocChunk: change 2, 10 free, byte 0 = 0x03 (chunk 1)
        {0x01, 0x00, 0x00, 0x00, 0,    0,    0,    0,    0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
         0x02, 0x01, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00},
        // 2 XFreeChunk: change 3, chunk 1, 11 free, byte 0 = 0x01
        {0x02, 0x00, 0x00, 0x00, 0,    0,    0,    0,    0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01,
         0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00},
        // 4 XAppendSpace: space 258, kind 2, file now 16 MB
        {0x04, 0x00, 0x00, 0x00, 0,    0,    0,    0,    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
         0x02, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00},
        // 3 XAppendChunk: change 4, block 0, 16 units, 15 free
        {0x03, 0x00, 0x00, 0x00, 0,    0,    0,    0,    0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
         0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00},
    };
    auto items = items_from(start);
    ASSERT_EQ(items.size(), want.size());
    for (size_t k = 0; k < want.size(); k++) {
        Bytes got = items[k];
        ASSERT_GE(got.size(), 8u);
        std::fill(got.begin() + 4, got.begin() + 8, 0);  // the check word (format_redo.md)
        EXPECT_EQ(got, want[k]) << "item " << k;
    }

    // Bitmap block 0 as cached (the pool sets the check word at bytes 8-9 and the block CRC
    // at 20-23 when it writes).
    Buffer* b = test_buff_cached(ts->id, 0);
    ASSERT_NE(b, nullptr);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(b->block);
    const Bytes head = {0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10,
                        0x00, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(Bytes(p, p + head.size()), head);
    for (int off = int(head.size()); off < g_blk_size; off++) ASSERT_EQ(p[off], 0) << "offset " << off;
    EXPECT_EQ(ts->total_chunks, 16);
    EXPECT_EQ(ts->free_chunks, 15);
}

}  // namespace
