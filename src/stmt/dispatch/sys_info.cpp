// sys_info.cpp: the information senders of SHOW and the SYS_VARS rows. Every check that
// can fail runs before the first byte of an answer is sent, so a refused SHOW sends
// nothing (the error reply stands alone).
#include "stmt/dispatch/sys_info.h"

#include <netdb.h>
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "catalog/security/security.h"
#include "catalog/sysviews/setup_view.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/threads/maint_thds.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/threads/sga.h"
#include "core/base/thd.h"
#include "crypto/encryptor.h"
#include "core/containers/list.h"
#include "storage/buffer/buffer.h"
#include "storage/file/ctl_file.h"
#include "storage/block/row.h"
#include "storage/store/store.h"
#include "types/rows/sysview_row.h"
#include "storage/table/vtab_rows.h"
#include "stmt/dispatch/set_show.h"
#include "stmt/dispatch/stmt_services.h"
#include "types/charset.h"
#include "types/seams/catalog_lookups.h"
#include "types/show_answer.h"
#include "txn/lock/lock.h"
#include "txn/redo/redo_writer.h"
#include "txn/trans.h"
#include "types/value.h"

namespace {

// Answers SHOW with whole result sets and fills the matching virtual tables with rows, both from
// live server state. A sender first gathers what may be refused, then sends the heading, opens
// each row and sends its values in column order. A row maker sets a RowRecord by column index, and
// make_srow packs it in the caller's ctx for the rows vector. Both sides share readers such as
// read_run_figures and each_cluster_node, but their units and column sets can differ.
// reg_sys_info_makers ties the makers to table ids and has to run before those tables can reach
// them.
struct Column {
    const char* name;
    int type_id;
};

// n must be the length of cols; nothing here checks it. The caller then owes n values per row, in
// this order and with senders that fit these types, since the values go out without names.
void send_head(DBC* dbc, const Column* cols, int n) {
    send_result_head(dbc, n);
    for (int i = 0; i < n; i++) send_result_column(dbc, cols[i].name, cols[i].type_id);
}

// A redo position of -1 means none, shown as 0.
int64_t xpos_shown(uint64_t xpos) { return xpos == UINT64_MAX ? 0 : int64_t(xpos); }

}  // namespace

void send_mem_state(DBC* dbc) {
    int blocks = 0, free_blocks = 0, dirty = 0, lru = 0;
    get_buffer_info(blocks, free_blocks, dirty, lru);
    int sga_total = 0, sga_free = 0, sga_peak = 0, sga_blk = 0;
    get_sga_mem_info(&sga_total, &sga_free, &sga_peak, &sga_blk);
    static const Column cols[] = {
        {"BUFF_SIZE", TYPE_I4},      {"TOTAL_BUFF_NUM", TYPE_I4}, {"FREE_BUFF_NUM", TYPE_I4},
        {"DIRTY_BUFF_NUM", TYPE_I4}, {"LRU_BUFF_NUM", TYPE_I4},   {"SGA_BLK_SIZE", TYPE_I4},
        {"TOTAL_SGA_MEM", TYPE_I4},  {"FREE_SGA_MEM", TYPE_I4},   {"PEAK_SGA_MEM", TYPE_I4},
    };
    send_head(dbc, cols, 9);
    send_result_row(dbc);
    // Matched to cols by position alone, so a new column needs its value at the same index here.
    // Note that sga_blk goes before the three SGA totals, unlike the argument order of
    // get_sga_mem_info.
    const int32_t values[] = {g_blk_size, blocks, free_blocks, dirty, lru, sga_blk, sga_total, sga_free, sga_peak};
    for (int32_t v : values) send_result_int(dbc, v);
}

void send_exclude_errno(DBC* dbc) {
    static const Column cols[] = {{"ERR_NO", TYPE_I4}};
    send_head(dbc, cols, 1);
    for (int n = 0; n < EX_ERRNO_MAX; n++) {
        // One bit per error number, lowest bit first in each byte. Number 245 sits in byte 245 >>
        // 3 = 30 under the mask 1 << (245 & 7) = 0x20. EX_ERRNO_MAX itself is outside the range.
        if (!(g_ex_errno_tab[n >> 3] & (1u << (n & 7)))) continue;
        send_result_row(dbc);
        send_result_int(dbc, n);
    }
}

