// auth_check.cpp: the privilege check: may a user perform one operation on one object.
// Every answer comes from the auth cache (auth_cache.h); only cata_check_auth reads
// SYS_ACLS, when the grantee has no cached entry. A refusal raises nothing: the caller
// raises ERR_NO_AUTH.
// Design: catalog/security/DESIGN-security.md ("Privilege check and login").
#include <string.h>

#include <mutex>
#include <vector>

#include "catalog/security/auth_cache.h"
#include "catalog/systables/cscan.h"
#include "catalog/registry/schema_rows.h"
#include "catalog/registry/auth_chk.h"
#include "catalog/security/security.h"
#include "catalog/security/security_test_hooks.h"
#include "catalog/systables/sys_tables.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"

namespace {

constexpr int DUAL_ID = 101;            // the table DUAL: everyone reads it
constexpr int SYS_OBJ_MAX_ID = 8191;    // ids 1..8191 are the system's own objects
constexpr int SYS_ENCRYPTORS_ID = 142;  // readable by the security operator in SYSTEM
constexpr int SYSTEM_DB = 1;

// Object type codes the rules name.
constexpr int T_SCHEMA = 4, T_TABLE = 5, T_COLUMN = 6, T_ROUTINE = 7, T_SEQUENCE = 8, T_VIEW = 9, T_INDEX = 10,
              T_TRIGGER = 11, T_PACKAGE = 18, T_UDT = 19, T_CLUSTER = 21, T_VIEW_COLUMN = 28;

constexpr int64_t B_SELECT = 0x1, B_UPDATE = 0x2, B_INSERT = 0x4, B_DELETE = 0x8, B_REFERENCES = 0x10,
                  B_EXECUTE = 0x20, B_INDEX = 0x40, B_ALTER = 0x80, B_DROP = 0x100, B_TRIGGER = 0x200,
                  B_OP34 = 0x400, B_BACKUP = 0x800, B_RESTORE = 0x1000, B_OP40 = 0x4000, B_GRANT_ANY = 0x10000,
                  B_OP33_DB = 0x20000, B_OP56 = 0x80000;
// Object entries use ALTER (0x80) and DROP (0x100); database and schema entries give the
// same operations as "alter any" (0x200) and "drop any" (0x400).
constexpr int64_t B_ALTER_ANY = 0x200, B_DROP_ANY = 0x400, B_CREATE_OWN = 0x80, B_CREATE_ANY = 0x100;

// One ACL lookup: clears from *m what the user holds on (object, type), directly,
// through roles or through PUBLIC. True when nothing is left.
bool acl(int db, int user, int object, int type, int64_t* m) {
    return *m == 0 || cache_check_auth(db, user, object, static_cast<signed char>(type), m);
}

bool holds_all(int db, int user, int64_t bits) {
    int64_t m = bits;
    return acl(db, user, 0, 0, &m);
}

// Before the system tables are open (a process that never made or opened the catalog)
// no schema row and no SYS_ACLS row can be read, and none exists.
bool owns_schema(int db, int user, int schema) {
    return schema > 0 && sys_tables[SYSTAB_SCHEMAS] && get_schema_owner(db, schema) == user;
}

// The operations each kind of user-schema object knows; anything else is refused unless
// the user owns the object.
bool kind_accepts(int type, int op) {
    switch (type) {
    case T_SCHEMA: return op == AUTH_OP_ALTER || op == AUTH_OP_DROP;
    case T_ROUTINE:
    case T_PACKAGE:
    case T_UDT:
        return op == AUTH_OP_EXECUTE || op == AUTH_OP_ALTER || op == AUTH_OP_DROP || op == AUTH_OP_GRANT;
    case T_SEQUENCE:
        return op == 0 || op == 2 || op == AUTH_OP_ALTER || op == AUTH_OP_DROP || op == AUTH_OP_GRANT;
    case T_TRIGGER:
    case T_CLUSTER: return op == AUTH_OP_ALTER || op == AUTH_OP_DROP || op == AUTH_OP_GRANT;
    case T_TABLE:
    case T_VIEW:
        return (op >= 0 && op <= 3) || op == AUTH_OP_REFERENCES || (op >= 11 && op <= 13) || (op >= 23 && op <= 26) ||
               op == AUTH_OP_DROP || op == 33 || op == 34 || op == AUTH_OP_GRANT;
    default: return false;
    }
}

// The bits of an operation on an object: the object's own bit, the bit of the wider
// entries and, for index and trigger operations, the second bit looked for in (0, K).
struct ObjBits {
    int64_t obj, db, db2;
    int kind;  // K of the wider entries: the object's type, 10 for index and 11 for trigger operations
};

bool object_bits(int op, int type, ObjBits* b) {
    b->db2 = 0;
    b->kind = type;
    switch (op) {
    case 0: b->obj = b->db = B_SELECT; return true;
    case 1: b->obj = b->db = B_INSERT; return true;
    case 2: b->obj = b->db = B_UPDATE; return true;
    case 3: b->obj = b->db = B_DELETE; return true;
    case AUTH_OP_EXECUTE: b->obj = b->db = B_EXECUTE; return true;
    case AUTH_OP_REFERENCES: b->obj = b->db = B_REFERENCES; return true;
    case AUTH_OP_ALTER: b->obj = B_ALTER, b->db = B_ALTER_ANY; return true;
    case AUTH_OP_DROP: b->obj = B_DROP, b->db = B_DROP_ANY; return true;
    default: break;
    }
    int64_t create = 0, alter = 0, drop = 0;
    if (op >= AUTH_OP_CREATE_INDEX && op <= AUTH_OP_DROP_INDEX) {
        b->kind = T_INDEX;
        b->obj = B_INDEX;
        create = op == AUTH_OP_CREATE_INDEX, alter = op == AUTH_OP_ALTER_INDEX, drop = op == AUTH_OP_DROP_INDEX;
    } else if (op >= AUTH_OP_CREATE_TRIGGER && op <= AUTH_OP_DROP_TRIGGER) {
        b->kind = T_TRIGGER;
        b->obj = B_TRIGGER;
        create = op == AUTH_OP_CREATE_TRIGGER, alter = op == AUTH_OP_ALTER_TRIGGER, drop = op == AUTH_OP_DROP_TRIGGER;
    } else {
        return false;
    }
    if (create) b->db = B_CREATE_ANY, b->db2 = B_CREATE_OWN;
    if (alter) b->db = B_ALTER_ANY, b->db2 = B_CREATE_OWN;
    if (drop) b->db = B_DROP_ANY, b->db2 = B_CREATE_ANY;
    return true;
}

// Steps 1 to 4 of an object lookup (object entry, then the database, the whole database
// and the schema entries), each bit in its own mask variable.
bool object_chain(int db, int user, int object, int type, int schema, int kind, int64_t obj_bit, int64_t db_bit) {
    int64_t o = obj_bit;
    int64_t d = db_bit;
    // where the two bits are one, the object entry's finds serve the wider lookups too
    int64_t* wide = obj_bit == db_bit ? &o : &d;
    if (acl(db, user, object, type, &o)) return true;
    if (acl(db, user, 0, kind, wide)) return true;
    if (acl(db, user, 0, 0, wide)) return true;
    return schema != 0 && acl(db, user, -schema, kind, wide);
}

bool object_op(int db, int user, int object, int schema, int type, int op) {
    if (op == AUTH_OP_GRANT) return holds_all(db, user, B_GRANT_ANY);
    if (op == 33 || op == 34) {
        if (type != T_TABLE && type != T_VIEW) return false;
        int64_t m = op == 33 ? B_TRIGGER : B_OP34;
        return acl(db, user, object, type, &m) || acl(db, user, 0, T_TABLE, &m);
    }
    if (op == 0 && type == T_SEQUENCE) {
        // reading a sequence is allowed by a select, a references or an update right
        for (int64_t bit : {B_SELECT, B_REFERENCES, B_UPDATE})
            if (object_chain(db, user, object, type, schema, type, bit, bit)) return true;
        return false;
    }
    ObjBits b;
    if (!object_bits(op, type, &b)) return false;
    if (object_chain(db, user, object, type, schema, b.kind, b.obj, b.db)) return true;
    if (b.db2 == 0) return false;
    int64_t m = b.db2;
    return acl(db, user, 0, b.kind, &m);
}

// The bit of a database-level operation; 0 when the operation has none.
int64_t database_bit(int op) {
    switch (op) {
    case 0: return B_SELECT;
    case 1: return B_INSERT;
    case 2: return B_UPDATE;
    case 3: return B_DELETE;
    case AUTH_OP_EXECUTE: return B_EXECUTE;
    case AUTH_OP_REFERENCES: return B_REFERENCES;
    case AUTH_OP_ALTER: return B_ALTER_ANY;
    case AUTH_OP_DROP: return B_DROP_ANY;
    case 33: return B_OP33_DB;
    case 34: return B_DROP_ANY;
    case 40: return B_OP40;
    case AUTH_OP_BACKUP: return B_BACKUP;
    case AUTH_OP_RESTORE: return B_RESTORE;
    case AUTH_OP_SYSTEM:
    case AUTH_OP_KILL_SESSION:
    case AUTH_OP_CONNECT_POLICY: return AUTH_BITS_DBA;
    case AUTH_OP_POLICY: return AUTH_BIT_POLICY_OPER;
    case AUTH_OP_AUDIT: return AUTH_BIT_AUDIT_OPER;
    case 56: return B_OP56;
    default: return 0;
    }
}

bool create_op(int db, int user, int schema, int kind) {
    int64_t any = B_CREATE_ANY;
    if (acl(db, user, 0, kind, &any) || acl(db, user, 0, 0, &any)) return true;
    if (schema == 0) return false;
    int64_t own = B_CREATE_OWN;
    if (acl(db, user, -schema, kind, &any) || acl(db, user, -schema, kind, &own)) return true;
    if (acl(db, user, -schema, 0, &any)) return true;
    // "create in one's own schema" counts only there
    if (schema != user && !owns_schema(db, user, schema)) return false;
    int64_t own_db = B_CREATE_OWN;
    return acl(db, user, 0, kind, &own_db);
}

bool database_op(int db, int user, int schema, int kind, int op) {
    if (op == AUTH_OP_CREATE) return create_op(db, user, schema, kind);
    if (op == AUTH_OP_GRANT) {
        int64_t m = B_GRANT_ANY;
        if (acl(db, user, 0, 0, &m)) return true;
        if (schema == 0) return false;
        if (acl(db, user, -schema, 0, &m)) return true;
        int64_t drop_schema = B_CREATE_ANY;
        return owns_schema(db, user, schema) && acl(db, user, 0, T_SCHEMA, &drop_schema);
    }
    int64_t m = database_bit(op);
    if (m == 0) return false;
    if (op == AUTH_OP_SYSTEM || op == AUTH_OP_CONNECT_POLICY) return acl(db, user, 0, 0, &m);
    if (acl(db, user, 0, kind, &m) || acl(db, user, 0, 0, &m)) return true;
    if (schema == 0) return false;
    if (acl(db, user, -schema, kind, &m) || acl(db, user, -schema, 0, &m)) return true;
    return owns_schema(db, user, schema);
}

// A system object (ids 1..8191), judged for the thread's current user in its current
// database: 1 allowed, 0 refused, -1 judged as a user-schema object (schemas: the
// built-in users' schemas have small ids too).
int system_object(int id, int type) {
    Thd* thd = _curr_thd;
    int user = thd ? thd->user_id : 0;
    int cur_db = thd ? thd->db_id : 0;
    switch (type) {
    case T_SCHEMA: return -1;
    case T_TABLE:
        if (id == SYS_ENCRYPTORS_ID) return cur_db == SYSTEM_DB && holds_all(SYSTEM_DB, user, AUTH_BIT_POLICY_OPER);
        return user == SYS_USER_SYSDBA && cur_db == SYSTEM_DB;
    case T_VIEW:
        if (id <= 549) return user == SYS_USER_SYSDBA || holds_all(cur_db, user, AUTH_BITS_DBA);
        if (id <= 559) return user == SYS_USER_SYSSSO || holds_all(cur_db, user, AUTH_BIT_POLICY_OPER);
        if (id <= 599) return user == SYS_USER_SYSAUDITOR || holds_all(cur_db, user, AUTH_BIT_AUDIT_OPER);
        return 1;
    default: return 1;
    }
}

}  // namespace

