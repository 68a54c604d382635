// The bridge's handling of received microphone datagrams: the sender check, then the RTP
// parse into a slot. The input is a run of datagrams, each
//   [sender: 1 byte, the last byte of 127.0.0.x][length: 2 bytes, little-endian][bytes]
// with a length of at most the receive buffer's 1450 bytes (a longer datagram fails the
// receive itself); missing bytes at the end of the input are zeros.
//
// The sender check's answers follow the rule: until a valid datagram (972 bytes, RTP
// version 2) arrives every datagram counts, and the first valid one takes the stream for
// its sender; from then on only that sender counts. An input runs in far less than the 2 s
// of silence that would free the stream; should one ever take that long, the rest of it is
// not checked against the rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "task_control.h"

struct TaskControlProbe {
    static bool Accept(TaskControl& t, const sockaddr_in& from, const unsigned char* d, int n) {
        return t.AcceptSender(from, d, n);
    }
    static bool Parse(TaskControl& t, unsigned char* d, int n, unsigned char* slot, int* slot_length) {
        return t.ParseRtp(d, n, slot, slot_length);
    }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TaskControl control;
    const ULONGLONG made = GetTickCount64();
    bool latched = false;
    uint32_t owner = 0;
    unsigned char slot[kSlotBufferSize];
    size_t at = 0;
    while (at + 3 <= size) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(0x7F000000u | data[at]);
        int length = data[at + 1] | (data[at + 2] << 8);
        at += 3;
        if (length > kSlotBufferSize) length %= kSlotBufferSize + 1;
        unsigned char datagram[kSlotBufferSize] = {};
        const size_t present = size - at < static_cast<size_t>(length) ? size - at : static_cast<size_t>(length);
        std::memcpy(datagram, data + at, present);
        at += present;

        const bool accepted = TaskControlProbe::Accept(control, from, datagram, length);
        if (GetTickCount64() - made < kSenderSilenceMs) {
            const bool valid = length == kMicPacketSize && (datagram[0] >> 6) == 2;
            if (accepted != (!latched || from.sin_addr.s_addr == owner)) std::abort();
            if (!latched && valid) {
                latched = true;
                owner = from.sin_addr.s_addr;
            }
        }
        int slot_length = -1;
        if (TaskControlProbe::Parse(control, datagram, length, slot, &slot_length)) {
            // What is parsed is the datagram's payload, whole and unchanged.
            if (length < kRtpHeaderSize || slot_length != length - kRtpHeaderSize ||
                std::memcmp(slot, datagram + kRtpHeaderSize, static_cast<size_t>(slot_length)) != 0) {
                std::abort();
            }
        } else if (slot_length != 0) {
            std::abort();
        }
    }
    return 0;
}