void send_server_info(DBC* dbc) {
    char host[256];
    if (gethostname(host, sizeof host) != 0) om_raise2(ERR_LVL_ERROR, ERR_GET_SERVER_INFO);
    // gethostname may leave a name that was cut to the buffer without its NUL, so the last byte is
    // set here before the name is used as a string.
    host[sizeof host - 1] = 0;
    // getaddrinfo is thread-safe, unlike the old resolver call: SHOW may run in many
    // sessions at once.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type getaddrinfo can return the same address once per type, which would
    // show as repeated rows.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) om_raise2(ERR_LVL_ERROR, ERR_GET_SERVER_INFO);
    static const Column cols[] = {{"SERVER_NAME", TYPE_CHAR}, {"SERVER_IP", TYPE_CHAR}, {"SERVER_PORT", TYPE_I4}};
    send_head(dbc, cols, 3);
    // One row per IPv4 address of the host, with the name and port repeated; a host with two
    // addresses gives two rows.
    for (addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family != AF_INET) continue;
        char ip[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, ip, sizeof ip);
        send_result_row(dbc);
        send_result_text(dbc, host);
        send_result_text(dbc, ip);
        send_result_int(dbc, g_tcp_port);
    }
    freeaddrinfo(found);
}

void send_db_info(DBC* dbc) {
    DBInfo info{};
    // Fills info for the session's own database; the owner lookup and all the texts sent below
    // depend on it, so a missing database ends the statement here.
    if (!get_db_info(dbc->db_id, info)) om_raise2(ERR_LVL_ERROR, ERR_CONN_NO_DATABASE);
    // every lookup first: a refused one sends nothing
    char* owner = info.owner_id ? get_user_name(dbc->db_id, info.owner_id) : nullptr;
    static const Column cols[] = {{"DB_NAME", TYPE_CHAR},
                                  {"DB_ID", TYPE_I4},
                                  {"DB_OWNER", TYPE_CHAR},
                                  {"DB_CHARSET", TYPE_CHAR},
                                  {"DB_TIMEZ", TYPE_CHAR}};
    send_head(dbc, cols, 5);
    send_result_row(dbc);
    send_result_text(dbc, info.name);
    send_result_int(dbc, dbc->db_id);
    // "SYS" stands in both for owner id 0, which is not looked up at all, and for an owner whose
    // name lookup gives null.
    send_result_text(dbc, owner ? owner : "SYS");
    send_result_text(dbc, info.charset_name);
    send_result_text(dbc, info.time_zone);
}

void send_variable_info(DBC* dbc) {
    static const Column cols[] = {
        {"VAR_NAME", TYPE_CHAR}, {"IS_GLOBAL", TYPE_BOOL}, {"ACCESS", TYPE_CHAR}, {"DESCRI", TYPE_CHAR}};
    send_head(dbc, cols, 4);
    for (const SysVarEntry& e : sys_var_tab) {
        send_result_row(dbc);
        send_result_text(dbc, e.name);
        send_result_bool(dbc, e.is_global != 0);
        send_result_text(dbc, e.read_only ? "R" : "R/W");
        send_result_text(dbc, e.description);
    }
    // Runs after the heading and the switch rows, so whatever it sends lands in this same answer
    // and has to fit the four columns announced above.
    show_setups(dbc);
}

void send_charsets_info(DBC* dbc) {
    static const Column cols[] = {{"CHARSET_NAME", TYPE_CHAR},
                                  {"COLLATE_NAME", TYPE_CHAR},
                                  {"MAX_BYTES", TYPE_I4},
                                  {"MIN_BYTES", TYPE_I4},
                                  {"COMMENT", TYPE_CHAR}};
    send_head(dbc, cols, 5);
    // Ends at the first null entry or after index SYS_CHARSET_COUNT, whichever comes first.
    // sys_charsets_rows_maker walks the registry with the same bounds, so SHOW and the table list
    // the same entries.
    for (int i = 0; i <= SYS_CHARSET_COUNT && sys_charsets[i]; i++) {
        const CharSet* cs = sys_charsets[i];
        send_result_row(dbc);
        send_result_text(dbc, cs->csname);
        send_result_text(dbc, cs->name);
        send_result_int(dbc, int32_t(cs->mbmaxlen));
        send_result_int(dbc, int32_t(cs->mbminlen));
        send_result_text(dbc, "");  // the registry keeps no comment texts
    }
}

