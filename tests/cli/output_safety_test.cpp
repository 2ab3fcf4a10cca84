// The motif program's output files (plot, profile) against what could turn them on the user's
// files: links planted at their names, outputs naming a file the run reads, and writes that fail.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "motif_run.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunResult;
using testsupport::ScratchDir;

constexpr const char* kCreateFailed = "ERROR : Can't create Output File!!!";

// Every file of `dir` (not below it) with what it holds; a link as "-> " and its target.
std::map<std::string, std::string> filesOf(const ScratchDir& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        files[name] = e.is_symlink() ? "-> " + fs::read_symlink(e.path()).string()
                                     : testsupport::readText(e.path().string());
    }
    return files;
}

// A series of 3000 values as raw float64, which the program reads where it is (no scratch copy):
// its profile files take 24008 bytes each, its plot about 41000.
void writeF64Series(const std::string& path) {
    const std::vector<double> v = testsupport::randomWalk(3000, 5);
    std::string bytes(v.size() * sizeof(double), '\0');
    std::memcpy(bytes.data(), v.data(), bytes.size());
    testsupport::writeText(path, bytes);
}

// Links planted at every name the outputs take (and at the names their temporary files once
// had) are replaced, never written through: what they point to stays as it was, and the outputs
// are new regular files, made as any new file of the user.
TEST(OutputSafety, LinksAtTheOutputNamesAreReplacedNotFollowed) {
    const std::vector<std::string> names = {"x.svg", "P_distance.npy", "P_index.npy",
                                            "P_distance.npy.part", "P_index.npy.part"};
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (const char* kind : {"symbolic", "hard", "dangling"}) {
        SCOPED_TRACE(kind);
        ScratchDir dir;
        testsupport::writeSeries(dir.str("w.txt"), testsupport::randomWalk(800, 3));
        for (const std::string& name : names) {
            const std::string victim = dir.str("victim-" + name);
            if (std::strcmp(kind, "dangling") != 0)
                testsupport::writeText(victim, "precious " + name);
            if (std::strcmp(kind, "hard") == 0)
                fs::create_hard_link(victim, dir.str(name));
            else
                fs::create_symlink(victim, dir.str(name));
        }
        const nlohmann::json doc = testsupport::runJson(
            dir, {"series", "w.txt", "-L", "16", "--plot", "x.svg", "--profile", "P"});
        EXPECT_EQ(doc["plot"], "x.svg") << doc.dump();
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            const std::string victim = dir.str("victim-" + name);
            if (std::strcmp(kind, "dangling") == 0)
                EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
            else
                EXPECT_EQ(testsupport::readText(victim), "precious " + name);
            const bool output = name.find(".part") == std::string::npos;
            if (!output) {  // the old temporary names are no longer used, nor touched
                EXPECT_TRUE(std::strcmp(kind, "hard") == 0 ? fs::hard_link_count(dir.str(name)) == 2
                                                           : fs::is_symlink(dir.str(name)));
                continue;
            }
            const fs::file_status st = fs::symlink_status(dir.str(name));
            EXPECT_EQ(st.type(), fs::file_type::regular);
            EXPECT_EQ(fs::hard_link_count(dir.str(name)), 1u);
            EXPECT_EQ(static_cast<mode_t>(st.permissions() & fs::perms::all), 0666 & ~mask);
        }
        const std::string svg = testsupport::readText(dir.str("x.svg"));
        EXPECT_EQ(svg.compare(0, 5, "<?xml"), 0);
        EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
        EXPECT_EQ(testsupport::readNpy<double>(dir.str("P_distance.npy")).size(), 785u);
        EXPECT_EQ(testsupport::readNpy<int64_t>(dir.str("P_index.npy")).size(), 785u);
        // Nothing else is left beside them: no temporary file.
        EXPECT_EQ(filesOf(dir).size(),
                  1 + names.size() + (std::strcmp(kind, "dangling") ? names.size() : 0));
    }
}

