/*
 * Writes and opens a directory that holds the values of a series, the bounds of its windows and a
 * JSON description with checksums. writeIndex sums the two data files through Summer as it writes
 * them. WindowIndex first tests the description for consistency, then sums the files again with
 * checksumOf and maps them only when sizes and sums agree. Summer and checksumOf must cut data
 * into the same blocks and print sums alike, or an intact index would be refused. sourceOf records
 * path, size and sums of the series' own file, which lets a later opening notice a change.
 */
#include "frontend/match_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "motif/args.h"
#include "motif/error.h"
#include "motif/output_files.h"

namespace motif::frontend {
namespace {

constexpr const char* kFormat = "motif window index";
constexpr int kVersion = 1;
// The complete set of names an index directory may contain. prepareDir refuses a directory with
// anything else, so a new index file has to be added here too.
const char* const kFiles[] = {"index.json", "values.f64", "bounds.f32"};

// Fixed at 16 digits with leading zeros, plus the terminating null. The equal width is what lets
// sums be joined without separators and compared as one string.
std::string hex(uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016" PRIx64, v);
    return buf;
}

// The checksums of a file: XXH3-64 of each block of kSumBlock bytes (the last one shorter), in
// hexadecimal one after the other, so that a large file is checked by every core at once.
constexpr uint64_t kSumBlock = uint64_t{8} << 20;

// The checksums of the file at `path` and its size; false when it cannot be read.
bool checksumOf(const std::string& path, std::string& sums, uint64_t& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    bytes = static_cast<uint64_t>(st.st_size);
    // Rounds up, so a file of 20 MiB has 3 blocks of 8, 8 and 4 MiB. An empty file has none and
    // gives an empty string of sums, which still counts as success.
    const int64_t blocks = static_cast<int64_t>((bytes + kSumBlock - 1) / kSumBlock);
    std::vector<uint64_t> sum(static_cast<size_t>(blocks));
    bool ok = true;
#pragma omp parallel num_threads(resolveThreads(0)) if (blocks > 1)
    {
        // Each thread has its own buffer and hash state. The descriptor is shared, which works
        // because pread takes its offset as an argument and moves no common file position.
        std::vector<char> buf(1 << 20);
        XXH3_state_t* state = XXH3_createState();
#pragma omp for schedule(dynamic, 1)
        for (int64_t k = 0; k < blocks; ++k) {
            // The state is reused from block to block, so it must be reset, or a sum would depend
            // on which blocks the thread had handled before.
            XXH3_64bits_reset(state);
            const uint64_t begin = static_cast<uint64_t>(k) * kSumBlock;
            const uint64_t end = std::min(bytes, begin + kSumBlock);
            for (uint64_t at = begin; at < end;) {
                const ssize_t got =
                    ::pread(fd, buf.data(), std::min<uint64_t>(buf.size(), end - at),
                            static_cast<off_t>(at));
                // A read interrupted by a signal is tried again at the same offset.
                if (got < 0 && errno == EINTR)
                    continue;
                // Zero bytes before `end` means that the file has become shorter since fstat,
                // which counts as a failure just like a read error.
                if (got <= 0) {
#pragma omp atomic write
                    // Several threads may fail at once, hence the atomic write. The break leaves
                    // only this block: the others are still read, and the result is reported as
                    // false at the end.
                    ok = false;
                    break;
                }
                XXH3_64bits_update(state, buf.data(), static_cast<size_t>(got));
                at += static_cast<uint64_t>(got);
            }
            // Stored by block number, so the joined string follows the file's order no matter
            // which thread finished first.
            sum[k] = XXH3_64bits_digest(state);
        }
        XXH3_freeState(state);
    }
    ::close(fd);
    sums.clear();
    for (uint64_t v : sum)
        sums += hex(v);
    return ok;
}

// The checksums of a file as it is written.
class Summer {
  public:
    // Owns its hash state, which the destructor frees. Copying is disabled because two objects
    // would otherwise free the same state.
    Summer() : state_(XXH3_createState()) { XXH3_64bits_reset(state_); }
    ~Summer() { XXH3_freeState(state_); }
    Summer(const Summer&) = delete;
    Summer& operator=(const Summer&) = delete;
    // Writes `bytes` at `data` to `f` and sums them.
    void put(std::FILE* f, const void* data, size_t bytes) {
        if (bytes > 0)
            std::fwrite(data, 1, bytes, f);  // a failed write is found by OutputFiles::commit
        const char* p = static_cast<const char*>(data);
        while (bytes > 0) {
            // Takes no more than the current block still has room for. With 100 bytes left in the
            // block, a call with 300 bytes hashes 100, ends the block and starts the next with
            // 200, so the sums do not depend on how the data was split into calls.
            const size_t n = std::min<uint64_t>(bytes, kSumBlock - inBlock_);
            XXH3_64bits_update(state_, p, n);
            p += n, bytes -= n, inBlock_ += n;
            if (inBlock_ == kSumBlock)
                endBlock();
        }
    }
    std::string finish() {
        // Adds the last, shorter block. When the data ended exactly on a block boundary nothing is
        // pending, and no extra sum may be added, as checksumOf would not count such a block
        // either.
        if (inBlock_ > 0)
            endBlock();
        return sums_;
    }

