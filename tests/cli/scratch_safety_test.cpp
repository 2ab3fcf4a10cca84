// Scratch directories that another user (or the user's own files) could turn against a run: names
// planted under every scratch name, user files with scratch-like names, a file as the directory,
// and signals at the moments the run makes or removes its directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunResult;

// The inputs of the runs below: a series w.txt of 800 values and a database d.txt of 40 rows,
// which is also the one page d1.txt of varodb.
void writeInputs(const testsupport::ScratchDir& dir) {
    testsupport::writeSeries(dir.str("w.txt"), testsupport::randomWalk(800, 3));
    std::string rows;
    for (int r = 0; r < 40; ++r) {
        for (double v : testsupport::randomWalk(16, 10 + r))
            rows += std::to_string(v) + " ";
        rows += "\n";
    }
    testsupport::writeText(dir.str("d.txt"), rows);
    testsupport::writeText(dir.str("d1.txt"), rows);
}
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
         {"p_1", "p_desc_1", "ref.txt", "motif.lock"}},
        {"varosub on disk",
         {VAROSUB_BIN, "--fast", "--memory", "1", "--temp", "SD", "--seed", "1", "w.txt", "800",
          "16", "100"},
         {"series.f64", "cells.bin", "cells.idx", "motif.lock"}},
        {"motif on disk",
         {MOTIF_BIN, "db", "d.txt", "--memory", "1", "--threads", "1", "--temp", "SD", "-q"},
         {"motif-input.f64", "cells.bin", "cells.idx", "motif.lock"}},
        {"varodb on disk",
         {VARODB_BIN, "--fast", "--memory", "1", "--temp", "SD", "--seed", "1", "d", "1", "16",
          "40"},
         {"rows_1", "series.f64", "cells.bin", "cells.idx", "motif.lock"}},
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
                writeInputs(dir);
                testsupport::writeText(dir.str("victim"), "precious");
                fs::create_directory(dir.str("sd"));
                if (hard)
                    fs::create_hard_link(dir.str("victim"), dir.str("sd/" + name));
                else
                    fs::create_symlink(dir.str("victim"), dir.str("sd/" + name));
                const RunResult r = run(dir, door.args, "sd");
                EXPECT_EQ(testsupport::readText(dir.str("victim")), "precious");
                if (name == "motif.lock" && hard) {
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

// Waits for `pid`, killing it after 20 s: a run that hangs fails its test instead of hanging it.
int waitGuarded(pid_t pid) {
    for (int tick = 0; tick < 400; ++tick) {
        int wstatus = 0;
        const pid_t got = waitpid(pid, &wstatus, WNOHANG);
        if (got == pid)
            return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        if (got < 0)
            return -1;
        usleep(50'000);
    }
    kill(pid, SIGKILL);
    testsupport::waitProgram(pid);
    ADD_FAILURE() << "the run did not end within 20 s";
    return -1;
}

// Starts `args` (by default the classic search of w.txt, "SD" standing for `sd`) with the test
// pause at `stage`, waits until it says it has paused there, calls `meanwhile` with its pid and
// returns how it ended.
RunResult pauseAt(const ScratchDir& dir, const std::string& stage, const std::string& sd,
                  const std::function<void(pid_t)>& meanwhile,
                  std::vector<std::string> args = doors()[0].args) {
    RunResult r;
    int err[2];
    if (pipe(err) != 0)
        return r;
    for (std::string& a : args)
        if (a == "SD")
            a = sd;
    args.insert(args.begin(), {"/usr/bin/env", "MOTIF_TEST_PAUSE=" + stage});
    const int out = open(dir.str("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = testsupport::startProgram(args, dir.str(), out, err[1]);
    close(err[1]);
    close(out);
    char buf[256];
    ssize_t n;
    while (r.err.find("pausing at " + stage) == std::string::npos &&
           (n = read(err[0], buf, sizeof buf)) > 0)
        r.err.append(buf, static_cast<size_t>(n));
    EXPECT_NE(r.err.find("pausing at " + stage), std::string::npos) << r.err;
    meanwhile(pid);
    r.status = waitGuarded(pid);
    while ((n = read(err[0], buf, sizeof buf)) > 0)
        r.err.append(buf, static_cast<size_t>(n));
    close(err[0]);
    r.out = testsupport::readText(dir.str("out.txt"));
    return r;
}

// Runs motif with `args` and the test pause at `stage`, calling `meanwhile` during the pause;
// returns the exit status, and what the run said on standard error in `said`.
int pauseRun(const ScratchDir& dir, const std::string& stage, std::vector<std::string> args,
             const std::function<void(pid_t)>& meanwhile, std::string* said) {
    args.insert(args.begin(), MOTIF_BIN);
    const RunResult r = pauseAt(dir, stage, "", meanwhile, args);
    *said = r.err;
    return r.status;
}

// Sends `sig` to a run paused at `stage` and returns the exit status.
int signalAt(const ScratchDir& dir, const std::string& stage, const std::string& sd, int sig) {
    return pauseAt(dir, stage, sd, [sig](pid_t pid) { kill(pid, sig); }).status;
}

// The names in `path` with their contents.
std::map<std::string, std::string> contents(const std::string& path) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(path))
        files[e.path().filename().string()] = testsupport::readText(e.path().string());
    return files;
}

// A signal while the directory is made but not yet locked, or while the run removes its files
// after its report, still leaves nothing behind; the run ends with 128 + the signal's number
// (SIGPIPE: the reader of the report went away).
TEST(ScratchSafety, SignalsWhileTheDirectoryIsMadeOrRemovedLeaveNothing) {
    // SIGHUP and SIGPIPE act in the runs as by default, even where the tests run under nohup or
    // with SIGPIPE ignored (the runs inherit what is ignored).
    struct sigaction byDefault {
    }, beforeHup{}, beforePipe{};
    byDefault.sa_handler = SIG_DFL;
    sigaction(SIGHUP, &byDefault, &beforeHup);
    sigaction(SIGPIPE, &byDefault, &beforePipe);
    struct Signal {
        int number;
        int status;
    };
    for (const Signal sig : {Signal{SIGTERM, 143}, Signal{SIGHUP, 129}, Signal{SIGPIPE, 141}}) {
        SCOPED_TRACE(strsignal(sig.number));
        ScratchDir dir;
        testsupport::writeSeries(dir.str("w.txt"), testsupport::randomWalk(800, 3));
        EXPECT_EQ(signalAt(dir, "lock", "made", sig.number), sig.status);
        EXPECT_FALSE(fs::exists(dir.str("made")));
        EXPECT_EQ(signalAt(dir, "clean", "made", sig.number), sig.status);
        EXPECT_NE(testsupport::readText(dir.str("out.txt")).find("location 1"), std::string::npos)
            << testsupport::readText(dir.str("out.txt"));
        EXPECT_FALSE(fs::exists(dir.str("made")));
        fs::create_directory(dir.str("given"));
        testsupport::writeText(dir.str("given/notes.txt"), "keep me");
        EXPECT_EQ(signalAt(dir, "clean", "given", sig.number), sig.status);
        std::vector<fs::path> left(fs::directory_iterator(dir.str("given")),
                                   fs::directory_iterator());
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].filename(), "notes.txt");
    }
    sigaction(SIGHUP, &beforeHup, nullptr);
    sigaction(SIGPIPE, &beforePipe, nullptr);
}

