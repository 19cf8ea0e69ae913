// session_info.h: session facts that the system-information routines read: the session's
// context entries (namespace, attribute, value) and the text form of a client address.
// Design: net/README.md.
#pragma once

struct DBC;

// One entry of a session's context list (DBC::contexts); texts are UTF-8 and belong to
// the session's memory.
struct SessionContext {
    char* name_space;         // namespace
    char* attribute;
    char* value;
};

// The entry of the session's context list for that namespace and attribute (both compared
// ASCII case-insensitively), or null when absent or without a session.
SessionContext* get_session_context(DBC* session, const char* name_space, const char* attribute);

// The IPv4 address held in the low 32 bits (most significant byte first) as dotted decimal
// text into buffer (16 bytes); returns buffer.
char* ip_to_str(unsigned long address, char* buffer);
