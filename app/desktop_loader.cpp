#include "app/desktop.h"

#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace pasteurizer {
namespace {

namespace fs = std::filesystem;

constexpr const char* moduleName = "pasteurizer-sim-desktop.so";

// Where the module may be, in this order: beside the program (a build tree), then the installation's
// library folder, as seen from its program folder (PASTEURIZER_DESKTOP_MODULE_DIR, relative).
std::vector<fs::path> moduleCandidates() {
    std::vector<fs::path> candidates;
    std::error_code error;
    // Linux names the running program's file here, with every symbolic link resolved.
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        return candidates;
    }
    candidates.push_back(program.parent_path() / moduleName);
    candidates.push_back(
        (program.parent_path() / PASTEURIZER_DESKTOP_MODULE_DIR / moduleName).lexically_normal());
    return candidates;
}

} // namespace

bool needsDesktop(const CommandLine& commandLine) {
    return !commandLine.headless || commandLine.sound || !commandLine.trendPicture.empty();
}

const DesktopFrontEnd* loadDesktop() {
    static const DesktopFrontEnd* loaded = nullptr;
    if (loaded != nullptr) {
        return loaded;
    }
    std::string tried;
    for (const fs::path& candidate : moduleCandidates()) {
        std::error_code error;
        if (!fs::exists(candidate, error)) {
            tried += (tried.empty() ? "" : ", ") + candidate.string();
            continue;
        }
        // Never unloaded; its symbols stay its own, the program's preempt its copies of them.
        void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            std::fprintf(stderr, "pasteurizer-sim: the window and the sound cannot start: %s\n", ::dlerror());
            return nullptr;
        }
        using Entry = const DesktopFrontEnd* (*)();
        auto* entry = reinterpret_cast<Entry>(::dlsym(module, "pasteurizer_desktop_front_end")); // NOLINT
        if (entry == nullptr) {
            std::fprintf(stderr,
                         "pasteurizer-sim: the window and the sound cannot start: %s is not the "
                         "program's desktop module\n",
                         candidate.c_str());
            return nullptr;
        }
        loaded = entry();
        return loaded;
    }
    std::fprintf(stderr,
                 "pasteurizer-sim: the window and the sound cannot start: %s is missing (looked for %s); "
                 "install the program again\n",
                 moduleName, tried.c_str());
    return nullptr;
}

} // namespace pasteurizer
