// test_system_backup_process.cpp: BACKUP SYSTEM on a running server, then RESTORE SYSTEM
// into a fresh instance: the restoring server ends with status 1 (for the watchdog), and
// the next start finds the backed-up tables and rows, those of an incremental backup
// appended to the full one too, and those of an online backup taken while another
// session kept a transaction open (whose row does not come back); an incremental backup
// holds only the blocks changed since the backup before it; a restore until a time or a
// transaction stops the replay there for good.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdint.h>

#include <filesystem>
#include <string>
#include <vector>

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

// The block records of the data-space file entries of a system backup file (neither
// compressed nor enciphered) that follow its last nth "$CtlInfo" entry (1: the last
// backup appended, 2: the one before it...), or -1 when an entry does not parse. The
// space's first chunk precedes the records of its first file: the test instances' chunk
// is 1 MiB ("size_per_chunk" = 1, server_session.cpp).
long data_block_records(const std::string& bytes, int nth_backup_from_end) {
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; i--) v = (v << 8) | uint8_t(bytes[at + size_t(i)]);
        return v;
    };
    auto u64 = [&](size_t at) { return uint64_t(u32(at)) | (uint64_t(u32(at + 4)) << 32); };
    auto u16 = [&](size_t at) { return uint16_t(uint8_t(bytes[at]) | (uint8_t(bytes[at + 1]) << 8)); };
    struct Entry {
        std::string name;
        size_t data, end;
    };
    std::vector<Entry> entries;
    for (size_t at = 0; at + 13 <= bytes.size();) {
        uint64_t len = u64(at);
        if (len < 13 || at + len > bytes.size() || bytes[at + 8] != 'S') break;
        size_t n = u32(at + 9);
        if (13 + n > len) return -1;
        entries.push_back({bytes.substr(at + 13, n), at + 13 + n, size_t(at + len)});
        at += size_t(len);
    }
    size_t from = entries.size();
    for (int seen = 0; from > 0 && seen < nth_backup_from_end;)
        if (entries[--from].name == "$CtlInfo") seen++;
    const size_t chunk = 1u << 20;
    long records = 0;
    for (size_t i = from + 1; i < entries.size(); i++) {
        const Entry& e = entries[i];
        if (e.name == "$CtlInfo") break;  // the next backup's entries
        // data files are named by their database path; kind 2 is a data space
        if (e.name.empty() || e.name[0] != '/' || e.end - e.data < 32 || u32(e.data) != 2) continue;
        const uint64_t fsize = u64(e.data + 4);
        const size_t B = u32(e.data + 12);
        size_t at = e.data + 32;
        if (u32(e.data + 16) == 0) at += size_t(fsize < chunk ? fsize : chunk);
        while (at < e.end) {
            if (at + 6 > e.end) return -1;
            const uint16_t code = u16(at + 4);
            at += 6;
            if (code != 0xFFFE && code != 0 && at + 2 > e.end) return -1;
            if (code == 0xFFFE) {
            } else if (code == 0xFFFF) {
                at += 2 + u16(at);
            } else if (code == 0) {
                at += B;
            } else {
                const size_t f = u16(at);
                if (code + f > B) return -1;
                at += 2 + (B - f);  // the first m bytes and the slot directory: B - f
            }
            records++;
        }
        if (at != e.end) return -1;
    }
    return records;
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
    TestInstance src{InstanceSetup::Made};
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
    // in clear and not compressed, so that the test can count the block records
    ASSERT_TRUE(ok(c, "backup system to '/BACKUP/off.bak' nocompress", &err)) << err << p->output();
    const long full = data_block_records(src.read_file("OHOME/BACKUP/off.bak"), 1);
    // an incremental backup appended to it carries only the blocks changed since: a few
    // of the table's and its index's, not the data space's thousands
    ASSERT_TRUE(ok(c, "insert into sb_p values (1000, 'after'), (1001, 'after')"));
    ASSERT_TRUE(ok(c, "update sb_p set b = 'changed' where a = 3"));
    ASSERT_TRUE(ok(c, "backup system increment append to '/BACKUP/off.bak' nocompress", &err)) << err << p->output();
    const long changed = data_block_records(src.read_file("OHOME/BACKUP/off.bak"), 1);
    EXPECT_EQ(data_block_records(src.read_file("OHOME/BACKUP/off.bak"), 2), full) << "the full backup is kept";
    EXPECT_GT(full, 1000);
    EXPECT_GT(changed, 0);
    EXPECT_LT(changed * 20, full) << changed << " of " << full << " blocks";
    // each backup clears the marks of what it took: the next one, with nothing changed
    // between, takes fewer still
    ASSERT_TRUE(ok(c, "backup system increment to '/BACKUP/none.bak' nocompress", &err)) << err << p->output();
    EXPECT_LT(data_block_records(src.read_file("OHOME/BACKUP/none.bak"), 1), changed);
    // changes after the backups are not in them
    ASSERT_TRUE(ok(c, "delete from sb_p where a < 500"));
    ASSERT_TRUE(std::filesystem::exists(src.path("OHOME/BACKUP/off.bak"))) << p->output();
    stop(p);

    TestInstance fresh{InstanceSetup::Made};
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
    TestInstance src{InstanceSetup::Made};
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

    TestInstance fresh{InstanceSetup::Made};
    carry(src, fresh, "on.bak");
    std::unique_ptr<ServerProc> again;
    restore_fresh(fresh, "on.bak", &again);
    if (HasFatalFailure()) return;
    SvClient d;
    ASSERT_TRUE(log_in(d, login_of(fresh), *again));
    EXPECT_EQ(rows(d, "select a, b from sb_o order by a"), (std::vector<std::string>{"1|kept", "2|kept"}));
}

