// vpd_policy.h: row-level policies (object type 30): their SYS_VPD_POLICIES rows and
// registry entries, the policy list every cached table and view carries, creating and
// dropping them in DDL transactions of their own, and the notices 60 and 61 that keep the
// lists of other nodes in step. The lists change only under the policy latch, and the
// analysis reads them through copies (row_policies of anal_objs.h), so a notice never
// frees a policy a reader still holds. Design: catalog/policies/DESIGN-audit-policies.md ("Row policies").
#pragma once
#include <stdint.h>

struct List;
struct MemCtx;
struct OMDBObj;
struct Table;

constexpr int32_t OBJ_TYPE_VPD_POLICY = 30;

// One cached policy, in cata_mem; every text lives in the policy's own memory.
struct VpdPolicy {
    int32_t obj_id;     // the policy id
    int32_t obj_type;   // 30
    char* name;         // POLICY_NAME
    MemCtx* mem;        // own link memory
    char* pf_owner;     // PF_OWNER: schema of the function; null when NULL
    char* package;      // PACKAGE; null when the function is in no package
    char* function;     // FUNCTION
    char* policy_type;  // POLICY_TYPE; null when NULL
    bool enable;        // ENABLE
    bool sel, ins, upd, del, idx;  // SEL ... IDX are exactly "YES"
};

// Writes the policy's row and registry entry (type 30, schema = the creator's id). The
// function text is split in place at its dot: package before it, function after it; a
// second dot raises ERR_OBJ_NAME_ERR. Returns 1.
int reg_vpd_policy(int db, int creator, int policy_id, const char* policy, const char* object_schema, int object_id,
                   const char* object, const char* function_schema, char* function, const char* statement_types,
                   bool check_option, bool enable);
// Deletes the rows and registry entry of one policy and its cached copy (when its table
// or view is cached). flag is not read.
void drop_vpd_policy_by_id(int db, int policy_id, int flag);
// The policies of a table or view in scan order, for its loader; null when none.
List* load_obj_vpd_policies(int db, int object_id);
// Reads policy policy_id and appends it to the cached table's or view's list.
void open_vpd_policy(OMDBObj* object, int policy_id);
// Unlinks and frees policy policy_id of a cached table or view; anything else: nothing.
void close_vpd_policy(OMDBObj* object, int policy_id);
// Deletes every policy row of an object and the registry entries of its policies; the
// cached lists are not touched.
void delete_vpd_policies(int db, int object_id);
// Frees every policy of the list and the list, leaving it null.
void close_table_vpd_policies(Table* table);
void close_view_vpd_policies(OMDBObj* view);

// What row policies ask of the view catalog, which stands above them: a view opened by
// name for a policy's creation or drop (open_view: null when there is none), and the
// policy list a cached view carries. Filled statically at the catalog's top level
// (vpd_view_ops.cpp); tests may point vpd_view_ops at a fake.
struct VpdViewOps {
    OMDBObj* (*open_view)(int db, const char* name, int mode, int wait_ms);
    List** (*view_policies)(OMDBObj* view);
};
extern const VpdViewOps* vpd_view_ops;
extern const VpdViewOps vpd_view_ops_default;

// BLDIN_ADD_POLICY: creates a policy on a table or view of the current database as the
// current user, in a transaction of its own (the session's is committed first and begun
// again after). Null schemas: none given. Errors 280, 1273, 279, 364, 191, 900, 901, 1004,
// 1005, 1115, 1177, 168 (neither the policy privilege nor ALTER on the object).
void cata_cre_vpd_policy(const char* policy, const char* object_schema, const char* object,
                         const char* function_schema, const char* function, const char* statement_types,
                         bool check_option, bool enable);
// BLDIN_DROP_POLICY: drops a policy of a table or view in a transaction of its own.
// Errors 280, 1273, 1177, 438, 191, 900, 901, 1115, 168.
void drop_vpd_policy_by_name(int db, const char* object_schema, const char* object, const char* policy);

// Whether a name may be stored as a policy function's schema, package or function and
// run as SQL text: a plain identifier of at most 128 bytes (letters, '_', bytes of
// multi-byte characters; then also digits, '$' and '#').
bool vpd_name_ok(const char* name);

// Points the analysis's policy lookup (anal_objs_ops->row_policies) and the notices 60
// and 61 at this catalog. Called at start.
void install_vpd_ops();
