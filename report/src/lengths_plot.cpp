// The length spectrum: the length-normalised distance of every length's first motif against
// the length, as a small SVG document.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "motif/args.h"
#include "motif/error.h"
#include "motif/lengths_report.h"

namespace motif {

namespace {

// The margins leave a data area of 780 by 330: 900 - 90 - 30 across and 460 - 70 - 60 down. The
// title lines, tick values and axis names lie in the margins.
constexpr double kWidth = 900, kHeight = 460;
constexpr double kLeft = 90, kRight = 30, kTop = 70, kBottom = 60;
constexpr const char* kLine = "#1f77b4";
constexpr const char* kBest = "#d62728";

// Control characters, tabs and newlines among them, are dropped. The cast to unsigned char keeps
// the bytes of UTF-8 characters, which would compare as negative where char is signed.
std::string escape(const std::string& s) {
    std::string out;
    for (const char c : s) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else if (static_cast<unsigned char>(c) >= 0x20)
            out += c;
    }
    return out;
}

// A round step (1, 2 or 5 times a power of ten) near `raw`.
double roundStep(double raw) {
    // The negated test also catches NaN, which `raw <= 0` would let through to the logarithm.
    if (!(raw > 0))
        return 1;
    // p is the power of ten at or below raw and f the factor left, from 1 up to 10. For raw 43.75,
    // p is 10 and f 4.375, so the step is 50.
    const double p = std::pow(10, std::floor(std::log10(raw)));
    const double f = raw / p;
    return (f < 1.5 ? 1 : f < 3.5 ? 2 : f < 7.5 ? 5 : 10) * p;
}

// Gathers the document in memory in the order of the calls, which is also the drawing order: a
// later element covers an earlier one.
class Svg {
  public:
    // Formats one piece of at most 511 bytes; the rest of a longer one is cut off. Strings of
    // unknown length therefore go through text(), which appends them to body directly.
    template <class... A>
    void print(const char* format, A... args) {
        char buf[512];
        const int n = std::snprintf(buf, sizeof buf, format, args...);
        if (n > 0)
            body += std::string(buf, std::min<size_t>(n, sizeof buf - 1));
    }
    // Only `s` is escaped. `extra` goes into the tag as it stands, so it must be well-formed
    // attributes that begin with a space.
    void text(double x, double y, const std::string& s, const char* extra = "") {
        print("<text x=\"%.1f\" y=\"%.1f\"%s>", x, y, extra);
        body += escape(s) + "</text>\n";
    }
    std::string body;
};

}  // namespace

void checkLengthsPlotName(const std::string& path) {
    // A path of fewer than four characters leaves the tail empty and is refused like a wrong
    // ending.
    std::string tail = path.size() >= 4 ? path.substr(path.size() - 4) : "";
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (tail != ".svg")
        error(kErrInvalidArgument, "--plot FILE: " + quoteInput(path) +
                                       " names no picture of a range of lengths: the length "
                                       "spectrum is drawn as .svg");
}