// A FIFO put in place of a scratch file after it was written ends the run with code 7 naming it,
// where opening it would have waited for a writer forever.
TEST(ScratchSafety, AFifoInPlaceOfAWrittenScratchFileEndsTheRun) {
    struct Case {
        const char* name;
        size_t door;  // of doors()
    };
    for (const Case c : {Case{"cells.idx", 3}, Case{"p_1", 0}}) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        writeInputs(dir);
        const std::string planted = "sd/" + std::string(c.name);
        const RunResult r = pauseAt(
            dir, "open:" + std::string(c.name), "sd",
            [&](pid_t) {
                ASSERT_TRUE(fs::remove(dir.str(planted)));
                ASSERT_EQ(mkfifo(dir.str(planted).c_str(), 0600), 0);
            },
            doors()[c.door].args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(planted + " is no longer the run's own file"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("ERROR : Page has been corrupted"), std::string::npos) << r.err;
    }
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
        const int status =
            pauseAt(dir, "clean", c.temp, [&](pid_t) {
                EXPECT_TRUE(fs::exists(dir.str(std::string(c.temp) + "/p_1")));
                c.meanwhile(dir);
                for (const auto& [name, text] : planted)
                    testsupport::writeText(dir.str(std::string(c.planted) + "/" + name), text);
            }).status;
        EXPECT_EQ(status, 0);
        EXPECT_EQ(contents(dir.str(c.planted)), planted);
        EXPECT_EQ(fs::exists(dir.str(c.taken)), c.left);
        if (c.left) {
            EXPECT_TRUE(fs::is_empty(dir.str(c.taken)));
        }
    }
}

