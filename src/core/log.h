// log.h: the server's logs (error, event, trace). Every line is UTF-8.
#pragma once
#include <stdint.h>

// Writes one error-log line for a raised error or warning (level, number, external code, text).
void reg_err_log(int level, int number, int64_t ext_code, const char* text);
