// test_space_report.cpp: a failed transfer of a space block is reported to the event
// centre as a failed space or one bad block, by where the block lies and whether its
// file's path is sound; nothing for an unknown or failed space or a block past its files.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/threads/event_centre.h"
#include "core/settings.h"
#include "storage/file/data_file.h"
#include "storage/file/mount.h"
#include "storage/space/tablespace.h"

namespace {

// The event centre's handlers, recording what reaches them (a space error may reach only
// the first two).
std::vector<std::string> calls;
void on_space(int space, int64_t block) {
    calls.push_back("space " + std::to_string(space) + " " + std::to_string(block));
}
void on_block(int space, int64_t block) {
    calls.push_back("block " + std::to_string(space) + " " + std::to_string(block));
}
const EventOps recording_ops = {
    [](int, int) { calls.push_back("node notice"); },
    [](int) { calls.push_back("node dead"); },
    on_space,
    [](int64_t, int, int) { calls.push_back("store copy"); },
    [](bool) { calls.push_back("checkpoint"); },
    [](int64_t) { calls.push_back("kill"); },
    on_block,
    []() {},
};

}  // namespace

namespace {

struct SpaceFixture : ::testing::Test {
    std::string dir;
    std::string old_cwd;
    Tablespace ts{};
    DataFile f1{}, f2{};
    int mode = g_ioerr_report_mode;
    const EventOps* saved_ops = event_ops;
    void SetUp() override {
        // Reports only queue; the test drains the queue itself (no maintainer thread).
        event_ops = &recording_ops;
        process_events();  // nothing left from another test
        calls.clear();
        char tmpl[] = "/tmp/sv-event-XXXXXX";
        dir = mkdtemp(tmpl);
        old_cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        std::filesystem::create_directories(dir + "/data");
        FILE* f = fopen((dir + "/data/D2.DBF").c_str(), "w");
        fclose(f);
        add_mount("/DATA", (dir + "/data").c_str());
        f1.path = const_cast<char*>("/DATA/D1.DBF");  // missing: a broken path
        f2.path = const_cast<char*>("/DATA/D2.DBF");
        int chunk_blocks = g_chunk_size / g_blk_size;
        f1.blk_num = chunk_blocks * 2;
        f2.blk_num = chunk_blocks * 2;
        f1.next = &f2;
        ts.files = &f1;
        ts.id = 5;
        all_spaces[5] = &ts;
    }
    void TearDown() override {
        all_spaces[5] = nullptr;
        g_ioerr_report_mode = mode;
        clear_mount_info();
        std::filesystem::current_path(old_cwd);
        std::filesystem::remove_all(dir);
        process_events();
        event_ops = saved_ops;
    }
};

}  // namespace

TEST_F(SpaceFixture, ASpaceErrorFailsTheSpaceOrOneBlockByWhereTheBlockLies) {
    int64_t chunk_blocks = g_chunk_size / g_blk_size;
    int64_t in_f2 = chunk_blocks * 2 + 3;  // past the first chunk, in a file that exists
    struct Case {
        const char* label;
        int space;
        int64_t block;
        int mode;
        bool failed;
        const char* want;  // null: nothing queued
    } cases[] = {
        {"first chunk", 5, 1, 0, false, "space 5 1"},
        {"sound file, later chunk", 5, in_f2, 0, false, nullptr},
        {"report mode on", 5, in_f2, 1, false, nullptr},
        {"broken file path", 5, chunk_blocks + 1, 0, false, nullptr},
        {"past the last file", 5, chunk_blocks * 4, 0, false, ""},
        {"unknown space", 6, 1, 0, false, ""},
        {"space already failed", 5, 1, 0, true, ""},
        {"space out of range", -1, 1, 0, false, ""},
    };
    std::string in_f2_text = std::to_string(in_f2);
    std::string broken_text = std::to_string(chunk_blocks + 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        calls.clear();
        g_ioerr_report_mode = c.mode;
        ts.media_err = c.failed;
        report_space_error(c.space, c.block);
        process_events();
        std::string want;
        if (c.want) want = c.want;
        else if (std::string(c.label) == "sound file, later chunk") want = "block 5 " + in_f2_text;
        else if (std::string(c.label) == "report mode on") want = "space 5 " + in_f2_text;
        else want = "space 5 " + broken_text;
        std::vector<std::string> got = calls;
        if (want.empty()) {
            EXPECT_TRUE(got.empty());
        } else {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], want);
        }
    }
}
