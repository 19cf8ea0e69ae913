// params_interim.cpp: request parameters before the wire protocol's parameter records
// exist: the count word is read and checked for real; a request that carries
// parameters is refused and its connection closed (8/245), since the rest of the
// request cannot be skipped without the record format.
#include "net/params.h"

#include <stdint.h>

#include "core/byte_order.h"
#include "core/error.h"
#include "core/session.h"

namespace {
OMParam* read_params(DBC* dbc, int* count, int* rows) {
    *count = 0;
    *rows = 0;
    uint8_t b[4];
    if (dbc->ops->read(dbc, b, 4) != 4) om_raise2(ERR_LVL_NETER, E_573);
    uint32_t word = get_u32be(b);
    if (word == 0) return nullptr;
    if (word & 0x80000000u) om_raise2(ERR_LVL_NETER, E_573);  // a negative count word
    int n = int(word & 0xFFFF), r = int(word >> 16);
    if (r == 0) r = 1;
    if (n == 0) return nullptr;
    if (n > PARAM_MAX_COUNT || int64_t(n) * r > PARAM_MAX_CELLS) om_raise2(ERR_LVL_NETER, E_573);
    // interim: the parameter records of the wire protocol are not built
    om_raise2(ERR_LVL_NETER, ERR_NO_SUPPORT);
    return nullptr;
}

// interim: the OUT-parameter reply of the wire protocol is not built
void send_out(DBC*, OMParam*, int count) {
    if (count > 0) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}
}  // namespace

OMParam* (*net_read_params_fn)(DBC* dbc, int* count, int* rows) = read_params;
void (*send_qry_out_params_fn)(DBC* dbc, OMParam* params, int count) = send_out;

OMParam* net_read_params(DBC* dbc, int* count, int* rows) { return net_read_params_fn(dbc, count, rows); }
void send_qry_out_params(DBC* dbc, OMParam* params, int count) { send_qry_out_params_fn(dbc, params, count); }
