// test_cluster_setup.cpp: "cluster.ini": the refused files and their event texts, the
// tokenizer's forms, the header's derived values, roles, master pairs, storage zones,
// the gates parser, finding the own node by address, the file written back and read again
// equal, and a refused file stopping the start with status 3.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "cluster/cluster_init.h"
#include "cluster_fixture.h"
#include "core/console/exit.h"
#include "core/settings.h"
#include "storage/raise_util.h"
#include "cluster/membership/gather_nodes.h"
#include "tools/tools_init.h"

namespace {

// Both nodes sit on rack 1 with an M role, so they form one master pair, node 1 first. The
// header's MY_NID decides which of them is the own node; MY_NID=3 names neither, which gives a
// setup whose entries are valid but where no own node can be found.
std::string two_nodes(const std::string& header) {
    return header + node_line(1, 1, "10.0.0.1:5000", "MSQW") + node_line(2, 1, "10.0.0.2:5000", "MSQW");
}

// load returns the reader's error text, or an empty string when the setup is accepted, so one
// comparison checks both that a file is refused and for what reason. Texts are compared whole,
// doubled blanks and spelling included, so a change of wording in the reader needs the same change
// here.
TEST_F(ClusterTest, RefusedFilesNameTheirFault) {
    // A valid node entry to put after an altered header, so that the header is the only thing left
    // to refuse.
    const std::string good_nodes = node_line(1, 1, "10.0.0.1:5000", "MSQW");
    // The keys expected after MSG_PORT_NUM depend on the protocol: InfiniBand wants MSG_DEV_NUM
    // there, UDP wants MAX_SEND_WIN. This text goes straight to MAX_SEND_WIN and so fails for want
    // of MSG_DEV_NUM. The lower-case 'ib' shows that the protocol value is matched without regard
    // to case.
    std::string ib_no_dev =
        "MAX_NODES=4 MASTER_GRPS=1 PROTOCOL='ib' MSG_PORT_NUM=1 MAX_SEND_WIN=128 MSG_HAVE_CRC=0 MERGE_SMALL_MSG=0 "
        "MSG_SIZE=8192 TIMEOUT=1 RPC_WINDOW=8 EJE_WINDOW=8 MAX_SHAKE_TIME=5 MY_NID=1 CHECK_RACK=0\n";
    // The reverse case: MSG_DEV_NUM stands where UDP expects MAX_SEND_WIN. The keys after it can
    // be left out, because the error is about an earlier position.
    std::string udp_with_dev =
        "MAX_NODES=4 MASTER_GRPS=1 PROTOCOL=UDP MSG_PORT_NUM=1 MSG_DEV_NUM=1 MSG_THD_NUM=1 MAX_SEND_WIN=128\n";
    // The from text must be spelt exactly as udp_header writes it, blanks included. If it is not
    // found, the expectation reports it and string::replace then throws out_of_range on npos, so a
    // changed udp_header shows up here and not as a puzzling error text.
    auto header_with = [](const std::string& from, const std::string& to) {
        std::string h = udp_header();
        size_t at = h.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return h.replace(at, from.size(), to);
    };
    struct Case {
        std::string text, error;
    };
    // Limits are tried with the nearest values outside them, such as 0 and 17 gates for 1 to 16.
    // Storage on racks 1 and 3, or on rack 2 alone, is refused because storage racks must run from
    // 1 without a gap. Two masters on one rack are refused here because CHECK_RACK is 1; the same
    // two nodes load elsewhere with it at 0.
    const Case cases[] = {
        {"NID=1 MAX_NODES=4\n", "cluster.ini format error,missing MAX_NODES."},
        {"", "cluster.ini format error,missing MAX_NODES."},
        {header_with("MASTER_GRPS=1", "MASTER_GRP=1") + good_nodes,
         "cluster.ini format error,missing MASTER_GRPS after MAX_NODES."},
        {header_with("PROTOCOL='UDP'", "PROTOCOL='TCP'") + good_nodes,
         "cluster.ini format error,PROTOCOL cannot be set to  TCP,supports only{UDP,IB}"},
        {header_with("MSG_PORT_NUM=1", "MSG_PORT_NUM=17") + good_nodes,
         "cluster.ini format error,MSG_PORT_NUM canot be set to 17,must between [1,16]."},
        {header_with("MSG_PORT_NUM=1", "MSG_PORT_NUM=0") + good_nodes,
         "cluster.ini format error,MSG_PORT_NUM canot be set to 0,must between [1,16]."},
        {udp_with_dev, "cluster.ini format error,missing MAX_SEND_WIN after MSG_PORT_NUM."},
        {ib_no_dev, "cluster.ini format error,missing MSG_DEV_NUM after MSG_PORT_NUM."},
        {header_with("MSG_SIZE=8192", "MSG_SIZE=1023") + good_nodes,
         "cluster.ini format error,MSG_SIZE cannot be set to 1023,must between [1K,64K]."},
        {header_with("MSG_SIZE=8192", "MSG_SIZE=65536") + good_nodes,
         "cluster.ini format error,MSG_SIZE cannot be set to 65536,must between [1K,64K]."},
        {header_with("TIMEOUT=10000 ", ""), "cluster.ini format error,missing TIMEOUT after MSG_SIZE."},
        {header_with("CHECK_RACK=0", ""), "cluster.ini format error,missing CHECK_RACK after MY_NID."},
        // limits the format leaves open: the table sizes
        {header_with("MAX_NODES=4", "MAX_NODES=0") + good_nodes,
         "cluster.ini format error,MAX_NODES cannot be set to 0,must between [1,256]."},
        {header_with("MAX_NODES=4", "MAX_NODES=257") + good_nodes,
         "cluster.ini format error,MAX_NODES cannot be set to 257,must between [1,256]."},
        {header_with("MASTER_GRPS=1", "MASTER_GRPS=0") + good_nodes,
         "cluster.ini format error,MASTER_GRPS cannot be set to 0,must between [1,256]."},
        {header_with("PROTOCOL='UDP'", "PROTOCOL='" + std::string(300, 'U') + "'") + good_nodes,
         "cluster.ini format error,a key or value is longer than 255 bytes."},
        // node entries
        {udp_header() + " NID=1 PORTS='10.0.0.1:5000'\n", "cluster.ini node info format error, missing RACK."},
        {udp_header() + node_line(1, 25, "10.0.0.1:5000", "MSQW"),
         "cluster.ini node info format error, RACK cannot be set to 25 ,must between [1,24]."},
        {udp_header() + node_line(1, 0, "10.0.0.1:5000", "MSQW"),
         "cluster.ini node info format error, RACK cannot be set to 0 ,must between [1,24]."},
        {udp_header(2) + node_line(1, 3, "10.0.0.1:5000", "MSQW"),
         "cluster.ini node info format error, RACK  number cannot be greater than MAX_NODES."},
        {udp_header() + " NID=1 RACK=1 ROLE='M'\n", "cluster.ini node info format error,missing PORTS after RACK."},
        {udp_header() + node_line(1, 1, "10.0.0.1:5000,10.0.0.1:5001", "MSQW"),
         "cluster.ini node info format error,PORTS define format error."},
        {udp_header() + node_line(1, 1, "10.0.0.1:70000", "MSQW"),
         "cluster.ini node info format error,PORTS define format error."},
        {udp_header() + node_line(1, 1, "10.0.0.300:5000", "MSQW"),
         "cluster.ini node info format error,PORTS define format error."},
        {udp_header() + " NID=1 RACK=1 PORTS='10.0.0.1:5000' LPU=2\n",
         "cluster.ini node info format error,missing ROLE after PORTS."},
        {udp_header() + " NID=1 RACK=1 PORTS='10.0.0.1:5000' ROLE=M STORE_WEIGHT=1\n",
         "cluster.ini node info format error,missing  LPU after ROLE."},
        {udp_header() + node_line(1, 1, "10.0.0.1:5000", "MSQW", 2, 0),
         "cluster.ini node info format error,STORE_WEIGHT must between [1,10]."},
        {udp_header() + node_line(1, 1, "10.0.0.1:5000", "MSQW", 2, 11),
         "cluster.ini node info format error,STORE_WEIGHT must between [1,10]."},
        {udp_header() + node_line(1, 1, "10.0.0.1:5000", "MSQW", 2, 5, "ALIVE"),
         "cluster.ini node info format error,STATE must be 'INVALID' or 'DETECT'."},
        {udp_header() + node_line(1, 1, "10.0.0.1:5000", "SQW"),
         "cluster.ini node info format error,missing master node ."},
        {udp_header(4, 1, 1, "1", 1) + two_nodes(""),
         "cluster.ini node info format error,master nodes must be distributed on defferent racks."},
        {udp_header() + node_line(1, 1, "10.0.0.1:5000", "MSQW") + node_line(2, 3, "10.0.0.2:5000", "S"),
         "cluster.ini node info format error,storage zones must be serialed."},
        {udp_header() + node_line(1, 2, "10.0.0.1:5000", "MSQW"),
         "cluster.ini node info format error,storage zones must be serialed."},
        {udp_header() + node_line(1, 1, "10.0.0.1:5000", "MSQW") + node_line(1, 1, "10.0.0.2:5000", "S"),
         "cluster.ini node info format error,NID 1 is defined twice."},
        {udp_header() + node_line(5, 1, "10.0.0.1:5000", "MSQW"),
         "cluster.ini node info format error,NID cannot be set to 5,must between [1,MAX_NODES]."},
        {udp_header() + node_line(0, 1, "10.0.0.1:5000", "MSQW"),
         "cluster.ini node info format error,NID cannot be set to 0,must between [1,MAX_NODES]."},
        {udp_header(4, 1, 1, "3") + two_nodes(""),
         "cluster.ini node info format error,detect this machine's node number failed."},
    };
    for (const Case& c : cases) EXPECT_EQ(load(c.text), c.error) << c.text;
}

TEST_F(ClusterTest, ARackHoldsAtMostSixteenStorageNodes) {
    // MAX_NODES is 20 so that node 17 is a legal number and only the rack limit can refuse it.
    std::string text = udp_header(20) + node_line(1, 1, "10.0.0.1:5000", "MSQW");
    // Node 1 already counts as a storage node through the S in MSQW, so these fifteen bring rack 1
    // to exactly sixteen.
    for (int n = 2; n <= 16; n++) text += node_line(n, 1, "10.0.1." + std::to_string(n) + ":5000", "S");
    EXPECT_EQ(load(text), "");
    EXPECT_EQ(sto_zones[1].node_num, 16);
    text += node_line(17, 1, "10.0.1.17:5000", "S");
    EXPECT_EQ(load(text), "cluster.ini node info format error,rack 1 holds more than 16 storage nodes.");
}

TEST_F(ClusterTest, TokenizerForms) {
    // lower-case keys with blanks, a leading '#', comments, quotes holding ':' and ','
    std::string text =
        "#max_nodes = 4   ; the size of the table\r\n"
        "master_grps=1 protocol=\"udp\" msg_port_num=2 max_send_win=64 msg_have_crc=1 merge_small_msg=0\r\n"
        "msg_size=8192 timeout=5000 rpc_window=1 eje_window=16 max_shake_time=3 my_nid=0002 check_rack=0\r\n"
        " nid=1 rack=1 ports='10.0.0.1:5000,10.0.0.1:6000' role=MSQ lpu=4 store_weight=3 state=detect\r\n"
        " NID=2 RACK=1 PORTS=\"10.0.0.2:5000/2\" ROLE='MSW' LPU=1 STORE_WEIGHT=10 STATE=invalid\r\n"
        " NIDD=3 RACK=1 PORTS='10.0.0.3:5000/2' ROLE='S' LPU=1 STORE_WEIGHT=1 STATE=DETECT\r\n";
    ASSERT_EQ(load(text), "");
    EXPECT_EQ(max_node_num, 4);
    EXPECT_EQ(msg_gate_num, 2);
    EXPECT_EQ(max_send_win, 64);
    EXPECT_EQ(msg_have_crc, 1);
    EXPECT_EQ(msg_timeout, 5000);
    EXPECT_EQ(rpc_wind_num, 2);  // fewer than two credits would stall every pipe
    EXPECT_EQ(eje_wind_num, 16);
    EXPECT_EQ(max_shake_time, 3);
    EXPECT_EQ(my_node_id, 2);
    EXPECT_EQ(msg_buff_num, 10240);
    // the misspelt NIDD ended the list quietly
    EXPECT_EQ(clu_node_num, 2);
    // Entry 3 lies inside the table of four but was never filled; a node_id of 0 marks an unused
    // entry.
    EXPECT_EQ(clu_nodes[3].node_id, 0);
    EXPECT_EQ(clu_nodes[1].lpu, 4);
    // Gates can be given in two ways: node 1 lists its second port outright as 6000, while node 2
    // writes 5000/2, which stands for the two consecutive ports 5000 and 5001. Ports are kept in
    // network byte order, hence htons.
    EXPECT_EQ(clu_nodes[1].gates[1].port, htons(6000));
    EXPECT_EQ(clu_nodes[2].gates[1].port, htons(5001));
    EXPECT_EQ(clu_nodes[1].state, NODE_STATE_UNDETECTED);
    EXPECT_EQ(clu_nodes[2].state, NODE_STATE_ALIVE);  // the own node, though written INVALID
    // Both nodes carry M and so form the pair {1, 2}. The own node is 2, its standby, which makes
    // the other half, node 1, its mirror.
    EXPECT_EQ(mirror_nid, 1);
    // a quote in a key makes the pair invalid
    EXPECT_EQ(load("MAX_'NODES=4\n"), "cluster.ini format error,missing MAX_NODES.");
}

// With merging on, a message buffer holds at least 4120 bytes, so a configured 2048 or 4119 is
// raised to 4120 while 8192 stays. With merging off the configured size is used as it is. In both
// cases 200 bytes are set aside and the rest is data: 4120 - 200 = 3920, 1024 - 200 = 824.
TEST_F(ClusterTest, MessageSizeRule) {
    struct Case {
        int merge, size, max_size, data_size;
    };
    const Case cases[] = {{1, 2048, 4120, 3920}, {1, 4119, 4120, 3920}, {1, 4120, 4120, 3920},
                          {1, 8192, 8192, 7992}, {0, 2048, 2048, 1848}, {0, 1024, 1024, 824}};
    for (const Case& c : cases) {
        std::string h = udp_header();
        // 17 and the 13 below are the lengths of the searched texts "MERGE_SMALL_MSG=0" and
        // "MSG_SIZE=8192"; they must change along with those texts, or part of the old value stays
        // behind in the header.
        h.replace(h.find("MERGE_SMALL_MSG=0"), 17, "MERGE_SMALL_MSG=" + std::to_string(c.merge));
        h.replace(h.find("MSG_SIZE=8192"), 13, "MSG_SIZE=" + std::to_string(c.size));
        ASSERT_EQ(load(h + node_line(1, 1, "10.0.0.1:5000", "MSQW")), "");
        EXPECT_EQ(max_msg_size, c.max_size) << c.size;
        EXPECT_EQ(msg_data_size, c.data_size) << c.size;
    }
}

TEST_F(ClusterTest, RolesPairsAndZones) {
    // two M nodes make pair 0, the second one standby; three groups reuse the pair
    ASSERT_EQ(load(two_nodes(udp_header(4, 3))), "");
    EXPECT_EQ(masters[0].master, 1);
    EXPECT_EQ(masters[0].backup, 2);
    // There is only one pair for three groups, so groups 1 and 2 get the same master and standby
    // as group 0.
    for (int g = 1; g < 3; g++) {
        EXPECT_EQ(masters[g].master, 1) << g;
        EXPECT_EQ(masters[g].backup, 2) << g;
    }
    // Both nodes have the role MSQW; the two values differ only in 0x02, the bit that marks the
    // standby of a pair.
    EXPECT_EQ(clu_nodes[1].bits, 0x1Du);
    EXPECT_EQ(clu_nodes[2].bits, 0x1Fu);
    EXPECT_EQ(group_acting_master(1), 1);  // node 2 carries the standby bit
    EXPECT_EQ(mirror_nid, 2);
    // storage nodes in file order, zones by rack without a gap, gather and client letters
    std::string text = udp_header(6, 2) + node_line(1, 1, "10.0.0.1:5000", "MQ") +
                       node_line(2, 2, "10.0.0.2:5000", "SG") + node_line(3, 1, "10.0.0.3:5000", "SW") +
                       node_line(4, 2, "10.0.0.4:5000", "M") + node_line(5, 3, "10.0.0.5:5000", "M") +
                       node_line(6, 1, "10.0.0.6:5000", "mSqW");
    ASSERT_EQ(load(text), "");
    EXPECT_EQ(stosrv_num, 3);
    EXPECT_EQ(stosrv_rnum, 3);
    // Nodes 2, 3 and 6 carry an upper-case S. Node 1 (MQ) and nodes 4 and 5 (M) do not store, so
    // they are left out of the list.
    EXPECT_EQ(std::vector<int>(stosrvs, stosrvs + 3), (std::vector<int>{2, 3, 6}));
    // Rack 3 holds only node 5, which does not store, so it makes no zone. Zone 1 has nodes 3 and
    // 6, zone 2 has node 2.
    EXPECT_EQ(sto_zones_num, 2);
    EXPECT_EQ(sto_zones[1].node_num, 2);
    EXPECT_EQ(sto_zones[2].node_num, 1);
    EXPECT_EQ(clu_nodes[2].bits, uint32_t(NODE_STORAGE | NODE_MODI_GATHER));
    EXPECT_EQ(clu_nodes[6].bits, uint32_t(NODE_STORAGE | NODE_PE));  // lower-case letters count for nothing
    // masters 1, 4, 5: pair 0 {1, 4}, pair 1 {5, 0}
    EXPECT_EQ(masters[0].master, 1);
    // Masters are paired in the order in which they are listed, whatever nodes stand between them:
    // 1 with 4, then 5 with nobody. A backup of 0 means that the pair has no standby.
    EXPECT_EQ(masters[0].backup, 4);
    EXPECT_EQ(masters[1].master, 5);
    EXPECT_EQ(masters[1].backup, 0);
    // Only the second node of a pair gets the standby bit; node 5 leads its own pair and must not
    // have it.
    EXPECT_TRUE(clu_nodes[4].bits & NODE_DOWN);
    EXPECT_FALSE(clu_nodes[5].bits & NODE_DOWN);
    EXPECT_EQ(mirror_nid, 4);
    EXPECT_EQ(PE_NUM, 0);  // built when the node joins
}

// A "/n" suffix stands for n consecutive ports starting at the one given, and /0 counts as one.
// For UDP the total over all comma-separated parts must fit the configured gate count, so 5000/4
// is refused with three gates and 10 + 7 is refused with sixteen. A range may not run past port
// 65535 either.
TEST_F(ClusterTest, GatesParser) {
    struct Case {
        int gates;
        std::string text;
        bool ok;
        std::vector<int> ports;
    };
    // The last entry must stay last, because the address check after the loop reads the gates it
    // leaves behind. Its string is split after each \x01 because a hex escape takes in all hex
    // digits that follow, so "\x010" would be read as a single escape.
    const Case cases[] = {
        {4, "10.0.0.1:5000/4", true, {5000, 5001, 5002, 5003}},
        {3, "10.0.0.1:5000/4", false, {}},
        {3, "10.0.0.1:5000,10.0.0.2:6000/2", true, {5000, 6000, 6001}},
        {1, "10.0.0.1:5000/1", true, {5000}},
        {1, "10.0.0.1:5000/0", true, {5000}},
        {16, "10.0.0.1:5000/16", true, {}},
        {16, "10.0.0.1:5000/17", false, {}},
        {16, "10.0.0.1:5000/10,10.0.0.1:6000/7", false, {}},
        {1, "10.0.0.1:65535", true, {65535}},
        {2, "10.0.0.1:65535/2", false, {}},
        {1, "10.0.0.1:0", false, {}},
        {1, "10.0.0.1:50x", false, {}},
        {1, "10.0.0.1", false, {}},
        {1, "host.example:5000", false, {}},
        {1, "10\x01" "0\x01" "0\x01" "9:5000", true, {5000}},
    };
    for (const Case& c : cases) {
        msg_gate_num = c.gates;
        // 1 selects UDP, where the gate count is enforced; 3, used at the end of the test, is
        // InfiniBand.
        clu_protocol = 1;
        // Clearing the gates before each case lets a refused list be recognised by a port still at
        // 0, with nothing left over from the case before.
        memset(clu_nodes[3].gates, 0, sizeof clu_nodes[3].gates);
        // The parser is handed a writable buffer, so each case works on a copy and the text in the
        // table stays intact for the failure messages.
        std::string text = c.text;
        EXPECT_EQ(parse_node_ports(3, text.data()), c.ok) << c.text;
        for (size_t i = 0; i < c.ports.size(); i++) EXPECT_EQ(ntohs(clu_nodes[3].gates[i].port), c.ports[i]) << c.text;
        if (!c.ok) {
            EXPECT_EQ(clu_nodes[3].gates[0].port, 0) << "a refused list leaves the gates: " << c.text;
        }
    }
    // Still the gates of the last case: the 0x01 bytes were taken as separators between the parts
    // of the address, giving 10.0.0.9.
    in_addr a;
    a.s_addr = uint32_t(clu_nodes[3].gates[0].ip);
    EXPECT_STREQ(inet_ntoa(a), "10.0.0.9");
    // InfiniBand takes any number of gates from one up
    clu_protocol = 3;
    msg_gate_num = 4;
    // Two gates against a configured count of four: accepted here, since the count does not bind
    // InfiniBand.
    std::string two = "10.0.0.1:5000/2";
    EXPECT_TRUE(parse_node_ports(3, two.data()));
}

// The host addresses to pretend, in network byte order as inet_addr returns them. They are kept
// outside the function so that a test can change them between two loads without installing the
// replacement again.
uint32_t fake_addrs[2];
int fake_addr_count = 0;
// Stands in for cluster_host_addrs. It writes no more than max entries and returns how many it
// wrote; 0 plays a host whose name gives no address.
int fake_host_addrs(uint32_t* out, int max) {
    int n = fake_addr_count < max ? fake_addr_count : max;
    for (int i = 0; i < n; i++) out[i] = fake_addrs[i];
    return n;
}

TEST_F(ClusterTest, OwnNodeFoundByAddress) {
    // The hook is global, so it is put back at the end for the tests that run later in the same
    // process.
    auto saved = cluster_host_addrs;
    cluster_host_addrs = fake_host_addrs;
    // The first address belongs to no node, so node 2 is found only if the search goes on to the
    // host's second address.
    fake_addrs[0] = inet_addr("192.168.9.9");
    fake_addrs[1] = inet_addr("10.0.0.2");
    fake_addr_count = 2;
    EXPECT_EQ(load(two_nodes(udp_header(4, 1, 1, "DETECT"))), "");
    EXPECT_EQ(my_node_id, 2);
    EXPECT_EQ(clu_nodes[2].state, NODE_STATE_ALIVE);
    fake_addr_count = 1;  // no address of this host is a node's
    EXPECT_EQ(load(two_nodes(udp_header(4, 1, 1, "detect"))),
              "cluster.ini node info format error,detect this machine's node number failed.");
    fake_addr_count = 0;  // the host name did not resolve
    EXPECT_EQ(load(two_nodes(udp_header(4, 1, 1, "DETECT"))),
              "cluster.ini node info format error,detect this machine's node number failed.");
    cluster_host_addrs = saved;
}

TEST_F(ClusterTest, WrittenBackAndReadAgainEqual) {
    std::string text = udp_header(8, 2, 2, "3") + node_line(1, 1, "10.0.0.1:5000/2", "MSQWG", 4, 7) +
                       node_line(3, 2, "10.0.0.3:5000,10.0.0.33:6000", "MSW", 1, 2, "INVALID") +
                       node_line(6, 1, "10.0.0.6:7000/2", "SQ", 3, 10);
    ASSERT_EQ(load(text), "");
    // Reading the file again overwrites the global tables, so the first result has to be copied
    // before that.
    ClusterFacts first;
    first.save();
    ASSERT_TRUE(save_cluster_setups());
    std::string saved = read();
    // rfind with start position 0 can match only at the beginning, which makes this a test that
    // the saved text starts with the header.
    EXPECT_EQ(saved.rfind("#MAX_NODES=8    MASTER_GRPS=2    PROTOCOL='UDP'    MSG_PORT_NUM=2    MAX_SEND_WIN=128 \r\n"
                          " MSG_HAVE_CRC=0    MERGE_SMALL_MSG=0    MSG_SIZE=8192    TIMEOUT=10000    RPC_WINDOW=8 \r\n"
                          " EJE_WINDOW=8    MAX_SHAKE_TIME=5    MY_NID=0003    CHECK_RACK=0\r\n\r\n",
                          0),
              0u)
        << saved;
    EXPECT_NE(saved.find(" NID=0003  RACK=0002  PORTS='10.0.0.3:5000,10.0.0.33:6000'  ROLE='MSW'  LPU=1  "
                         "STORE_WEIGHT=2  STATE=DETECT;\r\n"),
              std::string::npos)
        << saved;
    EXPECT_NE(saved.find("ROLE='MSQWG'"), std::string::npos);
    // Node 3 was given as INVALID, but a state is not carried back into the file: entries are
    // written with DETECT.
    EXPECT_EQ(saved.find("INVALID"), std::string::npos);
    std::string error;
    ASSERT_EQ(cluster_setup_read(file.c_str(), &error), 0) << error;
    // The loop covers all MAX_NODES entries, so the unused ones must agree too. The state is left
    // out here and checked separately below, as it depends on which node is the own one.
    for (int n = 1; n <= 8; n++) {
        const CluNode &a = first.nodes[size_t(n)], &b = clu_nodes[n];
        EXPECT_EQ(a.node_id, b.node_id) << n;
        EXPECT_EQ(a.bits, b.bits) << n;
        EXPECT_EQ(a.rack, b.rack) << n;
        EXPECT_EQ(a.lpu, b.lpu) << n;
        EXPECT_EQ(a.store_weight, b.store_weight) << n;
        for (int g = 0; g < CLU_MAX_GATES; g++) {
            EXPECT_EQ(a.gates[g].ip, b.gates[g].ip) << n;
            EXPECT_EQ(a.gates[g].port, b.gates[g].port) << n;
        }
    }
    EXPECT_EQ(clu_nodes[3].state, NODE_STATE_ALIVE);  // own
    EXPECT_EQ(clu_nodes[6].state, NODE_STATE_UNDETECTED);
    // Whole arrays are compared, so values left behind in unused entries would also be noticed.
    EXPECT_EQ(memcmp(masters, first.pairs.data(), sizeof masters), 0);
    EXPECT_EQ(memcmp(stosrvs, first.stos.data(), sizeof stosrvs), 0);
    EXPECT_EQ(memcmp(sto_zones, first.zones.data(), sizeof sto_zones), 0);
    EXPECT_EQ(clu_node_num, first.clu_node_num);
    EXPECT_EQ(master_grp_num, first.master_grp_num);
    EXPECT_EQ(sto_zones_num, first.sto_zones_num);
    EXPECT_EQ(mirror_nid, first.mirror_nid);
    // InfiniBand writes its two extra keys and reads back the same
    clu_protocol = 3;
    msg_dev_num = 2;
    msg_thd_num = 3;
    ASSERT_TRUE(save_cluster_setups());
    EXPECT_NE(read().find("PROTOCOL='IB'    MSG_PORT_NUM=2    MSG_DEV_NUM=2    MSG_THD_NUM=3 \r\n"), std::string::npos);
    // The reader must restore the protocol and both counts from the file just written; the UDP
    // setup loaded at the start had no MSG_DEV_NUM or MSG_THD_NUM.
    ASSERT_EQ(cluster_setup_read(file.c_str(), &error), 0) << error;
    EXPECT_EQ(clu_protocol, 3);
    EXPECT_EQ(msg_dev_num, 2);
    EXPECT_EQ(msg_thd_num, 3);
}

TEST_F(ClusterTest, MissingFileIsSingletonMode) {
    std::string error;
    // The reader returns 1 for a file that does not exist and 0 for one it accepted, so a missing
    // file can be told apart and answered with the singleton setup.
    EXPECT_EQ(cluster_setup_read(file.c_str(), &error), 1);
    int saved_parallel = g_max_parallel;
    struct Case {
        int parallel, units;
    };
    // units travel as one byte: the table stops at 256, unit 255 its last
    for (Case c : {Case{1, 1}, Case{8, 8}, Case{256, 256}, Case{1024, 256}, Case{2000, 256}}) {
        g_max_parallel = c.parallel;
        cluster_singleton_setup();
        EXPECT_EQ(my_node_id, 1);
        EXPECT_EQ(max_node_num, 1);
        EXPECT_EQ(clu_node_num, 1);
        // The same bits that a leading MSQW node gets from a file, so a lone node takes on all
        // those roles itself.
        EXPECT_EQ(clu_nodes[1].bits, 0x1Du);
        EXPECT_EQ(clu_nodes[1].state, NODE_STATE_ALIVE);
        EXPECT_EQ(masters[0].master, 1);
        EXPECT_EQ(masters[0].backup, 0);
        EXPECT_EQ(stosrv_num, 1);
        EXPECT_EQ(stosrvs[0], 1);
        EXPECT_EQ(max_msg_size, 8192);
        EXPECT_EQ(msg_buff_num, 2048);
        // An ASSERT, because the loop below indexes PE_TAB up to PE_NUM.
        ASSERT_EQ(PE_NUM, c.units);
        for (int i = 0; i < PE_NUM; i++) {
            EXPECT_EQ(PE_TAB[i].node, 1);
            EXPECT_EQ(PE_TAB[i].unit, i);
        }
    }
    g_max_parallel = saved_parallel;
}

TEST_F(ClusterTest, ARefusedFileStopsTheStartAndAValidOneIsLoaded) {
    write(udp_header() + node_line(1, 1, "10.0.0.1:5000", "MSQW", 2, 0));
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run, and
    // matches the pattern against what the child wrote to stderr. The tables of this process stay
    // as they were.
    EXPECT_EXIT(load_cluster_setups(bin.c_str()), ::testing::ExitedWithCode(EXIT_ORDERLY), "STORE_WEIGHT");
    // a well-formed InfiniBand or RDMA setup is refused: no data path runs on either
    for (const char* proto : {"IB", "RDMA"}) {
        std::string text = two_nodes(udp_header());
        text.replace(text.find("'UDP'"), 5, std::string("'") + proto + "'");
        // Only IB needs the two extra keys after MSG_PORT_NUM; an RDMA header is read without
        // them.
        if (proto[0] == 'I')
            text.replace(text.find("MSG_PORT_NUM=1"), 14, "MSG_PORT_NUM=1 MSG_DEV_NUM=1 MSG_THD_NUM=1");
        write(text);
        std::string error;
        // The reader itself accepts the file, which shows that the refusal below comes from
        // load_cluster_setups and not from the file's format.
        ASSERT_EQ(cluster_setup_read(file.c_str(), &error), 0) << error;
        EXPECT_EXIT(load_cluster_setups(bin.c_str()), ::testing::ExitedWithCode(EXIT_ORDERLY),
                    std::string("PROTOCOL ") + proto + " is not supported");
    }
    // a file naming two nodes is the cluster's
    write(two_nodes(udp_header()));
    load_cluster_setups(bin.c_str());
    EXPECT_EQ(clu_nodes[2].node_id, 2);
    // a file naming only this node runs it
    write(udp_header(1) + node_line(1, 1, "10.0.0.1:5000", "MSQW"));
    load_cluster_setups(bin.c_str());
    EXPECT_EQ(max_node_num, 1);
    EXPECT_EQ(clu_nodes[1].state, NODE_STATE_ALIVE);
    EXPECT_EQ(PE_NUM, 0);  // no join builds it
}

// The node table a joining node fetches: streamed as one node writes it, applied whole by
// the other; a stream that ends early, repeats a node or names one outside the table
// changes nothing.
TEST_F(ClusterTest, NodeTableStreamRoundTripAndRefusals) {
    ASSERT_EQ(load(udp_header(8, 1, 2, "1") + node_line(1, 1, "10.0.0.1:5000/2", "MSQW", 4, 7) +
                   node_line(3, 2, "10.0.0.3:5000/2", "MSW", 1, 2, "INVALID") +
                   node_line(4, 1, "10.0.0.4:5000/2", "SQ", 3, 10)),
              "");
    clu_nodes[3].repair = 1;
    // A value too large for 32 bits, so a start time cut short on its way through the stream would
    // not compare equal.
    clu_nodes[3].start_time = 1234567890123;
    clu_nodes[4].state = NODE_STATE_DYING;
    std::string stream;
    cluster_cfg_encode(&stream);
    // Each of the three nodes takes 24 bytes plus 6 for each of its two gates, that is 36, and 4
    // more bytes follow the last record: 3 * 36 + 4 = 112. The altered streams further down rely
    // on this layout.
    ASSERT_EQ(stream.size(), 3 * (24 + 2 * 6) + 4u);
    ClusterFacts sent;
    sent.save();
    // the receiving node knows less: its table is empty but for itself
    for (int n : {3, 4}) clu_nodes[n] = CluNode{};
    stosrv_num = 0;
    clu_node_num = 1;
    const uint8_t* d = reinterpret_cast<const uint8_t*>(stream.data());
    cluster_cfg_apply(d, stream.size());
    for (int n : {1, 3, 4}) {
        const CluNode &a = sent.nodes[size_t(n)], &b = clu_nodes[n];
        EXPECT_EQ(b.node_id, n);
        EXPECT_EQ(a.bits, b.bits) << n;
        EXPECT_EQ(a.state, b.state) << n;
        EXPECT_EQ(a.rack, b.rack) << n;
        EXPECT_EQ(a.repair, b.repair) << n;
        EXPECT_EQ(a.lpu, b.lpu) << n;
        EXPECT_EQ(a.store_weight, b.store_weight) << n;
        EXPECT_EQ(a.start_time, b.start_time) << n;
        EXPECT_EQ(a.gates[1].ip, b.gates[1].ip) << n;
        EXPECT_EQ(a.gates[1].port, b.gates[1].port) << n;
    }
    // Three nodes are in the table but the value is 4: clu_node_num is the highest node number in
    // use, not a count, so loops over the nodes must expect gaps such as entry 2 here.
    EXPECT_EQ(clu_node_num, 4);
    EXPECT_EQ(std::vector<int>(stosrvs, stosrvs + stosrv_num), (std::vector<int>{1, 3, 4}));
    // refused streams: every truncation, a repeated node, a node beyond MAX_NODES, a bad state
    ClusterFacts before;
    before.save();
    // Every proper prefix is tried, from the empty stream to one that lacks only its last byte,
    // including those that end exactly between two records.
    for (size_t cut = 0; cut < stream.size(); cut++)
        EXPECT_EQ(catch_ex([&] { cluster_cfg_apply(d, cut); }).number, ERR_BAD_STREAM_FORMAT) << cut;
    // The first 36 bytes are the whole record of node 1, so putting them in front makes node 1
    // appear twice in an otherwise valid stream.
    std::string repeated = stream.substr(0, 36) + stream;
    std::string beyond = stream;
    // Byte 0 is the low byte of the first record's node number; 9 is one more than MAX_NODES.
    beyond[0] = 9;
    std::string bad_state = stream;
    // Byte 8 falls in the state of the first record, and 1 is not a state the receiver accepts.
    bad_state[8] = 1;
    for (const std::string* bad : {&repeated, &beyond, &bad_state}) {
        clu_nodes[1].lpu = 99;  // a mark: nothing may be applied
        EXPECT_EQ(
            catch_ex([&] { cluster_cfg_apply(reinterpret_cast<const uint8_t*>(bad->data()), bad->size()); }).number,
            ERR_BAD_STREAM_FORMAT);
        EXPECT_EQ(clu_nodes[1].lpu, 99);
    }
    EXPECT_EQ(stosrv_num, before.stosrv_num);
}

// The gather nodes of change capture come from the G letters, at most two.
TEST_F(ClusterTest, GatherNodeTable) {
    // The count and the table pointer are global and build_modi_node_tab replaces them, so both
    // are kept here and put back at the end.
    int saved_num = modi_gather_num;
    ModiGatherNode* saved_tab = modi_gather_tab;
    ASSERT_EQ(load(udp_header(4) + node_line(1, 1, "10.0.0.1:5000", "MSQWG") + node_line(2, 1, "10.0.0.2:5000", "S") +
                   node_line(3, 1, "10.0.0.3:5000", "SG")),
              "");
    modi_gather_num = 0;
    build_modi_node_tab();
    ASSERT_EQ(modi_gather_num, 2);
    EXPECT_EQ(modi_gather_tab[0].node, 1);
    EXPECT_EQ(modi_gather_tab[0].active, 1);  // this node, alive
    EXPECT_EQ(modi_gather_tab[1].node, 3);
    EXPECT_EQ(modi_gather_tab[1].active, 0);  // not heard of yet
    EXPECT_EQ(modi_gather_tab[2].node, 0);    // spare entries follow, zeroed
    // Nodes 1 and 3 already gather; giving node 2 the bit makes three, one more than allowed, and
    // building the table then ends the process with the orderly exit status.
    clu_nodes[2].bits |= NODE_MODI_GATHER;
    modi_gather_num = 0;
    EXPECT_EXIT(build_modi_node_tab(), ::testing::ExitedWithCode(EXIT_ORDERLY), "");
    modi_gather_num = saved_num;
    modi_gather_tab = saved_tab;
}

}  // namespace
