// sysfn_session.cpp: system functions that work on the current session: the session
// variables (SET_/GET_ S, I, F, D VAR, CLR_VARS) and messages to the client (SEND_MSG).
// Without a session the variable functions
// give false / NULL and SEND_MSG false: nothing is reported as done that was not.
// Design: types/sysfn/README.md.
#include <string.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/session.h"
#include "types/session_vars.h"
#include "registry_routines.h"
#include "types/composite/composite.h"
#include "types/type_util.h"

namespace {

DBC* cur_session() {
    Thd* t = _curr_thd;
    return t ? t->session : nullptr;
}

const char* text_of(const OMVar* v) { return static_cast<const char*>(var_data(v)); }

// Drops what the variable's value owns apart from its text buffer, which is kept for
// the next text.
void drop_owned_object(OMVar* v) {
    if ((v->len_word & VAR_OBJECT) && (v->buf_word & VAR_OWNS_OBJ) && v->val.ptr)
        free_obj(static_cast<PlsObj*>(v->val.ptr));
    v->buf_word &= ~VAR_OWNS_OBJ;
}

// The bytes a variable holds in the session's memory: its entry, name and value.
uint64_t var_bytes(uint64_t name_len, const OMVar* v, char kind) {
    uint64_t n = sizeof(SessVar) + name_len + 2;
    if (kind == 'S' && !var_is_null(v)) n += var_len(v) + 2;
    return n;
}

// A session's variables are bounded by "max_session_var_mem": a value that would pass it
// is refused before anything changes, and the session goes on with what it had.
void check_var_room(DBC* s, const char* name, int name_len, const OMVar* value, char kind) {
    uint64_t limit = uint64_t(g_max_session_var_mem) << 20;
    uint64_t total = var_bytes(uint64_t(name_len), value, kind);
    SessVar* old = get_session_var(s, name, name_len, 0);
    for (SessVar* v = s->vars; v; v = v->next)
        if (v != old) total += var_bytes(strlen(v->name), &v->value, v->kind);
    if (total > limit) om_raise(ERR_LVL_ERROR, ERR_SESSION_MEM, int(g_max_session_var_mem));
}

// SET_xVAR: the entry of that name takes the kind and the value; the value outlives the
// statement (texts and objects are copied into the session's memory).
void set_var(OMVar* args, OMVar* res, char kind) {
    DBC* s = cur_session();
    if (var_is_null(&args[0]) || !s || !s->heap) {
        var_set_bool(res, 0);
        return;
    }
    check_var_room(s, text_of(&args[0]), int(var_len(&args[0])), &args[1], kind);
    SessVar* e = create_session_var(s, text_of(&args[0]), int(var_len(&args[0])));
    e->kind = kind;
    OMVar* to = &e->value;
    const OMVar* from = &args[1];
    drop_owned_object(to);
    if (kind != 'S' || var_is_null(from)) {
        to->len_word = from->len_word & ~VAR_OBJECT;
        to->val = from->val;
        if (kind == 'S') to->len_word = from->len_word & VAR_RESERVED30;  // a NULL text
    } else if (from->len_word & VAR_OBJECT) {
        to->val.ptr = clone_obj(s->heap, static_cast<PlsObj*>(from->val.ptr), int(var_len(from)));
        to->len_word = from->len_word;
        to->buf_word |= VAR_OWNS_OBJ;
    } else {
        // Texts keep two zero bytes after them, so inline only up to 6 bytes.
        uint32_t n = var_len(from);
        uint32_t keep = from->len_word & VAR_RESERVED30;
        if (n + 2 <= 8) {
            uint8_t tmp[8] = {0};
            memcpy(tmp, var_data(from), n);
            memcpy(to->val.b, tmp, 8);
            to->len_word = keep | VAR_NOTNULL | n;
        } else {
            // the capacity shares its word with flag bits: it never grows past its field
            uint32_t need = n + 2;
            if (need > VAR_CAP_MASK) om_raise(ERR_LVL_ERROR, ERR_STRING_TOO_LONG);
            if (!to->own_buf) {
                to->own_buf = mc_alloc(s->heap, need);
                to->buf_word = (to->buf_word & ~VAR_CAP_MASK) | need;
            } else if (var_cap(to) < need) {
                uint32_t grown = need <= VAR_CAP_MASK / 2 ? need * 2 : need;
                to->own_buf = mc_realloc(s->heap, to->own_buf, grown);
                to->buf_word = (to->buf_word & ~VAR_CAP_MASK) | grown;
            }
            auto* b = static_cast<uint8_t*>(to->own_buf);
            memcpy(b, var_data(from), n);
            b[n] = b[n + 1] = 0;
            to->val.ptr = b;
            to->len_word = keep | VAR_NOTNULL | VAR_INDIRECT | n;
        }
    }
    var_set_bool(res, 1);
}

// GET_xVAR: a copy of the entry's value, so that a CLR_VARS or SET_xVAR later in the same
// statement cannot pull it away. A variable set by another kind's SET function gives NULL:
// its bytes are no value of this function's type.
void get_var(OMVar* args, OMVar* res, char kind) {
    DBC* s = cur_session();
    SessVar* e = nullptr;
    if (!var_is_null(&args[0]) && s) e = get_session_var(s, text_of(&args[0]), int(var_len(&args[0])), kind);
    if (!e) {
        if (kind == 'S') SetStr(res, "", 0);
        else var_set_null(res);
        return;
    }
    const OMVar* v = &e->value;
    if (e->kind != kind || var_is_null(v)) {
        var_set_null(res);
    } else if (v->len_word & VAR_OBJECT) {
        var_set_null(res);
        res->val.ptr = clone_obj(curr_mem(), static_cast<PlsObj*>(v->val.ptr), int(var_len(v)));
        res->len_word = v->len_word;
        res->buf_word |= VAR_OWNS_OBJ;
    } else if (kind == 'S') {
        SetStr(res, text_of(v), var_len(v));
    } else {
        var_set_fixed(res, var_len(v));
        res->val = v->val;
    }
}

}  // namespace

