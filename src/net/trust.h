// trust.h: the client-address rules of the connect policy ("trust.ini"): which addresses
// may log in to which database as which user.
#pragma once
#include <stdint.h>

// The trust level of a login of user to database from addr (host order); 0 = refused.
int check_trust(const char* database, const char* user, uint64_t addr);
