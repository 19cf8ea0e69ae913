// test_cluster_process.cpp: the cluster setup file at start, against real servers: a
// refused file stops the start with status 3 and a SYS_START_ERR event; a file naming only
// this node runs it, and SHOW CLUSTERS and SYS_CLUSTERS show the node as the file gives
// it; two nodes on loopback start together, share their tables and come back after a stop
// and after a kill, and each learns at once of the other's DDL and interval partitions; a
// node that ends during a start fails it at once; a table's column statistics gathered on
// either node come from the rows of every node's stores; rounds of inserts and deletes on
// a table whose stores have a copy on the other node keep both nodes' data spaces bounded,
// and the rows a node keeps read the same once the other node is gone.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "answer_code.h"
#include "server_session.h"
#include "two_nodes.h"

namespace {

const std::string NODE1 = " NID=1 RACK=1 PORTS='127.0.0.1:5600' ROLE='MSQW' LPU=4 STORE_WEIGHT=6 STATE=DETECT;\n";
const std::string NODE2 = " NID=2 RACK=1 PORTS='127.0.0.2:5600' ROLE='MSQW' LPU=4 STORE_WEIGHT=6 STATE=DETECT;\n";

TEST(ClusterProcess, RefusedSetupsStopTheStart) {
    struct Case {
        std::string file, text;
    };
    const Case cases[] = {
        {setup_file(1, " NID=1 RACK=1 PORTS='127.0.0.1:5600' ROLE='MSQW' LPU=4 STORE_WEIGHT=0 STATE=DETECT;\n"),
         "cluster.ini node info format error,STORE_WEIGHT must between [1,10]."},
    };
    for (const Case& c : cases) {
        TestInstance inst;
        inst.write_file("SETUP/cluster.ini", c.file);
        ServerProc p(inst, {"-child"});
        EXPECT_EQ(p.wait_exit(STOP_MS), 3) << p.output();
        EXPECT_NE(p.output().find(c.text), std::string::npos) << p.output();
        std::string events = inst.read_file("OMLOG/EVENT.LOG");
        EXPECT_NE(events.find("SYS_START_ERR"), std::string::npos) << events;
        EXPECT_NE(events.find(c.text), std::string::npos) << events;
    }
}

TEST(ClusterProcess, AOneNodeSetupRunsAndShowsItsNode) {
    TestInstance inst;
    inst.write_file("SETUP/cluster.ini", setup_file(1, NODE1));
    std::unique_ptr<ServerProc> proc;
    ASSERT_TRUE(start_server(inst, &proc));
    EXPECT_NE(proc->output().find("This machine cluster id is 1."), std::string::npos) << proc->output();
    SvClient c;
    ASSERT_TRUE(log_in(c, login_of(inst), *proc));
    ClientAnswer a;
    ASSERT_TRUE(c.request("show clusters", &a));
    std::vector<std::string> rows = answer_rows(a);
    ASSERT_EQ(rows.size(), 1u) << answer_codes(a) << error_text(a);
    // node, rack, gates, M S Q W, alive, units, weight; the message size after the small-message rule
    EXPECT_EQ(rows[0].rfind("1|1|127.0.0.1:5600|29|2|4|6|", 0), 0u) << rows[0];
    EXPECT_NE(rows[0].find("|23001|4120|"), std::string::npos) << rows[0];
    ASSERT_TRUE(c.request("select node_id, node_ip, node_port, proc_num from sys_clusters", &a));
    rows = answer_rows(a);
    ASSERT_EQ(rows.size(), 1u) << answer_codes(a) << error_text(a);
    EXPECT_EQ(rows[0], "1|127.0.0.1:5600|5600|4");
    // this node's start is stamped at load: its boot time is recent
    ASSERT_TRUE(c.request("select count(*) from sys_clusters where boot_time > '2020-01-01 00:00:00'", &a));
    rows = answer_rows(a);
    ASSERT_EQ(rows.size(), 1u) << answer_codes(a) << error_text(a);
    EXPECT_EQ(rows[0], "1");
}

// Backup containers written byte by byte (little-endian): entries of u64 length, "S",
// i32 name length, name, data.
std::string le(uint64_t v, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += char(uint8_t(v >> (8 * i)));
    return out;
}
std::string sstr(const std::string& s) { return "S" + le(s.size(), 4) + s; }
std::string entry(const std::string& name, const std::string& data) {
    return le(8 + 1 + 4 + name.size() + data.size(), 8) + "S" + le(name.size(), 4) + name + data;
}
std::string dump_head() { return entry("Sarvik Dump File", sstr("Sarvik Dump 1")); }
// A data file of one node: the rows (one INTEGER each) follow the attribute entry's flags.
std::string data_file(const std::vector<int>& values, bool cut = false) {
    std::string rows;
    for (int v : values) rows += le(7, 8) + std::string(1, '\0') + le(4, 2) + le(uint32_t(v), 4);
    rows += cut ? le(64, 8) + "xx" : le(0, 8);
    return dump_head() + entry("Ombu Dump Attr", le(0, 4) + le(0, 4) + rows);
}
// A table folder of a cluster-wide backup of SYSDBA.<table> (A INT) on one node.
void table_folder(const TestInstance& inst, const std::string& table, const std::string& data) {
    const std::string dir = "OHOME/BACKUP/TABLE$" + table + "/";
    std::filesystem::create_directories(inst.path(dir));
    inst.write_file(dir + "META.INFO", dump_head() + entry("Ombu Dump Attr", le(0, 4) + le(0, 4)) +
                                           entry("SYSDBA." + table, sstr("")));
    inst.write_file(dir + "table.sql", entry("TABLE", sstr("CREATE TABLE %s (A INT)")));
    inst.write_file(dir + "index.sql", entry("INDEX", le(0, 4)));
    inst.write_file(dir + "data_0001_000001.exp", data);
}

// A node that ends during the start fails it at once, with the tail of that node's output,
// rather than after the whole wait for its listening line.
TEST(ClusterProcess, ANodeEndingDuringTheStartFailsItAtOnce) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    TwoNodes c(port);
    const std::string refused = " NID=1 RACK=1 PORTS='127.0.0.1:" + std::to_string(port) +
                                "' ROLE='MSQW' LPU=4 STORE_WEIGHT=6 STATE=DETECT;\n NID=2 RACK=1 PORTS='127.0.0.2:" +
                                std::to_string(port) + "' ROLE='MSQW' LPU=4 STORE_WEIGHT=0 STATE=DETECT;\n";
    c.inst[1].write_file("SETUP/cluster.ini", setup_file(2, refused, 2, 120));
    const auto began = std::chrono::steady_clock::now();
    const ::testing::AssertionResult started = c.start();
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(started);
    const std::string why = started.message();
    EXPECT_LT(took, std::chrono::seconds(60)) << why;
    EXPECT_NE(why.find("node 2 ended during its start"), std::string::npos) << why;
    EXPECT_NE(why.find("STORE_WEIGHT must between [1,10]"), std::string::npos) << why;
}

