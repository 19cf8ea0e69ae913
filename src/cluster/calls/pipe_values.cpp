// pipe_values.cpp: value cells and search keys on pipes. Nothing read from a pipe sizes
// memory beyond what the stream itself carries, and no address of another node is kept.
#include "cluster/calls/pipe_values.h"

#include <string.h>

#include "cluster/calls/rpc_pipe.h"
#include "cluster/transport/msg_codec.h"
#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "storage/btree/btree.h"
#include "types/value.h"

namespace {

// Moves a value as a fixed 24-byte head, followed by its data when that is out of line, and a key
// as a column count with the value functions called per column. The stream carries no field marks,
// so each writer and its reader must change together. Refusals go through one helper, whose second
// raise lets it be declared as not returning.
[[noreturn]] void bad_args() {
    om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    throw_ex(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
}

}  // namespace

void pipe_put_value(RpcPipe* p, const OMVar* v) {
    bool not_null = !var_is_null(v);
    if (not_null && (v->len_word & VAR_OBJECT)) bad_args();  // a composite cannot cross
    bool out_of_line = not_null && (v->len_word & VAR_INDIRECT);
    uint8_t b[24] = {};
    put_u32le(b, v->len_word);
    // Buffer capacity and object ownership describe this node's cell, so their bits are not sent.
    put_u32le(b + 4, v->buf_word & ~VAR_CAP_MASK & ~VAR_OWNS_OBJ);
    if (not_null && !out_of_line) memcpy(b + 8, v->val.b, 8);
    rpc_send(p, b, 24);
    if (out_of_line) rpc_send(p, v->val.ptr, int(var_len(v)));
}

void pipe_get_value(RpcPipe* p, OMVar* v) {
    uint8_t b[24];
    rpc_read(p, b, 24);
    uint32_t lw = get_u32le(b), bw = get_u32le(b + 4);
    bool not_null = lw & VAR_NOTNULL;
    uint32_t len = lw & VAR_LEN_MASK;
    if (not_null && (lw & VAR_OBJECT)) bad_args();
    bool out_of_line = not_null && (lw & VAR_INDIRECT);
    if (not_null && !out_of_line && len > 8) bad_args();  // an inline cell holds 8 bytes
    // The target keeps its own capacity bits, which describe its own buffer; just two flags are
    // taken from the pipe.
    v->buf_word = (v->buf_word & VAR_CAP_MASK) | (bw & (VAR_COL_CHANGED | VAR_DELETED));
    v->val.i8 = 0;
    if (!not_null) {
        v->len_word = lw & ~(VAR_OBJECT | VAR_INDIRECT);
        return;
    }
    if (!out_of_line) {
        v->len_word = lw;
        memcpy(v->val.b, b + 8, 8);
        return;
    }
    // Short data may still arrive out of line: for a length of 5 the flag is dropped, 5 bytes go
    // inline and the other 3 stay zero from above.
    if (len <= 8) {
        v->len_word = lw & ~VAR_INDIRECT;
        rpc_read(p, v->val.b, int(len));
        return;
    }
    void* data = var_reserve(v, len);
    v->len_word = lw;
    v->val.ptr = data;
    rpc_read(p, data, int(len));
}

void pipe_put_key(RpcPipe* p, const Key* key) {
    // A null key travels as zero columns and is read back as an empty key, not as null.
    const int c = key ? key->col_num : 0;
    if (c < 0 || c > 0xFFFF) bad_args();
    // A bound of -1 travels as 65535 and is widened back to -1; 40000 would come back as -25536,
    // so it is refused.
    for (int i = 0; i < c; i++)
        if (key->cols[i].type_id != int16_t(key->cols[i].type_id) || key->cols[i].bound != int16_t(key->cols[i].bound))
            bad_args();
    rpc_send_u16(p, uint16_t(c));
    for (int i = 0; i < c; i++) {
        rpc_send_u16(p, uint16_t(key->cols[i].type_id));
        rpc_send_u16(p, uint16_t(key->cols[i].bound));
        pipe_put_value(p, &key->cols[i].val);
    }
}

Key* pipe_get_key(RpcPipe* p, int max_cols) {
    const int c = rpc_read_u16(p);
    // Checked before the allocation, which the column count sizes.
    if (c > max_cols) bad_args();
    auto* key = static_cast<Key*>(mc_alloc0(curr_mem(), size_t(key_size(c))));
    key->col_num = c;  // zeroed cells are NULL: a failed read frees what was read so far
    try {
        for (int i = 0; i < c; i++) {
            key->cols[i].type_id = int16_t(rpc_read_u16(p));
            key->cols[i].bound = int16_t(rpc_read_u16(p));
            pipe_get_value(p, &key->cols[i].val);
        }
    } catch (OMEx&) {
        pipe_free_key(key);
        throw;
    }
    return key;
}

void pipe_free_key(Key* key) {
    if (!key) return;
    // The values are cleared first, as they are reached through the key's own memory.
    for (int i = 0; i < key->col_num; i++) var_clear(&key->cols[i].val);
    mc_free(key);
}
