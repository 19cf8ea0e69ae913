// auth_grant.cpp: grants and revokes (SYS_ACLS rows and the cached privilege entries), the
// moves and removals that owner changes and drops make, and the auth notices that carry
// cache changes to the other nodes. A cached entry is always the OR of its rows
// (DESIGN-security.md "Users and privileges", I1): this node changes its entry with the rows, puts it
// back from the rows when the command or transaction rolls back, and tells the other
// nodes only when the transaction commits.
#include <string.h>

#include <vector>

#include "catalog/audit/audit.h"
#include "catalog/security/auth_cache.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/cache/cata_epoch.h"
#include "catalog/systables/cscan.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/cache/listeners.h"
#include "catalog/registry/auth_chk.h"
#include "catalog/security/user_rows.h"
#include "catalog/security/security.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/registry/table_drop_ops.h"
#include "catalog/registry/table_chg_ops.h"
#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"
#include "txn/trans.h"
#include "types/value.h"

namespace {

constexpr signed char TYPE_TABLE = 5, TYPE_COLUMN = 6, TYPE_VIEW = 9, TYPE_VIEW_COLUMN = 28;
constexpr int AUTH_NOT_HEAD = 24;

Table* acls() { return sys_tables[SYSTAB_ACLS]; }
int curr_user() { return _curr_thd ? _curr_thd->user_id : 0; }

// One SYS_ACLS row as the scans read it.
struct AclRow {
    int grantor, grantee, object, org_grantor;
    signed char type;
    int64_t authority, regrant;
};
AclRow read_row(CScan& s) {
    AclRow r;
    r.grantor = get_field_i4(&s, "GRANTOR_ID");
    r.grantee = get_field_i4(&s, "GRANTEE_ID");
    r.object = get_field_i4(&s, "OBJECT_ID");
    r.type = static_cast<signed char>(get_field_i4(&s, "OBJECT_TYPE"));  // stored wide, read as a byte
    r.authority = get_field_i8(&s, "AUTHORITY");
    r.regrant = get_field_i8(&s, "REGRANT");
    r.org_grantor = get_field_i4(&s, "ORG_GRANTOR_ID");
    return r;
}

// The key cells of a scan, kept alive for its life.
struct Keys {
    OMVar v[6];
    int n = 0;
    OMVar* i4(int x) {
        v[n] = cata_i4_key(x);
        return &v[n++];
    }
};

// The rows of one cached entry (grantee, object, type).
struct EntryScan {
    Keys k;
    CScan s;
    EntryScan(int db, int grantee, int object, signed char type, bool for_update)
        : s(db, acls(), "GRANTEE_ID", k.i4(grantee), for_update) {
        s.add_key("OBJECT_ID", k.i4(object));
        s.add_key("OBJECT_TYPE", k.i4(type));
    }
};

// The rows of one object, whoever holds them.
struct ObjectScan {
    Keys k;
    CScan s;
    ObjectScan(int db, int object, signed char type) : s(db, acls(), "OBJECT_ID", k.i4(object), true) {
        s.add_key("OBJECT_TYPE", k.i4(type));
    }
};

// The grantee of a grant or revoke: a role, else a user that may log in (158).
int grantee_id(int db, const char* name) {
    if (name) {
        if (int role = get_role_id(db, name)) return role;
        int user = get_user_id(db, name);
        if (user > 0) return user;
    }
    om_raise(ERR_LVL_ERROR, ERR_USER_NO_EXIST, name ? name : "");
    return 0;
}

// Makes the cached entry hold exactly mask.
void set_entry(int db, int grantee, int object, signed char type, uint64_t mask) {
    uint64_t cur = get_auth_mask(db, grantee, object, type);
    if (cur & ~mask) cache_revoke_auth(db, grantee, object, type, int64_t(cur & ~mask));
    if (mask & ~cur) cache_add_auth(db, grantee, object, type, int64_t(mask & ~cur));
}

// ---------------------------------------------------------------- the transaction's part
//
// Every SYS_ACLS row a transaction changes is journaled with the row's AUTHORITY before
// the change, and every notice waits for the commit. Rollback work runs before the undo
// (the rows still hold the transaction's changes), so an entry is rebuilt from its rows
// as they are, with each row changed by the rolled-back part taken at its earliest
// before-image there: that is the OR of its rows after the undo.

struct AclChange {
    AclChange* next;  // older change
    uint32_t gen;     // command generation that made it
    int32_t db, grantee, object;
    signed char type;
    int32_t grantor, org_grantor;  // the row's key within the entry
    bool existed;                  // the row was there before the change
    int64_t before;                // its AUTHORITY then
    int64_t after;                 // and after it (0: gone)
};
struct PendingNotice {
    PendingNotice* next;  // later notice
    uint32_t gen;
    int32_t db;
    uint32_t len;
    uint8_t bytes[];
};
struct AuthTxn {
    TransCtl* trans;
    uint32_t gen;           // the current command's generation (from 1)
    AclChange* changes;     // newest first
    PendingNotice* first;   // in sending order
    PendingNotice** tail;
};

void on_commit(void* data, bool ok);
uint64_t rows_mask(int db, int grantee, int object, signed char type);
void on_abort(void* data, bool ok);
void on_command_failed(void* data, bool ok);

// The transaction that journals cache changes and holds notices: active and past its
// first write (a transaction that never wrote runs no rollback work), else null.
TransCtl* journaling_trans() {
    Thd* thd = _curr_thd;
    TransCtl* c = thd ? thd->trans : nullptr;
    return c && c->active && !c->defer_begin ? c : nullptr;
}

AuthTxn* find_txn(DeferredCall* list, DeferFn fn) {
    for (DeferredCall* d = list; d; d = d->next)
        if (d->fn == fn) return static_cast<AuthTxn*>(d->data);
    return nullptr;
}

// The transaction's record, made with its three hooks on first use; a new command gets a
// new generation and its own failure hook.
AuthTxn* auth_txn(TransCtl* c) {
    AuthTxn* t = find_txn(c->on_commit_list, on_commit);
    if (!t) {
        t = static_cast<AuthTxn*>(mc_alloc0(&c->mem, sizeof(AuthTxn)));
        t->trans = c;
        t->tail = &t->first;
        on_trans_commit(on_commit, t);
        on_trans_abort(on_abort, t);
    }
    if (find_txn(c->cmd_err_list, on_command_failed) != t) {
        t->gen++;
        on_cmd_err(on_command_failed, t);
    }
    return t;
}

// Journals a change of row r (its key, and its AUTHORITY when it existed) to `after`,
// once written: the first write is what lets a transaction roll back.
void journal(int db, const AclRow& r, bool existed, int64_t after) {
    TransCtl* c = journaling_trans();
    if (!c) return;
    AuthTxn* t = auth_txn(c);
    auto* a = static_cast<AclChange*>(mc_alloc0(&c->mem, sizeof(AclChange)));
    *a = AclChange{t->changes, t->gen,         db,      r.grantee, r.object,
                   r.type,     r.grantor,      r.org_grantor,      existed,  existed ? r.authority : 0,
                   after};
    t->changes = a;
}

struct OwnedVar {
    OMVar v{};
    ~OwnedVar() { var_clear(&v); }
};

void send_notice(int db, const uint8_t* bytes, uint32_t len) {
    OwnedVar value;
    var_set_bytes(&value.v, bytes, len);
    ddl_notify_all(db, 0, DDL_AUTH, 0, &value.v);
}

// The changes of one entry in a range of the journal: each row key once with its
// earliest change there, and every bit those changes touched.
struct EntryChanges {
    int db, grantee, object;
    signed char type;
    uint64_t touched;
    std::vector<const AclChange*> rows;
    bool same(const AclChange* a) const {
        return a->db == db && a->grantee == grantee && a->object == object && a->type == type;
    }
};

// The entries the changes of generation `from` on touched.
std::vector<EntryChanges> entries_of(const AuthTxn* t, uint32_t from) {
    std::vector<const AclChange*> range;  // oldest first
    for (const AclChange* a = t->changes; a && a->gen >= from; a = a->next) range.insert(range.begin(), a);
    std::vector<EntryChanges> entries;
    for (const AclChange* a : range) {
        EntryChanges* e = nullptr;
        for (EntryChanges& x : entries)
            if (x.same(a)) e = &x;
        if (!e) {
            entries.push_back(EntryChanges{a->db, a->grantee, a->object, a->type, 0, {}});
            e = &entries.back();
        }
        e->touched |= uint64_t(a->before | a->after);
        bool known = false;
        for (const AclChange* r : e->rows) known = known || (r->grantor == a->grantor && r->org_grantor == a->org_grantor);
        if (!known) e->rows.push_back(a);
    }
    return entries;
}

// The OR of the entry's rows once the range is undone: rows it changed count at their
// earliest before-image in it, rows it deleted too.
uint64_t reverted_mask(const EntryChanges& e) {
    uint64_t mask = 0;
    std::vector<bool> seen(e.rows.size(), false);
    EntryScan es(e.db, e.grantee, e.object, e.type, false);
    if (es.s.begin())
        while (es.s.next()) {
            AclRow r = read_row(es.s);
            size_t i = 0;
            while (i < e.rows.size() && !(e.rows[i]->grantor == r.grantor && e.rows[i]->org_grantor == r.org_grantor))
                i++;
            if (i == e.rows.size()) {
                mask |= uint64_t(r.authority);
                continue;
            }
            seen[i] = true;
            if (e.rows[i]->existed) mask |= uint64_t(e.rows[i]->before);
        }
    for (size_t i = 0; i < e.rows.size(); i++)
        if (!seen[i] && e.rows[i]->existed) mask |= uint64_t(e.rows[i]->before);
    return mask;
}

// Brings the bits the changes touched to `want`; other bits stay as they are (another
// transaction's grant may hold them). The bits taken away and added come back.
void settle(const EntryChanges& e, uint64_t want, uint64_t* removed, uint64_t* added) {
    uint64_t cur = get_auth_mask(e.db, e.grantee, e.object, e.type);
    uint64_t next = (cur & ~e.touched) | (want & e.touched);
    *removed = cur & ~next;
    *added = next & ~cur;
    set_entry(e.db, e.grantee, e.object, e.type, next);
}

// Puts back every entry that the changes of generation `from` on touched.
void revert(AuthTxn* t, uint32_t from) {
    std::vector<EntryChanges> entries = entries_of(t, from);
    for (const EntryChanges& e : entries) {
        uint64_t removed, added;
        try {
            settle(e, reverted_mask(e), &removed, &added);
        } catch (const OMEx& ex) {
            // Rollback must go on: bits that cannot be read back are taken away rather
            // than left granting what the undo removes; a reload of the user brings
            // back what its rows hold.
            reg_sys_trace("AUTH", "rebuilding privileges of %d on %d(%d) failed, err_no:%d", e.grantee, e.object,
                          int(e.type), ex.number);
            try {
                settle(e, 0, &removed, &added);
            } catch (const OMEx&) {
            }
        }
    }
    if (!entries.empty()) cata_note_change();
}

PendingNotice* pack_notice(MemCtx* mem, int change, int db, int id, int role_or_object, signed char object_type,
                           uint64_t bits, const char* name) {
    const uint32_t name_len = name ? uint32_t(strlen(name)) : 0;
    const uint32_t len = AUTH_NOT_HEAD + (name ? name_len + 1 : 0);
    auto* n = static_cast<PendingNotice*>(mc_alloc0(mem, sizeof(PendingNotice) + len));
    uint8_t* p = n->bytes;
    put_u32le(p, uint32_t(db));
    put_u32le(p + 4, uint32_t(id));
    put_u32le(p + 8, uint32_t(role_or_object));
    p[12] = uint8_t(object_type);
    p[13] = 0;
    put_u16le(p + 14, uint16_t(change));
    put_u64le(p + 16, bits);
    if (name) memcpy(p + AUTH_NOT_HEAD, name, name_len + 1);
    n->db = db;
    n->len = len;
    return n;
}
void queue_notice(AuthTxn* t, PendingNotice* n) {
    n->gen = t->gen;
    *t->tail = n;
    t->tail = &n->next;
}

void on_commit(void* data, bool) {
    auto* t = static_cast<AuthTxn*>(data);
    // A rollback to a savepoint runs no rollback work: every touched entry is made the
    // OR of the rows that commit, and the other nodes are told the difference.
    for (const EntryChanges& e : entries_of(t, 0)) {
        uint64_t removed, added;
        settle(e, rows_mask(e.db, e.grantee, e.object, e.type), &removed, &added);
        if (removed) queue_notice(t, pack_notice(&t->trans->mem, 6, e.db, e.grantee, e.object, e.type, removed, nullptr));
        if (added) queue_notice(t, pack_notice(&t->trans->mem, 5, e.db, e.grantee, e.object, e.type, added, nullptr));
    }
    // Commit hooks run before the commit record, newest first: a hook that runs after
    // this one can still fail the commit (a deferred constraint), and the abort hooks
    // then run. So the journal stays for that rollback work.
    PendingNotice* n = t->first;
    t->first = nullptr;
    t->tail = &t->first;
    for (; n; n = n->next) send_notice(n->db, n->bytes, n->len);
}

void on_abort(void* data, bool) {
    auto* t = static_cast<AuthTxn*>(data);
    t->first = nullptr;
    t->tail = &t->first;
    revert(t, 0);
}

void on_command_failed(void* data, bool) {
    auto* t = static_cast<AuthTxn*>(data);
    revert(t, t->gen);
    PendingNotice** pp = &t->first;
    t->tail = &t->first;
    while (*pp) {
        if ((*pp)->gen >= t->gen) {
            *pp = (*pp)->next;
        } else {
            t->tail = &(*pp)->next;
            pp = &(*pp)->next;
        }
    }
}

// ---------------------------------------------------------------- row changes

// Inserts a row (IS_SYS when the internal user grants or runs the statement).
void insert_row(int db, const AclRow& r) {
    Table* t = acls();
    Record* rec = new_sys_record(t);
    set_field_i4(rec, t, "DB_ID", db);
    set_field_i4(rec, t, "GRANTOR_ID", r.grantor);
    set_field_i4(rec, t, "GRANTEE_ID", r.grantee);
    set_field_i4(rec, t, "OBJECT_ID", r.object);
    set_field_i4(rec, t, "OBJECT_TYPE", r.type);
    set_field_i8(rec, t, "AUTHORITY", r.authority);
    set_field_i8(rec, t, "REGRANT", r.regrant);
    set_field_i4(rec, t, "ORG_GRANTOR_ID", r.org_grantor);
    set_field_bool(rec, t, "IS_SYS", r.grantor == SYS_USER_INTERNAL || curr_user() == SYS_USER_INTERNAL);
    insert_table_row(t, rec, 0);
}

// Writes the changed cells of the scan's current row.
void update_row(CScan& s, const AclRow& r) {
    Table* t = acls();
    Record* rec = new_sys_record(t);
    set_field_i4(rec, t, "GRANTOR_ID", r.grantor);
    set_field_i4(rec, t, "GRANTEE_ID", r.grantee);
    set_field_i8(rec, t, "AUTHORITY", r.authority);
    set_field_i8(rec, t, "REGRANT", r.regrant);
    set_field_i4(rec, t, "ORG_GRANTOR_ID", r.org_grantor);
    s.update(rec);
}

// Removes a dropped object's rows of one type (for columns: those of the table's or view's
// columns) and their bits from the cache.
void remove_rows(int db, int object, signed char type, bool columns_of) {
    Keys k;
    CScan s(db, acls(), "OBJECT_TYPE", k.i4(type), true);
    if (!columns_of) s.add_key("OBJECT_ID", k.i4(object));
    bool changed = false;
    if (s.begin())
        while (s.next()) {
            AclRow r = read_row(s);
            if (columns_of && auth_column_owner(r.object) != object) continue;
            s.remove();
            journal(db, r, true, 0);
            cache_revoke_auth(db, r.grantee, r.object, r.type, r.authority);
            changed = true;
        }
    if (changed) cata_note_change();
}

// The OR of the entry's rows.
uint64_t rows_mask(int db, int grantee, int object, signed char type) {
    uint64_t mask = 0;
    EntryScan es(db, grantee, object, type, false);
    if (es.s.begin())
        while (es.s.next()) mask |= uint64_t(get_field_i8(&es.s, "AUTHORITY"));
    return mask;
}

// The seams' signatures take the object type as an int.
void remove_acls_op(int db, int object, int type) { remove_acls(db, object, static_cast<signed char>(type)); }
void acl_chg_owner_op(int db, int old_owner, int new_owner, int object, int type) {
    acl_chg_obj_owner(db, old_owner, new_owner, object, static_cast<signed char>(type));
}
void on_auth_notify_op(const void* bytes, int len) { on_auth_notify(static_cast<const AuthNot*>(bytes), len); }

}  // namespace

