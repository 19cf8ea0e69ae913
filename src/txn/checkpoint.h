// checkpoint.h: what other folders read of the checkpoint ring: the number the next
// checkpoint slot gets. A store dropped now is freed only once every checkpoint that
// may still replay its old changes is gone. Design: txn/README.md.
#pragma once
#include <stdint.h>

#include <atomic>

// The number the next checkpoint slot gets (raised by each slot taken).
extern std::atomic<uint32_t> max_chk_no;
