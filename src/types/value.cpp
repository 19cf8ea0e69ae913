// value.cpp: the out-of-line writing rules of the value cell (buffer growth, texts with
// terminators, release, move and assign). A cell's own buffer only grows, so a cell
// refilled row after row allocates rarely. Design: types/README.md (value cells).
#include "types/value.h"
#include "core/base/error.h"
#include "types/obj_cell_ops.h"

const uint8_t prec_byte_num_tab[NUM_MAX_PREC + 1] = {1,  1,  1,  2,  2,  3,  3,  3,  4,  4,  5,  5,  5,
                                                     6,  6,  7,  7,  8,  8,  8,  9,  9,  10, 10, 10, 11,
                                                     11, 12, 12, 13, 13, 13, 14, 14, 15, 15, 15, 16, 16};

void* var_reserve(OMVar* v, uint32_t need) {
    // length and capacity are 28-bit fields: a longer value would corrupt the flag bits
    if (need > VAR_CAP_MASK) om_raise(ERR_LVL_ERROR, ERR_STRING_TOO_LONG);
    uint32_t cap = var_cap(v);
    if (!v->own_buf) {
        v->own_buf = mc_alloc(curr_mem(), need);
        cap = need;
    } else if (cap < need) {
        uint64_t grown = static_cast<uint64_t>(need) * 2;
        if (grown > VAR_CAP_MASK) grown = need;  // the capacity field holds 28 bits
        v->own_buf = mc_realloc(curr_mem(), v->own_buf, static_cast<size_t>(grown));
        cap = static_cast<uint32_t>(grown);
    }
    v->buf_word = (v->buf_word & ~VAR_CAP_MASK) | (cap & VAR_CAP_MASK);
    return v->own_buf;
}

void SetStr(OMVar* v, const char* text, uint32_t n) {
    uint32_t keep = v->len_word & (VAR_OBJECT | VAR_RESERVED30);
    if (n + 2 <= 8) {
        uint8_t tmp[8] = {0};
        if (n) memcpy(tmp, text, n);
        memcpy(v->val.b, tmp, 8);
        v->len_word = keep | VAR_NOTNULL | n;
        return;
    }
    const char* ob = static_cast<const char*>(v->own_buf);
    bool inside = ob && text >= ob && text < ob + var_cap(v);
    size_t off = inside ? static_cast<size_t>(text - ob) : 0;
    char* buf = static_cast<char*>(var_reserve(v, n + 2));
    if (inside) memmove(buf, buf + off, n);
    else memcpy(buf, text, n);
    buf[n] = 0;
    buf[n + 1] = 0;
    v->val.ptr = buf;
    v->len_word = keep | VAR_NOTNULL | VAR_INDIRECT | n;
}

void SetStrVar(OMVar* v, const char* text) {
    if (!text) {
        var_set_null(v);
        return;
    }
    var_set_bytes(v, text, static_cast<uint32_t>(strlen(text)));
}

void var_clear(OMVar* v) {
    if (v->own_buf) mc_free(v->own_buf);
    else if (v->buf_word & VAR_OWNS_OBJ) obj_cell_ops->free(static_cast<PlsObj*>(v->val.ptr));
    v->len_word = 0;
    v->buf_word = 0;
    v->val.i8 = 0;
    v->own_buf = nullptr;
}

void var_move(OMVar* src, OMVar* dst) {
    if (src == dst) return;
    *dst = *src;
    src->own_buf = nullptr;
    src->buf_word &= ~(VAR_CAP_MASK | VAR_OWNS_OBJ);
}

void var_assign(OMVar* src, OMVar* dst) {
    if (src == dst) return;
    bool owned_obj = (src->len_word & VAR_OBJECT) && (src->buf_word & VAR_OWNS_OBJ);
    bool in_own_buf = (src->len_word & VAR_INDIRECT) && src->own_buf && src->val.ptr == src->own_buf;
    if (owned_obj || in_own_buf) {
        var_clear(dst);
        var_move(src, dst);
        return;
    }
    if ((src->len_word & VAR_OBJECT) && !var_is_null(src)) {
        var_clear(dst);
        uint32_t len = var_len(src);
        PlsObj* copy = obj_cell_ops->clone(curr_mem(), static_cast<PlsObj*>(src->val.ptr), static_cast<int>(len));
        dst->val.ptr = copy;
        dst->len_word = len | VAR_NOTNULL | VAR_INDIRECT | VAR_OBJECT;
        dst->buf_word = VAR_OWNS_OBJ;
        return;
    }
    // A copy reuses the target's own buffer; an object the target owns must go first,
    // or clearing the target later would free the copied bytes as an object.
    if (dst->buf_word & VAR_OWNS_OBJ) var_clear(dst);
    if (var_is_null(src)) {
        var_set_null(dst);
        dst->len_word = (dst->len_word & ~VAR_OBJECT) | (src->len_word & VAR_OBJECT);
        return;
    }
    var_set_bytes(dst, var_data(src), var_len(src));
    dst->len_word = (dst->len_word & ~VAR_OBJECT) | (src->len_word & VAR_OBJECT);
}
