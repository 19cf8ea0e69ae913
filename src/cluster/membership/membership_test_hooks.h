// membership_test_hooks.h: test-only reset of what membership learns during one start of
// the process (who shook hands, who was gone, whether this node may have been left out);
// a server process sets each of these once per start and never clears them.
#pragma once

// Forgets this start's handshake notes, the cut-off state and the left-out mark.
void test_membership_new_start();
