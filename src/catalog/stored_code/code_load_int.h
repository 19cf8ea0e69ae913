// code_load_int.h: what the loaders of stored code (routines, packages) share: the
// catalog-case name rule, their rows by (schema, name) and by id, the queued parse
// errors set aside while a stored text compiles, and the database's loader lock under
// which the cache is looked at again before a load. Private to the catalog.
#pragma once
#include <stdint.h>
#include <string.h>
#include <strings.h>

#include "catalog/systables/cscan.h"
#include "catalog/tables/table_open.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "storage/table/table.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "types/value.h"

// A text of the catalog's memory, freed when the scope ends.
struct FreeText {
    char* p;
    ~FreeText() {
        if (p) mc_free(p);
    }
};

// Names compare under the catalog-case rule; a missing name equals nothing.
inline bool code_name_eq(const char* a, const char* b) {
    if (!a || !b) return false;
    return g_cata_caps ? strcasecmp(a, b) == 0 : strcmp(a, b) == 0;
}

// The row of (schema, name) in a stored-code table, keyed by its name column and
// SCHEMA_ID (the order of its index and of every writer).
struct CodeNameScan {
    OMVar name_key{};
    OMVar schema_key;
    CScan scan;
    CodeNameScan(int db, Table* systab, const char* name_col, int schema, const char* name, bool for_update)
        : schema_key(cata_i4_key(schema)), scan(db, systab, name_col, key(name_key, name), for_update) {
        scan.add_key("SCHEMA_ID", &schema_key);
    }
    ~CodeNameScan() { var_clear(&name_key); }
    CodeNameScan(const CodeNameScan&) = delete;
    CodeNameScan& operator=(const CodeNameScan&) = delete;
    bool first() { return scan.begin() && scan.next(); }

private:
    static OMVar* key(OMVar& k, const char* s) {
        var_set_bytes(&k, s ? s : "", uint32_t(s ? strlen(s) : 0));
        return &k;
    }
};

// The row of an object id in a stored-code table.
struct CodeIdScan {
    OMVar id_key;
    CScan scan;
    CodeIdScan(int db, Table* systab, const char* id_col, int id, bool for_update)
        : id_key(cata_i4_key(id)), scan(db, systab, id_col, &id_key, for_update) {}
    bool first() { return scan.begin() && scan.next(); }
};

// Whether this thread is loading the object (its own code finds it half built).
inline bool on_loading_list(const OMDBObj* h) { return _curr_thd && member(h, _curr_thd->opening); }

// The thread's queued parse errors, set aside while a stored text compiles and put back
// however it ends.
struct ParseErrScope {
    Thd* t;
    ParseErr* saved;
    ParseErrScope() : t(_curr_thd), saved(t->parse_errs) { t->parse_errs = nullptr; }
    ~ParseErrScope() { t->parse_errs = saved; }
    ParseErrScope(const ParseErrScope&) = delete;
    ParseErrScope& operator=(const ParseErrScope&) = delete;
};

// Runs load(fresh) under the database's loader lock. A lock this transaction already
// held (a load nested in another) is kept and fresh is false; a fresh one is released
// here, and by the command-failure callback when the command fails first.
template <class Load>
auto under_loader_lock(int db, Load load) -> decltype(load(true)) {
    const uint64_t ll = (uint64_t(0x12) << 56) | uint32_t(db);
    const bool fresh = lock(ll, LOCK_X, -1) != LOCK_HELD;
    if (fresh) {
        auto* k = static_cast<uint64_t*>(mc_alloc(&_curr_thd->trans->mem, sizeof(uint64_t)));
        *k = ll;
        on_cmd_err(delay_unlock, k);
    }
    try {
        auto r = load(fresh);
        if (fresh) unlock(ll, LOCK_X);
        return r;
    } catch (...) {
        if (fresh) unlock(ll, LOCK_X);
        throw;
    }
}