  private:
    void endBlock() {
        sums_ += hex(XXH3_64bits_digest(state_));
        XXH3_64bits_reset(state_);
        inBlock_ = 0;
    }

    XXH3_state_t* state_;
    uint64_t inBlock_ = 0;
    std::string sums_;
};

// Makes `dir` when missing; an existing one must hold nothing but an index's files.
void prepareDir(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        // Makes one level only: a missing parent directory makes mkdir fail and is reported.
        if (::mkdir(dir.c_str(), 0777) != 0)
            error(kErrOutputFile, "Cannot make the index directory " + quoteInput(dir) + ": " +
                                      std::strerror(errno));
        return;
    }
    if (!S_ISDIR(st.st_mode))
        error(kErrOutputFile, "The index directory " + quoteInput(dir) + " is not a directory");
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        error(kErrOutputFile,
              "Cannot read the index directory " + quoteInput(dir) + ": " + std::strerror(errno));
    std::string other;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        bool known = false;
        for (const char* f : kFiles)
            known = known || name == f;
        // Remembers the first foreign entry only, to name it in the message. The error waits until
        // the directory is closed.
        if (!known && other.empty())
            other = name;
    }
    ::closedir(d);
    if (!other.empty())
        error(kErrOutputFile, "The index directory " + quoteInput(dir) + " holds " +
                                  quoteInput(other) +
                                  ", which is no index file: give a new or empty directory, or "
                                  "one that holds an index");
}

[[noreturn]] void damaged(const std::string& dir, const std::string& what) {
    error(kErrInvalidInput, "The index " + quoteInput(dir) + " is damaged: " + what +
                                "\nMake it again with motif index.");
}

}  // namespace

IndexSource sourceOf(const std::string& path) {
    IndexSource s;
    // Resolves links and relative parts, so the stored path works from another working directory.
    // With a null second argument realpath allocates the result, which is copied and then freed.
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        error(kErrFileNotFound, "Cannot read " + quoteInput(path) + ": " + std::strerror(errno));
    s.path = real;
    std::free(real);
    if (!checksumOf(s.path, s.checksum, s.bytes))
        error(kErrFileNotFound, "Cannot read " + quoteInput(path) + ": " + std::strerror(errno));
    return s;
}