// ---------------------------------------------------------------- grants

void sys_grant(int db, int org_grantor, int grantor, const char* grantee, int object, signed char type, int64_t bits,
               bool with_grant_option) {
    if (org_grantor != grantor && with_grant_option) om_raise2(ERR_LVL_ERROR, ERR_MORE_REGRANT);
    const int gid = grantee_id(db, grantee);
    if (gid == grantor) om_raise2(ERR_LVL_ERROR, ERR_SELF_GRANT);
    if (gid == org_grantor) om_raise2(ERR_LVL_ERROR, ERR_CIRCLE_GRANT);

    bool found = false;
    {
        EntryScan es(db, gid, object, type, true);
        es.s.add_key("GRANTOR_ID", es.k.i4(grantor));
        es.s.add_key("ORG_GRANTOR_ID", es.k.i4(org_grantor));
        if (es.s.begin() && es.s.next()) {
            found = true;
            AclRow r = read_row(es.s);
            if (r.authority == bits && (!with_grant_option || r.regrant == bits)) return;
            const AclRow before = r;
            r.authority |= bits;
            if (with_grant_option) r.regrant |= bits;
            update_row(es.s, r);
            journal(db, before, true, r.authority);
        }
    }
    if (!found) {
        AclRow r{grantor, gid, object, org_grantor, type, bits, with_grant_option ? bits : 0};
        insert_row(db, r);
        journal(db, r, false, bits);
    }
    cache_add_auth(db, gid, object, type, bits);
    cata_note_change();
    auth_notify(5, db, gid, object, type, uint64_t(bits), nullptr);
}

