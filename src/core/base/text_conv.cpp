// text_conv.cpp: the text-conversion table before the character sets are installed: every
// pair of sets counts as the same, a conversion hands the bytes back unchanged under the
// same contract as the real one, and a database's set is refused.
#include "core/base/text_conv.h"

#include <string.h>

#include "core/base/error.h"
#include "core/base/memctx.h"

namespace {

bool same_before_install(const CharSet*, const CharSet*) { return true; }

char* pass_unchanged(CharSet*, CharSet*, const char* src, int len, char* buf, int buflen, int* outlen) {
    (void)buf;
    if (len <= 0) len = (int)strlen(src);
    if (outlen) *outlen = len;
    if (buflen != 0) return const_cast<char*>(src);
    char* out = static_cast<char*>(mc_alloc(curr_mem(), (size_t)len + 2));
    memcpy(out, src, (size_t)len);
    out[len] = out[len + 1] = 0;
    return out;
}

// No registry is reachable before the character sets are installed.
CharSet* no_registry(int) {
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}

}  // namespace

const TextConvOps text_conv_ops_default = {same_before_install, pass_unchanged, nullptr, no_registry};
const TextConvOps* text_conv_ops = &text_conv_ops_default;