#if defined(MPIRUN_BIN)
// A scratch directory moved away while the first process of an MPI run takes it: the others,
// which open it by name, find another directory there and stop the run rather than write into
// it; the first removes the directory it made, wherever it is, and the user's file stays.
TEST(ScratchSafety, ProcessesOfARunJoinOnlyTheDirectoryTheFirstTook) {
    ScratchDir dir;
    writeInputs(dir);
    fs::create_directory(dir.str("a"));
    const RunResult r =
        pauseAt(dir, "lock", "",
                [&](pid_t) {
                    fs::rename(dir.str("a"), dir.str("b"));
                    fs::create_directories(dir.str("a/scratch"));
                    testsupport::writeText(dir.str("a/scratch/important.txt"), "data");
                },
                {MPIRUN_BIN, "-x", "MOTIF_TEST_PAUSE", "--oversubscribe", "--allow-run-as-root",
                 "--bind-to", "none", "-np", "2", MOTIF_BIN, "series", "w.txt", "-L", "16",
                 "--temp", "a/scratch", "--threads", "1", "-q"});
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Scratch directory a/scratch is not the one the first process of the "
                         "run took"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(contents(dir.str("a/scratch")),
              (std::map<std::string, std::string>{{"important.txt", "data"}}));
    EXPECT_FALSE(fs::exists(dir.str("b/scratch")));
}
#endif

// The staged copy of the input changed under a search ("search": staged, not yet read; "cells":
// the search on disk has written its cells and measures pairs from the copy): truncated, 8 bytes
// changed in place, or replaced by another copy of the same size. Each search stops with code 7
// naming the copy, never with a motif, and leaves nothing of its scratch directory.
TEST(ScratchSafety, AStagedCopyChangedUnderASearchStopsIt) {
    const std::vector<std::string> classic = {"--search", "classic", "--capacity", "100"};
    const std::vector<std::string> memory = {"--search", "fast"};
    const std::vector<std::string> disk = {"--search", "fast", "--memory", "1"};
    const std::string copy = "sd/motif-input.f64";
    const auto changeInPlace = [&](const ScratchDir& d) {
        const int fd = open(d.str(copy).c_str(), O_WRONLY);
        const double v = 1e3;
        EXPECT_EQ(pwrite(fd, &v, sizeof v, 8 * 100), static_cast<ssize_t>(sizeof v));
        close(fd);
    };
    const auto truncateToHalf = [&](const ScratchDir& d) {
        EXPECT_EQ(truncate(d.str(copy).c_str(), 8 * 400), 0);
    };
    const auto replace = [&](const ScratchDir& d) {
        const std::vector<double> other = testsupport::randomWalk(800, 4);
        testsupport::writeText(d.str("other.f64"),
                               std::string(reinterpret_cast<const char*>(other.data()), 8 * 800));
        fs::rename(d.str("other.f64"), d.str(copy));
    };
    const struct {
        const char* name;
        const char* stage;
        const std::vector<std::string>& search;
        std::function<void(const ScratchDir&)> alter;
    } cases[] = {
        {"truncated, on disk", "cells", disk, truncateToHalf},
        {"changed in place, on disk", "cells", disk, changeInPlace},
        {"changed in place, classic", "search", classic, changeInPlace},
        {"changed in place, in memory", "search", memory, changeInPlace},
        {"replaced, classic", "search", classic, replace},
        {"replaced, in memory", "search", memory, replace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        testsupport::writeSeries(dir.str("w.txt"), testsupport::randomWalk(800, 3));
        std::vector<std::string> args = {"series",    "w.txt", "-L",     "16",
                                         "--threads", "4",     "--temp", "sd"};
        args.insert(args.end(), c.search.begin(), c.search.end());
        std::string said;
        const int status = pauseRun(
            dir, c.stage, args, [&](pid_t) { c.alter(dir); }, &said);
        EXPECT_EQ(status, 1) << said;
        EXPECT_NE(
            said.find("Copy " + copy + " of the values no longer holds what was written to it"),
            std::string::npos)
            << said;
        EXPECT_NE(said.find("ERROR : Page has been corrupted!!!"), std::string::npos) << said;
        EXPECT_EQ(testsupport::readText(dir.str("out.txt")).find("location"), std::string::npos);
        EXPECT_FALSE(fs::exists(dir.str("sd")));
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
