// bldin.h: the built-in routine table (the routines that procedures and functions declared
// with LANGUAGE C are bound to by their external name), its lookup, and the binding the
// compiler emits for such a definition. The table is constant; a call costs no lookup.
// Design: pl/DESIGN-builtins.md ("Built-in routines").
#pragma once
#include <stdint.h>

#include "pl/bldin_lookup.h"  // BldinRoutine, BldinEntry

struct Compiler;
struct DBC;
struct OMVar;
struct ProcDef;


constexpr int BLDIN_FUNC_NUM = 139;
extern const BldinEntry buildin_funcs[BLDIN_FUNC_NUM];

// The routine of the entry named name, or null (also for a null name). Names compare
// ASCII case-insensitively while g_cata_caps is on, byte for byte otherwise; whole names only.
BldinRoutine get_buildin_func(const char* name);
// The entry of a routine address (the disassembler's names), or null.
const BldinEntry* bldin_entry_of(const void* routine);

// Compiles the body of a LANGUAGE C definition whose n parameters are already declared:
// ADJ_SP 0, n; SYS_CALL routine, n, return type; RET (function), RET_SELF (constructor) or
// RET_NULL (procedure). Queues 680 (a LIBRARY clause), 681 (no such entry) or 548 (fewer
// parameters than the routine reads); the caller raises 597 for queued errors.
void bldin_bind_routine(Compiler* c, ProcDef* def, int n);

// The services of higher floors that the session routines call (the kill routines and the
// cluster's remote calls); the boot installs the real table. The defaults refuse with ERR_NO_SUPPORT.
struct BldinSysOps {
    void (*kill_session)(uint32_t session_id);
    void (*kill_session_trans)(uint32_t session_id);
    void (*rfc_kill_root_trans)(int node, uint64_t trans_id);
    void (*rfc_kill_session)(int node, uint32_t session_id);
    void (*rfc_kill_session_trans)(int node, uint32_t session_id);
    // Aborts the proxy this node holds for a transaction of another node (none: nothing).
    void (*abort_proxy_trans)(int node, uint64_t trans_id);
};
extern const BldinSysOps* bldin_sys_ops;
extern const BldinSysOps bldin_sys_ops_default;

// The node-traffic measurements need the cluster transport (a higher floor), which
// installs this table when it starts. Times are microseconds of the wall clock. The
// defaults refuse with ERR_NO_SUPPORT.
struct BldinNetOps {
    // Room of a message buffer for a test message (its largest size).
    int (*msg_room)();
    // Posts count messages of type (8 unsequenced, 12 sequenced) and size bytes to node,
    // message i on lane (lane when not 0, else i) modulo the lanes; the elapsed time.
    int64_t (*msg_send)(int node, int type, int size, int count, int lane);
    // count questions of max(104, size) bytes, one outstanding at a time, each waited for
    // 30 s (without limit when wait is set, and then sent as type 13): the elapsed time,
    // *timed_out when an answer did not come. mode bit 1: the other node answers in its
    // receiving thread; bit 2: this node hands the answer over in its receiving thread.
    // stats (when not null) receive [sum, maximum, minimum] of [remote scheduling, local
    // scheduling, answer time], the minima starting at 10000; the answers are then handed
    // to this thread, which adds the local scheduling itself.
    int64_t (*ping)(int node, int size, int count, int mode, bool wait, int lane, int64_t (*stats)[3],
                    bool* timed_out);
    // mb megabytes through a pipe to the node's sink service; -1 when no pipe opened.
    int64_t (*pipe_send)(int node, int mb);
};
extern const BldinNetOps* bldin_net_ops;

// The import routines "BLDIN_IMPORT_TABLE_FROM_TXT" and "BLDIN_IMPORT_TABLE_FROM_NET" and
// the table dump "BLDIN_DUMP_TABLE", whose bodies belong to the import and export above
// this floor; it installs its table at start. Until then (null) they refuse with ERR_NO_SUPPORT.
struct BldinImportOps {
    BldinRoutine import_table_from_txt;
    BldinRoutine import_table_from_net;
    BldinRoutine dump_table;
};
extern const BldinImportOps* bldin_import_ops;

// The change-capture routines "BLDIN_CREATE_MODIFY_SOURCE", "BLDIN_DROP_MODIFY_SOURCE",
// "BLDIN_CREATE_SUBSCRIBER", "BLDIN_DROP_SUBSCRIBER" and "BLDIN_POLL_MODIFY_DATA", whose
// bodies belong to change capture above this floor; it installs its table at start.
// Until then (null, or a null entry) they refuse with ERR_NO_SUPPORT.
struct BldinModiOps {
    BldinRoutine create_modify_source;
    BldinRoutine drop_modify_source;
    BldinRoutine create_subscriber;
    BldinRoutine drop_subscriber;
    BldinRoutine poll_modify_data;
};
extern const BldinModiOps* bldin_modi_ops;
