// net_probe.h: the cluster's side of the built-in node-traffic tests (test messages,
// ping exchanges through a registered tester, a pipe to the sink service).
#pragma once

// Points bldin_net_ops (pl/bldin/bldin.h) at the transport. Boot, with the transport's seams.
void install_net_probes();
