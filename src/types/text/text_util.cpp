// text_util.cpp: the result writers shared by the text files (copy with the length cap,
// view of an argument, empty-or-NULL by def_empty_str_as_null). Design: types/DESIGN-text.md
// ("Text values").
#include "core/settings.h"
#include "types/composite/composite.h"
#include "types/text/text_int.h"

namespace sv_text {

void text_result(OMVar* r, const char* p, uint64_t n) {
    uint32_t len = check_text_size(n);
    if (r->buf_word & VAR_OWNS_OBJ) var_clear(r);
    var_set_bytes(r, p, len);
}

void text_view(OMVar* r, const OMVar* arg) {
    if (r == arg) return;
    if (r->buf_word & VAR_OWNS_OBJ) var_clear(r);
    r->len_word =
        (r->len_word & (VAR_OBJECT | VAR_RESERVED30)) | (arg->len_word & (VAR_NOTNULL | VAR_INDIRECT | VAR_LEN_MASK));
    r->val = arg->val;
}

void obj_copy(OMVar* r, const OMVar* src) {
    uint32_t len = var_len(src);
    PlsObj* copy = clone_obj(curr_mem(), static_cast<PlsObj*>(src->val.ptr), static_cast<int>(len));
    var_clear(r);
    r->val.ptr = copy;
    r->len_word = len | VAR_NOTNULL | VAR_INDIRECT | VAR_OBJECT;
    r->buf_word = VAR_OWNS_OBJ;
}

void empty_or_null(OMVar* r) {
    if (g_empty_str_as_null) var_set_null(r);
    else text_result(r, "", 0);
}

}  // namespace sv_text
