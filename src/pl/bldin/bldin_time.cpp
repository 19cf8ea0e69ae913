// bldin_time.cpp: the server clock in hundredths of a second, the text of the error the
// thread holds (for exception handlers), and the listing of a logical folder as a nested
// table of (is-directory, logical path, operating-system path) records.
#include <stdio.h>
#include <string.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "pl/bldin/bldin_int.h"
#include "stmt/ddl/ddl.h"
#include "storage/file/mount.h"
#include "types/charset.h"
#include "types/composite/collection.h"
#include "types/composite/composite.h"

namespace {

CharSet* db_charset() {
    CharSet* cs = _curr_thd->db_charset;
    return cs ? cs : om_charset_utf8_general_ci;
}

// A UTF-8 text into a cell in the database's character set (inline up to 8 bytes).
void set_db_text(OMVar* cell, const char* utf8) {
    const int len = int(strlen(utf8));
    if (len == 0) {
        var_set_bytes(cell, "", 0);
        return;
    }
    strconv(om_charset_utf8_general_ci, db_charset(), utf8, len, cell);
}

}  // namespace

void bldin_get_time(OMVar*, OMVar* result) { set_res_i8(result, get_sys_time() / 10000); }

void bldin_format_error_backtrace(OMVar*, OMVar* result) {
    Thd* t = _curr_thd;
    if (t->err_level <= 0) return;
    const int pos = t->err_start_pos;
    if (pos != 0) {
        char buf[58];
        snprintf(buf, sizeof buf, "ERR-%05d: Line %d Column %d", t->err_code, ((pos >> 16) & 0xFFFF) + 1,
                 (pos & 0xFFFF) + 1);
        var_set_bytes(result, buf, uint32_t(strlen(buf)));
        return;
    }
    set_db_text(result, t->err_text[0] ? t->err_text : "System running normally.");
}

void dbms_file_list(OMVar* args, OMVar* result) {
    // the instance's folders are listed only to whom SHOW DIRECTORY lists them
    if (!may_list_dirs(_curr_thd->db_id, _curr_thd->user_id)) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    if (arg_null(&args[0])) return;
    DirItem* items = nullptr;
    const int n = get_dirs(bldin_text_utf8(&args[0]), &items);
    if (n <= 0) return;
    PlsTab* tab = make_pls_tab(n, false, TypeID(PLS_KIND_RECORD));
    tab_append(tab, n, false);
    for (int i = 0; i < n; i++) {
        Record* r = make_record(3, false);
        var_set_bytes(&r->cols[0], items[i].is_dir ? "\1" : "\0", 1);
        set_db_text(&r->cols[1], items[i].logical ? items[i].logical : "");
        set_db_text(&r->cols[2], items[i].os_path ? items[i].os_path : "");
        OMVar elem{};
        pls_cell_own(&elem, reinterpret_cast<PlsObj*>(r), false);
        set_tab_member(tab, i + 1, &elem, PLS_STORE_TAKE);  // the collection takes the record
        var_clear(&elem);
    }
    pls_cell_own(result, reinterpret_cast<PlsObj*>(tab), false);
}
