// cluster_setup.cpp: "cluster.ini": the tokenizer, the loader with its checks, the gates
// parser, the singleton setup, the writer and the gather-node table. The loader checks
// every value it indexes a table with (node ids, racks, groups, zone sizes), so no file
// can write outside the node table; the texts of its events are what operators match.
#include "cluster/membership/cluster_setup.h"
#include "cluster/membership/gather_nodes.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/os/file_io.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/console/exit.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/utils.h"
#include "core/console/xmsg.h"

// Loads a text file of KEY=value pairs into the global settings and the node, master, storage and
// zone tables, and writes settings and nodes back to that file. cluster_setup_read runs one
// Loader: header() comes before nodes(), because the protocol, the gate count and the highest node
// id it reads decide how each node entry is checked, and finish() then tests the tables as a
// whole. cluster_singleton_setup fills the same globals for a lone node 1 without a file.
// cluster_cfg_encode and cluster_cfg_apply carry the node table between nodes as bytes, and the
// gather-node table is derived from the role bits. PE_TAB and PE_NUM change under pe_op_rwlock;
// the other tables are written here without a lock.
static bool read_setup(FILE* file, char* key, char* value, bool* too_long = nullptr);
static bool save_cluster_setups_to(const char* path);

namespace {

// Bytes that may stand in a key or an unquoted value. A value with other bytes, such as the colons
// and commas of a PORTS list, has to be quoted.
bool key_char(int c) { return isalnum(c) || c == '_' || c == '.'; }

// The file the loader read; the writer rewrites it.
std::string loaded_path;
// Savers share one temporary file name, so only one of them may write and rename it at a time.
pthread_mutex_t save_lock = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

// Reads the next KEY=value pair of the file into key and value (each at least
// SETUP_TEXT_MAX + 1 bytes). True when both are non-empty. A quote in the key, or a key
// or value longer than SETUP_TEXT_MAX (then *too_long is set), makes the pair invalid.
static bool read_setup(FILE* file, char* key, char* value, bool* too_long) {
    // A pair ends at the closing quote or at the byte that separates it from the next, and that
    // byte is consumed. From "NID=0004  RACK=0001" the first call gives NID and 0004 and eats one
    // blank; the next call skips the other blank and starts at RACK.
    int kn = 0, vn = 0;
    bool in_value = false;
    key[0] = value[0] = 0;
    // Closes both texts with a zero byte. The failing returns that bypass it leave the buffers
    // without one, so callers must not compare key or value after a false result.
    auto done = [&] {
        key[kn] = 0;
        value[vn] = 0;
        return kn > 0 && vn > 0;
    };
    // Stops at SETUP_TEXT_MAX bytes, which keeps the last byte of the buffer free for the closing
    // zero.
    auto put = [&](char* buf, int& n, int c) {
        if (n >= SETUP_TEXT_MAX) {
            if (too_long) *too_long = true;
            return false;
        }
        buf[n++] = char(c);
        return true;
    };
    for (;;) {
        int c = fgetc(file);
        if (c == EOF) return done();
        // Tested before the key and value states, so a comment may start in either. Inside quotes
        // a ';' is ordinary text, because the quote loop below reads those bytes itself.
        if (c == ';') {
            // A comment runs to the line end, which then separates like any other byte.
            do c = fgetc(file);
            while (c != EOF && c != '\r' && c != '\n');
            if (c == EOF) return done();
        }
        // Before the '=' a byte that is no key byte is skipped, not taken as a separator. That is
        // how the '#' the writer puts before MAX_NODES is passed over.
        if (!in_value) {
            if (c == '=') in_value = true;
            else if (c == '\'' || c == '"') return false;
            else if (key_char(c) && !put(key, kn, c)) return false;
            continue;
        }
        if (c == '=') return done();  // a second '=' ends the value
        // Quoted text is added to what the value already holds and takes any byte up to the same
        // kind of quote: ab'c d' gives "abc d". An empty pair of quotes gives an empty value, so
        // the pair is invalid.
        if (c == '\'' || c == '"') {
            int q = c;
            while ((c = fgetc(file)) != EOF && c != q)
                if (!put(value, vn, c)) return false;
            return done();
        }
        // Separators before the first value byte are skipped, so blanks or line ends may follow
        // the '='.
        if (key_char(c)) {
            if (!put(value, vn, c)) return false;
        } else if (vn > 0) {
            return done();
        }
    }
}

bool parse_node_ports(int nid, char* text) {
    if (nid < 1 || nid > CLU_MAX_NODES) return false;
    // Parsed aside and kept only when the whole list is good: a refused list leaves the
    // node's gates as they were.
    CluGate gates[CLU_MAX_GATES];
    if (!parse_ports_into(text, gates)) return false;
    memcpy(clu_nodes[nid].gates, gates, sizeof gates);
    return true;
}

// Turns a list of ip:port or ip:port/count items into gates. It cuts the caller's text at each
// colon, so the text can't be parsed twice, and it clears and fills gates even when it then
// refuses the list; a caller that must keep the old gates passes a scratch array.
bool parse_ports_into(char* text, CluGate* gates) {
    memset(gates, 0, sizeof(CluGate) * CLU_MAX_GATES);
    int filled = 0;
    char* at = text;
    while (filled < CLU_MAX_GATES) {
        char* colon = strchr(at, ':');
        // A rest without a colon ends the list without an error, so a trailing comma is accepted;
        // the gate count at the end decides whether the list was complete.
        if (!colon) break;
        *colon = 0;
        for (char* p = at; *p; p++)
            if (*p == 0x01) *p = '.';
        in_addr addr;
        // Only a numeric dotted address passes. A host name or a blank around the address fails
        // the whole list.
        if (inet_pton(AF_INET, at, &addr) != 1) return false;
        char* end = nullptr;
        errno = 0;
        long port = strtol(colon + 1, &end, 10);
        if (end == colon + 1 || errno) return false;
        long count = 1;
        // A count opens consecutive ports on one address: port 5000 with /3 gives three gates at
        // 5000, 5001 and 5002. A count below 2 means one gate.
        if (*end == '/') {
            char* num = end + 1;
            count = strtol(num, &end, 10);
            if (end == num) return false;
            if (count < 2) count = 1;
        }
        if (*end != 0 && *end != ',') return false;
        // The last port of the run has to fit as well: 65534/2 ends at 65535 and passes, 65534/3
        // is refused.
        if (port < 1 || port + count - 1 > 65535) return false;
        // More gates than the table holds is not a list this node can serve.
        if (filled + count > CLU_MAX_GATES) return false;
        for (long i = 0; i < count; i++) {
            // Address and port are both kept in network byte order; the writer turns the port back
            // with ntohs.
            clu_gate_set_addr(gates[filled], addr.s_addr, htons(uint16_t(port + i)));
            filled++;
        }
        if (*end == 0) break;
        at = end + 1;
    }
    // With protocol 3 any non-empty list will do; otherwise the list must fill exactly
    // msg_gate_num gates. With MSG_PORT_NUM=2, one item with /2 and two single items both pass,
    // while a single item alone fails.
    return clu_protocol == 3 ? filled >= 1 : filled == msg_gate_num;
}

namespace {

// One load: the reader of the file and the first error met.
struct Loader {
    // Opened and closed by cluster_setup_read; the reading position in this file is the only link
    // between one step and the next.
    FILE* f;
    std::string* error;
    char key[SETUP_TEXT_MAX + 1];
    char value[SETUP_TEXT_MAX + 1];
    // Tells the callers of expect() why it failed: an oversized token gets its own message instead
    // of the one for a missing key.
    bool too_long = false;

