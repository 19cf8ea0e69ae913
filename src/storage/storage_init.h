// storage_init.h: the storage services the boot and shutdown sequences, the event centre
// and the SGA pool call: the managers' initialisers, opening or creating the instance's
// spaces and stores, and the handlers of media faults. Each is declared by the header of
// the unit that defines it; this header gathers them. Design: storage/README.md.
#pragma once
#include <stdint.h>

#include "storage/buffer/buffer.h"
#include "storage/gstore/gstore.h"
#include "storage/heap/ov_store.h"
#include "storage/file/ctl_file.h"
#include "storage/file/data_file.h"
#include "storage/space/tablespace.h"
#include "storage/store/media_err.h"
#include "storage/store/store.h"
#include "storage/store/tmp_store.h"

// Registers the appliers of this folder's redo items with recovery (boot, once).
void reg_storage_redo_appliers();
