// The scratch directory's file-system calls made to fail one at a time through ScratchCalls: the
// run stops with the call's message, nothing of the user's or of the run's is lost on the way,
// and the clean-up still leaves nothing of the run behind.
#include "motif/scratch_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "motif/error.h"
#include "motif/page_store.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using motif::PageStore;
using motif::ScratchCalls;
using motif::ScratchDirOptions;
using motif::ScratchFiles;
using motif::ScratchName;

// The call that fails once armed, on the entry `name` (any entry for the lock), with `err`.
struct Fault {
    enum Call { kNone, kOpen, kMkdir, kUnlink, kRename, kLock } call = kNone;
    const char* name = "";
    int err = 0;
};
Fault gFault;  // the fault of the case
bool gArmed;   // whether it acts yet

bool hits(Fault::Call call, const char* name) {
    if (!gArmed || gFault.call != call)
        return false;
    if (call == Fault::kLock)
        return true;
    const char* slash = std::strrchr(name, '/');
    return std::strcmp(gFault.name, slash ? slash + 1 : name) == 0;
}

int fail() {
    errno = gFault.err;
    return -1;
}

const ScratchCalls kFaulty{
    [](int dir, const char* name, int flags, mode_t mode) {
        return hits(Fault::kOpen, name) ? fail()
                                        : ScratchCalls::system().openAt(dir, name, flags, mode);
    },
    [](int dir, const char* name, mode_t mode) {
        return hits(Fault::kMkdir, name) ? fail() : ScratchCalls::system().mkdirAt(dir, name, mode);
    },
    [](int dir, const char* name, int flags) {
        return hits(Fault::kUnlink, name) ? fail()
                                          : ScratchCalls::system().unlinkAt(dir, name, flags);
    },
    [](int fromDir, const char* from, int toDir, const char* to) {
        return hits(Fault::kRename, from)
                   ? fail()
                   : ScratchCalls::system().renameAt(fromDir, from, toDir, to);
    },
    ScratchCalls::system().statAt,
    [](int fd, int operation) {
        return hits(Fault::kLock, "") ? fail() : ScratchCalls::system().lock(fd, operation);
    },
};

// The process's scratch calls are kFaulty with `fault` (not yet armed) while the object lives.
class FaultyCalls {
  public:
    explicit FaultyCalls(Fault fault) {
        gFault = fault;
        gArmed = false;
        was_ = ScratchFiles::process().useCalls(kFaulty);
    }
    ~FaultyCalls() {
        ScratchFiles::process().useCalls(was_);
        gFault = {};
        gArmed = false;
    }

  private:
    ScratchCalls was_;
};

std::set<std::string> names(const std::string& dir) {
    std::set<std::string> found;
    for (const auto& e : fs::directory_iterator(dir))
        found.insert(e.path().filename().string());
    return found;
}

// `text` with every "DIR" replaced by `dir`.
std::string withDir(std::string text, const std::string& dir) {
    for (size_t at = text.find("DIR"); at != std::string::npos;
         at = text.find("DIR", at + dir.size()))
        text.replace(at, 3, dir);
    return text;
}

constexpr int kLength = 2;
const double kRow[kLength] = {1.0, 2.0};
const int64_t kLoc = 0;

// What a run holds while it runs: the directory as the motif program takes it (cleaned up), and
// the engine's store in it.
struct Held {
    std::unique_ptr<motif::ScratchDir> dir;
    std::unique_ptr<PageStore> store;
};
// What a case does in the scratch directory `dir` until its call fails; `arm` makes the fault act.
using Step =
    std::function<void(const std::string& dir, Held& run, const std::function<void()>& arm)>;

