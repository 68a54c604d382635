// steam.exe of the simulated machine: the Steam client as far as the companion meets it, the
// program registered for "steam:" URLs.
//
//   steam.exe -- <url>
//
// Every URL is appended to steam.txt of the machine folder. "steam://rungameid/250820"
// starts SteamVR: the SteamVR-like host steamapps\common\SteamVR\bin\win64\vrserver.exe
// beside this program, with --registered (it loads the drivers SteamVR has registered) and
// machine.ini [steamvr] seconds= as its run time. Its output goes to steamvr/vrserver.txt of
// the machine folder and, once it has ended, its exit code to steamvr/vrserver.rc. Other
// URLs start nothing. Exit code: the host's, 0 when nothing was started.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "vemo/machine.h"

extern char** environ;

namespace {

std::string Folder(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string SelfPath() {
    char buffer[4096] = {};
    // The program as started (a link of the machine's drive), not the file it points to.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    std::string url;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) != "--") url = argv[i];
    }
    const std::string root = vemo::machine::Root();
    if (root.empty()) {
        std::fprintf(stderr, "steam: no simulated machine\n");
        return 1;
    }
    std::ofstream(root + "/steam.txt", std::ios::app) << url << "\n";
    if (url != "steam://rungameid/250820") return 0;

    // Steam installs SteamVR into its own library folder.
    std::string steam = argc > 0 ? std::string(argv[0]) : std::string();
    if (steam.find('/') == std::string::npos) steam = SelfPath();
    const std::string host = Folder(steam) + "/steamapps/common/SteamVR/bin/win64/vrserver.exe";
    const std::string out_folder = root + "/steamvr";
    mkdir(out_folder.c_str(), 0755);
    const std::string seconds = vemo::machine::Setting("steamvr", "seconds", "3");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (out_folder + "/vrserver.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> arguments{host, "--registered", "--seconds", seconds};
    std::vector<char*> argument_pointers;
    for (std::string& a : arguments) argument_pointers.push_back(a.data());
    argument_pointers.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, host.c_str(), &actions, nullptr, argument_pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int code = 127;
    if (spawned == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    } else {
        std::ofstream(out_folder + "/vrserver.txt") << "steam: SteamVR could not be started from " << host << "\n";
    }
    const std::string rc = out_folder + "/vrserver.rc";
    std::ofstream(rc + ".new") << code << "\n";
    std::rename((rc + ".new").c_str(), rc.c_str());
    return code;
}
