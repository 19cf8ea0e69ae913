// test_trust.cpp: the trust file and the trust test: loading rule forms and refusing
// malformed files with status 3, the black list beating the white list, ranges taken as
// written, policy changes and their traces, the statement's checks, and a crash before
// the rename leaving the old file whole.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <strings.h>

#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/fault.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "harness/builtin_auths.h"
#include "harness/srow_cells.h"
#include "net/net_init.h"
#include "net/trust.h"
#include "nodes/nodes.h"
#include "nodes/parse_nodes.h"

namespace {

constexpr uint32_t LOCAL = 0x7F000001;
// Turns one address into its number. The second text is null, so only the lower bound is used and
// hi is dropped. A text that does not parse fails the test without stopping it.
uint32_t ip(const char* s) {
    uint32_t lo = 0, hi = 0;
    EXPECT_TRUE(parse_ip_addrs(s, nullptr, &lo, &hi)) << s;
    return lo;
}

// Gives each test its own temporary folder with BIN and SETUP side by side. The loader is handed
// the BIN path and finds the file at ../SETUP/trust.ini, so both folders must exist before a load.
struct TrustTest : ::testing::Test {
    std::string root, bin, file;
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/sv-trust-XXXXXX";
        root = mkdtemp(tmpl);
        bin = root + "/BIN";
        mkdir(bin.c_str(), 0700);
        mkdir((root + "/SETUP").c_str(), 0700);
        file = root + "/SETUP/trust.ini";
    }
    void TearDown() override {
        // The rules are reached through free functions with no handle, so they are not part of the
        // fixture and do not go away with it; they are reset apart from the folder.
        test_trust_reset(nullptr);
        std::string cmd = "rm -rf " + root;
        (void)system(cmd.c_str());
    }
    // Replaces the whole file. The temporary stream is closed at the end of the statement, so the
    // text is on disk before a following load reads it.
    void write(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
    // Returns the exact bytes, line ends included, since the tests compare whole files. A file
    // that cannot be opened reads as an empty string.
    std::string read() {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // A load replaces the rules of the load before it: in the rule forms test, "untrust everydb
    // everyone" of the second case no longer holds U2 back in the third.
    void load(const std::string& text) {
        write(text);
        load_trust_info(bin.c_str());
    }
};

// The two comment lines that start each file the server writes. Comparisons are byte for byte, so
// the CRLF ends and the space before the first one matter.
const char* const HEADER =
    "#Trusted db user ip setup:\r\n# trust(or untrust)db_name(or everydb)user_name(or everyone) from ip1 to ip2 \r\n";

TEST_F(TrustTest, MissingFileGetsTheDefaultRule) {
    load_trust_info(bin.c_str());
    // The default rule is written with two leading spaces, while rules saved from memory get one,
    // so the two texts are not interchangeable.
    EXPECT_EQ(read(), std::string(HEADER) + "  trust everydb everyone from anywhere\r\n");
    EXPECT_EQ(check_trust("DB1", "U1", ip("10.1.2.3")), 1);
}

TEST_F(TrustTest, RuleFormsAndTheTrustTest) {
    struct Probe {
        const char* db;
        const char* user;
        const char* addr;
        // 1 when the connection is trusted, 0 when it is refused.
        int want;
    };
    struct Case {
        const char* text;
        std::vector<Probe> probes;
    } cases[] = {
        {"# only comments\n#trust everydb everyone from anywhere\n",
         {{"SYSTEM", "SYSDBA", "127.0.0.1", 1},
          {"SYSTEM", "SYSDBA", "10.0.0.1", 0},
          {"SYSTEM", "GUEST", "127.0.0.1", 0}}},
        {"trust everydb everyone from anywhere\r\nuntrust everydb everyone from anywhere\r\n",
         {{"SYSTEM", "SYSDBA", "127.0.0.1", 1}, {"DB1", "U1", "10.0.0.1", 0}, {"SYSTEM", "SYSSSO", "127.0.0.1", 0}}},
        {"trust u2 from 10.0.0.1 to 10.0.0.9\nuntrust u2 from 10.0.0.1\n",
         {{"ANYDB", "U2", "10.0.0.5", 1}, {"ANYDB", "U2", "10.0.0.10", 0}, {"ANYDB", "U3", "10.0.0.5", 0}}},
        {"trust everydb everyone from anywhere # comment\n", {{"X", "Y", "1.2.3.4", 1}}},
        {"trust everydb everyone from 0.0.0.0 to 10.0.0.1\n",
         {{"X", "Y", "0.0.0.7", 1}, {"X", "Y", "10.0.0.1", 1}, {"X", "Y", "10.0.0.2", 0}}},
    };
    // The rules of the last case stay loaded after the loop, and the save below writes them out,
    // so a case added at the end changes the text expected there.
    for (const Case& c : cases) {
        load(c.text);
        for (const Probe& p : c.probes)
            EXPECT_EQ(check_trust(p.db, p.user, ip(p.addr)), p.want) << c.text << " / " << p.user << "@" << p.addr;
    }
    // The range starting at 0.0.0.0 is saved back as written.
    save_trust_setups();
    EXPECT_EQ(read(), std::string(HEADER) + " trust everydb everyone from 0.0.0.0 to 10.0.0.1\r\n");
}

TEST_F(TrustTest, MalformedFilesStopTheStartWithStatus3) {
    // The messages are regular expressions matched against the child's stderr, hence the escaped
    // dots.
    const char* const ADDR = "trust\\.ini ip addr format error\\.";
    const char* const FORMAT = "trust\\.ini format error\\.";
    // ADDR is for a rule whose address part is wrong: an octet of 256, three octets, an empty
    // octet, or a range running backwards. FORMAT is for a wrong shape: too few words or an
    // unknown first word. A trailing comment is refused after a numeric address, though the rule
    // forms test accepts one after "anywhere".
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"trust db1 u1 from 10.0.0.1 # note\n", ADDR},
        {"trust db1 u1 from 10.0.0.9 to 10.0.0.1\n", ADDR},
        {"trust db1 u1 from 10.0.0.256\n", ADDR},
        {"trust db1 u1 from 1.2.3\n", ADDR},
        {"trust db1 u1 from 1..2.3\n", ADDR},
        {"trust u2 from 10.0.0.1 to 10.0.0.x\n", ADDR},
        // nine words: the last two start a line of their own, too short
        {"trust db1 u1 from 1.2.3.4 to 1.2.3.5 a b\n", FORMAT},
        {"trust db1 u1\n", FORMAT},
        {"trust db1 u1 from\n", FORMAT},
        {"hello db1 u1 from 1.2.3.4\n", FORMAT},
        {"'trust' db1 u1 from 1.2.3.4\n", FORMAT},  // a leading quote makes an empty first word
    };
    for (const Case& c : cases) {
        write(c.text);
        // EXPECT_EXIT runs the load in a child process, so the exit with status 3 does not end the
        // test program and the loop can go on.
        EXPECT_EXIT(load_trust_info(bin.c_str()), ::testing::ExitedWithCode(3), c.message) << c.text;
    }
}