bool sys_check_auth(int db, int user, int object, int schema, int owner, int object_type, int op) {
    int type = static_cast<signed char>(object_type);
    if (object == DUAL_ID) return true;
    Thd* thd = _curr_thd;
    if (user == SYS_USER_INTERNAL || (thd && thd->user_id == SYS_USER_INTERNAL)) return true;
    if (type == T_COLUMN && object > 0 && auth_column_owner(object) <= SYS_OBJ_MAX_ID) {
        int r = system_object(auth_column_owner(object), T_TABLE);
        return r != 0;
    }
    if (object >= 1 && object <= SYS_OBJ_MAX_ID) {
        int r = system_object(object, type);
        if (r >= 0) return r != 0;
    }
    if (object == 0) return database_op(db, user, schema, type, op);
    if ((type == T_TABLE || type == T_VIEW) && object < 0) return true;  // temporary objects
    switch (type) {
    case T_COLUMN:
    case T_VIEW_COLUMN: {
        // a column right is only ever the column's own: no owner rule, no wider entry
        int64_t m = op == 0 ? B_SELECT : op == 2 ? B_UPDATE : op == AUTH_OP_REFERENCES ? B_REFERENCES : 0;
        return m != 0 && acl(db, user, object, type, &m);
    }
    case T_SCHEMA:
    case T_TABLE:
    case T_ROUTINE:
    case T_SEQUENCE:
    case T_VIEW:
    case T_TRIGGER:
    case T_PACKAGE:
    case T_UDT:
    case T_CLUSTER:
        if (user == owner) return true;
        if (!kind_accepts(type, op)) return false;
        return object_op(db, user, object, schema, type, op);
    default: return false;
    }
}

