// What the bridge's program exports, read from its ELF image's dynamic symbols (the Windows
// lane reads the Windows program's export table: windows/tests).
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// The program's table of exported names: the controller whole and the two device functions.
TEST(Exports, TheControllerAndTheTwoDeviceFunctionsByName) {
    FILE* nm = popen("nm -DC --defined-only " BRIDGE_PROGRAM_PATH, "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> names;
    char line[1024];
    while (fgets(line, sizeof(line), nm)) {
        std::string text = line;
        text.erase(text.find_last_not_of("\n") + 1);
        const size_t name = text.find(' ', text.find(' ') + 1);
        if (name != std::string::npos) names.insert(text.substr(name + 1));
    }
    pclose(nm);
    for (const char* expected :
         {"tryInitMicrophone", "tryWriteToMicrophone", "TaskControl::TaskControl()", "TaskControl::~TaskControl()",
          "TaskControl::operator=(TaskControl const&)", "TaskControl::operator=(TaskControl&&)",
          "TaskControl::TaskControlInit(void*, int)", "TaskControl::TaskEnd()", "TaskControl::TaskLoodThread(void*)",
          "TaskControl::SetDefaultMicphoneDevice()", "TaskControl::SetDefaultSperkerDevice()",
          "TaskControl::SetDefaultSperkerCommunicationsDevice()", "TaskControl::SetDevice(wchar_t const*, bool)"}) {
        EXPECT_EQ(names.count(expected), 1u) << expected;
    }
    // Nothing of the bridge or its layers besides them (the C++ library's inline code aside).
    for (const std::string& name : names) {
        if (name.find("std::") != std::string::npos || name.find("__gnu_cxx::") != std::string::npos ||
            name.rfind("typeinfo", 0) == 0 || name.rfind("vtable", 0) == 0 ||
            name.rfind("operator ", 0) == 0 || name.rfind("__", 0) == 0 || name.rfind("_", 0) == 0) {
            continue;
        }
        EXPECT_TRUE(name == "tryInitMicrophone" || name == "tryWriteToMicrophone" || name.rfind("TaskControl::", 0) == 0)
            << name;
    }
}

}  // namespace
