// guid.h: the GUID type's text form and version-4 generation, shared with other callers
// that make identifiers. Generation never yields a made-up id: when the operating
// system's random source fails it raises. Design: types/lob/README.md.
#pragma once
#include <stdint.h>

// Writes the plain (32) or dashed (36, 8-4-4-4-12) upper-case text of 16 bytes, without a
// terminator; returns the character count.
int guid2str(const uint8_t* g, char* out, bool dashed);