    // Returns false so that a check can report and leave in one statement. A long value from the
    // file is cut to the 255 bytes that fit in text.
    bool fail(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        char text[256];
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
        *error = text;
        return false;
    }
    bool long_token() { return fail("cluster.ini format error,a key or value is longer than %d bytes.", SETUP_TEXT_MAX); }
    // The next pair, which must be the named key.
    bool expect(const char* name) {
        if (!read_setup(f, key, value, &too_long)) return false;
        return astricmp(key, name) == 0;
    }
    // Reads a decimal number and leaves the range check to the caller. A value without digits
    // gives 0, which the settings with a lower bound of 1 then refuse.
    bool header_int(const char* name, const char* missing, long* out) {
        if (!expect(name)) return too_long ? long_token() : fail("%s", missing);
        *out = strtol(value, nullptr, 10);
        return true;
    }
    bool header();
    bool nodes();
    bool node(int n, int* m_count);
    bool finish(int m_count);
    bool detect_own_id();
};

// Saturates instead of wrapping, so a huge number in the file stays huge: with a 64-bit long,
// 5000000000 becomes 2147483647 and not some small value that looks plausible.
int clamp_int(long v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int(v); }

// The keys must come in exactly this order, since each step accepts only the next pair of the
// file. Values go into the globals as they are read, so a load that fails halfway leaves the
// earlier settings changed.
bool Loader::header() {
    long v = 0;
    if (!header_int("MAX_NODES", "cluster.ini format error,missing MAX_NODES.", &v)) return false;
    // The node table holds CLU_MAX_NODES entries; node ids and racks are checked against this.
    if (v < 1 || v > CLU_MAX_NODES)
        return fail("cluster.ini format error,MAX_NODES cannot be set to %ld,must between [1,%d].", v, CLU_MAX_NODES);
    max_node_num = int(v);
    if (!header_int("MASTER_GRPS", "cluster.ini format error,missing MASTER_GRPS after MAX_NODES.", &v)) return false;
    if (v < 1 || v > CLU_MAX_NODES)
        return fail("cluster.ini format error,MASTER_GRPS cannot be set to %ld,must between [1,%d].", v, CLU_MAX_NODES);
    master_grp_num = int(v);
    if (!expect("PROTOCOL"))
        return too_long ? long_token() : fail("cluster.ini format error,missing PROTOCOL after MASTER_GRPS.");
    if (astricmp(value, "UDP") == 0) clu_protocol = 1;
    else if (astricmp(value, "IB") == 0) clu_protocol = 3;
    else if (astricmp(value, "RDMA") == 0) clu_protocol = 4;
    else return fail("cluster.ini format error,PROTOCOL cannot be set to  %s,supports only{UDP,IB}", value);
    if (!header_int("MSG_PORT_NUM", "cluster.ini format error,missing MSG_PORT_NUM after PROTOCOL.", &v)) return false;
    if (v < 1 || v > CLU_MAX_GATES)
        return fail("cluster.ini format error,MSG_PORT_NUM canot be set to %d,must between [1,16].", clamp_int(v));
    msg_gate_num = int(v);
    // These two keys are read only for protocol 3. With another protocol they would stand where
    // MAX_SEND_WIN is expected and fail the load, so the writer leaves them out in that case too.
    if (clu_protocol == 3) {
        if (!header_int("MSG_DEV_NUM", "cluster.ini format error,missing MSG_DEV_NUM after MSG_PORT_NUM.", &v))
            return false;
        if (v < 1 || v > msg_gate_num)
            return fail("cluster.ini format error,MSG_DEV_NUM cannot be set to %d,supports only {1,2} and <= "
                        "MSG_PORT_NUM.",
                        clamp_int(v));
        msg_dev_num = int(v);
        if (!header_int("MSG_THD_NUM", "cluster.ini format error,missing MSG_THD_NUM after MSG_DEV_NUM.", &v))
            return false;
        msg_thd_num = clamp_int(v);
    }
    if (!header_int("MAX_SEND_WIN", "cluster.ini format error,missing MAX_SEND_WIN after MSG_PORT_NUM.", &v))
        return false;
    max_send_win = clamp_int(v);
    if (!header_int("MSG_HAVE_CRC", "cluster.ini format error,missing MSG_HAVE_CRC after MAX_SEND_WIN.", &v))
        return false;
    msg_have_crc = v != 0;
    if (!header_int("MERGE_SMALL_MSG", "cluster.ini format error,missing  MERGE_SMALL_MSG after MSG_HAVE_CRC.", &v))
        return false;
    g_merge_small_msg = v != 0;
    if (!header_int("MSG_SIZE", "cluster.ini format error,missing MSG_SIZE after MERGE_SMALL_MSG.", &v)) return false;
    if (v < 1024 || v > 65535)
        return fail("cluster.ini format error,MSG_SIZE cannot be set to %d,must between [1K,64K].", clamp_int(v));
    max_msg_size = int(v);
    // 200 bytes of each message are kept back from its data. The lower bound of 1024 on MSG_SIZE
    // therefore still leaves 824.
    msg_data_size = max_msg_size - 200;
    // Merging small messages needs at least 4120 bytes, so a smaller size is raised: MSG_SIZE=2048
    // gives 4120 with 3920 of data when merging is on, and 2048 with 1848 when it is off. Saving
    // writes the raised size, which loads again unchanged.
    if (g_merge_small_msg && max_msg_size <= 4119) {
        max_msg_size = 4120;
        msg_data_size = 3920;
    }
    if (!header_int("TIMEOUT", "cluster.ini format error,missing TIMEOUT after MSG_SIZE.", &v)) return false;
    msg_timeout = clamp_int(v);
    if (!header_int("RPC_WINDOW", "cluster.ini format error,missing RPC_WINDOW after TIMEOUT.", &v)) return false;
    // A pipe needs two credits to move at all: fewer would stall every pipe for good.
    rpc_wind_num = v < 2 ? 2 : clamp_int(v);
    if (!header_int("EJE_WINDOW", "cluster.ini format error,missing EJE_WINDOW after RPC_WINDOW.", &v)) return false;
    eje_wind_num = clamp_int(v);
    if (!header_int("MAX_SHAKE_TIME", "cluster.ini format error,missing MAX_SHAKE_TIME after EJE_WINDOW.", &v))
        return false;
    max_shake_time = clamp_int(v);
    if (!expect("MY_NID"))
        return too_long ? long_token() : fail("cluster.ini format error,missing MY_NID after MAX_SHAKE_TIME.");
    // 0 means not known yet. It can't be resolved here because the gate addresses come later in
    // the file; finish() does it.
    my_node_id = astricmp(value, "DETECT") == 0 ? 0 : clamp_int(strtol(value, nullptr, 10));
    if (!header_int("CHECK_RACK", "cluster.ini format error,missing CHECK_RACK after MY_NID.", &v)) return false;
    check_rack = v != 0;
    return true;
}

// Reads one entry after its NID, again in fixed key order. m_count runs on across the entries,
// because masters are paired in the order they appear in the file.
bool Loader::node(int n, int* m_count) {
    CluNode& e = clu_nodes[n];
    e.node_id = n;
    if (!expect("RACK")) return too_long ? long_token() : fail("cluster.ini node info format error, missing RACK.");
    long rack = strtol(value, nullptr, 10);
    // rack indexes sto_zones below, so it is checked before any use. The second test matters to
    // finish(), which looks at racks only up to max_node_num.
    if (rack < 1 || rack > CLU_MAX_RACK)
        return fail("cluster.ini node info format error, RACK cannot be set to %d ,must between [1,24].",
                    clamp_int(rack));
    if (rack > max_node_num)
        return fail("cluster.ini node info format error, RACK  number cannot be greater than MAX_NODES.");
    e.rack = uint8_t(rack);
    if (!expect("PORTS"))
        return too_long ? long_token() : fail("cluster.ini node info format error,missing PORTS after RACK.");
    // Relies on the protocol and gate count from header(). It also cuts up value, which is
    // harmless as the next expect() overwrites it.
    if (!parse_node_ports(n, value)) return fail("cluster.ini node info format error,PORTS define format error.");
    if (!expect("ROLE"))
        return too_long ? long_token() : fail("cluster.ini node info format error,missing ROLE after PORTS.");
    // At most five letters count, one for each known role. Case matters, and an unknown letter is
    // ignored but still uses up a place.
    for (int i = 0; i < 5 && value[i]; i++) {
        switch (value[i]) {
        case 'G': e.bits |= NODE_MODI_GATHER; break;
        case 'Q': e.bits |= NODE_CLIENTS; break;
        case 'W': e.bits |= NODE_PE; break;
        case 'S': {
            if (e.bits & NODE_STORAGE) break;  // one entry per node, however often S is written
            StoZone& z = sto_zones[rack];
            // The zone's node array has a fixed size; the test comes before the append so that a
            // crowded rack is refused and not written past the end.
            if (z.node_num >= CLU_ZONE_NODES)
                return fail("cluster.ini node info format error,rack %d holds more than %d storage nodes.", int(rack),
                            CLU_ZONE_NODES);
            e.bits |= NODE_STORAGE;
            stosrvs[stosrv_num++] = uint16_t(n);
            z.nodes[z.node_num++] = uint16_t(n);
            break;
        }
        case 'M': {
            if (e.bits & NODE_STORE_SERVER) break;  // a node is one master, however often M is written
            // The count before this master gives its place: even opens a pair, odd completes it.
            // If nodes 1, 2 and 3 have the letter M, masters[0] becomes 1 with backup 2, and
            // masters[1] becomes 3 with no backup (0).
            int k = (*m_count)++;
            e.bits |= NODE_STORE_SERVER;
            if (k % 2 == 0) {
                masters[k / 2].master = n;
            } else {
                masters[(k - 1) / 2].backup = n;
                e.bits |= NODE_DOWN;  // the second master of a pair starts as standby
            }
            break;
        }
        default: break;
        }
    }
    if (!expect("LPU")) return too_long ? long_token() : fail("cluster.ini node info format error,missing  LPU after ROLE.");
    e.lpu = uint8_t(strtol(value, nullptr, 10));
    if (!expect("STORE_WEIGHT"))
        return too_long ? long_token() : fail("cluster.ini node info format error,missing STORE_WEIGHT after LPU.");
    long weight = strtol(value, nullptr, 10);
    if (weight < 1 || weight > 10) return fail("cluster.ini node info format error,STORE_WEIGHT must between [1,10].");
    e.store_weight = uint8_t(weight);
    if (!expect("STATE"))
        return too_long ? long_token() : fail("cluster.ini node info format error,missing STATE after STORE_WEIGHT.");
    if (astricmp(value, "INVALID") == 0) e.state = NODE_STATE_DEAD;
    else if (astricmp(value, "DETECT") == 0) e.state = NODE_STATE_UNDETECTED;
    else return fail("cluster.ini node info format error,STATE must be 'INVALID' or 'DETECT'.");
    // clu_node_num is the highest id in use, not the number of nodes: entries 1 and 4 give 4.
    // Loops up to it have to skip the ids whose node_id is 0.
    if (n > clu_node_num) clu_node_num = n;
    return true;
}

// Empties the tables first, since entries add to them: role bits are or-ed in, and storage nodes
// and zones are appended.
bool Loader::nodes() {
    memset(clu_nodes, 0, sizeof clu_nodes);
    // An id the file doesn't list keeps this state together with node_id 0.
    for (CluNode& e : clu_nodes) e.state = NODE_STATE_DEAD;
    memset(masters, 0, sizeof masters);
    memset(stosrvs, 0, sizeof stosrvs);
    memset(sto_zones, 0, sizeof sto_zones);
    stosrv_num = 0;
    clu_node_num = 0;
    pthread_rwlock_wrlock(&pe_op_rwlock);
    PE_NUM = 0;  // the table is built when the node joins
    pthread_rwlock_unlock(&pe_op_rwlock);
    int m_count = 0;
    for (;;) {
        // A pair that is not NID (a misspelt key, the end of the file) ends the list.
        if (!read_setup(f, key, value, &too_long) || astricmp(key, "NID") != 0) {
            if (too_long) return long_token();
            break;
        }
        long n = strtol(value, nullptr, 10);
        if (n < 1 || n > max_node_num)
            return fail("cluster.ini node info format error,NID cannot be set to %d,must between [1,MAX_NODES].",
                        clamp_int(n));
        // A second entry would append the node to the storage and master lists again; node_id, set
        // first thing in node(), shows that the id is taken.
        if (clu_nodes[n].node_id != 0) return fail("cluster.ini node info format error,NID %d is defined twice.", int(n));
        if (!node(int(n), &m_count)) return false;
    }
    return finish(m_count);
}

// Checks what a single entry can't show: at least one master, pairs on different racks, storage
// zones without gaps, and this node's own place in the table.
bool Loader::finish(int m_count) {
    stosrv_rnum = stosrv_num;
    // Rounded up so that a last master without a partner still makes a pair: 3 masters give 2
    // pairs.
    int pairs = (m_count + 1) / 2;
    if (pairs == 0) return fail("cluster.ini node info format error,missing master node .");
    // Groups beyond the listed pairs reuse them in turn. With 2 pairs and MASTER_GRPS=5, groups 2,
    // 3 and 4 get pairs 0, 1 and 0.
    for (int g = pairs; g < master_grp_num; g++) masters[g] = masters[g % pairs];
    if (check_rack) {
        for (int g = 0; g < master_grp_num; g++) {
            const MasterPair& p = masters[g];
            // A pair without a backup has no second rack to compare, so it passes.
            if (p.backup && clu_nodes[p.master].rack == clu_nodes[p.backup].rack)
                return fail("cluster.ini node info format error,master nodes must be distributed on defferent racks.");
        }
    }
    sto_zones_num = 1;
    if (sto_zones[1].node_num == 0) return fail("cluster.ini node info format error,storage zones must be serialed.");
    // Racks with storage must run from 1 without a hole. Storage on racks 1 and 3 fails: rack 2
    // sets gap and rack 3 then meets it. Empty racks after the last zone are fine.
    bool gap = false;
    for (int rack = 2; rack <= max_node_num && rack <= CLU_MAX_RACK; rack++) {
        if (sto_zones[rack].node_num == 0) {
            gap = true;
        } else {
            if (gap) return fail("cluster.ini node info format error,storage zones must be serialed.");
            sto_zones_num++;
        }
    }
    if (my_node_id == 0 && !detect_own_id())
        return fail("cluster.ini node info format error,detect this machine's node number failed.");
    // A MY_NID that names no entry leaves this node outside its own table.
    if (my_node_id < 1 || my_node_id > max_node_num || clu_nodes[my_node_id].node_id == 0)
        return fail("cluster.ini node info format error,detect this machine's node number failed.");
    return true;
}

// Compares this host's addresses with the first gate of each node only; both sides are in network
// byte order. The first host address that matches decides, and among nodes sharing that address
// the lowest id wins.
bool Loader::detect_own_id() {
    uint32_t addrs[32];
    int n = cluster_host_addrs(addrs, 32);
    for (int i = 0; i < n; i++)
        for (int id = 1; id <= clu_node_num; id++)
            if (clu_nodes[id].node_id && uint32_t(clu_nodes[id].gates[0].ip) == addrs[i]) {
                my_node_id = id;
                return true;
            }
    return false;
}

// Looks up the IPv4 addresses of the host's own name. Failure gives 0 addresses, which makes the
// detection fail. An address may appear more than once, as no socket type is asked for, and
// repeats count towards max.
int host_addrs(uint32_t* out, int max) {
    char name[256];
    if (gethostname(name, sizeof name) != 0) strcpy(name, "localhost");
    // gethostname need not end a truncated name with a zero byte.
    name[sizeof name - 1] = 0;
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0) return 0;
    int n = 0;
    for (addrinfo* a = res; a && n < max; a = a->ai_next)
        out[n++] = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(res);
    return n;
}

}  // namespace

