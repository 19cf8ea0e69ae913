// boot.cpp: the worker's boot sequence. Every subsystem's initialiser is called from
// here in a fixed order; see the core README for the order and what is still missing.
#include "core/boot.h"

#include <stdio.h>
#include <unistd.h>

void sys_exit(int status) {
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

void boot_system(const char* install_dir, const char* work_dir) {
    // interim: the boot sequence is not built; the worker stops in order (no restart)
    printf("The server cannot start yet: its boot sequence is not built.\r\n");
    sys_exit(EXIT_ORDERLY);
}
