// test_ctl_file.cpp: the control file's codec (worked example of format_ctl.md, every
// truncation, damaged lists) and the file: written, read back, refused when damaged.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <random>
#include <string>
#include <vector>
#include "storage/file/ctl_file.h"
#include "storage/file/mount.h"
#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "storage/file/data_file.h"
#include "storage/raise_util.h"
#include "storage/space/tablespace.h"
#include "core/fault.h"
#include "core/byte_order.h"
#include "core/settings.h"

namespace {

// Fills a header with fixed values, so its encoding can be compared byte for byte with
// EXAMPLE_HEADER_HEX; changing one value here means changing the hex too. The list checks further
// down also use it as a header that decodes without error, so that only their entries decide the
// result.
CtlVar example_header() {
    CtlVar v{};
    v.magic = CTL_MAGIC;
    strcpy(v.banner, CTL_BANNER);
    v.state = CTL_STATE_RUNNING;
    v.chunk_size = 8388608;
    v.next_db_id = 2;
    v.LAST_XFN = 0;
    v.TRANS_ID = 1000;
    v.CHKPT_XPOS = 0x8000;
    v.RESTORE_XPOS = ~uint64_t(0);
    v.REPAIR_XPOS = ~uint64_t(0);
    v.rec_id = 0;
    v.first_t = 1767225600;
    v.last_t = 1767225616;
    return v;
}

// The 128 bytes ctl_encode_header must give for example_header(). Numbers are little-endian:
// TRANS_ID 1000 is 0x3E8, so offset 64 (the start of the third row) reads E8 03 and then zeros.
const char* EXAMPLE_HEADER_HEX = "3C1BB70053617276696B20636F6E74726F6C2066696C65000000000000000000"
                                 "0000000000000000000000000100000000008000020000000000000000000000"
                                 "E8030000000000000080000000000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
                                 "000000000000000000B955690000000010B95569000000008F7BAB9000000000";

// Turns two hex digits at a time into one byte, so "02FF" gives {2, 255}. The bound i + 1 < size
// drops an odd last digit, and an empty string gives an empty vector.
std::vector<uint8_t> from_hex(const std::string& h) {
    std::vector<uint8_t> r;
    for (size_t i = 0; i + 1 < h.size(); i += 2) r.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
    return r;
}

// A temporary instance with "/CATA" mounted; tablespaces registered for the test.
struct CtlTest : ::testing::Test {
    std::string root;
    // Owns the records made by add_space; all_spaces only borrows them. Slots must therefore be
    // cleared before spaces_clear() frees the records.
    std::vector<Tablespace*> spaces;
    // The mount table, the open control file and g_ctl_var are process-wide, so they are reset
    // here; otherwise a test would start with what an earlier one left behind.
    void SetUp() override {
        // mkdtemp writes the final name over the Xs, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/sv_ctl_XXXXXX";
        root = mkdtemp(tmpl);
        mkdir((root + "/CATA").c_str(), 0770);
        clear_mount_info();
        add_mount("/CATA", (root + "/CATA").c_str());
        close_ctl();
        g_ctl_var = CtlVar{};
    }
    void TearDown() override {
        close_ctl();
        // Reads t->id, so it has to run before spaces_clear() frees the records.
        for (Tablespace* t : spaces) all_spaces[t->id] = nullptr;
        spaces_clear();
        clear_mount_info();
        std::string cmd = "rm -rf " + root;
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // Builds a tablespace record with a chain of nfiles files and registers it under its id.
    // Nothing is created on disk; the paths are only text for the list. File i is 8 + i MB, so
    // three files are 8, 9 and 10 MB, which lets a reader of the list tell them apart.
    Tablespace* add_space(int id, int kind, const char* name, int nfiles, bool media_err = false) {
        auto* t = static_cast<Tablespace*>(mc_alloc0(g_mem, sizeof(Tablespace)));
        t->id = uint16_t(id);
        t->kind = kind;
        t->name = mc_strdup(g_mem, name);
        t->media_err = media_err;
        // Points at the link to fill next, first t->files and then the last file's next, so files
        // keep their order and the first needs no special case. The zeroed allocation leaves the
        // final next null.
        DataFile** tail = &t->files;
        for (int i = 0; i < nfiles; i++) {
            auto* f = static_cast<DataFile*>(mc_alloc0(g_mem, sizeof(DataFile)));
            f->path = mc_strdup(g_mem, (std::string("/DATA/") + name + std::to_string(i) + ".DBF").c_str());
            f->size = int64_t(8 + i) << 20;
            // Only the last file may grow without limit (-1); the others are already at their
            // maximum.
            f->max_size = i == nfiles - 1 ? -1 : f->size;
            f->step = 8 << 20;
            *tail = f;
            tail = &f->next;
        }
        t->file_num = int16_t(nfiles);
        all_spaces[id] = t;
        // Kept one above the highest registered id, whatever order the ids are added in.
        if (all_space_num <= id) all_space_num = id + 1;
        spaces.push_back(t);
        return t;
    }
    std::string file() { return root + "/CATA/SARVIK.CTL"; }
    // Frees the test's tablespace records (after their slots were cleared).
    void spaces_clear() {
        for (Tablespace* t : spaces) {
            for (DataFile* f = t->files; f;) {
                // The link is read before its record is freed.
                DataFile* n = f->next;
                mc_free(f->path);
                mc_free(f);
                f = n;
            }
            mc_free(t->name);
            mc_free(t);
        }
        spaces.clear();
        all_space_num = 0;
    }
    // Overwrites one byte in place through a descriptor of its own, leaving the file's length
    // alone for offsets inside it. A failed ASSERT here leaves only this helper, not the calling
    // test.
    void poke(off_t at, uint8_t v) {
        int fd = open(file().c_str(), O_RDWR);
        ASSERT_EQ(pwrite(fd, &v, 1, at), 1);
        close(fd);
    }
};

}  // namespace

TEST(CtlFormat, WorkedExampleHeaderAndEveryTruncation) {
    CtlVar v = example_header();
    uint8_t out[CTL_HEADER_SIZE];
    ctl_encode_header(&v, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + CTL_HEADER_SIZE), from_hex(EXAMPLE_HEADER_HEX));
    CtlVar back;
    ASSERT_EQ(ctl_decode_header(out, CTL_HEADER_SIZE, &back), CTL_OK);
    EXPECT_EQ(back.TRANS_ID, 1000u);
    EXPECT_EQ(back.RESTORE_XPOS, ~uint64_t(0));
    EXPECT_EQ(back.last_t, 1767225616);
    EXPECT_STREQ(back.banner, CTL_BANNER);
    // A header short by even one byte is CTL_SHORT, although the bytes that are there are all
    // correct.
    for (int cut = 0; cut < CTL_HEADER_SIZE; cut++) EXPECT_EQ(ctl_decode_header(out, cut, &back), CTL_SHORT);
    out[0] ^= 1;
    EXPECT_EQ(ctl_decode_header(out, CTL_HEADER_SIZE, &back), CTL_BAD_MAGIC);
    // The first damage is undone before the next, so that the checksum case is not hidden by the
    // wrong magic.
    out[0] ^= 1;
    // Byte 70 lies in the upper part of TRANS_ID and goes from 0x00 to 0x10. The result is still a
    // possible number, so only the checksum can show the change.
    out[70] ^= 0x10;
    EXPECT_EQ(ctl_decode_header(out, CTL_HEADER_SIZE, &back), CTL_BAD_CRC);
}

