// session_info.h: the text form of a client address, as the system-information routines
// and the status views show it. Design: net/README.md.
#pragma once

// The IPv4 address held in the low 32 bits (most significant byte first) as dotted decimal
// text into buffer (16 bytes); returns buffer.
char* ip_to_str(unsigned long address, char* buffer);
