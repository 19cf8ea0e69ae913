// param.h: one bound parameter of a request (OMParam) and the limits of a request's
// parameter array. A value record: the wire protocol fills it (net/params.h), the
// request handler keeps the array on the thread and the interpreter reads it (EVAL_PARAM).
// Design: types/README.md ("Bound parameters").
#pragma once

#include "types/value.h"

// One bound parameter: its type number and its value (text values in UTF-8).
struct OMParam {
    TypeID type;
    OMVar value;
    char* name;      // the parameter's name; null when it has none (found by number)
    int32_t flags;   // direction bits as sent; PARAM_FLAG_OUT marks a value sent back
    int32_t length;  // the value length announced on the wire
};

constexpr int32_t PARAM_FLAG_OUT = 2;  // OUT or IN OUT

constexpr int PARAM_MAX_COUNT = 2048;     // parameters per row
constexpr int PARAM_MAX_CELLS = 3276800;  // count x rows
