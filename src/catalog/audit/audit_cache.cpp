// audit_cache.cpp: the cache of audit rules (partitions of hash chains in catalog memory), the
// rule test of every audited operation, and the loads and notices that fill and empty it. A
// cache call holds at most one partition mutex at a time and never raises while holding it
// (catalog/policies/DESIGN-audit-policies.md "Audit").
#include <pthread.h>

#include "catalog/audit/audit.h"
#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"

namespace {

constexpr int AUDIT_MAX_PARTS = 256;
constexpr int AUDIT_DEFAULT_PARTS = 32;

struct AuditRule {
    AuditRule* next;
    int32_t db;
    int32_t user;
    int32_t object;
    uint64_t mask;
};

struct AuditPart {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    uint32_t chain_num = 0;
    AuditRule** chains = nullptr;  // zeroed, in cata_mem
};

struct AuditCache {
    int32_t part_num = 0;
    AuditPart parts[AUDIT_MAX_PARTS];
};
AuditCache audit_cache;
pthread_mutex_t audit_init_mutex = PTHREAD_MUTEX_INITIALIZER;

uint32_t rule_hash(int db, int user, int object) {
    return ((uint32_t(db) * 357u) ^ (uint32_t(user) * 8u)) | uint32_t(object);
}

void make_parts(int chains, int parts) {
    if (parts < 1) parts = 1;
    if (parts > AUDIT_MAX_PARTS) parts = AUDIT_MAX_PARTS;
    if (chains < 1) chains = 1;
    for (int i = 0; i < parts; i++) {
        AuditPart& p = audit_cache.parts[i];
        MutexGuard g(&p.mutex);
        p.chains = static_cast<AuditRule**>(mc_alloc0(cata_mem, sizeof(AuditRule*) * size_t(chains)));
        p.chain_num = uint32_t(chains);
    }
    __atomic_store_n(&audit_cache.part_num, parts, __ATOMIC_RELEASE);
}

// A process that never ran init_audit_mgr (a tool, a test) gets the default shape.
int part_num() {
    int n = __atomic_load_n(&audit_cache.part_num, __ATOMIC_ACQUIRE);
    if (n > 0) return n;
    MutexGuard g(&audit_init_mutex);
    if (audit_cache.part_num == 0) make_parts(1024 / AUDIT_DEFAULT_PARTS, AUDIT_DEFAULT_PARTS);
    return audit_cache.part_num;
}

// The partition of a key and the chain head inside it (the caller holds the mutex).
AuditPart& part_of(uint32_t h) { return audit_cache.parts[h % uint32_t(part_num())]; }
AuditRule** chain_of(AuditPart& p, uint32_t h) { return &p.chains[h % p.chain_num]; }

AuditRule** find_link(AuditRule** head, int db, int user, int object) {
    for (AuditRule** l = head; *l; l = &(*l)->next)
        if ((*l)->db == db && (*l)->user == user && (*l)->object == object) return l;
    return nullptr;
}

// The condition of option in the rule's mask, 0 without a rule.
int rule_condition(int db, int user, int object, unsigned shift) {
    uint32_t h = rule_hash(db, user, object);
    AuditPart& p = part_of(h);
    MutexGuard g(&p.mutex);
    AuditRule** l = find_link(chain_of(p, h), db, user, object);
    return l ? int(((*l)->mask >> shift) & 3u) : 0;
}

bool is_object_option(int64_t option) {
    return option == AUDIT_OPT_INSERT || option == AUDIT_OPT_UPDATE || option == AUDIT_OPT_DELETE ||
           option == AUDIT_OPT_SELECT || option == AUDIT_OPT_EXECUTE;
}

// Removes from the cache each rule the rows of db matching col = v still name.
void remove_rows_from_cache(int db, const char* col, int v) {
    Table* t = sys_tables[SYSTAB_AUDIT_DEFS];
    OMVar k = cata_i4_key(v);
    CScan s(db, t, col, &k, false);
    if (!s.begin()) return;
    while (s.next())
        cache_remove_audit(db, get_field_i4(&s, "USER_ID"), get_field_i4(&s, "OBJ_ID"),
                           uint64_t(get_field_i8(&s, "AUDIT_MASK")));
}

// Unlinks the matching rules partition by partition, freeing them outside the mutex.
template <class Pred>
void remove_matching(Pred match) {
    int n = part_num();
    for (int i = 0; i < n; i++) {
        AuditPart& p = audit_cache.parts[i];
        AuditRule* gone = nullptr;
        {
            MutexGuard g(&p.mutex);
            for (uint32_t c = 0; c < p.chain_num; c++)
                for (AuditRule** l = &p.chains[c]; *l;) {
                    if (!match(*l)) {
                        l = &(*l)->next;
                        continue;
                    }
                    AuditRule* r = *l;
                    *l = r->next;
                    r->next = gone;
                    gone = r;
                }
        }
        while (gone) {
            AuditRule* r = gone;
            gone = r->next;
            mc_free(r);
        }
    }
}

}  // namespace

