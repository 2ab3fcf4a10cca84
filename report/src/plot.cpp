#include "motif/plot.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "motif/error.h"
#include "motif/report.h"
#include "motif/znorm.h"

namespace motif {
namespace {

constexpr int64_t kBuckets = 2000;
constexpr double kWidth = 1200;
constexpr double kLeft = 74;  // the tick values, the y-axis label and the lanes' names
constexpr double kRight = 30;
constexpr double kColumnGap = 80;  // between two panels: the right one's tick values and label
constexpr double kSeriesHeight = 300;
constexpr double kPanelHeight = 200;
constexpr double kPanelAbove = 44;  // a panel's title and legend, above its data area
constexpr double kPanelBelow = 44;  // its tick values and x-axis label, below it
constexpr double kLane = 15;        // a lane of marks above the series (or the row of series)
constexpr double kStrip = 26;       // a database's row of series, one mark a series
constexpr double kMinBand = 6;      // pixels: a motif's band stays visible however long the series
constexpr double kPad = 0.06;       // of a value range, added below and above it
constexpr const char* kColors[] = {"#d62728", "#1f77b4", "#2ca02c", "#ff7f0e", "#9467bd",
                                   "#8c564b", "#e377c2", "#17becf", "#bcbd22", "#7f7f7f"};
// Discords: black, which no motif takes, their neighbours grey.
constexpr const char* kDiscordColor = "#000000";
constexpr const char* kNeighborColor = "#8a8a8a";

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

// About the width of `s` in a sans-serif font of `size` pixels (DejaVu Sans, the widest common
// one, takes about 0.58 of its size a character of these labels).
double textWidth(const std::string& s, double size) {
    return 0.58 * size * static_cast<double>(s.size());
}

std::string plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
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
    double right() const { return x + w; }
    double bottom() const { return y + h; }
};

// An entry of a legend or key: the attributes of its sample line (or, with `swatch`, of a small
// filled rectangle) and its label.
struct Entry {
    std::string style;
    std::string label;
    bool swatch = false;
};

// The picture, made in memory: writePlot writes it as it is or renders it to PNG.
class Svg {
  public:
    void print(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args, again;
        va_start(args, format);
        va_copy(again, args);
        char small[512];
        const int n = std::vsnprintf(small, sizeof small, format, args);
        va_end(args);
        if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
            body_.append(small, n);
        } else if (n > 0) {
            const size_t at = body_.size();
            body_.resize(at + n + 1);
            std::vsnprintf(body_.data() + at, n + 1, format, again);
            body_.resize(at + n);
        }
        va_end(again);
    }
    void raw(const std::string& s) { body_ += s; }
    void text(double x, double y, const std::string& s, const char* extra = "") {
        print("<text x=\"%.1f\" y=\"%.1f\"%s>%s</text>\n", x, y, extra, escape(s).c_str());
    }
    // The frame of a data area, its first element.
    void frame(const Box& b) {
        print(
            "<rect class=\"frame\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
            "fill=\"none\" stroke=\"#999\"/>\n",
            b.x, b.y, b.w, b.h);
    }
    // The points scaled into the box: x over [x0, x1], y over [y0, y1].
    void polyline(const std::vector<Point>& pts, const Box& b, double x0, double x1, double y0,
                  double y1, const char* stroke, const char* extra = "") {
        if (pts.empty())
            return;
        const double sx = x1 > x0 ? b.w / (x1 - x0) : 0, sy = y1 > y0 ? b.h / (y1 - y0) : 0;
        print("<polyline fill=\"none\" stroke=\"%s\"%s points=\"", stroke, extra);
        for (const Point& p : pts)
            print("%.1f,%.1f ", b.x + (p.x - x0) * sx, b.y + b.h - (p.y - y0) * sy);
        raw("\"/>\n");
    }

