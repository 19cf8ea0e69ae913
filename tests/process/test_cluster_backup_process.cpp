// test_cluster_backup_process.cpp: backups of two servers on loopback. A cluster-wide
// table backup writes the table folder on the statement's node and each node's rows on
// that node; restored from either node, every committed row comes back, and a damaged
// data file or a missing META.INFO ends with an error and no row. A cluster-wide database
// backup taken while sessions on both nodes move money between two tables restores to the
// constant total. A system backup taken on both nodes, each of its own files, is restored
// into two fresh servers, which come back as one cluster with every committed row.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "answer_code.h"
#include "server_session.h"
#include "transfer_load.h"
#include "two_nodes.h"

namespace {

bool is_error(const Rows& r, int code) { return r.size() == 1 && r[0] == "error " + std::to_string(code); }

// The data file that node (1 or 2) wrote into a table folder of its own backup folder.
std::string data_file(const TestInstance& inst, int node, const std::string& table) {
    char name[40];
    snprintf(name, sizeof name, "data_%04d_%06d.exp", node, 0);
    return inst.path("OHOME/BACKUP/TABLE$" + table + "/" + name);
}

// BACKUP DATABASE ... ALL NODE while a session on each node moves money from the first
// table to the second, one transfer a transaction; a bulky table between the two keeps
// the backup busy between their reads, so one that took in transfers committed while it
// ran would count their credits without their debits. Restored into a new database, the
// total is the constant one, read from either node.
void backup_under_transfers(TwoNodes& c) {
    constexpr int ACCOUNTS = 2000, BALANCE = 100, MIDDLE_COPIES = 10;
    ASSERT_EQ(c.ask(1, "create database cbl_src"), Rows{});
    ASSERT_EQ(c.ask(1, "create database cbl_all"), Rows{});
    auto login = [&](int node, const char* db, SvClient& cl) {
        ClientLogin how = login_of(c.inst[node - 1]);
        how.database = db;
        how.timeout_ms = 120000;
        return log_in(cl, how, *c.proc[node - 1]);
    };
    SvClient s;
    ASSERT_TRUE(login(1, "CBL_SRC", s));
    ASSERT_TRUE(make_transfer_tables(s, ACCOUNTS, BALANCE, MIDDLE_COPIES));
    ClientAnswer a;
    auto run = [&](const std::string& sql) { return s.request(sql, &a) && !a.closed && !a.error(); };
    const std::string total = std::to_string(2 * ACCOUNTS * BALANCE);

    std::vector<std::function<bool(SvClient&)>> logins;
    for (int node = 1; node <= 2; node++)
        logins.push_back([&, node](SvClient& w) { return bool(login(node, "CBL_SRC", w)); });
    TransferLoad load(ACCOUNTS, logins);
    load.wait_for(20);
    const int before = load.transfers();
    const bool backed = run("backup database to '/BACKUP' all node");
    const std::string backup_error = backed ? "" : error_text(a);
    const int during = load.transfers() - before;
    ASSERT_EQ(load.stop(), 0) << load.first_failure();
    ASSERT_TRUE(backed) << backup_error;
    EXPECT_GT(during, 0) << "no transfer ran during the backup: it proved nothing";

    SvClient d;
    ASSERT_TRUE(login(1, "CBL_ALL", d));
    ASSERT_TRUE(d.request("restore database cbl_all from '/BACKUP/DB$CBL_SRC' with reindex all node", &a) && !a.error())
        << error_text(a);
    const std::string sum = "select (select sum(bal) from bl_a) + (select sum(bal) from bl_b), "
                            "(select count(*) from bl_a) + (select count(*) from bl_b)";
    for (int node = 1; node <= 2; node++) {
        SvClient r;
        ASSERT_TRUE(login(node, "CBL_ALL", r));
        ASSERT_TRUE(r.request(sum, &a) && !a.error()) << error_text(a);
        EXPECT_EQ(answer_rows(a), Rows{total + "|" + std::to_string(2 * ACCOUNTS)}) << "on node " << node;
    }
}

TEST(ClusterBackupProcess, ATableBackedUpOnBothNodesComesBackFromEitherAndNeverHalf) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    TwoNodes c(port);
    ASSERT_TRUE(c.start());
    ASSERT_EQ(c.ask(1, "create table cb (a int, b varchar(20)) partition by hash(a) partitions (h1, h2, h3, h4)"),
              Rows{});
    for (int n = 1; n <= 2; n++) {
        std::string sql = "insert into cb values ";
        for (int i = 0; i < 100; i++) {
            int k = (n - 1) * 100 + i;
            sql += (i ? "," : "") + ("(" + std::to_string(k) + ", 'row " + std::to_string(k) + "')");
        }
        ASSERT_EQ(c.ask(n, sql), Rows{});
    }
    const Rows all{"200|19900"};
    ASSERT_EQ(c.ask(1, "select count(*), sum(a) from cb"), all);
    ASSERT_EQ(c.ask(1, "backup table cb to '/BACKUP' all node"), Rows{});
    // the definitions on the statement's node, each node's rows in its own folder
    EXPECT_TRUE(std::filesystem::exists(c.inst[0].path("OHOME/BACKUP/TABLE$CB/META.INFO")));
    EXPECT_TRUE(std::filesystem::exists(c.inst[0].path("OHOME/BACKUP/TABLE$CB/table.sql")));
    EXPECT_TRUE(std::filesystem::exists(c.inst[0].path("OHOME/BACKUP/TABLE$CB/index.sql")));
    EXPECT_FALSE(std::filesystem::exists(c.inst[1].path("OHOME/BACKUP/TABLE$CB/META.INFO")));
    EXPECT_FALSE(std::filesystem::exists(data_file(c.inst[0], 2, "CB")));
    EXPECT_FALSE(std::filesystem::exists(data_file(c.inst[1], 1, "CB")));
    const bool on1 = std::filesystem::exists(data_file(c.inst[0], 1, "CB"));
    const bool on2 = std::filesystem::exists(data_file(c.inst[1], 2, "CB"));
    // the four partitions lie on both nodes: each wrote a data file
    EXPECT_TRUE(on1 && on2) << on1 << on2;

