// sys_calls.h: small system operations done on a particular other node by one-node call:
// killing a root transaction or a session, a node's roles, a new database id from the
// catalog master, marking and testing multi-node commits, growing a system tablespace
// and reserving sequence values where the sequence's row is stored. Each sender rfc_X
// has a handler _rfc_X on the target that runs the local X. Design: cluster/services/DESIGN-services.md
// ("System calls").
#pragma once
#include <stdint.h>

struct MsgBuff;

// Function codes.
enum SysCallCode : int {
    RFC_CREATE_RTRANS_STUB = 7,
    RFC_KILL_ROOT_TRANS = 8,
    RFC_KILL_PROXY_THDS = 9,
    RFC_KILL_PROXY_TRANS = 10,
    RFC_KILL_SESSION = 11,
    RFC_KILL_SESSION_TRANS = 12,
    RFC_GET_NODE_TYPE = 13,
    RFC_ALLOC_DB_ID = 14,
    RFC_SET_MTRANS_COMMIT = 15,
    RFC_CHK_MTRANS_COMMIT = 16,
    RFC_APPEND_SYS_SPACE = 17,
    RFC_ALLOC_SEQ_CACHE = 18,
    RFC_CHECK_MODI_LOG_FILE = 149,
    RFC_SYNC_OWN_GLOCK = 150,
    RFC_SYNC_DB_ID = 151,
    RFC_INHERIT_GLOCK = 155,
};

// Senders. Unless said otherwise they raise ERR_NODE_FAILED when the node is 0 or not alive (before
// anything is sent) or dies during the call, and raise the target's error again.
// On the home node of root transaction trans_id: part_node works for it, and the root
// awaits acks more replica-sync acknowledgements (from copies on part_node of work done
// for it elsewhere). True when the root runs there and will tell part_node of its end;
// false (nothing listed or counted) when it has ended or its end has already told its
// participants. An answer without the byte (an older node) counts as listed.
bool rfc_create_rtrans_stub(int node, uint64_t trans_id, int part_node, int acks = 0);
void rfc_kill_root_trans(int node, uint64_t trans_id);
// To a node holding a proxy of trans_id; errors of level 3 or below are dropped.
void rfc_kill_proxy_thds(int node, uint64_t trans_id);
void rfc_kill_proxy_trans(int node, uint64_t trans_id);
void rfc_kill_session(int node, uint32_t session_id);
void rfc_kill_session_trans(int node, uint32_t session_id);
uint32_t rfc_get_node_type(int node);  // the node's role bits
int rfc_alloc_db_id(int node);
// Errors of level 3 or below are dropped.
void rfc_set_mtrans_commit(int node, uint64_t gid);
// What node answers of its transaction gid (recovery.h): MTRANS_COMMITTED,
// MTRANS_NOT_COMMITTED, or MTRANS_UNKNOWN, also after an error of level 3 or below.
int rfc_chk_mtrans_commit(int node, uint64_t gid);
// 1 when the node's tablespace grew, else 0.
int rfc_append_sys_space(int node, int space);
// The result of alloc_seq_cache on the node, with *value set; any error instead returns
// its number (1125 when the node is not alive) and leaves *value as it was.
int rfc_alloc_seq_cache(int node, uint32_t sto, int16_t block, int16_t slot, int64_t* value);
// The length of the change-capture log file named by (a, b, c) on the node.
int64_t rfc_check_modi_log_file(int node, int32_t a, int32_t b, int32_t c, int64_t pos);
// Copies a global lock's owner to the backup master (mirror_nid); nothing is sent when
// there is none or it is not alive, and every error is dropped.
void rfc_sync_own_glock(int owner, uint64_t lock, int mode);
// Sends the control file's database id counter to the mirror, which raises its own to
// it, so that a take-over never hands out an id this node already gave. Nothing is sent
// when there is no mirror or it is not alive; other errors are raised.
void rfc_sync_db_id(int db_id);

// The handlers of codes 7, 9 and 10 belong to the transaction proxies
// (cluster/services/trans_msgs.h), 150 and 155 to the global locks (cluster/services/gdl_net.h), 149 to change
// capture; until a handler is registered, the call server answers its code with ERR_NO_SUPPORT.

// Registers the handlers above with the call server and points the catalog's
// db_id_call_ops at rfc_alloc_db_id and rfc_sync_db_id. Boot (from the transport's start).
void install_sys_calls();