void init_audit_mgr(int chains, int parts) {
    MutexGuard g(&audit_init_mutex);
    // A second call (tests) starts from an empty cache.
    for (int i = 0; i < audit_cache.part_num; i++) {
        AuditPart& p = audit_cache.parts[i];
        MutexGuard pg(&p.mutex);
        for (uint32_t c = 0; c < p.chain_num; c++)
            while (AuditRule* r = p.chains[c]) {
                p.chains[c] = r->next;
                mc_free(r);
            }
        mc_free(p.chains);
        p.chains = nullptr;
        p.chain_num = 0;
    }
    audit_cache.part_num = 0;
    make_parts(chains, parts);
}

uint64_t audit_mask_of(uint64_t options, int condition) {
    uint64_t m = 0;
    for (int k = 0; k < 32; k++)
        if (options & (uint64_t(1) << k)) m += uint64_t(condition & 3) << (2 * k);
    return m;
}

void cache_add_audit(int db, int user, int object, uint64_t mask) {
    uint32_t h = rule_hash(db, user, object);
    AuditPart& p = part_of(h);
    // Allocated before the mutex: an allocation failure raises, and nothing raises under it.
    auto* fresh = static_cast<AuditRule*>(mc_alloc0(cata_mem, sizeof(AuditRule)));
    {
        MutexGuard g(&p.mutex);
        AuditRule** head = chain_of(p, h);
        if (AuditRule** l = find_link(head, db, user, object)) {
            (*l)->mask |= mask;
        } else {
            *fresh = AuditRule{*head, db, user, object, mask};
            *head = fresh;
            fresh = nullptr;
        }
    }
    if (fresh) mc_free(fresh);
}

void cache_remove_audit(int db, int user, int object, uint64_t mask) {
    uint32_t h = rule_hash(db, user, object);
    AuditPart& p = part_of(h);
    AuditRule* gone = nullptr;
    {
        MutexGuard g(&p.mutex);
        AuditRule** l = find_link(chain_of(p, h), db, user, object);
        if (!l) return;
        (*l)->mask &= ~mask;
        if ((*l)->mask == 0) {
            gone = *l;
            *l = gone->next;
        }
    }
    if (gone) mc_free(gone);
}

void cache_remove_db_audit(int db) {
    remove_matching([db](const AuditRule* r) { return r->db == db; });
}

void cache_remove_user_audit(int db, int user) {
    remove_matching([db, user](const AuditRule* r) { return r->db == db && r->user == user; });
}

uint64_t cache_get_audit(int db, int user, int object) {
    uint32_t h = rule_hash(db, user, object);
    AuditPart& p = part_of(h);
    MutexGuard g(&p.mutex);
    AuditRule** l = find_link(chain_of(p, h), db, user, object);
    return l ? (*l)->mask : 0;
}

int find_audit_def(int db, int user, int object, int64_t option) {
    const unsigned shift = unsigned((2 * option) & 63);
    // The first non-zero condition wins; several rules are never combined.
    if (int c = rule_condition(db, 0, 0, shift)) return c;
    if (int c = rule_condition(db, user, 0, shift)) return c;
    if (object == 0 || !is_object_option(option)) return 0;
    if (int c = rule_condition(db, 0, object, shift)) return c;
    return rule_condition(db, user, object, shift);
}

void load_all_audits(int db) {
    Table* t = sys_tables[SYSTAB_AUDIT_DEFS];
    CScan s(db, t, nullptr, nullptr, false);
    if (!s.begin()) return;
    while (s.next())
        cache_add_audit(db, get_field_i4(&s, "USER_ID"), get_field_i4(&s, "OBJ_ID"),
                        uint64_t(get_field_i8(&s, "AUDIT_MASK")));
}

void on_audit_notify(int action, int db, int user, int object, int64_t mask) {
    switch (action) {
    case 50: cache_add_audit(db, user, object, uint64_t(mask)); return;
    case 51: cache_remove_audit(db, user, object, uint64_t(mask)); return;
    case 52:
        if (user != 0) remove_rows_from_cache(db, "USER_ID", user);
        else remove_rows_from_cache(db, "OBJ_ID", object);
        return;
    default: return;
    }
}
