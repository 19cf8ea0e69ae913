// host_info_test_hooks.h: test-only entry points of the host probes (also used by the
// probes themselves, which have no other copy of them).
#pragma once

struct CpuInfo;

// Parses the output of "lscpu -b -e=cpu,node" (heading line first) into info.
void test_parse_cpu_lines(const char* text, CpuInfo* info);