bool cata_check_auth(int db, int grantee, int object, signed char type, long long* mask) {
    int64_t m = *mask;
    uint64_t cached = get_auth_mask(db, grantee, object, type);
    if (cached != 0) {
        m &= ~int64_t(cached);
    } else if (sys_tables[SYSTAB_ACLS]) {
        OMVar key = cata_i4_key(grantee);
        CScan s(db, sys_tables[SYSTAB_ACLS], "GRANTEE_ID", &key, false);
        OMVar obj = cata_i4_key(object);
        OMVar typ = cata_i4_key(type);
        s.add_key("OBJECT_ID", &obj);
        s.add_key("OBJECT_TYPE", &typ);
        if (s.begin())
            while (m != 0 && s.next()) m &= ~get_field_i8(&s, "AUTHORITY");
    }
    // the grantee's roles count whether or not it holds anything of its own here
    if (m != 0) {
        int* roles = nullptr;
        int n = get_user_roles(db, grantee, &roles);
        for (int i = 0; i < n && m != 0; i++) cache_check_auth(db, roles[i], object, type, &m);
    }
    *mask = m;
    return m == 0;
}

namespace {
constexpr int MAX_ROLE_DEPTH = 64;  // as deep as the cache's own role walk

// Whether the grantee or one of its roles (PUBLIC not counted, as for any privilege) holds
// one of bits on (object, type).
bool holds_any_of(int db, int grantee, int object, int type, int64_t bits, int depth) {
    if (int64_t(get_auth_mask(db, grantee, object, static_cast<signed char>(type))) & bits) return true;
    if (depth >= MAX_ROLE_DEPTH) return false;
    int* roles = nullptr;
    const int n = get_user_roles(db, grantee, &roles);
    for (int i = 0; i < n; i++)
        if (holds_any_of(db, roles[i], object, type, bits, depth + 1)) return true;
    return false;
}
}  // namespace

