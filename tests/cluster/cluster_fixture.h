// cluster_fixture.h: a scratch folder with a SETUP/cluster.ini of the test's making, and
// every cluster fact saved before a test and put back after it, so tests that load files
// leave the process's node table as they found it.
#pragma once
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cluster/membership/cluster_setup.h"
#include "core/base/cluster_facts.h"
#include "core/base/memctx.h"

// Snapshots the process-wide cluster globals by value and writes them back, so a test may load any
// setup text in between. ClusterTest drives this: SetUp() saves and builds a scratch folder,
// load() writes text to the setup file and has it parsed into the globals, and TearDown() restores
// them and deletes the folder. restore() depends on an earlier save(), since it copies whole
// arrays out of vectors that only save() fills. udp_header() and node_line() build the text that
// tests hand to load().
struct ClusterFacts {
    // These members hide the globals of the same names, so save() and restore() reach the globals
    // through ::. A new scalar has to be added here and in both methods.
    int my_node_id, max_node_num, clu_node_num, master_grp_num, mirror_nid, stosrv_num, stosrv_rnum, sto_zones_num;
    int clu_protocol, msg_gate_num, msg_dev_num, msg_thd_num, max_send_win, msg_have_crc, g_merge_small_msg;
    int max_msg_size, msg_data_size, msg_timeout, rpc_wind_num, eje_wind_num, max_shake_time, check_rack, msg_buff_num;
    std::vector<CluNode> nodes;
    std::vector<MasterPair> pairs;
    std::vector<uint16_t> stos;
    std::vector<StoZone> zones;
    std::vector<PE> pes;

    void save() {
        my_node_id = ::my_node_id, max_node_num = ::max_node_num, clu_node_num = ::clu_node_num;
        master_grp_num = ::master_grp_num, mirror_nid = ::mirror_nid, stosrv_num = ::stosrv_num;
        stosrv_rnum = ::stosrv_rnum, sto_zones_num = ::sto_zones_num, clu_protocol = ::clu_protocol;
        msg_gate_num = ::msg_gate_num, msg_dev_num = ::msg_dev_num, msg_thd_num = ::msg_thd_num;
        max_send_win = ::max_send_win, msg_have_crc = ::msg_have_crc, g_merge_small_msg = ::g_merge_small_msg;
        max_msg_size = ::max_msg_size, msg_data_size = ::msg_data_size, msg_timeout = ::msg_timeout;
        rpc_wind_num = ::rpc_wind_num, eje_wind_num = ::eje_wind_num, max_shake_time = ::max_shake_time;
        check_rack = ::check_rack, msg_buff_num = ::msg_buff_num;
        // The element counts must cover the entire global arrays, because restore() copies sizeof
        // each array back; a shorter vector would be read past its end.
        nodes.assign(clu_nodes, clu_nodes + CLU_MAX_NODES + 1);
        pairs.assign(masters, masters + CLU_MAX_NODES);
        stos.assign(stosrvs, stosrvs + CLU_MAX_NODES);
        zones.assign(sto_zones, sto_zones + CLU_MAX_NODES + 2);
        // Copies the entries, not the pointer, so the snapshot stays valid if the table is freed
        // or replaced during the test.
        pes.assign(PE_TAB, PE_TAB + PE_NUM);
    }
    void restore() {
        ::my_node_id = my_node_id, ::max_node_num = max_node_num, ::clu_node_num = clu_node_num;
        ::master_grp_num = master_grp_num, ::mirror_nid = mirror_nid, ::stosrv_num = stosrv_num;
        ::stosrv_rnum = stosrv_rnum, ::sto_zones_num = sto_zones_num, ::clu_protocol = clu_protocol;
        ::msg_gate_num = msg_gate_num, ::msg_dev_num = msg_dev_num, ::msg_thd_num = msg_thd_num;
        ::max_send_win = max_send_win, ::msg_have_crc = msg_have_crc, ::g_merge_small_msg = g_merge_small_msg;
        ::max_msg_size = max_msg_size, ::msg_data_size = msg_data_size, ::msg_timeout = msg_timeout;
        ::rpc_wind_num = rpc_wind_num, ::eje_wind_num = eje_wind_num, ::max_shake_time = max_shake_time;
        ::check_rack = check_rack, ::msg_buff_num = msg_buff_num;
        memcpy(clu_nodes, nodes.data(), sizeof clu_nodes);
        memcpy(masters, pairs.data(), sizeof masters);
        memcpy(stosrvs, stos.data(), sizeof stosrvs);
        memcpy(sto_zones, zones.data(), sizeof sto_zones);
        // The table pointer and its length change under one write lock, so a reader holding the
        // lock can't pair the new table with the old count.
        pthread_rwlock_wrlock(&pe_op_rwlock);
        // The saved entries go into a new block from g_mem, because the table in place is freed
        // below. An empty snapshot gives a null table and a PE_NUM of 0.
        PE* tab = pes.empty() ? nullptr : static_cast<PE*>(mc_alloc(g_mem, sizeof(PE) * pes.size()));
        if (tab) memcpy(tab, pes.data(), sizeof(PE) * pes.size());
        if (PE_TAB) mc_free(PE_TAB);
        PE_TAB = tab;
        PE_NUM = int(pes.size());
        pthread_rwlock_unlock(&pe_op_rwlock);
    }
};

