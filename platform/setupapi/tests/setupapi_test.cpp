// SetupAPI and the driver update on a simulated machine's device tree and INF files.
#include <newdev.h>
#include <setupapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace {

// kMediaClass is the ClassGUID that the tree's first and third devices and the INF carry;
// kSystemClass is the battery's, used as a second class for filters and mismatches.
const GUID kMediaClass = {0x4d36e96c, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
const GUID kSystemClass = {0x4d36e97d, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
// The tail of the first device's first hardware id, after "ROOT\".
const char kCableId[] = "VirtualAudioCable_83ed7f0e-2028-4956-b0b4-39c76fdaef1d";

// Three devices in file order: the first has two hardware ids and one compatible id, the battery
// has no Present line and so counts as present, and the USB device is the only one not present.
const char kTree[] =
    "; three devices, one of them unplugged\n"
    "[ROOT\\MEDIA\\0000]\n"
    "ClassGUID={4d36e96c-e325-11ce-bfc1-08002be10318}\n"
    "DeviceDesc=Ombrix Virtual Audio Device (WDM)\n"
    "HardwareID=ROOT\\VirtualAudioCable_83ed7f0e-2028-4956-b0b4-39c76fdaef1d\n"
    "HardwareID=second\n"
    "CompatibleIDs=QDTVADDS2DHW\n"
    "\n"
    "[ACPI\\PNP0C0A\\1]\n"
    "ClassGUID={4d36e97d-e325-11ce-bfc1-08002be10318}\n"
    "DeviceDesc=Battery\n"
    "\n"
    "[USB\\VID_1234&PID_0001\\5]\n"
    "ClassGUID={4d36e96c-e325-11ce-bfc1-08002be10318}\n"
    "DeviceDesc=Unplugged speaker\n"
    "Present=0\n";

// QDTVADDS2DHW gets a driver through [Models.NTamd64], while OTHERID, listed only under [Models],
// gets none in DriverUpdateFailures. %Maker% and %DeviceDesc% are replaced from [Strings], and the
// comment after ClassGuid has to be dropped for the class look-up to parse it.
const char kInf[] =
    "; stand-in driver package\n"
    "[Version]\n"
    "Signature = \"$Windows NT$\"\n"
    "Class = MEDIA\n"
    "ClassGuid = {4d36e96c-e325-11ce-bfc1-08002be10318}  ; sound devices\n"
    "\n"
    "[Manufacturer]\n"
    "%Maker% = Models, NTamd64\n"
    "\n"
    "[Models.NTamd64]\n"
    "%DeviceDesc% = Device.Install, QDTVADDS2DHW\n"
    "\n"
    "[Models]\n"
    "\"32-bit only\" = Device.Install, OTHERID\n"
    "\n"
    "[Device.Install]\n"
    "\n"
    "[Strings]\n"
    "Maker = \"Ombrix\"\n"
    "DeviceDesc = \"Ombrix Virtual Audio Device (WDM)\"\n";

class SetupApiTest : public ::testing::Test {
protected:
    // machine_ is declared after dir_, so the folder exists before MachineRoot is built on its
    // path, and the machine is torn down before the folder.
    SetupApiTest() : machine_(dir_.path().string()) {}

    // devices.ini in the machine folder holds the tree the calls read and change; tests compare it
    // as text.
    void WriteTree(const std::string& text) { dir_.Write("devices.ini", text); }
    std::string Tree() const {
        std::ifstream in(dir_.path() / "devices.ini");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // machine.ini holds [setupapi] settings read by the calls, such as wow64 and fail.<call>.
    void SetMachine(const std::string& text) { dir_.Write("machine.ini", text); }
    std::string WriteInf(const std::string& relative, const std::string& text = kInf) {
        return dir_.Write("drives/c/" + relative, text);
    }

    // cbSize must equal sizeof(SP_DEVINFO_DATA), or every call taking the record fails with
    // ERROR_INVALID_USER_BUFFER.
    static SP_DEVINFO_DATA Record() {
        SP_DEVINFO_DATA data{};
        data.cbSize = sizeof(data);
        return data;
    }

    // The set's devices as "description|first hardware id", as the bridge searches them.
    static std::vector<std::string> Describe(HDEVINFO set) {
        std::vector<std::string> out;
        SP_DEVINFO_DATA data = Record();
        // Enumeration runs until a call fails; the check after the loop makes sure it stopped with
        // ERROR_NO_MORE_ITEMS and not some other error.
        for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &data); ++i) {
            char text[260] = {};
            std::string line;
            // 259 of the 260 bytes are offered so a NUL always follows; read as a C string, a list
            // stops at its first NUL, which keeps only the first hardware id.
            if (SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_DEVICEDESC, nullptr, reinterpret_cast<PBYTE>(text),
                                                  259, nullptr))
                line = text;
            line += "|";
            // Cleared so that a failed read of the ids, as for the battery, adds nothing after the
            // '|'.
            std::memset(text, 0, sizeof(text));
            if (SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_HARDWAREID, nullptr, reinterpret_cast<PBYTE>(text),
                                                  259, nullptr))
                line += text;
            out.push_back(line);
        }
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
        return out;
    }

    TempDir dir_;
    MachineRoot machine_;
};