void writeLengthsPlot(OutputFiles& out, const std::string& path, const std::string& title,
                      const LengthsFound& found, size_t marked) {
    // Checked before anything is opened, so a refused name starts no output file.
    checkLengthsPlotName(path);
    // The lengths with a motif, in length order.
    std::vector<BestLength> points = found.best;
    // Sorts a copy: found.best must keep its rank order for the rings drawn at the end.
    std::sort(points.begin(), points.end(),
              [](const BestLength& a, const BestLength& b) { return a.length < b.length; });
    // The axis spans every length searched, with a motif or not, and takes found.lengths to be in
    // ascending order. A single length is widened by 1, since X divides by x1 - x0.
    const double x0 = found.lengths.empty() ? 0 : found.lengths.front().length;
    double x1 = found.lengths.empty() ? 1 : found.lengths.back().length;
    if (x1 <= x0)
        x1 = x0 + 1;
    double y0 = 0, y1 = 1;
    if (!points.empty()) {
        y0 = y1 = points.front().normalized;
        for (const BestLength& p : points)
            y0 = std::min(y0, p.normalized), y1 = std::max(y1, p.normalized);
        // Eight percent of the spread on each side: values from 0.2 to 0.7 give a pad of 0.04 and
        // an axis from 0.16 to 0.74. With equal values the spread is 0, so the pad comes from the
        // value itself, at least 0.001, and Y never divides by zero.
        const double pad = y1 > y0 ? 0.08 * (y1 - y0) : std::max(1e-3, 0.1 * std::fabs(y0));
        // No distance is negative, so the padding stops at 0.
        y0 = std::max(0.0, y0 - pad);
        y1 += pad;
    }
    const double w = kWidth - kLeft - kRight, h = kHeight - kTop - kBottom;
    const auto X = [&](double v) { return kLeft + (v - x0) / (x1 - x0) * w; };
    // SVG's y grows downwards, so the value is taken off the bottom edge: y0 lands at 400 and y1
    // at 70.
    const auto Y = [&](double v) { return kTop + h - (v - y0) / (y1 - y0) * h; };

    Svg svg;
    svg.print(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
        "viewBox=\"0 0 %.0f %.0f\" font-family=\"DejaVu Sans, Arial, sans-serif\" "
        "font-size=\"12\">\n",
        kWidth, kHeight, kWidth, kHeight);
    // The doubled percent signs come out as single ones, because print() takes this text as a
    // format.
    svg.print("<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");
    svg.text(kLeft, 24, "Length spectrum of " + title, " font-size=\"15\"");
    svg.text(kLeft, 44,
             "the first motif's distance / sqrt(LENGTH) at each LENGTH; the best lengths marked",
             " fill=\"#555\"");
    svg.print(
        "<rect class=\"frame\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
        "fill=\"none\" stroke=\"#999\"/>\n",
        kLeft, kTop, w, h);
    // Ticks and their values.
    const double xs = std::max(1.0, roundStep((x1 - x0) / 8)), ys = roundStep((y1 - y0) / 6);
    // Starts at the first multiple of the step not below x0. Lengths from 100 to 450 give 350 / 8
    // = 43.75, a step of 50 and ticks at 100, 150 and so on to 450. The margin of 1e-9 steps keeps
    // a last tick that rounding in the additions has pushed just past x1.
    for (double v = std::ceil(x0 / xs) * xs; v <= x1 + 1e-9 * xs; v += xs) {
        svg.print("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#999\"/>\n", X(v),
                  kTop + h, X(v), kTop + h + 5);
        char label[32];
        std::snprintf(label, sizeof label, "%g", v);
        svg.text(X(v), kTop + h + 19, label, " text-anchor=\"middle\"");
    }
    // For an axis from 0.16 to 0.74 the raw step 0.097 rounds to 0.1, and the ticks run from 0.2
    // to 0.7.
    for (double v = std::ceil(y0 / ys) * ys; v <= y1 + 1e-9 * ys; v += ys) {
        svg.print("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#999\"/>\n",
                  kLeft - 5, Y(v), kLeft, Y(v));
        char label[32];
        std::snprintf(label, sizeof label, "%g", v);
        svg.text(kLeft - 8, Y(v) + 4, label, " text-anchor=\"end\"");
    }
    svg.text(kLeft + w / 2, kHeight - 14, "LENGTH", " text-anchor=\"middle\"");
    svg.print(
        "<text x=\"18\" y=\"%.1f\" text-anchor=\"middle\" transform=\"rotate(-90 18 %.1f)\">"
        "distance / sqrt(LENGTH)</text>\n",
        kTop + h / 2, kTop + h / 2);
    // The spectrum: a line through the lengths with a motif, a dot at each.
    if (!points.empty()) {
        // The points attribute stays open across the prints of the loop and is closed after it. A
        // length without a motif has no point, so the line runs straight across it.
        svg.print("<polyline class=\"spectrum\" fill=\"none\" stroke=\"%s\" points=\"", kLine);
        for (const BestLength& p : points)
            svg.print("%.1f,%.1f ", X(p.length), Y(p.normalized));
        svg.body += "\"/>\n";
        for (const BestLength& p : points)
            svg.print("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"2.5\" fill=\"%s\"/>\n", X(p.length),
                      Y(p.normalized), kLine);
    }
    // The best lengths: a ring and the rank with the length above it.
    for (size_t k = 0; k < std::min(marked, found.best.size()); ++k) {
        // Taken from found.best, not from the sorted points, so that k + 1 is the rank.
        const BestLength& b = found.best[k];
        svg.print(
            "<circle class=\"best\" cx=\"%.1f\" cy=\"%.1f\" r=\"6\" fill=\"none\" "
            "stroke=\"%s\" stroke-width=\"2\"/>\n",
            X(b.length), Y(b.normalized), kBest);
        char label[64];
        std::snprintf(label, sizeof label, "%zu: LENGTH %d", k + 1, b.length);
        // Every second label sits 13 higher, so that the labels of neighbouring lengths are less
        // likely to collide: ranks 1 and 3 stand 10 above their points, rank 2 stands 23 above.
        svg.text(X(b.length), Y(b.normalized) - 10 - 13.0 * static_cast<double>(k % 2), label,
                 " text-anchor=\"middle\" fill=\"#d62728\"");
    }
    svg.body += "</svg>\n";
    // Opened only once the whole document is built, so the file is written in one go.
    std::FILE* f = out.open(path, "plot file");
    std::fwrite(svg.body.data(), 1, svg.body.size(), f);  // a failed write: the commit tells
}

}  // namespace motif
