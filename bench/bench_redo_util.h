// bench_redo_util.h: the common start of the benchmark programs that run a real redo log:
// memory and thread managers, a main-thread record, a temporary root with REDO and CATA
// mounted, the control file and a new log of 256 MB files.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "storage/file/ctl_file.h"
#include "storage/file/mount.h"
#include "txn/redo/redo_record.h"
#include "txn/redo/redo_test_hooks.h"

// Makes the root from tmpl ("/tmp/..._XXXXXX", changed in place), enters it and creates the
// log; false when the root cannot be made or entered.
inline bool start_redo_bench(char* tmpl, std::string* root) {
    init_mem_mgr();
    init_thd_mgr();
    thd_create(1, 1 << 20, true);
    if (!mkdtemp(tmpl)) return false;
    *root = tmpl;
    for (const char* d : {"/REDO", "/CATA"}) mkdir((*root + d).c_str(), 0770);
    if (chdir(root->c_str()) != 0) return false;
    init_err_mgr();
    add_mount("/REDO", (*root + "/REDO").c_str());
    add_mount("/CATA", (*root + "/CATA").c_str());
    init_ctl_mgr();
    test_redo_file_bytes = 256ull << 20;
    init_redo_mgr();
    create_redo_log();
    return true;
}
