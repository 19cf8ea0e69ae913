// xstring.h: XString, a text of any length built by appending, in 1,024-byte chunks kept
// in an XVector; the text is not NUL-terminated inside the builder. Chunks come from
// curr_mem() when the text grows (core/DESIGN-helpers.md "Containers").
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"

struct MemCtx;

constexpr int XSTRING_CHUNK = 1024;

struct XString {
    XVector<char*> chunks;  // page table, capacity, chunk count
    int32_t length = 0;     // text bytes
    int32_t capacity = 0;   // XSTRING_CHUNK x chunks

    XString() = default;
    XString(const XString&) = delete;  // the builder owns its chunks
    XString& operator=(const XString&) = delete;
    ~XString() { destroy(); }

    // Appends the bytes of a NUL-terminated text (not the NUL). The first append, even
    // of "", makes the first chunk; a text that fills a chunk exactly makes no next one.
    XString& operator+=(const char* text);
    // Appends n bytes.
    void append(const char* bytes, int n);
    // Byte k of the text (k < length).
    char at(int k) const { return chunks[k / XSTRING_CHUNK][k % XSTRING_CHUNK]; }
    // Copies the text into out (length bytes; no NUL added).
    void copy_to(char* out) const;
    // The text as one NUL-terminated block of ctx (owned by ctx).
    char* to_text(MemCtx* ctx) const;
    // Frees every chunk, the pages and the page table; all fields 0.
    void destroy();
};
