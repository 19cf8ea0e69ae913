// rows_offset.cpp: get_rows_offset, the row distance of a window frame's offset.
#include "types/rows/rows_offset.h"

#include <math.h>
#include <string.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "types/scalar/decimal.h"

// Reads the offset by its type into a 64-bit integer, then puts every accepted type through the
// same sign and upper-limit checks before narrowing to 32 bits.
int32_t get_rows_offset(TypeID type, OMVar v) {
    if (var_is_null(&v) || type == TYPE_NULL) om_raise2(ERR_LVL_ERROR, ERR_WINDOW_5259);
    int64_t r = 0;
    switch (type) {
    case TYPE_I1: r = v.val.i1; break;
    case TYPE_I2: r = v.val.i2; break;
    case TYPE_I4: r = v.val.i4; break;
    case TYPE_I8: r = v.val.i8; break;
    case TYPE_NUM: {
        Decimal d{};
        int len = int(var_len(&v));
        // The zeroed d covers a value shorter than DEC_LEN, and the cap keeps a longer one from
        // writing past it.
        memcpy(&d, var_data(&v), size_t(len < DEC_LEN ? len : DEC_LEN));
        if (!numeric_is_integer(&d, len)) om_raise2(ERR_LVL_ERROR, ERR_BAD_WINDOW_RANGE);
        int status = 0;
        r = numeric2i8(&d, len, &status);
        if (status) om_raise2(ERR_LVL_ERROR, ERR_DATA_LEN);
        break;
    }
    case TYPE_R4:
    case TYPE_R8: {
        double x = type == TYPE_R4 ? double(v.val.r4) : v.val.r8;
        // Negating the range test also rejects NaN, which fails both comparisons. -3.0 passes here
        // and is refused below as negative, while -3e9 already fails here as out of range.
        if (!(x >= -2147483648.0 && x <= 2147483647.0) || x != trunc(x)) om_raise2(ERR_LVL_ERROR, ERR_BAD_WINDOW_RANGE);
        r = int64_t(x);
        break;
    }
    default: om_raise2(ERR_LVL_ERROR, ERR_BAD_WINDOW_RANGE);
    }
    if (r < 0) om_raise2(ERR_LVL_ERROR, ERR_WINDOW_5258);
    if (r > 2147483647) om_raise2(ERR_LVL_ERROR, ERR_BAD_WINDOW_RANGE);
    return int32_t(r);
}
