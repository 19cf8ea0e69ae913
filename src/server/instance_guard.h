// instance_guard.h: the two guards of an instance's files at boot: the lock of the working
// folder's data (one server per "./OHOME", whatever settings file it was started with) and
// the test that keeps a missing control file from making a new instance over an existing
// one (server README "Instance guards").
#pragma once

#include <string>

constexpr const char* INSTANCE_LOCK_FILE = "./OHOME/SARVIK.LCK";

// Makes "./OHOME" when missing and takes a write lock (F_SETLK) on INSTANCE_LOCK_FILE,
// held until the process ends; the file then holds the holder's PID. Another holder:
// "Another instance is running." and status 3; a file that cannot be made or locked:
// its path and the reason, status 3. Call before any file of the instance is touched.
void lock_instance_home();
// The first file of an instance found in the instance's folders (through the mount
// table), as an operating-system path; empty when there is none, so that a new
// instance may be made. May raise as load_datafile_list for a bad "./SETUP/datafile.ini".
std::string find_instance_file();
