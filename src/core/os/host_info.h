// host_info.h: facts about the host read at start: the memory page size, the hardware
// address for GUIDs, the fixed load figure, the CPU layout that threads bind to and the
// resource limits (core/settings/DESIGN-settings.md "Settings file").
#pragma once
#include <stdint.h>

struct SysInfo {
    int page_size;  // bytes; the redo writer aligns its writes to it
};
extern SysInfo g_sys_info;

// Records the memory page size in info (called once while the settings are loaded).
void get_sys_info(SysInfo* info);
// The hardware address of the first IPv4 interface whose address is not all zero: 1 and
// the 6 bytes in mac; 0 with zeros when there is none or no socket can be made.
int get_network_mac(uint8_t* mac);
// The node-load figure of the cluster's load report: always 50.
int get_cpu_load();

// CPU layout read by get_cpu_info (empty when lscpu could not be run).
constexpr int CPU_MAX_NODES = 16;
constexpr int CPU_MAX_PER_NODE = 64;
struct CpuInfo {
    int cpu_num;                                // CPUs counted
    int node_num;                               // NUMA nodes that have CPUs
    int node_cpus[CPU_MAX_NODES];               // CPUs of each node
    int cpus[CPU_MAX_NODES][CPU_MAX_PER_NODE];  // their numbers, in lscpu order
};
extern CpuInfo cpu_info;
extern int64_t g_max_fsize;  // hard file-size limit in bytes (INT64_MAX when unlimited)

// Start-up probes, run while the settings are loaded: the CPU layout (printed), the
// resource limits (printed, each soft limit raised to its hard one, g_max_fsize set).
void get_cpu_info();
void ability_test();
