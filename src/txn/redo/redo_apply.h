// redo_apply.h: the appliers that recovery calls for each redo item code, registered by
// the folders that own the items (storage at boot, this folder for its own items; tests
// may register codes of their own). An applier changes a page only when the page is
// older than the item, so replaying a stretch twice changes nothing more.
#pragma once
#include <stdint.h>

#include "txn/redo_codes.h"

// 1 applied or nothing to do, 0 failure; may raise.
typedef int (*RedoApplier)(const void* item);
constexpr int REDO_APPLIER_CODES = REDO_ITEM_CODES;  // codes from here on have no applier

// Registers the applier of a code (below REDO_APPLIER_CODES; ERR_INTERNAL else). A code
// has one applier: registering another function for a code that holds one raises
// ERR_INTERNAL, registering the same again changes nothing (set-ups may run twice).
void redo_register_applier(uint16_t code, RedoApplier fn);
// The applier of a code, or null.
RedoApplier redo_applier_of(uint16_t code);
// Registers this folder's own appliers (XRowNum).
void reg_txn_redo_appliers();