TEST_F(TrustTest, PolicyChangesRewriteTheFileOrOnlyTrace) {
    load("trust db1 u1 from 10.0.0.1 to 10.0.0.9\n");
    uint32_t lo = ip("10.0.0.2"), hi = ip("10.0.0.3");
    // Inside an existing rule: only a trace, the file is not rewritten.
    std::string before = read();
    alter_conn_policy(lo, hi, "u1", "db1", POLICY_ADD, POLICY_WHITE, false);
    EXPECT_EQ(read(), before);
    // A DROP one address off removes nothing.
    alter_conn_policy(ip("10.0.0.1"), ip("10.0.0.8"), "u1", "db1", POLICY_DROP, POLICY_WHITE, false);
    EXPECT_EQ(read(), before);
    EXPECT_EQ(trust_rules_text(), "whitelist|db1|u1|10.0.0.1-10.0.0.9\n");
    // A wider ADD replaces the rule it covers; a black rule is appended to its own list.
    alter_conn_policy(ip("10.0.0.0"), ip("10.0.0.20"), "u1", "db1", POLICY_ADD, POLICY_WHITE, false);
    // One address is passed as a range with equal ends and is saved without a "to" part.
    alter_conn_policy(ip("10.0.0.7"), ip("10.0.0.7"), "u1", "db1", POLICY_ADD, POLICY_BLACK, false);
    EXPECT_EQ(read(),
              std::string(HEADER) + " trust db1 u1 from 10.0.0.0 to 10.0.0.20\r\n untrust db1 u1 from 10.0.0.7\r\n");
    EXPECT_EQ(check_trust("DB1", "U1", ip("10.0.0.7")), 0);
    EXPECT_EQ(check_trust("DB1", "U1", ip("10.0.0.8")), 1);
    // With the last argument true, neither names nor range are needed: both lists are emptied, and
    // the file keeps just its header.
    alter_conn_policy(0, 0, nullptr, nullptr, POLICY_DROP, POLICY_BOTH, true);
    EXPECT_EQ(read(), HEADER);
}

