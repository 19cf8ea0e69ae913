// test_set_show.cpp: SET and SHOW of the named server variables and the settings, with
// the exact answers; the name search; and cluster message 20 through a recording
// transport: sent only to other live nodes, applied only from a configured live node and
// only with values in range.
#include <arpa/inet.h>
#include <string.h>

#include "core/base/cluster_facts.h"
#include "core/base/log.h"
#include "core/settings.h"
#include "harness/wire_bytes.h"
#include "storage/btree/btidx.h"
#include "types/show_answer.h"
#include "stmt_fixture.h"

namespace {

using SetShow = StmtFixture;

// Turns the outcome of a SET into a number the tests can compare: the number of the OMEx that was
// raised, or 0 when set_variable returned normally.
int set_var(DBC* dbc, const char* name, const char* value) {
    try {
        set_variable(dbc, name, const_cast<char*>(value));
    } catch (OMEx& e) {
        return e.number;
    }
    return 0;
}
int show_var(DBC* dbc, const char* name) {
    try {
        show_variable(dbc, name);
    } catch (OMEx& e) {
        return e.number;
    }
    return 0;
}

// Builds the expected description of one column, to be placed after "A" and the column count. The
// answers compared through it differ only in name and type, so the two words after the type are
// fixed here.
std::string column(const std::string& name, uint32_t type) {
    return wire_text(name) + wire_u32(type) + wire_u32(0xFFFFFFFFu) + wire_u32(0);
}

TEST_F(SetShow, EveryNameIsFoundInTheTablesOwnOrder) {
    // Comparing neighbours is enough to prove the whole table sorted, and the strict less-than
    // also rules out a duplicate name.
    for (int i = 0; i + 1 < SYS_VAR_NUM; i++) {
        // "_" sorts after letters and digits; a prefix first
        const char* a = sys_var_tab[i].name;
        const char* b = sys_var_tab[i + 1].name;
        std::string x(a), y(b);
        // 0x7f is above the ASCII letters and digits, so the plain string comparison then gives
        // the table's order. CLUSTERS comes before CLUSTER_FAULT_LEVEL because 'S' is below 0x7f
        // at the eighth character. A comparison folded to lower case would reverse the two, since
        // '_' (0x5f) is below 's' (0x73).
        for (char& c : x) c = c == '_' ? '\x7f' : c;
        for (char& c : y) c = c == '_' ? '\x7f' : c;
        EXPECT_LT(x, y) << a << " before " << b;
    }
    for (const SysVarEntry& e : sys_var_tab) {
        EXPECT_EQ(get_var_token(e.name, false), e.token) << e.name;
        std::string lower(e.name);
        for (char& c : lower) c = char(tolower(c));
        EXPECT_EQ(get_var_token(lower.c_str(), false), e.token) << lower;
    }
    // Near misses must not match: CLUSTER is only the start of CLUSTERS, and VERSION_NUMBER runs
    // on past VERSION_NUM. The answer for no match is 0.
    EXPECT_EQ(get_var_token("CLUSTER", false), 0u);
    EXPECT_EQ(get_var_token("VERSION_NUMBER", false), 0u);
    EXPECT_EQ(get_var_token("", false), 0u);
    EXPECT_STREQ(sys_var_tab[3].name, "CLUSTERS");
    EXPECT_STREQ(sys_var_tab[4].name, "CLUSTER_FAULT_LEVEL");
}

TEST_F(SetShow, ShowAnswersWithTheNameAsWritten) {
    ASSERT_EQ(show_var(&s.dbc, "version_num"), 0);
    // The row is "R", the value's length of 4 and the value 100. The column carries the lower-case
    // spelling of the request, not the spelling in the table.
    EXPECT_EQ(s.sent, "A" + wire_u32(1) + column("version_num", 5) + "R" + wire_u32(4) + wire_u32(100));
    s.sent.clear();
    ASSERT_EQ(show_var(&s.dbc, "Os_Type"), 0);
    EXPECT_EQ(s.sent, "A" + wire_u32(1) + column("Os_Type", 30) + "R" + wire_text("LINUX64"));
    s.sent.clear();
    ASSERT_EQ(show_var(&s.dbc, "machine_type"), 0);
    EXPECT_NE(s.sent.find("X86_64"), std::string::npos);
    s.sent.clear();
    // An unknown name must fail before the column description goes out, or the client would be
    // left with half an answer.
    EXPECT_EQ(show_var(&s.dbc, "no_such_name"), ERR_SESSION_VAR);
    EXPECT_TRUE(s.sent.empty());
}

TEST_F(SetShow, ConnectionParameterAnswersFirst) {
    // a session parameter that shares its name with a named variable wins both ways
    static const SessParamOps shadow = {
        [](DBC*, const char* name, char*, bool) { return strcasecmp(name, "DEBUG_PRINT") == 0 ? 1 : 0; },
        [](DBC* dbc, const char* name) {
            // A hook returning 0 passes the name on to the named variables, while 1 means it has
            // dealt with the request.
            if (strcasecmp(name, "TRACE_PRINT") != 0) return 0;
            send_str_var(dbc, name, "session's own");
            return 1;
        },
        [](MemCtx*, List**) {}};
    sess_param_ops = &shadow;
    ASSERT_EQ(show_var(&s.dbc, "TRACE_PRINT"), 0);
    EXPECT_NE(s.sent.find("session's own"), std::string::npos);
    bool before = g_debug_print;
    // The value would be refused with ERR_VALUE_NOT_BOOLEAN by the variable itself, so a result of
    // 0 together with an unchanged switch shows that the hook took the SET.
    ASSERT_EQ(set_var(&s.dbc, "DEBUG_PRINT", "not even a truth value"), 0);
    EXPECT_EQ(g_debug_print, before);
}

TEST_F(SetShow, ExcludedErrorNumbers) {
    // The table is a global bitmap with one bit per error number, so it is emptied first to make
    // the exact list below predictable.
    memset(g_ex_errno_tab, 0, sizeof g_ex_errno_tab);
    ASSERT_EQ(set_var(&s.dbc, "EXCLUDE_ERRNO", "245"), 0);
    ASSERT_EQ(set_var(&s.dbc, "exclude_errno", " 1279"), 0);
    ASSERT_EQ(set_var(&s.dbc, "EXCLUDE_ERRNO", "300"), 0);
    // A negative number takes its error out of the table again, which is why 245 is missing from
    // the answer below.
    ASSERT_EQ(set_var(&s.dbc, "EXCLUDE_ERRNO", "-245"), 0);
    std::string head = "A" + wire_u32(1) + column("ERR_NO", 5);
    ASSERT_EQ(show_var(&s.dbc, "EXCLUDE_ERRNO"), 0);
    // Rows come in ascending order of number, not in the order of the SETs: 300 precedes 1279
    // although it was added later.
    EXPECT_EQ(s.sent, head + "R" + wire_u32(4) + wire_u32(300) + "R" + wire_u32(4) + wire_u32(1279));
    // 1279 was accepted above, so 1280 is the first number beyond the range, in either sign. The
    // longer ones do not fit 32 bits, and the last not even 64, so the conversion has to notice
    // overflow instead of wrapping into the range.
    for (const char* bad : {"1280", "-1280", "99999999999", "-99999999999999999999999"})
        EXPECT_EQ(set_var(&s.dbc, "EXCLUDE_ERRNO", bad), ERR_VALUE_OUT_OF_RANGE) << bad;
    // Error 300 lives in byte 37 (300 >> 3), which must still be set after the four refusals.
    EXPECT_NE(g_ex_errno_tab[300 >> 3], 0) << "a refused SET changed the table";
    // Zero is no error number here but empties the whole table, so the next SHOW answers with the
    // column and no rows.
    ASSERT_EQ(set_var(&s.dbc, "EXCLUDE_ERRNO", "0"), 0);
    s.sent.clear();
    ASSERT_EQ(show_var(&s.dbc, "EXCLUDE_ERRNO"), 0);
    EXPECT_EQ(s.sent, head);
}

TEST_F(SetShow, SwitchesAndCounters) {
    struct Case {
        const char* name;
        const char* value;
        int error;
    } cases[] = {
        {"TRACE_PRINT", "4", 0},
        {"DEBUG_PRINT", "on", 0},
        {"DEBUG_PRINT", "TRUE", 0},
        {"DEBUG_PRINT", "yes", ERR_VALUE_NOT_BOOLEAN},
        {"DEBUG_PRINT", "", ERR_VALUE_NOT_BOOLEAN},
        {"MAINTENANCE_MODE", "Off", 0},
        {"CLUSTER_FAULT_LEVEL", "1x", ERR_VALUE_NOT_INTEGER},
        {"CLUSTER_FAULT_LEVEL", "-1", ERR_VALUE_NOT_INTEGER},
        {"CLUSTER_FAULT_LEVEL", "99999999999", ERR_VALUE_OUT_OF_RANGE},
        {"TRACE_PRINT", "99999999999999999999", ERR_VALUE_OUT_OF_RANGE},
    };
    // The cases run in order on the same globals. The checks after the loop therefore also show
    // that refused values changed nothing: DEBUG_PRINT keeps the TRUE set before "yes" and the
    // empty value.
    for (const Case& c : cases) EXPECT_EQ(set_var(&s.dbc, c.name, c.value), c.error) << c.name << "=" << c.value;
    EXPECT_TRUE(g_debug_print);
    // Bit 0 stays set whatever mask is given: 4 is stored as 5, and 0 below as 1.
    EXPECT_EQ(g_trace_print, 5);
    ASSERT_EQ(set_var(&s.dbc, "TRACE_PRINT", "0"), 0);
    EXPECT_EQ(g_trace_print, 1);
    ASSERT_EQ(set_var(&s.dbc, "CLUSTER_FAULT_LEVEL", "2"), 0);
    EXPECT_EQ(cluster_fault_level, 2);
    // An empty value counts as 0 for this variable, whereas DEBUG_PRINT refuses one.
    ASSERT_EQ(set_var(&s.dbc, "CLUSTER_FAULT_LEVEL", ""), 0);
    EXPECT_EQ(cluster_fault_level, 0);
    ASSERT_EQ(set_var(&s.dbc, "DEBUG_PRINT", "off"), 0);
    EXPECT_FALSE(g_debug_print);
    s.sent.clear();
    ASSERT_EQ(show_var(&s.dbc, "trace_print"), 0);
    // The mask is sent as eight bytes with the high word first, hence 0 and then 1.
    EXPECT_EQ(s.sent, "A" + wire_u32(1) + column("trace_print", 6) + "R" + wire_u32(8) + wire_u32(0) + wire_u32(1));
}

TEST_F(SetShow, RightsAreCheckedOnTheCurrentUser) {
    // read-only variables are refused before any privilege check
    s.dbc.curr_user_id = 4;
    EXPECT_EQ(set_var(&s.dbc, "VERSION", "x"), ERR_SYSVAR_CANNOT_MODIFY);
    EXPECT_EQ(set_var(&s.dbc, "DEBUG_PRINT", "on"), ERR_NO_AUTH);
    // Without the right to set variables, an unknown name gets the same refusal as a known one.
    // User 1 below gets as far as the name search and its ERR_SESSION_VAR.
    EXPECT_EQ(set_var(&s.dbc, "no_such_name", "1"), ERR_NO_AUTH);
    // a session that logged in as the administrator but now acts as another user
    EXPECT_EQ(s.dbc.login_user_id, 1);
    EXPECT_EQ(set_var(&s.dbc, "def_timefmt", "YYYY-MM-DD"), ERR_NO_AUTH);
    s.dbc.curr_user_id = 1;
    EXPECT_EQ(set_var(&s.dbc, "no_such_name", "1"), ERR_SESSION_VAR);
}

// ---- cluster message 20

struct Post {
    int node;
    bool ib;
    uint32_t token;
    uint8_t value[SETUP_VAL_SIZE];
};
// Holds the posts that fake_post accepted, in order. It is global because the transport is a table
// of plain functions without a context argument; Cluster::SetUp empties it.
std::vector<Post> posts;
bool ib_has_buffers = false;

// Stands in for the sending side: checks the size and type of the message and records where it
// went. An InfiniBand post without buffers returns false and leaves no record, so a fallback to
// UDP shows up as a single post.
bool fake_post(int node, const uint8_t* msg, int len, bool ib) {
    EXPECT_EQ(len, MSG_SETUP_SIZE);
    uint32_t type;
    memcpy(&type, msg, 4);
    EXPECT_EQ(type, uint32_t(MSG_SETUP_TYPE));
    if (ib && !ib_has_buffers) return false;
    Post p{node, ib, 0, {}};
    memcpy(&p.token, msg + MSG_SETUP_TOKEN_OFF, 4);
    memcpy(p.value, msg + MSG_SETUP_VALUE_OFF, SETUP_VAL_SIZE);
    posts.push_back(p);
    return true;
}
constexpr uint32_t NODE2_IP = 0x0200007f;  // 127.0.0.2, network order
// Knows one sender, node 2 at port 5000, and answers 0 for no node. The port is compared as a
// plain number here, while the default lookup used further down is given network order.
int fake_node_of(uint32_t ip, uint16_t port) { return ip == NODE2_IP && port == 5000 ? 2 : 0; }
const SetupMsgOps fake_transport = {fake_post, fake_node_of};

// Sets up three nodes: 1 is this node, 2 is another live one and 3 is down. The node table, node
// count, protocol and transport are globals, so they are saved before the change and put back in
// TearDown.
struct Cluster : StmtFixture {
    int saved_nodes = 0, saved_proto = 0;
    // Nodes are numbered from 1, so four entries cover nodes 1 to 3 along with the entry at index
    // 0.
    CluNode saved[4];
    const SetupMsgOps* saved_ops = nullptr;
    void SetUp() override {
        StmtFixture::SetUp();
        saved_nodes = max_node_num;
        saved_proto = clu_protocol;
        memcpy(saved, clu_nodes, sizeof saved);
        saved_ops = setup_msg_ops;
        setup_msg_ops = &fake_transport;
        max_node_num = 3;
        clu_nodes[1].state = clu_nodes[2].state = NODE_STATE_ALIVE;
        clu_nodes[3].state = 0;  // down: skipped
        posts.clear();
        ib_has_buffers = false;
    }
    void TearDown() override {
        max_node_num = saved_nodes;
        clu_protocol = saved_proto;
        memcpy(clu_nodes, saved, sizeof saved);
        setup_msg_ops = saved_ops;
        StmtFixture::TearDown();
    }
    // Builds a full-size message 20 with type, length, token and the first n bytes of the value;
    // the rest stays zero. The caller keeps n within SETUP_VAL_SIZE.
    static std::vector<uint8_t> msg(uint32_t token, const void* value, size_t n) {
        std::vector<uint8_t> m(MSG_SETUP_SIZE, 0);
        uint32_t type = MSG_SETUP_TYPE, len = MSG_SETUP_SIZE;
        memcpy(m.data(), &type, 4);
        memcpy(m.data() + 4, &len, 4);
        memcpy(m.data() + MSG_SETUP_TOKEN_OFF, &token, 4);
        memcpy(m.data() + MSG_SETUP_VALUE_OFF, value, n);
        return m;
    }
};

TEST_F(Cluster, ChangesGoToTheOtherLiveNodes) {
    ASSERT_EQ(set_var(&s.dbc, "DEBUG_PRINT", "on"), 0);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].node, 2);
    EXPECT_EQ(posts[0].token, 20u);
    EXPECT_EQ(posts[0].value[0], 1);
    // the InfiniBand pool has no buffer: the UDP pool carries it
    posts.clear();
    clu_protocol = 3;
    ASSERT_EQ(set_var(&s.dbc, "EXCLUDE_ERRNO", "-7"), 0);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_FALSE(posts[0].ib);
    int32_t n;
    // The number travels with its sign, so the receiver can tell a removal from an addition.
    memcpy(&n, posts[0].value, 4);
    EXPECT_EQ(n, -7);
    // this node's own switches stay here
    posts.clear();
    ASSERT_EQ(set_var(&s.dbc, "MAINTENANCE_MODE", "off"), 0);
    ASSERT_EQ(set_var(&s.dbc, "CLUSTER_FAULT_LEVEL", "0"), 0);
    EXPECT_TRUE(posts.empty());
    // a setting: name and value in the area
    ASSERT_EQ(set_var(&s.dbc, "def_timefmt", "YYYY-MM-DD HH24:MI:SS"), 0);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].token, 0u);
    EXPECT_STREQ(reinterpret_cast<char*>(posts[0].value), "def_timefmt");
    // "def_timefmt" takes 11 characters and a NUL, so the value starts at byte 12 of the area.
    EXPECT_STREQ(reinterpret_cast<char*>(posts[0].value) + 12, "YYYY-MM-DD HH24:MI:SS");
}

