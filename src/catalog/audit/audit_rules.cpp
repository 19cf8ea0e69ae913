// audit_rules.cpp: the rows of SYS_AUDIT_DEFS (AUDIT, NOAUDIT, the rules of a dropped user,
// object or database) and the trail tables a first AUDIT makes. The cache and the other nodes
// learn of a change only when its transaction commits, so a statement that fails leaves no rule
// in force without its row (catalog/policies/DESIGN-audit-policies.md "Audit").
#include <string.h>

#include "catalog/audit/audit.h"
#include "catalog/systables/cscan.h"
#include "catalog/cache/listeners.h"
#include "catalog/systables/script.h"
#include "catalog/systables/ids.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_open.h"
#include "core/base/error.h"
#include "core/err_names.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "storage/table/table_row.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "types/charset.h"
#include "types/value.h"

namespace {

constexpr int NOTICE_ADD = 50, NOTICE_DEL = 51, NOTICE_CHG = 52;
constexpr int SYSSSO_SCHEMA = 2, SYSAUDITOR_SCHEMA = 3;

// The trail a first AUDIT makes, partitioned by OPTIME every 7 days after PINIT.
constexpr const char* TRAIL_SQL =
    "CREATE TABLE SYS_AUDIT_RESULTS(SCHEMA_ID INTEGER,USER_ID INTEGER,OBJ_ID INTEGER,OBJ_NAME VARCHAR(128),"
    "OBJ_TYPE INTEGER,ACTION INTEGER,SUCCESS BOOLEAN,IP VARCHAR(20),SQL_TEXT VARCHAR,ERR_INFO VARCHAR,"
    "OPTIME DATETIME,AUDIT_TYPE INTEGER,NODEID INTEGER)PARTITION BY RANGE (OPTIME) INTERVAL 7 DAY "
    "PARTITIONS(PINIT VALUES LESS THAN ('2020-01-01'));";

// One change of the cache, applied (and told to the other nodes) at commit.
struct AuditChange {
    AuditChange* next;
    int32_t action;  // NOTICE_ADD ORs mask in, NOTICE_DEL clears it; rows of a deleted rule
                     // are cleared without a notice (NOTICE_CHG went before the delete)
    int32_t db, user, object;
    uint64_t mask;
};
struct AuditTxn {
    AuditChange* first;
    AuditChange** tail;
};

void send_notice(int action, int db, int user, int object, const uint64_t* mask) {
    OMVar v{};
    if (mask) var_set_bytes(&v, mask, 8);
    // A rule on the whole database concerns every node that runs statements of it, not
    // only the listeners of one object.
    try {
        if (object == 0) ddl_notify_all(db, 0, action, user, mask ? &v : nullptr);
        else ddl_notify(db, object, action, user, mask ? &v : nullptr);
    } catch (...) {
        var_clear(&v);
        throw;
    }
    var_clear(&v);
}

void apply(const AuditChange* a) {
    if (a->action == NOTICE_ADD) {
        cache_add_audit(a->db, a->user, a->object, a->mask);
        send_notice(NOTICE_ADD, a->db, a->user, a->object, &a->mask);
    } else if (a->action == NOTICE_DEL) {
        cache_remove_audit(a->db, a->user, a->object, a->mask);
        send_notice(NOTICE_DEL, a->db, a->user, a->object, &a->mask);
    } else {
        cache_remove_audit(a->db, a->user, a->object, a->mask);
    }
}

void on_commit(void* data, bool) {
    for (const AuditChange* a = static_cast<AuditTxn*>(data)->first; a; a = a->next) apply(a);
}

// Queues a cache change for the commit of the thread's writing transaction, in the
// order made; with none (no transaction has written) it applies at once.
void journal(int action, int db, int user, int object, uint64_t mask) {
    Thd* thd = _curr_thd;
    TransCtl* c = thd ? thd->trans : nullptr;
    if (!c || !c->active || c->defer_begin) {
        AuditChange now{nullptr, action, db, user, object, mask};
        apply(&now);
        return;
    }
    AuditTxn* t = nullptr;
    for (DeferredCall* d = c->on_commit_list; d && !t; d = d->next)
        if (d->fn == on_commit) t = static_cast<AuditTxn*>(d->data);
    if (!t) {
        t = static_cast<AuditTxn*>(mc_alloc0(&c->mem, sizeof(AuditTxn)));
        t->tail = &t->first;
        on_trans_commit(on_commit, t);
    }
    auto* a = static_cast<AuditChange*>(mc_alloc0(&c->mem, sizeof(AuditChange)));
    *a = AuditChange{nullptr, action, db, user, object, mask};
    *t->tail = a;
    t->tail = &a->next;
}

// Makes a trail table in the schema as the internal user of the database, unless it is
// there; the thread's database, schema and user come back however the script ends.
void ensure_trail(int db, int schema, const char* name) {
    if (open_table(db, name, LOCK_NONE, -1)) return;
    NamingScope as_internal(db, schema, SYS_USER_INTERNAL, db_charset_or_default(db));
    run_script_sql(TRAIL_SQL, om_charset_utf8_general_ci);
}

// The scan of the one row (db, user, object), for update.
struct RuleScan {
    OMVar ku, ko;
    CScan s;
    RuleScan(int db, int user, int object)
        : ku(cata_i4_key(user)), ko(cata_i4_key(object)), s(db, sys_tables[SYSTAB_AUDIT_DEFS], "USER_ID", &ku, true) {
        s.add_key("OBJ_ID", &ko);
    }
};

void write_mask(CScan& s, uint64_t mask) {
    Table* t = sys_tables[SYSTAB_AUDIT_DEFS];
    Record* r = new_sys_record(t);
    set_field_i8(r, t, "AUDIT_MASK", int64_t(mask));
    s.update(r);
}

void del_rules(int db, const char* col, int v, int notice_user, int notice_object) {
    if (glock(AUDIT_LOCK | uint32_t(db), LOCK_X, -1) == 0) om_raise2(ERR_LVL_ERROR, ERR_RESOURCE_BUSY);
    Table* t = sys_tables[SYSTAB_AUDIT_DEFS];
    OMVar k = cata_i4_key(v);
    CScan s(db, t, col, &k, true);
    if (!s.begin()) return;
    // The other nodes read the rows to know which rules go: told while they exist.
    send_notice(NOTICE_CHG, db, notice_user, notice_object, nullptr);
    while (s.next()) {
        journal(0, db, get_field_i4(&s, "USER_ID"), get_field_i4(&s, "OBJ_ID"),
                uint64_t(get_field_i8(&s, "AUDIT_MASK")));
        s.remove();
    }
    // The audit lock stays to the transaction's end, so no AUDIT of the database sees
    // rows this transaction may still roll back.
}

}  // namespace

