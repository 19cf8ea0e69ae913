// exec_init_interim.cpp: the ejector system's start, until distributed execution exists.
#include "exec/exec_init.h"

// interim: ejectors and the plan wire format are not built
void init_eject_system() {}
