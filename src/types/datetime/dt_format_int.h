// dt_format_int.h: helpers shared by the format-model and %-format printers of
// types/datetime; other folders never include it.
#pragma once

struct XString;

// 12-hour clock of an hour 0..23: midnight and noon are 12, 13..23 less 12.
int dt_hour12(int hour);
// "AM" for hours 0..11, "PM" from noon on.
const char* dt_meridian(int hour);
// Appends v in decimal, zero-padded to width characters as printf's "%0<width>ld" does.
void dt_put_num(XString& out, int width, long v);
