// session_info.cpp: lookups in a session's context list and the dotted text of an IPv4
// address. Design: net/README.md.
#include "core/session_info.h"

#include <stdio.h>

#include "core/utils.h"
#include "core/session.h"
#include "nodes/list.h"

SessionContext* get_session_context(DBC* session, const char* name_space, const char* attribute) {
    if (!session || !name_space || !attribute) return nullptr;
    foreach(c, session->contexts) {
        SessionContext* e = static_cast<SessionContext*>(lfirst(c));
        if (astricmp(e->name_space, name_space) == 0 && astricmp(e->attribute, attribute) == 0) return e;
    }
    return nullptr;
}

char* ip_to_str(unsigned long address, char* buffer) {
    snprintf(buffer, 16, "%u.%u.%u.%u", static_cast<unsigned>((address >> 24) & 0xFF),
             static_cast<unsigned>((address >> 16) & 0xFF), static_cast<unsigned>((address >> 8) & 0xFF),
             static_cast<unsigned>(address & 0xFF));
    return buffer;
}