TEST_F(Cluster, SettingTooLongForTheMessageChangesNothing) {
    std::string before(g_def_time_format);
    // The format has 54 characters, which do not fit the value area behind the 12 bytes of the
    // name. The refusal has to come before the local change, or this node would differ from the
    // others.
    EXPECT_EQ(set_var(&s.dbc, "def_timefmt", "YYYY-MM-DD HH24:MI:SS YYYY-MM-DD HH24:MI:SS YYYY-MM-DD"),
              ERR_VALUE_OUT_OF_RANGE);
    EXPECT_EQ(before, std::string(g_def_time_format));
    EXPECT_TRUE(posts.empty());
}

TEST_F(Cluster, ReceivedChangesOnlyFromALiveConfiguredNodeAndInRange) {
    memset(g_ex_errno_tab, 0, sizeof g_ex_errno_tab);
    int32_t n = 7;
    auto m = msg(22, &n, 4);
    EXPECT_FALSE(on_msg_setup(m.data(), MSG_SETUP_SIZE, 0x0900007f, 5000));  // unknown address
    EXPECT_FALSE(on_msg_setup(m.data(), MSG_SETUP_SIZE, NODE2_IP, 5001));    // wrong port
    EXPECT_EQ(g_ex_errno_tab[0], 0);
    EXPECT_TRUE(on_msg_setup(m.data(), MSG_SETUP_SIZE, NODE2_IP, 5000));
    // Error 7 is bit 7 of byte 0, hence 0x80.
    EXPECT_EQ(g_ex_errno_tab[0], 0x80);
    n = 5000;
    m = msg(22, &n, 4);
    EXPECT_FALSE(on_msg_setup(m.data(), MSG_SETUP_SIZE, NODE2_IP, 5000));
    // The negation of INT32_MIN does not fit an int32_t, so a range check that simply negates the
    // number would overflow.
    n = INT32_MIN;
    m = msg(22, &n, 4);
    EXPECT_FALSE(on_msg_setup(m.data(), MSG_SETUP_SIZE, NODE2_IP, 5000));
    EXPECT_EQ(g_ex_errno_tab[0], 0x80);
    // a node that is down, a truncated message, an unknown token, a name without its NUL
    clu_nodes[2].state = 0;
    EXPECT_FALSE(on_msg_setup(m.data(), MSG_SETUP_SIZE, NODE2_IP, 5000));
    clu_nodes[2].state = NODE_STATE_ALIVE;
    EXPECT_FALSE(on_msg_setup(m.data(), MSG_SETUP_SIZE - 1, NODE2_IP, 5000));
    m = msg(26, &n, 4);
    EXPECT_FALSE(on_msg_setup(m.data(), MSG_SETUP_SIZE, NODE2_IP, 5000));
    std::string full(SETUP_VAL_SIZE, 'x');
    m = msg(0, full.data(), full.size());
    EXPECT_FALSE(on_msg_setup(m.data(), MSG_SETUP_SIZE, NODE2_IP, 5000));
    // a setting passes its own checks again
    char area[SETUP_VAL_SIZE] = "def_timefmt\0YYYY-MM-DD";
    m = msg(0, area, sizeof area);
    EXPECT_TRUE(on_msg_setup(m.data(), MSG_SETUP_SIZE, NODE2_IP, 5000));
    EXPECT_STREQ(g_def_time_format, "YYYY-MM-DD");
    int64_t mask = 8;
    m = msg(23, &mask, 8);
    EXPECT_TRUE(on_msg_setup(m.data(), MSG_SETUP_SIZE, NODE2_IP, 5000));
    // The received mask gets bit 0 added just as in a local SET: 8 becomes 9.
    EXPECT_EQ(g_trace_print, 9);
}

