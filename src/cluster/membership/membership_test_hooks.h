// membership_test_hooks.h: test-only reset of what membership learns during one start of
// the process (who shook hands, who was gone, whether this node may have been left out);
// a server process sets each of these once per start and never clears them.
#pragma once

#include <stdint.h>

// Forgets this start's handshake notes, the cut-off state, the left-out mark and the start
// ids held for the other nodes.
void test_membership_new_start();
// The start id this node holds for node (0 none), and a way to set it.
uint64_t test_start_id_held(int node);
void test_hold_start_id(int node, uint64_t id);
