// The program's resources, read from its registered resource script: dialog templates,
// the string table, icons and the version block.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace vemo::mfc {

enum class ControlKind { Text, Icon, Button };

struct ControlTemplate {
    ControlKind kind = ControlKind::Text;
    std::string text;
    int icon = 0;  // icon controls: the icon resource
    int id = -1;
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    DWORD style = 0;
    DWORD ex_style = 0;
};

struct DialogTemplate {
    int id = 0;
    bool extended = false;
    int x = 0, y = 0, cx = 0, cy = 0;
    DWORD style = 0;
    DWORD ex_style = 0;
    std::string caption;
    int font_size = 8;
    std::string font_face;
    std::vector<ControlTemplate> controls;
};

struct ResourceSet {
    std::map<int, DialogTemplate> dialogs;
    std::map<int, std::string> strings;
    std::map<int, std::string> icon_files;
    std::map<std::string, std::string> version_strings;
    std::string error;  // the first problem met while reading the script
};

// Every registered script, read once.
const ResourceSet& Resources();
// A file a script names (by its name without folders, letter case ignored).
bool ResourceFileData(const std::string& name, std::string* data);

// Reads one resource script, as the preprocessor leaves it (numbers for symbols).
ResourceSet ParseResourceScript(const std::string& script);

// Window styles the framework looks at.
constexpr DWORD kStylePopup = 0x80000000u;
constexpr DWORD kStyleVisible = 0x10000000u;
constexpr DWORD kStyleCaption = 0x00C00000u;
constexpr DWORD kStyleSysMenu = 0x00080000u;
constexpr DWORD kStyleGroup = 0x00020000u;
constexpr DWORD kStyleTabStop = 0x00010000u;
constexpr DWORD kStyleSysModal = 0x02u;
constexpr DWORD kStyleModalFrame = 0x80u;
constexpr DWORD kStyleSetFont = 0x40u;
constexpr DWORD kStaticTypeMask = 0x1Fu;
constexpr DWORD kStaticCenter = 0x01u;
constexpr DWORD kStaticRight = 0x02u;
constexpr DWORD kStaticIcon = 0x03u;
constexpr DWORD kStaticNoPrefix = 0x80u;
constexpr DWORD kButtonDefault = 0x01u;
constexpr DWORD kExToolWindow = 0x80u;
constexpr DWORD kExRight = 0x1000u;

}  // namespace vemo::mfc