// A plain TEST runs without the fixture and so without a machine folder: the tree reads as empty,
// and changing it fails with ERROR_ACCESS_DENIED.
TEST(SetupApiNoMachine, IsAnEmptyTreeThatCannotChange) {
    HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof(data);
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    EXPECT_FALSE(SetupDiCreateDeviceInfoA(set, "MEDIA", &kMediaClass, nullptr, nullptr, DICD_GENERATE_ID, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Destroying still succeeds, as the set holds no phantom to remove.
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
}

TEST_F(SetupApiTest, AllPresentDevicesWithTheirDescriptionsAndFirstHardwareIds) {
    WriteTree(kTree);
    // Devices come in tree order; the USB device is missing because DIGCF_PRESENT drops it.
    HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    // The battery has no hardware ids: that read fails and leaves the buffer as it was.
    EXPECT_EQ(Describe(set), (std::vector<std::string>{
                                 std::string("Ombrix Virtual Audio Device (WDM)|ROOT\\") + kCableId, "Battery|"}));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));

    // The A entry point builds the same sets as the W one.
    set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
    EXPECT_EQ(Describe(set).size(), 3u) << "without DIGCF_PRESENT the unplugged device is listed too";
    SetupDiDestroyDeviceInfoList(set);

    // A class filter alone leaves only the battery of the three devices.
    set = SetupDiGetClassDevsA(&kSystemClass, nullptr, nullptr, DIGCF_PRESENT);
    EXPECT_EQ(Describe(set), std::vector<std::string>{"Battery|"});
    SetupDiDestroyDeviceInfoList(set);
}

TEST_F(SetupApiTest, PropertyReadsFollowTheWindowsBufferRules) {
    WriteTree(kTree);
    HDEVINFO set = SetupDiGetClassDevsA(&kMediaClass, nullptr, nullptr, DIGCF_PRESENT);
    SP_DEVINFO_DATA data = Record();
    // Index 0 is ROOT\MEDIA\0000, since the media class filter with DIGCF_PRESENT leaves out the
    // unplugged USB device.
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &data));
    EXPECT_TRUE(IsEqualGUID(data.ClassGuid, kMediaClass));

    BYTE buffer[128];
    DWORD type = 0;
    DWORD required = 0;
    // "ROOT\" (5 bytes) plus the 54-character id, then "\0second\0\0" (9 bytes): 68 bytes in all.
    const std::string ids = std::string("ROOT\\") + kCableId + std::string("\0second\0\0", 9);
    // 10 bytes are too few, yet the call still reports the 68 bytes needed.
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_HARDWAREID, &type, buffer, 10, &required));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(required, ids.size());
    // A null buffer of size 0 is the usual size query and fails the same way.
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_HARDWAREID, nullptr, nullptr, 0, &required));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_HARDWAREID, &type, buffer, sizeof(buffer), &required));
    EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), required), ids);

    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_CLASSGUID, &type, buffer, sizeof(buffer), nullptr));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_STREQ(reinterpret_cast<char*>(buffer), "{4d36e96c-e325-11ce-bfc1-08002be10318}");

    // The device has no FriendlyName line, which reads as ERROR_INVALID_DATA rather than an empty
    // string.
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_FRIENDLYNAME, nullptr, buffer, sizeof(buffer), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA)) << "a property the device does not have";
    // 0x1F is none of the properties PropertyKey maps.
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &data, 0x1F, nullptr, buffer, sizeof(buffer), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_REG_PROPERTY);

    SP_DEVINFO_DATA wrong_size = data;
    // Any cbSize other than sizeof(SP_DEVINFO_DATA) is refused before the index is looked at.
    wrong_size.cbSize = 8;
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &wrong_size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
    SetupDiDestroyDeviceInfoList(set);

    // A destroyed handle is gone from the registry, so it is refused and cannot be destroyed
    // twice.
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &data)) << "a destroyed set";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
}