// detect_own_id calls through this pointer, so replacing it changes the addresses this machine is
// recognised by.
int (*cluster_host_addrs)(uint32_t* out, int max) = host_addrs;

// Without a directory the path is relative to the process's current directory.
std::string cluster_setup_path(const char* dir) {
    return dir ? std::string(dir) + "/../SETUP/cluster.ini" : std::string("../SETUP/cluster.ini");
}

// Returns 0 when loaded, 1 when there is no file (error is then left alone) and -1 with a text in
// error for any other failure. After -1 the globals may be partly overwritten and must not be used
// as a cluster setup.
int cluster_setup_read(const char* path, std::string* error) {
    FILE* f = fopen(path, "rb");
    if (!f) {
        if (errno == ENOENT) return 1;
        *error = std::string("cluster.ini cannot be opened: ") + strerror(errno) + ".";
        return -1;
    }
    Loader l{f, error, {}, {}};
    bool ok = l.header() && l.nodes();
    fclose(f);
    if (!ok) return -1;
    msg_buff_num = 10240;
    // Set only after a complete load, so save_cluster_setups can't replace a file that was
    // refused.
    loaded_path = path;
    printf(get_xmsg("This machine cluster id is %d.\r\n"), my_node_id);
    fflush(stdout);
    CluNode& own = clu_nodes[my_node_id];
    // The mirror is the partner in the first group that names this node, or 0 if that group has no
    // backup. Later groups may repeat the same pair, so the search stops at the first hit.
    mirror_nid = 0;
    if (own.bits & NODE_STORE_SERVER) {
        for (int g = 0; g < master_grp_num; g++) {
            const MasterPair& p = masters[g];
            if (p.master == my_node_id || p.backup == my_node_id) {
                mirror_nid = p.master == my_node_id ? p.backup : p.master;
                break;
            }
        }
    }
    // Overrides the STATE from the file: a node that is running its own load counts as alive even
    // if its entry says INVALID.
    own.state = NODE_STATE_ALIVE;
    // This node starts now; the others are stamped when they are seen to start or join.
    own.start_time = get_sys_time();
    return 0;
}

