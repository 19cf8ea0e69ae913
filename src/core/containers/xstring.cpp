// xstring.cpp: the chunked text builder. Each byte is copied once; a chunk is made only
// when a byte has nowhere else to go (or for the very first append).
#include "core/containers/xstring.h"

#include <string.h>

#include "core/base/memctx.h"

void XString::append(const char* bytes, int n) {
    if (chunks.count == 0) {
        chunks.append(static_cast<char*>(mc_alloc(curr_mem(), XSTRING_CHUNK)));
        capacity += XSTRING_CHUNK;
    }
    while (n > 0) {
        if (length == capacity) {
            chunks.append(static_cast<char*>(mc_alloc(curr_mem(), XSTRING_CHUNK)));
            capacity += XSTRING_CHUNK;
        }
        int room = capacity - length;
        int take = n < room ? n : room;
        memcpy(chunks[length / XSTRING_CHUNK] + length % XSTRING_CHUNK, bytes, (size_t)take);
        length += take;
        bytes += take;
        n -= take;
    }
}

XString& XString::operator+=(const char* text) {
    append(text, (int)strlen(text));
    return *this;
}

void XString::copy_to(char* out) const {
    for (int off = 0; off < length; off += XSTRING_CHUNK) {
        int n = length - off < XSTRING_CHUNK ? length - off : XSTRING_CHUNK;
        memcpy(out + off, chunks[off / XSTRING_CHUNK], (size_t)n);
    }
}

char* XString::to_text(MemCtx* ctx) const {
    char* out = static_cast<char*>(mc_alloc(ctx, (size_t)length + 1));
    copy_to(out);
    out[length] = 0;
    return out;
}

void XString::destroy() {
    for (int i = 0; i < chunks.count; i++) mc_free(chunks[i]);
    chunks.clear();
    length = capacity = 0;
}
