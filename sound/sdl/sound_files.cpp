#include "sound/sdl/sound_files.h"

#include <system_error>

namespace pasteurizer {

namespace fs = std::filesystem;

fs::path dataFolderOf(const fs::path& program) {
    return (program.parent_path() / ".." / "share" / "pasteurizer-sim").lexically_normal();
}

std::vector<fs::path> defaultSoundFolders() {
    std::vector<fs::path> folders;
    std::error_code error;
    if (fs::path here = fs::current_path(error); !error) {
        folders.push_back(here);
    }
    // Linux names the running program's file here, with every symbolic link resolved.
    if (fs::path program = fs::read_symlink("/proc/self/exe", error); !error) {
        folders.push_back(dataFolderOf(program));
    }
    return folders;
}

std::optional<fs::path> relativeSoundPath(std::string_view name) {
    fs::path path;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("\\/", start);
        if (end == std::string_view::npos) {
            end = name.size();
        }
        const std::string_view part = name.substr(start, end - start);
        // An empty part is a leading separator (an absolute name) or a doubled one; ':' names a drive or
        // a stream; '.' and '..' step out of the order of folders.
        if (part.empty() || part == "." || part == ".." || part.find(':') != std::string_view::npos ||
            part.find('\0') != std::string_view::npos) {
            return std::nullopt;
        }
        path /= fs::path(part);
        start = end + 1;
    }
    return path;
}

std::optional<fs::path> findSoundFile(std::string_view name, const std::vector<fs::path>& folders) {
    const std::optional<fs::path> relative = relativeSoundPath(name);
    if (!relative) {
        return std::nullopt;
    }
    for (const fs::path& folder : folders) {
        fs::path candidate = folder / *relative;
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) {
            return candidate;
        }
    }
    return std::nullopt;
}

} // namespace pasteurizer
