/*
 * Turns failures into MotifError exceptions and, once caught, into output for people or programs.
 * The error and failOn calls only throw; printing is left to reportError, which follows the
 * process-wide style held in gStyle. quoteInput gives outside text a printable form of bounded
 * length for use in messages. Warnings take a separate path: they go to an installed sink or to
 * standard error, and control returns to the caller.
 */
#include "motif/error.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

namespace motif {
namespace {

// No lock guards the style, so set it before other threads can read it.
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
        case kErrNoMotif:
            return "ERROR : No Motif Found!!!\n\n";
        default:
            // Callers must test for null: numberedMessage then gives an empty string, and
            // reportError prints the detail alone.
            return nullptr;
    }
}

// Length of the valid UTF-8 sequence of 2 to 4 bytes at text[i], with its code point in `cp`;
// 0 when the bytes there are no such sequence.
size_t utf8At(std::string_view text, size_t i, uint32_t& cp) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    size_t n = 0;
    // The smallest code point that needs n bytes. A smaller result is an overlong form, such as E0
    // 80 80 for 0, and is refused below.
    uint32_t least = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, cp = c & 0x1F, least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, cp = c & 0x0F, least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, cp = c & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (i + n > text.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = cp << 6 | (byte(i + k) & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

// Code points that a terminal may act on or that change how the text around them is shown: C1
// controls, zero-width and bidirectional marks, line and paragraph separators, the byte-order
// mark.
bool hiddenCodePoint(uint32_t cp) {
    return cp <= 0x9F || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
           (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF;
}

// `text` as the inside of a JSON string: quotes, backslashes and control bytes escaped (the
// cause lines quote outside input already escaped, so every other byte is kept).
std::string jsonEscaped(const std::string& text) {
    std::string out;
    // The bytes are taken as unsigned: where char is signed, bytes of UTF-8 text would be negative
    // and pass the control test below.
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

void failOn(int code, const std::string& what, const std::string& path) {
    // errno is read here, so call this straight after the failed operation, before another library
    // call can change it.
    error(code, what + " " + path + ": " + std::strerror(errno));
}

std::string numberedMessage(int code) {
    const char* msg = messageOf(code);
    if (!msg)
        return "";
    std::string line = msg;
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

std::string quoteInput(std::string_view text, size_t max) {
    std::string out = "'";
    size_t shown = 0;  // characters written between the quotes
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        char piece[16];
        size_t used = 1, width = 0;
        uint32_t cp = 0;
        const size_t n = c >= 0x80 ? utf8At(text, i, cp) : 0;
        if (c == '\'' || c == '\\') {
            width = std::snprintf(piece, sizeof piece, "\\%c", c);
        } else if (c >= 0x20 && c < 0x7F) {
            width = std::snprintf(piece, sizeof piece, "%c", c);
        } else if (c == '\n' || c == '\t' || c == '\r') {
            width = std::snprintf(piece, sizeof piece, "\\%c",
                                  c == '\n'   ? 'n'
                                  : c == '\t' ? 't'
                                              : 'r');
        } else if (n > 0 && !hiddenCodePoint(cp)) {
            std::memcpy(piece, text.data() + i, n);
            piece[n] = '\0';
            used = n;
            width = 1;
        } else if (n > 0) {
            width = std::snprintf(piece, sizeof piece, "\\u%04x", static_cast<unsigned>(cp));
            used = n;
        } else {
            width = std::snprintf(piece, sizeof piece, "\\x%02x", c);
        }
        // A piece is added whole or not at all, so no escape is cut in half. With max 3, abcd
        // becomes 'abc...'.
        if (shown + width > max) {
            out += "...";
            break;
        }
        out += piece;
        shown += width;
        i += used;
    }
    return out + "'";
}

ErrorStyle errorStyle() {
    return gStyle;
}

void setErrorStyle(ErrorStyle style) {
    gStyle = style;
}

void pauseIfInteractive() {
    // With either stream redirected there may be nobody to press a key, and waiting could hang a
    // script or swallow its piped input.
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        return;
    std::fputs("Press Enter to continue . . .\n", stdout);
    std::fflush(stdout);
    // An int, since EOF must stay distinct from every byte value. The loop reads the whole line,
    // so extra keys typed before Enter are not left for a later read.
    int c;
    do {
        c = std::getchar();
    } while (c != '\n' && c != EOF);
}

// The base class is initialised first and copies d, so moving d into detail afterwards leaves
// what() intact.
MotifError::MotifError(int c, std::string d, bool has)
    : std::runtime_error(has ? d : "error " + std::to_string(c)),
      code(c),
      detail(std::move(d)),
      hasDetail(has) {}

void error(int id) {
    throw MotifError(id, "", false);
}

void error(int id, const std::string& detail) {
    throw MotifError(id, detail);
}

void reportError(const MotifError& e) {
    const char* msg = messageOf(e.code);
    // The JSON object is the only thing written to standard output in this mode; the plain lines
    // below still go to standard error. hasDetail tells a missing cause, written as null, from an
    // empty one.
    if (!gStyle.onStdout && gStyle.json) {
        std::string cause = "null";
        if (e.hasDetail) {
            cause = '"';
            cause += jsonEscaped(e.detail);
            cause += '"';
        }
        std::fprintf(stdout, "{\"error\": {\"code\": %d, \"message\": \"%s\", \"cause\": %s}}\n",
                     e.code, jsonEscaped(numberedMessage(e.code)).c_str(), cause.c_str());
        std::fflush(stdout);
    }
    // A redirected run must never fail silently: the lines go to standard error as well.
    const bool copy = !gStyle.onStdout || !isatty(STDOUT_FILENO);
    for (std::FILE* f : {stdout, stderr}) {
        if (f == stdout && !gStyle.onStdout)
            continue;
        if (f == stderr && !copy)
            break;
        if (e.hasDetail)
            std::fprintf(f, "%s\n", e.detail.c_str());
        if (msg)
            std::fputs(msg, f);
        std::fflush(f);
    }
    if (gStyle.pause)
        pauseIfInteractive();
}

namespace {
std::atomic<WarningSink> warningSink{nullptr};
}  // namespace

void warning(const std::string& text) {
    // The pointer is loaded once, so a sink removed by another thread between the test and the
    // call cannot lead to a call through null.
    if (const WarningSink sink = warningSink.load())
        sink(text);
    else
        std::fprintf(stderr, "Warning: %s\n", text.c_str());
}

WarningSink setWarningSink(WarningSink sink) {
    // Returns the previous sink, which lets a caller install its own for a while and put the old
    // one back.
    return warningSink.exchange(sink);
}

}  // namespace motif
