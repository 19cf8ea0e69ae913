// test_modi_log.cpp: the modify logs of a gathering node: record header, file names, the
// writer across piece boundaries read back by the reader, the meta file and its DDL
// cache, torn tails after a crash, the partitions with their writer threads (restart,
// stop, two databases and the shared log) and the SYS_MODIFY_LOGS rows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "catalog/cata_fixture.h"
#include "cluster/peer_fixture.h"
#include "cluster/calls/remote_call.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/services/sys_calls.h"
#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/fault.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "storage/file/ctl_file.h"
#include "storage/file/mount.h"
#include "txn/trans.h"
#include "tools/modi_align.h"
#include "tools/modi_gather.h"
#include "tools/modi_gather_test_hooks.h"
#include "tools/modi_log.h"
#include "tools/modi_log_test_hooks.h"
#include "tools/modi_send.h"
#include "types/lob/lob_store.h"
#include "cluster/membership/gather_nodes.h"
#include "tools/tools_init.h"

namespace {

struct ModiLogTest : CataTest {
    int saved_parti = 0, saved_pice = 0, saved_retry = 0, saved_tries = 0, saved_wretry = 0;
    ThdBody saved_msg_body = nullptr;
    int64_t saved_pice_len = 0;

    void start() override {
        CataTest::start();
        saved_parti = g_modi_parti_num;
        saved_pice = g_modi_pice_len;
        saved_pice_len = modi_pice_len;
        saved_retry = modi_open_retry_ms;
        saved_tries = modi_next_file_tries;
        saved_wretry = modi_retry_ms;
        modi_open_retry_ms = 0;
        modi_next_file_tries = 3;
        modi_retry_ms = 20;
        mkdir((root + "/MODI").c_str(), 0770);
        add_mount("/MODI", (root + "/MODI").c_str());
        modi_pice_len = 400;
        modi_gather_num = 0;
        // Only the writers are under test: a change-message thread that open_modify_logs
        // starts (once the gather side registered its body in an earlier test of this
        // process) would stay and compete with the gather side's own tests for their
        // queue. A thread takes its kind's body when it starts, so the empty body stays
        // registered until the test ends.
        saved_msg_body = thd_register_body(THD_MODI_MSG, [] {});
    }
    void TearDown() override {
        test_modi_reset();
        thd_register_body(THD_MODI_MSG, saved_msg_body);
        g_modi_parti_num = saved_parti;
        g_modi_pice_len = saved_pice;
        modi_pice_len = saved_pice_len;
        modi_open_retry_ms = saved_retry;
        modi_next_file_tries = saved_tries;
        modi_retry_ms = saved_wretry;
        modi_gather_num = 0;
        modi_gather_tab = nullptr;
        CataTest::TearDown();
    }

