// let_lookup.cpp: the defaults of let_lookup_ops: without the cluster's transport a let
// on another node cannot be read, so each refuses with ERR_NO_SUPPORT rather than answer "no
// entries", which a unique check would take for a real answer.
#include "storage/let/let_lookup.h"

#include "core/err_names.h"
#include "core/base/error.h"

namespace {

[[noreturn]] void refuse() {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    throw_ex(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}

int bt(uint16_t, uint32_t, Key*, int, int64_t, XVector1K<long long>&) { refuse(); }
void bmp(uint16_t, uint32_t, Key*, Key*, int, XVector1K<long long>&) { refuse(); }
void rt(uint16_t, uint32_t, int, Rect*, XVector1K<long long>&) { refuse(); }
void ft(uint16_t, uint32_t, const uint8_t*, int, XVector1K<long long>&) { refuse(); }

}  // namespace

const LetLookupOps let_lookup_ops_default = {bt, bmp, rt, ft};
const LetLookupOps* let_lookup_ops = &let_lookup_ops_default;
