/*
 * Tracks which displays are plugged in using files in the displayport folder under the machine
 * root. DisplayPlug creates <maker>.display, takes an exclusive flock on it and keeps the
 * descriptor open while plugged. ConnectedDisplays lists the files whose lock some descriptor
 * still holds. Unplug removes the file before closing it, and Plug only truncates and writes once
 * it has won the lock.
 */
#include "displayport/displays.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vemo/machine.h"

namespace vemo::displayport {

namespace {

// An empty root gives an empty folder, which both callers treat as there being no machine.
std::string Folder() {
    const std::string root = vemo::machine::Root();
    return root.empty() ? std::string() : root + "/displayport";
}

// "b259.display" -> 0xB259.
bool ParseName(const char* name, uint16_t* maker) {
    // Length 12 is four digits plus the eight characters of ".display", which also skips "." and
    // "..". isxdigit accepts upper-case digits, so "B259.display" parses too.
    if (std::strlen(name) != 12 || std::strcmp(name + 4, ".display") != 0) return false;
    for (int i = 0; i < 4; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    }
    *maker = static_cast<uint16_t>(std::strtoul(std::string(name, 4).c_str(), nullptr, 16));
    return true;
}

// Whether some device holds the file: then our own shared lock cannot be had.
bool Held(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // flock locks belong to the open file description, so a DisplayPlug in this same process also
    // counts as holding the file. A file that vanished before open reads as not held.
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

}  // namespace

std::vector<uint16_t> ConnectedDisplays() {
    std::vector<std::pair<std::string, uint16_t>> found;
    const std::string folder = Folder();
    if (folder.empty()) return {};
    DIR* dir = opendir(folder.c_str());
    if (!dir) return {};
    while (dirent* entry = readdir(dir)) {
        uint16_t maker = 0;
        if (!ParseName(entry->d_name, &maker)) continue;
        if (Held(folder + "/" + entry->d_name)) found.emplace_back(entry->d_name, maker);
    }
    closedir(dir);
    std::sort(found.begin(), found.end());
    std::vector<uint16_t> makers;
    for (const auto& f : found) makers.push_back(f.second);
    return makers;
}

DisplayPlug::~DisplayPlug() { Unplug(); }

bool DisplayPlug::Plug(uint16_t edid_maker, const std::string& description) {
    Unplug();
    const std::string folder = Folder();
    if (folder.empty()) return false;
    mkdir(folder.c_str(), 0755);
    char name[32];
    std::snprintf(name, sizeof(name), "/%04x.display", edid_maker);
    const std::string path = folder + name;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // The file is opened with O_CREAT but without O_TRUNC, so its contents are cleared only after
    // the lock is won, and a failed plug never wipes the description of the device holding it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {  // another device holds this connector
        close(fd);
        return false;
    }
    if (ftruncate(fd, 0) != 0 || write(fd, description.data(), description.size()) < 0) {
        close(fd);
        return false;
    }
    fd_ = fd;
    path_ = path;
    return true;
}

void DisplayPlug::Unplug() {
    if (fd_ < 0) return;
    unlink(path_.c_str());
    close(fd_);
    fd_ = -1;
    path_.clear();
}

}  // namespace vemo::displayport
