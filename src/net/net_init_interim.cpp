// net_init_interim.cpp: the front-end services the boot calls whose owners are not built
// yet: the trust file comes with the login's trust rules.
#include "net/net_init.h"

// interim: the trust file (client address rules) is not built
void load_trust_info(const char*) {}
