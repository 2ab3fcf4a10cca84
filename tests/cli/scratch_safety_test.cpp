// Scratch directories that another user (or the user's own files) could turn against a run: names
// planted under every scratch name, user files with scratch-like names, a file as the directory,
// and signals at the moments the run makes or removes its directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunResult;
using testsupport::ScratchDir;

constexpr const char* kCreateFailed = "ERROR : Can't create Output File!!!";

// The ways of running a search that writes scratch files, each with the names it writes.
struct Door {
    const char* name;
    std::vector<std::string> args;  // "SD" stands for the scratch directory
    std::vector<std::string> files;
};

std::vector<Door> doors() {
    return {
        {"motif classic",
         {MOTIF_BIN, "series", "w.txt", "-L", "16", "--capacity", "100", "--search", "classic",
          "--threads", "1", "--temp", "SD", "-q"},
         {"motif-input.f64", "p_1", "p_desc_1", "ref.txt", "motif.lock"}},
        {"varosub classic",
         {VAROSUB_BIN, "--temp", "SD", "--seed", "1", "w.txt", "800", "16", "100"},
         {"p_1", "p_desc_1", "ref.txt", "lock"}},
        {"varosub on disk",
         {VAROSUB_BIN, "--fast", "--memory", "1", "--temp", "SD", "--seed", "1", "w.txt", "800",
          "16", "100"},
         {"series.f64", "cells.bin", "cells.idx"}},
        {"motif on disk",
         {MOTIF_BIN, "db", "d.txt", "--memory", "1", "--threads", "1", "--temp", "SD", "-q"},
         {"motif-input.f64", "cells.bin", "cells.idx", "motif.lock"}},
    };
}

RunResult run(const ScratchDir& dir, std::vector<std::string> args, const std::string& sd) {
    for (std::string& a : args)
        if (a == "SD")
            a = sd;
    return testsupport::runProgram(args, dir.str());
}

// A symbolic link or a hard link planted under any scratch name stops the run with code 3
// naming it, and what it points to is never written.
TEST(ScratchSafety, PlantedLinksAreRefusedAndTheirTargetsKept) {
    for (const Door& door : doors()) {
        for (const std::string& name : door.files) {
            for (const bool hard : {false, true}) {
                SCOPED_TRACE(std::string(door.name) + ", " + name + (hard ? ", hard" : ", soft"));
                ScratchDir dir;
                testsupport::writeSeries(dir.str("w.txt"), testsupport::randomWalk(800, 3));
                std::string rows;
                for (int r = 0; r < 40; ++r) {
                    for (double v : testsupport::randomWalk(16, 10 + r))
                        rows += std::to_string(v) + " ";
                    rows += "\n";
                }
                testsupport::writeText(dir.str("d.txt"), rows);
                testsupport::writeText(dir.str("victim"), "precious");
                fs::create_directory(dir.str("sd"));
                if (hard)
                    fs::create_hard_link(dir.str("victim"), dir.str("sd/" + name));
                else
                    fs::create_symlink(dir.str("victim"), dir.str("sd/" + name));
                const RunResult r = run(dir, door.args, "sd");
                EXPECT_EQ(testsupport::readText(dir.str("victim")), "precious");
                if ((name == "lock" || name == "motif.lock") && hard) {
                    EXPECT_EQ(r.status, 0) << r.err;  // a lock file is only locked, never written
                } else {
                    EXPECT_EQ(r.status, 1) << r.out << r.err;
                    EXPECT_NE(r.err.find("sd/" + name), std::string::npos) << r.err;
                    EXPECT_NE(r.err.find(kCreateFailed), std::string::npos) << r.err;
                }
                // The planted name itself stays as it was.
                EXPECT_TRUE(hard ? fs::hard_link_count(dir.str("sd/" + name)) == 2
                                 : fs::is_symlink(dir.str("sd/" + name)));
            }
        }
    }
}

