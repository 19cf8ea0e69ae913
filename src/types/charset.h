// charset.h: the character-set registry (CharSet, sys_charsets) and text conversion.
// Text inside the server is UTF-8; it is converted at the session boundary.
#pragma once
#include <stddef.h>

struct CharSet;
struct MemCtx;

// The server's own character set (UTF-8, general collation); null until registered.
extern CharSet* om_charset_utf8_general_ci;

// True when the two sets share their character-set operations (no conversion needed).
bool charset_same_ops(const CharSet* a, const CharSet* b);

// Converts text between character sets (len <= 0: zero-terminated). Same set: with
// buflen 0 a copy in the current context, else src itself. The result belongs to the
// current context unless it is buf or src; *outlen gets its byte length.
char* strconv(CharSet* from, CharSet* to, const char* src, int len, char* buf, int buflen, int* outlen);