namespace {

// Readers of the counters kept above this folder.
// The boot installs the server's request count and the front end's byte counts, the
// transport its message counts; without them (unit tests) a counter is refused
int64_t no_counter() {
    // The raise leaves the function; the return after it is there for the int64_t signature that
    // RunCounterOps asks for.
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}
// A process without the transport sends and receives no cluster message (the transport
// installs its counts when it starts).
int64_t no_messages() { return 0; }

// The run figures in column order (NODEID, which only the table has, apart).
enum RunFigure {
    RF_CURR_T,
    RF_REQ_N,
    RF_BUFF_R_N,
    RF_DISK_R_N,
    RF_DISK_R_BYTES,
    RF_DISK_W_N,
    RF_DISK_W_BYTES,
    RF_NET_R_BYTES,
    RF_NET_W_BYTES,
    RF_LOCK_REQ_N,
    RF_DEAD_LOCK_N,
    RF_S_LOCK_N,
    RF_X_LOCK_N,
    RF_IS_LOCK_N,
    RF_IX_LOCK_N,
    RF_SIX_LOCK_N,
    RF_LOCK_WAIT_N,
    RF_ACT_TRANS_NUM,
    RF_MIN_TRANS_ID,
    RF_MAX_TRANS_ID,
    RF_XLOG_WPOS,
    RF_XLOG_CKPT,
    RF_SEND_MSG_N,
    RF_RECV_MSG_N,
    RF_DELAY_STO_N,
    RF_DROPED_STO_N,
    RF_FREE_STO_N,
    RF_COUNT
};
// One figure's name and its two output types. The types are kept apart because SHOW and the table
// do not agree for every figure: LOCK_REQ_N goes out as TYPE_I8 in SHOW but is an INTEGER in the
// table.
struct RunColumn {
    const char* name;
    int show_type;   // the type SHOW RUN_INFO sends
    bool table_int;  // INTEGER in SYS_RUN_INFO (else BIGINT; CURR_T a DATETIME)
};
// Position is the only link to RunFigure. An entry too many fails to compile, but one too few
// compiles and leaves the last entry zeroed, with a null name, so check the count when changing
// either list.
const RunColumn RUN_COLUMNS[RF_COUNT] = {
    {"CURR_T", TYPE_DT, false},       {"REQ_N", TYPE_I8, false},        {"BUFF_R_N", TYPE_I8, false},
    {"DISK_R_N", TYPE_I8, false},     {"DISK_R_BYTES", TYPE_I8, false}, {"DISK_W_N", TYPE_I8, false},
    {"DISK_W_BYTES", TYPE_I8, false}, {"NET_R_BYTES", TYPE_I8, false},  {"NET_W_BYTES", TYPE_I8, false},
    {"LOCK_REQ_N", TYPE_I8, true},    {"DEAD_LOCK_N", TYPE_I8, true},   {"S_LOCK_N", TYPE_I4, true},
    {"X_LOCK_N", TYPE_I4, true},      {"IS_LOCK_N", TYPE_I4, true},     {"IX_LOCK_N", TYPE_I4, true},
    {"SIX_LOCK_N", TYPE_I4, true},    {"LOCK_WAIT_N", TYPE_I4, true},   {"ACT_TRANS_NUM", TYPE_I4, true},
    {"MIN_TRANS_ID", TYPE_I8, false}, {"MAX_TRANS_ID", TYPE_I8, false}, {"XLOG_WPOS", TYPE_I8, false},
    {"XLOG_CKPT", TYPE_I8, false},    {"SEND_MSG_N", TYPE_I8, false},   {"RECV_MSG_N", TYPE_I8, false},
    {"DELAY_STO_N", TYPE_I8, false},  {"DROPED_STO_N", TYPE_I8, false}, {"FREE_STO_N", TYPE_I8, false},
};

// Every figure read once, before anything is sent, so a refused reader sends nothing.
// Counters are read without their locks: a row may mix slightly different moments.
void read_run_figures(int64_t v[RF_COUNT]) {
    // With the default table in place the REQ_N reader below raises, so the whole row is refused
    // although most figures could be read.
    const RunCounterOps* ops = run_counter_ops;
    v[RF_CURR_T] = sys_time_us;
    v[RF_REQ_N] = ops->req_num();
    v[RF_BUFF_R_N] = get_buff_rn();
    // Relaxed loads give an untorn value of each counter but no order between them; the read count
    // and the byte count next to it may differ by a transfer in progress.
    v[RF_DISK_R_N] = int64_t(__atomic_load_n(&disk_r_n, __ATOMIC_RELAXED));
    v[RF_DISK_R_BYTES] = int64_t(__atomic_load_n(&disk_r_bytes, __ATOMIC_RELAXED));
    v[RF_DISK_W_N] = int64_t(__atomic_load_n(&disk_w_n, __ATOMIC_RELAXED));
    v[RF_DISK_W_BYTES] = int64_t(__atomic_load_n(&disk_w_bytes, __ATOMIC_RELAXED));
    v[RF_NET_R_BYTES] = ops->net_r_bytes();
    v[RF_NET_W_BYTES] = ops->net_w_bytes();
    v[RF_LOCK_REQ_N] = lock_req_n.load(std::memory_order_relaxed);
    v[RF_DEAD_LOCK_N] = dead_lock_n.load(std::memory_order_relaxed);
    // The order must follow RF_S_LOCK_N to RF_SIX_LOCK_N, because the loop stores by offset: i = 2
    // reads LOCK_IS and fills RF_S_LOCK_N + 2, which is RF_IS_LOCK_N.
    const int modes[] = {LOCK_S, LOCK_X, LOCK_IS, LOCK_IX, LOCK_SIX};
    for (int i = 0; i < 5; i++) v[RF_S_LOCK_N + i] = lock_n(modes[i]);
    v[RF_LOCK_WAIT_N] = __atomic_load_n(&lock_wait_n, __ATOMIC_RELAXED);
    v[RF_ACT_TRANS_NUM] = act_trans_num.load(std::memory_order_relaxed);
    int64_t max_id = int64_t(g_ctl_var.TRANS_ID);
    int64_t min_id = int64_t(__atomic_load_n(&min_act_trans_id, __ATOMIC_RELAXED));
    // A minimum of 0 means no active transaction id is recorded, and the current TRANS_ID is shown
    // instead. With TRANS_ID 500 and a minimum of 0, both columns show 500; with a minimum of 480
    // they show 480 and 500.
    v[RF_MIN_TRANS_ID] = min_id ? min_id : max_id;
    v[RF_MAX_TRANS_ID] = max_id;
    v[RF_XLOG_WPOS] = xpos_shown(xlog_wrt_pos());
    v[RF_XLOG_CKPT] = xpos_shown(g_ctl_var.CHKPT_XPOS);
    v[RF_SEND_MSG_N] = ops->send_msg_num();
    v[RF_RECV_MSG_N] = ops->recv_msg_num();
    v[RF_DELAY_STO_N] = __atomic_load_n(&delay_drop_num, __ATOMIC_RELAXED);
    v[RF_DROPED_STO_N] = __atomic_load_n(&droped_store_num, __ATOMIC_RELAXED);
    v[RF_FREE_STO_N] = __atomic_load_n(&free_store_num, __ATOMIC_RELAXED);
}

}  // namespace

