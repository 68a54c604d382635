// A driver package's INF file, read as Windows reads it for class look-up and driver
// matching: sections, "key = fields" lines, comments, quotes and %string% keys.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace vemo::setupapi {

struct InfLine {
    std::string key;                  // empty for a line without '='
    std::vector<std::string> fields;  // with strings substituted and quotes removed
};

// A driver the INF offers for one id, found through [Manufacturer] and its models.
struct InfDriver {
    std::string description;
    std::string manufacturer;
    std::string install_section;
    bool needs_reboot = false;
};

class InfFile {
public:
    // Opens an INF by the name a caller passes: a bare file name is the one in the system's
    // INF folder, anything else a path. ERROR_FILE_NOT_FOUND when it cannot be read.
    DWORD Open(const std::string& name);

    const std::vector<InfLine>* Section(const std::string& name) const;
    // The first field of the first line with this key in the section, or "".
    std::string Value(const std::string& section, const std::string& key) const;
    bool HasSection(const std::string& name) const { return Section(name) != nullptr; }
    // The driver offered for a hardware or compatible id (compared without regard to
    // letter case); false when the INF offers none.
    bool FindDriver(const std::string& id, InfDriver* driver) const;

private:
    struct SectionLines {
        std::string name;
        std::vector<InfLine> lines;
    };
    std::vector<SectionLines> sections_;
};

}  // namespace vemo::setupapi
