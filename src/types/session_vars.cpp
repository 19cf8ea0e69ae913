// session_vars.cpp: the session's variable list and its context entries. A variable's
// name matches only a name of the same length: a shorter name that is a prefix of a
// variable's name is another variable.
// Design: net/README.md.
#include "types/session_vars.h"

#include <string.h>

#include "core/base/memctx.h"
#include "core/session.h"
#include "core/base/utils.h"
#include "core/containers/list.h"
#include "types/obj_cell_ops.h"

namespace {

// The stored name ends in a NUL, while the asked name is n bytes that need no terminator. Only the
// letters a to z are folded, so bytes outside ASCII must match exactly.
bool same_name(const char* stored, const char* name, int n) {
    for (int i = 0; i < n; i++) {
        unsigned char a = static_cast<unsigned char>(stored[i]), b = static_cast<unsigned char>(name[i]);
        // The stored name ended first; stopping here keeps the loop from reading past its
        // terminator.
        if (!a) return false;
        if (a >= 'a' && a <= 'z') a -= 32;
        if (b >= 'a' && b <= 'z') b -= 32;
        if (a != b) return false;
    }
    // All n bytes matched, so the stored name must end here too: stored "AB" asked as "A" with n =
    // 1 finds 'B' and is refused.
    return stored[n] == 0;
}

// A text buffer takes precedence; an object is freed only when the cell is marked both as an
// object and as its owner, so a borrowed object is left alone. The reset keeps no released pointer
// in the cell.
void free_value(OMVar* v) {
    if (v->own_buf) mc_free(v->own_buf);
    else if ((v->len_word & VAR_OBJECT) && (v->buf_word & VAR_OWNS_OBJ) && v->val.ptr)
        obj_cell_ops->free(static_cast<PlsObj*>(v->val.ptr));
    *v = OMVar{};
}

}  // namespace

SessVar* get_session_var(DBC* dbc, const char* name, int name_len, char) {
    for (SessVar* v = dbc->vars; v; v = v->next)
        if (same_name(v->name, name, name_len)) return v;
    return nullptr;
}

// Either way the caller gets a variable with kind 0 and an empty value. Looking the name up first
// keeps names unique in the list, which the deletion relies on when it stops at the first match.
SessVar* create_session_var(DBC* dbc, const char* name, int name_len) {
    if (SessVar* v = get_session_var(dbc, name, name_len, 0)) {
        // reassigned: the old value (text buffer or object) goes before the new one comes
        v->kind = 0;
        free_value(&v->value);
        return v;
    }
    auto* v = static_cast<SessVar*>(mc_alloc0(dbc->heap, sizeof(SessVar)));
    // The buffer comes zeroed and is longer than the name, so the copy is terminated without
    // writing a NUL.
    auto* copy = static_cast<char*>(mc_alloc0(dbc->heap, size_t(name_len) + 2));
    memcpy(copy, name, size_t(name_len));
    v->name = copy;
    v->next = dbc->vars;
    dbc->vars = v;
    return v;
}

// A variable just made or emptied by create_session_var has kind 0 until its caller fills it, and
// so falls to the default.
const char* get_session_var_type(DBC* dbc, const char* name, int name_len) {
    SessVar* v = get_session_var(dbc, name, name_len, 0);
    if (!v) return nullptr;
    switch (v->kind) {
    case 'I': return "INTEGER";
    case 'F': return "FLOAT";
    case 'R': return "DOUBLE";
    case 'S': return "STRING";
    default: return nullptr;
    }
}

int del_session_var(DBC* dbc, const char* name, int name_len) {
    // Walking the address of each link lets the head and a middle entry be unlinked by the same
    // assignment.
    for (SessVar** at = &dbc->vars; *at; at = &(*at)->next) {
        SessVar* v = *at;
        if (!same_name(v->name, name, name_len)) continue;
        *at = v->next;
        free_value(&v->value);
        mc_free(v->name);
        mc_free(v);
        return 1;
    }
    return 0;
}

void note_seq_val(DBC* session, int db, int seq_id, int64_t value) {
    if (!session || !session->heap) return;
    for (SeqLastVal* v = session->seq_vals; v; v = v->next)
        if (v->db_id == db && v->seq_id == seq_id) {
            v->value = value;
            return;
        }
    auto* v = static_cast<SeqLastVal*>(mc_alloc0(session->heap, sizeof(SeqLastVal)));
    v->db_id = db;
    v->seq_id = seq_id;
    v->value = value;
    v->next = session->seq_vals;
    session->seq_vals = v;
}

// On false, *value is left untouched.
bool find_seq_val(DBC* session, int db, int seq_id, int64_t* value) {
    if (!session) return false;
    for (SeqLastVal* v = session->seq_vals; v; v = v->next)
        if (v->db_id == db && v->seq_id == seq_id) {
            *value = v->value;
            return true;
        }
    return false;
}

void del_all_session_var(DBC* dbc) {
    SessVar* v = dbc->vars;
    // The list is detached before anything is freed, so the session never points at a released
    // entry.
    dbc->vars = nullptr;
    while (v) {
        SessVar* next = v->next;
        free_value(&v->value);
        mc_free(v->name);
        mc_free(v);
        v = next;
    }
}

SessionContext* get_session_context(DBC* session, const char* name_space, const char* attribute) {
    if (!session || !name_space || !attribute) return nullptr;
    foreach (c, session->contexts) {
        SessionContext* e = static_cast<SessionContext*>(lfirst(c));
        if (astricmp(e->name_space, name_space) == 0 && astricmp(e->attribute, attribute) == 0) return e;
    }
    return nullptr;
}

// A null value does not remove the entry: get_session_context still finds it, with a null value.
void set_session_context(DBC* session, const char* name_space, const char* attribute, const char* value) {
    if (SessionContext* e = get_session_context(session, name_space, attribute)) {
        if (e->value) mc_free(e->value);
        e->value = value ? mc_strdup(session->heap, value) : nullptr;
        return;
    }
    auto* e = static_cast<SessionContext*>(mc_alloc0(session->heap, sizeof(SessionContext)));
    e->name_space = mc_strdup(session->heap, name_space);
    e->attribute = mc_strdup(session->heap, attribute);
    e->value = value ? mc_strdup(session->heap, value) : nullptr;
    // newest first; the list cell lives in the session's memory like the entry
    session->contexts = mc_lcons(session->heap, e, session->contexts);
}
