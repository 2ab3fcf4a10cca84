#include "motif/plot.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "motif/report.h"
#include "motif/znorm.h"

namespace motif {
namespace {

constexpr int64_t kBuckets = 2000;
constexpr double kWidth = 1200;
constexpr double kMargin = 50;
constexpr double kSeriesHeight = 300;
constexpr double kPanelHeight = 220;
constexpr double kOverviewHeight = 200;
constexpr double kMinBand = 3;  // pixels: a window's band stays visible however long the series
constexpr const char* kColors[] = {"#d62728", "#1f77b4", "#2ca02c", "#ff7f0e", "#9467bd",
                                   "#8c564b", "#e377c2", "#17becf", "#bcbd22", "#7f7f7f"};

const char* color(size_t rank) {
    return kColors[rank % (sizeof kColors / sizeof kColors[0])];
}

std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                if (static_cast<unsigned char>(c) >= 0x20 || c == '\t')
                    out += c;
        }
    }
    return out;
}

struct Point {
    double x, y;  // index, value
};

// At most 2 * kBuckets points: the minimum and the maximum of each bucket, in the order they
// occur; values that are not finite are left out.
class Downsampler {
  public:
    explicit Downsampler(int64_t n) : n_(n), buckets_(std::min(n, kBuckets)) {}

    void add(double v) {
        const int64_t k = buckets_ == n_ ? i_ : i_ * buckets_ / n_;
        if (k != bucket_) {
            flush();
            bucket_ = k;
        }
        if (std::isfinite(v)) {
            if (!have_ || v < lo_.y)
                lo_ = {static_cast<double>(i_), v};
            if (!have_ || v > hi_.y)
                hi_ = {static_cast<double>(i_), v};
            have_ = true;
        }
        ++i_;
    }
    std::vector<Point> finish() {
        flush();
        return std::move(points_);
    }

  private:
    void flush() {
        if (!have_)
            return;
        if (lo_.x == hi_.x) {
            points_.push_back(lo_);
        } else {
            points_.push_back(lo_.x < hi_.x ? lo_ : hi_);
            points_.push_back(lo_.x < hi_.x ? hi_ : lo_);
        }
        have_ = false;
    }

    int64_t n_, buckets_;
    int64_t i_ = 0, bucket_ = 0;
    bool have_ = false;
    Point lo_{0, 0}, hi_{0, 0};
    std::vector<Point> points_;
};

struct Box {
    double x, y, w, h;
};

class Svg {
  public:
    Svg(OutputFiles& out, const std::string& path, double height)
        : f_(out.open(path, "plot file")) {
        std::fprintf(f_,
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                     "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n"
                     "<rect x=\"0\" y=\"0\" width=\"%.0f\" height=\"%.0f\" fill=\"white\"/>\n",
                     kWidth, height, kWidth, height, kWidth, height);
    }
    std::FILE* f() { return f_; }
    // The end of the picture; whether it all reached the file, the set's commit() tells.
    void close() { std::fputs("</svg>\n", f_); }
    void text(double x, double y, const std::string& s, const char* extra = "") {
        std::fprintf(f_, "<text x=\"%.1f\" y=\"%.1f\"%s>%s</text>\n", x, y, extra,
                     escape(s).c_str());
    }
    void frame(const Box& b) {
        std::fprintf(f_,
                     "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" "
                     "stroke=\"#999\"/>\n",
                     b.x, b.y, b.w, b.h);
    }
    // The points scaled into the box: x over [x0, x1], y over [y0, y1].
    void polyline(const std::vector<Point>& pts, const Box& b, double x0, double x1, double y0,
                  double y1, const char* stroke, const char* extra = "") {
        if (pts.empty())
            return;
        const double sx = x1 > x0 ? b.w / (x1 - x0) : 0, sy = y1 > y0 ? b.h / (y1 - y0) : 0;
        std::fprintf(f_, "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"1\"%s points=\"",
                     stroke, extra);
        for (const Point& p : pts)
            std::fprintf(f_, "%.1f,%.1f ", b.x + (p.x - x0) * sx, b.y + b.h - (p.y - y0) * sy);
        std::fputs("\"/>\n", f_);
    }