// A restore until a limit that falls between two committed inserts after an online
// backup: the row before it comes back, the row and update after it do not, and neither
// does any later start replay them. A limit the statement cannot read is refused before
// the service stops.
TEST(SystemBackupProcess, RestoreUntilALimitStopsTheReplayThereAndForgetsWhatFollowed) {
    const struct {
        const char* what;
        // the UNTIL clause for "now", read between the two inserts
        std::string (*until_now)(SvClient& c);
        const char* refused;  // an UNTIL clause refused with the error number
        const char* error;
    } cases[] = {
        {"time",
         [](SvClient& c) {
             sleep(2);  // the begin times are to the microsecond, the text to the second
             std::vector<std::string> now = rows(c, "select to_char(sysdate, 'YYYY-MM-DD HH24:MI:SS')");
             sleep(2);
             return std::string("until time '") + (now.size() == 1 ? now[0] : "?") + "'";
         },
         "until time 'not a time'", "E19138"},
        {"transaction",
         [](SvClient& c) {
             // the next id to be handed out: every transaction before it is at or below
             std::vector<std::string> next =
                 rows(c, "select targ_value from sys_monitors where targ_name = 'MAX_TRANS_ID'");
             return std::string("until transaction ") +
                    (next.size() == 1 ? std::to_string(std::stoll(next[0]) - 1) : "?");
         },
         "until transaction -1", "E"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        TestInstance inst{InstanceSetup::Made};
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
        const std::string until = k.until_now(c);
        ASSERT_EQ(until.find('?'), std::string::npos) << until;
        ASSERT_TRUE(ok(c, "insert into sb_u values (3, 'after')"));
        ASSERT_TRUE(ok(c, "update sb_u set b = 'changed' where a = 1"));
        const std::string refused = err_of(c, std::string("restore system from '/BACKUP/until.bak' ") + k.refused);
        EXPECT_NE(refused.find(k.error), std::string::npos) << refused;
        EXPECT_TRUE(ok(c, "select 1"));
        ClientAnswer a;
        c.request("restore system from '/BACKUP/until.bak' " + until, &a);
        EXPECT_TRUE(error_text(a).empty()) << until << ": " << error_text(a) << p->output();
        EXPECT_EQ(p->wait_exit(120000), 1) << p->output();
        p.reset();

        std::unique_ptr<ServerProc> again;
        ASSERT_TRUE(start_server(inst, &again));
        SvClient d;
        ASSERT_TRUE(log_in(d, login_of(inst), *again));
        EXPECT_EQ(rows(d, "select a, b from sb_u order by a"), (std::vector<std::string>{"1|backed", "2|before"}))
            << until << again->output();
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
}

}  // namespace

// A restore whose client goes away while files are overwritten finishes all the same; one
// whose process dies half way leaves an instance that no later start serves. (One instance
// restored twice: making instances is what costs.)
TEST(SystemBackupProcess, AnInterruptedRestoreIsFinishedOrRefusedAtTheNextStart) {
    TestInstance src{InstanceSetup::Made};
    std::unique_ptr<ServerProc> p;
    ASSERT_TRUE(start_server(src, &p));
    SvClient c;
    ASSERT_TRUE(log_in(c, login_of(src), *p));
    ASSERT_TRUE(ok(c, "create table sb_i (a int primary key)"));
    ASSERT_TRUE(ok(c, "insert into sb_i values (1), (2), (3)"));
    std::string err;
    ASSERT_TRUE(ok(c, "backup system to '/BACKUP/int.bak'", &err)) << err << p->output();
    stop(p);

    TestInstance fresh{InstanceSetup::Made};
    carry(src, fresh, "int.bak");
    std::unique_ptr<ServerProc> r;
    {
        // the client hangs up at the first progress message
        ASSERT_TRUE(start_server(fresh, &r));
        SvClient d;
        ASSERT_TRUE(log_in(d, login_of(fresh), *r));
        d.on_message = [&](const WireMsg&) { ::shutdown(d.socket(), SHUT_RDWR); };
        ClientAnswer a;
        d.request("restore system from '/BACKUP/int.bak'", &a);
        EXPECT_EQ(r->wait_exit(120000), 1) << r->output();
        EXPECT_NE(r->output().find("restore system success"), std::string::npos) << r->output();
        ASSERT_TRUE(start_server(fresh, &r));
        SvClient e;
        ASSERT_TRUE(log_in(e, login_of(fresh), *r));
        EXPECT_EQ(rows(e, "select count(*) from sb_i"), std::vector<std::string>{"3"});
        stop(r);
    }

    // the process dies after the first data file was written back
    ASSERT_TRUE(start_server(fresh, &r, {"SV_FAULTS=tools.restore_sys.file_restored:crash"}));
    SvClient d;
    ASSERT_TRUE(log_in(d, login_of(fresh), *r));
    ClientAnswer a;
    d.request("restore system from '/BACKUP/int.bak'", &a);
    EXPECT_EQ(r->wait_exit(120000), 9) << r->output();
    r.reset();
    ServerProc again(fresh, {"-child"});
    EXPECT_EQ(again.wait_exit(60000), 3) << again.output();
    EXPECT_NE(again.output().find("The last system restore did not finish (RESTORE SYSTEM FROM /BACKUP/int.bak)"),
              std::string::npos)
        << again.output();
    EXPECT_EQ(again.output().find("Listening at port"), std::string::npos) << again.output();
}
