#include "motif/output_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>

#include "motif/error.h"

namespace motif {

struct OutputFiles::File {
    std::string path, what;
    std::string temp;  // empty once renamed into place or removed
    int fd = -1;
    std::FILE* stream = nullptr;
    int error = 0;  // errno of the first write that failed
};

namespace {

// The temporary files of every set not yet committed or removed. Never destroyed, so that the
// interrupt handler's thread may use it while the process exits.
struct Registry {
    std::mutex mutex;
    std::set<std::string> temps;
};
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

// The part of `path` up to and with its last slash: "" for a name in the working directory.
std::string folderPrefix(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string folderOf(const std::string& path) {
    const std::string prefix = folderPrefix(path);
    return prefix.empty() ? "." : prefix.size() == 1 ? "/" : prefix.substr(0, prefix.size() - 1);
}

// A name no one can foresee, so that nothing can be planted under it before the file is made
// (and O_EXCL refuses whatever is there all the same).
std::string randomName(const std::string& path) {
    uint64_t r = 0;
    if (::getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
        static uint64_t counter = 0;
        r = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) *
                0x9e3779b97f4a7c15ULL ^
            static_cast<uint64_t>(::getpid()) << 32 ^ ++counter;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(r));
    // The target's name (cut to keep within the longest name) tells whose file a leftover is.
    const std::string base = path.substr(folderPrefix(path).size(), 200);
    return folderPrefix(path) + "." + base + "." + hex + ".part";
}

// Every write of an output's stream goes here: the first failure is kept (a full disk, the file
// size limit) and the writes after it are dropped.
ssize_t writeAll(void* cookie, const char* data, size_t size) {
    auto* f = static_cast<OutputFiles::File*>(cookie);
    size_t done = 0;
    while (f->error == 0 && done < size) {
        const ssize_t n = ::write(f->fd, data + done, size - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            f->error = n < 0 ? errno : EIO;
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

bool InputFiles::add(const std::string& path) {
    if (path.empty())
        return false;
    struct stat st;
    if ((path == "-" ? ::fstat(STDIN_FILENO, &st) : ::stat(path.c_str(), &st)) != 0 ||
        (path == "-" && !S_ISREG(st.st_mode)))
        return false;
    files_.push_back({st.st_dev, st.st_ino, path == "-" ? "standard input" : path});
    return true;
}

const std::string* InputFiles::find(dev_t dev, ino_t ino) const {
    for (const File& f : files_)
        if (f.dev == dev && f.ino == ino)
            return &f.name;
    return nullptr;
}

void checkOutputTarget(const std::string& path, const std::string& what, const InputFiles& inputs) {
    const std::string head = "Cannot create " + what + " " + path + ": ";
    const auto refuse = [&](int err) { error(kErrOutputFile, head + std::strerror(err)); };
    // The output replaces what is under the name itself: a link there is replaced, not followed,
    // but a link to a directory or a device is refused as what it names would be.
    struct stat st, named;
    if (::lstat(path.c_str(), &st) == 0) {
        if (const std::string* input = inputs.find(st.st_dev, st.st_ino))
            error(kErrOutputFile,
                  head + "it is the input file " + *input + ", which the output would replace");
        const bool resolves = ::stat(path.c_str(), &named) == 0;
        if (resolves && S_ISDIR(named.st_mode))
            refuse(EISDIR);
        if (resolves && !S_ISREG(named.st_mode))
            error(kErrOutputFile, head + "it is not a regular file");
        if (S_ISREG(st.st_mode) && ::access(path.c_str(), W_OK) != 0)
            refuse(errno);
    } else if (errno != ENOENT) {
        refuse(errno);
    }
    const std::string dir = folderOf(path);
    if (::stat(dir.c_str(), &st) != 0)
        refuse(errno);
    if (!S_ISDIR(st.st_mode))
        refuse(ENOTDIR);
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
        refuse(errno);
}

OutputFiles::OutputFiles() = default;

OutputFiles::~OutputFiles() {
    discard();
}

std::FILE* OutputFiles::open(const std::string& path, const std::string& what) {
    auto file = std::make_unique<File>();
    file->path = path;
    file->what = what;
    Registry& reg = registry();
    for (int attempt = 0; file->fd < 0; ++attempt) {
        const std::string temp = randomName(path);
        int err = 0;
        {
            std::lock_guard<std::mutex> lock(reg.mutex);
            // Mode 0666 less the umask, as any new output file gets.
            file->fd =
                ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            err = errno;
            if (file->fd >= 0) {
                reg.temps.insert(temp);
                file->temp = temp;
            }
        }
        if (file->fd < 0 && (err != EEXIST || attempt >= 16)) {
            errno = err;
            failOn(kErrOutputFile, "Cannot create " + what, path);
        }
    }
    const cookie_io_functions_t io{nullptr, writeAll, nullptr, nullptr};
    file->stream = ::fopencookie(file.get(), "w", io);
    files_.push_back(std::move(file));
    if (!files_.back()->stream)
        failOn(kErrOutputFile, "Cannot create " + what, path);
    return files_.back()->stream;
}

void OutputFiles::commit() {
    // Every file whole and on the disk before any is renamed.
    for (const std::unique_ptr<File>& f : files_) {
        if (std::fflush(f->stream) != 0 && f->error == 0)
            f->error = errno ? errno : EIO;
        if (f->error == 0 && std::ferror(f->stream))
            f->error = EIO;
        std::fclose(f->stream);
        f->stream = nullptr;
        if (f->error == 0 && ::fsync(f->fd) != 0)
            f->error = errno;
        if (::close(f->fd) != 0 && f->error == 0)
            f->error = errno;
        f->fd = -1;
        if (f->error != 0) {
            const int err = f->error;
            const std::string path = f->path, what = f->what;
            discard();
            errno = err;
            failOn(kErrOutputFile, "Cannot write " + what, path);
        }
    }
    Registry& reg = registry();
    std::set<std::string> dirs;
    for (const std::unique_ptr<File>& f : files_) {
        int err = 0;
        {
            // Renamed and forgotten at once, so the interrupt handler never removes the output.
            std::lock_guard<std::mutex> lock(reg.mutex);
            if (::rename(f->temp.c_str(), f->path.c_str()) == 0) {
                reg.temps.erase(f->temp);
                f->temp.clear();
            } else {
                err = errno;
            }
        }
        if (err != 0) {
            const std::string path = f->path, what = f->what;
            discard();
            errno = err;
            failOn(kErrOutputFile, "Cannot write " + what, path);
        }
        dirs.insert(folderOf(f->path));
    }
    // The renames on the disk too (a file system that cannot sync a folder says EINVAL).
    for (const std::string& dir : dirs) {
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool synced = fd >= 0 && (::fsync(fd) == 0 || errno == EINVAL);
        const int err = errno;
        if (fd >= 0)
            ::close(fd);
        if (!synced) {
            errno = err;
            failOn(kErrOutputFile, "Cannot sync the outputs in folder", dir);
        }
    }
    files_.clear();
}

void OutputFiles::discard() {
    Registry& reg = registry();
    for (const std::unique_ptr<File>& f : files_) {
        f->error = f->error ? f->error : ECANCELED;  // what the stream still holds is dropped
        if (f->stream)
            std::fclose(f->stream);
        if (f->fd >= 0)
            ::close(f->fd);
        if (!f->temp.empty()) {
            std::lock_guard<std::mutex> lock(reg.mutex);
            ::unlink(f->temp.c_str());
            reg.temps.erase(f->temp);
        }
    }
    files_.clear();
}

void OutputFiles::removeAll() {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    for (const std::string& temp : reg.temps)
        ::unlink(temp.c_str());
    reg.temps.clear();
}

}  // namespace motif