    std::string os(const std::string& logical) { return root + logical; }  // "/MODI" is mounted at root/MODI
    static int64_t size_of(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
    }
    std::string read_file(const std::string& path) {
        std::string s;
        FILE* f = fopen(path.c_str(), "rb");
        if (!f) return s;
        char b[4096];
        size_t n;
        while ((n = fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
        fclose(f);
        return s;
    }
    void append_file(const std::string& path, const std::string& bytes) {
        FILE* f = fopen(path.c_str(), "ab");
        ASSERT_TRUE(f);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }

    // A change item of db with len bytes of payload, each byte = tag.
    static ModiData* item(uint8_t act, int db, int parti, int obj, int len, char tag, int64_t tran = 7) {
        ModiData* d = modi_alloc_item(len);
        d->head.tran_id = tran;
        d->head.action = act;
        d->head.parti_no = uint8_t(parti);
        d->head.src_nid = 1;
        d->head.db_id = db;
        d->head.obj_id = obj;
        d->head.dat_len = len;
        d->head.fno = 99;  // the writer's values replace whatever the item carried
        d->head.fpos = 12345;
        memset(d->data(), tag, size_t(len));
        return d;
    }
    // A DDL item; with cols a table descriptor of those column names, else none.
    static ModiData* ddl(uint8_t act, int db, int parti, int obj, const char* text, const std::vector<std::string>* cols,
                         const char* name = "T1") {
        std::string d;
        auto i32 = [&](int32_t v) {
            uint8_t b[4];
            put_u32le(b, uint32_t(v));
            d.append(reinterpret_cast<char*>(b), 4);
        };
        auto i16 = [&](int16_t v) {
            uint8_t b[2];
            put_u16le(b, uint16_t(v));
            d.append(reinterpret_cast<char*>(b), 2);
        };
        i32(int32_t(strlen(text)));
        d += text;
        if (!cols) {
            i16(8);
            i32(db);
            i32(1);
        } else {
            std::string desc;
            std::string save = std::move(d);
            d.clear();
            i32(db);
            i32(1);
            i32(obj);
            i16(int16_t(strlen(name)));
            d += name;
            i16(int16_t(cols->size()));
            for (size_t c = 0; c < cols->size(); c++) {
                i16(int16_t(c));
                i16(int16_t((*cols)[c].size()));
                d += (*cols)[c];
            }
            desc = std::move(d);
            d = std::move(save);
            i16(int16_t(desc.size()));
            d += desc;
        }
        ModiData* m = item(act, db, parti, obj, int(d.size()), 0);
        memcpy(m->data(), d.data(), d.size());
        return m;
    }
    static std::string first_col(ModiTable* t) { return t && t->col_num > 0 && t->cols[0] ? t->cols[0] : "-"; }

    // Every item of a log from (fno, 0) with wait off: "action@fno:fpos".
    static std::vector<std::string> read_all(int db, int parti, uint32_t fno = 0) {
        std::vector<std::string> out;
        ModiReader r(db, uint32_t(parti), fno, 0);
        EXPECT_GE(r.fd, 0);
        while (ModiData* d = r.read_item(false)) {
            out.push_back(std::to_string(d->head.action) + "@" + std::to_string(d->head.fno) + ":" +
                          std::to_string(d->head.fpos));
            mc_free(d);
        }
        return out;
    }
    static bool wait_for(const std::function<bool()>& f, int ms = 10000) {
        for (int i = 0; i < ms / 5; i++) {
            if (f()) return true;
            usleep(5000);
        }
        return f();
    }
    // Every open partition's queue is empty and its writer holds no item: what was queued
    // is written, and the logs it made are linked in.
    static bool queues_empty() {
        for (auto& p : modi_partis)
            if (p.open && !modi_parti_drained(&p)) return false;
        return true;
    }
    // Opens the logs with n partitions and waits for the writers.
    void open_logs(int n) {
        g_modi_parti_num = n;
        g_modi_pice_len = 10;
        open_modify_logs();
        modi_pice_len = 400;  // small pieces (the setting's floor is 10 MiB)
        ASSERT_TRUE(wait_for([&] { return modi_writers_running() == n; }));
    }
    // A thread that appends a 3-byte delete item to log after 50 ms.
    static std::thread delete_later(ModiLog& log) {
        return std::thread([&log] {
            usleep(50000);
            ModiData* x = item(MODI_ACT_DELETE, 4, 0, 1, 3, 'b');
            log.write_item(x);
            modi_free_item(x);
        });
    }
    // Queues and waits until written.
    static void put(ModiData* d) {
        modi_log_write_item(d);
        ASSERT_TRUE(wait_for(queues_empty));
    }
};

TEST(ModiHead, EncodesTheSixtyByteLittleEndianHeaderAndDecodesItBack) {
    ModiHead h{};
    h.tran_id = 0x0102030405060708;
    h.action = MODI_ACT_UPDATE;
    h.parti_no = 3;
    h.src_nid = 0x0A0B;
    h.db_id = 2;
    h.diliver_time = 0x11;
    h.commit_time = 0x22;
    h.fno = 5;
    h.fpos = 0x1234;
    h.obj_id = 0x4001;
    h.lob_num = 1;
    h.dat_len = 16;
    uint8_t b[MODI_HEAD_SIZE];
    modi_head_encode(h, b);
    const uint8_t want[MODI_HEAD_SIZE] = {
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x02, 0x03, 0x0B, 0x0A, 0x02, 0x00, 0x00, 0x00,
        0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x01, 0x40, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00};
    EXPECT_EQ(memcmp(b, want, MODI_HEAD_SIZE), 0);
    ModiHead back;
    modi_head_decode(b, &back);
    EXPECT_EQ(memcmp(&back, &h, sizeof h), 0);
}

TEST(ModiLayout, PartitionsServedByOneAndTwoGatherers) {
    struct Case {
        int k, pos, n;
        std::vector<std::pair<int, bool>> served;  // partition, own
    } cases[] = {
        {1, 0, 8, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}}},
        {2, 0, 8, {{0, 1}, {7, 0}, {2, 1}, {1, 0}, {4, 1}, {3, 0}, {6, 1}, {5, 0}}},
        {2, 1, 8, {{1, 1}, {0, 0}, {3, 1}, {2, 0}, {5, 1}, {4, 0}, {7, 1}, {6, 0}}},
        {2, 0, 5, {{0, 1}, {4, 0}, {2, 1}, {1, 0}}},
        {2, 1, 5, {{1, 1}, {0, 0}, {3, 1}, {2, 0}}},
        {2, 0, 1, {{0, 1}, {0, 0}}},  // a = 0 is raised to 1
    };
    for (const Case& c : cases) {
        ASSERT_EQ(modi_served_num(c.k, c.n), int(c.served.size())) << c.k << "/" << c.n;
        for (int i = 0; i < int(c.served.size()); i++) {
            int p, peer;
            bool own;
            modi_served_parti(c.k, c.pos, c.n, i, &p, &peer, &own);
            EXPECT_EQ(p, c.served[size_t(i)].first) << c.k << "/" << c.pos << "/" << c.n << " i " << i;
            EXPECT_EQ(own, c.served[size_t(i)].second) << c.k << "/" << c.pos << "/" << c.n << " i " << i;
            EXPECT_EQ(peer, c.k == 1 ? -1 : (own ? (c.pos + 1) % c.k : (c.pos == 0 ? c.k - 1 : c.pos - 1)));
        }
    }
}

TEST_F(ModiLogTest, FileNamesForADatabaseAndForDatabaseZero) {
    EXPECT_STREQ(modi_data_path(0x1A, 3, 10), "/MODI/DB0000001A/DB_00000003_0000000A.DMF");
    EXPECT_STREQ(modi_data_path(0, 3, 10), "/MODI/OM_00000003_0000000A.DMF");
    EXPECT_STREQ(modi_meta_path(0x1A, 3), "/MODI/DB0000001A/META/DB_003.meta");
    EXPECT_STREQ(modi_meta_path(0, 3), "/MODI/META/OM_003.meta");
    EXPECT_EQ(strlen(strrchr(modi_data_path(0x1A, 3, 10), '/') + 1), size_t(MODI_NAME_LEN));

    int64_t len = 77;
    EXPECT_EQ(get_log_last_finfo(4, 2, &len), -1);  // the folder does not exist yet
    EXPECT_EQ(len, 0);
    for (uint32_t f : {0u, 1u, 10u}) {
        int fd = open_modi_log_file(4, 2, f, true);
        ASSERT_GE(fd, 0);
        std::string bytes(f + 3, 'x');
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        close(fd);
    }
    close(open_modi_log_file(4, 1, 30, true));  // another partition is not counted
    len = 77;
    EXPECT_EQ(get_log_last_finfo(4, 2, &len), 10);
    EXPECT_EQ(len, 13);
    len = 77;
    EXPECT_EQ(get_log_last_finfo(4, 5, &len), -1);
    EXPECT_EQ(len, 77);
    EXPECT_EQ(check_modi_log_file(4, 2, 1, 999), 4);
    EXPECT_EQ(check_modi_log_file(4, 2, 2, 0), 0);  // missing
    EXPECT_EQ(open_modi_log_file(4, 2, 2, false), -1);
    EXPECT_EQ(size_of(root + "/MODI/DB00000004/DB_00000002_00000002.DMF"), -1);  // not made by a query
    EXPECT_EQ(get_mlog_file_len(0, 2, 0), 0);
}

TEST_F(ModiLogTest, ItemsOfEveryActionAcrossAPieceBoundaryReadBackInOrder) {
    ModiLog log(3, 1, 0);
    EXPECT_EQ(log.woff, 0);
    struct Step {
        uint8_t act;
        int len;
    } steps[] = {{MODI_ACT_INSERT, 100}, {MODI_ACT_LOB, 30},  {MODI_ACT_UPDATE, 150}, {MODI_ACT_DELETE, 100},
                 {MODI_ACT_DROP, 20},    {MODI_ACT_INSERT, 10}, {MODI_ACT_TRUNCATE, 5}, {MODI_ACT_AUDIT, 5},
                 {MODI_ACT_LABEL_POLICY, 5}, {MODI_ACT_CREATE_INDEX, 5}, {MODI_ACT_DROP_INDEX, 5}};
    std::vector<std::string> want;
    uint32_t fno = 0;
    int64_t pos = 0;
    char tag = 'a';
    for (const Step& s : steps) {
        ModiData* d = item(s.act, 3, 1, 100, s.len, tag++);
        log.write_item(d);
        EXPECT_EQ(d->head.fno, int32_t(fno));
        EXPECT_EQ(d->head.fpos, pos);
        if (s.act != MODI_ACT_LOB) want.push_back(std::to_string(s.act) + "@" + std::to_string(fno) + ":" + std::to_string(pos));
        modi_free_item(d);
        pos += MODI_HEAD_SIZE + s.len;
        if (pos >= 400) {  // the item that crossed the piece size stays whole in the old file
            fno++;
            pos = 0;
        }
    }
    EXPECT_EQ(log.fno, fno);
    EXPECT_EQ(read_all(3, 1), want);

    // File 0 ends with an end record of zero FNO and FPOS right after the crossing item.
    std::string f0 = read_file(os(modi_data_path(3, 1, 0)));
    ASSERT_GE(f0.size(), size_t(MODI_HEAD_SIZE));
    ModiHead eof;
    modi_head_decode(reinterpret_cast<const uint8_t*>(f0.data()) + f0.size() - MODI_HEAD_SIZE, &eof);
    EXPECT_EQ(eof.action, MODI_ACT_EOF);
    EXPECT_EQ(eof.fno, 0);
    EXPECT_EQ(eof.fpos, 0);
    EXPECT_EQ(eof.dat_len, 0);
    EXPECT_EQ(f0.size(), size_t(100 + 30 + 150 + 3 * MODI_HEAD_SIZE + MODI_HEAD_SIZE));

    // The data comes back as written; a LOB is read by its position.
    ModiReader r(3, 1, 0, 0);
    ModiData* first = r.read_item(false);
    ASSERT_TRUE(first);
    EXPECT_EQ(std::string(first->data(), 100), std::string(100, 'a'));
    EXPECT_EQ(first->head.tran_id, 7);
    char lob[30];
    EXPECT_EQ(r.read_lob(lob, 0, 160 + MODI_HEAD_SIZE, 30), 30);
    EXPECT_EQ(std::string(lob, 30), std::string(30, 'b'));
    EXPECT_EQ(r.read_lob(lob, 1, 0, 10), 10);  // another file: opened for the read
    mc_free(first);
}

TEST_F(ModiLogTest, EndSegmentCarriesItsPositionAndDropDatabaseEndsTheLog) {
    ModiLog log(6, 0, 0);
    ModiData* d = item(MODI_ACT_INSERT, 6, 0, 1, 10, 'x');
    log.write_item(d);
    modi_free_item(d);
    int db;
    uint32_t fno;
    log.end_segment(&db, &fno);
    EXPECT_EQ(db, 6);
    EXPECT_EQ(fno, 1u);
    std::string f0 = read_file(os(modi_data_path(6, 0, 0)));
    ASSERT_EQ(f0.size(), size_t(2 * MODI_HEAD_SIZE + 10));
    ModiHead eof;
    modi_head_decode(reinterpret_cast<const uint8_t*>(f0.data()) + MODI_HEAD_SIZE + 10, &eof);
    EXPECT_EQ(eof.action, MODI_ACT_EOF);
    EXPECT_EQ(eof.fno, 0);
    EXPECT_EQ(eof.fpos, MODI_HEAD_SIZE + 10);

    // DROP DATABASE of another database is an ordinary item; of its own, the last one.
    d = item(MODI_ACT_DROP_DATABASE, 9, 0, 1, 4, 'o');
    log.write_item(d);
    modi_free_item(d);
    EXPECT_FALSE(log.ended);
    d = item(MODI_ACT_DROP_DATABASE, 6, 0, 1, 4, 'e');
    log.write_item(d);
    modi_free_item(d);
    EXPECT_TRUE(log.ended);
    EXPECT_EQ(log.fd, -1);
    d = item(MODI_ACT_INSERT, 6, 0, 1, 4, 'z');
    EXPECT_EQ(raised([&] { log.write_item(d); }), ERR_OPEN_FILE);
    modi_free_item(d);
    // The reader follows the end records; after the log's last one no file comes.
    std::vector<std::string> got;
    ModiReader r(6, 0, 0, 0);
    EXPECT_EQ(raised([&] {
                  while (ModiData* x = r.read_item(false)) got.push_back(std::to_string(x->head.action) + "@" +
                                                                          std::to_string(x->head.fno) + ":" +
                                                                          std::to_string(x->head.fpos));
              }),
              ERR_OPEN_FILE);
    EXPECT_EQ(got, (std::vector<std::string>{"1@0:0", "17@1:0", "17@1:64"}));
}

TEST_F(ModiLogTest, MetaFileKeepsTableDefinitionsAndTheCacheAnswersByPosition) {
    const std::vector<std::string> v1{"A", "B"}, v2{"A2", "B", "C"};
    {
        ModiLog log(2, 4, 0);
        ModiData* items[] = {
            ddl(MODI_ACT_CREATE, 2, 4, 50, "SET SCHEMA TO S;CREATE TABLE T1(A INT,B INT)", &v1),
            item(MODI_ACT_INSERT, 2, 4, 50, 8, 'i'),
            ddl(MODI_ACT_CREATE, 2, 4, 51, "CREATE USER U", nullptr),  // no table: meta only
            ddl(MODI_ACT_ALTER, 2, 4, 50, "ALTER TABLE T1 ADD C INT", &v2),
            ddl(MODI_ACT_DROP, 2, 4, 52, "DROP TABLE X", nullptr),  // not table-defining
            item(MODI_ACT_UPDATE, 2, 4, 50, 8, 'u'),
        };
        for (ModiData* d : items) log.write_item(d);
        EXPECT_EQ(first_col(cache_get_ddl_modi_log(items[1])), "A");
        EXPECT_EQ(first_col(cache_get_ddl_modi_log(items[5])), "A2");
        EXPECT_EQ(cache_get_ddl_modi_log(items[5])->col_num, 3);
        EXPECT_STREQ(cache_get_ddl_modi_log(items[5])->name, "T1");
        EXPECT_EQ(cache_get_ddl_modi_log(items[2]), nullptr);
        // The meta file holds the three CREATE and ALTER items only, each with its position.
        std::string meta = read_file(os(modi_meta_path(2, 4)));
        EXPECT_EQ(int64_t(meta.size()), MODI_HEAD_SIZE * 3 + items[0]->head.dat_len + items[2]->head.dat_len +
                                             items[3]->head.dat_len);
        ModiHead h;
        modi_head_decode(reinterpret_cast<const uint8_t*>(meta.data()) + MODI_HEAD_SIZE + items[0]->head.dat_len, &h);
        EXPECT_EQ(h.fpos, items[2]->head.fpos);
        for (ModiData* d : items) modi_free_item(d);
    }
    // Another partition, database or an item before any definition finds nothing.
    ModiData* probe = item(MODI_ACT_INSERT, 2, 5, 50, 1, 0);
    EXPECT_EQ(cache_get_ddl_modi_log(probe), nullptr);
    probe->head.parti_no = 4;
    probe->head.db_id = 3;
    EXPECT_EQ(cache_get_ddl_modi_log(probe), nullptr);

    // A new log of the same (database, partition) rebuilds the cache from the meta file.
    cache_reset_ddl_modi_log();
    ModiLog again(2, 4, 0);
    probe->head.db_id = 2;
    probe->head.fno = 0;
    probe->head.fpos = MODI_HEAD_SIZE + 60;  // between the two definitions
    EXPECT_EQ(first_col(cache_get_ddl_modi_log(probe)), "A");
    probe->head.fno = 1;
    probe->head.fpos = 0;
    EXPECT_EQ(first_col(cache_get_ddl_modi_log(probe)), "A2");
    modi_free_item(probe);

    // A descriptor whose column number is out of range adds nothing.
    ModiData* bad = ddl(MODI_ACT_CREATE, 2, 4, 60, "CREATE TABLE B(A INT)", &v1);
    bad->data()[bad->head.dat_len - 5] = 9;  // the last column entry's number: 9 of 2
    cache_add_ddl_modi_log(bad);
    bad->head.action = MODI_ACT_INSERT;
    bad->head.fno = 5;
    EXPECT_EQ(cache_get_ddl_modi_log(bad), nullptr);
    modi_free_item(bad);
}

TEST_F(ModiLogTest, DamagedDescriptorsAndEveryCutOfTheMetaFileAreSurvived) {
    const std::vector<std::string> cols{"A", "BB", "CCC"};
    ModiData* golden = ddl(MODI_ACT_CREATE, 2, 0, 40, "CREATE TABLE T(A INT,BB INT,CCC INT)", &cols);
    golden->head.fno = 0;
    golden->head.fpos = 0;
    // Mutated descriptors: an entry is added or not, never a read past the item.
    uint32_t seed = 12345;
    auto rnd = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    const int len = golden->head.dat_len;
    ModiData* m = modi_alloc_item(len);
    for (int round = 0; round < 3000; round++) {
        memcpy(m, golden, sizeof(ModiData) + size_t(len));
        m->head.obj_id = 1000 + round;
        for (int flips = 1 + int(rnd() % 4); flips > 0; flips--) {
            int at = int(rnd() % uint32_t(len));
            m->data()[at] = (rnd() % 3 == 0) ? char(0xFF) : char(m->data()[at] ^ (1 << (rnd() % 8)));
        }
        m->head.dat_len = rnd() % 5 == 0 ? int(rnd() % uint32_t(len)) : len;  // cut short too
        cache_add_ddl_modi_log(m);
        m->head.dat_len = len;
        m->head.action = MODI_ACT_INSERT;
        m->head.fpos = 1;
        if (ModiTable* t = cache_get_ddl_modi_log(m)) {
            ASSERT_GE(t->col_num, 0);
            for (int c = 0; c < t->col_num; c++) {
                if (!t->cols[c]) continue;
                EXPECT_LE(strlen(t->cols[c]), size_t(len));
            }
        }
    }
    modi_free_item(m);

    // Every cut of a meta file of three items replays exactly the items it holds whole.
    {
        ModiLog log(2, 0, 0);
        for (int i = 0; i < 3; i++) {
            ModiData* d = ddl(MODI_ACT_ALTER, 2, 0, 40, "ALTER TABLE T ADD X INT", &cols);
            log.write_item(d);
            modi_free_item(d);
        }
        log.close_files();
    }
    const std::string path = os(modi_meta_path(2, 0));
    const std::string whole = read_file(path);
    const int64_t rec = int64_t(whole.size()) / 3;
    for (int64_t cut = 0; cut <= int64_t(whole.size()); cut += 7) {
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        fwrite(whole.data(), 1, size_t(cut), f);
        fclose(f);
        cache_reset_ddl_modi_log();
        ModiLog log(2, 0, 1);
        EXPECT_EQ(log.meta_off, cut / rec * rec) << cut;
        EXPECT_EQ(size_of(path), cut / rec * rec) << cut;
        log.close_files();
    }
    modi_free_item(golden);
}

TEST_F(ModiLogTest, ATornTailIsCutOffOnReopenAndAnEndedFileIsLeft) {
    std::string path = os(modi_data_path(8, 2, 0));
    {
        ModiLog log(8, 2, 0);
        for (char t : {'a', 'b'}) {
            ModiData* d = item(MODI_ACT_INSERT, 8, 2, 1, 20, t);
            log.write_item(d);
            modi_free_item(d);
        }
        log.close_files();
    }
    const int64_t good = 2 * (MODI_HEAD_SIZE + 20);
    struct Case {
        const char* what;
        std::string tail;
    } cases[] = {
        {"half a header", std::string(30, '\x01')},
        // a crash can leave a whole header's worth of zeros: no reader crosses it
        {"a zero-filled header", std::string(MODI_HEAD_SIZE + 40, '\0')},
        {"a header whose data is cut", [] {
             ModiHead h{};
             h.action = MODI_ACT_INSERT;
             h.fpos = 2 * (MODI_HEAD_SIZE + 20);
             h.dat_len = 500;
             uint8_t b[MODI_HEAD_SIZE];
             modi_head_encode(h, b);
             return std::string(reinterpret_cast<char*>(b), MODI_HEAD_SIZE) + "abc";
         }()},
    };
    for (const Case& c : cases) {
        append_file(path, c.tail);
        ModiLog log(8, 2, 0);
        EXPECT_EQ(log.woff, good) << c.what;
        EXPECT_EQ(size_of(path), good) << c.what;
        log.close_files();
    }
    {
        ModiLog log(8, 2, 0);
        ModiData* d = item(MODI_ACT_DELETE, 8, 2, 1, 5, 'c');
        log.write_item(d);
        modi_free_item(d);
        int db;
        uint32_t fno;
        log.end_segment(&db, &fno);
        log.close_files();
    }
    EXPECT_EQ(read_all(8, 2), (std::vector<std::string>{"1@0:0", "1@0:80", "3@0:160"}));
    // A catalog that still names file 0 (the switch was cut before it was recorded): the
    // log goes on in file 1, never after file 0's end record.
    ModiLog log(8, 2, 0);
    EXPECT_EQ(log.fno, 1u);
    EXPECT_EQ(log.woff, 0);
}

TEST_F(ModiLogTest, AFailedWriteLeavesNoPartOfTheRecord) {
    ModiLog log(5, 0, 0);
    ModiData* d = ddl(MODI_ACT_CREATE, 5, 0, 70, "CREATE TABLE T(A INT)", nullptr);
    log.write_item(d);
    const int64_t data_size = size_of(os(modi_data_path(5, 0, 0))), meta_size = size_of(os(modi_meta_path(5, 0)));
    for (const char* point : {"tools.modi_log.meta_write", "tools.modi_log.data_write"}) {
        setenv("SV_FAULTS", (std::string(point) + ":error").c_str(), 1);
        init_fault_points();
        EXPECT_EQ(raised([&] { log.write_item(d); }), ERR_DISK_SPACE) << point;
        unsetenv("SV_FAULTS");
        init_fault_points();
        EXPECT_EQ(size_of(os(modi_data_path(5, 0, 0))), data_size) << point;
        EXPECT_EQ(size_of(os(modi_meta_path(5, 0))), meta_size) << point;
    }
    log.write_item(d);  // the same item again, now whole
    modi_free_item(d);
    EXPECT_EQ(read_all(5, 0), (std::vector<std::string>{"8@0:0", "8@0:" + std::to_string(data_size)}));
}

TEST_F(ModiLogTest, ReaderChecksPositionsWaitsForRecordsAndFollowsFiles) {
    ModiLog log(4, 0, 0);
    ModiData* d = item(MODI_ACT_INSERT, 4, 0, 1, 10, 'a');
    log.write_item(d);
    modi_free_item(d);
    {
        ModiReader r(4, 0, 0, 5);  // not a record's start
        EXPECT_EQ(raised([&] { (void)r.read_item(false); }), 1177);
    }
    {
        ModiReader r(4, 0, 7, 0);  // a file that does not exist
        EXPECT_EQ(r.fd, -1);
    }
    {
        // At the end of a file without its end record: nothing with wait off; with wait
        // on, the next item as soon as it is written.
        ModiReader r(4, 0, 0, MODI_HEAD_SIZE + 10);
        EXPECT_EQ(r.read_item(false), nullptr);
        // A poll that waits while a million transaction ids go by lets its old
        // transaction go and begins a new one.
        begin_trans(false, false);
        ASSERT_TRUE(_curr_thd->trans && _curr_thd->trans->active);
        const uint64_t old_id = _curr_thd->trans->trans_id;
        g_ctl_var.TRANS_ID += 0x200000;
        std::thread writer = delete_later(log);
        ModiData* got = r.read_item(true);
        writer.join();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->head.action, MODI_ACT_DELETE);
        EXPECT_EQ(r.off, 2 * MODI_HEAD_SIZE + 13);
        EXPECT_TRUE(_curr_thd->trans->active);
        EXPECT_NE(_curr_thd->trans->trans_id, old_id);
        mc_free(got);
    }
    {
        // A record whose header is there but whose data is still coming.
        ModiReader r(4, 0, 0, 2 * MODI_HEAD_SIZE + 13);
        ModiHead h{};
        h.action = MODI_ACT_INSERT;
        h.fpos = 2 * MODI_HEAD_SIZE + 13;
        h.dat_len = 6;
        uint8_t b[MODI_HEAD_SIZE];
        modi_head_encode(h, b);
        std::string path = os(modi_data_path(4, 0, 0));
        append_file(path, std::string(reinterpret_cast<char*>(b), MODI_HEAD_SIZE) + "abc");
        std::thread rest([&] {
            usleep(150000);
            append_file(path, "def");
        });
        ModiData* got = r.read_item(true);
        rest.join();
        ASSERT_TRUE(got);
        EXPECT_EQ(std::string(got->data(), 6), "abcdef");
        mc_free(got);
    }
    {
        // An end record whose next file never comes: 39 after the tries.
        uint8_t b[MODI_HEAD_SIZE] = {};
        b[8] = MODI_ACT_EOF;
        append_file(os(modi_data_path(4, 0, 0)), std::string(reinterpret_cast<char*>(b), MODI_HEAD_SIZE));
        ModiReader r(4, 0, 0, 3 * MODI_HEAD_SIZE + 19);
        EXPECT_EQ(raised([&] { (void)r.read_item(false); }), ERR_OPEN_FILE);
        EXPECT_EQ(r.fno, 1u);
    }
    {
        // A cancel ends a wait with ERR_ABORT at level 4.
        ModiReader r(4, 0, 0, 0);
        _curr_thd->kill_flag = 101;
        EXPECT_EQ(raised([&] {
                      char buf[10];
                      r.read_lob(buf, 0, 1 << 20, 10);
                  }),
                  ERR_ABORT);
        EXPECT_EQ(_curr_thd->kill_flag, 0);
    }
}

