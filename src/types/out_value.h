// out_value.h: the binary form of one OUT-parameter value after a 'P' header: the value
// forms the wire protocol fixes per type (RESULT=CHAR does not apply), every other type
// through its wire writer, never a bare header. Shared by the OUT-parameter reply and
// EXECUTE of a routine. Design: types/README.md ("Bound parameters").
#pragma once

struct DBC;
struct OMVar;

// Sends the value of an OUT parameter of type number `type` (a NULL value: u32 0 alone).
void send_out_value(DBC* dbc, int type, const OMVar* cell);
