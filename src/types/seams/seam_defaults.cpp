// seam_defaults.cpp: the refusing defaults of the seams whose owners are built and
// installed by the boot (id allocation, the mount table's paths, transaction facts).
// Before the boot installs them a call refuses with ERR_NO_SUPPORT, never a made-up answer.
// Design: types/seams/README.md.
#include "core/base/error.h"
#include "types/seams/id_alloc.h"
#include "types/seams/mount_paths.h"
#include "types/seams/trans_facts.h"

namespace {

[[noreturn]] void not_installed() {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    __builtin_unreachable();
}

void no_guid(uint8_t*) { not_installed(); }
char* no_path_map(const char*) { not_installed(); }
void no_mount_folders(void (*)(void*, const char*), void*) { not_installed(); }
int64_t no_trans_id(const TransCtl*) { not_installed(); }

}  // namespace

const IdAllocOps id_alloc_ops_default = {no_guid};
const IdAllocOps* id_alloc_ops = &id_alloc_ops_default;
const MountPathOps mount_path_ops_default = {no_path_map, no_mount_folders};
const MountPathOps* mount_path_ops = &mount_path_ops_default;
const TransFactOps trans_fact_ops_default = {no_trans_id};
const TransFactOps* trans_fact_ops = &trans_fact_ops_default;
