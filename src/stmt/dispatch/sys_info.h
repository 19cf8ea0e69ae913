// sys_info.h: the information senders that answer SHOW of a named server variable with a
// whole result set ('A' columns, 'R' rows, big-endian framing; the request handler closes
// the reply). None changes anything; each reads the figures at the moment it runs.
// Design: stmt/dispatch/DESIGN-show-explain.md ("Information result sets").
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"

struct DBC;
struct MemCtx;
struct SRow;

void send_mem_state(DBC* dbc);
void send_exclude_errno(DBC* dbc);
// Raises ERR_GET_SERVER_INFO, before sending anything, when the host name cannot be read or resolved.
void send_server_info(DBC* dbc);
void send_db_info(DBC* dbc);
void send_variable_info(DBC* dbc);
void send_charsets_info(DBC* dbc);
void send_run_info(DBC* dbc);
void send_ctl_info(DBC* dbc);
// The node table after a refresh of the load figures (stmt_service_ops->get_nodes_load).
void send_cluster_info(DBC* dbc);

// Row makers of the virtual tables: one packed row per entry appended to rows (packed in
// ctx), the columns in the tables' order. init_stmt_seams registers them by table id.
void sys_mem_status_maker(MemCtx* ctx, XVector<SRow*>& rows);     // SYS_MEM_STATUS, SYS_ALL_MEM_STATUS
void sys_charsets_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);  // SYS_CHARSETS
void sys_ctlvars_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);   // SYS_CTL_VARS
void sys_run_info_maker(MemCtx* ctx, XVector<SRow*>& rows);       // SYS_RUN_INFO, SYS_ALL_RUN_INFO
void sys_clusters_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);  // SYS_CLUSTERS
// SYS_ENCRYPTORS: the user encryptors, keys shown as "***"; raises like SHOW ENCRYPTORS
// (check_encryptors_shown) for the thread's database and user.
void sys_encryptor_maker(MemCtx* ctx, XVector<SRow*>& rows);
// Who may list the encryptors: in the system database (else ERR_NEED_SYS_DB) a user holding the
// encryptor privilege (else ERR_NO_AUTH).
void check_encryptors_shown(int db_id, int user);
constexpr int SYSTEM_DB_ID = 1;
constexpr int SYS_OP_ENCRYPTOR = 47;  // system operation: create and list encryptors
// Registers the makers above and SYS_VARS (set_show.h) for make_vtab_rows.
void reg_sys_info_makers();

// The run counters kept above this folder (requests, client bytes, cluster messages).
// The boot installs the server's and the front end's readers; tests point it at fakes.
struct RunCounterOps {
    int64_t (*req_num)();       // client requests handled
    int64_t (*net_r_bytes)();   // bytes received from clients
    int64_t (*net_w_bytes)();   // bytes sent to clients
    int64_t (*send_msg_num)();  // cluster messages sent
    int64_t (*recv_msg_num)();  // cluster messages received
};
extern const RunCounterOps* run_counter_ops;
extern const RunCounterOps run_counter_ops_default;

// The address text of a node's message gates ("a.b.c.d:port" joined by ","; "(invalid)"
// after a gate of another node whose port is not active), cut at a whole gate so that it
// fits in size bytes with its NUL. Returns out.
struct GateAddr {
    uint32_t ip;        // network order
    uint16_t port;      // network order
    uint8_t is_active;  // port-active flag
};
char* node_addr_text(const GateAddr* gates, int n_gates, bool own_node, char* out, int size);