// Files of the user whose names look like scratch files are never replaced or removed: those
// the run does not need stay, one it needs stops it with code 3 and stays as it was.
TEST(ScratchSafety, UserFilesWithScratchNamesAreKept) {
    const std::vector<std::string> names = {
        "lock", "p_7", "p_desc_12_3", "motif-input.3.f64", "notes.txt", "p_1.bak", "ref.txt"};
    ScratchDir dir;
    testsupport::writeSeries(dir.str("w.txt"), testsupport::randomWalk(800, 3));
    fs::create_directory(dir.str("ud"));
    for (const std::string& n : names)
        testsupport::writeText(dir.str("ud/" + n), "mine " + n);
    const auto expectKept = [&] {
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dir.str("ud")))
            left.push_back(e.path().filename().string());
        EXPECT_EQ(left.size(), names.size());
        for (const std::string& n : names)
            EXPECT_EQ(testsupport::readText(dir.str("ud/" + n)), "mine " + n) << n;
    };
    const RunResult fast = testsupport::runProgram(
        {MOTIF_BIN, "series", "w.txt", "-L", "16", "--search", "fast", "--temp", "ud", "-q"},
        dir.str());
    EXPECT_EQ(fast.status, 0) << fast.err;
    expectKept();
    const RunResult classic = run(dir, doors()[0].args, "ud");
    EXPECT_EQ(classic.status, 1);
    EXPECT_NE(classic.err.find("ud/ref.txt already exists as a file that was there before the run"),
              std::string::npos)
        << classic.err;
    expectKept();
}

// A kept run's files may be replaced by a later run in the same directory, which removes them;
// the classic tools replace the pages of an earlier run as they always did. Directories a run
// makes are its user's alone, and so are its files.
TEST(ScratchSafety, RerunsReplaceWhatEarlierRunsLeft) {
    ScratchDir dir;
    testsupport::writeSeries(dir.str("w.txt"), testsupport::randomWalk(800, 3));
    std::vector<std::string> kept = doors()[0].args;
    kept.push_back("--keep");
    ASSERT_EQ(run(dir, kept, "sd").status, 0);
    EXPECT_EQ(fs::status(dir.str("sd")).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(dir.str("sd/p_1")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(run(dir, kept, "sd").status, 0);
    const RunResult again = run(dir, doors()[0].args, "sd");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(fs::is_empty(dir.str("sd")));
    for (int k = 0; k < 2; ++k) {
        const RunResult r = run(dir, doors()[1].args, "temp");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::exists(dir.str("temp/p_1")));
    }
}

TEST(ScratchSafety, AFileAsTheScratchDirectoryIsRefused) {
    ScratchDir dir;
    testsupport::writeSeries(dir.str("w.txt"), testsupport::randomWalk(800, 3));
    testsupport::writeText(dir.str("plain"), "mine");
    for (const Door& door : doors()) {
        SCOPED_TRACE(door.name);
        const RunResult r = run(dir, door.args, "plain");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("ot a directory"), std::string::npos) << r.err;
        EXPECT_EQ(testsupport::readText(dir.str("plain")), "mine");
    }
}

// Starts motif with the test pause at `stage`, waits until it says it has paused there, calls
// `meanwhile` with its pid and returns the exit status.
int pauseAt(const ScratchDir& dir, const std::string& stage, const std::string& sd,
            const std::function<void(pid_t)>& meanwhile) {
    int err[2];
    if (pipe(err) != 0)
        return -1;
    const int out = open(dir.str("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = testsupport::startProgram(
        {"/usr/bin/env", "MOTIF_TEST_PAUSE=" + stage, MOTIF_BIN, "series", "w.txt", "-L", "16",
         "--capacity", "100", "--search", "classic", "--threads", "1", "--temp", sd, "-q"},
        dir.str(), out, err[1]);
    close(err[1]);
    close(out);
    std::string said;
    char buf[256];
    ssize_t n;
    while (said.find("pausing at " + stage) == std::string::npos &&
           (n = read(err[0], buf, sizeof buf)) > 0)
        said.append(buf, static_cast<size_t>(n));
    EXPECT_NE(said.find("pausing at " + stage), std::string::npos) << said;
    meanwhile(pid);
    const int status = testsupport::waitProgram(pid);
    close(err[0]);
    return status;
}

// Sends SIGTERM to a run paused at `stage` and returns the exit status.
int terminateAt(const ScratchDir& dir, const std::string& stage, const std::string& sd) {
    return pauseAt(dir, stage, sd, [](pid_t pid) { kill(pid, SIGTERM); });
}

// The names in `path` with their contents.
std::map<std::string, std::string> contents(const std::string& path) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(path))
        files[e.path().filename().string()] = testsupport::readText(e.path().string());
    return files;
}

// A signal while the directory is made but not yet locked, or while the run removes its files
// after its report, still leaves nothing behind.
TEST(ScratchSafety, SignalsWhileTheDirectoryIsMadeOrRemovedLeaveNothing) {
    ScratchDir dir;
    testsupport::writeSeries(dir.str("w.txt"), testsupport::randomWalk(800, 3));
    EXPECT_EQ(terminateAt(dir, "lock", "made"), 143);
    EXPECT_FALSE(fs::exists(dir.str("made")));
    EXPECT_EQ(terminateAt(dir, "clean", "made"), 143);
    EXPECT_NE(testsupport::readText(dir.str("out.txt")).find("location 1"), std::string::npos)
        << testsupport::readText(dir.str("out.txt"));
    EXPECT_FALSE(fs::exists(dir.str("made")));
    fs::create_directory(dir.str("given"));
    testsupport::writeText(dir.str("given/notes.txt"), "keep me");
    EXPECT_EQ(terminateAt(dir, "clean", "given"), 143);
    std::vector<fs::path> left(fs::directory_iterator(dir.str("given")), fs::directory_iterator());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].filename(), "notes.txt");
}

