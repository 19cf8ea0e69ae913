// null_dbc.cpp: internal sessions. Their read and set_state operations do not exist for
// such a session; calling them fails with ERR_NO_SUPPORT rather than through a null pointer.
#include "net/null_dbc.h"

#include <stdio.h>
#include <string.h>

#include "core/base/error.h"
#include "core/threads/maint_thds.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/settings.h"
#include "net/session_mgr.h"
#include "txn/trans.h"
#include "types/charset.h"

namespace {
constexpr uint32_t NULL_HEAP_CHUNK = 2048;

int null_read(DBC*, void*, int) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}
// Reports all n bytes as sent although they are dropped, so a caller that compares the count with
// what it passed sees success.
int null_send(DBC*, const void*, int n) { return n; }
void null_set_state(DBC*, int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
// Answering 0 keeps callers that poll before reading, such as send_cursor in out_params.cpp, from
// reaching null_read, which raises.
int null_test_in(DBC*) { return 0; }
int null_flush(DBC*) { return 0; }
void null_close(DBC*) {}

// The initialisers are positional, so their order must stay that of the members of DBCOps.
const DBCOps null_ops = {null_read, null_send, null_set_state, null_test_in, null_flush, null_close};

void prepare(DBC* d) {
    d->sess_type = DBC_INTERNAL;
    d->ops = &null_ops;
    d->trust = 1;
    d->alive = 1;
    d->iso_level = 1;
    // A null setting becomes an empty name, and a longer one is cut to the field; the character
    // set is then loaded by this copy.
    snprintf(d->charset_name, sizeof d->charset_name, "%s", g_client_encoding ? g_client_encoding : "");
    d->client_charset = load_charset(d->charset_name);
    snprintf(d->timezone_name, sizeof d->timezone_name, "%s", g_def_timezone ? g_def_timezone : "");
    snprintf(d->time_zone, sizeof d->time_zone, "%s", d->timezone_name);
    snprintf(d->time_format, sizeof d->time_format, "%s", g_def_time_format ? g_def_time_format : "");
    d->last_time = int64_t(sys_time);
    for (int i = 0; i < 7; i++) d->quota[i] = -1;
    for (int i = 7; i < 14; i++) d->quota[i] = 0;
}
}  // namespace

DBC* new_null_dbc(MemCtx* ctx) {
    MemCtx* parent = ctx ? ctx : static_cast<MemCtx*>(net_mem);
    if (!parent) parent = g_mem;  // before the session manager has made net_mem
    // The zeroed record leaves heap null until it is created, which the cleanup below relies on.
    auto* d = static_cast<DBC*>(mc_alloc0(parent, sizeof(DBC)));
    try {
        d->heap = create_bin_mem(parent, NULL_HEAP_CHUNK, false);
        // Taken last inside the try: if this raises there is no transaction block to return, only
        // the heap and the record to undo.
        d->trans = take_trans_ctl();
    } catch (const OMEx&) {
        if (d->heap) destroy_mem_ctx(d->heap);
        mc_free(d);
        throw;
    }
    prepare(d);
    return d;
}

void free_null_dbc(DBC* d) {
    if (!d) return;
    if (d->trans) return_trans_ctl(d->trans);
    d->trans = nullptr;
    if (d->heap) destroy_mem_ctx(d->heap);
    // The record goes last because trans and heap are read from it.
    mc_free(d);
}
