// host_info.h: facts about the host read at start: the memory page size, the hardware
// address for GUIDs, the fixed load figure (core/DESIGN-settings.md "Settings file" for the CPU
// layout and resource limits, which are declared in core/setup.h).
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