    // Ticks with their values along the bottom (x over [x0, x1]) and the left (y over [y0, y1])
    // of the box, at round steps.
    void axes(const Box& b, double x0, double x1, double y0, double y1) {
        for (const bool horizontal : {true, false}) {
            const double lo = horizontal ? x0 : y0, hi = horizontal ? x1 : y1;
            if (!(hi > lo))
                continue;
            const double step = roundStep((hi - lo) / 6);
            for (double v = std::ceil(lo / step) * step; v <= hi + step * 1e-9; v += step) {
                const double at = horizontal ? b.x + (v - lo) / (hi - lo) * b.w
                                             : b.y + b.h - (v - lo) / (hi - lo) * b.h;
                char value[32];
                std::snprintf(value, sizeof value, "%.6g", std::fabs(v) < step * 1e-9 ? 0.0 : v);
                if (horizontal)
                    std::fprintf(f_,
                                 "<g class=\"tick\" data-axis=\"x\"><line x1=\"%.1f\" y1=\"%.1f\" "
                                 "x2=\"%.1f\" y2=\"%.1f\" stroke=\"#999\"/><text x=\"%.1f\" "
                                 "y=\"%.1f\" text-anchor=\"middle\" fill=\"#555\" "
                                 "font-size=\"10\">%s</text></g>\n",
                                 at, b.y + b.h, at, b.y + b.h + 4, at, b.y + b.h + 14, value);
                else
                    std::fprintf(f_,
                                 "<g class=\"tick\" data-axis=\"y\"><line x1=\"%.1f\" y1=\"%.1f\" "
                                 "x2=\"%.1f\" y2=\"%.1f\" stroke=\"#999\"/><text x=\"%.1f\" "
                                 "y=\"%.1f\" text-anchor=\"end\" fill=\"#555\" "
                                 "font-size=\"10\">%s</text></g>\n",
                                 b.x - 4, at, b.x, at, b.x - 6, at + 3, value);
            }
        }
    }
    // A legend of lines, in the box's top right corner.
    void legend(const Box& b, const std::vector<std::pair<std::string, std::string>>& entries) {
        // Wide enough for the longest label at about 6.5 pixels a character of 11 pixels.
        size_t longest = 0;
        for (const auto& entry : entries)
            longest = std::max(longest, entry.second.size());
        const double w = std::max(146.0, 40 + 6.5 * static_cast<double>(longest));
        std::fprintf(f_,
                     "<g class=\"legend\">\n<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" "
                     "height=\"%.1f\" fill=\"white\" fill-opacity=\"0.85\" stroke=\"#ddd\"/>\n",
                     b.x + b.w - w - 10, b.y + 3, w,
                     15.0 * static_cast<double>(entries.size()) + 6);
        double y = b.y + 14;
        for (const auto& [style, label] : entries) {
            const double x = b.x + b.w - w - 4;
            std::fprintf(f_,
                         "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" %s/><text "
                         "x=\"%.1f\" y=\"%.1f\" font-size=\"11\">%s</text>\n",
                         x, y - 4, x + 24, y - 4, style.c_str(), x + 30, y, escape(label).c_str());
            y += 15;
        }
        std::fputs("</g>\n", f_);
    }

  private:
    // 1, 2 or 5 times a power of ten, the nearest above `raw`.
    static double roundStep(double raw) {
        const double p = std::pow(10.0, std::floor(std::log10(raw)));
        for (const double m : {1.0, 2.0, 5.0})
            if (m * p >= raw)
                return m * p;
        return 10 * p;
    }

    std::FILE* f_;
};

// The range of y over the points, widened when flat.
void yRange(const std::vector<Point>& pts, double& lo, double& hi) {
    lo = std::numeric_limits<double>::infinity();
    hi = -lo;
    for (const Point& p : pts) {
        lo = std::min(lo, p.y);
        hi = std::max(hi, p.y);
    }
    if (!(lo < hi)) {
        lo = (std::isfinite(lo) ? lo : 0) - 1;
        hi = lo + 2;
    }
}

