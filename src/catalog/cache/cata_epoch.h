// cata_epoch.h: the catalog change epoch. Every change of a catalog object, a privilege or
// a policy (DDL, GRANT, REVOKE, policy changes) raises it; a cached plan made under an
// older epoch is planned again before use. Design: catalog/README.md.
#pragma once
#include <stdint.h>

// The current epoch (starts at 1).
uint64_t cata_change_epoch();
// Raises the epoch; called after the change is visible in the catalog.
void cata_note_change();

// How many times an object was entered in the catalog cache under (db, id) so far, as a
// number that only grows (0: never). With the object's address it tells the copy a kept
// plan was made against from a later one, even one loaded at the same address.
uint64_t cache_load_seq(int db, int id);
