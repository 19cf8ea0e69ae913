// wire_text.h: the texts a session with RESULT=CHAR receives for the date, time and
// interval types, made from the typed wire bytes. The types' wire writers send these texts
// and the client library shows typed values with them, so the two always agree.
// Design: types/datetime/README.md "Wire texts".
#pragma once
#include <stddef.h>
#include <stdint.h>

constexpr int DT_WIRE_TEXT_BUF = 96;  // room for any text below and its NUL

// The text of a typed wire value of TypeID type_id (10 to 27), given as the writer sends it
// (big-endian): DATE int32 days, TIME int32 ms, TIME WITH TIME ZONE int32 ms and int16
// zone, DATETIME int64 ms, DATETIME WITH TIME ZONE int64 µs and int16 zone, an interval its
// int32 or int64 count. Writes the NUL-terminated text into out (DT_WIRE_TEXT_BUF bytes)
// and answers its length; -1 when type_id is none of these, n is not its wire length or
// the value lies outside the calendar. Never raises and allocates nothing, so it serves
// outside any server thread.
int dt_wire_text(uint32_t type_id, const uint8_t* bytes, size_t n, char* out);

// The DATE and DATETIME texts ("yyyy-mm-dd", "yyyy-mm-dd hh24:mi:ss.fff", " BC" after a
// year 0 or before) into out (DT_WIRE_TEXT_BUF bytes); answer the length. They raise
// ERR_BAD_TIME_CONST outside the calendar, as splitting the value does.
int date_wire_text(int32_t days, char* out);
int datetime_wire_text(int64_t micros, char* out);
