/*
 * Checks that DriverLog formats printf-style into one line for the sink set with SetLogSink, cuts
 * a longer line to its first 1023 characters, and sends nothing once the sink is cleared.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_context.h"

namespace {

class RecordingLog : public vr::IVRDriverLog {
public:
    void Log(const char* text) override { lines.push_back(text); }
    std::vector<std::string> lines;
};

TEST(DriverLog, FormatsOneLineAsGivenAndCutsWhatDoesNotFit) {
    RecordingLog log;
    driver_context::SetLogSink(&log);
    DriverLog("k %d!", 3);
    const std::string long_text(5000, 'x');
    DriverLog("%s", long_text.c_str());
    // The 1023 'a' characters fill the line exactly, so the trailing "b" is what gets cut.
    DriverLog("%s%s", std::string(1023, 'a').c_str(), "b");
    driver_context::SetLogSink(nullptr);
    DriverLog("dropped");

    ASSERT_EQ(log.lines.size(), 3u);
    EXPECT_EQ(log.lines[0], "k 3!");
    EXPECT_EQ(log.lines[1], std::string(1023, 'x'));
    EXPECT_EQ(log.lines[2], std::string(1023, 'a'));
}

}  // namespace
