// SetupAPI's device information sets over the simulated machine's device tree.
//
// A set is a snapshot of the instance ids that matched when it was made, plus the devices
// created through it; properties are read from and written to the tree itself, so every
// program on the machine sees each change at once. A device created through a set is in
// the tree from the start, as a phantom (neither present nor registered); registering
// makes it a present device, and destroying the set removes it if it was never registered.
#include <setupapi.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "device_tree.h"
#include "inf_file.h"
#include "vemo/machine.h"

using namespace vemo::setupapi;

namespace {

// One device as a set holds it: the instance id names its device in the tree, and the class GUID
// is what SP_DEVINFO_DATA reports; properties are not cached here.
struct Element {
    std::string instance_id;
    GUID class_guid{};
    bool created = false;  // through this set and not registered yet
};

// has_class is set when the set was made for one class, and then class_guid is the only class
// SetupDiCreateDeviceInfoA accepts. elements keeps insertion order, and its positions are the
// indexes callers enumerate.
struct DeviceInfoSet {
    bool has_class = false;
    GUID class_guid{};
    std::vector<Element> elements;
};

// Guards only the registry of live handles that Sets returns; neither the tree nor a set's
// elements are covered by it.
std::mutex g_sets_mutex;
// Never destroyed: a set a program never destroys stays its own until the process ends,
// as a handle does on Windows.
std::set<DeviceInfoSet*>& Sets() {
    static auto* sets = new std::set<DeviceInfoSet*>;
    return *sets;
}

// Sets are used by the thread that made them; the registry of live handles only guards
// against foreign or destroyed handles.
DeviceInfoSet* Lookup(HDEVINFO handle) {
    std::lock_guard<std::mutex> lock(g_sets_mutex);
    auto* set = static_cast<DeviceInfoSet*>(handle);
    // The handle is only compared as a pointer value against the registry, so a stale or foreign
    // handle yields nullptr, which callers report as ERROR_INVALID_HANDLE.
    return Sets().count(set) ? set : nullptr;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Returns true with the configured error already set as the last error when the machine asks this
// call to fail; 0 means no fault is configured.
bool Injected(const char* call) {
    const DWORD fault = InjectedFault(call);
    if (fault == 0) return false;
    SetLastError(fault);
    return true;
}

GUID ClassOf(const Device& device) {
    GUID guid{};
    if (const std::string* text = device.First("ClassGUID")) ParseGuid(*text, &guid);
    return guid;
}

// Maps a caller's record back to its element through Reserved, which Describe set to position plus
// one. The cbSize check comes first, so a wrong-sized record gives ERROR_INVALID_USER_BUFFER even
// when its index is valid.
Element* ElementOf(DeviceInfoSet* set, PSP_DEVINFO_DATA data, DWORD* error) {
    if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        *error = ERROR_INVALID_USER_BUFFER;
        return nullptr;
    }
    const ULONG_PTR index = data->Reserved;
    // Zero is what a zeroed record holds, so it never names an element; an index past the end,
    // e.g. Reserved 3 on a two-element set, gives ERROR_INVALID_PARAMETER.
    if (index == 0 || index > set->elements.size()) {
        *error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    return &set->elements[index - 1];
}

void Describe(const DeviceInfoSet* set, size_t index, PSP_DEVINFO_DATA data) {
    data->ClassGuid = set->elements[index].class_guid;
    // Both fields hold position plus one, e.g. 3 for index 2, so DevInst numbers are per set, and
    // only Reserved is read back by ElementOf.
    data->DevInst = static_cast<DWORD>(index + 1);
    data->Reserved = index + 1;
}

// The A and W entry points both land here; only whether an enumerator was passed matters, because
// its text is never read.
HDEVINFO GetClassDevs(const GUID* class_guid, bool has_enumerator, DWORD flags) {
    if (Injected("SetupDiGetClassDevs")) return INVALID_HANDLE_VALUE;
    // The enumerator filter and device-interface sets are not needed by the suite.
    if (has_enumerator || (flags & DIGCF_DEVICEINTERFACE)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    const bool all_classes = (flags & DIGCF_ALLCLASSES) != 0;
    // Without DIGCF_ALLCLASSES a class is required; this is checked before the tree is read, so it
    // fails the same way on a broken tree.
    if (!all_classes && !class_guid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // The tree is read once into a local copy and the set keeps only ids and class GUIDs, so later
    // tree changes neither add nor drop elements, while property reads still see them.
    DeviceTree tree;
    const DWORD read = ReadTree(&tree);
    if (read != ERROR_SUCCESS) {
        SetLastError(read);
        return INVALID_HANDLE_VALUE;
    }
    auto* set = new DeviceInfoSet;
    if (!all_classes) {
        set->has_class = true;
        set->class_guid = *class_guid;
    }
    for (const Device& device : tree.devices) {
        const GUID guid = ClassOf(device);
        if (!all_classes && !IsEqualGUID(guid, *class_guid)) continue;
        // A device with no Present line counts as present; only an explicit false value drops it
        // under DIGCF_PRESENT.
        if ((flags & DIGCF_PRESENT) && !device.Flag("Present", true)) continue;
        set->elements.push_back(Element{device.instance_id, guid, false});
    }
    // The set is fully built before it is registered, so Lookup never returns a half-filled set.
    std::lock_guard<std::mutex> lock(g_sets_mutex);
    Sets().insert(set);
    return set;
}

// Multi-string buffer ("a\0b\0\0") from entries; a string buffer ("a\0") from one value.
std::string MultiString(const std::vector<std::string>& entries) {
    // Example: {"One", "two"} gives "One\0two\0\0", 9 bytes; no entries give a single NUL.
    std::string out;
    for (const std::string& entry : entries) {
        out += AnsiFromUtf8(entry);
        out += '\0';
    }
    out += '\0';
    return out;
}

// Only these two properties are lists; every other known property is read and written as one
// string.
bool IsMultiStringProperty(DWORD property) {
    return property == SPDRP_HARDWAREID || property == SPDRP_COMPATIBLEIDS;
}

// Windows keeps a property's bytes as the caller wrote them and hands them back as they
// stand: a list without its closing NUL, or a string without its own, is read back so. The
// tree keeps a value as its entries, one line each; bytes that are not the plain form of
// those entries are kept beside them as written, in hexadecimal, under "<key>.bytes".
std::string WrittenBytesKey(const char* key) { return std::string(key) + ".bytes"; }

// Two lowercase digits per byte, high half first: "On" becomes "4f6e".
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Undoes Hex and accepts upper- or lowercase digits; false on an odd length or any non-hex
// character, which the property read reports as ERROR_INVALID_DATA.
bool FromHex(const std::string& text, std::string* bytes) {
    if (text.size() % 2) return false;
    bytes->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int value = 0;
        for (char c : {text[i], text[i + 1]}) {
            const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                              : std::isxdigit(static_cast<unsigned char>(c))
                                  ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                                  : -1;
            if (digit < 0) return false;
            value = value * 16 + digit;
        }
        *bytes += static_cast<char>(value);
    }
    return true;
}

// The tree's line key for each supported property; nullptr for any other, which both property
// calls reject with ERROR_INVALID_REG_PROPERTY.
const char* PropertyKey(DWORD property) {
    switch (property) {
        case SPDRP_DEVICEDESC: return "DeviceDesc";
        case SPDRP_HARDWAREID: return "HardwareID";
        case SPDRP_COMPATIBLEIDS: return "CompatibleIDs";
        case SPDRP_CLASS: return "Class";
        case SPDRP_CLASSGUID: return "ClassGUID";
        case SPDRP_MFG: return "Mfg";
        case SPDRP_FRIENDLYNAME: return "FriendlyName";
        default: return nullptr;
    }
}

// Class, ClassGUID and Mfg have keys but are read-only here, so writing them fails with
// ERROR_INVALID_REG_PROPERTY.
bool Writable(DWORD property) {
    return property == SPDRP_DEVICEDESC || property == SPDRP_HARDWAREID ||
           property == SPDRP_COMPATIBLEIDS || property == SPDRP_FRIENDLYNAME;
}

// A device's new instance id: ROOT\<NAME>\nnnn with the first free number.
bool GenerateId(const DeviceTree& tree, const std::string& name, std::string* id) {
    // Uppercasing gives "media" and "MEDIA" one numbering: with ROOT\MEDIA\0000 in the tree,
    // "media" gets ROOT\MEDIA\0001.
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Numbers are tried from 0000 upward and the first one no device uses, compared regardless of
    // case, is taken; past 9999 it gives up and the caller reports ERROR_DEVINST_ALREADY_EXISTS.
    for (int n = 0; n < 10000; ++n) {
        char number[8];
        std::snprintf(number, sizeof(number), "%04d", n);
        const std::string candidate = "ROOT\\" + upper + "\\" + number;
        bool taken = false;
        for (const Device& device : tree.devices) {
            if (SameText(device.instance_id, candidate)) taken = true;
        }
        if (!taken) {
            *id = candidate;
            return true;
        }
    }
    return false;
}

}  // namespace

BOOL WINAPI SetupDiGetINFClassA(LPCSTR inf_name, GUID* class_guid, LPSTR class_name,
                                DWORD class_name_size, PDWORD required_size) {
    if (Injected("SetupDiGetINFClass")) return FALSE;
    if (!inf_name || !class_guid) return Fail(ERROR_INVALID_PARAMETER);
    InfFile inf;
    const DWORD opened = inf.Open(inf_name);
    if (opened != ERROR_SUCCESS) return Fail(opened);
    // An INF without [Version], or with an empty Signature value, fails before any class field is
    // looked at.
    if (!inf.HasSection("Version") || inf.Value("Version", "Signature").empty())
        return Fail(ERROR_WRONG_INF_STYLE);
    const std::string name = AnsiFromUtf8(inf.Value("Version", "Class"));
    const std::string guid_text = inf.Value("Version", "ClassGuid");
    if (name.empty() || guid_text.empty()) return Fail(ERROR_NO_ASSOCIATED_CLASS);
    GUID guid{};
    // A class name too long to fit MAX_CLASS_NAME_LEN with its NUL counts as an invalid class,
    // like an unparsable ClassGuid.
    if (!ParseGuid(guid_text, &guid) || name.size() >= MAX_CLASS_NAME_LEN) return Fail(ERROR_INVALID_CLASS);
    const DWORD needed = static_cast<DWORD>(name.size() + 1);
    // The required size, e.g. 6 for "MEDIA" and its NUL, is stored before the buffer check, so a
    // null or short buffer still tells the caller what to pass; class_guid is written only on
    // success.
    if (required_size) *required_size = needed;
    if (!class_name || class_name_size < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(class_name, name.c_str(), needed);
    *class_guid = guid;
    return TRUE;
}

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* class_guid, LPCSTR enumerator, HWND, DWORD flags) {
    return GetClassDevs(class_guid, enumerator != nullptr, flags);
}

HDEVINFO WINAPI SetupDiGetClassDevsW(const GUID* class_guid, LPCWSTR enumerator, HWND, DWORD flags) {
    return GetClassDevs(class_guid, enumerator != nullptr, flags);
}

BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO handle, DWORD index, PSP_DEVINFO_DATA data) {
    DeviceInfoSet* set = Lookup(handle);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    // The record is checked before the index; an index past the end gives ERROR_NO_MORE_ITEMS,
    // which is how callers' enumeration loops end.
    if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
    if (index >= set->elements.size()) return Fail(ERROR_NO_MORE_ITEMS);
    Describe(set, index, data);
    return TRUE;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
    DeviceInfoSet* set = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_sets_mutex);
        auto* candidate = static_cast<DeviceInfoSet*>(handle);
        // Erasing the handle under the lock makes a second destroy, or any later call with this
        // handle, fail with ERROR_INVALID_HANDLE.
        if (Sets().erase(candidate)) set = candidate;
    }
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    // Phantoms created through the set and never registered go with it.
    std::vector<std::string> phantoms;
    // The ids are copied out first because the elements are freed together with the set.
    for (const Element& element : set->elements) {
        if (element.created) phantoms.push_back(element.instance_id);
    }
    delete set;
    if (!phantoms.empty()) {
        ChangeTree([&](DeviceTree& tree) {
            for (const std::string& id : phantoms) {
                for (auto it = tree.devices.begin(); it != tree.devices.end(); ++it) {
                    // A device is taken only while its Registered flag is false, so a phantom
                    // registered since then through any set stays; break because one id names one
                    // device.
                    if (SameText(it->instance_id, id) && !it->Flag("Registered", true)) {
                        tree.devices.erase(it);
                        break;
                    }
                }
            }
            return static_cast<DWORD>(ERROR_SUCCESS);
        });
    }
    return TRUE;
}

