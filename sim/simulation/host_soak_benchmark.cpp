// The main job's SteamVR-like host over a long run: does it stay flat in memory and on disk?
//
//   host_soak_benchmark [--seconds N] [--every S] [--keep]
//
// Runs the main job's chain (vemo_pc beside this program) with SteamVR running for N seconds
// (default 300) on a fresh machine folder of its own, and every S seconds (default 5) samples
// the resident memory of SteamVR's server (the host, vrserver.exe), of the companion and of the
// microphone bridge, the size of the host's log (vrserver.log and vrserver.previous.log) and of
// every file of the machine folder. It prints the samples, then the slope of each figure after
// the first minute (least squares; over every sample when the run is shorter), and the files
// that grew. The target is no growth after the first minute. --keep leaves the machine folder.
// Exit code 0 when the chain ran and the host was sampled, 1 otherwise, 2 for a wrong command
// line.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    if (in) content << in.rdbuf();
    return content.str();
}

// The largest resident memory, in bytes, of the processes of this machine folder that run the
// program of that name (SteamVR's server runs as a few processes of its own name: the worker
// holds the memory).
double ResidentBytes(const std::string& root, const std::string& program) {
    double largest = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        if (fs::read_symlink(entry.path() / "exe", ec).filename() != program || ec) continue;
        if (ReadFile(entry.path() / "environ").find("VEMO_PLATFORM_ROOT=" + root + '\0') == std::string::npos) continue;
        std::istringstream status(ReadFile(entry.path() / "status"));
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmRSS:", 0) == 0) largest = std::max(largest, std::atof(line.c_str() + 6) * 1024);
        }
    }
    return largest;
}

struct Sample {
    double seconds = 0;
    double host = 0, companion = 0, bridge = 0;  // resident bytes
    double log = 0, folder = 0;                  // bytes on disk
    std::map<std::string, double> files;          // by path in the machine folder
};

Sample Take(const std::string& root, double seconds) {
    Sample s;
    s.seconds = seconds;
    s.host = ResidentBytes(root, "vrserver.exe");
    s.companion = ResidentBytes(root, "VemoVR Lumeno DP.exe");
    s.bridge = ResidentBytes(root, "vemo_mic.exe");
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code size_error;
        if (!it->is_regular_file(size_error) || it->is_symlink(size_error)) continue;
        const double size = static_cast<double>(it->file_size(size_error));
        if (size_error) continue;  // gone meanwhile
        const std::string name = fs::relative(it->path(), root, size_error).string();
        s.files[name] = size;
        s.folder += size;
        if (name == "vrserver.log" || name == "vrserver.previous.log") s.log += size;
    }
    return s;
}

// The least-squares slope of value over time, in units a second.
double Slope(const std::vector<Sample>& samples, double (*value)(const Sample&)) {
    const double n = static_cast<double>(samples.size());
    if (n < 2) return 0;
    double st = 0, sv = 0, stt = 0, stv = 0;
    for (const Sample& s : samples) {
        st += s.seconds;
        sv += value(s);
        stt += s.seconds * s.seconds;
        stv += s.seconds * value(s);
    }
    const double d = n * stt - st * st;
    return d == 0 ? 0 : (n * stv - st * sv) / d;
}

std::string Megabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f MB", bytes / 1e6);
    return text;
}

std::string Size(double bytes) {
    if (bytes >= 1e6) return Megabytes(bytes);
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f KB", bytes / 1e3);
    return text;
}

std::string KilobytesPerSecond(double bytes_per_second) {
    char text[32];
    std::snprintf(text, sizeof(text), "%+.2f KB/s", bytes_per_second / 1e3);
    return text;
}