void create_audit(int db, int user, int object, uint64_t options, short condition) {
    const uint64_t m = audit_mask_of(options, condition);
    ensure_trail(db, SYSAUDITOR_SCHEMA, "SYSAUDITOR.SYS_AUDIT_RESULTS");
    ensure_trail(db, SYSSSO_SCHEMA, "SYSSSO.SYS_AUDIT_RESULTS");
    RuleScan rs(db, user, object);
    uint64_t r = m;
    if (rs.s.begin() && rs.s.next()) {
        r = uint64_t(get_field_i8(&rs.s, "AUDIT_MASK")) | m;
        write_mask(rs.s, r);
    } else {
        Table* t = sys_tables[SYSTAB_AUDIT_DEFS];
        Record* rec = new_sys_record(t);
        set_field_i4(rec, t, "DB_ID", db);
        set_field_i4(rec, t, "USER_ID", user);
        set_field_i4(rec, t, "OBJ_ID", object);
        set_field_i8(rec, t, "AUDIT_MASK", int64_t(m));
        insert_table_row(t, rec, 0);
    }
    journal(NOTICE_ADD, db, user, object, r);
}

void drop_audit(int db, int user, int object, uint64_t options, short condition) {
    const uint64_t m = audit_mask_of(options, condition);
    RuleScan rs(db, user, object);
    if (!rs.s.begin() || !rs.s.next()) return;
    const uint64_t n = uint64_t(get_field_i8(&rs.s, "AUDIT_MASK")) & ~m;
    if (n != 0) write_mask(rs.s, n);
    else rs.s.remove();
    journal(NOTICE_DEL, db, user, object, m);
}

void del_user_audits(int db, int user) { del_rules(db, "USER_ID", user, user, 0); }

void del_obj_audits(int db, int object) { del_rules(db, "OBJ_ID", object, 0, object); }

void drop_all_audits(int db) {
    CScan s(db, sys_tables[SYSTAB_AUDIT_DEFS], nullptr, nullptr, true);
    if (!s.begin()) return;
    while (s.next()) s.remove();
}
