// A simulated machine holding what the microphone bridge looks for: the virtual audio
// device's render side and microphone among the audio endpoints, its device node with the
// cable's hardware id, and its control device.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace bridge_machine {

constexpr char kRenderId[] = "{0.0.0.00000000}.{ombrix-render}";
constexpr char kMicId[] = "{0.0.1.00000000}.{vemo-mic}";
// "麦克风 (Vemo Streaming Virtual Audio)", as Chinese-language Windows names the microphone.
constexpr char kMicName[] = "\xE9\xBA\xA6\xE5\x85\x8B\xE9\xA3\x8E (Vemo Streaming Virtual Audio)";
constexpr char kCableHardwareId[] = "ROOT\\VirtualAudioCable_83ed7f0e-2028-4956-b0b4-39c76fdaef1d";

inline void Write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    const std::filesystem::path temporary = file.string() + ".tmp";
    std::ofstream(temporary, std::ios::binary) << text;
    std::filesystem::rename(temporary, file);  // whole, for readers in other processes
}

inline std::string Read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string EndpointLine(const char* flow, const char* state, const std::string& id,
                                const std::string& name) {
    return std::string(flow) + " " + state + " " + id + " " + name + "\n";
}

inline std::string StandardEndpoints() {
    return EndpointLine("render", "active", kRenderId, "Speakers (Ombrix Virtual Audio)") +
           EndpointLine("capture", "active", "{0.0.1.00000000}.{usb-mic}", "Microphone (USB Audio)") +
           EndpointLine("capture", "active", kMicId, kMicName);
}

inline std::string CableDevice() {
    return std::string("[ROOT\\MEDIA\\0000]\nClassGUID={4d36e96c-e325-11ce-bfc1-08002be10318}\n"
                       "DeviceDesc=Ombrix Virtual Audio Device (WDM)\nHardwareID=") +
           kCableHardwareId + "\n";
}

// The whole virtual audio device, ready to take audio.
inline void SetUp(const std::filesystem::path& root, const std::string& vac_extra = "") {
    Write(root / "endpoints.txt", StandardEndpoints());
    Write(root / "devices.ini", CableDevice());
    Write(root / "vac.ini", "[device]\npresent=1\n" + vac_extra);
}

}  // namespace bridge_machine