void writeIndex(const std::string& dir, const double* x, int64_t count, int length,
                const IndexSource& source, int threads, bool raw) {
    prepareDir(dir);
    MatchWindows w{x, count, length, nullptr};
    w.raw = raw;
    if (raw) {
        // Sets the centre and spread of the raw windows, and so has to come before windowBounds.
        // The same two numbers go into the JSON for the reader. The spread is capped because the
        // JSON library writes an infinite number as null, which would fail to read back as a
        // number.
        rawFrame(w);
        w.spread = std::min(w.spread, 1e300);  // finite in JSON; as far beyond float bounds
    }
    const int64_t positions = w.positions();
    OutputFiles out;
    nlohmann::ordered_json files;

    // The values are written as they lie in memory, so the file can later be mapped and used as an
    // array without conversion.
    Summer values;
    std::FILE* f = out.open(dir + "/values.f64", "index file");
    values.put(f, x, sizeof(double) * static_cast<size_t>(count));
    files["values.f64"] = {{"bytes", sizeof(double) * static_cast<uint64_t>(count)},
                           {"xxh3", values.finish()}};

    Summer bounds;
    f = out.open(dir + "/bounds.f32", "index file");
    constexpr int64_t kChunk = int64_t{1} << 16;  // a multiple of the blocks' windows
    // One buffer of a full chunk's size serves all chunks, which keeps memory bounded for a long
    // series. For 200000 windows there are three chunks of 65536 and a last one of 3392, of which
    // only the part in use is written.
    std::vector<float> v(static_cast<size_t>(matchBoundFloats(kChunk)));
    for (int64_t a = 0; a < positions; a += kChunk) {
        const int64_t b = std::min(positions, a + kChunk);
        windowBounds(w, a, b, v.data(), threads);
        bounds.put(f, v.data(), sizeof(float) * static_cast<size_t>(matchBoundFloats(b - a)));
    }
    files["bounds.f32"] = {
        {"bytes", sizeof(float) * static_cast<uint64_t>(matchBoundFloats(positions))},
        {"xxh3", bounds.finish()}};

    // The description is built last because it contains the sums of both data files, which are
    // known only once they are written out.
    nlohmann::ordered_json j;
    j["format"] = kFormat;
    j["version"] = kVersion;
    j["length"] = length;
    j["values"] = count;
    j["windows"] = positions;
    // These layout numbers are compared with the program's constants when the index is opened, so
    // changing one of the constants makes existing indexes unreadable instead of misread.
    j["dims"] = kBoundDims;
    j["lanes"] = kMatchLanes;
    j["checksum_block"] = kSumBlock;
    if (raw) {
        // Said only for raw windows: an index without it is z-normalised.
        j["normalize"] = false;
        j["centre"] = w.centre;
        j["spread"] = w.spread;
    }
    if (source.path.empty())
        j["series"] = nullptr;
    else
        j["series"] = {{"path", source.path}, {"bytes", source.bytes}, {"xxh3", source.checksum}};
    j["files"] = files;
    const std::string text = j.dump(2) + "\n";
    f = out.open(dir + "/index.json", "index file");
    std::fwrite(text.data(), 1, text.size(), f);
    // One commit covers all three files, after the last of them has been written.
    out.commit();
}