TEST_F(ModiLogTest, CatalogRowsOfFileNumbers) {
    EXPECT_EQ(get_modify_log_max_fn(3, 1), 0);
    EXPECT_EQ(get_modify_log_min_fn(3, 1), 0);
    set_modify_log_min_fn(3, 1, 4);  // no row: nothing made
    set_modify_log_max_fn(3, 1, 5);  // a new row starts at 0
    EXPECT_EQ(get_modify_log_max_fn(3, 1), 0);
    set_modify_log_max_fn(3, 1, 5);
    set_modify_log_min_fn(3, 1, 2);
    EXPECT_EQ(get_modify_log_max_fn(3, 1), 5);
    EXPECT_EQ(get_modify_log_min_fn(3, 1), 2);
    // Database 0 (the shared log) has a row of its own; it never takes database 3's.
    EXPECT_EQ(get_modify_log_max_fn(0, 1), 0);
    set_modify_log_max_fn(0, 1, 0);
    set_modify_log_max_fn(0, 1, 9);
    EXPECT_EQ(get_modify_log_max_fn(0, 1), 9);
    EXPECT_EQ(get_modify_log_max_fn(3, 1), 5);
    OMVar k = cata_i4_key(1);
    CScan s(0, sys_tables[SYSTAB_MODIFY_LOGS], "PARTI_NO", &k, false);
    ASSERT_TRUE(s.begin());
    EXPECT_EQ(s.row_count(), 2);
    // Inside a trigger a writer refuses before it commits anything.
    _curr_thd->trig_depth = 1;
    EXPECT_EQ(raised([] { set_modify_log_max_fn(3, 1, 6); }), ERR_TRIG_NO_DDL);
    _curr_thd->trig_depth = 0;
    EXPECT_EQ(get_modify_log_max_fn(3, 1), 5);
}