// Each failing call at the moment the run makes it: the run stops with the call's code and cause
// line, what is in "sd" just then is every file of the user (as it was) and of the run: nothing
// is lost; once the run lets go of the directory only what it leaves by design is there.
TEST(ScratchFaults, EachFailingCallStopsTheRunAndLosesNothing) {
    // The motif program's directory with the engine joined in it.
    const auto takeAndJoin = [](const std::string& dir, Held& run) {
        run.dir = std::make_unique<motif::ScratchDir>(dir, ScratchDirOptions{.cleanUp = true});
        run.store = std::make_unique<PageStore>(dir, kLength, true);
    };
    const auto writePage = [](PageStore& store, int64_t n) {
        store.beginPage(n);
        store.write(kRow);
        store.endPage(&kLoc, 1);
    };
    struct Case {
        const char* name;
        Fault fault;
        const char* scratch;  // the scratch directory, in the test's directory
        std::map<std::string, std::string> planted;  // the user's files in "sd" beside notes.txt
        Step step;
        int code;
        const char* cause;                       // "DIR" stands for the scratch directory
        std::set<std::string> atFailure, atEnd;  // the names in "sd"
    };
    const Case cases[] = {
        {"a page that cannot be made",
         {Fault::kOpen, "p_1", EACCES},
         "sd",
         {},
         [&](const std::string& dir, Held& run, const std::function<void()>& arm) {
             takeAndJoin(dir, run);
             arm();
             run.store->beginPage(1);
         },
         motif::kErrOutputFile,
         "Cannot create DIR/p_1: Permission denied",
         {"notes.txt", "motif.lock"},
         {"notes.txt"}},
        {"an earlier run's page that cannot be replaced",
         {Fault::kUnlink, "p_1", EBUSY},
         "sd",
         {{"p_1", "earlier page"}},
         [](const std::string& dir, Held& run, const std::function<void()>& arm) {
             run.store = std::make_unique<PageStore>(dir, kLength);  // as varosub takes it
             arm();
             run.store->beginPage(1);
         },
         motif::kErrOutputFile,
         "Cannot replace DIR/p_1: Device or resource busy",
         {"notes.txt", "motif.lock", "p_1"},
         {"notes.txt", "motif.lock", "p_1"}},
        {"a merge copy that cannot take its page's place",
         {Fault::kRename, "p_2_1", EXDEV},
         "sd",
         {},
         [&](const std::string& dir, Held& run, const std::function<void()>& arm) {
             takeAndJoin(dir, run);
             writePage(*run.store, 1);
             run.store->beginMergePage(2, 1);
             run.store->write(kRow);
             run.store->endPage(&kLoc, 1);
             arm();
             run.store->commitMerge(2, 1, 2);
         },
         motif::kErrOutputFile,
         "Cannot rename DIR/p_2_1 to DIR/p_1: Invalid cross-device link",
         {"notes.txt", "motif.lock", "p_1", "p_desc_1", "p_2_1"},
         {"notes.txt"}},
        {"a page that cannot be read back",
         {Fault::kOpen, "p_desc_1", EIO},
         "sd",
         {},
         [&](const std::string& dir, Held& run, const std::function<void()>& arm) {
             takeAndJoin(dir, run);
             writePage(*run.store, 1);
             arm();
             double data[kLength];
             int64_t locs[1];
             run.store->readPage(1, 1, motif::PageCheck{}, data, locs, 1);
         },
         motif::kErrCorruptPage,
         "Cannot open DIR/p_desc_1: Input/output error",
         {"notes.txt", "motif.lock", "p_1", "p_desc_1"},
         {"notes.txt"}},
        {"a lock that cannot be taken",
         {Fault::kLock, "", ENOLCK},
         "sd",
         {},
         [&](const std::string& dir, Held& run, const std::function<void()>& arm) {
             arm();
             takeAndJoin(dir, run);
         },
         motif::kErrOutputFile,
         "Cannot lock scratch directory DIR: No locks available",
         {"notes.txt"},
         {"notes.txt"}},
        {"a directory that cannot be made",
         {Fault::kMkdir, "new", EACCES},
         "sd/new",
         {},
         [&](const std::string& dir, Held& run, const std::function<void()>& arm) {
             arm();
             takeAndJoin(dir, run);
         },
         motif::kErrOutputFile,
         "Cannot create scratch directory DIR: Permission denied",
         {"notes.txt"},
         {"notes.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchDir test;
        fs::create_directory(test.str("sd"));
        std::map<std::string, std::string> mine = c.planted;
        mine["notes.txt"] = "mine";
        for (const auto& [name, text] : mine)
            testsupport::writeText(test.str("sd/" + name), text);
        const auto expectMineKept = [&] {
            for (const auto& [name, text] : mine)
                EXPECT_EQ(testsupport::readText(test.str("sd/" + name)), text) << name;
        };
        const std::string dir = test.str(c.scratch);
        {
            FaultyCalls faulty(c.fault);
            Held run;
            try {
                c.step(dir, run, [] { gArmed = true; });
                ADD_FAILURE() << "the run went on";
            } catch (const motif::MotifError& e) {
                EXPECT_EQ(e.code, c.code);
                EXPECT_EQ(e.detail, withDir(c.cause, dir));
            }
            gArmed = false;
            EXPECT_EQ(names(test.str("sd")), c.atFailure);
            expectMineKept();
        }
        EXPECT_EQ(names(test.str("sd")), c.atEnd);
        expectMineKept();
    }
}

// A clean-up that cannot remove one of the run's files reports that something is left, keeps the
// file on record and removes it, then the directory it made, when it tries again.
TEST(ScratchFaults, ACleanUpThatCannotRemoveAFileTriesAgain) {
    testsupport::ScratchDir test;
    const std::string dir = test.str("made");
    ScratchFiles& files = ScratchFiles::process();
    ASSERT_TRUE(files.openDirectory(dir, true));
    for (const char* name : {"p_1", "ref.txt"})
        ::close(files.create(dir + "/" + name, motif::kErrOutputFile));
    {
        FaultyCalls faulty({Fault::kUnlink, "p_1", EBUSY});
        gArmed = true;
        EXPECT_FALSE(files.remove(dir));
        EXPECT_EQ(names(dir), std::set<std::string>{"p_1"});
    }
    EXPECT_TRUE(files.remove(dir));
    EXPECT_FALSE(fs::exists(dir));
    files.closeDirectory(dir);
}

// Every name the runs build is in the list the safety checks read, with the form it was built in.
TEST(ScratchNames, EveryNameTheRunsBuildIsInTheList) {
    struct Case {
        ScratchName kind;
        int64_t a, b;
        const char* name;
    };
    const Case cases[] = {
        {ScratchName::kLock, 0, 0, "motif.lock"},
        {ScratchName::kOldLock, 0, 0, "lock"},
        {ScratchName::kReferences, 0, 0, "ref.txt"},
        {ScratchName::kPage, 12, 0, "p_12"},
        {ScratchName::kPageDescriptor, 3, 0, "p_desc_3"},
        {ScratchName::kMergePage, 16, 9, "p_16_9"},
        {ScratchName::kMergeDescriptor, 4, 3, "p_desc_4_3"},
        {ScratchName::kSeriesCopy, 0, 0, "series.f64"},
        {ScratchName::kRowCopy, 7, 0, "rows_7"},
        {ScratchName::kCellFile, 0, 0, "cells.bin"},
        {ScratchName::kCellIndex, 0, 0, "cells.idx"},
        {ScratchName::kInputCopy, 0, 0, "motif-input.f64"},
        {ScratchName::kInputCopy, 3, 0, "motif-input.3.f64"},
        {ScratchName::kJoinCopy, 2, 0, "motif-join.2.f64"},
        {ScratchName::kJoinedCopy, 0, 0, "motif-joined.f64"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(motif::scratchName(c.kind, c.a, c.b), c.name);
        EXPECT_TRUE(motif::isScratchFile(c.name)) << c.name;
    }
    EXPECT_EQ(motif::stagedCopyName("motif-join", 0), "motif-join.f64");
    EXPECT_EQ(motif::stagedCopyName("motif-input", 5), "motif-input.5.f64");
    EXPECT_THROW(motif::stagedCopyName("notes", 0), std::invalid_argument);
}

}  // namespace