// The object at `location`, z-normalised, as at most 2 * kBuckets points.
std::vector<Point> objectPoints(ValueReader& reader, const PlotRequest& rq, int64_t location) {
    const int L = rq.length;
    std::vector<double> v(L), z(L);
    reader.seek(rq.kind == Kind::kSeries ? location : location * L);
    reader.read(v.data(), L);
    zNormalize(v.data(), L, z.data());
    Downsampler down(L);
    for (double x : z)
        down.add(x);
    return down.finish();
}

// A panel of two objects z-normalised and overlaid (the first solid in colorA, the second dashed
// in colorB), with faint others behind them, axes, a legend naming the two, and `label` above;
// it closes the group its caller opened.
void pairPanel(Svg& svg, const Box& box, int length, const std::vector<Point>& a,
               const std::vector<Point>& b, const std::vector<std::vector<Point>>& faint,
               const char* colorA, const char* colorB,
               const std::pair<std::string, std::string>& names, const char* label) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    const auto widen = [&](const std::vector<Point>& pts) {
        double a1, b1;
        yRange(pts, a1, b1);
        lo = std::min(lo, a1);
        hi = std::max(hi, b1);
    };
    widen(a);
    widen(b);
    for (const std::vector<Point>& pts : faint)
        widen(pts);
    const double x1 = std::max(1, length - 1);
    for (const std::vector<Point>& pts : faint)
        svg.polyline(pts, box, 0, x1, lo, hi, colorA,
                     " class=\"match\" stroke-opacity=\"0.3\" style=\"stroke-width:0.7\"");
    svg.polyline(a, box, 0, x1, lo, hi, colorA);
    svg.polyline(b, box, 0, x1, lo, hi, colorB, " stroke-dasharray=\"4 2\"");
    svg.frame(box);
    svg.axes(box, 0, x1, lo, hi);
    svg.legend(box,
               {{std::string("stroke=\"") + colorA + "\"", names.first},
                {std::string("stroke=\"") + colorB + "\" stroke-dasharray=\"4 2\"", names.second}});
    svg.text(box.x, box.y - 8, label);
    std::fputs("</g>\n", svg.f());
}

// The whole series, read from the start of `reader`, as at most 2 * kBuckets points.
std::vector<Point> seriesPoints(ValueReader& reader, int64_t n) {
    Downsampler down(n);
    std::vector<double> chunk(1 << 16);
    for (int64_t at = 0; at < n;) {
        const int64_t m = std::min<int64_t>(n - at, static_cast<int64_t>(chunk.size()));
        reader.read(chunk.data(), m);
        for (int64_t q = 0; q < m; ++q)
            down.add(chunk[q]);
        at += m;
    }
    return down.finish();
}

// The bands over the series of every motif's windows (a join's: its window of the first input)
// and of its motif set, then of every discord, `sx` pixels a location and `band` wide.
void markWindows(Svg& svg, const PlotRequest& rq, const Box& box, double sx, double band) {
    const bool join = rq.second.count > 0;
    const size_t k = rq.motifs.size();
    for (size_t r = 0; r < k; ++r) {
        // A join draws the first input: its window of each motif.
        for (int64_t loc : join ? std::vector<int64_t>{rq.motifs[r].i}
                                : std::vector<int64_t>{rq.motifs[r].i, rq.motifs[r].j}) {
            std::fprintf(svg.f(),
                         "<rect class=\"window\" data-rank=\"%zu\" data-location=\"%" PRId64
                         "\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
                         "fill=\"%s\" fill-opacity=\"0.3\"><title>motif %zu: window at %" PRId64
                         "</title></rect>\n",
                         r + 1, loc, box.x + loc * sx, box.y, band, box.h, color(r), r + 1, loc);
        }
        for (size_t q = 0; r < rq.matches.size() && q < rq.matches[r].size(); ++q) {
            const Match& mt = rq.matches[r][q];
            std::fprintf(svg.f(),
                         "<rect class=\"match\" data-rank=\"%zu\" data-location=\"%" PRId64
                         "\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
                         "fill=\"%s\" fill-opacity=\"0.12\" stroke=\"%s\" "
                         "stroke-opacity=\"0.5\"><title>motif %zu set: window at %" PRId64
                         ", distance %.6g</title></rect>\n",
                         r + 1, mt.i, box.x + mt.i * sx, box.y, band, box.h, color(r), color(r),
                         r + 1, mt.i, mt.distance);
        }
    }
    // Discords: a dark band with a triangle above it.
    for (size_t r = 0; r < rq.discords.size(); ++r) {
        const Discord& dc = rq.discords[r];
        const double x = box.x + dc.i * sx;
        std::fprintf(svg.f(),
                     "<g class=\"discord\" data-rank=\"%zu\" data-location=\"%" PRId64
                     "\"><rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
                     "fill=\"#000\" fill-opacity=\"0.18\"/><path d=\"M%.1f %.1f l-5 -8 h10 z\" "
                     "fill=\"#000\"/><title>discord %zu: window at %" PRId64
                     ", nearest neighbour at distance %.6g</title></g>\n",
                     r + 1, dc.i, x, box.y, band, box.h, x + band / 2, box.y - 2, r + 1, dc.i,
                     dc.distance);
    }
}

