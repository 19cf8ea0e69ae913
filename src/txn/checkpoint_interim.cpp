// checkpoint_interim.cpp: the checkpoint ring's shared figures, until checkpoints exist.
#include "txn/checkpoint.h"

// interim: the checkpoint ring is not built; no slot has been numbered yet
std::atomic<uint32_t> max_chk_no{0};
