// test_system_backup_process.cpp: BACKUP SYSTEM on a running server, then RESTORE SYSTEM
// into a fresh instance: the restoring server ends with status 1 (for the watchdog), and
// the next start finds the backed-up tables and rows, those of an incremental backup
// appended to the full one too, and those of an online backup taken while another
// session kept a transaction open (whose row does not come back), and a restore until a
// time, whose replay stops there for good.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "server_session.h"

namespace {

bool ok(SvClient& c, const std::string& sql, std::string* err = nullptr) {
    ClientAnswer a;
    bool done = c.request(sql, &a) && !a.closed && error_text(a).empty();
    if (err) *err = error_text(a);
    return done;
}

std::string err_of(SvClient& c, const std::string& sql) {
    ClientAnswer a;
    if (!c.request(sql, &a)) return "<no answer>";
    return error_text(a);
}

std::vector<std::string> rows(SvClient& c, const std::string& sql) {
    ClientAnswer a;
    if (!c.request(sql, &a)) return {"<no answer>"};
    return answer_rows(a);
}

void stop(std::unique_ptr<ServerProc>& p) {
    p->signal(SIGTERM);
    p->wait_exit(60000);
    p.reset();
}

// Copies the backup file of one instance into another's backup folder.
void carry(const TestInstance& from, const TestInstance& to, const std::string& name) {
    std::filesystem::create_directories(to.path("OHOME/BACKUP"));
    std::filesystem::copy_file(from.path("OHOME/BACKUP/" + name), to.path("OHOME/BACKUP/" + name),
                               std::filesystem::copy_options::overwrite_existing);
}

// Restores name into a fresh instance, waits for its exit and starts it again.
void restore_fresh(TestInstance& fresh, const std::string& name, std::unique_ptr<ServerProc>* again) {
    std::unique_ptr<ServerProc> p;
    ASSERT_TRUE(start_server(fresh, &p));
    SvClient c;
    ASSERT_TRUE(log_in(c, login_of(fresh), *p));
    ClientAnswer a;
    c.request("restore system from '/BACKUP/" + name + "'", &a);
    EXPECT_TRUE(error_text(a).empty()) << error_text(a) << p->output();
    EXPECT_EQ(p->wait_exit(120000), 1) << "the watchdog restarts a restored server: " << p->output();
    EXPECT_NE(p->output().find("restore system success"), std::string::npos) << p->output();
    ASSERT_TRUE(start_server(fresh, again));
}

TEST(SystemBackupProcess, OfflineBackupComesBackInAFreshInstance) {
    TestInstance src;
    std::unique_ptr<ServerProc> p;
    ASSERT_TRUE(start_server(src, &p));
    SvClient c;
    ASSERT_TRUE(log_in(c, login_of(src), *p));
    ASSERT_TRUE(ok(c, "create table sb_p (a int primary key, b varchar(30))"));
    for (int i = 0; i < 20; i++) {
        std::string sql = "insert into sb_p values ";
        for (int j = 0; j < 50; j++) {
            int k = i * 50 + j;
            sql += (j ? "," : "") + ("(" + std::to_string(k) + ", 'row " + std::to_string(k) + "')");
        }
        ASSERT_TRUE(ok(c, sql));
    }
    std::string err;
    ASSERT_TRUE(ok(c, "backup system to '/BACKUP/off.bak'", &err)) << err << p->output();
    // an incremental backup appended to it carries the blocks changed since
    ASSERT_TRUE(ok(c, "insert into sb_p values (1000, 'after'), (1001, 'after')"));
    ASSERT_TRUE(ok(c, "update sb_p set b = 'changed' where a = 3"));
    ASSERT_TRUE(ok(c, "backup system increment append to '/BACKUP/off.bak'", &err)) << err << p->output();
    // changes after the backups are not in them
    ASSERT_TRUE(ok(c, "delete from sb_p where a < 500"));
    ASSERT_TRUE(std::filesystem::exists(src.path("OHOME/BACKUP/off.bak"))) << p->output();
    stop(p);

    TestInstance fresh;
    carry(src, fresh, "off.bak");
    std::unique_ptr<ServerProc> again;
    restore_fresh(fresh, "off.bak", &again);
    if (HasFatalFailure()) return;
    SvClient d;
    ASSERT_TRUE(log_in(d, login_of(fresh), *again));
    EXPECT_EQ(rows(d, "select count(*), sum(a) from sb_p"), std::vector<std::string>{"1002|501501"});
    EXPECT_EQ(rows(d, "select b from sb_p where a in (3, 777, 1001) order by a"),
              (std::vector<std::string>{"changed", "row 777", "after"}));
    // the restored instance takes new work and keeps it over a restart
    ASSERT_TRUE(ok(d, "insert into sb_p values (5000, 'new')"));
    stop(again);
    ASSERT_TRUE(start_server(fresh, &again));
    SvClient e;
    ASSERT_TRUE(log_in(e, login_of(fresh), *again));
    EXPECT_EQ(rows(e, "select count(*) from sb_p"), std::vector<std::string>{"1003"});
}

TEST(SystemBackupProcess, OnlineBackupKeepsCommittedRowsAndDropsTheOpenTransaction) {
    TestInstance src;
    std::unique_ptr<ServerProc> p;
    ASSERT_TRUE(start_server(src, &p));
    SvClient c, other;
    ASSERT_TRUE(log_in(c, login_of(src), *p));
    ASSERT_TRUE(log_in(other, login_of(src), *p));
    ASSERT_TRUE(ok(c, "create table sb_o (a int, b varchar(10))"));
    ASSERT_TRUE(ok(c, "insert into sb_o values (1, 'kept'), (2, 'kept')"));
    // an open transaction while the backup runs: its row must not come back
    ASSERT_TRUE(ok(other, "begin"));
    ASSERT_TRUE(ok(other, "insert into sb_o values (3, 'open')"));
    std::string err;
    ASSERT_TRUE(ok(c, "backup system to '/BACKUP/on.bak' online", &err)) << err << p->output();
    EXPECT_TRUE(ok(other, "select 1")) << "an online backup leaves other sessions open";
    ASSERT_TRUE(std::filesystem::exists(src.path("OHOME/BACKUP/on.bak"))) << p->output();
    {
        // the same file with its redo start at 0, as a backup that never finished leaves it:
        // entry head (13 bytes and the 18-byte name), banner (5 + 21), two u64, the start
        std::string bytes = src.read_file("OHOME/BACKUP/on.bak");
        const size_t start_at = 13 + 18 + 5 + 21 + 16;
        ASSERT_GT(bytes.size(), start_at + 8);
        EXPECT_NE(bytes.substr(start_at, 8), std::string(8, '\0'));
        bytes.replace(start_at, 8, std::string(8, '\0'));
        src.write_file("OHOME/BACKUP/cut.bak", bytes);
        EXPECT_NE(err_of(c, "restore system from '/BACKUP/cut.bak'").find("E3144"), std::string::npos);
        EXPECT_NE(err_of(c, "backup system increment append to '/BACKUP/cut.bak'").find("E3144"), std::string::npos);
        EXPECT_TRUE(ok(c, "select 1")) << "refused before the service stopped";
    }
    {
        // a data-file entry naming a file outside the instance's storage folders is refused
        // before anything is written (entry names are in clear: "S", i32 length, name)
        std::string bytes = src.read_file("OHOME/BACKUP/on.bak");
        const std::string name = std::string("S\x0f\0\0\0", 5) + "/DATA/MAIN1.DBF";
        size_t at = bytes.find(name);
        ASSERT_NE(at, std::string::npos);
        bytes.replace(at + 5, 15, "/TEMP/MAIN1.DBF");
        src.write_file("OHOME/BACKUP/moved.bak", bytes);
        EXPECT_NE(err_of(c, "restore system from '/BACKUP/moved.bak'").find("E3119"), std::string::npos);
        EXPECT_TRUE(ok(c, "select count(*) from sb_o"));
    }
    stop(p);

    TestInstance fresh;
    carry(src, fresh, "on.bak");
    std::unique_ptr<ServerProc> again;
    restore_fresh(fresh, "on.bak", &again);
    if (HasFatalFailure()) return;
    SvClient d;
    ASSERT_TRUE(log_in(d, login_of(fresh), *again));
    EXPECT_EQ(rows(d, "select a, b from sb_o order by a"), (std::vector<std::string>{"1|kept", "2|kept"}));
}

TEST(SystemBackupProcess, RestoreUntilATimeStopsTheReplayThereAndForgetsWhatFollowed) {
    TestInstance inst;
    use_durable_settings(inst);  // commits acknowledged only once on disk: the kill below
    std::unique_ptr<ServerProc> p;
    ASSERT_TRUE(start_server(inst, &p));
    SvClient c;
    ASSERT_TRUE(log_in(c, login_of(inst), *p));
    ASSERT_TRUE(ok(c, "create table sb_u (a int primary key, b varchar(10))"));
    ASSERT_TRUE(ok(c, "insert into sb_u values (1, 'backed')"));
    std::string err;
    ASSERT_TRUE(ok(c, "backup system to '/BACKUP/until.bak' online", &err)) << err << p->output();
    ASSERT_TRUE(ok(c, "insert into sb_u values (2, 'before')"));
    sleep(2);
    std::vector<std::string> now = rows(c, "select to_char(sysdate, 'YYYY-MM-DD HH24:MI:SS')");
    ASSERT_EQ(now.size(), 1u);
    sleep(2);
    ASSERT_TRUE(ok(c, "insert into sb_u values (3, 'after')"));
    ASSERT_TRUE(ok(c, "update sb_u set b = 'changed' where a = 1"));
    // a time the session's format cannot read is refused before the service stops
    EXPECT_NE(err_of(c, "restore system from '/BACKUP/until.bak' until time 'not a time'").find("E"),
              std::string::npos);
    EXPECT_TRUE(ok(c, "select 1"));
    ClientAnswer a;
    c.request("restore system from '/BACKUP/until.bak' until time '" + now[0] + "'", &a);
    EXPECT_TRUE(error_text(a).empty()) << error_text(a) << p->output();
    EXPECT_EQ(p->wait_exit(120000), 1) << p->output();
    p.reset();

    std::unique_ptr<ServerProc> again;
    ASSERT_TRUE(start_server(inst, &again));
    SvClient d;
    ASSERT_TRUE(log_in(d, login_of(inst), *again));
    EXPECT_EQ(rows(d, "select a, b from sb_u order by a"), (std::vector<std::string>{"1|backed", "2|before"}))
        << again->output();
    // new work after the restore is kept over a crash, and the changes past the limit,
    // still in the log, never come back
    ASSERT_TRUE(ok(d, "insert into sb_u values (4, 'new')"));
    again->signal(SIGKILL);
    again->wait_exit(60000);
    again.reset();
    ASSERT_TRUE(start_server(inst, &again));
    SvClient e;
    ASSERT_TRUE(log_in(e, login_of(inst), *again));
    EXPECT_EQ(rows(e, "select a, b from sb_u order by a"),
              (std::vector<std::string>{"1|backed", "2|before", "4|new"}));
    EXPECT_FALSE(std::filesystem::exists(inst.path("OHOME/CATA/RESTORE.UNTIL")));
    stop(again);
}

}  // namespace
