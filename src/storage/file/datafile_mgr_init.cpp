// datafile_mgr_init.cpp: the data-file manager's start-up, which the boot calls. It sets
// up nothing: no open-file table is kept (the mark below). The buffer pool, the spaces and
// the stores start in their own files.

#include "core/base/error.h"
#include "storage/file/data_file.h"

// interim: the data-file manager's start-up (open-file table) is not built
void init_datafile_mgr() {}
