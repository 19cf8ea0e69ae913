// test_redo_damage.cpp: a redo log damaged inside, and one torn at its end, after a
// kill -9 of a server that committed rows in batches. One instance is made and killed;
// each case runs on a copy of it. A byte flipped in a record that later durable commits
// follow stops the start with the file and place (console, error log, event log, exit
// status 3) instead of serving the rows before it; bytes garbled past the last write, or
// a byte flipped in the last record, are the log's torn end: the start serves what is
// before it and says in the event log (and on the console) what it discarded, while a log
// that simply ends discards nothing.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/console/exit.h"
#include "server_session.h"
#include "txn/redo/redo_record.h"

namespace {

constexpr int BATCHES = 30;
constexpr int BATCH_ROWS = 100;
constexpr uint64_t REDO_MB = 32;  // the smallest redo files: quick to copy and to scan

void redo_settings(const TestInstance& inst) {
    use_durable_settings(inst);
    std::string ini = inst.read_file("SETUP/sarvik.ini");
    inst.write_file("SETUP/sarvik.ini", ini + "    def_redo_file_size = " + std::to_string(REDO_MB) + ";\r\n");
}

// A record of the log: its position and item code.
struct Rec {
    uint64_t pos;
    uint16_t code;
};

struct RedoDamage : ::testing::Test {
    // The instance made once: a table of BATCHES x BATCH_ROWS rows, each batch committed
    // (strictly) on its own, then the server killed.
    static TestInstance* made;
    static std::string set_up_failure;
    static std::vector<uint8_t> log;  // both redo files, REDO1 then REDO2 (the first lap)
    static std::vector<Rec> recs;     // the records from position 0 to the end of the log
    static uint64_t log_end;

    static void SetUpTestSuite() {
        made = new TestInstance;
        redo_settings(*made);
        std::unique_ptr<ServerProc> p;
        ::testing::AssertionResult up = start_server(*made, &p);
        if (!up) {
            set_up_failure = up.message();
            return;
        }
        SvClient c;
        ClientAnswer a;
        if (!c.login(login_of(*made), &a)) {
            set_up_failure = "login failed:\n" + p->output();
            return;
        }
        if (!c.request("create table rd (id integer primary key, v varchar(40))", &a) || a.error()) {
            set_up_failure = "create: " + error_text(a);
            return;
        }
        for (int b = 0; b < BATCHES; b++) {
            std::string sql = "begin for i in " + std::to_string(b * BATCH_ROWS + 1) + ".." +
                              std::to_string((b + 1) * BATCH_ROWS) +
                              " loop insert into rd values(i, 'row ' || i); end loop; end;";
            if (!c.request(sql, &a) || a.error()) {
                set_up_failure = "batch " + std::to_string(b) + ": " + error_text(a);
                return;
            }
        }
        p.reset();  // kill -9 right after the last acknowledged commit
        for (const char* f : {"OHOME/REDO/REDO1.LOG", "OHOME/REDO/REDO2.LOG"}) {
            std::string bytes = made->read_file(f);
            log.insert(log.end(), bytes.begin(), bytes.end());
        }
        // Every record reads back from the start of the log to its end (the first lap).
        uint64_t pos = 0;
        for (;;) {
            const uint8_t* item;
            uint16_t len;
            if (xframe_decode(log.data() + pos, log.size() - pos, pos, true, &item, &len) != XF_OK) break;
            recs.push_back({pos, get_code(item)});
            pos += len + REDO_FRAME_BYTES;
        }
        log_end = pos;
    }
    static uint16_t get_code(const uint8_t* item) { return uint16_t(item[0] | item[1] << 8); }
    static void TearDownTestSuite() {
        delete made;
        made = nullptr;
    }
    void SetUp() override {
        if (!set_up_failure.empty()) GTEST_FAIL() << set_up_failure;
    }