// With the cluster's own lookup, a change is taken only from the address of a configured
// live node and the send port of one of its gates (the gate's port + 20).
TEST_F(Cluster, ReceivedChangesComeFromAGatesAddress) {
    // Cluster::TearDown does not restore these two counts, so the test puts them back itself at
    // its end.
    int saved_num = clu_node_num, saved_gates = msg_gate_num;
    clu_node_num = 3;
    msg_gate_num = 1;
    clu_nodes[2].node_id = 2;
    clu_nodes[2].gates[0].ip = NODE2_IP;
    // The gate receives on 4980 and sends from 4980 + 20 = 5000, so only the latter is accepted as
    // the source port. Ports are in network order here.
    clu_nodes[2].gates[0].port = htons(4980);
    setup_msg_ops = &setup_msg_ops_default;
    memset(g_ex_errno_tab, 0, sizeof g_ex_errno_tab);
    int32_t n = 9;
    auto m = msg(22, &n, 4);
    EXPECT_FALSE(on_msg_setup(m.data(), MSG_SETUP_SIZE, NODE2_IP, htons(4980)));  // the receiving port
    EXPECT_FALSE(on_msg_setup(m.data(), MSG_SETUP_SIZE, 0x0300007f, htons(5000)));
    EXPECT_EQ(g_ex_errno_tab[1], 0);
    EXPECT_TRUE(on_msg_setup(m.data(), MSG_SETUP_SIZE, NODE2_IP, htons(5000)));
    // Error 9 is bit 1 of byte 1, hence 0x02.
    EXPECT_EQ(g_ex_errno_tab[1], 0x02);
    clu_nodes[2].state = NODE_STATE_DEAD;  // configured but not alive
    EXPECT_FALSE(on_msg_setup(m.data(), MSG_SETUP_SIZE, NODE2_IP, htons(5000)));
    clu_node_num = saved_num;
    msg_gate_num = saved_gates;
}

TEST_F(Cluster, SingletonSendsNothing) {
    max_node_num = 1;
    setup_msg_ops = &setup_msg_ops_default;  // would refuse if it were reached
    EXPECT_EQ(set_var(&s.dbc, "DEBUG_PRINT", "off"), 0);
    // The same format is refused when other nodes have to be told. With a single node no message
    // is built, so the size of its value area sets no limit.
    EXPECT_EQ(set_var(&s.dbc, "def_timefmt", "YYYY-MM-DD HH24:MI:SS YYYY-MM-DD HH24:MI:SS YYYY-MM-DD"), 0);
    EXPECT_EQ(set_var(&s.dbc, "def_timefmt", "YYYY-MM-DD HH24:MI:SS"), 0);
}

}  // namespace