// A scratch directory moved away while the run cleans up, or a link given as it repointed, is
// still the directory the run cleans: what now sits at the path given, user files and files with
// scratch names alike, stays as it is.
TEST(ScratchSafety, CleanUpRemovesOnlyTheDirectoryTheRunTook) {
    const std::map<std::string, std::string> planted = {
        {"important.txt", "data"}, {"p_1", "mine p_1"}, {"motif-input.f64", "mine input"}};
    struct Case {
        const char* name;
        const char* temp;
        std::function<void(const ScratchDir&)> before, meanwhile;
        const char* taken;  // where the run's directory is after `meanwhile`
        bool left;          // whether it is left (the run did not make it)
        const char* planted;
    };
    const Case cases[] = {
        {"moved", "a/scratch", [](const ScratchDir& d) { fs::create_directory(d.str("a")); },
         [](const ScratchDir& d) {
             fs::rename(d.str("a"), d.str("b"));
             fs::create_directories(d.str("a/scratch"));
         },
         "b/scratch", false, "a/scratch"},
        {"repointed", "link",
         [](const ScratchDir& d) {
             fs::create_directory(d.str("one"));
             fs::create_directory_symlink("one", d.str("link"));
         },
         [](const ScratchDir& d) {
             fs::create_directory(d.str("two"));
             fs::remove(d.str("link"));
             fs::create_directory_symlink("two", d.str("link"));
         },
         "one", true, "two"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        testsupport::writeSeries(dir.str("w.txt"), testsupport::randomWalk(800, 3));
        c.before(dir);
        const int status = pauseAt(dir, "clean", c.temp, [&](pid_t) {
            EXPECT_TRUE(fs::exists(dir.str(std::string(c.temp) + "/p_1")));
            c.meanwhile(dir);
            for (const auto& [name, text] : planted)
                testsupport::writeText(dir.str(std::string(c.planted) + "/" + name), text);
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(contents(dir.str(c.planted)), planted);
        EXPECT_EQ(fs::exists(dir.str(c.taken)), c.left);
        if (c.left) {
            EXPECT_TRUE(fs::is_empty(dir.str(c.taken)));
        }
    }
}

// A lock file of another user in a shared directory lists nothing of this user's: the user's
// files of the names it lists are neither replaced nor removed, and the lock file stays.
TEST(ScratchSafety, AnotherUsersLockFileIsNoListOfKeptFiles) {
    const std::map<std::string, std::string> mine = {
        {"ref.txt", "mine ref.txt"}, {"p_1", "mine p_1"}, {"lock", "mine lock"}};
    const std::string list = "# scratch files a kept run left here\nref.txt\np_1\nlock\n";
    struct Case {
        const char* search;
        int status;  // the classic search needs p_1 and ref.txt and stops rather than replace them
    };
    for (const Case& c : {Case{"fast", 0}, Case{"classic", 1}}) {
        SCOPED_TRACE(c.search);
        ScratchDir dir;
        testsupport::writeSeries(dir.str("w.txt"), testsupport::randomWalk(800, 3));
        fs::create_directory(dir.str("shared"));
        fs::permissions(dir.str("shared"), fs::perms::all | fs::perms::sticky_bit);
        for (const auto& [name, text] : mine)
            testsupport::writeText(dir.str("shared/" + name), text);
        testsupport::writeText(dir.str("shared/motif.lock"), list);
        ASSERT_EQ(chown(dir.str("shared/motif.lock").c_str(), 12345, 12345), 0);
        const RunResult r = testsupport::runProgram(
            {MOTIF_BIN, "series", "w.txt", "-L", "16", "--capacity", "100", "--search", c.search,
             "--threads", "1", "--temp", "shared", "-q"},
            dir.str());
        EXPECT_EQ(r.status, c.status) << r.err;
        std::map<std::string, std::string> expected = mine;
        expected["motif.lock"] = list;
        EXPECT_EQ(contents(dir.str("shared")), expected);
        struct stat st;
        ASSERT_EQ(lstat(dir.str("shared/motif.lock").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 12345u);
    }
}

}  // namespace
