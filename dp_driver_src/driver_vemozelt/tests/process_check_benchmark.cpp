// What the process check costs at this machine's process count. The watchdog asks every
// 10 ms whether the bridge runs, and the bridge asks the same of SteamVR's server, so the
// share of a core at a hundred calls a second is what matters ("core_share").
#include <benchmark/benchmark.h>

#include <windows.h>
#include <tlhelp32.h>

#include <dirent.h>

#include <cstdlib>
#include <string>

#include "utils.h"

namespace {

double ProcessCount() {
    double n = 0;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* e = readdir(proc)) n += std::atoi(e->d_name) > 0;
        closedir(proc);
    }
    return n;
}

// The file name of this program, as a snapshot lists it.
std::string OwnName() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name = path;
    const size_t separator = name.find_last_of(L"\\/");
    if (separator != std::wstring::npos) name.erase(0, separator + 1);
    return NarrowFromWide(name);
}

void Report(benchmark::State& state) {
    state.counters["processes"] = ProcessCount();
    // Seconds of CPU per second of a caller that asks a hundred times a second.
    state.counters["core_share"] = benchmark::Counter(static_cast<double>(state.iterations()) / 100.0,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A process that runs and keeps running, asked for again and again: the watchdog's steady
// state (the bridge runs) and the bridge's (SteamVR's server runs).
void BM_IsProcessRunning_Running(benchmark::State& state) {
    const std::string self = OwnName();
    for (auto _ : state) {
        if (!IsProcessRunning(self)) state.SkipWithError("this program is not found running");
    }
    Report(state);
}
BENCHMARK(BM_IsProcessRunning_Running)->Unit(benchmark::kMicrosecond);

// A name no process has: the whole list is walked on every call (the bridge has ended).
void BM_IsProcessRunning_Missing(benchmark::State& state) {
    for (auto _ : state) {
        if (IsProcessRunning("no_such_program.exe")) state.SkipWithError("a program of that name runs");
    }
    Report(state);
}
BENCHMARK(BM_IsProcessRunning_Missing)->Unit(benchmark::kMicrosecond);

// The snapshot and its walk alone.
void BM_ProcessSnapshotWalk(benchmark::State& state) {
    for (auto _ : state) {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof(entry);
        int n = 0;
        for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) ++n;
        benchmark::DoNotOptimize(n);
        CloseHandle(snapshot);
    }
    Report(state);
}
BENCHMARK(BM_ProcessSnapshotWalk)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
