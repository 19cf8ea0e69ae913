// call_worker.h: what a worker serving another node's call needs around the work: the
// caller's character set, which the request carries (its own transaction: bind_worker_trans).
#pragma once
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "txn/trans.h"
#include "types/charset.h"

// The calling thread's character set as a request carries it: its 1-based place in the
// table, 0 when the thread has none.
inline int32_t call_charset_id() {
    Thd* t = _curr_thd;
    return t && t->client_charset ? int32_t(t->client_charset->position) : 0;
}

// Makes the caller's character set (its 1-based place in the table) the worker's for one
// request, so that keys compare under the caller's collation, and puts the worker's own
// back at the end. 0 keeps the worker's (a caller that has none); a number that names no
// entry is refused (ERR_RPC_PARAM_BAD), never used as an index.
struct CallCharsetScope {
    Thd* t;
    CharSet* saved;
    explicit CallCharsetScope(int64_t id) : t(_curr_thd), saved(t ? t->client_charset : nullptr) {
        if (id < 0 || id > SYS_CHARSET_COUNT || (id > 0 && !sys_charsets[id - 1]))
            om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
        if (t && id > 0) t->client_charset = sys_charsets[id - 1];
    }
    ~CallCharsetScope() {
        if (t) t->client_charset = saved;
    }
};
