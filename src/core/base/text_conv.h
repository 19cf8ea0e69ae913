// text_conv.h: conversion of text between character sets, as core needs it for the error
// reply, the error log and the session helpers, and a database's character set from the
// registry. The character sets live above core: their owner installs the real operations
// at start (init_charsets), reaching the registry through its own catalog lookups. Until
// then text passes unchanged, which is right for a server whose type layer has not
// started: no session has a character set yet; a database's set is refused (ERR_NO_SUPPORT).
#pragma once

struct CharSet;

struct TextConvOps {
    // True when text needs no conversion between a and b (a null set on either side
    // counts as "the same": there is nothing to convert by).
    bool (*same_charset)(const CharSet* a, const CharSet* b);
    // Converts len bytes of src (len <= 0: zero-terminated) from one set to the other, as
    // strconv does: into buf when buflen covers the worst case, else into new memory of
    // the current context (with buflen 0 always a copy when nothing changes); two zero
    // bytes end the result; *outlen gets its byte length. Never fails.
    char* (*convert)(CharSet* from, CharSet* to, const char* src, int len, char* buf, int buflen, int* outlen);
    // The server's own character set (UTF-8), null before installation.
    CharSet* utf8;
    // The character set of a database as its registry row names it; null when there is
    // no such database. Raises what reading the registry raises.
    CharSet* (*db_charset)(int db_id);
};
// The installed operations; a test may point it at another table and back.
extern const TextConvOps* text_conv_ops;
// Passes bytes unchanged and knows no UTF-8 set.
extern const TextConvOps text_conv_ops_default;

inline bool text_same_charset(const CharSet* a, const CharSet* b) { return text_conv_ops->same_charset(a, b); }
inline char* text_convert(CharSet* from, CharSet* to, const char* src, int len, char* buf, int buflen, int* outlen) {
    return text_conv_ops->convert(from, to, src, len, buf, buflen, outlen);
}
inline CharSet* text_utf8_charset() { return text_conv_ops->utf8; }