// Filled by position: requests, bytes in and bytes out refuse, while the two message counts answer
// 0. Reordering the fields of RunCounterOps would silently swap them, as all five have the same
// type.
const RunCounterOps run_counter_ops_default = {no_counter, no_counter, no_counter, no_messages, no_messages};
const RunCounterOps* run_counter_ops = &run_counter_ops_default;

void send_run_info(DBC* dbc) {
    int64_t v[RF_COUNT];
    // Stays ahead of the heading: a counter that raises in here must do so while nothing has been
    // sent.
    read_run_figures(v);
    send_result_head(dbc, RF_COUNT);
    for (const RunColumn& c : RUN_COLUMNS) send_result_column(dbc, c.name, c.show_type);
    send_result_row(dbc);
    // The sender has to follow the type announced in the heading. TYPE_I4 figures are narrowed to
    // 32 bits, the others go out as 64 bits, and CURR_T is divided: 1,700,000,000,000,000
    // microseconds becomes 1,700,000,000,000.
    for (int i = 0; i < RF_COUNT; i++) {
        if (i == RF_CURR_T) send_result_long(dbc, v[i] / 1000);  // DATETIME as milliseconds
        else if (RUN_COLUMNS[i].show_type == TYPE_I4) send_result_int(dbc, int32_t(v[i]));
        else send_result_long(dbc, v[i]);
    }
}