void sys_revoke(int db, int revoker, const char* grantee, int object, int schema, int owner, signed char type,
                int64_t bits, bool cascade) {
    const bool may_grant = sys_check_auth(db, curr_user(), object, schema, owner, type, AUTH_OP_GRANT);
    const int gid = grantee_id(db, grantee);

    std::vector<int> revoked_from;  // grantees whose entries lost bits
    {
        ObjectScan os(db, object, type);
        CScan& s = os.s;
        if (s.begin())
            while (s.next()) {
                AclRow r = read_row(s);
                bool affected =
                    (r.grantee == gid && (may_grant || revoker == r.grantor || revoker == r.org_grantor)) ||
                    (cascade && r.grantor == gid && (revoker == r.org_grantor || may_grant));
                if (!affected || !(r.authority & bits)) continue;
                const AclRow before = r;
                if ((r.authority & ~bits) == 0) {
                    s.remove();
                } else {
                    r.authority &= ~bits;
                    r.regrant &= ~bits;
                    update_row(s, r);
                }
                journal(db, before, true, before.authority & ~bits);
                cache_revoke_auth(db, r.grantee, object, type, bits);
                auth_notify(6, db, r.grantee, object, type, uint64_t(bits), nullptr);
                bool known = false;
                for (int g : revoked_from) known = known || g == r.grantee;
                if (!known) revoked_from.push_back(r.grantee);
            }
    }
    // The bits may still be held through other grantors' rows: every entry is made the
    // OR of its rows again, here and on the other nodes.
    for (int g : revoked_from) {
        EntryScan es(db, g, object, type, false);
        if (es.s.begin())
            while (es.s.next()) {
                int64_t a = get_field_i8(&es.s, "AUTHORITY");
                cache_add_auth(db, g, object, type, a);
                auth_notify(5, db, g, object, type, uint64_t(a), nullptr);
            }
    }
    if (!revoked_from.empty()) cata_note_change();
}

