// out_value.cpp: send_out_value, the binary OUT-parameter value forms. Integers and
// times go big-endian with their length word; texts, numbers as text, large objects and
// the other types through the type's own wire writer.
#include "types/out_value.h"

#include <string.h>

#include "core/byte_order.h"
#include "core/session.h"
#include "types/registry.h"
#include "types/value.h"

namespace {
void send_fixed(DBC* dbc, uint64_t v, int width) {
    uint8_t b[8];
    put_uint_be(b, v, width);
    dbc_send_lv(dbc, b, uint32_t(width));
}

}  // namespace

// The binary form of one OUT value. The types whose column writers follow RESULT=CHAR
// are encoded here; the others (CHAR, NUMERIC text, large objects, binary, GUID, ROWID,
// spatial) go through their type's writer, which has only the one form.
void send_out_value(DBC* dbc, int type, const OMVar* cell) {
    OMVar* v = const_cast<OMVar*>(cell);  // the writers take a mutable cell; none changes it
    if (var_is_null(v) || type == TYPE_NULL) {
        dbc_send_u32be(dbc, 0);
        return;
    }
    switch (type) {
    case TYPE_BOOL: dbc_send_lv(dbc, int8_t(v->val.b[0]) > 0 ? "T" : "F", 1); return;
    case TYPE_I1: send_fixed(dbc, v->val.b[0], 1); return;
    case TYPE_I2: send_fixed(dbc, uint16_t(v->val.i2), 2); return;
    case TYPE_I4:
    case TYPE_R4:  // IEEE single: its bits
    case TYPE_DATE:
    case TYPE_TIME: send_fixed(dbc, uint32_t(v->val.i4), 4); return;
    case TYPE_I8:
    case TYPE_R8:  // IEEE double: its bits
    case TYPE_DT:  // the stored value, not divided
        send_fixed(dbc, uint64_t(v->val.i8), 8);
        return;
    case TYPE_TIMEZ:
    case TYPE_DTZ: {
        // Stored: the time (4 or 8 bytes), then the zone (2), each in host order.
        uint32_t tl = type == TYPE_TIMEZ ? 4 : 8;
        if (var_len(v) < tl + 2) break;  // not the stored form: the raw bytes below
        const auto* d = static_cast<const uint8_t*>(var_data(v));
        uint8_t b[10];
        int64_t t = 0;
        int16_t zone = 0;
        if (tl == 4) {
            int32_t t4;
            memcpy(&t4, d, 4);
            t = t4;
        } else {
            memcpy(&t, d, 8);
        }
        memcpy(&zone, d + tl, 2);
        put_uint_be(b, uint64_t(t), int(tl));
        put_u16be(b + tl, uint16_t(zone));
        dbc_send_lv(dbc, b, tl + 2);
        return;
    }
    default:
        if (type >= TYPE_Y && type <= TYPE_MI) {
            send_fixed(dbc, uint32_t(v->val.i4), 4);
            return;
        }
        if (type >= TYPE_D2S && type <= TYPE_S) {
            send_fixed(dbc, uint64_t(v->val.i8), 8);
            return;
        }
        if (type > TYPE_NULL && type < SYS_DTYPE_SLOTS) {
            TType* t = get_sys_type(TypeID(type));
            if (t && t != SysTypeNull && t->output) {
                t->output(v, dbc);
                return;
            }
        }
        break;
    }
    dbc_send_lv(dbc, var_data(v), var_len(v));
}

