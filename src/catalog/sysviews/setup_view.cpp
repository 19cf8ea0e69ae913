// setup_view.cpp: the settings view's rows and the SHOW answers for settings, made from
// the settings catalogue (g_var). SHOW converts names, access and descriptions to the
// session's character set, the view only descriptions; values and ranges go out as stored.
#include "catalog/sysviews/setup_view.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/settings/setup.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "storage/block/row.h"
#include "types/rows/sysview_row.h"
#include "types/charset.h"
#include "types/show_answer.h"
#include "types/value.h"

// Turns the entries of g_var into client answers and view rows. show_setup answers for one name
// with a value typed by the setting's range, or returns false when find_setup has no entry.
// show_setups sends a row for each entry that has a name and a variable, and append_setup_rows
// packs those same entries, with values and ranges, in the column order of cols_110.
bool show_setup(DBC* session, const char* name) {
    const GlobalVar* e = find_setup(name, false);
    if (!e) return false;
    // Tested before the type, so a secret integer or boolean is masked too.
    if (e->is_secret) send_str_var(session, name, "***");
    else if (e->range.type == GV_INT) send_int_var(session, name, setup_int_value(*e));
    else if (e->range.type == GV_BOOL) send_bool_var(session, name, setup_bool_value(*e));
    else send_str_var(session, name, setup_value_text(*e).c_str());
    return true;
}

namespace {

// A column of a show_setups row: big-endian length, then the bytes (UTF-8 converted to
// the session's character set when asked).
void send_column(DBC* session, const char* text, bool convert) {
    int len = (int)strlen(text);
    char* out = const_cast<char*>(text);
    // strconv writes the converted byte count back to len, which must be the length sent, since
    // conversion can change it.
    if (convert && session->client_charset && session->client_charset != om_charset_utf8_general_ci)
        out = strconv(curr_mem(), om_charset_utf8_general_ci, session->client_charset, text, len, &len);
    dbc_send_lv(session, out, (uint32_t)len);
}

}  // namespace

// Each row is an R byte followed by four columns, whose order is what the client reads. No value
// is sent, so secrets need no masking here.
void show_setups(DBC* session) {
    for (int i = 0; i < GV_ENTRY_NUM; i++) {
        const GlobalVar& e = g_var[i];
        if (!e.name || !e.variable) continue;
        dbc_send(session, "R", 1);
        send_column(session, e.name, true);
        send_column(session, "T", false);
        send_column(session, e.cls != GV_CLASS_NEVER ? "R/W" : "R", true);
        send_column(session, setup_descri(e), true);
    }
}

// Needs a current thread, but that thread may have no session; descriptions then stay in UTF-8.
void append_setup_rows(MemCtx* mem, List** rows) {
    CurrMemScope use(mem);
    Thd* thd = _curr_thd;
    CharSet* to = thd->session ? thd->session->client_charset : nullptr;
    constexpr int N_COLS = 9;  // NODEID VAR_NAME VAR_VALUE ACCESS IS_GLOBAL EFFECT RANGE POSITION DESCRI
    OMVar cells[N_COLS];
    // Gives the cells a defined state for the first setters, and for var_clear when no entry
    // qualifies.
    memset(cells, 0, sizeof cells);
    for (int i = 0; i < GV_ENTRY_NUM; i++) {
        const GlobalVar& e = g_var[i];
        if (!e.name || !e.variable) continue;
        std::string value = e.is_secret ? "***" : setup_value_text(e);
        char range[RANGE_TEXT_SIZE];
        // Each branch must leave a terminated text, because strlen measures range below; any other
        // type yields an empty one.
        if (e.range.type == GV_INT) ival_to_string(&e.range, range);
        else if (e.range.type == GV_BOOL) snprintf(range, sizeof range, "{true,false}");
        else if (e.range.type == GV_STR) sval_to_string(&e, range);
        else range[0] = 0;
        const char* descri = setup_descri(e);
        int descri_len = (int)strlen(descri);
        if (to && to != om_charset_utf8_general_ci)
            descri = strconv(mem, om_charset_utf8_general_ci, to, descri, descri_len, &descri_len);
        sysview::set_int(&cells[0], my_node_id);
        var_set_bytes(&cells[1], e.name, (uint32_t)strlen(e.name));
        var_set_bytes(&cells[2], value.data(), (uint32_t)value.size());
        const char* access = e.cls != GV_CLASS_NEVER ? "R/W" : "R";
        var_set_bytes(&cells[3], access, (uint32_t)strlen(access));
        var_set_bool(&cells[4], 1);
        sysview::set_int(&cells[5], e.cls);
        var_set_bytes(&cells[6], range, (uint32_t)strlen(range));
        sysview::set_int(&cells[7], 1);
        var_set_bytes(&cells[8], descri, (uint32_t)descri_len);
        int len = 0;
        SRow* row = make_srow(cells, N_COLS, len);
        *rows = lappend(*rows, row);
    }
    // The cells are reused from row to row, so one clearing after the loop is enough.
    for (OMVar& c : cells) var_clear(&c);
}