TEST_F(ModiLogTest, WritersKeepQueueOrderAcrossFilesAndARestartContinuesTheNumbering) {
    open_logs(2);
    EXPECT_EQ(modi_thd_num, 2);
    EXPECT_TRUE(modi_srv_started);
    for (int i = 0; i < 10; i++) modi_log_write_item(item(MODI_ACT_INSERT, 5, 1, 1, 50, char('a' + i), i));
    ASSERT_TRUE(wait_for(queues_empty));
    ASSERT_TRUE(wait_for([] { return get_modify_log_max_fn(5, 1) == 2; }));
    // The first item of the database made its row; each file switch recorded its number.
    std::vector<std::string> first = read_all(5, 1);
    ASSERT_EQ(first.size(), 10u);
    {
        ModiReader r(5, 1, 0, 0);
        for (int i = 0; i < 10; i++) {
            ModiData* d = r.read_item(false);
            ASSERT_TRUE(d);
            EXPECT_EQ(d->head.tran_id, i);  // queue order
            mc_free(d);
        }
    }
    test_modi_reset();
    open_logs(2);
    ModiLog* log = get_modify_log(5, 1);
    EXPECT_EQ(log->fno, 2u);
    EXPECT_EQ(log->woff, size_of(os(modi_data_path(5, 1, 2))));
    put(item(MODI_ACT_DELETE, 5, 1, 1, 5, 'z', 99));
    std::vector<std::string> all = read_all(5, 1);
    ASSERT_EQ(all.size(), 11u);
    EXPECT_EQ(all.back().substr(0, 4), "3@2:");
}