// Sets up a cluster of one that holds all roles except gathering, with itself as the master of
// group 0 and no backup.
void cluster_singleton_setup() {
    // Between 1 and PE_MAX_UNITS, so the table below has at least one entry even when
    // g_max_parallel is 0.
    int units = g_max_parallel < 1 ? 1 : g_max_parallel > PE_MAX_UNITS ? PE_MAX_UNITS : g_max_parallel;
    memset(clu_nodes, 0, sizeof clu_nodes);
    CluNode& e = clu_nodes[1];
    e.node_id = 1;
    e.bits = NODE_STORE_SERVER | NODE_STORAGE | NODE_CLIENTS | NODE_PE;
    e.state = NODE_STATE_ALIVE;
    e.lpu = uint8_t(g_max_parallel > 255 ? 255 : g_max_parallel);
    e.start_time = get_sys_time();
    my_node_id = 1;
    mirror_nid = 0;
    max_node_num = clu_node_num = master_grp_num = 1;
    memset(masters, 0, sizeof masters);
    masters[0] = {1, 0};
    memset(stosrvs, 0, sizeof stosrvs);
    stosrvs[0] = 1;
    stosrv_num = 1;
    memset(sto_zones, 0, sizeof sto_zones);
    sto_zones_num = 1;
    max_msg_size = 8192;
    msg_data_size = 8192 - 200;
    msg_buff_num = 2048;
    PE* tab = static_cast<PE*>(mc_alloc0(g_mem, sizeof(PE) * size_t(units)));
    for (int i = 0; i < units; i++) tab[i] = PE{1, int16_t(i)};
    // The new table is filled before the lock is taken. Pointer and count change together under
    // it, because a reader that saw the new count with the old pointer could run past the end.
    pthread_rwlock_wrlock(&pe_op_rwlock);
    PE* old = PE_TAB;
    PE_TAB = tab;
    PE_NUM = units;
    pthread_rwlock_unlock(&pe_op_rwlock);
    // Freed only after the swap: once the write lock was held, no reader holding pe_op_rwlock can
    // still be on the old table.
    if (old) mc_free(old);
}