// A node that opens the system catalog while a store it reads is still being switched
// (a master that has just got its majority back after a death) waits for the switch and
// starts, rather than failing its start with 847 (the fault point stands for the store
// at the first two tries: as the registry answers it, then at the system level, as a
// scan that finds no copy of the store here raises it).
TEST(ClusterProcess, AJoiningNodeWaitsOutAStoreSwitchWhileItOpensTheCatalog) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    TwoNodes c(port);
    c.env = {"SV_FAULTS=server.boot.catalog_switching:error"};
    ASSERT_TRUE(c.start());
    const std::string out = c.proc[1]->output();
    EXPECT_EQ(out.find("Startup failed"), std::string::npos) << out;
    EXPECT_GE(count_of(out, "Open all system views..."), 3) << out;
    EXPECT_EQ(c.ask(2, "create table t1(a int)"), Rows{});
    EXPECT_EQ(c.ask(2, "insert into t1 values(7)"), Rows{});
    EXPECT_EQ(c.ask(1, "select a from t1"), Rows{"7"});
    c.stop_all();
}

// Each node reads and changes what the other made, a unique key holds across them, and
// every committed row is there after an orderly stop and after both are killed.
TEST(ClusterProcess, TwoNodesShareTheirTablesAndComeBackAfterAStopAndAKill) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    TwoNodes c(port);
    ASSERT_TRUE(c.start());
    EXPECT_EQ(c.ask(1, "create table t1(id int primary key, v varchar(20))"), Rows{});
    EXPECT_EQ(c.ask(1, "insert into t1 values(1, 'one')"), Rows{});
    EXPECT_EQ(c.ask(2, "insert into t1 values(2, 'two')"), Rows{});
    // the unique key is checked wherever its part is held
    Rows dup = c.ask(2, "insert into t1 values(1, 'again')");
    ASSERT_EQ(dup.size(), 1u);
    EXPECT_EQ(dup[0].rfind("error ", 0), 0u) << dup[0];
    EXPECT_EQ(c.ask(2, "update t1 set v = 'ONE' where id = 1"), Rows{});
    EXPECT_EQ(c.ask(2, "create table t2(a int, b varchar(10))"), Rows{});
    EXPECT_EQ(c.ask(2, "insert into t2 values(2, 'x')"), Rows{});
    const Rows joined{"ONE|NULL", "two|x"};
    const std::string join = "select t1.v, t2.b from t1 left join t2 on t1.id = t2.a order by t1.id";
    c.expect_rows(join, joined);
    // an orderly stop of both, then a kill of both after one more commit
    c.stop_all();
    ASSERT_TRUE(c.start());
    EXPECT_EQ(c.ask(2, join), joined);
    EXPECT_EQ(c.ask(1, "insert into t1 values(3, 'three')"), Rows{});
    c.kill({1, 2});
    ASSERT_TRUE(c.start());
    EXPECT_EQ(c.ask(2, "select id, v from t1 order by id"), (Rows{"1|ONE", "2|two", "3|three"}));
    EXPECT_EQ(c.ask(1, "select count(*) from t2"), Rows{"1"});
}