WindowIndex::WindowIndex(const std::string& dir, bool checkSource) : dir_(dir) {
    std::ifstream in(dir + "/index.json");
    if (!in)
        error(kErrFileNotFound, "Cannot read the index " + quoteInput(dir) +
                                    ": it holds no index.json (make one with motif index)");
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json j;
    uint64_t valuesBytes = 0, boundsBytes = 0;
    std::string valuesSum, boundsSum;
    try {
        j = nlohmann::json::parse(text.str());
        // Format and version are tested first, as the meaning of the remaining fields depends on
        // them.
        if (j.at("format").get<std::string>() != kFormat)
            damaged(dir, "index.json is no window index");
        if (j.at("version").get<int>() != kVersion)
            error(kErrInvalidInput, "The index " + quoteInput(dir) + " is of version " +
                                        std::to_string(j.at("version").get<int>()) +
                                        ", this program reads version " + std::to_string(kVersion) +
                                        "\nMake it again with motif index.");
        length_ = j.at("length").get<int>();
        count_ = j.at("values").get<int64_t>();
        // An index of another layout of the same version (made before the layout settled).
        if (j.value("lanes", 0) != kMatchLanes ||
            j.value("checksum_block", uint64_t{0}) != kSumBlock)
            error(kErrInvalidInput, "The index " + quoteInput(dir) +
                                        " is of another layout than this program reads"
                                        "\nMake it again with motif index.");
        // The window count must follow from the other two: 1000 values of length 100 require 901.
        // These tests also ensure that there is at least one window, on which the size computation
        // below relies.
        if (j.at("dims").get<int>() != kBoundDims || length_ < 2 || count_ < length_ ||
            j.at("windows").get<int64_t>() != count_ - length_ + 1)
            damaged(dir, "index.json does not describe its files");
        // A missing "normalize" means z-normalised windows, in keeping with writeIndex, which
        // writes the field only for raw ones.
        raw_ = !j.value("normalize", true);
        if (raw_) {
            centre_ = j.at("centre").get<double>();
            spread_ = j.at("spread").get<double>();
            if (!std::isfinite(centre_) || !std::isfinite(spread_) || spread_ < 0)
                damaged(dir, "index.json does not describe its files");
        }
        if (!j.at("series").is_null()) {
            source_.path = j["series"].at("path").get<std::string>();
            source_.bytes = j["series"].at("bytes").get<uint64_t>();
            source_.checksum = j["series"].at("xxh3").get<std::string>();
        }
        valuesBytes = j.at("files").at("values.f64").at("bytes").get<uint64_t>();
        valuesSum = j["files"]["values.f64"].at("xxh3").get<std::string>();
        boundsBytes = j.at("files").at("bounds.f32").at("bytes").get<uint64_t>();
        boundsSum = j["files"]["bounds.f32"].at("xxh3").get<std::string>();
    } catch (const nlohmann::json::exception& e) {
        // Ends up here when the text is no JSON, a required field is missing or a field has the
        // wrong type, since parse, at and get throw for these.
        damaged(dir, std::string("index.json cannot be read (") + e.what() + ")");
    }
    const uint64_t windows = static_cast<uint64_t>(count_ - length_ + 1);
    // Ties the recorded sizes to the counts before a file is touched, so that mappings of these
    // sizes hold all the values and bounds that the counts promise.
    if (valuesBytes != sizeof(double) * static_cast<uint64_t>(count_) ||
        boundsBytes != sizeof(float) * static_cast<uint64_t>(matchBoundFloats(windows)))
        damaged(dir, "index.json does not describe its files");
    for (const auto& [name, bytes, sum] : {std::tuple{"values.f64", valuesBytes, valuesSum},
                                           std::tuple{"bounds.f32", boundsBytes, boundsSum}}) {
        std::string got;
        uint64_t size = 0;
        if (!checksumOf(dir + "/" + name, got, size))
            damaged(dir, std::string(name) + " cannot be read");
        // Comparing the joined sums as text checks all blocks together, so the message names the
        // file but not the damaged block.
        if (size != bytes || got != sum)
            damaged(dir, std::string(name) + " is not the file the index was made with");
    }
    // Reads the whole source file again, which takes time for a large series. An index made from
    // standard input has no path and skips this.
    if (checkSource && !source_.path.empty()) {
        std::string got;
        uint64_t size = 0;
        if (!checksumOf(source_.path, got, size))
            error(kErrInvalidInput, "The series " + quoteInput(source_.path) + " of the index " +
                                        quoteInput(dir) + " is gone (" + std::strerror(errno) +
                                        ")\nMake the index again with motif index.");
        if (size != source_.bytes || got != source_.checksum)
            error(kErrInvalidInput, "The series " + quoteInput(source_.path) +
                                        " has changed since the index " + quoteInput(dir) +
                                        " was made of it\nMake the index again with motif "
                                        "index.");
    }
    // Mapped only after the checks have passed. The pointers lead into the mappings held by
    // values_ and bounds_, so they are good only as long as this object lives.
    x_ = static_cast<const double*>(values_.map(dir + "/values.f64", valuesBytes));
    vec_ = static_cast<const float*>(bounds_.map(dir + "/bounds.f32", boundsBytes));
}

}  // namespace motif::frontend
