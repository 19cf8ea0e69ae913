// log.cpp: the server's logs. Until the log files exist, error lines go to standard error.
#include "core/log.h"

#include <stdio.h>

void reg_err_log(int level, int number, int64_t ext_code, const char* text) {
    // interim: the ./OMLOG/ERROR.LOG writer comes with the logs; plain standard error until then
    fprintf(stderr, "[E%lld] L%d #%d %s\n", (long long)ext_code, level, number, text);
}