TEST_F(SetupApiTest, ABrokenTreeCannotBeOpened) {
    // The third line has no '=', so reading the tree fails and no set is made.
    WriteTree("[ROOT\\MEDIA\\0000]\nClassGUID={4d36e96c-e325-11ce-bfc1-08002be10318}\nthis is no value\n");
    EXPECT_EQ(SetupDiGetClassDevsA(&kMediaClass, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BADDB));
    // This fails on the missing class before the tree is read.
    EXPECT_EQ(SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE)
        << "a class or DIGCF_ALLCLASSES is needed";
}

TEST_F(SetupApiTest, ACreatedDeviceIsAPhantomUntilRegistered) {
    WriteTree(kTree);
    HDEVINFO set = SetupDiGetClassDevsA(&kMediaClass, nullptr, nullptr, DIGCF_PRESENT);
    SP_DEVINFO_DATA first = Record();
    // The name is uppercased and numbered after ROOT\MEDIA\0000, so ROOT\MEDIA\0001 is in the tree
    // at once as a phantom.
    ASSERT_TRUE(SetupDiCreateDeviceInfoA(set, "media", &kMediaClass, nullptr, nullptr, DICD_GENERATE_ID, &first));
    EXPECT_NE(Tree().find("[ROOT\\MEDIA\\0001]\nClassGUID={4d36e96c-e325-11ce-bfc1-08002be10318}\nPresent=0\nRegistered=0\n"),
              std::string::npos)
        << Tree();

    const BYTE ids[] = "QDTVADDS2DHW\0";  // the list's two closing NULs: 14 bytes
    ASSERT_TRUE(SetupDiSetDeviceRegistryPropertyA(set, &first, SPDRP_COMPATIBLEIDS, ids, sizeof(ids)));
    // Registering ends the phantom state, so ROOT\MEDIA\0001 outlives the set.
    ASSERT_TRUE(SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set, &first));

    SP_DEVINFO_DATA second = Record();
    // This becomes ROOT\MEDIA\0002 and is never registered, so it and its description go with the
    // set.
    ASSERT_TRUE(SetupDiCreateDeviceInfoA(set, "MEDIA", &kMediaClass, "Left alone", nullptr, DICD_GENERATE_ID, &second));
    // The set was made for the media class, so another class is refused.
    EXPECT_FALSE(SetupDiCreateDeviceInfoA(set, "MEDIA", &kSystemClass, nullptr, nullptr, DICD_GENERATE_ID, &second));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_MISMATCH);
    // A generated id's name may not contain a backslash.
    EXPECT_FALSE(SetupDiCreateDeviceInfoA(set, "A\\B", &kMediaClass, nullptr, nullptr, DICD_GENERATE_ID, &second));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DEVINST_NAME);
    // Without DICD_GENERATE_ID the name is the id itself, and this id is already in the tree.
    EXPECT_FALSE(SetupDiCreateDeviceInfoA(set, "ROOT\\MEDIA\\0000", &kMediaClass, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVINST_ALREADY_EXISTS);

    // The set lists what was made through it after what it found.
    SP_DEVINFO_DATA listed = Record();
    // Index 0 is the device found when the set was made, 1 and 2 are the two created; DevInst is
    // index plus one, 3 here.
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 2, &listed));
    EXPECT_EQ(listed.DevInst, second.DevInst);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));

    const std::string tree = Tree();
    // The registered device keeps its written ids, and its lines follow the order of the writes.
    EXPECT_NE(tree.find("[ROOT\\MEDIA\\0001]\nClassGUID={4d36e96c-e325-11ce-bfc1-08002be10318}\n"
                        "CompatibleIDs=QDTVADDS2DHW\nRegistered=1\nPresent=1\n"),
              std::string::npos)
        << tree;
    EXPECT_EQ(tree.find("ROOT\\MEDIA\\0002"), std::string::npos) << "the unregistered phantom went with its set";
    EXPECT_EQ(tree.find("Left alone"), std::string::npos);
}