    // Starts inst's server into *p and answers "count(*)|max(id)" of the table, or the
    // failure in place of it.
    static std::string served(const TestInstance& inst, std::unique_ptr<ServerProc>* p) {
        ::testing::AssertionResult up = start_server(inst, p);
        if (!up) return up.message();
        SvClient c;
        ::testing::AssertionResult in = log_in(c, login_of(inst), **p);
        if (!in) return in.message();
        ClientAnswer a;
        if (!c.request("select count(*), max(id) from rd", &a) || a.error()) return "select: " + error_text(a);
        std::vector<std::string> rows = answer_rows(a);
        return rows.size() == 1 ? rows[0] : "not one row";
    }
    static std::string rows_to(int batches) {
        return std::to_string(batches * BATCH_ROWS) + "|" + std::to_string(batches * BATCH_ROWS);
    }

    // A copy of the made instance (its own root and port) whose log (both files, the
    // first lap) is changed by damage first.
    template <class Fn>
    static void copy_made(const TestInstance& to, Fn damage) {
        redo_settings(to);
        std::string cmd = "cp -a --sparse=always " + made->path("OHOME") + " " + to.root() + "/";
        ASSERT_EQ(system(cmd.c_str()), 0);
        const uint64_t S = REDO_MB << 20;
        std::vector<uint8_t> bytes = log;
        damage(bytes);
        for (uint64_t s = 0; s < 2; s++) {
            std::string rel = s == 0 ? "OHOME/REDO/REDO1.LOG" : "OHOME/REDO/REDO2.LOG";
            FILE* f = fopen(to.path(rel).c_str(), "r+b");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(fwrite(bytes.data() + s * S, 1, S, f), S);
            fclose(f);
        }
    }
};

TestInstance* RedoDamage::made = nullptr;
std::string RedoDamage::set_up_failure;
std::vector<uint8_t> RedoDamage::log;
std::vector<Rec> RedoDamage::recs;
uint64_t RedoDamage::log_end = 0;

// The place as the server names it: "REDO1.LOG offset N (position P)".
std::string place_of(uint64_t pos) {
    char place[96];
    snprintf(place, sizeof place, "REDO%d.LOG offset %lu (position %lu)", int(pos / (REDO_MB << 20)) % 2 + 1,
             (unsigned long)(pos % (REDO_MB << 20)), (unsigned long)pos);
    return place;
}

TEST_F(RedoDamage, AFlippedByteBeforeLaterCommitsStopsTheStartNamingThePlace) {
    // The commit record of the tenth batch from the end: nine acknowledged batches follow.
    std::vector<uint64_t> commits;
    for (const Rec& r : recs)
        if (r.code == XC_TRANS_COMMIT) commits.push_back(r.pos);
    ASSERT_GE(commits.size(), size_t(BATCHES));
    const uint64_t bad = commits[commits.size() - 10];
    TestInstance inst;
    copy_made(inst, [&](std::vector<uint8_t>& b) { b[bad + 30] ^= 0x10; });  // a byte of its global id

    ServerProc p(inst, {"-child"});
    int status = p.wait_exit(SERVER_START_MS);
    char place[96];
    snprintf(place, sizeof place, "REDO%d.LOG offset %lu (position %lu)", int(bad / (REDO_MB << 20)) + 1,
             (unsigned long)(bad % (REDO_MB << 20)), (unsigned long)bad);
    EXPECT_EQ(status, int(EXIT_ORDERLY)) << p.output();
    EXPECT_NE(p.output().find("Startup failed: [E1299]"), std::string::npos) << p.output();
    EXPECT_NE(p.output().find(place), std::string::npos) << p.output();
    EXPECT_EQ(p.output().find("Listening at port"), std::string::npos);
    EXPECT_NE(inst.read_file("OMLOG/ERROR.LOG").find(place), std::string::npos) << inst.read_file("OMLOG/ERROR.LOG");
    EXPECT_NE(inst.read_file("OMLOG/EVENT.LOG").find(std::string("redo damaged at ") + place), std::string::npos);
}

TEST_F(RedoDamage, BytesGarbledPastTheLastWriteAreTheTornEndAndEveryCommitIsServed) {
    ASSERT_LT(log_end + 4096, log.size());
    TestInstance inst;
    // Past the end, where the zeros were: the last record again (whole framing, but a
    // check word made for another position), a record cut short, and noise.
    const Rec last = recs.back();
    copy_made(inst, [&](std::vector<uint8_t>& b) {
        uint64_t n = log_end - last.pos;
        std::copy(log.begin() + long(last.pos), log.begin() + long(log_end), b.begin() + long(log_end));
        std::copy(log.begin() + long(last.pos), log.begin() + long(log_end - 3), b.begin() + long(log_end + n));
        for (uint64_t i = log_end + 2 * n; i < log_end + 4096; i++) b[i] = uint8_t(i * 131 + 7);
    });
    std::unique_ptr<ServerProc> p;
    EXPECT_EQ(served(inst, &p), rows_to(BATCHES));
    // What it threw away is said, from the log's end on.
    EXPECT_NE(inst.read_file("OMLOG/EVENT.LOG").find("redo log ends at " + place_of(log_end) + ": "),
              std::string::npos)
        << inst.read_file("OMLOG/EVENT.LOG");
}

TEST_F(RedoDamage, AFlippedByteInTheLastRecordEndsTheLogThereAndTheStartSaysWhatItDiscarded) {
    // Nothing made after the last record proves it was on disk: it is taken for a torn
    // end, but the bytes thrown away are named, so that a lost commit does not pass unsaid.
    // The last record is made the one closing the last batch's commit group: a record the
    // server may log of its own after the last commit (an undo unit taken for the next
    // transaction) is cut off, as a crash before its write would have left the log.
    size_t k = recs.size();
    uint64_t group = 0, begun = 0;
    for (size_t i = 0; i < recs.size(); i++) {
        if (recs[i].code == XC_GROUP_BEGIN) begun = recs[i].pos;
        if (recs[i].code == XC_GROUP_END) k = i, group = begun;
    }
    ASSERT_LT(k, recs.size()) << "no commit group in the log";
    const Rec last = recs[k];
    const uint64_t end = k + 1 < recs.size() ? recs[k + 1].pos : log_end;
    ASSERT_LT(group, last.pos);
    TestInstance inst;
    copy_made(inst, [&](std::vector<uint8_t>& b) {
        std::fill(b.begin() + long(end), b.begin() + long(log_end), uint8_t(0));
        b[last.pos + 12] ^= 0x04;
    });
    std::unique_ptr<ServerProc> p;
    const std::string rows = served(inst, &p);
    // The group goes whole, and the stretch said to be discarded begins with it.
    EXPECT_EQ(rows, rows_to(BATCHES - 1));
    const std::string said = "redo log ends at " + place_of(group) + ": " + std::to_string(end - group) +
                             " bytes to " + std::to_string(end) + " discarded";
    EXPECT_NE(inst.read_file("OMLOG/EVENT.LOG").find(said), std::string::npos)
        << said << "\n" << inst.read_file("OMLOG/EVENT.LOG");
    EXPECT_NE(p->output().find(said), std::string::npos) << p->output();
}

TEST_F(RedoDamage, ALogEndingCleanlyAfterAKillDiscardsNothing) {
    TestInstance inst;
    copy_made(inst, [](std::vector<uint8_t>&) {});
    std::unique_ptr<ServerProc> p;
    EXPECT_EQ(served(inst, &p), rows_to(BATCHES));
    EXPECT_EQ(inst.read_file("OMLOG/EVENT.LOG").find("redo log ends at"), std::string::npos)
        << inst.read_file("OMLOG/EVENT.LOG");
}

}  // namespace
