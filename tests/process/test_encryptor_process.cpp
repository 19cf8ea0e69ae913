// test_encryptor_process.cpp: the encryptor registry on a real server across restarts: an
// acknowledged CREATE ENCRYPTOR survives kill -9, a save that fails (fault point) fails the
// statement and leaves nothing after the restart, the file is private to the server, a
// damaged file stops the start with status 3 and is kept as it was, the tail of a row
// that outgrew its slot reaches the data files enciphered by the system encryptor, and a
// table made with an encryptor leaves no clear value of its rows or large objects in the
// data files, the redo log or a system backup, yet comes back whole after kill -9 and
// after a restore.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "answer_code.h"
#include "server_session.h"

namespace {

constexpr int CODE_OF_47 = 3018;  // the file could not be written

struct EncryptorServer : ::testing::Test {
    TestInstance inst{InstanceSetup::Made};
    std::string file() const { return inst.root() + "/OHOME/CATA/SARVIK.ENC"; }
    std::unique_ptr<ServerProc> start(const std::vector<std::string>& env = {}) {
        std::unique_ptr<ServerProc> p;
        EXPECT_TRUE(start_server(inst, &p, env));
        return p;
    }
    static std::vector<std::string> listed(SvClient& c) {
        ClientAnswer a;
        EXPECT_TRUE(c.request("show encryptors", &a));
        EXPECT_EQ(answer_code(a), 0) << error_text(a);
        return answer_rows(a);
    }
    static void kill_now(ServerProc& p) {
        p.signal(SIGKILL, true);
        EXPECT_EQ(p.wait_exit(60000), 128 + SIGKILL);
    }
};

TEST_F(EncryptorServer, CreationsSurviveAKillAndAFailedSaveLeavesNothing) {
    ClientAnswer a;
    {
        auto p = start();
        SvClient c;
        ASSERT_TRUE(log_in(c, login_of(inst, "SYSSSO", "PARVEN"), *p));
        ASSERT_TRUE(c.request("create encryptor 'e1' by 'Key0One'", &a));
        ASSERT_EQ(answer_code(a), 0) << error_text(a);
        kill_now(*p);
    }
    {
        auto p = start({"SV_FAULTS=crypto.encryptor.sync:error"});
        SvClient c;
        ASSERT_TRUE(log_in(c, login_of(inst, "SYSSSO", "PARVEN"), *p));
        ASSERT_TRUE(c.request("create encryptor 'e2' by 'Key0Two'", &a));
        EXPECT_EQ(answer_code(a), CODE_OF_47);
        EXPECT_EQ(listed(c), std::vector<std::string>({"2|e1|***"}));
        kill_now(*p);
    }
    auto p = start();
    SvClient c;
    ASSERT_TRUE(log_in(c, login_of(inst, "SYSSSO", "PARVEN"), *p));
    EXPECT_EQ(listed(c), std::vector<std::string>({"2|e1|***"}));
    ASSERT_TRUE(c.request("create encryptor 'e2' by 'Key0Two'", &a));
    ASSERT_EQ(answer_code(a), 0) << error_text(a);
    EXPECT_EQ(listed(c), std::vector<std::string>({"2|e1|***", "3|e2|***"}));
    struct stat st {};
    ASSERT_EQ(stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string bytes = inst.read_file("OHOME/CATA/SARVIK.ENC");
    EXPECT_EQ(bytes.size(), size_t(41 + 2 * (8 + 2 + 7)));
    EXPECT_EQ(bytes.find("Key0One"), std::string::npos) << "the keys are not stored as plain text";
}

TEST_F(EncryptorServer, ADamagedRegistryFileStopsTheStartAndIsKept) {
    {
        auto p = start();
        p->signal(SIGTERM);
        EXPECT_EQ(p->wait_exit(60000), 4);
    }
    std::string whole = inst.read_file("OHOME/CATA/SARVIK.ENC");
    ASSERT_EQ(whole.size(), 41u);
    std::string cut = whole.substr(0, whole.size() - 3);
    {
        std::ofstream f(file(), std::ios::binary | std::ios::trunc);
        f << cut;
    }
    RunResult r = inst.run({"-child"});
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("Startup failed: [E835]"), std::string::npos) << r.out;
    EXPECT_EQ(inst.read_file("OHOME/CATA/SARVIK.ENC"), cut);
}

// A row of a table in clear that outgrows its slot keeps its head in its block and its
// tail in the tablespace's overflow store, which carries the system encryptor: after an
// orderly stop the data files hold the other rows in clear but no byte of the tail, and
// the row reads back whole after a restart (from disk, deciphered).
TEST_F(EncryptorServer, ARowTailInAnOverflowStoreReachesTheDataFilesEnciphered) {
    std::string tail;
    for (int i = 0; tail.size() < 3000; i++) tail += "OVTAIL" + std::to_string(100000 + i * 7919 % 90000) + ";";
    const std::string value = std::string(600, 'h') + tail;  // the head keeps h only
    ClientAnswer a;
    auto run = [&](SvClient& c, const std::string& sql) {
        ASSERT_TRUE(c.request(sql, &a)) << sql;
        ASSERT_EQ(a.error(), nullptr) << sql << ": " << error_text(a);
    };
    {
        auto p = start();
        SvClient c;
        ASSERT_TRUE(log_in(c, login_of(inst), *p));
        run(c, "create table ovt (id int, v varchar(8000))");
        // The first block is filled so that the grown row cannot stay whole in it.
        for (int i = 1; i <= 30; i++)
            run(c, "insert into ovt values (" + std::to_string(i) + ", 'FILLROW" + std::to_string(i) + "_" +
                       std::string(240, 'f') + "')");
        run(c, "update ovt set v = '" + value + "' where id = 1");
        run(c, "checkpoint");
        p->signal(SIGTERM);
        ASSERT_EQ(p->wait_exit(60000), 4) << p->output();  // the orderly stop
    }
    std::string data;
    DIR* d = opendir(inst.path("OHOME/DATA").c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') data += inst.read_file(std::string("OHOME/DATA/") + e->d_name);
    closedir(d);
    EXPECT_GT(count_of(data, "FILLROW30_"), 0);  // the table's own blocks are in clear
    EXPECT_EQ(count_of(data, "OVTAIL"), 0);
    {
        auto p = start();
        SvClient c;
        ASSERT_TRUE(log_in(c, login_of(inst), *p));
        run(c, "select v from ovt where id = 1");
        EXPECT_EQ(answer_rows(a), std::vector<std::string>({value}));
    }
}

// The files of one folder of the instance, read whole and joined.
std::string folder_bytes(const TestInstance& inst, const std::string& rel) {
    std::string all;
    DIR* d = opendir(inst.path(rel).c_str());
    if (!d) return all;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') all += inst.read_file(rel + "/" + e->d_name);
    closedir(d);
    return all;
}

// Rows of an encrypted table and of a plain one, each with a short indexed value and a CLOB
// stored as an object (longer than a row keeps), half written before a checkpoint (so their
// blocks reach the data files) and half after it (so only the redo log holds them). Then
// both tables' rows are updated and deleted, committed and rolled back, before and after a
// second checkpoint, and one transaction is left in flight: the old versions go to the undo
// log, whose blocks the checkpoint writes. No marker of the encrypted table may show in the
// data files, the undo files, the redo files or a system backup, while the plain table's
// markers do (the search works). Killed without warning, the server gives back every
// acknowledged change and rolls the one in flight back; RESTORE SYSTEM brings the table
// back readable.
TEST_F(EncryptorServer, AnEncryptedTableLeavesNoClearValueInDataUndoRedoOrBackup) {
    use_durable_settings(inst);
    constexpr int ROWS = 40;
    auto value = [](const char* mark, int id) { return std::string(mark) + "VAL" + std::to_string(1000 + id) + "_"; };
    auto lob = [](const char* mark, int id) {
        std::string s;
        while (s.size() < 1500) s += std::string(mark) + "LOB" + std::to_string(1000 + id) + ";";
        return s;
    };
    // What each id holds once the changes below are done: committed updates give ids 1-6
    // and 21-24 new values (6 and 24 a new CLOB too), committed deletes take 7-9 and 25-27,
    // rolled-back and in-flight changes (10-14, 28-33) leave the rows as inserted.
    auto updated = [](int id) { return (id >= 1 && id <= 6) || (id >= 21 && id <= 24); };
    auto deleted = [](int id) { return (id >= 7 && id <= 9) || (id >= 25 && id <= 27); };
    auto new_lob = [](int id) { return id == 6 || id == 24; };
    std::vector<std::string> expected;
    for (int id = 1; id <= ROWS; id++) {
        if (deleted(id)) continue;
        expected.push_back(std::to_string(id) + "|" + (updated(id) ? value("SECNEW", id) : value("SEC", id)) + "|" +
                           (new_lob(id) ? lob("SECNEW", id) : lob("SEC", id)));
    }
    ClientAnswer a;
    auto run = [&](SvClient& c, const std::string& sql) {
        ASSERT_TRUE(c.request(sql, &a)) << sql;
        ASSERT_EQ(a.error(), nullptr) << sql.substr(0, 200) << ": " << error_text(a);
    };
    auto insert = [&](SvClient& c, int from, int to) {
        for (int id = from; id <= to; id++) {
            const std::string n = std::to_string(id);
            run(c, "insert into enc_t values (" + n + ", '" + value("SEC", id) + "', '" + lob("SEC", id) + "')");
            run(c, "insert into plain_t values (" + n + ", '" + value("PUB", id) + "', '" + lob("PUB", id) + "')");
        }
    };
    auto check_rows = [&](SvClient& c, const char* when) {
        run(c, "select id, v, c from enc_t order by id");
        const std::vector<std::string> got = answer_rows(a);
        EXPECT_EQ(got.size(), expected.size()) << when;
        int wrong = 0;
        for (size_t i = 0; i < got.size() && i < expected.size(); i++) wrong += got[i] != expected[i];
        EXPECT_EQ(wrong, 0) << when << (got.empty() ? "" : ": first row " + got[0].substr(0, 60));
    };
    {
        auto p = start();
        SvClient sso;
        ASSERT_TRUE(log_in(sso, login_of(inst, "SYSSSO", "PARVEN"), *p));
        run(sso, "create encryptor 'sec_e1' by 'Sec#Key-One'");
        SvClient c;
        ASSERT_TRUE(log_in(c, login_of(inst), *p));
        run(c, "create table enc_t (id int primary key, v varchar(100), c clob) encrypt by 'sec_e1'");
        run(c, "create table plain_t (id int primary key, v varchar(100), c clob)");
        // Index entries hold the values too, in the index's blocks and its redo items.
        run(c, "create index enc_t_v on enc_t (v)");
        run(c, "create index plain_t_v on plain_t (v)");
        insert(c, 1, ROWS / 2);
        run(c, "checkpoint");
        insert(c, ROWS / 2 + 1, ROWS);
        // The same changes on both tables: mark "SEC" on the encrypted one, "PUB" on the
        // plain one.
        auto change = [&](SvClient& s, const char* mark, int from, int to, bool drop) {
            const std::string t = mark[0] == 'S' ? "enc_t" : "plain_t";
            const std::string fresh = std::string(mark) + "NEW";
            for (int id = from; id <= to; id++) {
                const std::string n = std::to_string(id);
                if (drop) run(s, "delete from " + t + " where id = " + n);
                else if (id == 6 || id == 24 || id == 12 || id == 30)
                    run(s, "update " + t + " set v = '" + value(fresh.c_str(), id) + "', c = '" +
                               lob(fresh.c_str(), id) + "' where id = " + n);
                else run(s, "update " + t + " set v = '" + value(fresh.c_str(), id) + "' where id = " + n);
            }
        };
        auto committed = [&](int up_from, int up_to, int del_from, int del_to) {
            for (const char* mark : {"SEC", "PUB"}) {
                change(c, mark, up_from, up_to, false);
                change(c, mark, del_from, del_to, true);
            }
        };
        auto rolled_back = [&](SvClient& s, int up_from, int up_to, int del_from, int del_to, bool end) {
            run(s, "set auto_commit off");
            for (const char* mark : {"SEC", "PUB"}) {
                change(s, mark, up_from, up_to, false);
                change(s, mark, del_from, del_to, true);
            }
            if (end) {
                run(s, "rollback");
                run(s, "set auto_commit on");
            }
        };
        committed(1, 6, 7, 9);
        rolled_back(c, 10, 12, 13, 14, true);
        SvClient open;
        ASSERT_TRUE(log_in(open, login_of(inst), *p));
        rolled_back(open, 28, 30, 31, 31, false);  // in flight: its undo blocks reach disk now
        run(c, "checkpoint");
        committed(21, 24, 25, 27);
        change(open, "SEC", 32, 33, false);  // in flight, in the redo log only
        change(open, "PUB", 32, 33, false);
        kill_now(*p);
    }
    struct Place {
        const char* what;
        std::string bytes;
    };
    std::vector<Place> places = {{"data files", folder_bytes(inst, "OHOME/DATA")},
                                 {"undo files", folder_bytes(inst, "OHOME/UNDO")},
                                 {"redo files", folder_bytes(inst, "OHOME/REDO")}};
    {
        auto p = start();
        SvClient c;
        ASSERT_TRUE(log_in(c, login_of(inst), *p));
        check_rows(c, "after kill -9");
        run(c, "backup system to '/BACKUP/enc.bak' nocompress");
        places.push_back({"system backup", inst.read_file("OHOME/BACKUP/enc.bak")});
        for (const Place& pl : places) {
            SCOPED_TRACE(pl.what);
            // The plain table's markers, except in the undo files: every undo block is
            // enciphered, the plain table's old versions too. (They hold the old versions
            // of the transaction in flight at the second checkpoint: a finished one's undo
            // blocks are dropped unwritten.)
            if (pl.what[0] != 'u') {
                EXPECT_GT(count_of(pl.bytes, "PUBVAL102"), 0);
                EXPECT_GT(count_of(pl.bytes, "PUBLOB10"), 0);
            }
            for (const char* secret : {"SECVAL", "SECLOB", "SECNEWVAL", "SECNEWLOB"})
                EXPECT_EQ(count_of(pl.bytes, secret), 0) << secret;
        }
    }
    // Restored into a fresh instance that holds the same encryptor registry (the redo the
    // restore replays ends with the backup, so nothing later changes the rows).
    TestInstance fresh{InstanceSetup::Made};
    std::filesystem::create_directories(fresh.path("OHOME/BACKUP"));
    for (const char* rel : {"OHOME/BACKUP/enc.bak", "OHOME/CATA/SARVIK.ENC"})
        std::filesystem::copy_file(inst.path(rel), fresh.path(rel), std::filesystem::copy_options::overwrite_existing);
    std::unique_ptr<ServerProc> p;
    ASSERT_TRUE(start_server(fresh, &p));
    {
        SvClient c;
        ASSERT_TRUE(log_in(c, login_of(fresh), *p));
        c.request("restore system from '/BACKUP/enc.bak'", &a);
        EXPECT_TRUE(error_text(a).empty()) << error_text(a) << p->output();
        EXPECT_EQ(p->wait_exit(120000), 1) << p->output();
    }
    ASSERT_TRUE(start_server(fresh, &p));
    SvClient c;
    ASSERT_TRUE(log_in(c, login_of(fresh), *p));
    check_rows(c, "after the restore");
}

// A sort too large for its work memory and for the temporary-data pool spills its runs to
// the temporary space's files: those of an encrypted table's rows reach them enciphered
// (as every spill block does), and the sort reads them back right.
TEST_F(EncryptorServer, SortRunsOfAnEncryptedTableReachTheTemporaryFilesEnciphered) {
    ClientAnswer a;
    auto run = [&](SvClient& c, const std::string& sql) {
        ASSERT_TRUE(c.request(sql, &a)) << sql;
        ASSERT_EQ(a.error(), nullptr) << sql << ": " << error_text(a);
    };
    auto p = start();
    SvClient sso;
    ASSERT_TRUE(log_in(sso, login_of(inst, "SYSSSO", "PARVEN"), *p));
    run(sso, "create encryptor 'spill_e1' by 'Spill#Key-One'");
    SvClient c;
    ASSERT_TRUE(log_in(c, login_of(inst), *p));
    run(c, "create table sp_t (id int, v varchar(300)) encrypt by 'spill_e1'");
    run(c, "create table sp_n (n int)");
    run(c, "begin for i in 1..2000 loop insert into sp_t values (i, 'SPILLVAL' || (100000 + i) || '_' || "
           "rpad('s', 240, 's')); end loop; end;");
    run(c, "begin for i in 1..200 loop insert into sp_n values (i); end loop; end;");
    // 400,000 rows of about 260 bytes: past the work memory's 32 MB and the pool's 64 MB.
    run(c, "select count(*), min(k), max(k) from (select distinct v || '#' || (1000 + n) k from sp_t, sp_n)");
    EXPECT_EQ(answer_rows(a), std::vector<std::string>({"400000|SPILLVAL100001_" + std::string(240, 's') + "#1001|" +
                                                        "SPILLVAL102000_" + std::string(240, 's') + "#1200"}));
    const std::string temp = folder_bytes(inst, "OHOME/TEMP");
    const auto written = std::count_if(temp.begin(), temp.end(), [](char b) { return b != 0; });
    EXPECT_GT(written, 16 << 20) << "the spill reached the temporary files";
    EXPECT_EQ(count_of(temp, "SPILLVAL"), 0);
}

}  // namespace
