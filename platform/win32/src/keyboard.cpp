// GetAsyncKeyState: the keys held down on the simulated machine are listed in keys.txt of
// the machine folder, which tests and the simulation rewrite as keys go down and up.
#include <windows.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "vemo/machine.h"

namespace {

// A hot-key poll asks for several keys within one pass: the file is read at most once per
// this interval, so a pass sees one consistent set.
constexpr std::chrono::milliseconds kRereadInterval{4};

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// "SHIFT", "F1".."F24", a digit or letter, or a code in decimal or 0x-hex; -1 otherwise.
int KeyCode(const std::string& name) {
    const std::string key = Upper(name);
    if (key.empty()) return -1;
    if (key == "SHIFT") return VK_SHIFT;
    if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) return key[0];
    if (key[0] == 'F' && key.size() <= 3) {
        char* end = nullptr;
        const long n = std::strtol(key.c_str() + 1, &end, 10);
        if (*end == '\0' && n >= 1 && n <= 24) return 0x70 + static_cast<int>(n) - 1;
        return -1;
    }
    if (std::isdigit(static_cast<unsigned char>(key[0]))) {
        char* end = nullptr;
        const long n = std::strtol(key.c_str(), &end, 0);
        if (*end == '\0' && n > 0 && n < 256) return static_cast<int>(n);
    }
    return -1;
}

struct KeyCache {
    std::mutex mutex;
    std::string root;
    std::chrono::steady_clock::time_point read_at;
    bool valid = false;
    std::set<int> down;
};

KeyCache& Cache() {
    static KeyCache cache;
    return cache;
}

std::set<int> ReadKeysDown(const std::string& root) {
    std::set<int> down;
    std::string content;
    if (root.empty() || !vemo::machine::ReadWholeFile(root + "/keys.txt", &content)) return down;
    for (char& c : content) {
        if (c == ',' || c == ';') c = ' ';
    }
    std::istringstream words(content);
    std::string word;
    while (words >> word) {
        const int code = KeyCode(word);
        if (code > 0) down.insert(code);
    }
    return down;
}

}  // namespace

short GetAsyncKeyState(int virtual_key) {
    KeyCache& cache = Cache();
    const std::string root = vemo::machine::Root();
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (!cache.valid || cache.root != root || now - cache.read_at >= kRereadInterval) {
        cache.down = ReadKeysDown(root);
        cache.root = root;
        cache.read_at = now;
        cache.valid = true;
    }
    return cache.down.count(virtual_key) ? static_cast<short>(0x8000) : 0;
}