void sys_revoke_regrant(int db, int revoker, const char* grantee, int object, signed char type, int64_t bits) {
    const int gid = grantee_id(db, grantee);
    EntryScan es(db, gid, object, type, true);
    if (!es.s.begin()) return;
    while (es.s.next()) {
        AclRow r = read_row(es.s);
        if ((r.grantor != revoker && r.org_grantor != revoker) || !(r.regrant & bits)) continue;
        r.regrant &= ~bits;
        update_row(es.s, r);
    }
}

int64_t get_regrant_mask(int db, int grantee, int object, signed char type) {
    int64_t mask = 0;
    EntryScan es(db, grantee, object, type, false);
    if (es.s.begin())
        while (es.s.next()) mask |= get_field_i8(&es.s, "REGRANT");
    return mask;
}

List* sys_get_regrant_auth(int db, int grantee, int object, signed char type) {
    List* out = nullptr;
    EntryScan es(db, grantee, object, type, false);
    if (es.s.begin())
        while (es.s.next()) {
            auto* e = static_cast<RegrantAuth*>(mc_alloc0(curr_mem(), sizeof(RegrantAuth)));
            e->grantor = get_field_i4(&es.s, "GRANTOR_ID");
            e->bits = get_field_i8(&es.s, "REGRANT");
            out = lappend(out, e);
        }
    return out;
}