TEST_F(SetupApiTest, PropertyWritesKeepTheListAsGiven) {
    WriteTree(kTree);
    HDEVINFO set = SetupDiGetClassDevsA(&kMediaClass, nullptr, nullptr, DIGCF_PRESENT);
    SP_DEVINFO_DATA data = Record();
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &data));
    // The literal adds a NUL, so these 9 bytes are the plain form of a two-entry list.
    const BYTE two[] = "One\0two\0";
    ASSERT_TRUE(SetupDiSetDeviceRegistryPropertyA(set, &data, SPDRP_HARDWAREID, two, sizeof(two)));
    BYTE buffer[64] = {};
    DWORD required = 0;
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_HARDWAREID, nullptr, buffer, sizeof(buffer), &required));
    // Read back as written: 9 bytes with both closing NULs.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), required), std::string("One\0two\0\0", 9));

    // A line break inside an entry would split its tree line, so the write fails.
    const BYTE broken[] = "line\nbreak\0";
    EXPECT_FALSE(SetupDiSetDeviceRegistryPropertyA(set, &data, SPDRP_HARDWAREID, broken, sizeof(broken)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    // ClassGUID can be read but not written.
    EXPECT_FALSE(SetupDiSetDeviceRegistryPropertyA(set, &data, SPDRP_CLASSGUID, two, sizeof(two)));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_REG_PROPERTY);

    // A null buffer of size 0 deletes the property; reading it afterwards fails as for a property
    // never set.
    ASSERT_TRUE(SetupDiSetDeviceRegistryPropertyA(set, &data, SPDRP_HARDWAREID, nullptr, 0));
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_HARDWAREID, nullptr, buffer, sizeof(buffer), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    SetupDiDestroyDeviceInfoList(set);
}

