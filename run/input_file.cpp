#include "run/input_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pasteurizer {
namespace {

// Closes the file when the reading ends, however it ends.
class OpenFile {
public:
    explicit OpenFile(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    [[nodiscard]] int fd() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

std::optional<std::string> readInputFile(const std::string& path, std::string_view what, std::string& error) {
    const std::string cannot = path + ": cannot read the " + std::string(what) + ": ";
    const OpenFile file(path);
    struct stat info {};
    if (file.fd() < 0 || ::fstat(file.fd(), &info) != 0) {
        error = cannot + std::strerror(errno);
        return std::nullopt;
    }
    if (S_ISDIR(info.st_mode)) {
        error = cannot + std::strerror(EISDIR);
        return std::nullopt;
    }
    // Read one byte past the bound: a file that grows while it is read, or a pipe, is bounded too.
    std::string text;
    std::size_t size = 0;
    text.resize(largestInputFile + 1);
    for (;;) {
        const ssize_t got = ::read(file.fd(), text.data() + size, text.size() - size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = cannot + std::strerror(errno);
            return std::nullopt;
        }
        if (got == 0 || size + static_cast<std::size_t>(got) == text.size()) {
            size += static_cast<std::size_t>(got);
            break;
        }
        size += static_cast<std::size_t>(got);
    }
    if (size > largestInputFile) {
        error = cannot + "it is larger than 1 MB (" + std::to_string(largestInputFile) +
                " bytes), the most a " + std::string(what) + " may be";
        return std::nullopt;
    }
    text.resize(size);
    return text;
}

std::optional<std::string> tooManyEntries(std::size_t count, std::string_view kind) {
    if (count <= mostInputEntries) {
        return std::nullopt;
    }
    return "more than " + std::to_string(mostInputEntries) + " " + std::string(kind) + " (" +
           std::to_string(count) + "), the most one file may hold";
}

} // namespace pasteurizer