TEST_F(ModiLogTest, TwoDatabasesTheSharedLogAndDropDatabaseInAPartition) {
    set_modify_log_max_fn(0, 1, 0);  // partition 1 keeps one log for all databases
    open_logs(2);
    put(item(MODI_ACT_INSERT, 2, 0, 1, 5, 'a'));
    put(item(MODI_ACT_INSERT, 3, 0, 1, 5, 'b'));
    put(item(MODI_ACT_INSERT, 2, 1, 1, 5, 'c'));
    put(item(MODI_ACT_INSERT, 3, 1, 1, 5, 'd'));
    EXPECT_EQ(size_of(root + "/MODI/DB00000002/DB_00000000_00000000.DMF"), MODI_HEAD_SIZE + 5);
    EXPECT_EQ(size_of(root + "/MODI/DB00000003/DB_00000000_00000000.DMF"), MODI_HEAD_SIZE + 5);
    EXPECT_EQ(size_of(root + "/MODI/OM_00000001_00000000.DMF"), 2 * (MODI_HEAD_SIZE + 5));
    EXPECT_EQ(size_of(root + "/MODI/DB00000002/DB_00000001_00000000.DMF"), -1);
    EXPECT_EQ(get_modify_log(7, 1), modi_partis[1].shared);

    // The end of database 2 closes its log in partition 0 only; database 4 has no log
    // there, so its end is dropped.
    put(item(MODI_ACT_DROP_DATABASE, 4, 0, 1, 5, 'x'));
    EXPECT_EQ(size_of(root + "/MODI/DB00000004/DB_00000000_00000000.DMF"), -1);
    ModiLog* old = get_modify_log(2, 0);
    const int alive = test_modi_logs_alive();
    put(item(MODI_ACT_DROP_DATABASE, 2, 0, 1, 5, 'y'));
    EXPECT_TRUE(old->ended) << "still there while it is held";
    EXPECT_EQ(test_modi_logs_alive(), alive);
    release_modify_log(old);
    EXPECT_EQ(test_modi_logs_alive(), alive - 1) << "freed by the last holder";
    // A later database of that id starts a new log, after the ended file.
    ModiLog* fresh = get_modify_log(2, 0);
    EXPECT_EQ(fresh->fno, 1u);
    release_modify_log(fresh);
    put(item(MODI_ACT_INSERT, 2, 0, 1, 5, 'z'));
    EXPECT_EQ(read_all(2, 0), (std::vector<std::string>{"1@0:0", "17@0:65", "1@1:0"}));
}

// A log ended by DROP DATABASE is freed by its writer; the log that a later database
// of that id gets replays the meta file into the cache without repeating its entries.
TEST_F(ModiLogTest, AnEndedLogIsFreedAndARemadeLogDoesNotRepeatTheCache) {
    open_logs(2);
    std::vector<std::string> cols{"A", "B"};
    put(ddl(MODI_ACT_CREATE, 6, 0, 40, "CREATE TABLE T1(A INT, B INT)", &cols));
    const int alive = test_modi_logs_alive();
    put(item(MODI_ACT_DROP_DATABASE, 6, 0, 1, 5, 'x'));
    EXPECT_TRUE(wait_for([&] { return test_modi_logs_alive() == alive - 1; })) << "the ended log is freed";
    put(item(MODI_ACT_INSERT, 6, 0, 40, 5, 'y'));  // made again: its meta file is replayed
    EXPECT_EQ(test_modi_logs_alive(), alive);
    ModiData* probe = item(MODI_ACT_INSERT, 6, 0, 40, 1, 'p');
    probe->head.fno = 9;
    probe->head.fpos = 0;
    ModiTable* first = cache_get_ddl_modi_log(probe);
    modi_free_item(probe);
    ASSERT_TRUE(first);
    EXPECT_EQ(first_col(first), "A");
    int same = 0;
    for (ModiTable* t = first; t; t = t->next)
        same += t->db_id == 6 && t->obj_id == 40 && t->parti == 0 && t->fno == first->fno && t->fpos == first->fpos;
    EXPECT_EQ(same, 1) << "one entry per logged definition";
}

