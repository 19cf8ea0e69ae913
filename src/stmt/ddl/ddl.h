// ddl.h: the frame every definition statement runs in (its own transaction between a
// commit of the user's work and a re-begin of the user's transaction), the common steps the
// DDL handlers use inside it (qualified names, wait clause, DDL lock, audit, privilege check,
// command log), the truncations and the general DDL statements (DROP, TRUNCATE, FLASHBACK,
// schemas, comments, directories, synonyms, databases, tablespaces). Design: stmt/ddl/DESIGN-ddl.md.
#pragma once
#include <stdint.h>

struct DBC;
struct Node;
struct List;

// The cluster-wide lock resources the DDL handlers take (held to the transaction's end).
constexpr uint64_t DDL_LOCK_DB = uint64_t(0x12) << 56;    // | database id: the DDL lock
constexpr uint64_t DDL_LOCK_SEC = uint64_t(0x11) << 56;   // | database id: security lock
constexpr uint64_t DDL_LOCK_USER = uint64_t(0x13) << 56;  // | database id: user lock
constexpr uint64_t DDL_LOCK_OBJ = uint64_t(0x20) << 56;   // | db << 32 | object id

// Audit classes and object type codes of the audit registration and privilege check.
constexpr int AUDIT_CLS_DATABASE = 2, AUDIT_CLS_USER = 3, AUDIT_CLS_ROLE = 4, AUDIT_CLS_SCHEMA = 5,
              AUDIT_CLS_TABLE = 6, AUDIT_CLS_VIEW = 7, AUDIT_CLS_INDEX = 8, AUDIT_CLS_PROC = 9,
              AUDIT_CLS_TRIGGER = 10, AUDIT_CLS_SEQUENCE = 11, AUDIT_CLS_POLICY = 22, AUDIT_CLS_PACKAGE = 26,
              AUDIT_CLS_UDT = 27, AUDIT_CLS_DBLINK = 28, AUDIT_CLS_SYNONYM = 29;
constexpr int AUDIT_CLS_DOMAIN = 30;
// Operation codes of sys_check_auth and the audit registration.
constexpr int DDL_OP_CREATE = 10, DDL_OP_CREATE_INDEX = 11, DDL_OP_INDEX = 12, DDL_OP_ALTER = 26, DDL_OP_DROP = 32,
              DDL_OP_TRUNCATE = 35, DDL_OP_AUDIT = 50;

// Runs body(stmt) inside the DDL frame. Refuses inside a trigger (ERR_TRIG_NO_DDL) before
// anything is committed; otherwise commits the user's transaction, begins the
// statement's own read-write one, runs the body, commits, drops the stores queued with
// delay_drop_gstores, and re-begins the user's transaction with its read-only setting
// only when one was open. On an error the queued drops are forgotten, the statement's
// transaction is rolled back and ended, the user's transaction is re-begun as on
// success, and the error is raised again with its level and number.
typedef void (*DdlBody)(Node* stmt);
void ddl_run(DdlBody body, Node* stmt);

// A schema object's name split by the qualified-name rule: "obj", "schema.obj",
// "ignored.schema.obj". Four parts or more raise ERR_OBJ_NAME_ERR naming the first part; an
// unknown schema raises ERR_SCHEMA_NOT_EXIST naming it. Texts are copies in curr_mem().
struct DdlName {
    char* schema_name;  // null when the name gave none
    int schema_id;      // the named schema, or the thread's current schema
    char* obj_name;
};
DdlName ddl_resolve_name(const char* name);

// Makes the named schema when it does not exist yet: a user's own schema is made the
// first time an object is put in it, named as written or after the user.
void ddl_make_missing_schema(int db, const DdlName& name);

// The lock time-out in milliseconds of a wait clause (-2 none, 0 NOWAIT, -1 WAIT alone,
// n WAIT n): n from 1 up, cut to 300,000; anything else the setting "ddl_timeout".
int ddl_wait_ms(int wait);

// X on the database's DDL lock, waiting without limit (held to the transaction's end).
void ddl_lock_db(int db);

// sys_check_auth with the current user; false raises ERR_NO_AUTH.
void ddl_check_auth(int db, int obj, int schema, int owner, int obj_type, int op);

// Audit registration of the statement: only with "enable_audit" on, outside procedural
// code and while the server runs normally; an audit rule found is registered with the
// class, database, schema, object, name as written, object type and operation.
void ddl_audit(int cls, int schema, int obj, const char* name, int obj_type, int op);

// The command log of the current SQL text, when "reg_ddl" is on.
void ddl_reg_command();

// Two catalog names compared as the catalog compares them: ASCII letters folded while
// the catalog-case setting is on.
bool ddl_name_eq(const char* a, const char* b);

// The handlers of this part, registered with the dispatcher by init_ddl_handlers
// (stmt/stmt_init.h, called from init_stmt_seams; a test may call it again). The handlers
// of the table, object and security statements are declared in their parts' headers.
void ddl_drop_obj(Node* stmt);  // DropStmt
void ddl_enable(Node* stmt);    // EnableStmt (ALTER TRIGGER ... ENABLE / DISABLE)
void ddl_truncate_table(Node* stmt);  // TruncateStmt
void ddl_cre_schema(Node* stmt);    // CreateSchemaStmt
void ddl_alter_schema(Node* stmt);  // AlterSchemaStmt (RENAME TO / OWNER TO)
void ddl_comment(Node* stmt);       // CommentStmt (COMMENT ON)
void ddl_cre_dir(Node* stmt);       // CreateDirStmt
void ddl_drop_dir(Node* stmt);      // DropDirStmt
void ddl_show_dir(Node* stmt);      // ShowDirStmt (not in the frame)
void ddl_cre_synonym(Node* stmt);   // CreateSynonymStmt
void ddl_flashback_table(Node* stmt); // FlashBackStmt (FLASHBACK TABLE ... TO BEFORE DROP)
// The runner of the catalog's internal SQL texts, which init_ddl_handlers installs.
struct ScriptSqlOps;
extern const ScriptSqlOps stmt_script_sql_ops;