// As Windows, a property is read back with the very bytes that were written: a list without
// its closing NUL, or a string without its own, is what it is.
TEST_F(SetupApiTest, PropertyWritesAreReadBackByteForByte) {
    struct Case {
        const char* what;
        DWORD property;
        std::string written;
        DWORD type;
        bool plain;  // the tree's lines alone hold it
    };
    // Trace for "bytes after the list's end": the only entry is "One", whose plain form "One\0\0"
    // is 5 of the 9 bytes, so the tail lives only in the .bytes line; "an empty list" has no entry
    // at all and is kept as bytes too.
    const std::vector<Case> cases = {
        {"a list with both NULs", SPDRP_COMPATIBLEIDS, std::string("QDTVADDS2DHW\0\0", 14), REG_MULTI_SZ, true},
        {"a list without its closing NUL", SPDRP_COMPATIBLEIDS, std::string("QDTVADDS2DHW\0", 13), REG_MULTI_SZ, false},
        {"a list without any NUL", SPDRP_COMPATIBLEIDS, "QDTVADDS2DHW", REG_MULTI_SZ, false},
        {"bytes after the list's end", SPDRP_HARDWAREID, std::string("One\0\0tail", 9), REG_MULTI_SZ, false},
        {"an empty list", SPDRP_HARDWAREID, std::string("\0", 1), REG_MULTI_SZ, false},
        {"a string with its NUL", SPDRP_DEVICEDESC, std::string("Speaker\0", 8), REG_SZ, true},
        {"a string without its NUL", SPDRP_FRIENDLYNAME, "Speaker", REG_SZ, false},
    };
    for (const Case& c : cases) {
        // The tree is rewritten for each case so that no .bytes line from an earlier case remains.
        WriteTree(kTree);
        HDEVINFO set = SetupDiGetClassDevsA(&kMediaClass, nullptr, nullptr, DIGCF_PRESENT);
        SP_DEVINFO_DATA data = Record();
        ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &data));
        ASSERT_TRUE(SetupDiSetDeviceRegistryPropertyA(set, &data, c.property, reinterpret_cast<const BYTE*>(c.written.data()),
                                                      static_cast<DWORD>(c.written.size())))
            << c.what;
        BYTE buffer[64];
        // The 0xEE filler shows whether anything past the required bytes was written.
        std::memset(buffer, 0xEE, sizeof(buffer));
        DWORD type = 0;
        DWORD required = 0;
        ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &data, c.property, &type, buffer, sizeof(buffer), &required))
            << c.what;
        EXPECT_EQ(required, c.written.size()) << c.what;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), required), c.written) << c.what;
        EXPECT_EQ(buffer[required], 0xEE) << c.what << ": nothing written past the value";
        EXPECT_EQ(type, c.type) << c.what;
        // A case is plain exactly when no .bytes line was needed to keep it.
        EXPECT_EQ(Tree().find(".bytes=") == std::string::npos, c.plain) << c.what;
        SetupDiDestroyDeviceInfoList(set);
    }

    // Its entries are still the device's ids: the driver update finds the device by the list
    // that lacks its closing NUL. The plain list written again leaves only its lines.
    WriteTree(kTree);
    // The INF offers its driver for QDTVADDS2DHW, the id the device now has only through the
    // unclosed list.
    WriteInf("Drivers/qdtvad.inf");
    HDEVINFO set = SetupDiGetClassDevsA(&kMediaClass, nullptr, nullptr, DIGCF_PRESENT);
    SP_DEVINFO_DATA data = Record();
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &data));
    const std::string unclosed("QDTVADDS2DHW\0", 13);
    ASSERT_TRUE(SetupDiSetDeviceRegistryPropertyA(set, &data, SPDRP_COMPATIBLEIDS,
                                                  reinterpret_cast<const BYTE*>(unclosed.data()), 13));
    // Matching uses the entry line, not the written bytes, so the driver update still finds the
    // device.
    EXPECT_TRUE(UpdateDriverForPlugAndPlayDevicesA(nullptr, "QDTVADDS2DHW", "C:\\Drivers\\qdtvad.inf", 0, nullptr));
    const BYTE closed[] = "QDTVADDS2DHW\0";
    // The 14-byte plain form replaces the value; the write erases the old .bytes line before
    // setting anything, so only the entry line is left.
    ASSERT_TRUE(SetupDiSetDeviceRegistryPropertyA(set, &data, SPDRP_COMPATIBLEIDS, closed, sizeof(closed)));
    EXPECT_EQ(Tree().find(".bytes="), std::string::npos) << Tree();
    EXPECT_NE(Tree().find("CompatibleIDs=QDTVADDS2DHW\n"), std::string::npos) << Tree();
    SetupDiDestroyDeviceInfoList(set);
}

TEST_F(SetupApiTest, RemovedDevicesLeaveTheTree) {
    WriteTree(kTree);
    HDEVINFO set = SetupDiGetClassDevsA(&kMediaClass, nullptr, nullptr, DIGCF_PRESENT);
    SP_DEVINFO_DATA data = Record();
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &data));
    // Removal takes the device out of the tree and leaves the other devices.
    ASSERT_TRUE(SetupDiRemoveDevice(set, &data));
    EXPECT_EQ(Tree().find("ROOT\\MEDIA\\0000"), std::string::npos);
    EXPECT_NE(Tree().find("[ACPI\\PNP0C0A\\1]"), std::string::npos);
    // The element is still in the set but its device is gone, so both removal and reads report
    // ERROR_NO_SUCH_DEVINST.
    EXPECT_FALSE(SetupDiRemoveDevice(set, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);
    BYTE buffer[64];
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_DEVICEDESC, nullptr, buffer, sizeof(buffer), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);
    SetupDiDestroyDeviceInfoList(set);
}

