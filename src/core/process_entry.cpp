// process_entry.cpp: the program's entry: the banner, "-version", the full-path check.
// The program must be started by its full path: the settings file is found beside
// the program's folder, so a relative start would read another instance's settings.
#include "core/process_entry.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include "build_info.h"
#include "core/version.h"

int process_entry(int argc, char** argv) {
    time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);

    const char* prog = argc > 0 && argv[0] ? argv[0] : "";
    if (prog[0] == '.') {
        printf("Please input full path name of program file.\n");
        return 0;
    }
    if (argc > 1 && strcasecmp(argv[1], "-version") == 0) {
        printf("Version:%s\n", SV_BANNER);
        printf("Build Time:%s\n", SV_BUILD_TIME);
        return 0;
    }
    printf("%s (Built:%s)\r\n", SV_BANNER, SV_BUILD_TIME);
    printf("Start at: %04d-%02d-%02d %02d:%02d:%02d\r\n", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
           lt.tm_hour, lt.tm_min, lt.tm_sec);
    // interim: run modes, the watchdog and the boot sequence come with the server process
    printf("The server cannot start yet: its boot sequence is not built.\r\n");
    fflush(stdout);
    return 3;
}
