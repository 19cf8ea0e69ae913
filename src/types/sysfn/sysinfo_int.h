// sysinfo_int.h: helpers shared by the system-information files (result writers, the
// thread's character set, the administrator test). Design: types/sysfn/README.md.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "types/value.h"

struct CharSet;

namespace sv_sysinfo {

void set_i4(OMVar* r, int32_t v);
// Text stored as SetStr stores it (inline when short, else the cell's own buffer).
void set_text(OMVar* r, const char* text, size_t n);
// The thread's current character set (UTF-8 general without one).
CharSet* thread_charset();
// A UTF-8 text converted into the thread's set; the result refers to new memory of the
// current context, or to text itself when keep_view and no conversion is needed.
void set_converted(OMVar* r, const char* text, bool keep_view);

}  // namespace sv_sysinfo
