// text_pattern.cpp: the pattern reader before the SQL layer installs its own.
#include "exec/scan/text_pattern.h"

#include "core/base/error.h"

TextPattern* parse_pattern_default(const char*, int) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}

TextPattern* (*parse_pattern)(const char* text, int length) = parse_pattern_default;