    // Ticks with their values along the bottom (x over [x0, x1]) and the left (y over [y0, y1],
    // none when y1 <= y0) of the box, at round steps.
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
                    print(
                        "<g class=\"tick\" data-axis=\"x\"><line x1=\"%.1f\" y1=\"%.1f\" "
                        "x2=\"%.1f\" y2=\"%.1f\" stroke=\"#999\"/><text x=\"%.1f\" "
                        "y=\"%.1f\" text-anchor=\"middle\" fill=\"#555\" "
                        "font-size=\"10\">%s</text></g>\n",
                        at, b.y + b.h, at, b.y + b.h + 4, at, b.y + b.h + 14, value);
                else
                    print(
                        "<g class=\"tick\" data-axis=\"y\"><line x1=\"%.1f\" y1=\"%.1f\" "
                        "x2=\"%.1f\" y2=\"%.1f\" stroke=\"#999\"/><text x=\"%.1f\" "
                        "y=\"%.1f\" text-anchor=\"end\" fill=\"#555\" "
                        "font-size=\"10\">%s</text></g>\n",
                        b.x - 4, at, b.x, at, b.x - 6, at + 3, value);
            }
        }
    }
    // The axes' names: `x` centred under the tick values, `y` (if any) turned along the left.
    void axisLabels(const Box& b, const std::string& x, const std::string& y) {
        print(
            "<text class=\"axis-label\" data-axis=\"x\" x=\"%.1f\" y=\"%.1f\" "
            "text-anchor=\"middle\" fill=\"#333\" font-size=\"11\">%s</text>\n",
            b.x + b.w / 2, b.bottom() + 29, escape(x).c_str());
        if (y.empty())
            return;
        const double lx = b.x - 50, ly = b.y + b.h / 2;
        print(
            "<text class=\"axis-label\" data-axis=\"y\" x=\"%.1f\" y=\"%.1f\" "
            "transform=\"rotate(-90 %.1f %.1f)\" text-anchor=\"middle\" fill=\"#333\" "
            "font-size=\"11\">%s</text>\n",
            lx, ly, lx, ly, escape(y).c_str());
    }
    // The width entries() takes for `list`.
    static double entriesWidth(const std::vector<Entry>& list) {
        double w = 0;
        for (const Entry& e : list)
            w += 30 + textWidth(e.label, 11) + 14;
        return w;
    }
    // Entries side by side from (x, y), y the baseline of their labels, in a group of `cls`
    // whose first element is a box around them all.
    void entries(const char* cls, double x, double y, const std::vector<Entry>& list) {
        const double w = entriesWidth(list);
        print(
            "<g class=\"%s\">\n<rect class=\"legend-box\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" "
            "height=\"%.1f\" fill=\"white\"/>\n",
            cls, x - 2, y - 12, w, 16.0);
        for (const Entry& e : list) {
            if (e.swatch)
                print("<rect x=\"%.1f\" y=\"%.1f\" width=\"22\" height=\"10\" %s/>", x, y - 9,
                      e.style.c_str());
            else
                print("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" %s/>", x, y - 4,
                      x + 22, y - 4, e.style.c_str());
            print("<text x=\"%.1f\" y=\"%.1f\" font-size=\"11\">%s</text>\n", x + 27, y,
                  escape(e.label).c_str());
            x += 30 + textWidth(e.label, 11) + 14;
        }
        raw("</g>\n");
    }

    // The whole document, `height` pixels high.
    std::string document(double height) const {
        char head[400];
        std::snprintf(head, sizeof head,
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                      "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n"
                      "<rect x=\"0\" y=\"0\" width=\"%.0f\" height=\"%.0f\" fill=\"white\"/>\n",
                      kWidth, height, kWidth, height, kWidth, height);
        return head + body_ + "</svg>\n";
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

    std::string body_;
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

// [lo, hi] widened by kPad of itself on either side: no curve touches the frame.
void pad(double& lo, double& hi) {
    const double d = (hi - lo) * kPad;
    lo -= d;
    hi += d;
}

// The object at `location`, z-normalised (for raw distances its stored values), as at most
// 2 * kBuckets points.
std::vector<Point> objectPoints(ValueReader& reader, const PlotRequest& rq, int64_t location) {
    const int L = rq.length;
    std::vector<double> v(L), z(L);
    reader.seek(rq.kind == Kind::kSeries ? location : location * L);
    reader.read(v.data(), L);
    if (rq.normalize)
        zNormalize(v.data(), L, z.data());
    else
        z = v;
    Downsampler down(L);
    for (double x : z)
        down.add(x);
    return down.finish();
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

size_t matchCount(const PlotRequest& rq) {
    size_t n = 0;
    for (const std::vector<Match>& set : rq.matches)
        n += set.size();
    return n;
}

// Where the objects of the overview are drawn: the x of the centre of object `location`.
using Place = std::function<double(int64_t)>;

// The lanes above the overview from `top` over the data columns of `box`: one for each motif (its
// rank over each of its objects, a tick at each of its matches), then one for the discords (a
// triangle with D1, D2, ... over each), kLane apart.
void drawLanes(Svg& svg, const PlotRequest& rq, const Box& box, double top, const Place& at) {
    const bool join = rq.second.count > 0;
    const std::string what = rq.kind == Kind::kSeries ? "window" : "series";
    double y = top;
    const auto lane = [&](const std::string& name, const char* fill) {
        svg.print(
            "<rect class=\"lane\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
            "fill=\"#f3f3f3\"/>\n",
            box.x, y, box.w, kLane - 2);
        svg.print(
            "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\" font-size=\"10\" "
            "fill=\"%s\">%s</text>\n",
            box.x - 6, y + kLane - 5, fill, name.c_str());
    };
    for (size_t r = 0; r < rq.motifs.size(); ++r) {
        lane("motif " + std::to_string(r + 1), color(r));
        for (size_t q = 0; r < rq.matches.size() && q < rq.matches[r].size(); ++q) {
            const Match& mt = rq.matches[r][q];
            const double x = at(mt.i);
            svg.print("<line class=\"match\" data-rank=\"%zu\" data-location=\"%" PRId64
                      "\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
                      "stroke-width=\"2\"><title>match of motif %zu: %s %" PRId64
                      ", distance %.6g</title></line>\n",
                      r + 1, mt.i, x, y + 1, x, y + kLane - 3, color(r), r + 1, what.c_str(), mt.i,
                      mt.distance);
        }
        const FoundMotif& m = rq.motifs[r];
        for (const int64_t loc : join ? std::vector<int64_t>{m.i} : std::vector<int64_t>{m.i, m.j})
            svg.print("<text class=\"rank\" data-rank=\"%zu\" data-location=\"%" PRId64
                      "\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" font-size=\"11\" "
                      "font-weight=\"bold\" fill=\"%s\" stroke=\"#f3f3f3\" stroke-width=\"3\" "
                      "paint-order=\"stroke\">%zu</text>\n",
                      r + 1, loc, at(loc), y + kLane - 4, color(r), r + 1);
        y += kLane;
    }
    if (!rq.discords.empty()) {
        lane("discords", kDiscordColor);
        for (size_t r = 0; r < rq.discords.size(); ++r) {
            const Discord& dc = rq.discords[r];
            const double x = at(dc.i);
            svg.print("<g class=\"discord-mark\" data-rank=\"%zu\" data-location=\"%" PRId64
                      "\"><path d=\"M%.1f %.1f l-5 -9 h10 z\" fill=\"%s\"/><text x=\"%.1f\" "
                      "y=\"%.1f\" font-size=\"10\" font-weight=\"bold\" fill=\"%s\">D%zu</text>"
                      "</g>\n",
                      r + 1, dc.i, x, y + kLane - 3, kDiscordColor, x + 6, y + kLane - 4,
                      kDiscordColor, r + 1);
        }
    }
}

// The key under the overview from baseline `y`: what its marks are, and `caption` at the right;
// returns the y under it.
double drawKey(Svg& svg, const PlotRequest& rq, const Box& box, double y, const std::string& pair,
               const std::string& caption) {
    std::vector<Entry> key;
    if (!rq.motifs.empty())
        key.push_back({std::string("fill=\"") + color(0) + "\" fill-opacity=\"0.45\"", pair, true});
    if (matchCount(rq) > 0)
        key.push_back({std::string("stroke=\"") + color(0) + "\" stroke-width=\"2\"",
                       "tick: a match (motif set)"});
    if (!rq.discords.empty())
        key.push_back({std::string("fill=\"") + kDiscordColor + "\" fill-opacity=\"0.6\"",
                       "discord D1, D2, ...", true});
    if (!key.empty())
        svg.entries("key", box.x, y, key);
    // The caption at the right of the key, or under it when they would meet.
    if (Svg::entriesWidth(key) + textWidth(caption, 11) + 20 > box.w)
        y += 16;
    svg.print(
        "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\" fill=\"#555\" "
        "font-size=\"11\">%s</text>\n",
        box.right(), y, escape(caption).c_str());
    return y + 6;
}

// A series drawn whole at the top from `top`, under the lanes of its motifs and discords, the two
// windows of every motif and every discord as bands over it; returns the y under it.
double drawSeries(Svg& svg, ValueReader& reader, const PlotRequest& rq, double top) {
    const int64_t n = rq.values.count;
    const std::vector<Point> pts = seriesPoints(reader, n);
    const size_t lanes = rq.motifs.size() + (rq.discords.empty() ? 0 : 1);
    const Box box{kLeft, top + static_cast<double>(lanes) * kLane + 4, kWidth - kLeft - kRight,
                  kSeriesHeight};
    const double x1 = static_cast<double>(std::max<int64_t>(n - 1, 1));
    const double sx = box.w / x1;
    // A window's band: the columns of its values, at least kMinBand wide about its centre, and
    // inside the frame.
    const double band = std::max(kMinBand, (rq.length - 1) * sx);
    const auto centre = [&](int64_t loc) {
        const double c = box.x + (static_cast<double>(loc) + (rq.length - 1) / 2.0) * sx;
        return std::clamp(c, box.x + band / 2, box.right() - band / 2);
    };
    svg.raw("<g class=\"series\">\n");
    drawLanes(svg, rq, box, top, centre);
    const bool join = rq.second.count > 0;
    for (size_t r = 0; r < rq.motifs.size(); ++r) {
        const FoundMotif& m = rq.motifs[r];
        for (const int64_t loc : join ? std::vector<int64_t>{m.i} : std::vector<int64_t>{m.i, m.j})
            svg.print("<rect class=\"window\" data-rank=\"%zu\" data-location=\"%" PRId64
                      "\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\" "
                      "fill-opacity=\"0.45\"><title>motif %zu: window at %" PRId64
                      "</title></rect>\n",
                      r + 1, loc, centre(loc) - band / 2, box.y, band, box.h, color(r), r + 1, loc);
    }
    for (size_t r = 0; r < rq.discords.size(); ++r) {
        const Discord& dc = rq.discords[r];
        svg.print("<g class=\"discord\" data-rank=\"%zu\" data-location=\"%" PRId64
                  "\"><rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\" "
                  "fill-opacity=\"0.6\"/><title>discord %zu: window at %" PRId64
                  ", nearest neighbour at distance %.6g</title></g>\n",
                  r + 1, dc.i, centre(dc.i) - band / 2, box.y, band, box.h, kDiscordColor, r + 1,
                  dc.i, dc.distance);
    }
    double lo, hi;
    yRange(pts, lo, hi);
    char caption[96];
    std::snprintf(caption, sizeof caption, "%" PRId64 " values, min %.4g, max %.4g", n, lo, hi);
    pad(lo, hi);
    svg.raw("<g class=\"panel\">\n");
    svg.frame(box);
    svg.polyline(pts, box, 0, x1, lo, hi, "#333");
    svg.raw("</g>\n");
    svg.axes(box, 0, x1, lo, hi);
    svg.axisLabels(box, join ? "position in the first input" : "position", "value");
    const double under = drawKey(
        svg, rq, box, box.bottom() + 50,
        join ? "a motif's window here, its rank in its lane" : "motif pair, its rank in its lane",
        caption);
    svg.raw("</g>\n");
    return under;
}

// A database's overview from `top`: a row of its series by index, under the lanes of its motifs
// and discords, the series of every motif pair and every discord marked in it; returns the y under
// it.
double drawOverview(Svg& svg, const PlotRequest& rq, double top) {
    const int64_t rows = rq.length > 0 ? rq.values.count / rq.length : 0;
    const size_t lanes = rq.motifs.size() + (rq.discords.empty() ? 0 : 1);
    const Box box{kLeft, top + static_cast<double>(lanes) * kLane + 2, kWidth - kLeft - kRight,
                  kStrip};
    const double x1 = static_cast<double>(std::max<int64_t>(rows - 1, 1));
    const double sx = box.w / x1;
    const double mark = std::max(3.0, std::min(sx, 6.0));
    const auto centre = [&](int64_t s) {
        return std::clamp(box.x + static_cast<double>(s) * sx, box.x + mark / 2,
                          box.right() - mark / 2);
    };
    svg.raw("<g class=\"overview\">\n");
    drawLanes(svg, rq, box, top, centre);
    svg.text(box.x - 6, box.y + kStrip / 2 + 4, "series", " text-anchor=\"end\" font-size=\"10\"");
    // One light mark a series; a band where they would touch.
    if (static_cast<double>(rows) * 3 <= box.w) {
        for (int64_t s = 0; s < rows; ++s)
            svg.print(
                "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#c8c8c8\"/>\n",
                centre(s), box.y + 4, centre(s), box.bottom() - 4);
    } else {
        svg.print("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#e2e2e2\"/>\n",
                  box.x, box.y + 4, box.w, kStrip - 8);
    }
    const bool join = rq.second.count > 0;
    const auto markAt = [&](int64_t s, const char* fill, const char* cls, size_t rank) {
        svg.print("<rect class=\"%s\" data-rank=\"%zu\" data-location=\"%" PRId64
                  "\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"/>\n",
                  cls, rank, s, centre(s) - mark / 2, box.y, mark, kStrip, fill);
    };
    for (size_t r = 0; r < rq.motifs.size(); ++r) {
        markAt(rq.motifs[r].i, color(r), "pair-mark", r + 1);
        if (!join)
            markAt(rq.motifs[r].j, color(r), "pair-mark", r + 1);
    }
    for (size_t r = 0; r < rq.discords.size(); ++r)
        markAt(rq.discords[r].i, kDiscordColor, "discord-mark", r + 1);
    svg.raw("<g class=\"panel\">\n");
    svg.frame(box);
    svg.raw("</g>\n");
    svg.axes(box, 0, x1, 0, 0);
    svg.axisLabels(box, join ? "series index in the first input" : "series index", "");
    const std::string caption = std::to_string(rows) + " series of " + std::to_string(rq.length) +
                                " values" +
                                (rq.motifs.empty() ? "" : "; each motif pair overlaid below");
    const double under = drawKey(
        svg, rq, box, box.bottom() + 50,
        join ? "a motif's series here, its rank in its lane" : "motif pair, its rank in its lane",
        caption);
    svg.raw("</g>\n");
    return under;
}

// Panel r of those starting at `y0`, two columns of them: its data area.
Box panelBox(size_t r, double y0) {
    const double panelW = (kWidth - kLeft - kRight - kColumnGap) / 2;
    return Box{
        kLeft + static_cast<double>(r % 2) * (panelW + kColumnGap),
        y0 + kPanelAbove + static_cast<double>(r / 2) * (kPanelAbove + kPanelHeight + kPanelBelow),
        panelW, kPanelHeight};
}

// The height of `panels` panels, two a row.
double panelsHeight(size_t panels) {
    return static_cast<double>((panels + 1) / 2) * (kPanelAbove + kPanelHeight + kPanelBelow);
}

// A panel of two objects as objectPoints draws them, overlaid (the first solid in colorA, the
// second dashed in colorB), with faint others behind them; `label` and a legend above it, axes and
// their names below and left; it closes the group its caller opened.
void pairPanel(Svg& svg, const Box& box, const PlotRequest& rq, const std::vector<Point>& a,
               const std::vector<Point>& b, const std::vector<std::vector<Point>>& faint,
               const char* colorA, const char* colorB, std::vector<Entry> names,
               const std::string& label) {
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
    pad(lo, hi);
    const double x1 = std::max(1, rq.length - 1);
    // A long title (locations of many digits) in a smaller font, to stay above its panel.
    svg.text(box.x, box.y - 26, label,
             textWidth(label, 12) > 1.1 * box.w ? " font-size=\"10.5\"" : "");
    svg.entries("legend", box.x, box.y - 8, names);
    svg.raw("<g class=\"panel\">\n");
    svg.frame(box);
    for (const std::vector<Point>& pts : faint)
        svg.polyline(pts, box, 0, x1, lo, hi, colorA,
                     " class=\"match\" stroke-opacity=\"0.3\" stroke-width=\"0.8\"");
    svg.polyline(a, box, 0, x1, lo, hi, colorA, " stroke-width=\"1.4\"");
    svg.polyline(b, box, 0, x1, lo, hi, colorB, " stroke-width=\"1.2\" stroke-dasharray=\"4 2\"");
    svg.raw("</g>\n");
    svg.axes(box, 0, x1, lo, hi);
    svg.axisLabels(box,
                   rq.kind == Kind::kSeries ? "position in the window" : "position in the series",
                   rq.normalize ? "z-normalised value" : "value");
    svg.raw("</g>\n");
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
        svg.print("<g class=\"motif\" data-rank=\"%zu\" data-i=\"%" PRId64 "\" data-j=\"%" PRId64
                  "\">\n",
                  r + 1, m.i, m.j);
        char label[160];
        if (rq.normalize)
            std::snprintf(label, sizeof label,
                          "motif %zu: %s %" PRId64 " and %" PRId64
                          ", distance %.6g, correlation %.6f",
                          r + 1, series ? "windows" : "series", m.i, m.j, m.distance,
                          correlation(m.distance, rq.length));
        else
            std::snprintf(label, sizeof label,
                          "motif %zu: %s %" PRId64 " and %" PRId64 ", distance %.6g", r + 1,
                          series ? "windows" : "series", m.i, m.j, m.distance);
        std::vector<Entry> names = {
            {std::string("stroke=\"") + color(r) + "\" stroke-width=\"1.4\"",
             what + std::to_string(m.i)},
            {"stroke=\"#222\" stroke-width=\"1.2\" stroke-dasharray=\"4 2\"",
             (rq.second.count > 0 ? "second input: " : "") + what + std::to_string(m.j)}};
        if (!set.empty())
            names.push_back({std::string("stroke=\"") + color(r) + "\" stroke-opacity=\"0.4\"",
                             plural(set.size(), "match", "matches") + " (motif set)"});
        pairPanel(svg, panelBox(r, top), rq, objectPoints(reader, rq, m.i),
                  objectPoints(readerJ, rq, m.j), set, color(r), "#222", names, label);
    }
}

// A panel for each discord from `top` on: the discord and its nearest neighbour overlaid.
void drawDiscordPanels(Svg& svg, ValueReader& reader, const PlotRequest& rq, double top) {
    const bool series = rq.kind == Kind::kSeries;
    const std::string what = series ? "window " : "series ";
    for (size_t r = 0; r < rq.discords.size(); ++r) {
        const Discord& dc = rq.discords[r];
        svg.print("<g class=\"discord\" data-rank=\"%zu\" data-i=\"%" PRId64
                  "\" data-neighbor=\"%" PRId64 "\">\n",
                  r + 1, dc.i, dc.neighbor);
        char label[160];
        std::snprintf(label, sizeof label,
                      "discord D%zu: %s %" PRId64 ", nearest neighbour %" PRId64 " at %.6g", r + 1,
                      series ? "window" : "series", dc.i, dc.neighbor, dc.distance);
        pairPanel(svg, panelBox(r, top), rq, objectPoints(reader, rq, dc.i),
                  objectPoints(reader, rq, dc.neighbor), {}, kDiscordColor, kNeighborColor,
                  {{std::string("stroke=\"") + kDiscordColor + "\" stroke-width=\"1.4\"",
                    what + std::to_string(dc.i)},
                   {std::string("stroke=\"") + kNeighborColor +
                        "\" stroke-width=\"1.2\" stroke-dasharray=\"4 2\"",
                    "nearest: " + what + std::to_string(dc.neighbor)}},
                  label);
    }
}

// The picture as an SVG document.
std::string drawing(const PlotRequest& rq) {
    const bool series = rq.kind == Kind::kSeries;
    const size_t k = rq.motifs.size(), nd = rq.discords.size(), nm = matchCount(rq);
    Svg svg;
    ValueReader reader(rq.values);
    const bool join = rq.second.count > 0;
    std::unique_ptr<ValueReader> secondReader;
    if (join)
        secondReader = std::make_unique<ValueReader>(rq.second);
    ValueReader& readerJ = join ? *secondReader : reader;
    std::string title = std::string(series ? "Series " : "Database ") + rq.title +
                        (join ? " joined with a second input" : "") + ": " +
                        plural(k, "motif", "motifs") + " of length " + std::to_string(rq.length);
    if (nm > 0)
        title += ", " + plural(nm, "match", "matches") + " (motif sets)";
    if (nd > 0)
        title += ", " + plural(nd, "discord", "discords");
    svg.text(kLeft, 26, title, " font-size=\"15\"");
    // A series is drawn whole above the panels; a database gets a row of its series.
    const double top = series ? drawSeries(svg, reader, rq, 40) : drawOverview(svg, rq, 40);
    drawMotifPanels(svg, reader, readerJ, rq, top);
    // Each discord with its nearest neighbour, after the motifs.
    const double discordTop = top + panelsHeight(k);
    drawDiscordPanels(svg, reader, rq, discordTop);
    return svg.document(discordTop + panelsHeight(nd) + 10);
}

bool endsWith(const std::string& s, const char* tail) {
    const size_t n = std::char_traits<char>::length(tail);
    if (s.size() < n)
        return false;
    for (size_t q = 0; q < n; ++q)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + q])) != tail[q])
            return false;
    return true;
}