// Whether the user may list the folders of the file space (SHOW DIRECTORY, the folder
// listing routine): the right to create tablespaces, or the backup or import right.
bool may_list_dirs(int db, int user);

// The truncations. Each cuts every store chain back to its first store and empties it:
// catalog rows, first store numbers and index definitions stay; nothing goes to the
// undo, so a rollback does not bring the rows back. None checks a privilege or takes
// the table's lock: the caller holds the table (normally in X).
// - truncate_index: every part of the index, each reopened (a part that fails to reopen
//   stays empty and closed) and its table's pending splits of the part dropped; ERR_NO_SUPPORT
//   for an index kind other than the B-tree.
// - truncate_index_parti: the parts of one partition (one per subpartition).
// - truncate_table: its indexes (for a permanent table after a 3-second wait each, so
//   that index writers of other nodes settle), an index-organised table's own index, its
//   data and large-object stores; then its stores reopened, its insert controls rebuilt
//   (permanent heap), its row count 0 and, when permanent, the other nodes told (notice
//   35). The flag changes nothing. Every index is checked before anything is emptied.
struct Index;
struct Table;
void truncate_index(Index* idx);
void truncate_index_parti(Index* idx, int parti);
void truncate_table(Table* table, bool flag);
// The end of a transaction (commit and rollback, through trans_temp_ops): the ON COMMIT
// DELETE ROWS tables of the thread's session, session-local and instances of global
// ones, are emptied with truncate_table. Never raises: a table that cannot be emptied
// is traced and keeps its rows.
struct TransCtl;
void empty_on_commit_tables(TransCtl* ctl);
// The wait before an index is emptied; tests point it at a counter.
extern void (*ddl_sleep_us)(int64_t us);

// What the frame needs of owners above it. reg_command is the server's (installed at
// boot); the audit rules belong to the security catalog.
struct DdlServiceOps {
    void (*reg_command)(DBC* dbc, const char* text, int length);
    // The rule (non-zero) covering the class of statement by the user, 0 when none.
    int (*find_audit_def)(int db, int user, int obj_id, int cls);
    void (*audit_reg)(int cls, int db, int schema, int obj_id, const char* name, int obj_type, int op, int rule);
};
extern const DdlServiceOps* ddl_service_ops;
extern const DdlServiceOps ddl_service_ops_default;

// The directory statements on other nodes: create or remove the folder of a database
// path on one node (or on every live node for node 0), and list a folder of one node as
// SHOW DIRECTORY rows to the session. The cluster installs its senders; the defaults
// are the singleton form: this node's own work, and ERR_NO_SUPPORT for any other live node
// (checked before anything is done).
struct DirCallOps {
    void (*rmc_cre_dir)(int node, const char* path);
    void (*rmc_drop_dir)(int node, const char* path);
    void (*rpc_get_dirs)(int node, const char* path, DBC* dbc);
};
extern const DirCallOps* dir_call_ops;
extern const DirCallOps dir_call_ops_default;
// The singleton senders' test of a target node (0: every live node): any node but this
// one is refused with ERR_NO_SUPPORT before anything is done (the cluster installs its senders at start).
void ddl_refuse_other_nodes(int node);
// This node's work of the three, which the senders' handlers on each node run: the
// folder made (ERR_PATH a path no mount maps or that leaves its mount, ERR_FOLDER_EXISTS it exists,
// ERR_BAD_PATH_NAME its parent is missing, ERR_CRE_DIR another failure), the folder removed (ERR_NO_SUPPORT a file,
// a link, a mount point or a system folder; ERR_PATH a path its mount refuses; ERR_OPEN_FILE a
// removal failed; a path under no mount removes nothing), the folder's entries sent as rows.
void cre_dir_local(const char* path);
void drop_dir_local(const char* path);
void send_dirs_local(const char* path, DBC* dbc);

// Databases and tablespaces: CREATE DATABASE (CreatedbStmt), ALTER DATABASE
// (AlterdbStmt), CREATE TABLESPACE (CreatespacStmt), ALTER TABLESPACE (AlterspacStmt).
void ddl_cre_db(Node* stmt);
void ddl_alter_db(Node* stmt);
void ddl_cre_space(Node* stmt);
void ddl_alt_space(Node* stmt);
// The tablespace statements on other nodes: create a tablespace, add a data file, change
// a data file's sizes, on one node (or on every live node for node 0). The cluster
// installs its senders; the defaults are the singleton form: this node's own work, and
// ERR_NO_SUPPORT for any other live node (checked before anything is done).
struct TFile;
struct SpaceCallOps {
    void (*rmc_cre_space)(int node, const char* name, List* files /* TFile* */, int kind);
    void (*rmc_add_space_file)(int node, const char* name, TFile* file);
    void (*rmc_chg_space_file)(int node, const char* name, TFile* file);
};
extern const SpaceCallOps* space_call_ops;
extern const SpaceCallOps space_call_ops_default;
// This node's work of the three, which the senders' handlers on each node run: the
// space made and given its overflow store (ERR_CRE_SPACE when none was made, else the storage
// layer's error), the file added (the storage layer's error, else ERR_ADD_SPACE_FILE), the file's
// sizes changed (the storage layer's error, else ERR_ALTER_SPACE_FILE).
void cre_space_local(const char* name, List* files, int kind);
void add_space_file_local(const char* name, TFile* file);
void chg_space_file_local(const char* name, TFile* file);