TEST_F(SetupApiTest, InfClassLookup) {
    // A path with a folder is read from the drive; the system's INF folder applies only to a bare
    // name.
    const std::string drive = "C:\\Program Files\\Quillset\\";
    WriteInf("Program Files/Quillset/qdtvad.inf");
    GUID guid{};
    char name[1024] = {};
    DWORD required = 0;
    ASSERT_TRUE(SetupDiGetINFClassA((drive + "qdtvad.inf").c_str(), &guid, name, sizeof(name), &required));
    EXPECT_STREQ(name, "MEDIA");
    // "MEDIA" and its NUL make 6 bytes.
    EXPECT_EQ(required, 6u);
    EXPECT_TRUE(IsEqualGUID(guid, kMediaClass));

    // 5 bytes are one short, yet the size needed is still reported.
    EXPECT_FALSE(SetupDiGetINFClassA((drive + "qdtvad.inf").c_str(), &guid, name, 5, &required));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(required, 6u);

    struct Case {
        const char* text;
        DWORD error;
    };
    // In order: no [Version] section, no Signature, no Class, and a ClassGuid that cannot be
    // parsed.
    const Case cases[] = {
        {"[Strings]\nA=1\n", ERROR_WRONG_INF_STYLE},
        {"[Version]\nClass=MEDIA\nClassGuid={4d36e96c-e325-11ce-bfc1-08002be10318}\n", ERROR_WRONG_INF_STYLE},
        {"[Version]\nSignature=\"$Windows NT$\"\nClassGuid={4d36e96c-e325-11ce-bfc1-08002be10318}\n",
         ERROR_NO_ASSOCIATED_CLASS},
        {"[Version]\nSignature=\"$Windows NT$\"\nClass=MEDIA\nClassGuid={4d36e96c-e325}\n", ERROR_INVALID_CLASS},
    };
    for (const Case& c : cases) {
        WriteInf("broken.inf", c.text);
        EXPECT_FALSE(SetupDiGetINFClassA("C:\\broken.inf", &guid, name, sizeof(name), &required)) << c.text;
        EXPECT_EQ(GetLastError(), c.error) << c.text;
    }
    EXPECT_FALSE(SetupDiGetINFClassA((drive + "missing.inf").c_str(), &guid, name, sizeof(name), &required));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // A bare name is the one in the system's INF folder.
    EXPECT_FALSE(SetupDiGetINFClassA("qdtvad.inf", &guid, name, sizeof(name), &required));
    // Only once the file is in Windows\INF does the bare name find it.
    WriteInf("Windows/INF/qdtvad.inf");
    EXPECT_TRUE(SetupDiGetINFClassA("qdtvad.inf", &guid, name, sizeof(name), &required));
}

TEST_F(SetupApiTest, DriverUpdateInstallsOnEveryPresentDeviceWithTheId) {
    // ROOT\MEDIA\0001 has the id in lowercase and must still match; ROOT\MEDIA\0002 has it but is
    // not present and must be left alone.
    WriteTree(std::string(kTree) +
              "\n[ROOT\\MEDIA\\0001]\nClassGUID={4d36e96c-e325-11ce-bfc1-08002be10318}\nCompatibleIDs=qdtvadds2dhw\n"
              "\n[ROOT\\MEDIA\\0002]\nClassGUID={4d36e96c-e325-11ce-bfc1-08002be10318}\nCompatibleIDs=QDTVADDS2DHW\n"
              "Present=0\n");
    const std::string inf = "C:\\Drivers\\qdtvad.inf";
    WriteInf("Drivers/qdtvad.inf");
    BOOL reboot = FALSE;
    ASSERT_TRUE(UpdateDriverForPlugAndPlayDevicesA(nullptr, "QDTVADDS2DHW", inf.c_str(), 0, &reboot));
    // The install section has no Reboot line, so the flag stays FALSE.
    EXPECT_FALSE(reboot);
    const std::string tree = Tree();
    // The keys the update sets, in the order it sets them, each after the device's existing lines.
    const std::string installed = "InfPath=C:\\Drivers\\qdtvad.inf\nInfSection=Device.Install\n"
                                  "DeviceDesc=Ombrix Virtual Audio Device (WDM)\nMfg=Ombrix\nClass=MEDIA\n";
    EXPECT_NE(tree.find("CompatibleIDs=qdtvadds2dhw\n" + installed), std::string::npos) << tree;
    // The first device matches through its compatible id, which follows its hardware ids.
    EXPECT_NE(tree.find("HardwareID=second\nCompatibleIDs=QDTVADDS2DHW\n" + installed), std::string::npos) << tree;
    EXPECT_EQ(tree.find("Present=0\nInfPath"), std::string::npos) << "not on a device that is not present";

    // Nothing new to install: Windows says so unless forced.
    EXPECT_FALSE(UpdateDriverForPlugAndPlayDevicesA(nullptr, "QDTVADDS2DHW", inf.c_str(), 0, &reboot));
    // Every matching device already has this INF path, so the second call fails with
    // ERROR_NO_MORE_ITEMS.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    // INSTALLFLAG_FORCE installs on those devices again.
    EXPECT_TRUE(UpdateDriverForPlugAndPlayDevicesA(nullptr, "QDTVADDS2DHW", inf.c_str(), INSTALLFLAG_FORCE, &reboot));
}

