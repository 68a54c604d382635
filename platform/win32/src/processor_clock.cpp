// The simulated machine's processor (machine.ini [system] architecture=) and the system clock.
#include <sysinfoapi.h>

#include <cctype>
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "vemo/machine.h"

// Every field not set below stays zero, as the whole structure is cleared first.
void GetNativeSystemInfo(LPSYSTEM_INFO info) {
    if (!info) return;
    *info = SYSTEM_INFO{};
    std::string arch = vemo::machine::Setting("system", "architecture", "amd64");
    // The setting is lowercased, so "ARM64" and "arm64" name the same processor; an absent setting
    // means amd64.
    for (auto& c : arch) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A name matching none of the five below leaves the architecture unknown.
    WORD code = PROCESSOR_ARCHITECTURE_UNKNOWN;
    if (arch == "amd64") code = PROCESSOR_ARCHITECTURE_AMD64;
    if (arch == "x86") code = PROCESSOR_ARCHITECTURE_INTEL;
    if (arch == "ia64") code = PROCESSOR_ARCHITECTURE_IA64;
    if (arch == "arm64") code = PROCESSOR_ARCHITECTURE_ARM64;
    if (arch == "arm") code = PROCESSOR_ARCHITECTURE_ARM;
    info->wProcessorArchitecture = code;
    info->dwPageSize = 4096;
    info->dwAllocationGranularity = 65536;
    // hardware_concurrency() gives 0 when it cannot tell, so at least one processor is reported.
    info->dwNumberOfProcessors = std::max(1u, std::thread::hardware_concurrency());
}

void GetSystemTimeAsFileTime(LPFILETIME time) {
    if (!time) return;
    // Nanoseconds over 100 give FILETIME's 100 ns ticks: one second after 1970 is 10,000,000 ticks
    // plus the offset below, 11644473600 s times 10^7.
    const auto since_1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // 1601 to 1970: 11644473600 s.
    const uint64_t ticks = static_cast<uint64_t>(since_1970.count() / 100) + 116444736000000000ull;
    time->dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    time->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}