// A series drawn whole at the top, its windows of motifs, motif sets and discords marked.
void drawSeries(Svg& svg, ValueReader& reader, const PlotRequest& rq) {
    const int64_t n = rq.values.count;
    const std::vector<Point> pts = seriesPoints(reader, n);
    const Box box{kMargin, kMargin, kWidth - 2 * kMargin, kSeriesHeight};
    const double x1 = static_cast<double>(std::max<int64_t>(n - 1, 1));
    const double sx = box.w / x1;
    const double band = std::max(kMinBand, (rq.length - 1) * sx);
    markWindows(svg, rq, box, sx, band);
    double lo, hi;
    yRange(pts, lo, hi);
    svg.polyline(pts, box, 0, x1, lo, hi, "#333");
    svg.frame(box);
    svg.axes(box, 0, x1, lo, hi);
    char label[96];
    std::snprintf(label, sizeof label, "%" PRId64 " values (location); min %.4g, max %.4g", n, lo,
                  hi);
    svg.text(box.x, box.y + box.h + 30, label, " fill=\"#555\"");
}

// A database's overview at the top: the two series of every motif, z-normalised and overlaid.
void drawOverview(Svg& svg, ValueReader& reader, ValueReader& readerJ, const PlotRequest& rq) {
    const Box box{kMargin, kMargin + 10, kWidth - 2 * kMargin, kOverviewHeight};
    std::vector<std::vector<Point>> rows;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const FoundMotif& m : rq.motifs)
        for (int side = 0; side < 2; ++side) {
            rows.push_back(side == 0 ? objectPoints(reader, rq, m.i)
                                     : objectPoints(readerJ, rq, m.j));
            double a, b;
            yRange(rows.back(), a, b);
            lo = std::min(lo, a);
            hi = std::max(hi, b);
        }
    const double x1 = std::max(1, rq.length - 1);
    std::fputs("<g class=\"overview\">\n", svg.f());
    for (size_t q = 0; q < rows.size(); ++q)
        svg.polyline(rows[q], box, 0, x1, lo, hi, color(q / 2),
                     " stroke-opacity=\"0.6\" style=\"stroke-width:0.7\"");
    std::fputs("</g>\n", svg.f());
    svg.frame(box);
    svg.axes(box, 0, x1, lo, hi);
    svg.text(box.x, box.y + box.h + 30,
             "the two series of every motif, z-normalised, one colour a motif", " fill=\"#555\"");
}

// Panel r of those starting at `y0`: two columns of panels.
Box panelBox(size_t r, double y0) {
    const double panelW = (kWidth - 3 * kMargin) / 2;
    return Box{kMargin + static_cast<double>(r % 2) * (panelW + kMargin),
               y0 + static_cast<double>(r / 2) * (kPanelHeight + kMargin), panelW, kPanelHeight};
}