TEST(CtlFormat, WorkedExampleSpaceListAndEveryTruncation) {
    std::vector<uint8_t> img;
    CtlSpaceFile f{"/CATA/SYSTEM.DBF", 8388608, -1, 8388608};
    ctl_encode_space(img, CtlSpace{258, 1, "SYSTEM", 1}, &f);
    ctl_encode_end(img);
    // Id 258 is 0x102, stored as 02 01 00 00. The name and the path stand behind their lengths, 6
    // and 16 (0x10), and the file's three numbers follow as size, maximum and step. The last four
    // zero bytes come from ctl_encode_end.
    std::vector<uint8_t> want = from_hex("02010000010000005306000000"
                                         "53595354454D"
                                         "01000000"
                                         "5310000000"
                                         "2F434154412F53595354454D2E444246"
                                         "0000800000000000"
                                         "FFFFFFFFFFFFFFFF"
                                         "0000800000000000"
                                         "00000000");
    EXPECT_EQ(img, want);
    // ctl_seal_list takes the whole image, header space included, because it stores the list's
    // checksum inside the header. A zeroed header is enough here, as only that checksum is
    // compared.
    std::vector<uint8_t> whole(CTL_HEADER_SIZE);
    whole.insert(whole.end(), img.begin(), img.end());
    ctl_seal_list(whole.data(), whole.size());
    EXPECT_EQ(get_u32le(whole.data() + CTL_LIST_CRC_OFF), 0x9044601Du);  // format_ctl.md
    int pos = 0, id = 0, kind = 0;
    char* name = nullptr;
    List* files = nullptr;
    // Returns 1 for an entry and moves pos past it, so the same call repeated below finds the end
    // mark and returns 0.
    ASSERT_EQ(ctl_decode_space(img.data(), int(img.size()), &pos, g_mem, &id, &kind, &name, &files), 1);
    EXPECT_EQ(id, 258);
    EXPECT_STREQ(name, "SYSTEM");
    ASSERT_EQ(length(files), 1);
    auto* df = static_cast<DataFile*>(lfirst(files));
    EXPECT_STREQ(df->path, "/CATA/SYSTEM.DBF");
    EXPECT_EQ(df->max_size, -1);
    // A decoded file is not open yet; 0 would be a valid descriptor number.
    EXPECT_EQ(df->fd, -1);
    EXPECT_EQ(ctl_decode_space(img.data(), int(img.size()), &pos, g_mem, &id, &kind, &name, &files), 0);
    // Every truncation of the entry is damage, never an entry or the end.
    for (int cut = 0; cut < int(img.size()) - 4; cut++) {
        // The image is 72 bytes and its last 4 are the end mark, so the cuts run from 0 to 67. At
        // 68 the entry would be whole and the call would rightly return 1.
        int p = 0;
        EXPECT_EQ(ctl_decode_space(img.data(), cut, &p, g_mem, &id, &kind, &name, &files), -1) << cut;
    }
}