// apply_change and poll_cluster_config call this after changing the table and ignore the result,
// so a failed write shows up only in the event log.
bool save_cluster_setups() {
    if (loaded_path.empty()) return false;  // singleton mode has no file to keep
    return save_cluster_setups_to(loaded_path.c_str());
}

// Produces text that Loader reads back, so the keys and their order must stay in step with
// header() and node(). MY_NID is written as the number in use; a file that said DETECT names the
// node explicitly after the first save.
static bool save_cluster_setups_to(const char* path) {
    std::string text;
    char line[1024];
    const char* proto = clu_protocol == 3 ? "IB" : clu_protocol == 4 ? "RDMA" : clu_protocol == 2 ? "TCP" : "UDP";
    if (clu_protocol == 3) {
        snprintf(line, sizeof line,
                 "#MAX_NODES=%d    MASTER_GRPS=%d    PROTOCOL='%s'    MSG_PORT_NUM=%d    MSG_DEV_NUM=%d    "
                 "MSG_THD_NUM=%d \r\n MAX_SEND_WIN=%d    MSG_HAVE_CRC=%d    MERGE_SMALL_MSG=%d    MSG_SIZE=%d    "
                 "TIMEOUT=%d    RPC_WINDOW=%d \r\n EJE_WINDOW=%d    MAX_SHAKE_TIME=%d    MY_NID=%04d    "
                 "CHECK_RACK=%d\r\n\r\n",
                 max_node_num, master_grp_num, proto, msg_gate_num, msg_dev_num, msg_thd_num, max_send_win,
                 msg_have_crc ? 1 : 0, g_merge_small_msg ? 1 : 0, max_msg_size, msg_timeout, rpc_wind_num,
                 eje_wind_num, max_shake_time, my_node_id, check_rack ? 1 : 0);
    } else {
        snprintf(line, sizeof line,
                 "#MAX_NODES=%d    MASTER_GRPS=%d    PROTOCOL='%s'    MSG_PORT_NUM=%d    MAX_SEND_WIN=%d \r\n "
                 "MSG_HAVE_CRC=%d    MERGE_SMALL_MSG=%d    MSG_SIZE=%d    TIMEOUT=%d    RPC_WINDOW=%d \r\n "
                 "EJE_WINDOW=%d    MAX_SHAKE_TIME=%d    MY_NID=%04d    CHECK_RACK=%d\r\n\r\n",
                 max_node_num, master_grp_num, proto, msg_gate_num, max_send_win, msg_have_crc ? 1 : 0,
                 g_merge_small_msg ? 1 : 0, max_msg_size, msg_timeout, rpc_wind_num, eje_wind_num, max_shake_time,
                 my_node_id, check_rack ? 1 : 0);
    }
    text += line;
    for (int n = 1; n <= clu_node_num && n <= CLU_MAX_NODES; n++) {
        const CluNode& e = clu_nodes[n];
        // Ids that were never defined, or whose entry was zeroed by a drop, get no line.
        if (e.node_id == 0) continue;
        std::string ports;
        for (int g = 0; g < msg_gate_num && g < CLU_MAX_GATES; g++) {
            // An address of 0 marks the first unused gate.
            if (e.gates[g].ip == 0) break;
            char ip[INET_ADDRSTRLEN];
            in_addr a;
            a.s_addr = uint32_t(e.gates[g].ip);
            inet_ntop(AF_INET, &a, ip, sizeof ip);
            ports += ip;
            ports += ":" + std::to_string(ntohs(e.gates[g].port));
            // An item takes at most 22 bytes (15 of address, a colon, 5 of port, a comma), so 16
            // gates need 352 of the 1024 bytes in line.
            if (g != msg_gate_num - 1) ports += ",";
        }
        std::string role;
        // At most five letters result, which is as many as node() reads.
        if (e.bits & NODE_STORE_SERVER) role += 'M';
        if (e.bits & NODE_STORAGE) role += 'S';
        if (e.bits & NODE_CLIENTS) role += 'Q';
        if (e.bits & NODE_PE) role += 'W';
        if (e.bits & NODE_MODI_GATHER) role += 'G';
        // The current state of the node isn't saved: each entry reads back as undetected. The
        // closing ';' starts an empty comment, and the line end after it ends the STATE value. The
        // leading zeros do no harm because the loader reads base 10, so 0010 is 10.
        snprintf(line, sizeof line, " NID=%04d  RACK=%04d  PORTS='%s'  ROLE='%s'  LPU=%d  STORE_WEIGHT=%d  STATE=%s;\r\n",
                 n, int(e.rack), ports.c_str(), role.c_str(), int(e.lpu), int(e.store_weight), "DETECT");
        text += line;
    }
    // A new file synced and renamed over the old one: a crash or a second saver never
    // leaves a half-written setup that would stop the next start.
    pthread_mutex_lock(&save_lock);
    // Next to the target, so that the rename stays within one file system and replaces the old
    // file in one step.
    std::string tmp = std::string(path) + ".new";
    bool ok = false;
    int fd = file_ops->open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
    if (fd >= 0) {
        // The data must be on disk before the rename; otherwise a crash could leave the final name
        // pointing at an empty or partial file.
        ok = file_write_all(fd, text.data(), text.size()) && file_ops->fsync(fd) == 0;
        // The close stands first in the condition so that the descriptor is released even after a
        // failed write, while a failing close still counts as a failed save.
        ok = file_ops->close(fd) == 0 && ok;
        ok = ok && file_ops->rename(tmp.c_str(), path) == 0;
        if (!ok) file_ops->unlink(tmp.c_str());
    }
    int err = errno;
    pthread_mutex_unlock(&save_lock);
    if (!ok) reg_sys_event("SYS_ERR", "SYSTEM", nullptr, "Save cluster.ini failed: %s.", strerror(err));
    return ok;
}

