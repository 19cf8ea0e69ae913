// exec_init.h: the distributed-execution services the boot calls: the ejector system.
// Design: exec/README.md.
#pragma once

void init_eject_system();
