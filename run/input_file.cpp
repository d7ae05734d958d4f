#include "run/input_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace pasteurizer {
namespace {

struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

Expected<std::string> readInputFile(const std::string& path, std::string_view what) {
    const std::unique_ptr<std::FILE, CloseFile> file(std::fopen(path.c_str(), "rbe"));
    if (!file) {
        return Failure::in(path, "cannot read the " + std::string(what) + ": " + std::strerror(errno));
    }
    return readInputStream(file.get(), path, what);
}

Expected<std::string> readInputStream(std::FILE* file, const std::string& name, std::string_view what) {
    const auto cannot = [&](std::string_view reason) {
        return Failure::in(name, "cannot read the " + std::string(what) + ": " + std::string(reason));
    };
    // Read one byte past the bound: a file that grows while it is read, or a pipe, is bounded too. A
    // directory opens, and its first read fails with EISDIR.
    std::string text(largestInputFile + 1, '\0');
    errno = 0;
    const std::size_t size = std::fread(text.data(), 1, text.size(), file);
    if (std::ferror(file) != 0) {
        return cannot(std::strerror(errno != 0 ? errno : EIO));
    }
    if (size > largestInputFile) {
        return cannot("it is larger than 1 MB (" + std::to_string(largestInputFile) + " bytes), the most a " +
                      std::string(what) + " may be");
    }
    text.resize(size);
    return text;
}

Expected<void> checkEntryCount(std::size_t count, std::string_view kind) {
    if (count <= mostInputEntries) {
        return {};
    }
    return Failure("more than " + std::to_string(mostInputEntries) + " " + std::string(kind) + " (" +
                   std::to_string(count) + "), the most one file may hold");
}

} // namespace pasteurizer