// Databases the checks know: SYSTEM (1) and DB2 (2).
bool fake_db_lookup(const char* name, int* id) {
    // Ignores case, so "db2" and "DB2" both give 2. For an unknown name the result is false and
    // *id is left as it was.
    if (strcasecmp(name, "SYSTEM") == 0) *id = 1;
    else if (strcasecmp(name, "DB2") == 0) *id = 2;
    else return false;
    return true;
}

// Adds a database lookup and administrator rights to the trust fixture. saved_lookup is filled
// when the fixture is constructed, before SetUp replaces the pointer, so TearDown puts the earlier
// function back.
struct PolicyTest : TrustTest {
    bool (*saved_lookup)(const char*, int*) = trust_db_lookup;
    void SetUp() override {
        TrustTest::SetUp();
        trust_db_lookup = fake_db_lookup;
        // SYSDBA administers each database, as a new database grants it
        cache_builtin_admin(1);
        cache_builtin_admin(2);
    }
    void TearDown() override {
        trust_db_lookup = saved_lookup;
        TrustTest::TearDown();
    }
};

// Several rows break more than one rule, and the expected error shows which check comes first:
// address and names, then the privilege, then everydb outside SYSTEM, then whether the database
// exists. From SYSTEM an administrator may name DB2, but from DB2 naming SYSTEM is refused.
TEST_F(PolicyTest, StatementChecksComeInOrderBeforeAnyChange) {
    struct Case {
        const char* from;
        const char* to;
        const char* user;
        const char* db;
        // User 1 is the administrator and 4 has no privilege. An error of 0 means that nothing is
        // raised.
        int cur_db, cur_user, error;
    } cases[] = {
        {"10.0.0.9", "10.0.0.1", "u", "SYSTEM", 1, 1, ERR_BAD_TRUST_IP},
        {"1.2.3", nullptr, "u", "SYSTEM", 1, 1, ERR_BAD_TRUST_IP},
        {"10.0.0.1", "anywhere", "u", "SYSTEM", 1, 1, ERR_BAD_TRUST_IP},
        {"anywhere", nullptr, "", "SYSTEM", 1, 1, ERR_BAD_TRUST_IP},
        {"anywhere", nullptr, "u", "", 1, 1, ERR_BAD_TRUST_IP},
        // a name that would not read back as one word of the file
        {"anywhere", nullptr, "u x", "SYSTEM", 1, 1, ERR_BAD_TRUST_IP},
        {"anywhere", nullptr, "u", "db'1", 1, 1, ERR_BAD_TRUST_IP},
        {"anywhere", nullptr, "u\r\n trust", "SYSTEM", 1, 1, ERR_BAD_TRUST_IP},
        {"1.2.3", nullptr, "u", "SYSTEM", 1, 4, ERR_BAD_TRUST_IP},  // the address before the privilege
        {"anywhere", nullptr, "u", "SYSTEM", 1, 4, ERR_NO_AUTH},
        {"anywhere", nullptr, "u", "NOSUCH", 1, 4, ERR_NO_AUTH},  // the privilege before the database
        {"anywhere", nullptr, "u", "everydb", 2, 1, ERR_NEED_SYS_DB},
        {"anywhere", nullptr, "u", "EVERYDB", 2, 1, ERR_NEED_SYS_DB},
        {"anywhere", nullptr, "u", "NOSUCH", 1, 1, ERR_DB_NO_EXIST},
        {"anywhere", nullptr, "u", "SYSTEM", 2, 1, ERR_NO_AUTH},  // another database than the current one
        {"anywhere", nullptr, "u", "db2", 2, 1, 0},
        {"anywhere", nullptr, "u", "DB2", 1, 1, 0},
        {"anywhere", nullptr, "u", "SYSTEM", 1, -1, 0},  // the internal user
    };
    for (const Case& c : cases) {
        uint32_t lo, hi;
        int got = 0;
        try {
            check_conn_policy(c.from, c.to, c.user, c.db, false, c.cur_db, c.cur_user, &lo, &hi);
        } catch (const OMEx& e) {
            got = int(e.number);
            // The caught error would otherwise stay in the thread's slot for the next case.
            clear_error_slot();
        }
        EXPECT_EQ(got, c.error) << c.from << " " << c.user << " " << c.db << " in " << c.cur_db;
    }
}

