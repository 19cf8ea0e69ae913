// session_info.cpp: the dotted text of an IPv4 address. Design: net/README.md.
#include "core/session_info.h"

#include <stdio.h>

char* ip_to_str(unsigned long address, char* buffer) {
    snprintf(buffer, 16, "%u.%u.%u.%u", static_cast<unsigned>((address >> 24) & 0xFF),
             static_cast<unsigned>((address >> 16) & 0xFF), static_cast<unsigned>((address >> 8) & 0xFF),
             static_cast<unsigned>(address & 0xFF));
    return buffer;
}