// Damaged lists may decode to anything; what must hold is that decoding ends and that pos never
// passes the end of the buffer. The fixed seed makes a failing round repeatable.
TEST(CtlFormat, FuzzSpaceList) {
    std::vector<uint8_t> img;
    CtlSpaceFile f[2] = {{"/DATA/A.DBF", 1 << 23, 1 << 23, 1 << 23}, {"/DATA/B.DBF", 1 << 24, -1, 1 << 23}};
    ctl_encode_space(img, CtlSpace{259, 2, "MAIN", 2}, f);
    // A negative id is how the list marks a tablespace with a media error. This entry counts one
    // file, so only f[0] is written.
    ctl_encode_space(img, CtlSpace{-260, 4, "TEMP", 1}, f);
    ctl_encode_end(img);
    LinkMem* ctx = create_link_mem(g_mem, false);
    std::mt19937 rng(7);
    for (int iter = 0; iter < 20000; iter++) {
        std::vector<uint8_t> b = img;
        for (int k = 0, n = 1 + int(rng() % 3); k < n; k++) {
            size_t at = rng() % b.size();
            // Half of the changes write 0xFF, which makes lengths and counts huge or negative far
            // more often than random bytes would.
            b[at] = (rng() & 1) ? uint8_t(rng()) : 0xFF;
        }
        // Cuts off less than a third of the image, possibly nothing, so damage and truncation also
        // occur together.
        b.resize(b.size() - rng() % (b.size() / 3));
        int pos = 0, id, kind, r;
        char* name;
        List* files;
        // Goes on until the end (0) or damage (-1). An entry that returned 1 without moving pos
        // would keep this loop running for ever.
        do r = ctl_decode_space(b.data(), int(b.size()), &pos, ctx, &id, &kind, &name, &files);
        while (r == 1);
        ASSERT_LE(pos, int(b.size()));
        // Decoded names and files are not freed one by one; resetting their own context now and
        // then keeps 20000 rounds from piling up memory.
        if (iter % 100 == 0) ctx->reset(ctx);
    }
    destroy_mem_ctx(ctx);
}