void send_ctl_info(DBC* dbc) {
    static const Column cols[] = {
        {"TRANS_ID", TYPE_I8},       {"CHKPT_XPOS", TYPE_I8}, {"RESTORE_XPOS", TYPE_I8},
        {"REPAIR_XPOS", TYPE_I8},    {"LAST_XFN", TYPE_I4},   {"MIN_RESTORE_XFN", TYPE_I4},
        {"MIN_REPAIR_XFN", TYPE_I4}, {"FIRST_T", TYPE_DT},    {"LAST_T", TYPE_DT},
    };
    const CtlVar& c = g_ctl_var;
    // The setting counts units of 2^20 bytes. It is widened before the shift because 2048 << 20 is
    // 2^31, one more than a 32-bit int holds.
    int64_t file_bytes = int64_t(g_redo_file_size) << 20;
    int64_t restore = xpos_shown(c.RESTORE_XPOS), repair = xpos_shown(c.REPAIR_XPOS);
    send_head(dbc, cols, 9);
    send_result_row(dbc);
    send_result_long(dbc, int64_t(c.TRANS_ID));
    send_result_long(dbc, xpos_shown(c.CHKPT_XPOS));
    send_result_long(dbc, restore);
    send_result_long(dbc, repair);
    // A negative number is shown as 0, so 0 here does not tell an absent file from file 0.
    send_result_int(dbc, c.LAST_XFN < 0 ? 0 : c.LAST_XFN);
    // The file number is the whole number of file sizes before the position. With g_redo_file_size
    // 64 a file has 67,108,864 bytes, so position 200,000,000 lies in file 2. A size of 0 would
    // divide by zero, hence the test; an unset position was already turned into 0 and gives file
    // 0.
    send_result_int(dbc, file_bytes > 0 ? int32_t(restore / file_bytes) : 0);
    send_result_int(dbc, file_bytes > 0 ? int32_t(repair / file_bytes) : 0);
    // The stored times are in seconds and g_sys_timez is added in the same unit before scaling to
    // milliseconds: 1,700,000,000 with an offset of 28,800 gives 1,700,028,800,000.
    send_result_long(dbc, (c.first_t + g_sys_timez) * 1000);
    send_result_long(dbc, (c.last_t + g_sys_timez) * 1000);
}

namespace {

// The address text of a node's gates, at most CLUSTER_ADDR_TEXT bytes with its NUL.
constexpr int CLUSTER_ADDR_TEXT = 512;
// Copies the node's gates into the neutral GateAddr form and lets node_addr_text write them. out
// must have room for CLUSTER_ADDR_TEXT bytes, since that size is passed on without being checked
// here.
void cluster_addr_text(const CluNode& e, char* out) {
    GateAddr gates[CLU_MAX_GATES];
    // Bounds the copy to the local array even if the configured gate count is larger.
    int n = msg_gate_num < CLU_MAX_GATES ? msg_gate_num : CLU_MAX_GATES;
    for (int g = 0; g < n; g++) gates[g] = GateAddr{uint32_t(e.gates[g].ip), e.gates[g].port, e.gates[g].is_active};
    node_addr_text(gates, n, e.node_id == my_node_id, out, CLUSTER_ADDR_TEXT);
}

// The entries of the node table that the cluster rows show, in table order.
template <class F>
void each_cluster_node(F f) {
    // Slot 0 is not visited, and the second bound keeps the index within CLU_MAX_NODES whatever
    // clu_node_num says. A slot whose node_id is 0 is skipped, so fewer rows than clu_node_num are
    // possible.
    for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++)
        if (clu_nodes[id].node_id) f(clu_nodes[id]);
}

}  // namespace