// A panel for each motif from `top` on: its two objects overlaid, its motif set faint behind.
void drawMotifPanels(Svg& svg, ValueReader& reader, ValueReader& readerJ, const PlotRequest& rq,
                     double top) {
    const bool series = rq.kind == Kind::kSeries;
    const std::string what = series ? "window " : "series ";
    for (size_t r = 0; r < rq.motifs.size(); ++r) {
        const FoundMotif& m = rq.motifs[r];
        std::vector<std::vector<Point>> set;
        for (size_t q = 0; r < rq.matches.size() && q < rq.matches[r].size(); ++q)
            set.push_back(objectPoints(reader, rq, rq.matches[r][q].i));
        std::fprintf(svg.f(),
                     "<g class=\"motif\" data-rank=\"%zu\" data-i=\"%" PRId64 "\" data-j=\"%" PRId64
                     "\">\n",
                     r + 1, m.i, m.j);
        char label[160];
        std::snprintf(label, sizeof label,
                      "motif %zu: %s %" PRId64 " and %" PRId64 ", distance %.6g, correlation %.6f",
                      r + 1, series ? "windows" : "series", m.i, m.j, m.distance,
                      correlation(m.distance, rq.length));
        pairPanel(svg, panelBox(r, top), rq.length, objectPoints(reader, rq, m.i),
                  objectPoints(readerJ, rq, m.j), set, color(r), "#222",
                  {what + std::to_string(m.i), what + std::to_string(m.j)}, label);
    }
}

// A panel for each discord from `top` on: the discord and its nearest neighbour overlaid.
void drawDiscordPanels(Svg& svg, ValueReader& reader, const PlotRequest& rq, double top) {
    const bool series = rq.kind == Kind::kSeries;
    const std::string what = series ? "window " : "series ";
    for (size_t r = 0; r < rq.discords.size(); ++r) {
        const Discord& dc = rq.discords[r];
        std::fprintf(svg.f(),
                     "<g class=\"discord\" data-rank=\"%zu\" data-i=\"%" PRId64
                     "\" data-neighbor=\"%" PRId64 "\">\n",
                     r + 1, dc.i, dc.neighbor);
        char label[160];
        std::snprintf(label, sizeof label,
                      "discord %zu: %s %" PRId64 ", nearest neighbour %" PRId64 " at %.6g", r + 1,
                      series ? "window" : "series", dc.i, dc.neighbor, dc.distance);
        pairPanel(svg, panelBox(r, top), rq.length, objectPoints(reader, rq, dc.i),
                  objectPoints(reader, rq, dc.neighbor), {}, "#000", "#999",
                  {what + std::to_string(dc.i), "nearest: " + what + std::to_string(dc.neighbor)},
                  label);
    }
}

}  // namespace

void writePlot(OutputFiles& out, const std::string& path, const PlotRequest& rq) {
    const bool series = rq.kind == Kind::kSeries;
    const size_t k = rq.motifs.size();
    // A series is drawn whole above the motifs; a database gets an overview of the series of
    // every motif, z-normalised and overlaid.
    const double top = kMargin + (series ? kSeriesHeight : kOverviewHeight) + 2 * kMargin;
    const size_t nd = rq.discords.size();
    const double height =
        top + static_cast<double>((k + 1) / 2 + (nd + 1) / 2) * (kPanelHeight + kMargin) +
        kMargin / 2;
    Svg svg(out, path, height);
    ValueReader reader(rq.values);
    const bool join = rq.second.count > 0;
    std::unique_ptr<ValueReader> secondReader;
    if (join)
        secondReader = std::make_unique<ValueReader>(rq.second);
    ValueReader& readerJ = join ? *secondReader : reader;
    svg.text(kMargin, 25,
             std::string(series ? "Series " : "Database ") + rq.title + ": " + std::to_string(k) +
                 (k == 1 ? " motif" : " motifs") + " of length " + std::to_string(rq.length),
             " font-size=\"15\"");
    if (series)
        drawSeries(svg, reader, rq);
    if (!series && k > 0)
        drawOverview(svg, reader, readerJ, rq);
    drawMotifPanels(svg, reader, readerJ, rq, top);
    // Each discord with its nearest neighbour, after the motifs.
    drawDiscordPanels(svg, reader, rq,
                      top + static_cast<double>((k + 1) / 2) * (kPanelHeight + kMargin));
    svg.close();
}

}  // namespace motif
