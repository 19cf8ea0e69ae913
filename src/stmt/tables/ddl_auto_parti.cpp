// ddl_auto_parti.cpp: interval partitions added when a row's key lies past the last bound
// of a table with automatic partitioning. Each addition appends one range partition,
// the first one of the table's interval grid (from the last bound, in steps of the span)
// whose bound lies above the key: existing partitions keep their numbers, so routing,
// the slots queued by transactions and every index part stay valid, and the range list
// stays ordered and gapless. Design: stmt/tables/DESIGN-tables.md ("Interval partitions").
#include <string.h>

#include <string>

#include "catalog/cache/ddl_notify.h"
#include "catalog/cache/listeners.h"
#include "catalog/tables/partition.h"
#include "catalog/tables/table_load.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "stmt/ddl/ddl.h"
#include "stmt/tables/ddl_index_int.h"
#include "stmt/tables/ddl_parti.h"
#include "storage/table/table.h"
#include "storage/table/table_row_seam.h"
#include "txn/lock/lock.h"
#include "types/datetime/calendar.h"
#include "types/datetime/date_types.h"
#include "types/value.h"

namespace {

constexpr int PARTI_RANGE = 1;
constexpr int UNIT_YEAR = 1, UNIT_MONTH = 2, UNIT_DAY = 3, UNIT_HOUR = 4;
constexpr int64_t US_PER_HOUR = 3600LL * 1000000LL, US_PER_DAY = 24 * US_PER_HOUR;
constexpr int MAX_YEAR = 9999;

uint64_t auto_parti_lock(const Table* t) {
    return 0xC000000000000000ull | uint64_t(uint32_t(t->hdr.db_id)) << 32 | uint32_t(t->hdr.obj_id);
}

int64_t cell_int(const OMVar* v, bool wide) {
    if (wide) {
        int64_t x = 0;
        memcpy(&x, var_data(v), var_len(v) < 8 ? var_len(v) : 8);
        return x;
    }
    int32_t x = 0;
    memcpy(&x, var_data(v), var_len(v) < 4 ? var_len(v) : 4);
    return x;
}

// base moved by months, the day kept but never past the month's end; false past year 9999.
bool add_months(int64_t base, bool wide, int64_t months, int64_t* out) {
    tagDateTime tm{};
    if (wide) dt2tm(base, &tm);
    else date2tm(int32_t(base), &tm);
    int64_t m = int64_t(tm.year) * 12 + (tm.month - 1) + months;
    if (m / 12 > MAX_YEAR) return false;
    tagDateTime first{};
    first.year = int32_t(m / 12);
    first.month = int32_t(m % 12) + 1;
    first.day = 1;
    tagDateTime next = first;
    if (++next.month > 12) {
        next.month = 1;
        next.year++;
    }
    int last = int(tm2date(&next) - tm2date(&first));
    first.day = tm.day < last ? tm.day : last;
    int64_t days = tm2date(&first);
    *out = wide ? days * US_PER_DAY + int64_t(tm.day_secs) * 1000000 + tm.micros : days;
    return true;
}

// The first bound of the grid from last (in span units of the table's type) above key.
bool next_bound(const Table* t, int64_t last, int64_t key, bool wide, int64_t* bound) {
    const int64_t span = t->auto_parti_span > 0 ? t->auto_parti_span : 1;
    switch (t->auto_parti_type) {
    case UNIT_YEAR:
    case UNIT_MONTH: {
        const int64_t step = t->auto_parti_type == UNIT_YEAR ? span * 12 : span;
        tagDateTime a{}, b{};
        if (wide) {
            dt2tm(last, &a);
            dt2tm(key, &b);
        } else {
            date2tm(int32_t(last), &a);
            date2tm(int32_t(key), &b);
        }
        int64_t apart = (int64_t(b.year) * 12 + b.month) - (int64_t(a.year) * 12 + a.month);
        int64_t k = apart / step > 1 ? apart / step : 1;
        for (;; k++) {
            if (!add_months(last, wide, k * step, bound)) return false;
            if (*bound > key) return true;
        }
    }
    case UNIT_DAY:
    case UNIT_HOUR: {
        // a DATE key takes no span of hours (refused when the table is made)
        if (!wide && t->auto_parti_type == UNIT_HOUR) return false;
        const int64_t step = !wide ? span : span * (t->auto_parti_type == UNIT_DAY ? US_PER_DAY : US_PER_HOUR);
        tagDateTime end{};
        end.year = MAX_YEAR;
        end.month = 12;
        end.day = 31;
        const int64_t end_days = tm2date(&end);
        const int64_t top = wide ? (end_days + 1) * US_PER_DAY - 1 : end_days;
        const int64_t k = (key - last) / step + 1;
        if (k > (top - last) / step) return false;
        *bound = last + k * step;
        return true;
    }
    default: return false;
    }
}

// A partition name the table does not use yet: SYS_P<n> from its partition count on.
std::string free_parti_name(const Table* t) {
    for (int n = t->parti_num;; n++) {
        std::string name = "SYS_P" + std::to_string(n);
        bool used = false;
        for (int p = 0; t->parti_names && p < t->parti_num && !used; p++)
            used = t->parti_names[p] && ddl_name_eq(t->parti_names[p], name.c_str());
        if (!used) return name;
    }
}

// Under the exclusive automatic-partition lock: partitions another session or node
// committed meanwhile join the descriptor first, then the key's partition is added
// unless one of them holds it. *made tells whether this call committed one.
bool add_locked(Table* t, const OMVar* key, bool* made) {
    append_table_partis(t);
    if (t->parti_num < 1 || !t->parti_bounds) return false;
    const OMVar* last = t->parti_bounds[t->parti_num - 1];
    if (!last || var_is_null(&last[0])) return false;  // a MAXVALUES partition holds every key
    const bool wide = t->fields[t->parti_keys[0]].type->type_id == TYPE_DT;
    int64_t top = cell_int(&last[0], wide), k = cell_int(key, wide);
    if (k < top) return true;
    int64_t bound = 0;
    if (!next_bound(t, top, k, wide, &bound)) return false;
    char text[DATE_TEXT_BUF];
    if (wide) dt2str(bound, text);
    else date2str(int32_t(bound), text);
    std::string quoted = std::string("'") + text + "'";
    const std::string name = free_parti_name(t);
    // the rows and stores stay whatever becomes of the statement that needed them
    run_committed_apart([&] { add_parti_rows(t, t->parti_num, name.c_str(), quoted.c_str()); });
    *made = true;
    return append_table_partis(t) > 0;
}

bool add_interval_parti(Table* t, const OMVar* key) {
    if (!t->auto_parti_type || t->parti_type != PARTI_RANGE || t->parti_key_num != 1 || !key || var_is_null(key))
        return false;
    const TType* ty = t->fields[t->parti_keys[0]].type;
    if (!ty || (ty->type_id != TYPE_DATE && ty->type_id != TYPE_DT)) return false;
    // A table being rebuilt or compiled has no committed rows of its own to add to.
    if (t->row_transfer || t->transient) return false;
    const uint64_t lk = auto_parti_lock(t);
    glock(lk, LOCK_X, -1);
    bool added = false;
    try {
        bool made = false;
        added = add_locked(t, key, &made);
        // Every other live node takes the partition into its cached descriptor before the
        // lock goes and before this row is stored, so no statement anywhere that starts
        // after this one commits misses it. This hold keeps the receivers' readers out
        // while they append; a lock of their own would wait on this transaction, which
        // waits for their answers.
        if (made) (void)ddl_notify_all(t->hdr.db_id, t->hdr.obj_id, DDL_APPEND_PARTIS, t->parti_num, nullptr);
    } catch (...) {
        gunlock(lk, LOCK_X);
        throw;
    }
    gunlock(lk, LOCK_X);
    return added;
}

}  // namespace

void install_auto_parti() {
    static const AutoPartiOps ops = {add_interval_parti};
    auto_parti_ops = &ops;
}