void send_cluster_info(DBC* dbc) {
    static const Column cols[] = {
        {"NODE_ID", TYPE_I4},   {"RACK_NO", TYPE_I4},      {"NODE_IP", TYPE_CHAR},   {"NODE_TYPE", TYPE_I4},
        {"NODE_STATE", TYPE_I4}, {"LPU_NUM", TYPE_I4},      {"STORE_WEIGHT", TYPE_I4}, {"STORE_NUM", TYPE_I4},
        {"MAJOR_NUM", TYPE_I4}, {"CPU_LOAD", TYPE_I4},     {"PROTO_VERSION", TYPE_I4}, {"MAX_MSG_SIZE", TYPE_I4},
        {"BOOT_TIME", TYPE_DT},
    };
    // The refresh may refuse; it runs before the first byte is sent.
    stmt_service_ops->get_nodes_load();
    send_head(dbc, cols, 13);
    // The heading has 13 columns, so each pass must send 13 values in that order.
    // CLU_PROTO_VERSION and max_msg_size are this process's own values, repeated for every node
    // rather than read from its entry.
    each_cluster_node([&](const CluNode& e) {
        char addr[CLUSTER_ADDR_TEXT];
        cluster_addr_text(e, addr);
        send_result_row(dbc);
        send_result_int(dbc, e.node_id);
        send_result_int(dbc, e.rack);
        send_result_text(dbc, addr);
        send_result_int(dbc, int32_t(e.bits));
        send_result_int(dbc, e.state);
        send_result_int(dbc, e.lpu);
        send_result_int(dbc, e.store_weight);
        send_result_int(dbc, e.store_num);
        send_result_int(dbc, e.major_num);
        send_result_int(dbc, e.cpu_load);
        send_result_int(dbc, CLU_PROTO_VERSION);
        send_result_int(dbc, max_msg_size);
        send_result_long(dbc, e.start_time / 1000);  // DATETIME as milliseconds
    });
}

using namespace sysview;

void sys_mem_status_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    int blocks = 0, free_blocks = 0, dirty = 0, lru = 0;
    get_buffer_info(blocks, free_blocks, dirty, lru);
    int sga_total = 0, sga_free = 0, sga_peak = 0, sga_blk = 0;
    get_sga_mem_info(&sga_total, &sga_free, &sga_peak, &sga_blk);
    RowRecord r(11);  // NODEID CURR_T BUFF_SIZE ... PEAK_SGA_MEM
    set_int(r.col(0), my_node_id);
    set_bigint(r.col(1), sys_time_us);
    const int64_t values[] = {g_blk_size, blocks, free_blocks, dirty, lru, sga_blk, sga_total, sga_free, sga_peak};
    // The nine figures of SHOW, in the same order, shifted by the two leading columns. They are
    // stored as bigint here, while send_mem_state sends them as 32-bit integers.
    for (int i = 0; i < 9; i++) set_bigint(r.col(2 + i), values[i]);
    rows.append(make_srow(ctx, r.rec));
}

void sys_charsets_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    // One record serves all rows: make_srow packs the current values on each pass, and every
    // column is set again before the next.
    RowRecord r(5);  // CHARSET_NAME COLLATE_NAME MAX_BYTES MIN_BYTES COMMENT
    for (int i = 0; i <= SYS_CHARSET_COUNT && sys_charsets[i]; i++) {
        const CharSet* cs = sys_charsets[i];
        set_text(r.col(0), cs->csname);
        set_text(r.col(1), cs->name);
        set_int(r.col(2), cs->mbmaxlen);
        set_int(r.col(3), cs->mbminlen);
        set_text(r.col(4), "");  // the registry keeps no comment texts
        rows.append(make_srow(ctx, r.rec));
    }
}