// Two nodes hold a copy of each of the table's stores, the major of some on each node: the
// major purges deleted rows as it goes round its full stores and the copy takes out the
// same slots, so neither node's space grows with the rounds, and after a kill of node 1 the
// copies node 2 holds answer with the same rows.
TEST(ClusterProcess, ChurnOnATableWithCopiesKeepsBothNodesBoundedAndTheCopiesAlike) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    TwoNodes c(port);
    ASSERT_TRUE(c.start());
    EXPECT_EQ(c.ask(1, "create table churn (k int, n int, v varchar(200))"), Rows{});
    EXPECT_EQ(c.ask(1, "create table churn_src (n int)"), Rows{});
    std::string src = "insert into churn_src values (0)";
    for (int i = 1; i < 2000; i++) src += ",(" + std::to_string(i) + ")";
    EXPECT_EQ(c.ask(1, src), Rows{});
    auto used = [&](int node) {
        Rows r = c.ask(node, "select total_chunk_num - free_chunk_num from sys_tablespaces where space_name = 'MAIN'");
        return r.size() == 1 ? std::stol(r[0]) : -1L;
    };
    // Round r from node 1 or 2 in turn: 2,000 rows of key r, then their delete.
    auto round = [&](int r) {
        int node = 1 + r % 2;
        std::string k = std::to_string(r);
        EXPECT_EQ(c.ask(node, "insert into churn select " + k + ", n, rpad('v', 150, 'w') from churn_src"), Rows{});
        EXPECT_EQ(c.ask(node, "delete from churn where k = " + k), Rows{});
    };
    for (int r = 1; r <= 4; r++) round(r);
    const long base1 = used(1), base2 = used(2);
    ASSERT_GT(base1, 0);
    ASSERT_GT(base2, 0);
    // Keepers placed among the rounds' rows, in the slots the purges emptied.
    EXPECT_EQ(c.ask(2, "insert into churn select -1, n, rpad('k', 150, 'w') from churn_src where mod(n, 20) = 0"),
              Rows{});
    for (int r = 5; r <= 24; r++) round(r);
    EXPECT_LE(used(1), base1 + 2);
    EXPECT_LE(used(2), base2 + 2);
    // no copy failed on the way (a failed copy would be repaired from its major, hiding it)
    for (int i = 0; i < 2; i++) EXPECT_EQ(c.inst[i].read_file("OMLOG/TRACE.LOG").find("SYNC_ERR"), std::string::npos);
    const Rows kept{"100|99000"};
    const std::string q = "select count(*), sum(n) from churn where k = -1 and v = rpad('k', 150, 'w')";
    c.expect_rows(q, kept);
    EXPECT_EQ(c.ask(1, "select count(*) from churn where k > 0"), Rows{"0"});
    c.kill({1});
    ASSERT_TRUE(c.death_done(2, 1)) << c.proc[1]->output();
    EXPECT_EQ(c.ask(2, q), kept);
    EXPECT_EQ(c.ask(2, "select count(*) from churn"), Rows{"100"});
}

