// sys_info.cpp: the information senders of SHOW and the SYS_VARS rows. Every check that
// can fail runs before the first byte of an answer is sent, so a refused SHOW sends
// nothing (the error reply stands alone).
#include "stmt/sys_info.h"

#include <netdb.h>
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "catalog/setup_view.h"
#include "core/cluster_facts.h"
#include "core/error.h"
#include "core/log.h"
#include "core/maint_thds.h"
#include "core/memctx.h"
#include "core/session.h"
#include "core/sga.h"
#include "core/thd.h"
#include "nodes/list.h"
#include "storage/buffer.h"
#include "storage/ctl_file.h"
#include "storage/row.h"
#include "storage/sysview_row.h"
#include "stmt/set_show.h"
#include "types/charset.h"
#include "types/seams/catalog_lookups.h"
#include "types/show_answer.h"
#include "types/value.h"

namespace {

// One entry of a result head. Each sender keeps a static table of these, and the values of a row
// carry no names, so they must be sent in exactly the table's order.
struct Column {
    const char* name;
    int type_id;
};

// The count goes out before the columns and is passed by hand, so a sender that gains a column
// must change n as well as its table.
void send_head(DBC* dbc, const Column* cols, int n) {
    send_result_head(dbc, n);
    for (int i = 0; i < n; i++) send_result_column(dbc, cols[i].name, cols[i].type_id);
}

// A redo position of -1 means none, shown as 0.
int64_t xpos_shown(uint64_t xpos) { return xpos == UINT64_MAX ? 0 : int64_t(xpos); }

}  // namespace

// The figures come from two separate calls, so the buffer counts and the SGA sizes are each read
// at their own moment and need not match one instant. Both are read before the head is sent.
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
    // Same order as cols above: the block size leads and the SGA block size precedes the three SGA
    // totals.
    const int32_t values[] = {g_blk_size, blocks, free_blocks, dirty, lru, sga_blk, sga_total, sga_free, sga_peak};
    for (int32_t v : values) send_result_int(dbc, v);
}

void send_exclude_errno(DBC* dbc) {
    static const Column cols[] = {{"ERR_NO", TYPE_I4}};
    send_head(dbc, cols, 1);
    for (int n = 0; n < EX_ERRNO_MAX; n++) {
        // The table is a bitmap with one bit per error number, lowest bit first: number 17 is bit
        // 1 (17 & 7) of byte 2 (17 >> 3). With no bit set the answer is a head without rows.
        if (!(g_ex_errno_tab[n >> 3] & (1u << (n & 7)))) continue;
        send_result_row(dbc);
        send_result_int(dbc, n);
    }
}