bool sys_check_any_auth(int db, int user, int object, int schema, int owner, signed char type) {
    auto any = [&](int o, int t) { return cache_check_any_auth(db, user, o, static_cast<signed char>(t)); };
    if (object == 0)
        return any(0, type) || any(0, 0) || (schema != 0 && (any(-schema, type) || any(-schema, 0)));
    // A database or schema entry reaches an existing object only through the bits that act
    // on objects: CREATE (own or any) makes new ones and shows none of the others.
    auto wide = [&](int o, int t) { return holds_any_of(db, user, o, t, ~(B_CREATE_OWN | B_CREATE_ANY), 0); };
    switch (type) {
    case T_TABLE:
    case T_VIEW: return any(object, type) || wide(0, type) || wide(0, 0) || (schema != 0 && wide(-schema, type));
    case T_COLUMN: return any(object, T_COLUMN);
    case T_SCHEMA:
    case T_ROUTINE:
    case T_SEQUENCE:
    case T_TRIGGER:
    case T_PACKAGE:
    case T_UDT:
        if (user == owner) return true;
        return any(object, type) || wide(0, type) || wide(0, 0) || (schema != 0 && wide(-schema, type));
    default: return false;
    }
}

// ---------------------------------------------------------------- test hooks

namespace {
struct TestGrant {
    int db, user, object;
    signed char type;
    int64_t bits;
};
std::mutex test_grants_mutex;
std::vector<TestGrant> test_grants;  // guarded by: test_grants_mutex
}  // namespace

void test_auth_grant(int db, int user, int object_id, int kind, int operation) {
    int64_t bits = 0;
    if (kind == T_COLUMN || kind == T_VIEW_COLUMN) {
        bits = operation == 0 ? B_SELECT : operation == 2 ? B_UPDATE : operation == AUTH_OP_REFERENCES ? B_REFERENCES : 0;
    } else if (object_id == 0) {
        bits = operation == AUTH_OP_CREATE ? B_CREATE_ANY : database_bit(operation);
    } else {
        ObjBits b;
        if (object_bits(operation, kind, &b)) bits = b.obj;
    }
    if (bits == 0) return;  // an operation no entry can grant
    cache_add_auth(db, user, object_id, static_cast<signed char>(kind), bits);
    std::lock_guard<std::mutex> g(test_grants_mutex);
    test_grants.push_back({db, user, object_id, static_cast<signed char>(kind), bits});
}

void test_auth_clear() {
    std::lock_guard<std::mutex> g(test_grants_mutex);
    for (const TestGrant& t : test_grants) cache_revoke_auth(t.db, t.user, t.object, t.type, t.bits);
    test_grants.clear();
}
