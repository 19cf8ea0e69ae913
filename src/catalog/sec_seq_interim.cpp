// sec_seq_interim.cpp: the default operation table of label security before the
// security catalog has it: every operation refuses with 3/245, never "not found", which
// callers would take as an answer. (Sequences' table is seq_next.cpp's.)
#include "core/error.h"
#include "types/seams/label_security.h"

namespace {
// interim: label-security policies are not built
int no_policy(int, const char*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}
// interim: label-security policies are not built
int64_t no_label(int, int, char*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}
// interim: label-security policies are not built
char* no_level(int, int, int) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
// interim: label-security policies are not built
void no_categories(int, int, void (*)(void*, int, const char*), void*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
}  // namespace

const LabelSecOps label_sec_ops_default = {no_policy, no_label, no_level, no_categories};
const LabelSecOps* label_sec_ops = &label_sec_ops_default;