void remove_acls(int db, int object, signed char type) {
    remove_rows(db, object, type, false);
    if (type == TYPE_TABLE) remove_rows(db, object, TYPE_COLUMN, true);
    if (type == TYPE_VIEW) remove_rows(db, object, TYPE_VIEW_COLUMN, true);
}

void acl_chg_obj_owner(int db, int old_owner, int new_owner, int object, signed char type) {
    std::vector<AclRow> moved;  // rows the internal user granted to the old owner
    {
        ObjectScan os(db, object, type);
        CScan& s = os.s;
        if (s.begin())
            while (s.next()) {
                AclRow r = read_row(s);
                if (r.org_grantor == old_owner) {
                    // The row's key changes within the same entry: journaled as the old
                    // key going and the new one coming.
                    const AclRow before = r;
                    r.org_grantor = new_owner;
                    if (r.grantor == old_owner) r.grantor = new_owner;
                    update_row(s, r);
                    journal(db, before, true, 0);
                    journal(db, r, false, r.authority);
                } else if (r.grantor == SYS_USER_INTERNAL && r.grantee == old_owner) {
                    const AclRow before = r;
                    r.grantee = new_owner;
                    update_row(s, r);
                    journal(db, before, true, 0);
                    journal(db, r, false, r.authority);
                    moved.push_back(r);
                }
            }
    }
    if (moved.empty()) return;
    for (const AclRow& r : moved) {
        cache_add_auth(db, new_owner, object, type, r.authority);
        auth_notify(5, db, new_owner, object, type, uint64_t(r.authority), nullptr);
    }
    // The old owner keeps what other rows still give it; the other nodes follow, since
    // they would otherwise keep the moved bits under the old owner.
    uint64_t had = get_auth_mask(db, old_owner, object, type);
    uint64_t keep = rows_mask(db, old_owner, object, type);
    set_entry(db, old_owner, object, type, keep);
    if (had & ~keep) {
        auth_notify(6, db, old_owner, object, type, had & ~keep, nullptr);
        if (keep) auth_notify(5, db, old_owner, object, type, keep, nullptr);
    }
    cata_note_change();
}