// An output under the name of a file the run reads (the series or database, a join's second
// input, a page file, by any of its names) stops the run before it reads anything, with the
// message of an output that cannot be made, and every file stays as it was.
TEST(OutputSafety, OutputsNamingAnInputAreRefusedBeforeTheSearch) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* input;  // as the message names it
    };
    const std::vector<Case> cases = {
        {"PlotOverTheSeries", {"series", "w.txt", "--plot", "w.txt"}, "w.txt"},
        {"PlotOverANpySeries",
         {"series", "s_distance.npy", "--plot", "s_distance.npy"},
         "s_distance.npy"},
        {"ProfileOverItsNpySeries",
         {"series", "s_distance.npy", "--profile", "s"},
         "s_distance.npy"},
        {"PlotOverTheJoin", {"series", "w.txt", "--join", "j.txt", "--plot", "j.txt"}, "j.txt"},
        {"ProfileOverTheJoin",
         {"series", "w.txt", "--join", "s_distance.npy", "--profile", "s"},
         "s_distance.npy"},
        {"PlotOverAPage", {"db", "--pages", "pg", "2", "--plot", "pg2.txt"}, "pg2.txt"},
        {"PlotOverAHardLinkOfTheSeries", {"series", "w.txt", "--plot", "hard.svg"}, "w.txt"},
        {"PlotOverTheSeriesReadThroughALink",
         {"series", "link.txt", "--plot", "w.txt"},
         "link.txt"},
    };
    ScratchDir dir;
    testsupport::writeSeries(dir.str("w.txt"), testsupport::randomWalk(800, 3));
    testsupport::writeSeries(dir.str("j.txt"), testsupport::randomWalk(500, 4));
    for (const char* page : {"pg1.txt", "pg2.txt"}) {
        std::string rows;
        for (int r = 0; r < 20; ++r) {
            for (double v : testsupport::randomWalk(16, 100 * r + page[2]))
                rows += std::to_string(v) + " ";
            rows += "\n";
        }
        testsupport::writeText(dir.str(page), rows);
    }
    fs::create_hard_link(dir.str("w.txt"), dir.str("hard.svg"));
    fs::create_symlink("w.txt", dir.str("link.txt"));
    // A profile, as a series in .npy to read.
    ASSERT_EQ(
        testsupport::runMotif(dir, {"series", "w.txt", "-L", "16", "--profile", "s", "-q"}).status,
        0);
    const auto before = filesOf(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-L", "16"});
        const RunResult r = testsupport::runMotif(dir, args);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(kCreateFailed), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::string("it is the input file ") + c.input), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("Read "), std::string::npos) << r.err;  // refused before reading
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(filesOf(dir), before);
    }
}

// A write that fails (here at the file size limit) ends the run with code 3 naming the file and
// the reason, and leaves every old output as it was: none of the new ones is put in place, even
// those written whole, and no temporary file is left.
TEST(OutputSafety, AFailedWriteKeepsEveryOldOutput) {
    struct Case {
        const char* name;
        std::vector<std::string> outputs;
        const char* limitKb;
        const char* cause;
    };
    const std::vector<Case> cases = {
        {"ProfileAboveTheLimit",
         {"--profile", "P"},
         "16",
         "Cannot write profile file P_distance.npy: File too large"},
        {"PlotAboveTheLimitAfterAProfileThatFits",
         {"--profile", "P", "--plot", "x.svg"},
         "32",
         "Cannot write plot file x.svg: File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        writeF64Series(dir.str("w.f64"));
        testsupport::writeText(dir.str("x.svg"), "old plot");
        testsupport::writeText(dir.str("P_distance.npy"), "old distances");
        testsupport::writeText(dir.str("P_index.npy"), "old indices");
        const auto before = filesOf(dir);
        std::vector<std::string> args = {
            "/bin/bash", "-c",     std::string("ulimit -f ") + c.limitKb + "; exec \"$0\" \"$@\"",
            MOTIF_BIN,   "series", "w.f64",
            "-L",        "16",     "-q"};
        args.insert(args.end(), c.outputs.begin(), c.outputs.end());
        const RunResult r = testsupport::runProgram(args, dir.str());
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(kCreateFailed), std::string::npos) << r.err;
        EXPECT_EQ(filesOf(dir), before);
    }
}

}  // namespace