// The statement node as the grammar builds it.
ConnectPolicyStmt policy(int op, int mode, const char* user, const char* db, const char* from, const char* to, bool all,
                         int node) {
    // In the calls below op 1 adds and 2 drops; mode 1 is the white list, 2 the black list and 3
    // both. Node 0 runs the statement here, and -1 addresses the live nodes.
    ConnectPolicyStmt s{};
    s.tag = T_ConnectPolicyStmt;
    s.op = op;
    s.mode = mode;
    s.user = const_cast<char*>(user);
    s.database = const_cast<char*>(db);
    s.from_ip = const_cast<char*>(from);
    s.to_ip = const_cast<char*>(to);
    s.all = all;
    s.node = node;
    return s;
}

// Returns the number of the error raised, or 0 on success, and leaves the error slot cleared for
// the next statement.
int run_policy(ConnectPolicyStmt s) {
    try {
        ddl_alter_connect_policy(reinterpret_cast<Node*>(&s));
    } catch (const OMEx& e) {
        clear_error_slot();
        return int(e.number);
    }
    return 0;
}

TEST_F(PolicyTest, TheStatementRunsHereOrOnThisNodeAndRefusesOtherNodes) {
    load("trust everydb everyone from anywhere\n");
    Thd* thd = _curr_thd;
    int saved_db = thd->db_id, saved_user = thd->user_id, saved_nodes = max_node_num;
    CluNode saved_node2 = clu_nodes[2];
    thd->db_id = 1;
    thd->user_id = 1;
    const std::string everyone = " trust everydb everyone from anywhere\r\n";
    EXPECT_EQ(run_policy(policy(1, 2, "GUEST", "SYSTEM", "127.0.0.1", nullptr, false, 0)), 0);
    EXPECT_EQ(run_policy(policy(1, 2, "U1", "SYSTEM", "10.0.0.1", "10.0.0.5", false, 1)), 0);
    EXPECT_EQ(run_policy(policy(1, 1, "U2", "SYSTEM", "10.0.0.1", nullptr, false, -1)), 0);
    // The file holds the white rules first and then the black ones, each list in the order of
    // adding. So U2, added last, stands before GUEST and U1.
    const std::string three =
        std::string(HEADER) + everyone + " trust SYSTEM U2 from 10.0.0.1\r\n" +
        " untrust SYSTEM GUEST from 127.0.0.1\r\n untrust SYSTEM U1 from 10.0.0.1 to 10.0.0.5\r\n";
    EXPECT_EQ(read(), three);
    EXPECT_EQ(check_trust("SYSTEM", "GUEST", LOCAL), 0);
    EXPECT_EQ(check_trust("SYSTEM", "SYSDBA", LOCAL), 1);

    // A node outside the cluster setup, and another node before the transport exists:
    // refused, nothing changed here.
    EXPECT_EQ(run_policy(policy(2, 3, nullptr, nullptr, nullptr, nullptr, true, 2)), ERR_CLU_NOT_EXIST_NODE);
    // Node 2 now exists and is alive, so the refusal changes from an unknown node to an
    // unsupported one, and -1 is refused too because it would include node 2.
    max_node_num = 2;
    clu_nodes[2].state = NODE_STATE_ALIVE;
    EXPECT_EQ(run_policy(policy(2, 3, nullptr, nullptr, nullptr, nullptr, true, 2)), ERR_NO_SUPPORT);
    EXPECT_EQ(run_policy(policy(2, 3, nullptr, nullptr, nullptr, nullptr, true, -1)), ERR_NO_SUPPORT);
    clu_nodes[2].bits |= NODE_DOWN;  // a failed node is not among the live ones
    EXPECT_EQ(read(), three);
    // Drops every black rule of SYSTEM, which removes GUEST and U1 together; the white rules stay.
    EXPECT_EQ(run_policy(policy(2, 2, nullptr, "SYSTEM", nullptr, nullptr, true, -1)), 0);
    EXPECT_EQ(read(), std::string(HEADER) + everyone + " trust SYSTEM U2 from 10.0.0.1\r\n");

    // An unprivileged session changes nothing.
    thd->user_id = 4;
    EXPECT_EQ(run_policy(policy(2, 3, nullptr, nullptr, nullptr, nullptr, true, 0)), ERR_NO_AUTH);
    EXPECT_EQ(read(), std::string(HEADER) + everyone + " trust SYSTEM U2 from 10.0.0.1\r\n");

    // The checks above are all EXPECT, which do not return on failure, so a failed one still
    // reaches this restore of the shared state.
    thd->db_id = saved_db;
    thd->user_id = saved_user;
    max_node_num = saved_nodes;
    clu_nodes[2] = saved_node2;
}