struct ClusterTest : ::testing::Test {
    ClusterFacts facts;
    std::string root, bin, file;
    void SetUp() override {
        facts.save();
        // mkdtemp() replaces the X characters in place, so this has to be a writable array rather
        // than a pointer to a literal.
        char tmpl[] = "/tmp/sv-cluster-XXXXXX";
        root = mkdtemp(tmpl);
        bin = root + "/BIN";
        mkdir(bin.c_str(), 0700);
        mkdir((root + "/SETUP").c_str(), 0700);
        file = root + "/SETUP/cluster.ini";
    }
    void TearDown() override {
        facts.restore();
        std::string cmd = "rm -rf " + root;
        (void)system(cmd.c_str());
    }
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // load() has it parsed. Earlier content is truncated.
    void write(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
    std::string read() {
        // A missing file reads as "", the same as an empty one.
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Loads text as the setup file: "" when it loaded, else the error text.
    std::string load(const std::string& text) {
        write(text);
        std::string error;
        // Globals are not reset between calls, so a second load in one test starts from what the
        // first left behind. Result 1 is reported as "missing file" whatever error holds.
        int r = cluster_setup_read(file.c_str(), &error);
        if (r == 1) return "missing file";
        return r == 0 ? "" : error;
    }
};

// A header for UDP with the given MAX_NODES, MASTER_GRPS, gates and MY_NID.
inline std::string udp_header(int max_nodes = 4, int groups = 1, int gates = 1, const char* my_nid = "1",
                              int check_rack = 0) {
    // my_nid is inserted as raw text, so a test can also pass something that isn't a number. The
    // header spans two lines and, unlike a node line, has no closing semicolon.
    return "MAX_NODES=" + std::to_string(max_nodes) + " MASTER_GRPS=" + std::to_string(groups) +
           " PROTOCOL='UDP' MSG_PORT_NUM=" + std::to_string(gates) +
           " MAX_SEND_WIN=128 MSG_HAVE_CRC=0 MERGE_SMALL_MSG=0 MSG_SIZE=8192 TIMEOUT=10000 RPC_WINDOW=8\n"
           "EJE_WINDOW=8 MAX_SHAKE_TIME=5 MY_NID=" +
           my_nid + " CHECK_RACK=" + std::to_string(check_rack) + "\n";
}
// One node line.
inline std::string node_line(int nid, int rack, const std::string& ports, const std::string& role, int lpu = 2,
                             int weight = 5, const char* state = "DETECT") {
    // With the defaults, nid 2 and rack 0 give " NID=2 RACK=0 PORTS='...' ROLE='...' LPU=2
    // STORE_WEIGHT=5 STATE=DETECT;". Only ports and role are quoted; state goes in bare.
    return " NID=" + std::to_string(nid) + " RACK=" + std::to_string(rack) + " PORTS='" + ports + "' ROLE='" + role +
           "' LPU=" + std::to_string(lpu) + " STORE_WEIGHT=" + std::to_string(weight) + " STATE=" + state + ";\n";
}