// Answers one row per IPv4 address the host name resolves to, so a host with several addresses
// gives several rows that repeat the same name and port.
void send_server_info(DBC* dbc) {
    char host[256];
    if (gethostname(host, sizeof host) != 0) om_raise2(ERR_LVL_ERROR, E_562);
    // POSIX leaves open whether a truncated host name is terminated, so the last byte is forced to
    // NUL before the buffer is used as a string.
    host[sizeof host - 1] = 0;
    // getaddrinfo is thread-safe, unlike the old resolver call: SHOW may run in many
    // sessions at once.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type getaddrinfo returns the same address once for each type it knows,
    // which would show up here as duplicate rows.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) om_raise2(ERR_LVL_ERROR, E_562);
    static const Column cols[] = {{"SERVER_NAME", TYPE_CHAR}, {"SERVER_IP", TYPE_CHAR}, {"SERVER_PORT", TYPE_I4}};
    send_head(dbc, cols, 3);
    for (addrinfo* a = found; a; a = a->ai_next) {
        // The cast below is valid only for an IPv4 entry.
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
    if (!get_db_info(dbc->db_id, info)) om_raise2(ERR_LVL_ERROR, E_563);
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
    // Both an owner id of 0, which skips the lookup, and an id for which no name is found are
    // shown as SYS.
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
    // No second head is sent, so whatever show_setups sends falls under the four columns announced
    // above.
    show_setups(dbc);
}

void send_charsets_info(DBC* dbc) {
    static const Column cols[] = {{"CHARSET_NAME", TYPE_CHAR},
                                  {"COLLATE_NAME", TYPE_CHAR},
                                  {"MAX_BYTES", TYPE_I4},
                                  {"MIN_BYTES", TYPE_I4},
                                  {"COMMENT", TYPE_CHAR}};
    send_head(dbc, cols, 5);
    // Stops at the first null entry or after index SYS_CHARSET_COUNT, which is included: without
    // an earlier null the array needs SYS_CHARSET_COUNT + 1 slots. sys_charsets_rows_maker walks
    // it the same way.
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

void send_run_info(DBC*) {
    // interim: the run counters of the network layer and the cluster transport are not
    // reachable from here yet
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}

void send_ctl_info(DBC* dbc) {
    static const Column cols[] = {
        {"TRANS_ID", TYPE_I8},       {"CHKPT_XPOS", TYPE_I8}, {"RESTORE_XPOS", TYPE_I8},
        {"REPAIR_XPOS", TYPE_I8},    {"LAST_XFN", TYPE_I4},   {"MIN_RESTORE_XFN", TYPE_I4},
        {"MIN_REPAIR_XFN", TYPE_I4}, {"FIRST_T", TYPE_DT},    {"LAST_T", TYPE_DT},
    };
    const CtlVar& c = g_ctl_var;
    // The setting counts units of 2^20 bytes: 64 gives 67108864. It is widened before the shift
    // because 2048 would already overflow 32 bits.
    int64_t file_bytes = int64_t(g_redo_file_size) << 20;
    // Each position is read once into a local, so the position shown and the file number derived
    // from it below come from the same reading.
    int64_t restore = xpos_shown(c.RESTORE_XPOS), repair = xpos_shown(c.REPAIR_XPOS);
    send_head(dbc, cols, 9);
    send_result_row(dbc);
    send_result_long(dbc, int64_t(c.TRANS_ID));
    send_result_long(dbc, xpos_shown(c.CHKPT_XPOS));
    send_result_long(dbc, restore);
    send_result_long(dbc, repair);
    send_result_int(dbc, c.LAST_XFN < 0 ? 0 : c.LAST_XFN);
    // The file number is the position divided by the file size, rounded down: position 200000000
    // with files of 67108864 bytes gives 2. A file size of 0 yields 0 instead of a division by
    // zero.
    send_result_int(dbc, file_bytes > 0 ? int32_t(restore / file_bytes) : 0);
    send_result_int(dbc, file_bytes > 0 ? int32_t(repair / file_bytes) : 0);
    send_result_long(dbc, (c.first_t + g_sys_timez) * 1000);
    send_result_long(dbc, (c.last_t + g_sys_timez) * 1000);
}

void send_cluster_info(DBC*) {
    // interim: the node table's load figures and gates come with cluster membership
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}

namespace {
// Packs the cells into one row appended to *rows, then releases what the cells own.
void append_row(MemCtx* mem, OMVar* cells, int n, List** rows) {
    CurrMemScope use(mem);
    int len = 0;
    SRow* row = make_srow(cells, n, len);
    *rows = lappend(*rows, row);
    // Done only after make_srow has packed the values. The caller can then fill the same array for
    // its next row, as sys_charsets_rows_maker does.
    for (int i = 0; i < n; i++) var_clear(&cells[i]);
}
}  // namespace

// Builds a single row with the nine figures of send_mem_state, here as 64-bit values, preceded by
// the node id and the time. A figure added to one of the two has to be added to the other by hand.
void sys_mem_status_maker(MemCtx* mem, List** rows) {
    CurrMemScope use(mem);
    int blocks = 0, free_blocks = 0, dirty = 0, lru = 0;
    get_buffer_info(blocks, free_blocks, dirty, lru);
    int sga_total = 0, sga_free = 0, sga_peak = 0, sga_blk = 0;
    get_sga_mem_info(&sga_total, &sga_free, &sga_peak, &sga_blk);
    constexpr int N = 11;  // NODEID CURR_T BUFF_SIZE ... PEAK_SGA_MEM
    OMVar cells[N];
    memset(cells, 0, sizeof cells);
    sysview::set_int(&cells[0], my_node_id);
    sysview::set_bigint(&cells[1], sys_time_us);
    const int64_t values[] = {g_blk_size, blocks, free_blocks, dirty, lru, sga_blk, sga_total, sga_free, sga_peak};
    // Cells 0 and 1 are taken, so value i lands in cell 2 + i and the last one, i = 8, fills cell
    // 10 of the 11.
    for (int i = 0; i < 9; i++) sysview::set_bigint(&cells[2 + i], values[i]);
    append_row(mem, cells, N, rows);
}

void sys_charsets_rows_maker(MemCtx* mem, List** rows) {
    CurrMemScope use(mem);
    constexpr int N = 5;  // CHARSET_NAME COLLATE_NAME MAX_BYTES MIN_BYTES COMMENT
    OMVar cells[N];
    memset(cells, 0, sizeof cells);
    for (int i = 0; i <= SYS_CHARSET_COUNT && sys_charsets[i]; i++) {
        const CharSet* cs = sys_charsets[i];
        sysview::set_text(&cells[0], cs->csname);
        sysview::set_text(&cells[1], cs->name);
        sysview::set_int(&cells[2], cs->mbmaxlen);
        sysview::set_int(&cells[3], cs->mbminlen);
        sysview::set_text(&cells[4], "");  // the registry keeps no comment texts
        append_row(mem, cells, N, rows);
    }
}

// The first nine columns repeat the derivations of send_ctl_info, including 0 for a missing
// position or a negative file number, so a change to one belongs in both. NEXT_DB_ID and
// CHUNK_SIZE exist only here.
void sys_ctlvars_rows_maker(MemCtx* mem, List** rows) {
    CurrMemScope use(mem);
    const CtlVar& c = g_ctl_var;
    int64_t file_bytes = int64_t(g_redo_file_size) << 20;
    int64_t restore = xpos_shown(c.RESTORE_XPOS), repair = xpos_shown(c.REPAIR_XPOS);
    constexpr int N = 11;  // TRANS_ID ... LAST_T, NEXT_DB_ID, CHUNK_SIZE
    OMVar cells[N];
    memset(cells, 0, sizeof cells);
    sysview::set_bigint(&cells[0], int64_t(c.TRANS_ID));
    sysview::set_bigint(&cells[1], xpos_shown(c.CHKPT_XPOS));
    sysview::set_bigint(&cells[2], restore);
    sysview::set_bigint(&cells[3], repair);
    sysview::set_int(&cells[4], c.LAST_XFN < 0 ? 0 : c.LAST_XFN);
    sysview::set_int(&cells[5], file_bytes > 0 ? restore / file_bytes : 0);
    sysview::set_int(&cells[6], file_bytes > 0 ? repair / file_bytes : 0);
    // The factor differs from the one in send_ctl_info: with first_t 100 and no zone offset this
    // cell holds 100000000, while the SHOW answer carries 100000.
    sysview::set_bigint(&cells[7], (c.first_t + g_sys_timez) * 1000000);
    sysview::set_bigint(&cells[8], (c.last_t + g_sys_timez) * 1000000);
    sysview::set_int(&cells[9], c.next_db_id);
    sysview::set_int(&cells[10], c.chunk_size);
    append_row(mem, cells, N, rows);
}

char* node_addr_text(const GateAddr* gates, int n_gates, bool own_node, char* out, int size) {
    int used = 0;
    // Written before any gate is looked at, so no gates, or a first gate that does not fit, gives
    // an empty string. It also means size must be at least 1.
    out[0] = 0;
    for (int i = 0; i < n_gates; i++) {
        char ip[INET_ADDRSTRLEN];
        in_addr a;
        a.s_addr = gates[i].ip;
        inet_ntop(AF_INET, &a, ip, sizeof ip);
        char one[64];
        // The longest piece is 31 characters (comma, 15 for the address, colon, 5 for the port, 9
        // for the mark), so one never truncates and n is the true length.
        int n = snprintf(one, sizeof one, "%s%s:%u%s", i ? "," : "", ip, unsigned(ntohs(gates[i].port)),
                         !own_node && !gates[i].is_active ? "(invalid)" : "");
        // a gate that does not fit whole is left out with all after it
        if (n < 0 || used + n + 1 > size) break;
        // The NUL is copied along and overwritten by the next piece, so out is a complete string
        // after every pass. With size 20, a first gate of 13 characters fits (14 bytes), and a
        // second of 14 would need 28 and ends the loop.
        memcpy(out + used, one, size_t(n) + 1);
        used += n;
    }
    return out;
}

void sys_vars_rows_maker(MemCtx* mem, List** rows) {
    append_setup_rows(mem, rows);
    {
        CurrMemScope use(mem);
        Thd* thd = _curr_thd;
        // A thread without a session is allowed and gets the descriptions unconverted, but the
        // thread itself must exist.
        CharSet* to = thd->session ? thd->session->client_charset : nullptr;
        constexpr int N_COLS = 9;  // NODEID VAR_NAME VAR_VALUE ACCESS IS_GLOBAL EFFECT RANGE POSITION DESCRI
        OMVar cells[N_COLS];
        // VAR_VALUE (cell 2) and RANGE (cell 6) are not set in the loop and keep this zeroed state
        // in every row.
        memset(cells, 0, sizeof cells);
        for (const SysVarEntry& e : sys_var_tab) {
            // Left out of SYS_VARS only; send_variable_info lists every entry of the table.
            if (strcmp(e.name, "MAINTENANCE_MODE") == 0) continue;
            const char* descri = e.description;
            // Kept beside the pointer because strconv replaces both: the converted text can have
            // another byte length, and the cell is set from this count.
            int descri_len = int(strlen(descri));
            if (to && to != om_charset_utf8_general_ci)
                descri = strconv(mem, om_charset_utf8_general_ci, to, e.description, descri_len, &descri_len);
            sysview::set_int(&cells[0], my_node_id);
            var_set_bytes(&cells[1], e.name, uint32_t(strlen(e.name)));
            const char* access = e.read_only ? "R" : "R/W";
            var_set_bytes(&cells[3], access, uint32_t(strlen(access)));
            var_set_bool(&cells[4], e.is_global);
            sysview::set_int(&cells[5], 3);
            sysview::set_int(&cells[7], 2);
            var_set_bytes(&cells[8], descri, uint32_t(descri_len));
            int len = 0;
            SRow* row = make_srow(cells, N_COLS, len);
            *rows = lappend(*rows, row);
        }
        // The loop overwrites the same cells for each entry, so they are cleared once, after the
        // last row has been packed, and not per row as in append_row.
        for (OMVar& c : cells) var_clear(&c);
    }
    // Runs after the scope above has ended, so the callee gets its memory through mem and cannot
    // count on the current context being set.
    sess_param_ops->append_rows(mem, rows);
}