// The view puts black rules first, the reverse of the saved file. Column 0 is the node and columns
// 1 to 4 are list, database, user and range; a rule without a database shows everydb.
TEST_F(PolicyTest, ViewRowsListBlackRulesFirstWithTheirRanges) {
    load("trust everydb everyone from anywhere\nuntrust db1 u1 from 10.0.0.1 to 10.0.0.9\n"
         "trust u2 from 10.0.0.7\n");
    XVector<SRow*> rows;
    sys_back_white_list_rows_maker(curr_mem(), rows);
    ASSERT_EQ(rows.size(), 3u);
    const char* want[3][4] = {{"blacklist", "db1", "u1", "10.0.0.1-10.0.0.9"},
                              {"whitelist", "everydb", "everyone", "anywhere"},
                              {"whitelist", "everydb", "u2", "10.0.0.7"}};
    for (size_t r = 0; r < 3; r++) {
        EXPECT_EQ(srow_int(rows[r], 0), my_node_id);
        for (int c = 0; c < 4; c++) EXPECT_EQ(srow_text(rows[r], c + 1), want[r][c]) << r << " " << c;
    }
}

// Falling back to the default rule here would let everyone in, so the start has to stop instead.
TEST_F(TrustTest, AFileThatCannotBeOpenedIsNotTakenAsMissing) {
    mkdir(file.c_str(), 0700);  // a folder in place of the file: opening it fails
    EXPECT_EXIT(load_trust_info(bin.c_str()), ::testing::ExitedWithCode(3), "trust.ini");
}

TEST_F(TrustTest, CrashBeforeTheRenameLeavesTheOldFileWhole) {
    load("trust db1 u1 from 10.0.0.1\n");
    std::string before = read();
    // The crash has to happen in a child, as it ends the process. The fault setting is made there
    // too and never reaches the parent.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("SV_FAULTS", "net.trust.before_rename:crash", 1);
        init_fault_points();
        alter_conn_policy(0, 0, "everyone", "everydb", POLICY_ADD, POLICY_WHITE, false);
        // Reached only if the fault did not fire; status 0 then fails the check for 9 below. _exit
        // also keeps the child from running the rest of the test program.
        _exit(0);
    }
    int status = 0;
    // Waiting first means the child is done with the file before it is read back.
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 9);
    EXPECT_EQ(read(), before);
}

}  // namespace