// Repeated DDL on a captured table keeps one entry per distinct definition; when the
// database is dropped its entries leave the cache with its log, and are freed only once
// the polling readers that could stand on them have let go.
TEST_F(ModiLogTest, DdlCacheEntriesAreFreedWithTheirLogOnceNoReaderHoldsThem) {
    open_logs(1);
    const int base = test_ddl_cache_entries();
    const std::vector<std::string> v1{"A", "B"}, v2{"A", "B", "C"};
    put(ddl(MODI_ACT_CREATE, 6, 0, 40, "CREATE TABLE T1(A INT,B INT)", &v1));
    put(ddl(MODI_ACT_CREATE, 5, 0, 40, "CREATE TABLE T1(A INT,B INT)", &v1));  // another database, same bucket
    std::atomic<bool> stop{false};
    std::atomic<int> seen{0}, bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; r++)
        readers.emplace_back([&, r] {
            ModiData* probe = item(MODI_ACT_INSERT, r == 0 ? 5 : 6, 0, 40, 1, 'p');
            probe->head.fno = 1000;
            probe->head.fpos = 0;
            while (!stop.load()) {
                DdlCacheRead hold;
                if (ModiTable* t = cache_get_ddl_modi_log(probe)) {
                    seen++;
                    if (strcmp(t->name, "T1") != 0 || (t->col_num != 2 && t->col_num != 3) ||
                        strcmp(t->cols[t->col_num - 1], t->col_num == 2 ? "B" : "C") != 0)
                        bad++;
                }
            }
            modi_free_item(probe);
        });
    const int rounds = 8;
    for (int i = 0; i < rounds; i++) {
        put(ddl(MODI_ACT_ALTER, 6, 0, 40, "ALTER TABLE T1 ADD C INT", &v2));
        put(ddl(MODI_ACT_ALTER, 6, 0, 40, "GRANT SELECT ON T1 TO U", &v2));  // the table unchanged
        put(ddl(MODI_ACT_ALTER, 6, 0, 40, "ALTER TABLE T1 DROP C", &v1));
        put(ddl(MODI_ACT_ALTER, 6, 0, 40, "ALTER TABLE T1 ADD CHECK (A > 0)", &v1));
    }
    EXPECT_EQ(test_ddl_cache_entries(), base + 2 + 2 * rounds) << "an unchanged definition adds no entry";
    // An item right after the CREATE still finds its definition.
    ModiData* mid = item(MODI_ACT_INSERT, 6, 0, 40, 1, 'm');
    mid->head.fno = 0;
    mid->head.fpos = 1;
    const int alive = test_modi_logs_alive();
    {
        DdlCacheRead held;
        ModiTable* mine = cache_get_ddl_modi_log(mid);
        ASSERT_TRUE(mine);
        EXPECT_EQ(mine->col_num, 2);
        put(item(MODI_ACT_DROP_DATABASE, 6, 0, 1, 5, 'x'));
        ASSERT_TRUE(wait_for([&] { return test_modi_logs_alive() == alive - 1; })) << "the ended log is freed";
        EXPECT_EQ(cache_get_ddl_modi_log(mid), nullptr) << "its entries are out of the cache";
        EXPECT_EQ(test_ddl_cache_entries(), base + 2 + 2 * rounds) << "not freed under a reader";
        EXPECT_STREQ(mine->name, "T1");
        EXPECT_STREQ(mine->cols[1], "B");
    }
    usleep(50000);
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_GT(seen.load(), 0);
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(test_ddl_cache_entries(), base + 1) << "freed once the readers let go; the other database's stays";
    // The database's later log replays its meta file: the definitions are back.
    put(item(MODI_ACT_INSERT, 6, 0, 40, 5, 'y'));
    mid->head.fno = 1000;
    ModiTable* back = cache_get_ddl_modi_log(mid);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->col_num, 2);
    EXPECT_EQ(test_ddl_cache_entries(), base + 2 + 2 * rounds);
    modi_free_item(mid);
}

// A writer whose writes fail keeps its items, in order, while the changes for its
// partition wait and are then refused; once writes succeed again nothing is missing.
TEST_F(ModiLogTest, AFailingWriterBoundsItsQueueAndLosesNothing) {
    open_logs(2);
    put(item(MODI_ACT_INSERT, 5, 1, 1, 50, 'a', 0));
    const int64_t saved_max = modi_queue_max_bytes;
    const int saved_wait = modi_queue_wait_ms;
    modi_queue_max_bytes = 300;
    modi_queue_wait_ms = 200;
    setenv("SV_FAULTS", "tools.modi_log.data_write:error", 1);
    init_fault_points();
    for (int i = 1; i <= 8; i++) modi_log_write_item(item(MODI_ACT_INSERT, 5, 1, 1, 50, 'b', i));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(raised([] { modi_log_admit(1); }), ERR_DISK_SPACE);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 150) << "it waited for the writer first";
    EXPECT_EQ(raised([] { modi_log_admit(-1); }), ERR_DISK_SPACE) << "a DDL item goes to every partition";
    EXPECT_EQ(raised([] { modi_log_admit(0); }), 0) << "another partition still takes changes";
    modi_queue_wait_ms = 60000;
    _curr_thd->kill_flag = 101;
    EXPECT_EQ(raised([] { modi_log_admit(1); }), ERR_ABORT);
    EXPECT_EQ(_curr_thd->kill_flag, 0);
    unsetenv("SV_FAULTS");
    init_fault_points();
    EXPECT_EQ(raised([] { modi_log_admit(1); }), 0) << "the writer caught up";
    ASSERT_TRUE(wait_for(queues_empty));
    modi_queue_max_bytes = saved_max;
    modi_queue_wait_ms = saved_wait;
    ModiReader r(5, 1, 0, 0);
    for (int i = 0; i <= 8; i++) {
        ModiData* d = r.read_item(true);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->head.tran_id, i);
        mc_free(d);
    }
    EXPECT_EQ(r.read_item(false), nullptr);
}

// A damaged DAT_LEN is not taken as a size to allocate: the reader waits for the file
// to hold the record (as for one being written) and then gives up with 1177.
TEST_F(ModiLogTest, ADamagedLengthIsRefusedBeforeItsMemoryIsTaken) {
    ModiLog log(4, 0, 0);
    ModiHead h{};
    h.action = MODI_ACT_INSERT;
    h.dat_len = 256 << 20;
    uint8_t b[MODI_HEAD_SIZE];
    modi_head_encode(h, b);
    append_file(os(modi_data_path(4, 0, 0)), std::string(reinterpret_cast<char*>(b), MODI_HEAD_SIZE) + "abc");
    const int saved_tries = modi_data_wait_tries;
    modi_data_wait_tries = 3;
    // The reader's context takes its chunks and big blocks from a supplier that keeps the
    // largest request it passed on to g_mem.
    struct Largest : MemCtx {
        size_t asked = 0;
    } sup{};
    sup.alloc = [](MemCtx* c, size_t n) {
        auto* l = static_cast<Largest*>(c);
        l->asked = std::max(l->asked, n);
        return g_mem->alloc(g_mem, n);
    };
    sup.realloc = [](MemCtx* c, void* raw, size_t n) {
        auto* l = static_cast<Largest*>(c);
        l->asked = std::max(l->asked, n);
        return g_mem->realloc(g_mem, raw, n);
    };
    sup.free = [](MemCtx*, void* raw) { g_mem->free(g_mem, raw); };
    BinMem* mem = create_bin_mem(&sup, 1u << 20, false);
    MemCtx* saved_mem = _curr_thd->cur_mem;
    _curr_thd->cur_mem = mem;
    {
        ModiReader r(4, 0, 0, 0);
        EXPECT_EQ(raised([&] { (void)r.read_item(true); }), 1177);
    }
    _curr_thd->cur_mem = saved_mem;
    destroy_mem_ctx(mem);
    modi_data_wait_tries = saved_tries;
    EXPECT_LT(sup.asked, size_t(16) << 20);
}

