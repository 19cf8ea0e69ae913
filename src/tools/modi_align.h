// modi_align.h: the pipe conversations between the two gathering nodes when one of them
// starts while the cluster runs (pipe service 62, the log alignment) and the remote
// query of a log file's size (one-node call 149). Design: tools/DESIGN-modify-logs.md
// ("Modify logs").
#pragma once
#include <stdint.h>

#include <vector>

struct RpcPipe;

// A log that continues on both nodes in the same new file.
struct ModiLogFno {
    int32_t db;    // 0: the partition's shared log
    uint32_t fno;  // the number of the new file
};

// Registers pipe services 60 and 62 and the handler of call 149 (init_modi_sender).
void install_modi_align();

// Joining node: asks the peer to align partition parti (major: this node's flag for
// it). The peer's pending items of the partition are filed here; *logs receives the
// logs the peer switched to a new file. Raises what the pipe or the peer raises.
void modi_align_ask(int peer, int parti, int major, std::vector<ModiLogFno>* logs);

// Pause the serving side makes after the client nodes confirmed delivery, before it
// flushes its own message queue (ms; 2000). Tests shorten it.
extern int modi_align_settle_ms;
