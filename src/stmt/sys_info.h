// sys_info.h: the information senders that answer SHOW of a named server variable with a
// whole result set ('A' columns, 'R' rows, big-endian framing; the request handler closes
// the reply). None changes anything; each reads the figures at the moment it runs.
// Design: stmt/README.md ("Information result sets").
#pragma once
#include <stdint.h>

struct DBC;
struct List;
struct MemCtx;

void send_mem_state(DBC* dbc);
void send_exclude_errno(DBC* dbc);
// Raises 3/562, before sending anything, when the host name cannot be read or resolved.
void send_server_info(DBC* dbc);
void send_db_info(DBC* dbc);
void send_variable_info(DBC* dbc);
void send_charsets_info(DBC* dbc);
void send_run_info(DBC* dbc);
void send_ctl_info(DBC* dbc);
void send_cluster_info(DBC* dbc);

// Row makers of the virtual tables: one packed row per entry appended to *rows (rows and
// list cells in mem), the columns in the tables' order.
void sys_mem_status_maker(MemCtx* mem, List** rows);     // SYS_MEM_STATUS, SYS_ALL_MEM_STATUS
void sys_charsets_rows_maker(MemCtx* mem, List** rows);  // SYS_CHARSETS
void sys_ctlvars_rows_maker(MemCtx* mem, List** rows);   // SYS_CTL_VARS

// The address text of a node's message gates ("a.b.c.d:port" joined by ","; "(invalid)"
// after a gate of another node whose port is not active), cut at a whole gate so that it
// fits in size bytes with its NUL. Returns out.
struct GateAddr {
    uint32_t ip;        // network order
    uint16_t port;      // network order
    uint8_t is_active;  // port-active flag
};
char* node_addr_text(const GateAddr* gates, int n_gates, bool own_node, char* out, int size);