TEST_F(CtlTest, WrittenAndReadBack) {
    EXPECT_FALSE(load_ctl());              // a new instance
    add_space(3, SPACE_GSYS, "GSYS3", 1);  // never written
    add_space(257, SPACE_UNDO_SYS, "USYS", 1);
    add_space(258, SPACE_SYSTEM, "SYSTEM", 2);
    add_space(259, SPACE_DATA, "MAIN", 3, true);
    g_ctl_var.state = CTL_STATE_RUNNING;
    g_ctl_var.TRANS_ID = 4242;
    g_ctl_var.chunk_size = 8 << 20;
    g_ctl_var.CHKPT_XPOS = ~uint64_t(0);
    save_ctl_all();
    int64_t first = g_ctl_var.first_t;
    EXPECT_GT(first, 0);
    close_ctl();
    // Wiped after the close, so the values checked below can only have come from the file.
    g_ctl_var = CtlVar{};

    ASSERT_TRUE(load_ctl());
    EXPECT_EQ(g_ctl_var.TRANS_ID, 4242u);
    EXPECT_EQ(g_ctl_var.state, CTL_STATE_RUNNING);
    EXPECT_EQ(g_ctl_var.first_t, first);
    ctl_seek_space_info();
    struct Want {
        int id, kind;
        const char* name;
        int nfiles;
    } want[] = {{257, SPACE_UNDO_SYS, "USYS", 1}, {258, SPACE_SYSTEM, "SYSTEM", 2}, {-259, SPACE_DATA, "MAIN", 3}};
    for (auto w : want) {
        int id = 0, kind = 0;
        char* name = nullptr;
        List* files = nullptr;
        ASSERT_TRUE(load_space_info(id, kind, name, files));
        EXPECT_EQ(id, w.id);
        EXPECT_EQ(kind, w.kind);
        EXPECT_STREQ(name, w.name);
        ASSERT_EQ(length(files), w.nfiles);
        auto* last = static_cast<DataFile*>(nth(w.nfiles - 1, files));
        EXPECT_EQ(last->size, int64_t(8 + w.nfiles - 1) << 20);
        EXPECT_EQ(last->max_size, -1);
        EXPECT_EQ(last->step, 8 << 20);
    }
    int id = 77, kind;
    char* name;
    List* files;
    EXPECT_FALSE(load_space_info(id, kind, name, files));
    EXPECT_EQ(id, 77);  // unchanged at the end

    // A header save keeps the list; a later full save cuts what is no longer there.
    g_ctl_var.TRANS_ID = 5000;
    save_ctl();
    struct stat st;
    stat(file().c_str(), &st);
    // Taken after the header-only save. Had that save dropped the list, this size would be too
    // small and the comparison below would fail.
    off_t full = st.st_size;
    // Only the slot is emptied; the record stays in spaces, from where the slot is filled again at
    // the end.
    all_spaces[259] = nullptr;
    save_ctl_all();
    stat(file().c_str(), &st);
    EXPECT_LT(st.st_size, full);
    all_spaces[259] = spaces.back();
}

TEST_F(CtlTest, DamagedFileIsRefused) {
    g_ctl_var.state = CTL_STATE_STOPPED;
    save_ctl_all();
    close_ctl();
    struct Case {
        off_t at;
        uint8_t value;
        CtlStatus status;
    } cases[] = {{0, 0x3D, CTL_BAD_MAGIC}, {3, 0x01, CTL_BAD_MAGIC}, {64, 0x7F, CTL_BAD_CRC}, {121, 0x00, CTL_BAD_CRC}};
    std::vector<uint8_t> good(CTL_HEADER_SIZE);
    int fd = open(file().c_str(), O_RDONLY);
    ASSERT_EQ(pread(fd, good.data(), good.size(), 0), CTL_HEADER_SIZE);
    close(fd);
    for (auto c : cases) {
        // Writing the value already there would be no damage, so such a case is skipped.
        if (good[size_t(c.at)] == c.value) continue;
        poke(c.at, c.value);
        EXPECT_EQ(ctl_read_file(), c.status) << c.at;
        OMEx e = catch_ex([] { load_ctl(); });
        EXPECT_EQ(e.level, ERR_LVL_SYSEX);
        EXPECT_EQ(e.number, ERR_BAD_FILE_HEADER);
        EXPECT_NE(last_err_text().find("SARVIK.CTL"), std::string::npos);
        poke(c.at, good[size_t(c.at)]);
    }
    EXPECT_EQ(ctl_read_file(), CTL_OK);
    close_ctl();
    // 100 bytes are less than the 128-byte header, so this is CTL_SHORT and not a checksum error.
    ASSERT_EQ(truncate(file().c_str(), 100), 0);
    EXPECT_EQ(ctl_read_file(), CTL_SHORT);
    // A damaged tablespace list is refused when it is read.
    ASSERT_EQ(truncate(file().c_str(), 0), 0);
    g_ctl_var.state = 1;
    add_space(258, SPACE_SYSTEM, "SYSTEM", 1);
    save_ctl_all();
    close_ctl();
    struct stat st;
    stat(file().c_str(), &st);
    // Removes the 4-byte end mark and 6 bytes of the last file's step. The header is untouched, so
    // the status is CTL_BAD_LIST.
    ASSERT_EQ(truncate(file().c_str(), st.st_size - 10), 0);
    EXPECT_EQ(ctl_read_file(), CTL_BAD_LIST);
    OMEx e = catch_ex([] { load_ctl(); });
    EXPECT_EQ(e.level, ERR_LVL_SYSEX);
    EXPECT_EQ(e.number, ERR_BAD_FILE_HEADER);
}