void remove_grantee_acls(int db, int grantee) {
    bool changed = false;
    {
        Keys k;
        CScan s(db, acls(), "GRANTEE_ID", k.i4(grantee), true);
        if (s.begin())
            while (s.next()) {
                AclRow r = read_row(s);
                s.remove();
                journal(db, r, true, 0);
                cache_revoke_auth(db, r.grantee, r.object, r.type, r.authority);
                auth_notify(6, db, r.grantee, r.object, r.type, uint64_t(r.authority), nullptr);
                changed = true;
            }
    }
    if (changed) cata_note_change();
}

void acl_move_grantor(int db, int old_grantor, int new_grantor) {
    // The bits stay with their grantees: only the rows' keys within their entries change,
    // journaled as the old key going and the new one coming.
    for (const char* col : {"GRANTOR_ID", "ORG_GRANTOR_ID"}) {
        Keys k;
        CScan s(db, acls(), col, k.i4(old_grantor), true);
        if (!s.begin()) continue;
        while (s.next()) {
            AclRow r = read_row(s);
            const AclRow before = r;
            if (r.grantor == old_grantor) r.grantor = new_grantor;
            if (r.org_grantor == old_grantor) r.org_grantor = new_grantor;
            update_row(s, r);
            journal(db, before, true, 0);
            journal(db, r, false, r.authority);
        }
    }
}

