// The Linux half of host.h: the host behind our layers, with the simulated machine's drives
// mapped to host folders by the layer's own rule.
#include "portable/host.h"

#include <iconv.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "blocked_call.h"
#include "loopback.h"
#include "portable/text.h"
#include "thread_count.h"
#include "vemo/machine.h"
#include "wait_until.h"

namespace portable {

bool UseNetworkOfThisTest() {
    // Making the namespace can fail, for example without the right to make one; the test then goes
    // on in the host's network and says so on stderr.
    if (unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "note: no private network namespace (%s); using the host's\n", std::strerror(errno));
        return false;
    }
    const bool up = BringLoopbackUp();
    if (!up) std::fprintf(stderr, "note: loopback of the private network is not up\n");
    return up;
}

std::string GbkFromUtf8(const std::string& utf8) {
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "(no GBK converter)";
    std::string in = utf8;
    // Twice the input is always room enough: each character takes at most two GBK bytes and at
    // least one UTF-8 byte, for example "中" is three UTF-8 bytes and two GBK bytes.
    std::string out(in.size() * 2, '\0');
    char* in_p = in.data();
    char* out_p = out.data();
    size_t in_left = in.size();
    size_t out_left = out.size();
    // Where a character has no GBK form, the conversion stops there and the result ends before it.
    iconv(cd, &in_p, &in_left, &out_p, &out_left);
    iconv_close(cd);
    // out_left counts the unwritten bytes: for "中" the buffer of 6 keeps 4 unused, so 2 bytes
    // remain.
    out.resize(out.size() - out_left);
    return out;
}

// The leading :: calls the global one from thread_count.h, not this function itself.
int ThreadCount() { return ::ThreadCount(); }

// The socket's value is the Linux descriptor here; polls for up to 30 seconds.
bool WaitUntilAThreadWaitsInAReceive(UINT_PTR socket) {
    return test_support::WaitUntil([&] { return !ThreadsInReceive(static_cast<int>(socket)).empty(); },
                                   std::chrono::milliseconds(30000));
}

std::vector<std::wstring> FileNamesIn(const std::wstring& folder) {
    std::vector<std::wstring> names;
    std::error_code ec;
    // With the error_code form a folder that cannot be read gives an empty or partial list instead
    // of throwing; the iterator never yields "." or "..".
    for (auto it = std::filesystem::directory_iterator(vemo::machine::HostPath(folder), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        names.push_back(vemo::machine::WideFromUtf8(it->path().filename().string()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

uint64_t FileIdentity(const std::wstring& path) {
    struct stat info {};
    if (stat(vemo::machine::HostPath(path).c_str(), &info) != 0) return 0;
    // The inode number; stat follows links to the file they name.
    return static_cast<uint64_t>(info.st_ino);
}

// Here the process is this program's own child, started with fork and exec, so that its end can
// be seen before it is reaped.
NamedProcess::NamedProcess(const std::wstring& program, const std::wstring& folder, const std::wstring& name,
                           DWORD exit_code)
    : folder_(folder) {
    const std::wstring copy = folder + L"\\" + name;
    if (!CopyFileW(program.c_str(), copy.c_str(), FALSE)) return;
    const std::string image = vemo::machine::HostPath(copy);
    const std::string file_name = vemo::machine::Utf8FromWide(name);
    // What the child reads when it starts (set before the fork: a child of a threaded program
    // may only exec).
    setenv("CONFORMANCE_CHILD_FOLDER", vemo::machine::Utf8FromWide(folder).c_str(), 1);
    setenv("CONFORMANCE_CHILD_EXIT_CODE", std::to_string(exit_code).c_str(), 1);
    const pid_t child = fork();
    if (child == 0) {
        // argv[0] is the chosen name, so the child sees itself under it.
        execl(image.c_str(), file_name.c_str(), static_cast<char*>(nullptr));
        // _exit leaves this program's buffers and exit handlers alone in the child.
        _exit(127);
    }
    // Removed at once, so that no later child inherits them.
    unsetenv("CONFORMANCE_CHILD_FOLDER");
    unsetenv("CONFORMANCE_CHILD_EXIT_CODE");
    if (child < 0) return;
    pid_ = static_cast<DWORD>(child);
    // Until exec is done the child still runs as this program.
    std::error_code ec;
    const std::filesystem::path expected = std::filesystem::canonical(image, ec);
    // At most 20 seconds; the constructor returns after the time-out too.
    test_support::WaitUntil(
        [&] {
            std::error_code link_ec;
            return std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", link_ec) == expected;
        },
        std::chrono::milliseconds(20000));
}

NamedProcess::~NamedProcess() { End(); }

void NamedProcess::TellToEnd() {
    if (pid_ == 0 || told_) return;
    told_ = true;
    const std::wstring end = folder_ + L"\\" + std::to_wstring(pid_) + L".end";
    HANDLE file = CreateFileW(end.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

void NamedProcess::EndKeepingItsRecord() {
    TellToEnd();
    if (pid_ == 0 || gone_) return;
    siginfo_t info{};
    // WNOWAIT leaves the ended child unreaped, so a later End still reaps it.
    waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
}

void NamedProcess::End() {
    if (pid_ == 0 || gone_) return;
    TellToEnd();
    waitpid(static_cast<pid_t>(pid_), nullptr, 0);
    gone_ = true;
}

}  // namespace portable