// The whole file is covered: one changed byte anywhere (header, either CRC, the list)
// stops the start with ERR_BAD_FILE_HEADER at level 7, so a damaged list can never open a data space as a
// temporary one, or skip one.
TEST_F(CtlTest, EveryChangedByteIsRefused) {
    add_space(257, SPACE_UNDO_SYS, "USYS", 1);
    add_space(258, SPACE_SYSTEM, "SYSTEM", 1);
    add_space(259, SPACE_DATA, "MAIN", 2);
    add_space(260, SPACE_TEMP, "TEMP", 1);
    g_ctl_var.state = CTL_STATE_STOPPED;
    g_ctl_var.chunk_size = 8 << 20;
    save_ctl_all();
    close_ctl();
    int fd = open(file().c_str(), O_RDONLY);
    std::vector<uint8_t> good(65536);
    ssize_t n = pread(fd, good.data(), good.size(), 0);
    close(fd);
    // Makes sure the list is really in the file; with a header alone the loop would prove nothing
    // about list bytes.
    ASSERT_GT(n, CTL_HEADER_SIZE + 100);
    good.resize(size_t(n));
    int accepted = 0;
    for (off_t at = 0; at < off_t(n); at++) {
        // XOR with a nonzero mask changes the byte whatever it held: its lowest bit, its highest
        // bit, or all eight.
        for (uint8_t mask : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
            poke(at, good[size_t(at)] ^ mask);
            if (ctl_read_file() == CTL_OK) accepted++;
            poke(at, good[size_t(at)]);
        }
    }
    EXPECT_EQ(accepted, 0);
    EXPECT_EQ(ctl_read_file(), CTL_OK);
    close_ctl();
    // The file ends with maximum (8 bytes), step (8) and end mark (4), so n - 20 is the low byte
    // of the last maximum. The entry keeps its shape and only a number in it changes.
    poke(n - 20, good[size_t(n - 20)] ^ 0x10);
    OMEx e = catch_ex([] { load_ctl(); });
    EXPECT_EQ(e.level, ERR_LVL_SYSEX);
    EXPECT_EQ(e.number, ERR_BAD_FILE_HEADER);
    EXPECT_NE(last_err_text().find("SARVIK.CTL"), std::string::npos);
}

// A list whose checksums hold but whose entries the start cannot act on (an unknown
// kind, an id named twice or out of range, bytes after the end) is refused as well.
TEST_F(CtlTest, UnknownKindsAndDuplicateIdsAreRefused) {
    struct Entry {
        int id, kind;
    };
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        bool tail;
        CtlStatus want;
    } cases[] = {
        {"good", {{257, SPACE_UNDO_SYS}, {258, SPACE_SYSTEM}, {-259, SPACE_DATA}}, false, CTL_OK},
        {"kind 0 (GSYS is never listed)", {{258, SPACE_GSYS}}, false, CTL_BAD_LIST},
        {"kind 6", {{258, 6}}, false, CTL_BAD_LIST},
        {"kind -1", {{258, -1}}, false, CTL_BAD_LIST},
        {"duplicate id", {{258, SPACE_SYSTEM}, {258, SPACE_TEMP}}, false, CTL_BAD_LIST},
        {"duplicate id, one failed", {{259, SPACE_DATA}, {-259, SPACE_TEMP}}, false, CTL_BAD_LIST},
        {"id past the table", {{MAX_SPACE_NUM, SPACE_DATA}}, false, CTL_BAD_LIST},
        {"smallest id", {{INT32_MIN, SPACE_DATA}}, false, CTL_BAD_LIST},
        {"bytes after the end", {{258, SPACE_SYSTEM}}, true, CTL_BAD_LIST},
    };
    for (const Case& c : cases) {
        CtlVar v = example_header();
        std::vector<uint8_t> img(CTL_HEADER_SIZE);
        ctl_encode_header(&v, img.data());
        CtlSpaceFile f{"/DATA/X.DBF", 8 << 20, -1, 8 << 20};
        for (const Entry& e : c.entries) ctl_encode_space(img, CtlSpace{e.id, e.kind, "S", 1}, &f);
        ctl_encode_end(img);
        if (c.tail) img.push_back(0);
        // Sealed last, after the stray byte as well, so the checksums hold and a refusal can only
        // come from the entries or the tail.
        ctl_seal_list(img.data(), img.size());
        CtlVar back;
        EXPECT_EQ(ctl_check_file(img.data(), int(img.size()), &back), c.want) << c.what;
    }
}

