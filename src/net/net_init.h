// net_init.h: the session and front-end services the boot and shutdown sequences call:
// the trust file, the session manager, closing every session and stopping the TCP
// listener. Design: net/README.md.
#pragma once

// Reads the trust file of the SETUP folder beside folder; ends the process with status 3
// when it is unusable.
void load_trust_info(const char* folder);
void init_session_mgr();
// Closes every client session (shutdown).
void close_all_dbcs();
// Stops the TCP listener: the standard form ("use_std_nio" on) and the other one.
void stop_net_listen();
void stop_net_listen1();
// After a stop: waits until the listener and every receiver have left (what a receiver
// read is handed on before it leaves), at most max_ms; true when they all have.
bool wait_net_stopped(int max_ms);
