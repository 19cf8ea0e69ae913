// tools_ops.cpp: the tools seam before the tools install themselves.
#include "cluster/services/tools_ops.h"

#include "core/base/error.h"

namespace {
// Nothing was captured, so a death leaves nothing to settle.
void no_capture(int) {}
bool refuse_meta_check(const char*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return false;
}
}  // namespace

const ToolsOps tools_ops_default = {no_capture, refuse_meta_check};
const ToolsOps* tools_ops = &tools_ops_default;