namespace {
// A record is 24 bytes plus 6 per gate, so 36 with two gates. cluster_cfg_pipe.cpp has its own
// copy of both sizes to cut the stream into records; a change here has to be made there too.
constexpr size_t CFG_FIXED = 4 + 4 + 4 + 4 + 8;  // id, bits, state, four bytes, start time
constexpr size_t CFG_GATE = 4 + 2;
}  // namespace

// Appends one record per defined node, then four zero bytes. These can't be mistaken for a record,
// since a record starts with a non-zero id. The gate count isn't sent, so both nodes need the same
// MSG_PORT_NUM to agree on the record length.
void cluster_cfg_encode(std::string* out) {
    uint8_t rec[CFG_FIXED + CFG_GATE * CLU_MAX_GATES];
    int gates = msg_gate_num < CLU_MAX_GATES ? msg_gate_num : CLU_MAX_GATES;
    for (int n = 1; n <= clu_node_num && n <= CLU_MAX_NODES; n++) {
        const CluNode& e = clu_nodes[n];
        if (e.node_id == 0) continue;
        put_u32le(rec, uint32_t(e.node_id));
        put_u32le(rec + 4, e.bits);
        // Widened with its sign, because the receiver compares the full 32-bit value with the
        // known states.
        put_u32le(rec + 8, uint32_t(int32_t(int8_t(e.state))));
        rec[12] = e.rack;
        rec[13] = e.repair;
        rec[14] = e.lpu;
        rec[15] = e.store_weight;
        put_u64le(rec + 16, uint64_t(e.start_time));
        uint8_t* g = rec + CFG_FIXED;
        for (int i = 0; i < gates; i++, g += CFG_GATE) {
            CluAddr a = clu_gate_addr(e.gates[i]);
            put_u32le(g, a.ip);  // network order, as stored
            // Copied as the two stored bytes; cluster_cfg_apply copies them back the same way, so
            // the port stays in network order without any conversion.
            memcpy(g + 4, &a.port, 2);
        }
        out->append(reinterpret_cast<const char*>(rec), CFG_FIXED + CFG_GATE * size_t(gates));
    }
    uint8_t end[4] = {};
    out->append(reinterpret_cast<const char*>(end), 4);
}