// A poll that waits while a million transaction ids go by keeps a transaction that
// holds changes: the caller's uncommitted work is never committed behind its back.
TEST_F(ModiLogTest, ALongWaitKeepsATransactionThatHoldsChanges) {
    ModiLog log(4, 0, 0);
    begin_trans(false, false);
    TransCtl* c = _curr_thd->trans;
    c->modify_count = 1;
    const uint64_t old_id = c->trans_id;
    g_ctl_var.TRANS_ID += 0x200000;
    ModiReader r(4, 0, 0, 0);
    std::thread writer = delete_later(log);
    ModiData* got = r.read_item(true);
    writer.join();
    ASSERT_TRUE(got);
    mc_free(got);
    EXPECT_TRUE(_curr_thd->trans->active);
    EXPECT_EQ(_curr_thd->trans->trans_id, old_id);
    _curr_thd->trans->modify_count = 0;
    abort_trans(nullptr);
}

TEST_F(ModiLogTest, TheStopFlagEndsEveryWriterAndTwoGatherersNeedAnEvenCount) {
    open_logs(3);
    EXPECT_EQ(modi_writers_running(), 3);
    stop_modi_wrt = true;
    EXPECT_TRUE(wait_for([] { return modi_writers_running() == 0; }, 2000));
    // An item queued while nothing writes waits in its queue.
    modi_log_write_item(item(MODI_ACT_INSERT, 2, 0, 1, 5, 'q'));
    usleep(50000);
    EXPECT_FALSE(queues_empty());
    test_modi_reset();

    // A partition this node does not keep drops the item (traced) and refuses its log.
    modi_log_write_item(item(MODI_ACT_INSERT, 2, 9, 1, 5, 'q'));
    EXPECT_EQ(raised([] { (void)get_modify_log(2, 9); }), ERR_NO_SUPPORT);

    ModiGatherNode two[2] = {{1, 1}, {2, 1}};
    modi_gather_tab = two;
    modi_gather_num = 2;
    g_modi_parti_num = 5;
    EXPECT_EQ(raised([] { open_modify_logs(); }), 1134);
    EXPECT_FALSE(modi_srv_started);
}


// The running gatherer's side of a joining gatherer's alignment, asked over a pipe on
// loopback: the partition's pending items come over whole, every log of the partition
// ends its file and both sides continue in the next number, the partition's major flag
// goes to the opposite of the joiner's.
struct ModiAlignTest : ModiLogTest {
    TwoNodeTable nodes;
    TwoTransports wire;
    TaskPoolScope pool;
    ServerThreads threads;
    int saved_settle = 0;
    void start() override {
        ModiLogTest::start();
        nodes.make();
        max_msg_size = 8192;
        msg_data_size = 300;
        rpc_wind_num = 8;
        saved_settle = modi_align_settle_ms;
        modi_align_settle_ms = 0;
        pool.start(2);
        install_msg_seams();
        install_call_handlers();
        install_rpc_pipes();
        install_modi_align();
        wire.start();
        init_modi_log_hash_tab(64);  // the service flushes the message queue: its thread runs
        test_modi_clear_pending();
    }
    void TearDown() override {
        threads.join();
        // The change-message thread the start made ends here, so that it does not compete
        // with later tests' own.
        if (modi_srv_started) {
            test_modi_msg_thd_stop = true;
            EXPECT_TRUE(eventually([] {
                test_modi_msg_thd_wake();
                return !test_modi_msg_thd_stop;
            }));
        }
        test_modi_clear_pending();
        wire.stop();
        pool.stop();
        rpc_set_service(62, nullptr);
        rfc_set_handler(RFC_CHECK_MODI_LOG_FILE, nullptr);
        for (int t = 38; t <= 47; t++) msg_set_handler(t, nullptr);
        modi_align_settle_ms = saved_settle;
        ModiLogTest::TearDown();
        nodes.facts.restore();
    }
    // The joiner's conversation for parti with flag major, on a server thread.
    int ask(int parti, int major, std::vector<ModiLogFno>* logs) {
        Outcome o;
        threads.run(o, [=] { modi_align_ask(1, parti, major, logs); });
        EXPECT_TRUE(eventually([&] { return o.done.load(); }));
        return o.number;
    }
    static void pending(int64_t tid, int parti, const char* text) {
        int n = int(strlen(text));
        ModiData* d = modi_alloc_item(n);
        d->head.tran_id = tid;
        d->head.action = MODI_ACT_INSERT;
        d->head.parti_no = uint8_t(parti);
        d->head.src_nid = 1;
        d->head.db_id = 4;
        d->head.dat_len = n;
        memcpy(d->data(), text, size_t(n));
        reg_modi_item(d);
    }
};

// A large object sent to its partition's gather node over pipe service 60 becomes one
// record of the action given in that node's log, at the file and offset the answer names,
// whole: a value in memory and a stored one read in pieces of 256 KiB alike.
TEST_F(ModiAlignTest, ALargeObjectSentOverServiceSixtyIsOneRecordWhereTheAnswerSays) {
    open_logs(2);
    ModiGatherNode one[1] = {{1, 1}};
    modi_gather_tab = one;
    modi_gather_num = 1;
    static const LobStoreOps pieces = {
        [](LobCtl* ctl, const uint8_t* locator, bool) { ctl->total_len = get_u32le(locator); },
        [](LobCtl*, uint64_t off, void* out, uint32_t n) {
            for (uint32_t i = 0; i < n; i++) static_cast<uint8_t*>(out)[i] = uint8_t((off + i) % 251);
        }};
    const LobStoreOps* saved = lob_store_ops;
    lob_store_ops = &pieces;
    const uint32_t n = 600000;  // three pieces
    std::string expected(n, 0);
    for (uint32_t i = 0; i < n; i++) expected[i] = char(uint8_t(i % 251));
    Blob stored{}, mem{};
    blob_set_tag(&stored, LOB_TAG_STORED);
    stored.len = n;
    put_u32le(stored.u.locator, n);
    blob_set_tag(&mem, LOB_TAG_MEM);
    mem.len = n;
    mem.u.ptr = reinterpret_cast<const uint8_t*>(expected.data());
    for (const Blob* b : {&stored, &mem}) {
        SCOPED_TRACE(b == &stored ? "stored" : "in memory");
        Lob_Info_Tag info{};
        Outcome o;
        threads.run(o, [&] { modi_send_blob(1, MODI_ACT_LOB, 4, 9, &info, b); });
        ASSERT_TRUE(eventually([&] { return o.done.load(); }));
        EXPECT_EQ(o.number, 0);
        EXPECT_EQ(info.major_len, int32_t(n));
        EXPECT_EQ(info.mirror_len, 0);  // one gather node: no mirror
        // a reader passes over large-object records (rows name them by place): read it
        // where the answer says
        int fd = open_modi_log_file(4, 1, uint32_t(info.major_fno), false);
        ASSERT_GE(fd, 0);
        uint8_t h[MODI_HEAD_SIZE];
        ASSERT_EQ(pread(fd, h, MODI_HEAD_SIZE, info.major_off), ssize_t(MODI_HEAD_SIZE));
        ModiHead head;
        modi_head_decode(h, &head);
        EXPECT_EQ(head.action, MODI_ACT_LOB);
        EXPECT_EQ(head.db_id, 4);
        EXPECT_EQ(head.obj_id, 9);
        EXPECT_EQ(head.fno, uint32_t(info.major_fno));
        EXPECT_EQ(head.fpos, info.major_off);
        ASSERT_EQ(head.dat_len, int32_t(n));
        std::string got(n, 0);
        EXPECT_EQ(pread(fd, got.data(), n, info.major_off + MODI_HEAD_SIZE), ssize_t(n));
        close(fd);
        EXPECT_TRUE(got == expected);
    }
    lob_store_ops = saved;
}

