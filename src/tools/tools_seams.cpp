// tools_seams.cpp: the tools' side of the cluster's tools seam (cluster/services/tools_ops.h).
#include "cluster/services/tools_ops.h"
#include "tools/backup_file.h"
#include "tools/modi_gather.h"
#include "tools/tools_init.h"

namespace {

// The backup's metadata file is a backup container; it is opened (through the mount
// table) and closed again.
bool check_meta_info(const char* path) {
    if (!path) return false;
    BackupFile* f = open_simple_backup_file(path);
    if (!f) return false;
    f->close_file();
    delete f;
    return true;
}

const ToolsOps tools_ops_tools = {modi_on_node_dead, check_meta_info};

}  // namespace

void install_tools_ops() { tools_ops = &tools_ops_tools; }
