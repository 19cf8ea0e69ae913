// stmt_services.h: the services of other folders that the dispatcher and SET/SHOW call,
// in one table that their owners (or the boot) install; each default refuses with ERR_NO_SUPPORT
// (never a made-up answer), and tests point the table at recording fakes. Design:
// stmt/README.md ("Entry points").
#pragma once
#include <stdint.h>

struct DBC;
struct DMLNode;
struct ProcDef;

struct StmtServiceOps {
    // Checks the login to another database and moves the session there; raises 284 (no
    // such database, or offline) or 285 (login failed) and then changes nothing.
    void (*login_database)(const char* database, const char* user, const char* password);
    // Active client sessions of the cluster.
    int (*count_active_sessions)();
    // Stops (restart: and restarts) every node of the cluster.
    void (*halt_cluster)(bool restart, bool immediate);
    // The session's temporary tables: whether it holds any, and closing (dropping) them all.
    bool (*has_temp_tables)(DBC* dbc);
    void (*drop_temp_tables)(DBC* dbc);
    // The session's prepared statements: whether it holds any, and closing them all.
    bool (*has_prepares)(DBC* dbc);
    void (*close_all_prepares)(DBC* dbc);
    // Compiles and runs an anonymous procedural block for an internal text (no request).
    void (*run_anonymous_proc)(ProcDef* block);
    // Registers a new encryptor with its key (name and key as given, lengths in bytes).
    void (*create_encryptor)(const char* name, int name_len, const char* key, int key_len);
    // Refreshes the load figures of every live node in the node table (SHOW CLUSTERS).
    void (*get_nodes_load)();
    // The database of a client session of this node, -1 when there is no such session.
    int (*session_db)(uint32_t session_id);
    // Ends a client session: a busy one has its running request cancelled and closes as
    // soon as that has unwound; returns once it is gone.
    void (*close_session)(uint32_t session_id);
};
extern const StmtServiceOps* stmt_service_ops;
extern const StmtServiceOps stmt_service_ops_default;

// The executors of the planned DML kinds; the DML-execution code installs them.
struct DmlExecOps {
    void (*do_insert_table)(DMLNode* plan);       // 882 with a target table
    void (*do_insert_view)(DMLNode* plan);        // 882 with a view target
    void (*do_insert_multi_tab)(DMLNode* plan);   // 883
    void (*do_snapshot_scan)(DMLNode* plan);      // 884 with the snapshot flag
    void (*do_select)(DMLNode* plan, bool send);  // 884
    void (*do_update)(DMLNode* plan);             // 885
    void (*do_table_delete)(DMLNode* plan);       // 886 with a target table
    void (*do_view_delete)(DMLNode* plan);        // 886 with a view target
    void (*do_merge_into)(DMLNode* plan);         // 887
};
extern const DmlExecOps* dml_exec_ops;
extern const DmlExecOps dml_exec_ops_default;
