#include "motif/error.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace motif {
namespace {

ErrorStyle gStyle;

const char* messageOf(int id) {
    switch (id) {
        case kErrMemory:
            return "ERROR : Memory can't be allocated!!!\n\n";
        case kErrFileNotFound:
            return "ERROR : File not Found!!!\n\n";
        case kErrOutputFile:
            return "ERROR : Can't create Output File!!!\n\n";
        case kErrArgCount:
            return "ERROR : Invalid Number of Arguments!!!\n\n";
        case kErrDescriptor:
            return "ERROR : Can't create page descriptors!!!\n\n";
        case kErrCorruptPage:
            return "ERROR : Page has been corrupted!!!\n\n";
        case kErrInvalidArgument:
            return "ERROR : Invalid Argument!!!\n\n";
        case kErrInvalidInput:
            return "ERROR : Invalid Input File!!!\n\n";
        default:
            return nullptr;
    }
}

}  // namespace

void setErrorStyle(ErrorStyle style) {
    gStyle = style;
}

void pauseIfInteractive() {
    if (!isatty(STDIN_FILENO))
        return;
    std::fflush(stdout);
    int c;
    do {
        c = std::getchar();
    } while (c != '\n' && c != EOF);
}

void error(int id) {
    if (const char* msg = messageOf(id))
        std::fputs(msg, stdout);
    std::fflush(stdout);
    if (gStyle.pause)
        pauseIfInteractive();
    std::exit(1);
}

void error(int id, const std::string& detail) {
    std::printf("%s\n", detail.c_str());
    error(id);
}

}  // namespace motif
