// net_init_interim.cpp: the front-end services the boot calls whose owners are not built
// yet: the trust file comes with the login's trust rules.
#include "net/net_init.h"
#include "net/trust.h"

// interim: the trust file (client address rules) is not built
void load_trust_info(const char*) {}

// interim: until the trust file is read every login is trusted, as by the file's default
// rule "trust everydb everyone from anywhere"
int check_trust(const char*, const char*, uint64_t) { return 1; }