BOOL WINAPI SetupDiGetDeviceRegistryPropertyA(HDEVINFO handle, PSP_DEVINFO_DATA data, DWORD property,
                                              PDWORD property_reg_type, PBYTE buffer, DWORD buffer_size,
                                              PDWORD required_size) {
    if (Injected("SetupDiGetDeviceRegistryProperty")) return FALSE;
    DeviceInfoSet* set = Lookup(handle);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    DWORD error = 0;
    // Checks run in this order: fault injection, handle, record, property, then a fresh tree read,
    // so the value reflects every change made since the set was built.
    Element* element = ElementOf(set, data, &error);
    if (!element) return Fail(error);
    const char* key = PropertyKey(property);
    if (!key) return Fail(ERROR_INVALID_REG_PROPERTY);
    DeviceTree tree;
    const DWORD read = ReadTree(&tree);
    if (read != ERROR_SUCCESS) return Fail(read);
    const Device* device = tree.Find(element->instance_id);
    // An element can outlive its device, e.g. after SetupDiRemoveDevice; reading it then fails
    // with ERROR_NO_SUCH_DEVINST.
    if (!device) return Fail(ERROR_NO_SUCH_DEVINST);
    const DWORD type = IsMultiStringProperty(property) ? REG_MULTI_SZ : REG_SZ;
    std::string value;
    // Bytes kept as written take precedence over the entries, so a value reads back exactly as
    // written: "Speaker" written without its NUL reads back as 7 bytes.
    if (const std::string* written = device->First(WrittenBytesKey(key))) {
        if (!FromHex(*written, &value)) return Fail(ERROR_INVALID_DATA);
        value = AnsiFromUtf8(value);
    } else if (!device->Has(key)) {
        // A property the device lacks reads as ERROR_INVALID_DATA, not as an empty value.
        return Fail(ERROR_INVALID_DATA);
    } else if (IsMultiStringProperty(property)) {
        value = MultiString(device->All(key));
    } else {
        // A single string is its first entry plus a NUL: a 38-character ClassGUID reads as 39
        // bytes.
        value = AnsiFromUtf8(*device->First(key));
        value += '\0';
    }
    const DWORD needed = static_cast<DWORD>(value.size());
    // The required size and type are reported before the buffer check, so a null buffer of size 0
    // works as a size query; on that failure nothing is copied.
    if (required_size) *required_size = needed;
    if (property_reg_type) *property_reg_type = type;
    if (!buffer || buffer_size < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
    // Exactly the needed bytes are copied, and nothing past them in the caller's buffer is
    // touched.
    std::memcpy(buffer, value.data(), needed);
    return TRUE;
}

BOOL WINAPI SetupDiSetDeviceRegistryPropertyA(HDEVINFO handle, PSP_DEVINFO_DATA data, DWORD property,
                                              const BYTE* buffer, DWORD buffer_size) {
    if (Injected("SetupDiSetDeviceRegistryProperty")) return FALSE;
    DeviceInfoSet* set = Lookup(handle);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    DWORD error = 0;
    Element* element = ElementOf(set, data, &error);
    if (!element) return Fail(error);
    if (!Writable(property)) return Fail(ERROR_INVALID_REG_PROPERTY);
    // A null buffer is accepted only with size 0, which deletes the property.
    if (buffer_size > 0 && !buffer) return Fail(ERROR_INVALID_PARAMETER);

    // The value as entries: a multi-string's strings up to its empty one, a string's text
    // up to its end. No buffer deletes the property. What the entries make again when read
    // (each with its NUL, a list with its closing one) is their plain form.
    std::vector<std::string> entries;
    std::string plain;
    const char* text = reinterpret_cast<const char*>(buffer);
    size_t at = 0;
    // Example: "One\0\0tail" (9 bytes) as a list yields the entry "One" and stops at the empty
    // string, so plain is "One\0\0" (5 bytes) and the tail survives only in the written bytes.
    while (at < buffer_size) {
        size_t end = at;
        while (end < buffer_size && text[end] != '\0') ++end;
        const std::string entry(text + at, end - at);
        // For a single string an empty first entry is kept, so a lone NUL writes an empty string.
        if (entry.empty() && IsMultiStringProperty(property)) break;
        // Each entry becomes one line in the tree file, so a CR or LF would split it; such a value
        // is refused before anything changes.
        if (entry.find_first_of("\r\n") != std::string::npos) return Fail(ERROR_INVALID_DATA);
        entries.push_back(Utf8FromAnsi(entry));
        plain += entry + '\0';
        // A string property takes only its text up to the first NUL; anything after that is kept
        // only in the written bytes.
        if (!IsMultiStringProperty(property)) break;
        at = end + 1;
    }
    // A list's plain form ends with the extra NUL, so "QDTVADDS2DHW\0" (13 bytes) differs from its
    // 14-byte plain form and is stored as written bytes too.
    if (IsMultiStringProperty(property)) plain += '\0';
    // text is null only when buffer_size is 0, as checked above, so this then builds an empty
    // string.
    const std::string written(text ? text : "", buffer_size);
    const std::string id = element->instance_id;
    const char* key = PropertyKey(property);
    const DWORD changed = ChangeTree([&](DeviceTree& tree) {
        Device* device = tree.Find(id);
        if (!device) return static_cast<DWORD>(ERROR_NO_SUCH_DEVINST);
        // The entries and any earlier written bytes are both dropped first, so writing the plain
        // form again leaves only lines, and a zero-size write leaves neither.
        device->Erase(key);
        device->Erase(WrittenBytesKey(key));
        if (buffer_size == 0) return static_cast<DWORD>(ERROR_SUCCESS);
        device->Set(key, entries);
        // An empty list has no line of its own.
        if (written != plain || entries.empty()) device->Set(WrittenBytesKey(key), Hex(Utf8FromAnsi(written)));
        return static_cast<DWORD>(ERROR_SUCCESS);
    });
    return changed == ERROR_SUCCESS ? TRUE : Fail(changed);
}

BOOL WINAPI SetupDiCreateDeviceInfoA(HDEVINFO handle, LPCSTR device_name, const GUID* class_guid,
                                     LPCSTR device_description, HWND, DWORD flags, PSP_DEVINFO_DATA data) {
    if (Injected("SetupDiCreateDeviceInfo")) return FALSE;
    DeviceInfoSet* set = Lookup(handle);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    // Unlike the other calls, the record may be null here; it is filled only when given.
    if (data && data->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
    if (!class_guid || (flags & ~static_cast<DWORD>(DICD_GENERATE_ID | DICD_INHERIT_CLASSDRVS)))
        return Fail(ERROR_INVALID_PARAMETER);
    // A set made for one class accepts only new devices of that class; a set made with
    // DIGCF_ALLCLASSES accepts any class.
    if (set->has_class && !IsEqualGUID(set->class_guid, *class_guid)) return Fail(ERROR_CLASS_MISMATCH);
    const std::string name = device_name ? Utf8FromAnsi(device_name) : std::string();
    const bool generate = (flags & DICD_GENERATE_ID) != 0;
    if (name.empty() || (generate && name.find('\\') != std::string::npos) ||
        name.find_first_of("[]=\r\n") != std::string::npos)
        return Fail(ERROR_INVALID_DEVINST_NAME);

    std::string id;
    // The free id is chosen and the device added in one ChangeTree call, so threads creating
    // devices at the same moment never get the same number, as the concurrency test checks.
    const DWORD created = ChangeTree([&](DeviceTree& tree) {
        if (generate) {
            if (!GenerateId(tree, name, &id)) return static_cast<DWORD>(ERROR_DEVINST_ALREADY_EXISTS);
        } else {
            id = name;
            if (tree.Find(id)) return static_cast<DWORD>(ERROR_DEVINST_ALREADY_EXISTS);
        }
        Device device;
        device.instance_id = id;
        device.Set("ClassGUID", FormatGuid(*class_guid));
        if (device_description && *device_description)
            device.Set("DeviceDesc", Utf8FromAnsi(device_description));
        // New devices start as phantoms: not present, so DIGCF_PRESENT sets leave them out, and
        // not registered, so destroying this set removes them.
        device.Set("Present", "0");
        device.Set("Registered", "0");
        tree.devices.push_back(device);
        return static_cast<DWORD>(ERROR_SUCCESS);
    });
    if (created != ERROR_SUCCESS) return Fail(created);
    // The element is added only after the tree accepted the device, at the end of the set, after
    // every element found when the set was made.
    set->elements.push_back(Element{id, *class_guid, true});
    if (data) Describe(set, set->elements.size() - 1, data);
    return TRUE;
}

BOOL WINAPI SetupDiRemoveDevice(HDEVINFO handle, PSP_DEVINFO_DATA data) {
    if (Injected("SetupDiRemoveDevice")) return FALSE;
    DeviceInfoSet* set = Lookup(handle);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    DWORD error = 0;
    Element* element = ElementOf(set, data, &error);
    if (!element) return Fail(error);
    const std::string id = element->instance_id;
    // Removes the first device whose id matches regardless of case; an id already gone, as on a
    // second removal, gives ERROR_NO_SUCH_DEVINST.
    const DWORD removed = ChangeTree([&](DeviceTree& tree) {
        for (auto it = tree.devices.begin(); it != tree.devices.end(); ++it) {
            if (SameText(it->instance_id, id)) {
                tree.devices.erase(it);
                return static_cast<DWORD>(ERROR_SUCCESS);
            }
        }
        return static_cast<DWORD>(ERROR_NO_SUCH_DEVINST);
    });
    if (removed != ERROR_SUCCESS) return Fail(removed);
    // The element stays in the set with its id, so later calls on it fail with
    // ERROR_NO_SUCH_DEVINST; clearing created keeps destroy from searching for it.
    element->created = false;
    return TRUE;
}

BOOL WINAPI SetupDiCallClassInstaller(DI_FUNCTION function, HDEVINFO handle, PSP_DEVINFO_DATA data) {
    if (Injected("SetupDiCallClassInstaller")) return FALSE;
    DeviceInfoSet* set = Lookup(handle);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    // Only DIF_REGISTERDEVICE is handled, and any other function fails before the record is
    // checked.
    if (function != DIF_REGISTERDEVICE) return Fail(ERROR_NOT_SUPPORTED);
    DWORD error = 0;
    Element* element = ElementOf(set, data, &error);
    if (!element) return Fail(error);
    const std::string id = element->instance_id;
    // A registered root device is enumerated at once: present, still without a driver.
    const DWORD registered = ChangeTree([&](DeviceTree& tree) {
        Device* device = tree.Find(id);
        if (!device) return static_cast<DWORD>(ERROR_NO_SUCH_DEVINST);
        device->Set("Registered", "1");
        device->Set("Present", "1");
        return static_cast<DWORD>(ERROR_SUCCESS);
    });
    if (registered != ERROR_SUCCESS) return Fail(registered);
    // A registered device is no longer a phantom of this set, so destroying the set keeps it.
    element->created = false;
    return TRUE;
}
