// audit.h: audit rules (SYS_AUDIT_DEFS and their in-memory cache), the test an audited
// operation makes, and the audit trail (SYSAUDITOR. and SYSSSO.SYS_AUDIT_RESULTS). The
// test reads memory only; rule changes reach this node's cache and the other nodes at
// the commit of the transaction that made them. Design: catalog/policies/DESIGN-audit-policies.md ("Audit").
#pragma once
#include <stdint.h>

// Audit options (0 to 31): option k owns bits 2k (record on success) and 2k+1 (record
// on failure) of a 64-bit audit mask. The options a rule on one object is consulted for.
constexpr int AUDIT_OPT_LOGIN = 1;
constexpr int AUDIT_OPT_INSERT = 16, AUDIT_OPT_UPDATE = 17, AUDIT_OPT_DELETE = 18, AUDIT_OPT_SELECT = 19,
              AUDIT_OPT_EXECUTE = 21;
// The lock of a database's audit rules (| database id), cluster-wide, exclusive.
constexpr uint64_t AUDIT_LOCK = uint64_t(0x11) << 56;
// ACTION of a login record.
constexpr int AUDIT_ACTION_LOGIN = 44;

// The mask an options bitmap (bit k = option k) sets with a condition (1 success, 2
// failure, 3 both): condition << 2k for every set bit k.
uint64_t audit_mask_of(uint64_t options, int condition);

// --- the cache (partitions of hash chains, one mutex each; init_audit_mgr empties it).
// Each call holds one partition mutex at a time.
// Makes the cache at start: buckets chains over parts partitions.
void init_audit_mgr(int buckets, int parts);
void cache_add_audit(int db, int user, int object, uint64_t mask);     // ORs the mask in
void cache_remove_audit(int db, int user, int object, uint64_t mask);  // clears; none left: gone
void cache_remove_db_audit(int db);
// The cached mask of the rule (db, user, object), 0 when there is none.
uint64_t cache_get_audit(int db, int user, int object);

// The condition (0 to 3) that applies to user doing an operation of option on object (0:
// none) in db: the first non-zero of the rules (db,0,0), (db,user,0) and, for the object
// options only, (db,0,object), (db,user,object). Reads the cache only.
int find_audit_def(int db, int user, int object, int64_t option);

// The audit rules as the stored-code catalogs reach them: the rule (non-zero) that covers
// a class of statement by the user on the object (object 0: statement-level rules), 0 when
// none; and the registration of an audited operation, written when its command ends. The
// default is this catalog's own (audit_trail.cpp); tests point it at fakes.
struct AuditOps {
    int (*find_audit_def)(int db, int user, int obj_id, int cls);
    void (*audit_reg)(int cls, int db, int schema, int obj_id, const char* name, int obj_type, int op, int rule);
};
extern const AuditOps* audit_ops;

// Registers a record of the operation, written when the current command ends: on
// success (condition 1), on failure (2) or either way (3). text (may be null) is copied.
void audit_reg(int option, int db, int schema, int object, const char* text, int object_type, int action,
               int condition);
// Writes one record now into the trail tables of db (nothing when either is missing):
// SYSAUDITOR's unless the user is SYSAUDITOR, SYSSSO's when it is SYSDBA or SYSAUDITOR,
// both for a login. client_ip (IPv4, most significant byte first) is used for logins
// without a client connection. Runs in the thread's transaction, or in one of its own
// when it has none open. Errors propagate.
void insert_audit_row(int option, int db, int schema, int object, const char* text, short object_type, short action,
                      int user, int succeeded, uint32_t client_ip);

// Adds the options (bit k = option k) with the condition to the rule (db, user, object),
// making the two trail tables first when missing. The caller holds the audit lock.
void create_audit(int db, int user, int object, uint64_t options, short condition);
// Removes the bits the same options and condition would add; no rule: nothing.
void drop_audit(int db, int user, int object, uint64_t options, short condition);
// Every rule of a user (on the database and on single objects) or of an object (of
// every user): takes the audit lock to the transaction's end.
void del_user_audits(int db, int user);
void del_obj_audits(int db, int object);
// Every SYS_AUDIT_DEFS row of a database (the cache and other nodes are left alone).
void drop_all_audits(int db);
// Every SYS_AUDIT_DEFS row of a database into the cache (the database's first load).
void load_all_audits(int db);
// A notice of another node: 50 added, 51 removed (mask), 52 every rule of the user
// (user not 0) or of the object, as the rows show them.
void on_audit_notify(int action, int db, int user, int object, int64_t mask);
// This node's cached rules of a user, gone (a dropped user reported by another node).
void cache_remove_user_audit(int db, int user);

// The analysis's audit points (catalog/seams/anal_objs.h): event 19 SELECT, 16 INSERT, 17
// UPDATE or NEXTVAL, 18 DELETE on a table (kind 5), view (9) or sequence (8).
bool anal_find_audit_def(int db, int user, int object, int event);
void anal_audit_reg(int db, int user, int obj_kind, int object, int event);
