// tools_ops.h: what the cluster calls of the backup and change-capture tools, which
// stand above it: change capture's part of a node's death, and the check behind the
// backup-metadata call (code 57, cat_calls.h). The tools install their table at start
// (install_tools_ops, tools/tools_init.h); until then a death has no change capture to
// settle and the metadata check is refused with ERR_NO_SUPPORT.
#pragma once

struct ToolsOps {
    // Change capture after node died (step 20 of the death sequence): its gather entry
    // no longer active and, on a gathering node, what it gathered taken over.
    void (*modi_on_node_dead)(int node);
    // Whether this node opens path (through the mount table) as a backup container.
    bool (*check_meta_info)(const char* path);
};
extern const ToolsOps* tools_ops;
extern const ToolsOps tools_ops_default;
