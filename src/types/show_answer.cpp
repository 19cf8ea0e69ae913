// show_answer.cpp: the SHOW senders. Every single-value answer is 'A', count 1, the
// column (converted name, type number, precision -1, flags 0), then 'R' and the value.
#include "types/show_answer.h"

#include <string.h>

#include "core/base/memctx.h"
#include "core/session.h"
#include "types/charset.h"
#include "types/value.h"

namespace {

// Sends the text converted from UTF-8 to the session's character set, length first.
void send_text(DBC* dbc, const char* text, int len) {
    CharSet* to = dbc->client_charset;
    if (to && to != om_charset_utf8_general_ci && len > 0) {
        int out_len = 0;
        char* out = strconv(curr_mem(), om_charset_utf8_general_ci, to, text, len, &out_len);
        dbc_send_lv(dbc, out, uint32_t(out_len));
        if (out != text) mc_free(out);
        return;
    }
    dbc_send_lv(dbc, text, uint32_t(len));
}

void send_column(DBC* dbc, const char* name, int type, int32_t prec, uint32_t flags = 0) {
    send_text(dbc, name ? name : "", name ? int(strlen(name)) : 0);
    dbc_send_u32be(dbc, uint32_t(type));
    dbc_send_u32be(dbc, uint32_t(prec));
    dbc_send_u32be(dbc, flags);
}

void send_head(DBC* dbc, const char* name, int type) {
    dbc_send(dbc, "A", 1);
    dbc_send_u32be(dbc, 1);
    send_column(dbc, name, type, PREC_NONE);
    dbc_send(dbc, "R", 1);
}

void send_flag(DBC* dbc, bool value) { dbc_send_lv(dbc, value ? "T" : "F", 1); }

// A number through its type's wire writer, as any result column of that type (the
// built-in descriptors exist from the start on).
void send_number(DBC* dbc, TType* type, OMVar* cell) { type->output(cell, dbc); }

void send_number_var(DBC* dbc, const char* name, int type_id, TType* type, OMVar* cell) {
    send_head(dbc, name, type_id);
    send_number(dbc, type, cell);
}

}  // namespace

void send_bool_var(DBC* dbc, const char* name, bool value) {
    send_head(dbc, name, TYPE_BOOL);
    send_flag(dbc, value);
}

void send_int_var(DBC* dbc, const char* name, int32_t value) {
    OMVar cell{};
    var_set_fixed(&cell, 4);
    cell.val.i4 = value;
    send_number_var(dbc, name, TYPE_I4, SysTypeI4, &cell);
}

void send_long_var(DBC* dbc, const char* name, int64_t value) {
    OMVar cell{};
    var_set_i8(&cell, value);
    send_number_var(dbc, name, TYPE_I8, SysTypeI8, &cell);
}

void send_str_var(DBC* dbc, const char* name, const char* text) {
    // The value is converted before anything is sent: a conversion refused (a long text
    // past the statement's memory) then answers with its error alone, not after a head
    // whose value never follows, which left the client waiting.
    int len = text ? int(strlen(text)) : 0;
    CharSet* to = dbc->client_charset;
    const char* out = text ? text : "";
    int out_len = len;
    char* conv = nullptr;
    if (to && to != om_charset_utf8_general_ci && len > 0) {
        conv = strconv(curr_mem(), om_charset_utf8_general_ci, to, text, len, &out_len);
        out = conv;
    }
    send_head(dbc, name, TYPE_CHAR);
    dbc_send_lv(dbc, out, uint32_t(out_len));
    if (conv && conv != text) mc_free(conv);
}

void send_lob_var(DBC* dbc, const char* name, const void* bytes, uint32_t len) {
    send_head(dbc, name, TYPE_BLOB);
    dbc_send_lv(dbc, bytes, len);
}

void send_cursors_info(DBC* dbc, const ShowCursor* cursors, int n) {
    dbc_send(dbc, "A", 1);
    dbc_send_u32be(dbc, 4);
    send_column(dbc, "CURSOR_NAME", TYPE_CHAR, 128);
    send_column(dbc, "CURSOR_TYPE", TYPE_I4, PREC_NONE);
    send_column(dbc, "FOR_UPDATE", TYPE_BOOL, PREC_NONE);
    send_column(dbc, "IS_OPENED", TYPE_BOOL, PREC_NONE);
    for (int i = 0; i < n; i++) {
        const ShowCursor& c = cursors[i];
        dbc_send(dbc, "R", 1);
        send_text(dbc, c.name ? c.name : "", c.name ? int(strlen(c.name)) : 0);
        OMVar cell{};
        var_set_fixed(&cell, 4);
        cell.val.i4 = c.type;
        send_number(dbc, SysTypeI4, &cell);
        send_flag(dbc, c.for_update);
        send_flag(dbc, c.is_open);
    }
}

void send_result_head(DBC* dbc, int n_columns) {
    dbc_send(dbc, "A", 1);
    dbc_send_u32be(dbc, uint32_t(n_columns));
}

void send_result_column(DBC* dbc, const char* name, int type_id) { send_column(dbc, name, type_id, PREC_NONE); }

void send_result_row(DBC* dbc) { dbc_send(dbc, "R", 1); }

void send_result_text(DBC* dbc, const char* text) { send_text(dbc, text ? text : "", text ? int(strlen(text)) : 0); }

void send_result_bool(DBC* dbc, bool value) { send_flag(dbc, value); }

void send_result_int(DBC* dbc, int32_t value) {
    OMVar cell{};
    var_set_fixed(&cell, 4);
    cell.val.i4 = value;
    send_number(dbc, SysTypeI4, &cell);
}

void send_result_long(DBC* dbc, int64_t value) {
    OMVar cell{};
    var_set_i8(&cell, value);
    send_number(dbc, SysTypeI8, &cell);
}

uint32_t wire_column_type(uint32_t type_id) {
    return type_id == TYPE_OBJECT || type_id == TYPE_VARRAY || type_id == TYPE_NESTTAB ? uint32_t(TYPE_CHAR) : type_id;
}

uint32_t wire_column_prec(uint32_t type_id, uint32_t prec_word) {
    constexpr uint32_t NUMERIC_DEFAULT_PREC = 0x00260006;  // precision 38, scale 6
    if (type_id == TYPE_NUM && (int32_t(prec_word) < 0 || (prec_word >> 16) >= 39)) return NUMERIC_DEFAULT_PREC;
    return prec_word;
}

void send_result_column(DBC* dbc, const char* name, int type_id, int32_t prec, uint32_t flags) {
    send_column(dbc, name, type_id, prec, flags);
}
