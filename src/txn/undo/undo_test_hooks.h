// undo_test_hooks.h: test-only entry points of the undo spaces.
#pragma once

// One cycle of the undo maintainer (all: every queued entry, due or not).
void undo_maint_test_cycle(bool all);
