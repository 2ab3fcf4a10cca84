// varodb: exact motif of a database stored as one text file per page.
#include "db_loader.h"
#include "motif/args.h"
#include "motif/clock.h"
#include "motif/engine.h"
#include "motif/error.h"

int main(int argc, char** argv) {
    using namespace motif;
    const double t11 = nowMs();
    setErrorStyle({.pause = true});
    const DriverOptions opt = parseDriverOptions(argc, argv);
    if (opt.positional.size() != 4)
        error(kErrArgCount);
    EngineConfig config;
    config.numOfPages = positiveArg(opt.positional[1], "number of pages");
    config.LENGTH = intArg(opt.positional[2], "series length");
    config.maxPageSizeTS = positiveArg(opt.positional[3], "page capacity");
    config.setting = databaseSetting();
    config.scratchDir = opt.scratchDir;
    config.seed = opt.seed;
    Engine engine(config);
    DatabaseSource source(opt.positional[0], config.LENGTH, config.maxPageSizeTS);
    engine.run(source, t11);
    return 0;
}