TEST_F(SetupApiTest, DriverUpdateFailures) {
    WriteTree(kTree);
    WriteInf("Drivers/qdtvad.inf");
    // Adds a Reboot line under [Device.Install]; 17 is the length of "[Device.Install]\n".
    WriteInf("Drivers/reboot.inf", std::string(kInf).replace(std::string(kInf).find("[Device.Install]\n"), 17,
                                                             "[Device.Install]\nReboot\n"));
    struct Case {
        const char* id;
        const char* inf;
        DWORD flags;
        DWORD error;
    };
    // In order: no device has the id; a device has "second" but the INF offers no driver for it;
    // OTHERID is only under [Models] and no device has it; the INF is missing; 0x100 is not an
    // accepted flag; the id is empty.
    const Case cases[] = {
        {"NOSUCHID", "C:\\Drivers\\qdtvad.inf", 0, ERROR_NO_SUCH_DEVINST},
        {"second", "C:\\Drivers\\qdtvad.inf", 0, ERROR_NO_COMPAT_DRIVERS},
        {"OTHERID", "C:\\Drivers\\qdtvad.inf", 0, ERROR_NO_SUCH_DEVINST},
        {"QDTVADDS2DHW", "C:\\Drivers\\missing.inf", 0, ERROR_FILE_NOT_FOUND},
        {"QDTVADDS2DHW", "C:\\Drivers\\qdtvad.inf", 0x100, ERROR_INVALID_FLAGS},
        {"", "C:\\Drivers\\qdtvad.inf", 0, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        BOOL reboot = FALSE;
        EXPECT_FALSE(UpdateDriverForPlugAndPlayDevicesA(nullptr, c.id, c.inf, c.flags, &reboot)) << c.id;
        EXPECT_EQ(GetLastError(), c.error) << c.id << " " << c.inf;
    }
    // Every failure leaves devices.ini byte for byte as it was written.
    EXPECT_EQ(Tree(), kTree) << "a failed update changes nothing";

    // With wow64 set, the call refuses before the INF is opened.
    SetMachine("[setupapi]\nwow64=1\n");
    BOOL reboot = FALSE;
    EXPECT_FALSE(UpdateDriverForPlugAndPlayDevicesA(nullptr, "QDTVADDS2DHW", "C:\\Drivers\\qdtvad.inf", 0, &reboot));
    EXPECT_EQ(GetLastError(), ERROR_IN_WOW64);
    // An empty machine.ini clears the setting, and the INF whose install section has a Reboot line
    // sets the flag.
    SetMachine("");
    EXPECT_TRUE(UpdateDriverForPlugAndPlayDevicesA(nullptr, "QDTVADDS2DHW", "C:\\Drivers\\reboot.inf", 0, &reboot));
    EXPECT_TRUE(reboot) << "the install section asks for a restart";
}

TEST_F(SetupApiTest, EachCallCanBeMadeToFailOnTheMachine) {
    WriteTree(kTree);
    WriteInf("Drivers/qdtvad.inf");
    // The set and record are made before any fault is configured, so every case runs with a valid
    // handle.
    HDEVINFO set = SetupDiGetClassDevsA(&kMediaClass, nullptr, nullptr, DIGCF_PRESENT);
    SP_DEVINFO_DATA data = Record();
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &data));
    GUID guid{};
    char name[64];
    BYTE buffer[64];
    struct Case {
        const char* call;
        std::function<BOOL()> run;
    };
    const std::vector<Case> cases = {
        {"SetupDiGetINFClass", [&] { return SetupDiGetINFClassA("C:\\Drivers\\qdtvad.inf", &guid, name, 64, nullptr); }},
        {"SetupDiGetClassDevs",
         [&] { return SetupDiGetClassDevsA(&kMediaClass, nullptr, nullptr, DIGCF_PRESENT) != INVALID_HANDLE_VALUE; }},
        {"SetupDiGetDeviceRegistryProperty",
         [&] { return SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_DEVICEDESC, nullptr, buffer, 64, nullptr); }},
        {"SetupDiSetDeviceRegistryProperty",
         [&] { return SetupDiSetDeviceRegistryPropertyA(set, &data, SPDRP_COMPATIBLEIDS, buffer, 0); }},
        {"SetupDiCreateDeviceInfo",
         [&] { return SetupDiCreateDeviceInfoA(set, "MEDIA", &kMediaClass, nullptr, nullptr, DICD_GENERATE_ID, nullptr); }},
        {"SetupDiRemoveDevice", [&] { return SetupDiRemoveDevice(set, &data); }},
        {"SetupDiCallClassInstaller", [&] { return SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set, &data); }},
        {"UpdateDriverForPlugAndPlayDevices",
         [&] { return UpdateDriverForPlugAndPlayDevicesA(nullptr, "QDTVADDS2DHW", "C:\\Drivers\\qdtvad.inf", 0, nullptr); }},
    };
    for (const Case& c : cases) {
        // fail.<call> names the call without its A or W ending, and the value given is what
        // GetLastError then returns; each setting replaces the one before, so only one call fails
        // at a time.
        SetMachine(std::string("[setupapi]\nfail.") + c.call + "=0xE0000232\n");
        // Each call checks for its fault before any other work, so even SetupDiRemoveDevice leaves
        // the device and the record usable by the later cases.
        EXPECT_FALSE(c.run()) << c.call;
        EXPECT_EQ(GetLastError(), ERROR_CANT_REMOVE_DEVINST) << c.call;
    }
    // No case reached the tree.
    EXPECT_EQ(Tree(), kTree);
    SetupDiDestroyDeviceInfoList(set);
}

