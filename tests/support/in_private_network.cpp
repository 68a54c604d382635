// Linked into a test program that binds one of the fixed ports (the heartbeat port 29722, the
// bridge's 29712) on the host's loopback: the program enters a network of its own before main,
// before any thread starts, so that no other program on the machine meets its datagrams.
#include "private_network.h"

namespace {
const bool g_private_network = EnterPrivateNetwork();
}  // namespace