// The slope of a figure, and the range it kept to (a log that moves to its previous name
// saws up and down).
std::string Trend(const std::vector<Sample>& samples, double (*value)(const Sample&)) {
    double low = samples.empty() ? 0 : value(samples.front()), high = low;
    for (const Sample& s : samples) {
        low = std::min(low, value(s));
        high = std::max(high, value(s));
    }
    return KilobytesPerSecond(Slope(samples, value)) + " (from " + Size(low) + " to " + Size(high) + ")";
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 300;
    double every = 5;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else if (arg == "--every" && i + 1 < argc) {
            every = std::atof(argv[++i]);
        } else if (arg == "--keep") {
            keep = true;
        } else {
            seconds = 0;
            break;
        }
    }
    if (seconds < 2 || every <= 0) {
        std::cerr << "usage: host_soak_benchmark [--seconds N (at least 2)] [--every S] [--keep]\n";
        return 2;
    }
    const fs::path vemo_pc = fs::canonical("/proc/self/exe").parent_path() / "vemo_pc";
    std::string folder = (fs::temp_directory_path() / "vemo-soak-XXXXXX").string();
    if (!mkdtemp(folder.data())) {
        std::perror("host_soak_benchmark: no machine folder");
        return 1;
    }
    const std::string root = folder + "/machine";
    fs::create_directories(root);
    const std::string output = folder + "/vemo_pc.txt";

    std::cout << "Soak of the main job's SteamVR host: SteamVR runs " << seconds << " s (vemo_pc --seconds " << seconds
              << "), a sample every " << every << " s\n";
    std::cout << "  time   host (vrserver.exe)   host's log   machine folder   companion   bridge\n";
    std::cout.flush();
    const pid_t child = fork();
    if (child == 0) {
        setenv("VEMO_PLATFORM_ROOT", root.c_str(), 1);
        if (!freopen(output.c_str(), "w", stdout) || dup2(fileno(stdout), 2) < 0) _exit(127);
        const std::string program = vemo_pc.string(), count = std::to_string(seconds);
        execl(program.c_str(), program.c_str(), "--seconds", count.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (child < 0) {
        std::perror("host_soak_benchmark: vemo_pc not started");
        return 1;
    }

    std::vector<Sample> samples;
    const auto start = Clock::now();
    auto next = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(every));
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) break;
        if (Clock::now() >= next) {
            const double t = std::chrono::duration<double>(Clock::now() - start).count();
            Sample s = Take(root, t);
            // Only while SteamVR runs: before it starts and after it has gone, the host is absent.
            if (s.host > 0) {
                char line[160];
                std::snprintf(line, sizeof(line), "%6.0f s   %14s   %10s   %14s   %9s   %6s\n", t, Megabytes(s.host).c_str(), Megabytes(s.log).c_str(),
                              Megabytes(s.folder).c_str(), Megabytes(s.companion).c_str(), Megabytes(s.bridge).c_str());
                std::cout << line;
                std::cout.flush();
                samples.push_back(std::move(s));
            }
            next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(every));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    const std::string report = ReadFile(output);
    const size_t last_line = report.find_last_of('\n', report.size() >= 2 ? report.size() - 2 : 0);
    std::cout << "The main job's last line: " << report.substr(last_line == std::string::npos ? 0 : last_line + 1);

    // The slopes once the first minute is over.
    std::vector<Sample> steady;
    for (const Sample& s : samples) {
        if (s.seconds >= 60) steady.push_back(s);
    }
    const bool whole = steady.size() < 2;
    if (whole) steady = samples;
    std::cout << "Slopes " << (whole ? "over the whole run (it is too short to leave the first minute out)" : "after the first minute") << ", least squares over "
              << steady.size() << " samples (target: no growth):\n";
    std::cout << "  host's memory (vrserver.exe, resident): " << Trend(steady, [](const Sample& s) { return s.host; }) << "\n";
    std::cout << "  host's log (vrserver.log and vrserver.previous.log): " << Trend(steady, [](const Sample& s) { return s.log; }) << "\n";
    std::cout << "  machine folder (every file): " << Trend(steady, [](const Sample& s) { return s.folder; }) << "\n";
    std::cout << "  companion's memory: " << Trend(steady, [](const Sample& s) { return s.companion; })
              << "; bridge's memory: " << Trend(steady, [](const Sample& s) { return s.bridge; }) << "\n";
    // Every file whose size changed over those samples.
    std::map<std::string, bool> names;
    for (const Sample& s : steady) {
        for (const auto& file : s.files) names[file.first] = true;
    }
    bool any = false;
    for (const auto& entry : names) {
        const std::string& name = entry.first;
        std::vector<Sample> sizes;
        bool changed = false;
        for (const Sample& s : steady) {
            Sample one;
            one.seconds = s.seconds;
            const auto it = s.files.find(name);
            one.folder = it == s.files.end() ? 0 : it->second;
            changed = changed || (!sizes.empty() && one.folder != sizes.back().folder);
            sizes.push_back(one);
        }
        if (!changed) continue;
        if (!any) std::cout << "  files whose size changed:\n";
        any = true;
        std::cout << "    " << name << ": " << Trend(sizes, [](const Sample& s) { return s.folder; }) << "\n";
    }
    if (!any) std::cout << "  no file's size changed\n";
    if (keep) {
        std::cout << "Machine folder kept: " << root << " (the main job's whole report: " << output << ")\n";
    } else {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    if (code != 0) std::cout << "host_soak_benchmark: the main job ended with " << code << "\n";
    if (samples.empty()) std::cout << "host_soak_benchmark: SteamVR's server was never seen running\n";
    return code == 0 && !samples.empty() ? 0 : 1;
}