// Makes two passes over the stream, one that checks and one that stores. Nodes the stream doesn't
// name keep their entries, and the master and zone tables aren't touched.
void cluster_cfg_apply(const uint8_t* data, size_t len) {
    size_t gates = size_t(msg_gate_num < CLU_MAX_GATES ? msg_gate_num : CLU_MAX_GATES);
    size_t rec_len = CFG_FIXED + CFG_GATE * gates;
    // The whole stream is checked first: a peer's bytes never index the table unchecked,
    // and a bad stream leaves the table as it was.
    size_t at = 0;
    bool seen[CLU_MAX_NODES + 1] = {};
    for (;;) {
        // The subtraction can't wrap: at moves on by rec_len only after that many bytes were found
        // to be left.
        if (len - at < 4) om_raise2(ERR_LVL_ERROR, ERR_BAD_STREAM_FORMAT);
        int32_t id = int32_t(get_u32le(data + at));
        if (id == 0) break;
        // Each node once: the storage list has room for every node, not for repeats.
        if (id < 1 || id > max_node_num || seen[id] || len - at < rec_len)
            om_raise2(ERR_LVL_ERROR, ERR_BAD_STREAM_FORMAT);
        seen[id] = true;
        int32_t state = int32_t(get_u32le(data + at + 8));
        if (state != NODE_STATE_UNDETECTED && state != NODE_STATE_ALIVE && state != NODE_STATE_DYING &&
            state != NODE_STATE_DEAD)
            om_raise2(ERR_LVL_ERROR, ERR_BAD_STREAM_FORMAT);
        at += rec_len;
    }
    // The storage list is rebuilt from the role bits in the stream, so a storage node the stream
    // leaves out drops off it.
    stosrv_num = 0;
    // Needs no length checks: the first pass has walked the same records and found the closing
    // zero id inside len.
    for (at = 0; get_u32le(data + at) != 0; at += rec_len) {
        const uint8_t* r = data + at;
        int id = int(get_u32le(r));
        CluNode& e = clu_nodes[id];
        e.node_id = id;
        e.bits = get_u32le(r + 4);
        e.state = int(get_u32le(r + 8));
        e.rack = r[12];
        e.repair = r[13];
        e.lpu = r[14];
        e.store_weight = r[15];
        e.start_time = int64_t(get_u64le(r + 16));
        const uint8_t* g = r + CFG_FIXED;
        for (size_t i = 0; i < gates; i++, g += CFG_GATE) {
            uint16_t port;
            memcpy(&port, g + 4, 2);
            clu_gate_set_addr(e.gates[i], get_u32le(g), port);
        }
        // Only ever raised, so ids above the highest one in the stream stay within the loops over
        // the table.
        if (id > clu_node_num) clu_node_num = id;
        if (e.bits & NODE_STORAGE) stosrvs[stosrv_num++] = uint16_t(id);
    }
}

