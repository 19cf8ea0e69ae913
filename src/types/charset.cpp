// charset.cpp: the character-set registry and text conversion.
// Until the registry exists every text is UTF-8, so conversion is the identity.
#include "types/charset.h"

#include <string.h>

#include "core/memctx.h"

CharSet* om_charset_utf8_general_ci = nullptr;

bool charset_same_ops(const CharSet* a, const CharSet* b) {
    // interim: only UTF-8 exists until the character-set registry is built
    return true;
}

char* strconv(CharSet* from, CharSet* to, const char* src, int len, char* buf, int buflen, int* outlen) {
    // interim: identity conversion; every set is UTF-8 until the registry is built
    if (len <= 0) len = (int)strlen(src);
    if (outlen) *outlen = len;
    if (buflen != 0) return const_cast<char*>(src);
    char* out = (char*)mc_alloc(curr_mem(), (size_t)len + 2);
    memcpy(out, src, (size_t)len);
    out[len] = 0;
    out[len + 1] = 0;
    return out;
}
