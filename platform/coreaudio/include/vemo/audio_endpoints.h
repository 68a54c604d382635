// The simulated machine's audio endpoints, as endpoint enumeration, the audio policy objects
// and DirectSound see them.
//
// The machine folder's endpoints.txt lists them, one a line (see platform/README.md):
//   <render|capture> <active|disabled|notpresent|unplugged> <id> <friendly name>
// The file is read afresh by every enumeration, so a change shows at once. What the policy
// objects do is appended to endpoint-calls.txt:
//   default <id> <role>          SetDefaultEndpoint (role 0 console, 1 multimedia, 2 communications)
//   visibility <id> <0|1>        SetEndpointVisibility (1 makes a disabled endpoint active)
//   capture-start <id>           IAudioClient::Start on a capture endpoint
// The loopback device of audio.ini (vemo/pc_sound_machine.h) is the default playback device
// and is not part of this list.
#pragma once

#include <guiddef.h>

#include <string>
#include <vector>

namespace vemo::audio {

enum class Flow { Render, Capture };

struct ListedEndpoint {
    Flow flow = Flow::Render;
    unsigned long state = 1;  // DEVICE_STATE_*
    std::wstring id;
    std::wstring name;
};

// The endpoints of endpoints.txt, in file order; malformed lines are reported on standard
// error and skipped.
std::vector<ListedEndpoint> ListedEndpoints();
// Rewrites the endpoint's state in endpoints.txt (whole, by rename); false when unknown.
bool SetListedEndpointState(const std::wstring& id, unsigned long state);
void RecordEndpointCall(const std::string& line);

// The audio policy objects (classes and interfaces Windows does not publish). Which of the
// three visibility interfaces the machine's object answers is audio.ini [policy]
// visibility_interface= (an id in braces, or none; default the third one below);
// [policy] default_endpoint_object=0 makes the default-endpoint object fail to be created.
constexpr GUID kPolicyConfigClass = {0x294935CE, 0xF637, 0x4E7C, {0xA4, 0x1B, 0xAB, 0x25, 0x54, 0x60, 0xB8, 0x62}};
constexpr GUID kPolicyConfigInterface = {0x568B9108, 0x44BF, 0x40B4, {0x90, 0x06, 0x86, 0xAF, 0xE5, 0xB5, 0xA6, 0x20}};
constexpr GUID kVisibilityClass = {0x870AF99C, 0x171D, 0x4F9E, {0xAF, 0x0D, 0xE6, 0x3D, 0xF4, 0x0C, 0x2B, 0xC9}};
constexpr GUID kVisibilityInterfaces[3] = {
    {0xCA286FC3, 0x91FD, 0x42C3, {0x8E, 0x9B, 0xCA, 0xAF, 0xA6, 0x62, 0x42, 0xE3}},
    {0x6BE54BE8, 0xA068, 0x4875, {0xA4, 0x9D, 0x0C, 0x29, 0x66, 0x47, 0x3B, 0x11}},
    {0xF8679F50, 0x850A, 0x41CF, {0x9C, 0x72, 0x43, 0x0F, 0x29, 0x02, 0x90, 0xC8}},
};

}  // namespace vemo::audio
