// net_init_interim.cpp: the front-end services the boot calls, until the trust file, the
// session manager and the TCP front end exist; there is nothing of them to set up or stop.
#include "net/net_init.h"

// interim: the trust file (client address rules) is not built
void load_trust_info(const char*) {}
// interim: the session manager is not built
void init_session_mgr() {}
// interim: the session manager is not built; there are no sessions to close
void close_all_dbcs() {}
// interim: the TCP listener has no body yet; there is nothing to stop
void stop_net_listen() {}
// interim: the TCP listener has no body yet; there is nothing to stop
void stop_net_listen1() {}