// A save is a new file renamed over the old one: wherever it stops (an error, or the
// process killed at any step), the control file is the old one or the new one, whole.
TEST_F(CtlTest, ASaveStoppedAtAnyStepLeavesTheOldOrTheNewFile) {
    const char* points[] = {"storage.ctl.write", "storage.ctl.sync", "storage.ctl.rename", "storage.ctl.sync_folder"};
    int saved_through = g_cata_write_through;
    g_cata_write_through = 2;  // the syncs (and their points) are on
    for (const char* point : points) {
        for (const char* action : {"error", "crash"}) {
            SCOPED_TRACE(std::string(point) + ":" + action);
            close_ctl();
            // Each round starts without a file, so the first save below is the old state: TRANS_ID
            // 1 and one tablespace.
            unlink(file().c_str());
            g_ctl_var = CtlVar{};
            g_ctl_var.TRANS_ID = 1;
            add_space(258, SPACE_SYSTEM, "SYSTEM", 1);
            save_ctl_all();

            add_space(259, SPACE_DATA, "MAIN", 1);
            std::string arm = std::string(point) + ":" + action;
            bool crash = strcmp(action, "crash") == 0;
            // The error form runs in this process and the crash form in a child. Setting pid to 0
            // without a fork sends both through the same branch.
            pid_t pid = crash ? fork() : 0;
            if (pid == 0) {
                setenv("SV_FAULTS", arm.c_str(), 1);
                // The fault points take up SV_FAULTS here, so this has to follow setenv, and has
                // to be repeated after unsetenv to disarm them.
                init_fault_points();
                g_ctl_var.TRANS_ID = 2;
                bool raised = false;
                try {
                    save_ctl_all();
                } catch (const OMEx&) {
                    raised = true;
                }
                unsetenv("SV_FAULTS");
                init_fault_points();
                // Ends the child without running the rest of the test or its teardown, which
                // belong to the parent. The parent then sees 3 instead of the expected 9.
                if (crash) _exit(3);  // the crash point did not fire
                // The error form: reported, except after the rename, where the new file
                // stands but the folder sync failed.
                EXPECT_TRUE(raised);
            } else {
                int status = 0;
                ASSERT_EQ(waitpid(pid, &status, 0), pid);
                ASSERT_TRUE(WIFEXITED(status));
                EXPECT_EQ(WEXITSTATUS(status), 9);  // the fault point's _exit
            }
            for (Tablespace* t : spaces) all_spaces[t->id] = nullptr;
            spaces_clear();

            CtlVar held = g_ctl_var;
            // Memory may still hold TRANS_ID 2 from the failed save, so the file is read again
            // before deciding which version is on disk.
            ASSERT_EQ(ctl_read_file(), CTL_OK);
            bool is_new = g_ctl_var.TRANS_ID == 2;
            EXPECT_TRUE(g_ctl_var.TRANS_ID == 1 || is_new);
            ctl_seek_space_info();
            int count = 0, id, kind;
            char* name;
            List* files;
            while (load_space_info(id, kind, name, files)) count++;
            EXPECT_EQ(count, is_new ? 2 : 1);  // header and list always from the same save
            // Only the folder sync comes after the rename, so it is the one point where the new
            // file must be found; at the other three the old one must still stand.
            bool renamed = strcmp(point, "storage.ctl.sync_folder") == 0;
            EXPECT_EQ(is_new, renamed);
            struct stat st;
            EXPECT_NE(stat((root + "/CATA/SARVIK.CTL.NEW").c_str(), &st), 0);  // gone or removed at read
            (void)held;
        }
    }
    g_cata_write_through = saved_through;
}
