// varosub: exact motif of the subsequences of one series far larger than memory.
#include <string>

#include "motif/args.h"
#include "motif/clock.h"
#include "motif/engine.h"
#include "motif/error.h"
#include "series_loader.h"

int main(int argc, char** argv) {
    using namespace motif;
    const double t11 = nowMs();
    setErrorStyle({.pause = true});
    const DriverOptions opt = parseDriverOptions(argc, argv);
    if (opt.positional.size() != 4)
        error(kErrArgCount);
    const char* fname = opt.positional[0];
    const int64_t length = positiveArg(opt.positional[1], "number of values");
    const int LENGTH = intArg(opt.positional[2], "subsequence length");
    const int64_t maxPageSizeTS = positiveArg(opt.positional[3], "page capacity");
    if (LENGTH > length)
        error(kErrInvalidArgument, "Invalid subsequence length: " + std::to_string(LENGTH) +
                                       " is above the number of values " + std::to_string(length));
    const int64_t objects = length - LENGTH + 1;
    EngineConfig config;
    config.LENGTH = LENGTH;
    config.maxPageSizeTS = maxPageSizeTS;
    config.numOfPages = objects / maxPageSizeTS + (objects % maxPageSizeTS != 0);
    config.setting = subsequenceSetting();
    config.scratchDir = opt.scratchDir;
    config.seed = opt.seed;
    Engine engine(config);
    SeriesSource source(fname, length, LENGTH, maxPageSizeTS);
    engine.run(source, t11);
    return 0;
}