    // node 2 runs the restore under a new name: the definitions come from node 1, the
    // rows from both
    ASSERT_EQ(c.ask(2, "restore table cb rename to cb2 from '/BACKUP/TABLE$CB' all node"), Rows{});
    EXPECT_EQ(c.ask(1, "select count(*), sum(a) from cb2"), all);
    EXPECT_EQ(c.ask(2, "select b from cb2 where a in (7, 150) order by a"), (Rows{"row 7", "row 150"}));
    // node 1 appends the same rows onto the table that is there
    ASSERT_EQ(c.ask(1, "restore table cb rename to cb2 from '/BACKUP/TABLE$CB' all node"), Rows{});
    EXPECT_EQ(c.ask(2, "select count(*), sum(a) from cb2"), Rows{"400|39800"});

    // a data file cut short: the restore fails and leaves no row of it on either node
    const std::string cut = on2 ? data_file(c.inst[1], 2, "CB") : data_file(c.inst[0], 1, "CB");
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - 5);
    Rows err = c.ask(1, "restore table cb rename to cb3 from '/BACKUP/TABLE$CB' all node");
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(err[0].rfind("error ", 0), 0u) << err[0];
    Rows left = c.ask(2, "select count(*) from cb3");
    EXPECT_TRUE(left == Rows{"0"} || (left.size() == 1 && left[0].rfind("error ", 0) == 0)) << left[0];

    // without its META.INFO on any node the folder is refused before a table is made
    std::filesystem::remove(c.inst[0].path("OHOME/BACKUP/TABLE$CB/META.INFO"));
    EXPECT_TRUE(is_error(c.ask(2, "restore table cb rename to cb4 from '/BACKUP/TABLE$CB' all node"), 3128));
    Rows gone = c.ask(1, "select count(*) from cb4");
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].rfind("error ", 0), 0u) << gone[0];
    EXPECT_EQ(c.ask(1, "select count(*) from cb"), Rows{"200"});

    // The same cluster, so as not to start another: the database backup under transfers.
    backup_under_transfers(c);
    c.stop_all();
}

