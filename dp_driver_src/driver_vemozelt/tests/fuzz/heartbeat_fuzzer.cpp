// The heartbeat listener's handling of one received datagram: its checks, then the
// destination learned from it or looked at again. The first four bytes are the sender's
// address; the rest is the datagram, of any length (the receive itself fails a datagram
// longer than the listener's 59-byte buffer, so such a one never reaches the checks).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "pc_sound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::UseDiscardingLog();
    if (size < 4) return 0;
    static HeartbeatListener listener;
    SOCKADDR_IN sender{};
    sender.sin_family = AF_INET;
    std::memcpy(&sender.sin_addr.s_addr, data, 4);
    const size_t length = size - 4;
    if (length > 59) return 0;
    char buffer[59] = {};
    std::memcpy(buffer, data + 4, length);
    listener.Take(buffer, static_cast<int>(length), sender);
    return 0;
}
