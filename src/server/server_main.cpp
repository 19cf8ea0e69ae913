// server_main.cpp: the sarvik program; everything else lives in the libraries.
#include "server/process_entry.h"

int main(int argc, char** argv) { return process_entry(argc, argv); }
