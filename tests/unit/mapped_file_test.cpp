// A file mapped for a search and cut short under it: reads through the mapping see zeros instead
// of ending the process, and the check after the search stops the run with code 7 naming it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "motif/error.h"
#include "motif/page_files.h"
#include "support.h"

namespace {

TEST(MappedFile, ACopyCutShortUnderTheMappingIsReportedNotFatal) {
    testsupport::ScratchDir dir;
    const std::string path = dir.str("copy.f64");
    std::vector<double> values(16384);
    for (size_t k = 0; k < values.size(); ++k)
        values[k] = 1.0 + static_cast<double>(k);
    const size_t bytes = sizeof(double) * values.size();
    testsupport::writeText(path, std::string(reinterpret_cast<const char*>(values.data()), bytes));
    auto sums = std::make_shared<motif::BlockSums>();
    sums->add(values.data(), bytes);
    sums->finish();

    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut short" : "as written");
        motif::MappedFile file;
        const auto* x = static_cast<const double*>(file.mapChecked(path, bytes, sums));
        if (cut) {
            ASSERT_EQ(::truncate(path.c_str(), 4096), 0);
        }
        // Read through the mapping, as a kernel does: past the new end, zeros.
        double last = 0;
        std::memcpy(&last, &x[values.size() - 1], sizeof last);
        EXPECT_EQ(last, cut ? 0.0 : values.back());
        EXPECT_EQ(x[10], values[10]);  // within what the file still holds
        EXPECT_EQ(file.cut(), cut);
        try {
            file.check();
            EXPECT_FALSE(cut);
        } catch (const motif::MotifError& e) {
            EXPECT_TRUE(cut);
            EXPECT_EQ(e.code, motif::kErrCorruptPage);
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
}

}  // namespace
