// The simulated machine's DisplayPort connectors.
//
// A plugged-in display is a file $VEMO_PLATFORM_ROOT/displayport/<maker>.display (the EDID
// maker code as four lower-case hex digits, "b259.display" for the headset's panel) that its
// device holds locked for as long as the cable is in. A file nobody holds (left by a device
// that died) is a display that is not plugged in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vemo::displayport {

// The EDID maker codes of the displays plugged in now, in file-name order.
std::vector<uint16_t> ConnectedDisplays();

// A display's end of the cable.
class DisplayPlug {
public:
    DisplayPlug() = default;
    ~DisplayPlug();
    DisplayPlug(const DisplayPlug&) = delete;
    DisplayPlug& operator=(const DisplayPlug&) = delete;

    // Plugs a display with this maker code in; the description is written into its file.
    // False when there is no machine or the file cannot be made and locked.
    bool Plug(uint16_t edid_maker, const std::string& description);
    void Unplug();
    bool plugged() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace vemo::displayport