// An encrypted table shared by two nodes: the encryptor made on one reaches the other,
// rows and large objects written through either node come back after both are killed,
// and neither node's data or redo files hold a clear value of them; a plain table
// encrypted later is enciphered in every node's copy.
TEST(ClusterProcess, AnEncryptedTableIsSharedAndKeptEncipheredOnBothNodes) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    TwoNodes c(port);
    ASSERT_TRUE(c.start());
    {
        SvClient sso;
        ASSERT_TRUE(log_in(sso, login_of(c.inst[0], "SYSSSO", "PARVEN"), *c.proc[0]));
        ClientAnswer a;
        ASSERT_TRUE(sso.request("create encryptor 'clu_e1' by 'Clu#Key-One'", &a));
        ASSERT_EQ(answer_code(a), 0) << error_text(a);
    }
    EXPECT_EQ(c.ask(1, "create table ce(id int primary key, v varchar(40), c clob) encrypt by 'clu_e1'"), Rows{});
    Rows expected;
    for (int id = 1; id <= 6; id++) {
        const std::string n = std::to_string(id), v = "CLUVAL" + n, lob = std::string(1500, char('a' + id)) + "CLULOB" + n;
        EXPECT_EQ(c.ask(id % 2 + 1, "insert into ce values(" + n + ", '" + v + "', '" + lob + "')"), Rows{}) << id;
        expected.push_back(n + "|" + v + "|" + lob);
    }
    // a plain table encrypted afterwards: every node's copy takes the encryptor, so once
    // each node has written its blocks no data file holds a value in clear
    EXPECT_EQ(c.ask(2, "create table cp(id int primary key, v varchar(40))"), Rows{});
    Rows plain;
    for (int id = 1; id <= 6; id++) {
        const std::string n = std::to_string(id);
        EXPECT_EQ(c.ask(id % 2 + 1, "insert into cp values(" + n + ", 'CLUPLN" + n + "')"), Rows{}) << id;
        plain.push_back(n + "|CLUPLN" + n);
    }
    EXPECT_EQ(c.ask(1, "checkpoint"), Rows{});
    EXPECT_EQ(c.ask(2, "checkpoint"), Rows{});
    EXPECT_EQ(c.ask(2, "encrypt table cp by 'clu_e1'"), Rows{});
    EXPECT_EQ(c.ask(1, "checkpoint"), Rows{});
    EXPECT_EQ(c.ask(2, "checkpoint"), Rows{});
    c.kill({1, 2});
    for (const TestInstance& in : c.inst)
        for (const char* folder : {"OHOME/DATA", "OHOME/REDO"})
            for (const auto& e : std::filesystem::directory_iterator(in.path(folder))) {
                const std::string bytes = in.read_file(std::string(folder) + "/" + e.path().filename().string());
                EXPECT_EQ(count_of(bytes, "CLUVAL"), 0) << e.path();
                EXPECT_EQ(count_of(bytes, "CLULOB"), 0) << e.path();
                // the redo of the inserts made before the encryption keeps them, and so do
                // the double-write area's copies of the blocks written before it
                if (std::string(folder) == "OHOME/DATA" && e.path().filename() != "DBLWRITE.DAT")
                    EXPECT_EQ(count_of(bytes, "CLUPLN"), 0) << e.path();
            }
    ASSERT_TRUE(c.start());
    c.expect_rows("select id, v, c from ce order by id", expected);
    c.expect_rows("select id, v from cp order by id", plain);
}