// ---------------------------------------------------------------- notices

void* open_auth_notices() {
    TransCtl* c = journaling_trans();
    return c ? auth_txn(c) : nullptr;
}

void auth_notify_into(void* queue, int change, int db, int id, int role_or_object, uint64_t bits, const char* name) {
    if (!queue) {
        auth_notify(change, db, id, role_or_object, 0, bits, name);
        return;
    }
    auto* t = static_cast<AuthTxn*>(queue);
    queue_notice(t, pack_notice(&t->trans->mem, change, db, id, role_or_object, 0, bits, name));
}

void auth_notify(int change, int db, int id, int role_or_object, signed char object_type, uint64_t bits,
                 const char* name) {
    TransCtl* c = journaling_trans();
    if (c) {
        queue_notice(auth_txn(c), pack_notice(&c->mem, change, db, id, role_or_object, object_type, bits, name));
        return;
    }
    // Not inside a transaction that can still roll back: the change stands.
    struct Owned {
        PendingNotice* n;
        ~Owned() { mc_free(n); }
    } owned{pack_notice(curr_mem(), change, db, id, role_or_object, object_type, bits, name)};
    send_notice(db, owned.n->bytes, owned.n->len);
}

void on_auth_notify(const AuthNot* not_bytes, int len) {
    if (!not_bytes || len < AUTH_NOT_HEAD) return;
    // Read by bytes: the value arrives unaligned from the wire.
    const auto* p = reinterpret_cast<const uint8_t*>(not_bytes);
    const int db = int(get_u32le(p));
    const int id = int(get_u32le(p + 4));
    const int other = int(get_u32le(p + 8));
    const auto type = static_cast<signed char>(p[12]);
    const int change = get_u16le(p + 14);
    const uint64_t bits = get_u64le(p + 16);
    // The name, when sent, must end inside the notice.
    const char* name = nullptr;
    if (len > AUTH_NOT_HEAD && memchr(p + AUTH_NOT_HEAD, 0, size_t(len - AUTH_NOT_HEAD)))
        name = reinterpret_cast<const char*>(p + AUTH_NOT_HEAD);
    switch (change) {
    case 1:
        if (name) cache_add_user(db, name, nullptr, other, 0, nullptr, 0, nullptr, nullptr, true);
        break;
    case 2: cache_join_role(db, id, other); break;
    case 3:
        // The dropping node deleted the rows; this node's cached rules of the id go too.
        cache_remove_user_audit(db, id);
        if (name) cache_del_user(db, name, nullptr, true);
        break;
    case 4: cache_disjoin_role(db, id, other); break;
    case 5: cache_add_auth(db, id, other, type, int64_t(bits)); break;
    case 6: cache_revoke_auth(db, id, other, type, int64_t(bits)); break;
    case 7:
        if (name) {
            cache_del_user(db, name, nullptr, false);
            cache_del_schema(db, name);
        }
        break;
    default: return;
    }
    cata_note_change();
}

void install_grant_ops() {
    static TableDropOps drops;
    drops = *table_drop_ops;
    drops.remove_acls = remove_acls_op;
    table_drop_ops = &drops;
    static TableChgOps chg;
    chg = *table_chg_ops;
    chg.acl_chg_obj_owner = acl_chg_owner_op;
    table_chg_ops = &chg;
    static DdlNotifyOps notices;
    notices = *ddl_notify_ops;
    notices.on_auth_notify = on_auth_notify_op;
    ddl_notify_ops = &notices;
}