TEST(ClusterBackupProcess, ASystemBackupOfBothNodesComesBackInTwoFreshServers) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    TwoNodes c(port);
    ASSERT_TRUE(c.start());
    ASSERT_EQ(c.ask(1, "create table sb (a int primary key, b varchar(20))"), Rows{});
    for (int n = 1; n <= 2; n++) {
        std::string sql = "insert into sb values ";
        for (int i = 0; i < 50; i++) {
            int k = (n - 1) * 50 + i;
            sql += (i ? "," : "") + ("(" + std::to_string(k) + ", 'row " + std::to_string(k) + "')");
        }
        ASSERT_EQ(c.ask(n, sql), Rows{});
    }
    const Rows all{"100|4950"};
    ASSERT_EQ(c.ask(2, "select count(*), sum(a) from sb"), all);
    for (int n = 1; n <= 2; n++) {
        ASSERT_EQ(c.ask(n, "backup system to '/BACKUP/sys.bak' all node"), Rows{}) << c.proc[n - 1]->output();
        ASSERT_TRUE(std::filesystem::exists(c.inst[n - 1].path("OHOME/BACKUP/sys.bak")));
    }
    c.stop_all();

    const int port2 = free_tcp_port();
    ASSERT_GT(port2, 0);
    TwoNodes f(port2);
    for (int i = 0; i < 2; i++) {
        std::filesystem::create_directories(f.inst[i].path("OHOME/BACKUP"));
        std::filesystem::copy_file(c.inst[i].path("OHOME/BACKUP/sys.bak"), f.inst[i].path("OHOME/BACKUP/sys.bak"));
    }
    ASSERT_TRUE(f.start());
    // a backup file the node lacks is refused before anything stops
    EXPECT_TRUE(is_error(f.ask(2, "restore system from '/BACKUP/none.bak' all node"), 3128));
    EXPECT_EQ(f.ask(2, "select count(*) from sys_clusters"), Rows{"2"});
    // each node restores its own files and ends for the watchdog to start it again; both
    // ask at once, since a node left alone turns read-only and refuses the restore
    SvClient cl[2];
    for (int n = 1; n <= 2; n++) ASSERT_TRUE(f.log_in_node(n, cl[n - 1]));
    int codes[2] = {-1, -1};
    std::vector<std::thread> asks;
    for (int n = 0; n < 2; n++)
        asks.emplace_back([&, n] {
            ClientAnswer a;
            cl[n].request("restore system from '/BACKUP/sys.bak' all node", &a);
            codes[n] = a.error() ? 1 : 0;
        });
    for (auto& t : asks) t.join();
    for (int n = 0; n < 2; n++) {
        EXPECT_EQ(codes[n], 0) << f.proc[n]->output();
        EXPECT_EQ(f.proc[n]->wait_exit(120000), 1) << f.proc[n]->output();
    }
    ASSERT_TRUE(f.start());
    EXPECT_EQ(f.ask(1, "select count(*), sum(a) from sb"), all);
    EXPECT_EQ(f.ask(2, "select b from sb where a in (3, 77) order by a"), (Rows{"row 3", "row 77"}));
    // the restored cluster takes new work
    EXPECT_EQ(f.ask(2, "insert into sb values (100, 'new')"), Rows{});
    EXPECT_EQ(f.ask(1, "select count(*) from sb"), Rows{"101"});
    f.stop_all();
}

}  // namespace