TEST_F(ModiAlignTest, HandsOverPendingItemsAndSwitchesEveryLogToTheNextFile) {
    open_logs(2);
    put(item(MODI_ACT_INSERT, 4, 0, 1, 10, 'a'));
    put(item(MODI_ACT_INSERT, 5, 0, 1, 10, 'b'));
    std::map<int, uint32_t> before;
    for (ModiLog* l = modi_partis[0].logs; l; l = l->next == modi_partis[0].logs ? nullptr : l->next)
        before[l->db_id] = l->fno;
    ASSERT_EQ(before.size(), 2u);
    pending(30, 0, "open change");
    pending(31, 1, "other partition");
    ASSERT_EQ(modi_partis[0].major, 1);

    std::vector<ModiLogFno> logs;
    EXPECT_EQ(ask(0, 1, &logs), 0);
    ASSERT_EQ(logs.size(), 2u);
    for (const ModiLogFno& f : logs) {
        ASSERT_TRUE(before.count(f.db)) << f.db;
        EXPECT_EQ(f.fno, before[f.db] + 1) << "both nodes continue in the next number";
        for (ModiLog* l = modi_partis[0].logs; l; l = l->next == modi_partis[0].logs ? nullptr : l->next)
            if (l->db_id == f.db) {
                EXPECT_EQ(l->fno, f.fno);
            }
    }
    EXPECT_EQ(test_modi_pending_items(), 3) << "the item of partition 0 was filed again, partition 1's was not sent";
    EXPECT_EQ(modi_partis[0].major, 0) << "the joiner is major for its own partition";
    // A later commit lands in the new file on this node too.
    put(item(MODI_ACT_INSERT, 4, 0, 1, 10, 'c'));
    for (ModiLog* l = modi_partis[0].logs; l; l = l->next == modi_partis[0].logs ? nullptr : l->next)
        if (l->db_id == 4) {
            EXPECT_GT(l->woff, 0);
        }
}

TEST_F(ModiAlignTest, APartitionWithoutLogsAndNoItemsSendsTwoZeros) {
    open_logs(2);
    std::vector<ModiLogFno> logs;
    EXPECT_EQ(ask(1, 0, &logs), 0);
    EXPECT_TRUE(logs.empty());
    EXPECT_EQ(test_modi_pending_items(), 0);
    EXPECT_EQ(modi_partis[1].major, 1) << "the opposite of a joiner that is not major";
}

TEST_F(ModiAlignTest, RefusesPartitionsItDoesNotKeep) {
    open_logs(2);
    struct Case {
        int parti;
        int error;
    } cases[] = {
        {5, ERR_BAD_CLUSTER_SETTING},  // a partition of a layout this node does not have
        {300, ERR_DATA_FORMAT},        // no partition at all
        {-1, ERR_DATA_FORMAT},
    };
    for (const Case& c : cases) {
        std::vector<ModiLogFno> logs;
        EXPECT_EQ(ask(c.parti, 0, &logs), c.error) << c.parti;
        EXPECT_TRUE(logs.empty());
    }
}

TEST_F(ModiAlignTest, RemoteFileSizeQuery) {
    open_logs(2);
    put(item(MODI_ACT_INSERT, 4, 1, 1, 10, 'a'));
    ModiLog* l = modi_partis[1].logs;
    ASSERT_TRUE(l);
    int64_t len = -1, missing = -1;
    Outcome o;
    threads.run(o, [&] {
        len = rfc_check_modi_log_file(1, 4, 1, int32_t(l->fno), 0);
        missing = rfc_check_modi_log_file(1, 4, 1, int32_t(l->fno) + 7, 0);
    });
    ASSERT_TRUE(eventually([&] { return o.done.load(); }));
    EXPECT_EQ(o.number, 0);
    EXPECT_EQ(len, l->woff);
    EXPECT_EQ(missing, 0);
}


TEST_F(ModiAlignTest, AJoinerWhosePeerIsDownOpensItsPartitionsAndIsMajorForAll) {
    ModiGatherNode tab[2] = {{1, 1}, {2, 1}};
    modi_gather_tab = tab;
    modi_gather_num = 2;
    clu_nodes[2].state = 0;
    g_modi_parti_num = 4;
    g_modi_pice_len = 10;
    sync_modify_logs();
    ASSERT_TRUE(wait_for([&] { return modi_writers_running() == 4; }));
    for (int p = 0; p < 4; p++) {
        EXPECT_TRUE(modi_partis[p].open) << p;
        EXPECT_EQ(modi_partis[p].major, 1) << p;
        EXPECT_EQ(modi_partis[p].peer, 2) << p;
    }
    EXPECT_TRUE(modi_srv_started);
}


TEST_F(ModiAlignTest, LargeObjectRecordIsAppendedToThePartitionLog) {
    open_logs(2);
    put(item(MODI_ACT_INSERT, 4, 1, 1, 10, 'a'));
    ModiLog* l = modi_partis[1].logs;
    ASSERT_TRUE(l);
    const uint32_t fno0 = l->fno;
    const int64_t off0 = l->woff;
    struct Case {
        int parti;
        bool kept;
    } cases[] = {{1, true}, {7, false}};
    for (const Case& c : cases) {
        std::string bytes(1000, 'L');
        int32_t fno = -1;
        int64_t off = -1;
        Outcome o;
        threads.run(o, [&] {
            RpcPipe* p = rpc_begin(1, 60);
            rpc_send_u32(p, uint32_t(c.parti));
            rpc_send_u64(p, 77);
            rpc_send_u32(p, 1);
            rpc_send_u32(p, 2);
            rpc_send_u32(p, MODI_ACT_LOB);
            rpc_send_u32(p, 4);
            rpc_send_u32(p, 300);
            rpc_send_u32(p, uint32_t(bytes.size()));
            rpc_send(p, bytes.data(), int(bytes.size()));
            rpc_flush(p);
            fno = int32_t(rpc_read_u32(p));
            off = int64_t(rpc_read_u64(p));
            rpc_stop(p);
        });
        ASSERT_TRUE(eventually([&] { return o.done.load(); }));
        EXPECT_EQ(o.number, 0) << c.parti;
        if (c.kept) {
            EXPECT_EQ(fno, int32_t(fno0));
            EXPECT_EQ(off, off0);
            EXPECT_EQ(l->woff, off0 + MODI_HEAD_SIZE + 1000);
            std::string f = read_file(os(modi_data_path(4, 1, fno0)));
            ASSERT_EQ(int64_t(f.size()), l->woff);
            ModiHead h;
            modi_head_decode(reinterpret_cast<const uint8_t*>(f.data()) + off0, &h);
            EXPECT_EQ(h.action, MODI_ACT_LOB);
            EXPECT_EQ(h.tran_id, 77);
            EXPECT_EQ(h.obj_id, 300);
            EXPECT_EQ(h.fpos, off0);
            EXPECT_EQ(h.dat_len, 1000);
            EXPECT_EQ(f.substr(size_t(off0) + MODI_HEAD_SIZE), bytes);
        } else {
            EXPECT_EQ(fno, 0);
            EXPECT_EQ(off, 0) << "no log here: the bytes are read and dropped";
        }
    }
}

}  // namespace