// Writes what cairo hands over into the output file; a failed write is the file's to report
// (OutputFiles::commit names the system's reason).
cairo_status_t writeChunk(void* closure, const unsigned char* data, unsigned int length) {
    std::FILE* f = static_cast<std::FILE*>(closure);
    return std::fwrite(data, 1, length, f) == length ? CAIRO_STATUS_SUCCESS
                                                     : CAIRO_STATUS_WRITE_ERROR;
}

// The SVG `svg` rendered by librsvg into `f` as PNG; kErrOutputFile naming `path` when it
// cannot be.
void writePng(std::FILE* f, const std::string& svg, const std::string& path) {
    const auto fail = [&](const std::string& why) {
        error(kErrOutputFile, "Cannot render plot file " + path + " as PNG: " + why);
    };
    GError* err = nullptr;
    RsvgHandle* handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &err);
    if (handle == nullptr) {
        const std::string why = err != nullptr ? err->message : "the picture cannot be read";
        g_clear_error(&err);
        fail(why);
    }
    const std::unique_ptr<RsvgHandle, void (*)(gpointer)> own(handle, g_object_unref);
    gdouble w = 0, h = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h) || !(w >= 1 && h >= 1) ||
        w > 32767 || h > 32767)
        fail("the picture has no size in pixels");
    const std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(std::ceil(w)),
                                   static_cast<int>(std::ceil(h))),
        cairo_surface_destroy);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        fail(cairo_status_to_string(cairo_surface_status(surface.get())));
    const std::unique_ptr<cairo_t, void (*)(cairo_t*)> cr(cairo_create(surface.get()),
                                                          cairo_destroy);
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    const RsvgRectangle viewport{0, 0, w, h};
    if (!rsvg_handle_render_document(handle, cr.get(), &viewport, &err)) {
        const std::string why = err != nullptr ? err->message : "librsvg could not draw it";
        g_clear_error(&err);
        fail(why);
    }
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
        fail(cairo_status_to_string(cairo_status(cr.get())));
    cairo_surface_flush(surface.get());
    const cairo_status_t wrote = cairo_surface_write_to_png_stream(surface.get(), writeChunk, f);
    // A write that failed is left for the commit to report with its reason.
    if (wrote != CAIRO_STATUS_SUCCESS && !(wrote == CAIRO_STATUS_WRITE_ERROR && std::ferror(f)))
        fail(cairo_status_to_string(wrote));
}

}  // namespace

void checkPlotName(const std::string& path) {
    if (!endsWith(path, ".svg") && !endsWith(path, ".png"))
        error(kErrInvalidArgument, "--plot FILE: " + quoteInput(path) +
                                       " names no picture format this program writes: .svg or "
                                       ".png");
}

void writePlot(OutputFiles& out, const std::string& path, const PlotRequest& rq) {
    checkPlotName(path);
    const std::string svg = drawing(rq);
    std::FILE* f = out.open(path, "plot file");
    if (endsWith(path, ".png"))
        writePng(f, svg, path);
    else
        std::fwrite(svg.data(), 1, svg.size(), f);  // a failed write: the commit tells
}

}  // namespace motif
