// Winsock 2 TCP/IP additions: inet_pton and inet_ntop are the system's own (same signature).
#pragma once

#include <winsock2.h>