int modi_gather_num = 0;
ModiGatherNode* modi_gather_tab = nullptr;

// Collects the nodes with the G role in id order. The nodes are counted first, so that the limit
// of two is tested before a table is allocated and published.
void build_modi_node_tab() {
    int count = 0;
    for (int n = 1; n <= clu_node_num && n <= CLU_MAX_NODES; n++)
        if (clu_nodes[n].node_id && (clu_nodes[n].bits & NODE_MODI_GATHER)) count++;
    if (modi_gather_num + count > 2) {
        printf(get_xmsg("The number of gather nodes cannot be greater than %u.\r\n"), 2u);
        fflush(stdout);
        reg_sys_event("SYS_START_ERR", "SYSTEM", "", "The number of gather nodes cannot be greater than %u.", 2u);
        sys_exit(EXIT_ORDERLY);
    }
    modi_gather_num += count;
    // Four spare entries follow the gather nodes, zeroed.
    auto* tab = static_cast<ModiGatherNode*>(mc_alloc0(g_mem, sizeof(ModiGatherNode) * size_t(count + 4)));
    int k = 0;
    for (int n = 1; n <= clu_node_num && n <= CLU_MAX_NODES; n++) {
        const CluNode& e = clu_nodes[n];
        if (!e.node_id || !(e.bits & NODE_MODI_GATHER)) continue;
        tab[k].node = n;
        // A snapshot of the moment the table is built; have_gnode_be_joining compares it with the
        // live state later.
        tab[k].active = e.state == NODE_STATE_ALIVE;
        k++;
    }
    modi_gather_tab = tab;
}

// True when a gather node is alive in the node table but not active in this one, that is, it came
// up after the table was built. Before the table exists the answer is false.
bool have_gnode_be_joining() {
    for (int i = 0; i < modi_gather_num && modi_gather_tab; i++) {
        const ModiGatherNode& e = modi_gather_tab[i];
        // The range test keeps a zeroed entry, whose node is 0, from being looked up in clu_nodes.
        if (e.node > 0 && e.node <= CLU_MAX_NODES && clu_nodes[e.node].state == NODE_STATE_ALIVE && !e.active)
            return true;
    }
    return false;
}