void sys_ctlvars_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    const CtlVar& c = g_ctl_var;
    int64_t file_bytes = int64_t(g_redo_file_size) << 20;
    int64_t restore = xpos_shown(c.RESTORE_XPOS), repair = xpos_shown(c.REPAIR_XPOS);
    RowRecord r(11);  // TRANS_ID ... LAST_T, NEXT_DB_ID, CHUNK_SIZE
    set_bigint(r.col(0), int64_t(c.TRANS_ID));
    set_bigint(r.col(1), xpos_shown(c.CHKPT_XPOS));
    set_bigint(r.col(2), restore);
    set_bigint(r.col(3), repair);
    set_int(r.col(4), c.LAST_XFN < 0 ? 0 : c.LAST_XFN);
    set_int(r.col(5), file_bytes > 0 ? restore / file_bytes : 0);
    set_int(r.col(6), file_bytes > 0 ? repair / file_bytes : 0);
    // Seconds to microseconds, the unit of a DATETIME in a table row; send_ctl_info multiplies the
    // same sum by 1000 because SHOW sends milliseconds.
    set_bigint(r.col(7), (c.first_t + g_sys_timez) * 1000000);
    set_bigint(r.col(8), (c.last_t + g_sys_timez) * 1000000);
    set_int(r.col(9), c.next_db_id);
    set_int(r.col(10), c.chunk_size);
    rows.append(make_srow(ctx, r.rec));
}

void sys_clusters_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    // Refreshes the load figures before the table is walked, so CPU_LOAD and its neighbours are
    // not left from an earlier call. If it raises, rows is still untouched.
    stmt_service_ops->get_nodes_load();
    RowRecord r(13);  // NODE_ID RACK_NO NODE_IP NODE_PORT NODE_TYPE NODE_STATE PROC_NUM ... BOOT_TIME
    each_cluster_node([&](const CluNode& e) {
        char addr[CLUSTER_ADDR_TEXT];
        cluster_addr_text(e, addr);
        set_int(r.col(0), e.node_id);
        set_int(r.col(1), e.rack);
        set_text(r.col(2), addr);
        // The port of the first gate alone, whether or not that gate is active; the others appear
        // in the NODE_IP text. It is kept in network order, so the bytes 1F 90 have to pass ntohs
        // to show as 8080.
        set_int(r.col(3), ntohs(e.gates[0].port));
        set_int(r.col(4), int32_t(e.bits));
        set_int(r.col(5), e.state);
        set_int(r.col(6), e.lpu);
        set_int(r.col(7), e.store_num);
        set_int(r.col(8), e.major_num);
        set_int(r.col(9), e.cpu_load);
        set_int(r.col(10), CLU_PROTO_VERSION);
        set_int(r.col(11), max_msg_size);
        set_bigint(r.col(12), e.start_time);  // DATETIME in microseconds
        rows.append(make_srow(ctx, r.rec));
    });
}

void sys_run_info_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    int64_t v[RF_COUNT];
    read_run_figures(v);
    RowRecord r(1 + RF_COUNT);  // NODEID, then the figures; CURR_T in microseconds
    set_int(r.col(0), my_node_id);
    for (int i = 0; i < RF_COUNT; i++) {
        // Uses table_int and not show_type, as the table has its own types. Column 0 holds the
        // node id, so figure i goes to column 1 + i.
        if (RUN_COLUMNS[i].table_int) set_int(r.col(1 + i), v[i]);
        else set_bigint(r.col(1 + i), v[i]);
    }
    rows.append(make_srow(ctx, r.rec));
}

// Appends gate after gate while keeping out a valid string throughout. size must be at least 1,
// because the NUL is written before any check; with no gates the result is the empty string.
char* node_addr_text(const GateAddr* gates, int n_gates, bool own_node, char* out, int size) {
    int used = 0;
    out[0] = 0;
    for (int i = 0; i < n_gates; i++) {
        char ip[INET_ADDRSTRLEN];
        in_addr a;
        a.s_addr = gates[i].ip;
        inet_ntop(AF_INET, &a, ip, sizeof ip);
        char one[64];
        // The longest piece is a comma, 15 address characters, a colon, 5 digits and "(invalid)",
        // 31 characters in all, so one[64] does not cut it. A node's own gates are not marked,
        // whatever their flag.
        int n = snprintf(one, sizeof one, "%s%s:%u%s", i ? "," : "", ip, unsigned(ntohs(gates[i].port)),
                         !own_node && !gates[i].is_active ? "(invalid)" : "");
        // a gate that does not fit whole is left out with all after it
        if (n < 0 || used + n + 1 > size) break;
        // Copies the NUL too, and the next piece starts on top of it. In 512 bytes 16 pieces of
        // full length fit: 30 for the first, which has no comma, plus 15 times 31 and the NUL make
        // 496.
        memcpy(out + used, one, size_t(n) + 1);
        used += n;
    }
    return out;
}

