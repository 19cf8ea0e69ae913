// bldin_ddl.cpp: the DDL routines: name resolution, the type words and the CLOB result.
#include "pl/bldin/bldin_ddl.h"

#include <string.h>
#include <strings.h>

#include <string>

#include "catalog/registry/registry.h"
#include "catalog/security/security.h"
#include "catalog/tables/table_open.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "pl/ddl_text.h"
#include "types/charset.h"
#include "types/lob/lob.h"
#include "types/value.h"

namespace {

// Bytes of the working copy a BLDIN_GET_DDL name is split in (terminator included).
constexpr int DDL_NAME_AREA = 392;

// A text argument as it arrived (no conversion), NUL-terminated in curr_mem().
char* arg_text(const OMVar* v) {
    const uint32_t n = var_len(v);
    char* s = static_cast<char*>(mc_alloc(curr_mem(), n + 1));
    if (n) memcpy(s, var_data(v), n);
    s[n] = 0;
    return s;
}

Blob* new_blob(const char* utf8, int len) {
    auto* b = static_cast<Blob*>(mc_alloc0(curr_mem(), sizeof(Blob)));
    blob_set_tag(b, LOB_TAG_MEM);
    if (utf8 && len > 0) {
        CharSet* to = _curr_thd->db_charset ? _curr_thd->db_charset : om_charset_utf8_general_ci;
        int out = 0;
        char* text = strconv(curr_mem(), om_charset_utf8_general_ci, to, utf8, len, &out);
        b->len = uint32_t(out);
        b->u.ptr = out > 0 ? reinterpret_cast<const uint8_t*>(text) : nullptr;
    }
    return b;
}

// The table's text shows its whole definition, so only a caller that may see the table
// gets it: its owner, or a holder of any privilege that reaches it.
Table* open_named_table(const char* name) {
    Thd* thd = _curr_thd;
    Table* t = open_table(thd->db_id, name, LOCK_IS, -1);
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name);
    const OMDBObj& h = t->hdr;
    if (thd->user_id != h.owner_id && thd->user_id != SYS_USER_INTERNAL &&
        !sys_check_any_auth(h.db_id, thd->user_id, h.obj_id, h.schema_id, h.owner_id, OBJ_TYPE_TABLE))
        om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    return t;
}

Blob* index_ddl(Table* t) {
    int count = 0;
    char* text = index2sql(t, false, count);
    return new_blob(text, text ? int(strlen(text)) : 0);
}

// The result cell takes the text. The cell keeps descriptor and bytes in its own buffer,
// so releasing the cell frees them like any other CLOB value.
void set_clob_result(OMVar* result, const Blob* b) {
    lob_make_owned(result, b->u.ptr, b->u.ptr ? b->len : 0, 0);
}

bool word_is(const char* word, const char* want) { return strcasecmp(word, want) == 0; }

}  // namespace

// A '*' descriptor in curr_mem() (never null) holding the DDL text of an object, in the
// character set of the session's current database: for type 5 the CREATE TABLE text of the
// table name (schema-qualified, identities from their minimum), for type 10 the CREATE
// INDEX texts of the table name's indexes; an empty text for types 1, 2, 4, 7, 8, 9, 11,
// 12, 15-19, 22. Errors: ERR_TAB_NO_EXIST no such table, ERR_NO_SUPPORT any other type code.
static Blob* get_obj_ddl(int type, const char* name) {
    switch (type) {
        case 5: {
            char* text = table2sql(open_named_table(name), false, true);
            return new_blob(text, int(strlen(text)));
        }
        case 10: return index_ddl(open_named_table(name));
        case 1: case 2: case 4: case 7: case 8: case 9: case 11: case 12:
        case 15: case 16: case 17: case 18: case 19: case 22:
            return new_blob(nullptr, 0);
        default: om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    }
    return nullptr;
}

void bldin_get_ddl(OMVar* args, OMVar* result) {
    if (var_is_null(&args[0])) return;
    char* whole = arg_text(&args[0]);
    // A name that does not fit the split area is refused, never cut.
    if (strlen(whole) >= size_t(DDL_NAME_AREA)) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, whole);
    char area[DDL_NAME_AREA];
    strcpy(area, whole);
    char* parts[3] = {area, nullptr, nullptr};
    int n = 1;
    for (char* p = area; *p; p++) {
        if (*p != '.') continue;
        // the first dot is already cut, so area reads the first part alone
        if (n == 3) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, area);
        *p = 0;
        parts[n++] = p + 1;
    }
    const char* schema = n == 1 ? nullptr : parts[n - 2];
    const char* object = parts[n - 1];
    const int db = _curr_thd->db_id;
    int schema_id = _curr_thd->schema_id;
    if (schema) {
        schema_id = get_schema_id(db, schema);
        if (schema_id <= 0) om_raise(ERR_LVL_ERROR, ERR_SCHEMA_NOT_EXIST, schema);
    }
    ObjInfo o = get_all_obj_info(db, schema_id, object);
    if (o.type == 0) om_raise(ERR_LVL_ERROR, ERR_OBJECT_NOT_FOUND, object);
    if (o.is_sys) om_raise(ERR_LVL_ERROR, ERR_OBJECT_EXISTS, obj_type_name(o.type), object);
    // The first of three parts names nothing the table lookup reads; the object is
    // opened by the rest, which names the schema and the object found above.
    const char* open_name = n == 3 ? whole + (parts[1] - area) : whole;
    set_clob_result(result, get_obj_ddl(o.type, open_name));
}

void bldin_get_ddl_p3(OMVar* args, OMVar* result) {
    if (var_is_null(&args[0]) || var_is_null(&args[1])) return;
    const char* word = arg_text(&args[0]);
    static const struct {
        const char* word;
        int code;
    } words[] = {{"TABLE", 5},    {"INDEX", 10},    {"VIEW", 9},      {"TRIGER", 11},
                 {"PACKAGE", 18}, {"FUNCTION", 7}, {"PROCEDURE", 7}};
    int code = 0;
    for (const auto& w : words)
        if (word_is(word, w.word)) code = w.code;
    if (code == 0) om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    std::string name = arg_text(&args[1]);
    // A schema argument qualifies a name that carries no schema of its own.
    if (!var_is_null(&args[2]) && name.find('.') == std::string::npos) name = std::string(arg_text(&args[2])) + "." + name;
    set_clob_result(result, get_obj_ddl(code, name.c_str()));
}

void bldin_get_ddl_index(OMVar* args, OMVar* result) {
    if (var_is_null(&args[0])) return;
    const char* sel = var_is_null(&args[1]) ? "" : arg_text(&args[1]);
    const size_t n = strlen(sel);
    if (n > 3 || strncasecmp(sel, "ALL", n) != 0) {
        set_clob_result(result, new_blob(nullptr, 0));
        return;
    }
    set_clob_result(result, index_ddl(open_named_table(arg_text(&args[0]))));
}
