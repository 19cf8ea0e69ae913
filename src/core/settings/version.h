// version.h: the server's banner; the build-time text comes from the generated build_info.h.
#pragma once
#define SV_BANNER "Sarvik SQL Server 1.0"