// A cluster-wide backup folder restored on both nodes at once: each node loads the data
// file it holds; a damaged data file on one node ends the statement with its error and
// leaves no row of that table on either node.
TEST(ClusterProcess, ABackupFolderRestoredAcrossNodesBringsBackEveryRow) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    TwoNodes c(port);
    table_folder(c.inst[0], "T", data_file({1, 2, 3}));
    table_folder(c.inst[1], "T", data_file({4, 5}));
    table_folder(c.inst[0], "U", data_file({1, 2, 3}));
    table_folder(c.inst[1], "U", data_file({4, 5}, true));
    ASSERT_TRUE(c.start());
    EXPECT_EQ(c.ask(1, "restore table SYSDBA.T from '/BACKUP/TABLE$T' all node"), Rows{});
    EXPECT_EQ(c.ask(2, "select a from SYSDBA.T order by a"), (Rows{"1", "2", "3", "4", "5"}));
    Rows err = c.ask(2, "restore table SYSDBA.U from '/BACKUP/TABLE$U' all node");
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(err[0].rfind("error ", 0), 0u) << err[0];
    Rows left = c.ask(1, "select count(*) from SYSDBA.U");
    EXPECT_TRUE(left == Rows{"0"} || (left.size() == 1 && left[0].rfind("error ", 0) == 0)) << left[0];
    c.stop_all();
}

// A node that dies while the other runs: the survivor finishes the node's death, goes on
// reading and changing the table whose copies the dead node also held, and the node that
// comes back joins the running cluster and sees what changed meanwhile.
TEST(ClusterProcess, ANodeThatDiesIsOutlivedAndJoinsAgainWithTheChangesMadeMeanwhile) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    TwoNodes c(port);
    ASSERT_TRUE(c.start());
    EXPECT_EQ(c.ask(1, "create table t1(id int primary key, v varchar(20))"), Rows{});
    EXPECT_EQ(c.ask(2, "insert into t1 values(1, 'one')"), Rows{});
    c.kill({2});
    ASSERT_TRUE(c.death_done(1, 2)) << c.proc[0]->output();
    EXPECT_EQ(c.ask(1, "insert into t1 values(2, 'two')"), Rows{});
    EXPECT_EQ(c.ask(1, "select id, v from t1 order by id"), (Rows{"1|one", "2|two"}));
    // node 2 comes back into the running cluster
    ASSERT_TRUE(c.restart(2));
    EXPECT_EQ(c.ask(2, "select id, v from t1 order by id"), (Rows{"1|one", "2|two"}));
    EXPECT_EQ(c.ask(2, "insert into t1 values(3, 'three')"), Rows{});
    EXPECT_EQ(c.ask(1, "select count(*) from t1"), Rows{"3"});
}