namespace {
// The settings' and the session parameters' rows come as a list; they join the vector.
void append_list(List* list, XVector<SRow*>& rows) {
    foreach (c, list) rows.append(static_cast<SRow*>(lfirst(c)));
}
}  // namespace

void check_encryptors_shown(int db_id, int user) {
    // The database is tested before the privilege, so a user without the privilege who is in
    // another database gets ERR_NEED_SYS_DB.
    if (db_id != SYSTEM_DB_ID) om_raise2(ERR_LVL_ERROR, ERR_NEED_SYS_DB);
    if (!sys_check_auth(SYSTEM_DB_ID, user, 0, 0, 0, 0, SYS_OP_ENCRYPTOR)) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
}

// The view answers only whom SHOW ENCRYPTORS answers, and never shows a key.
void sys_encryptor_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    Thd* thd = _curr_thd;
    // Comes before the first append, so a refused reader leaves rows as it was.
    check_encryptors_shown(thd->db_id, thd->user_id);
    int n = encryptor_count();
    RowRecord r(4);  // NODEID ID NAME KEYS
    // Starts one past ENCRYPTOR_SYS_ID, which keeps the system's own encryptor out of the listing.
    for (int id = ENCRYPTOR_SYS_ID + 1; id <= n; id++) {
        set_int(r.col(0), my_node_id);
        set_int(r.col(1), id);
        set_text(r.col(2), get_encryptor_name(id));
        set_text(r.col(3), ENCRYPTOR_KEY_SHOWN);
        rows.append(make_srow(ctx, r.rec));
    }
}

// Joins three sources in a fixed order: the setup rows, the switches of sys_var_tab, then the
// session parameters. The first and last build their own rows in ctx and have to use the same nine
// columns.
void sys_vars_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    List* settings = nullptr;
    append_setup_rows(ctx, &settings);
    append_list(settings, rows);
    RowRecord r(9);  // NODEID VAR_NAME VAR_VALUE ACCESS IS_GLOBAL EFFECT RANGE POSITION DESCRI
    for (const SysVarEntry& e : sys_var_tab) {
        // Left out of the table only; send_variable_info walks the same sys_var_tab without this
        // test.
        if (strcmp(e.name, "MAINTENANCE_MODE") == 0) continue;
        set_int(r.col(0), my_node_id);
        set_text(r.col(1), e.name);
        set_text(r.col(3), e.read_only ? "R" : "R/W");
        set_bool(r.col(4), e.is_global != 0);
        // EFFECT and POSITION are the same for each switch row, as sys_var_tab supplies neither
        // here.
        set_int(r.col(5), 3);
        set_int(r.col(7), 2);
        set_text(r.col(8), e.description);  // VAR_VALUE and RANGE stay NULL
        rows.append(make_srow(ctx, r.rec));
    }
    List* params = nullptr;
    sess_param_ops->append_rows(ctx, &params);
    append_list(params, rows);
}

void reg_sys_info_makers() {
    // A maker receives only ctx and rows, so one registered under two ids cannot tell which table
    // is being read and gives both the same rows.
    const struct {
        int id;
        VtabRowsMaker maker;
    } makers[] = {
        {110, sys_vars_rows_maker},     {172, sys_vars_rows_maker},   // SYS_VARS, SYS_ALL_VARS
        {111, sys_charsets_rows_maker},                               // SYS_CHARSETS
        {112, sys_ctlvars_rows_maker},                                // SYS_CTL_VARS
        {113, sys_clusters_rows_maker},                               // SYS_CLUSTERS
        {129, sys_run_info_maker},      {162, sys_run_info_maker},    // SYS_RUN_INFO, SYS_ALL_RUN_INFO
        {137, sys_mem_status_maker},    {169, sys_mem_status_maker},  // SYS_MEM_STATUS, SYS_ALL_MEM_STATUS
        {142, sys_encryptor_maker},                                   // SYS_ENCRYPTORS
    };
    for (const auto& m : makers) reg_vtab_rows_maker(m.id, m.maker);
}