void set_svar(OMVar* args, OMVar* res) { set_var(args, res, 'S'); }
void set_ivar(OMVar* args, OMVar* res) { set_var(args, res, 'I'); }
void set_fvar(OMVar* args, OMVar* res) { set_var(args, res, 'F'); }
void set_dvar(OMVar* args, OMVar* res) { set_var(args, res, 'R'); }
void get_svar(OMVar* args, OMVar* res) { get_var(args, res, 'S'); }
void get_ivar(OMVar* args, OMVar* res) { get_var(args, res, 'I'); }
void get_fvar(OMVar* args, OMVar* res) { get_var(args, res, 'F'); }
void get_dvar(OMVar* args, OMVar* res) { get_var(args, res, 'R'); }

void bldin_clr_vars(OMVar*, OMVar* res) {
    if (DBC* s = cur_session()) del_all_session_var(s);
    var_set_bool(res, 1);
}

// SEND_MSG: 'M', a big-endian u32 length and the text in the client's character set,
// then a flush; NULL sends "NULL".
void send_msg(OMVar* args, OMVar* res) {
    DBC* s = cur_session();
    if (!s || !s->ops) {
        var_set_bool(res, 0);
        return;
    }
    const char* p = "NULL";
    int n = 4;
    if (!var_is_null(&args[0])) {
        p = text_of(&args[0]);
        n = int(var_len(&args[0]));
        CharSet* from = lob_cur_cs();
        CharSet* to = s->client_charset ? s->client_charset : from;
        if (from != to) p = strconv(curr_mem(), from, to, p, n, &n);
    }
    bool ok = dbc_send(s, "M", 1) >= 0 && dbc_send_lv(s, p, uint32_t(n)) >= 0 && s->ops->flush(s) >= 0;
    var_set_bool(res, ok);
}