// A table dropped and made again under the same name, from the node that dropped it and
// from the other one, is a new table on both: neither node keeps the old one by its name.
// The catalog rows the drop deletes may be read through an index from the other node:
// each must come with its full address, else the old SYS_TABLES row keeps the name.
TEST(ClusterProcess, ATableDroppedAndMadeAgainUnderItsNameIsNewOnBothNodes) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    TwoNodes c(port);
    ASSERT_TRUE(c.start());
    EXPECT_EQ(c.ask(1, "create table r1(id int primary key, v varchar(20))"), Rows{});
    EXPECT_EQ(c.ask(2, "insert into r1 values(1, 'old')"), Rows{});
    EXPECT_EQ(c.ask(1, "drop table r1"), Rows{});
    EXPECT_EQ(c.ask(1, "create table r1(id int primary key, v varchar(20))"), Rows{});
    EXPECT_EQ(c.ask(2, "insert into r1 values(2, 'new')"), Rows{});
    c.expect_rows("select id, v from r1", {"2|new"});
    // dropped on one node, made again with other columns on the other
    EXPECT_EQ(c.ask(1, "drop table r1"), Rows{});
    EXPECT_EQ(c.ask(2, "create table r1(k varchar(10), n int, m int)"), Rows{});
    EXPECT_EQ(c.ask(1, "insert into r1 values('a', 1, 2)"), Rows{});
    EXPECT_EQ(c.ask(2, "insert into r1 values('b', 3, 4)"), Rows{});
    c.expect_rows("select k, n, m from r1 order by k", {"a|1|2", "b|3|4"});
    // emptied, and renamed away with its old name taken again
    EXPECT_EQ(c.ask(2, "truncate table r1"), Rows{});
    EXPECT_EQ(c.ask(1, "select count(*) from r1"), Rows{"0"});
    EXPECT_EQ(c.ask(1, "alter table r1 rename to r2"), Rows{});
    EXPECT_EQ(c.ask(2, "create table r1(id int)"), Rows{});
    EXPECT_EQ(c.ask(1, "insert into r1 values(7)"), Rows{});
    EXPECT_EQ(c.ask(2, "insert into r2 values('c', 5, 6)"), Rows{});
    EXPECT_EQ(c.ask(2, "select id from r1"), Rows{"7"});
    EXPECT_EQ(c.ask(1, "select k, n, m from r2"), Rows{"c|5|6"});
    // A partition that a row past the last INTERVAL bound adds on one node is read at
    // once on the other, which had the table cached without it; a row the other node
    // stores there adds no second partition.
    EXPECT_EQ(c.ask(1, "create table iv(id int, d date) partition by range(d) interval 1 day partitions "
                       "(p0 values less than ('2020-01-01'))"),
              Rows{});
    EXPECT_EQ(c.ask(1, "insert into iv values(1, '2019-12-31')"), Rows{});
    c.expect_rows("select count(*) from iv", {"1"});
    EXPECT_EQ(c.ask(1, "insert into iv values(2, '2020-01-05')"), Rows{});
    EXPECT_EQ(c.ask(2, "select id from iv order by id"), (Rows{"1", "2"}));
    EXPECT_EQ(c.ask(2, "select id from iv partition (sys_p1)"), Rows{"2"});
    EXPECT_EQ(c.ask(2, "insert into iv values(3, '2020-01-05')"), Rows{});
    const std::string partis = "select p.parti_name from dba_partis p, sys_tables t where p.table_id = t.table_id "
                               "and t.table_name = 'IV' order by p.parti_no";
    c.expect_rows(partis, {"P0", "SYS_P1"});
    c.expect_rows("select id from iv partition (sys_p1) order by id", {"2", "3"});
    c.stop_all();
}

// Statistics gathered on either node read the rows of every store of the table, whichever
// node holds its major copy: the same smallest and largest values and distinct counts on
// both, for a plain table and for one whose partitions spread over the nodes.
TEST(ClusterProcess, ColumnStatisticsGatheredOnEitherNodeCoverEveryStore) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    TwoNodes c(port);
    ASSERT_TRUE(c.start());
    EXPECT_EQ(c.ask(1, "create procedure st_an(t varchar, cols varchar, iv int, x int) as language c name "
                       "BLDIN_ANALYZE_TABLE"),
              Rows{});
    EXPECT_EQ(c.ask(1, "create table st_p(id int, v varchar(10))"), Rows{});
    EXPECT_EQ(c.ask(2, "create table st_h(id int, v varchar(10)) partition by hash(id) partitions 4"), Rows{});
    for (const char* t : {"st_p", "st_h"}) {
        std::string ins = std::string("insert into ") + t + " values";
        for (int i = 1; i <= 40; i++) ins += (i > 1 ? ",(" : "(") + std::to_string(i) + ",'v" + std::to_string(i % 7) + "')";
        EXPECT_EQ(c.ask(1, ins), Rows{}) << t;
    }
    for (int node : {1, 2})
        for (const char* t : {"ST_P", "ST_H"}) {
            EXPECT_EQ(c.ask(node, std::string("call st_an('SYSDBA.") + t + "', 'ID,V', 1, NULL)"), Rows{})
                << t << " on node " << node;
            c.expect_rows(std::string("select c.col_name, c.min_val, c.max_val, c.dispersion from sys_columns c, "
                                      "sys_tables t where t.table_name = '") +
                              t + "' and c.table_id = t.table_id and c.db_id = t.db_id and c.col_name in ('ID', "
                                  "'V') order by c.col_name",
                          {"ID|1|40|40", "V|v0|v6|7"});
        }
    c.stop_all();
}

}  // namespace