TEST_F(SetupApiTest, ProgramsChangingTheTreeAtOnceLoseNothing) {
    WriteTree(kTree);
    constexpr int kThreads = 4;
    constexpr int kEach = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread uses its own set, since sets stay with the thread that made them; only the
        // tree is shared.
        threads.emplace_back([] {
            HDEVINFO set = SetupDiGetClassDevsA(&kMediaClass, nullptr, nullptr, DIGCF_PRESENT);
            for (int i = 0; i < kEach; ++i) {
                SP_DEVINFO_DATA data{};
                data.cbSize = sizeof(data);
                // Each generated id is chosen and added inside one tree change, so no two threads
                // get the same number.
                EXPECT_TRUE(SetupDiCreateDeviceInfoA(set, "MEDIA", &kMediaClass, nullptr, nullptr, DICD_GENERATE_ID, &data));
                EXPECT_TRUE(SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set, &data));
            }
            // Destroying removes nothing, because every device created here was registered.
            SetupDiDestroyDeviceInfoList(set);
        });
    }
    for (auto& thread : threads) thread.join();
    HDEVINFO set = SetupDiGetClassDevsA(&kMediaClass, nullptr, nullptr, DIGCF_PRESENT);
    // ROOT\MEDIA\0000 plus 4 × 10 created devices gives 41 present media devices; a lost or
    // doubled change would show here.
    EXPECT_EQ(Describe(set).size(), 1u + kThreads * kEach);
    SetupDiDestroyDeviceInfoList(set);
}

}  // namespace
