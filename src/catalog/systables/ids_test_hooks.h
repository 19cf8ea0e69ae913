// ids_test_hooks.h: what tests of the id allocators reach (test builds only).
#pragma once

// Forgets the record-id counter, as a new start of the process does: the next
// allocation continues from the control file's mark.
void rec_id_restart();
