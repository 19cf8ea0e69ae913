// dist_calls.cpp: the ejector calls before the cluster's remote-operation layer
// exists, and the lists of placed and started ejectors.
#include "exec/ejector/dist_calls.h"

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "exec/ejector/ejector.h"

namespace {

// Without the cluster's remote-operation layer (unit tests of the executor), which
// installs every creation at start, a creation refuses so that no distributed plan runs
// half made. Starting and cancelling are the ejector registry's own (exec/ejector/ejector.h).
void refuse_remote() { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }

constexpr auto refused = [](auto...) { refuse_remote(); };
constexpr auto refused_count = [](auto...) -> int {
    refuse_remote();
    return 0;
};
constexpr auto refused_answer = [](auto...) -> const uint8_t* {
    refuse_remote();
    return nullptr;
};

}  // namespace

const DistCallOps dist_calls_default = {
    refused, refused, refused, refused, refused, refused,         refused,         refused, refused,
    refused, refused, refused, refused, refused, refused,         refused,         refused, refused,
    refused, refused, refused, refused, fire_ejectors, cancel_ejectors, refused_count, refused, refused_count,
    refused, refused, refused_answer, refused_answer, refused, refused, refused,
};
const DistCallOps* dist_calls = &dist_calls_default;

void eje_append(XList* list, PE pe, uint16_t step) {
    if (!list) return;
    auto* e = static_cast<EjeNode*>(mc_alloc(curr_mem(), sizeof(EjeNode)));
    e->node = uint16_t(pe.node);
    e->step = step;
    e->unit = uint8_t(pe.unit);
    xlist_append(list, e);
}

void eje_append_all(XList* list, int npe, const int16_t* pes, uint16_t step) {
    for (int i = 0; list && i < npe; i++) eje_append(list, pe_at(pes, i), step);
}

PE pe_first(int npe, const int16_t* pes) {
    if (npe < 1 || !pes) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return pe_at(pes, 0);
}
