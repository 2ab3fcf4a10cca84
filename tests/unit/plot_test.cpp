// The picture of a run, drawn by writePlot straight from a request: its legends and key outside
// the data areas, value ranges padded so that no curve point leaves its panel, match ticks and
// discords in their colours, a database's row of series, PNG output, and the names it refuses.
#include "motif/plot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "motif/error.h"
#include "motif/output_files.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using motif::PlotRequest;
using testsupport::ScratchDir;

// The value of attribute `name` of the element starting at `at` ("" when it has none).
std::string attr(const std::string& svg, size_t at, const std::string& name) {
    const size_t end = svg.find('>', at);
    const size_t a = svg.find(" " + name + "=\"", at);
    if (a == std::string::npos || a > end)
        return "";
    const size_t from = a + name.size() + 3;
    return svg.substr(from, svg.find('"', from) - from);
}

double num(const std::string& svg, size_t at, const std::string& name) {
    const std::string v = attr(svg, at, name);
    EXPECT_NE(v, "") << name << " of " << svg.substr(at, 120);
    return v.empty() ? 0 : std::stod(v);
}

// Where every element starting with `head` ("<rect class=\"window\"") starts.
std::vector<size_t> elements(const std::string& svg, const std::string& head) {
    std::vector<size_t> at;
    for (size_t k = svg.find(head); k != std::string::npos; k = svg.find(head, k + 1))
        at.push_back(k);
    return at;
}

struct Rect {
    double x, y, w, h;
    bool meets(const Rect& o) const {
        return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
    }
};

Rect rectAt(const std::string& svg, size_t at) {
    return {num(svg, at, "x"), num(svg, at, "y"), num(svg, at, "width"), num(svg, at, "height")};
}

// The frame of every data area, with its curves' points inside it and at least a pixel away from
// its top and bottom (the ranges are padded); returns the frames.
std::vector<Rect> checkPanels(const std::string& svg) {
    std::vector<Rect> frames;
    for (const size_t g : elements(svg, "<g class=\"panel\">")) {
        const size_t end = svg.find("</g>", g);
        const size_t f = svg.find("<rect class=\"frame\"", g);
        EXPECT_LT(f, end);
        const Rect box = rectAt(svg, f);
        frames.push_back(box);
        for (size_t p = svg.find("<polyline", g); p < end; p = svg.find("<polyline", p + 1)) {
            const std::string pts = attr(svg, p, "points");
            size_t points = 0;
            for (size_t k = 0; k < pts.size();) {
                double x = 0, y = 0;
                int used = 0;
                if (std::sscanf(pts.c_str() + k, "%lf,%lf %n", &x, &y, &used) < 2 || used == 0)
                    break;
                ++points;
                EXPECT_GE(x, box.x - 0.05);
                EXPECT_LE(x, box.x + box.w + 0.05);
                EXPECT_GE(y, box.y + 1) << "a curve touches the top of its panel";
                EXPECT_LE(y, box.y + box.h - 1) << "a curve touches the bottom of its panel";
                k += used;
            }
            EXPECT_GT(points, 0u);
        }
    }
    return frames;
}

// No legend or key meets a data area.
void checkLegendsOutside(const std::string& svg, const std::vector<Rect>& frames) {
    size_t legends = 0;
    for (const char* cls : {"<g class=\"legend\">", "<g class=\"key\">"})
        for (const size_t g : elements(svg, cls)) {
            ++legends;
            const Rect box = rectAt(svg, svg.find("<rect class=\"legend-box\"", g));
            for (const Rect& f : frames)
                EXPECT_FALSE(box.meets(f)) << svg.substr(g, 200);
        }
    EXPECT_GT(legends, 0u);
}

// A series of `n` values as raw float64 at `path`: a random walk with a spike at `spike`, which
// an unpadded range would put on the frame.
motif::ValueFile rawSeries(const std::string& path, int64_t n, int64_t spike) {
    std::vector<double> v = testsupport::randomWalk(n, 11);
    v[spike] += 500;
    std::string bytes(v.size() * sizeof(double), '\0');
    std::memcpy(bytes.data(), v.data(), bytes.size());
    testsupport::writeText(path, bytes);
    motif::ValueFile f;
    f.path = path;
    f.count = n;
    return f;
}

PlotRequest seriesRequest(const ScratchDir& dir) {
    PlotRequest rq;
    rq.kind = motif::Kind::kSeries;
    rq.title = "walk & <spike>.f64";
    rq.length = 32;
    rq.values = rawSeries(dir.str("walk.f64"), 6000, 1000);
    rq.motifs = {{0.5, 1000, 4000}, {0.7, 200, 5000}};
    rq.matches = {{{3000, 1.5}, {4100, 1.7}}, {{5050, 1.9}}};
    rq.discords = {{2500, 9.0, 300}, {5900, 8.0, 100}};
    return rq;
}

std::string draw(const ScratchDir& dir, const std::string& name, const PlotRequest& rq) {
    motif::OutputFiles out;
    motif::writePlot(out, dir.str(name), rq);
    out.commit();
    return testsupport::readText(dir.str(name));
}

TEST(Plot, SeriesLegendsOutsideCurvesInsideMatchesAsTicksDiscordsInTheirColour) {
    ScratchDir dir;
    const PlotRequest rq = seriesRequest(dir);
    const std::string svg = draw(dir, "p.svg", rq);
    // The series, two motifs and two discords: five data areas, every curve inside its own.
    const std::vector<Rect> frames = checkPanels(svg);
    EXPECT_EQ(frames.size(), 5u);
    checkLegendsOutside(svg, frames);

    // Each motif's colour is that of its windows' bands; its matches are ticks of that colour.
    std::map<std::string, std::string> colorOf;  // rank: colour
    for (const size_t w : elements(svg, "<rect class=\"window\""))
        colorOf[attr(svg, w, "data-rank")] = attr(svg, w, "fill");
    ASSERT_EQ(colorOf.size(), 2u);
    EXPECT_NE(colorOf["1"], colorOf["2"]);
    const std::vector<size_t> ticks = elements(svg, "<line class=\"match\"");
    ASSERT_EQ(ticks.size(), 3u);
    std::set<std::string> ticked;
    for (const size_t t : ticks) {
        EXPECT_EQ(attr(svg, t, "stroke"), colorOf[attr(svg, t, "data-rank")]);
        EXPECT_EQ(attr(svg, t, "x1"), attr(svg, t, "x2"));  // upright
        ticked.insert(attr(svg, t, "data-location"));
    }
    EXPECT_EQ(ticked, (std::set<std::string>{"3000", "4100", "5050"}));
    EXPECT_TRUE(elements(svg, "<rect class=\"match\"").empty());  // no bands for matches

    // Each window of a motif is labelled with its rank.
    for (const char* label :
         {"data-rank=\"1\" data-location=\"1000\"", "data-rank=\"1\" data-location=\"4000\"",
          "data-rank=\"2\" data-location=\"200\"", "data-rank=\"2\" data-location=\"5000\""}) {
        const size_t at = svg.find(std::string("<text class=\"rank\" ") + label);
        ASSERT_NE(at, std::string::npos) << label;
        EXPECT_EQ(svg.substr(svg.find('>', at) + 1, 2), std::string(1, label[11]) + "<");
    }

    // Discords: black, no motif's colour, both over the series and in their panels.
    size_t bands = 0;
    for (const size_t d : elements(svg, "<g class=\"discord\" data-rank=")) {
        if (attr(svg, d, "data-location").empty())
            continue;  // a discord's panel
        ++bands;
        const size_t band = svg.find("<rect", d);
        EXPECT_EQ(attr(svg, band, "fill"), "#000000");
        EXPECT_GE(num(svg, band, "fill-opacity"), 0.5);
    }
    EXPECT_EQ(bands, 2u);
    EXPECT_EQ(elements(svg, "<g class=\"discord\" data-rank=").size(), 4u);
    EXPECT_EQ(elements(svg, "<g class=\"discord-mark\"").size(), 2u);
    for (const auto& [rank, c] : colorOf)
        EXPECT_NE(c, "#000000");
    const size_t panel = svg.find("<g class=\"discord\" data-rank=\"1\" data-i=\"2500\"");
    ASSERT_NE(panel, std::string::npos);
    EXPECT_EQ(attr(svg, svg.find("<polyline", panel), "stroke"), "#000000");

    // The title names the matches and the discords; the axes are named.
    const size_t title = svg.find("<text");
    EXPECT_NE(svg.find("walk &amp; &lt;spike&gt;.f64: 2 motifs of length 32, 3 matches (motif "
                       "sets), 2 discords</text>",
                       title),
              std::string::npos);
    for (const char* name :
         {">position<", ">value<", ">z-normalised value<", ">position in the window<"})
        EXPECT_NE(svg.find(name, svg.find("class=\"axis-label\"")), std::string::npos) << name;
}

TEST(Plot, DatabaseOverviewMarksEachMotifsSeriesAndDiscordsByIndex) {
    ScratchDir dir;
    PlotRequest rq;
    rq.kind = motif::Kind::kDatabase;
    rq.title = "db";
    rq.length = 20;
    rq.values = rawSeries(dir.str("db.f64"), 100 * 20, 5 * 20 + 3);
    rq.motifs = {{0.3, 5, 60}, {0.4, 10, 90}};
    rq.matches = {{{70, 1.0}}, {}};
    rq.discords = {{33, 6.0, 2}};
    const std::string svg = draw(dir, "d.svg", rq);
    checkLegendsOutside(svg, checkPanels(svg));
    const size_t overview = svg.find("<g class=\"overview\">");
    ASSERT_NE(overview, std::string::npos);
    EXPECT_EQ(elements(svg, "<g class=\"overview\">").size(), 1u);
    // One light mark a series (100 fit), the pairs' series in their colour and ranked, the
    // discord marked.
    size_t light = 0;
    for (const size_t l : elements(svg, "<line x1="))
        light += attr(svg, l, "stroke") == "#c8c8c8";
    EXPECT_EQ(light, 100u);
    for (const auto& [rank, loc] : std::vector<std::pair<const char*, const char*>>{
             {"1", "5"}, {"1", "60"}, {"2", "10"}, {"2", "90"}}) {
        const std::string at =
            std::string("data-rank=\"") + rank + "\" data-location=\"" + loc + "\"";
        EXPECT_NE(svg.find("<rect class=\"pair-mark\" " + at), std::string::npos) << at;
        EXPECT_NE(svg.find("<text class=\"rank\" " + at), std::string::npos) << at;
    }
    EXPECT_NE(svg.find("<rect class=\"discord-mark\" data-rank=\"1\" data-location=\"33\""),
              std::string::npos);
    EXPECT_NE(svg.find("<line class=\"match\" data-rank=\"1\" data-location=\"70\""),
              std::string::npos);
    EXPECT_NE(svg.find(">series index<"), std::string::npos);
}

// Raw distances: each pair's stored values overlaid on one scale, no correlation in any label,
// the panels' values named as such.
TEST(Plot, RawPairsAreTheirValuesOnOneScale) {
    ScratchDir dir;
    PlotRequest rq = seriesRequest(dir);
    rq.normalize = false;
    const std::string svg = draw(dir, "raw.svg", rq);
    const std::vector<Rect> frames = checkPanels(svg);
    EXPECT_EQ(frames.size(), 5u);
    checkLegendsOutside(svg, frames);
    EXPECT_EQ(svg.find("correlation"), std::string::npos);
    EXPECT_EQ(svg.find("r = "), std::string::npos);
    EXPECT_EQ(svg.find("z-normalised"), std::string::npos);
    EXPECT_NE(svg.find(">motif 2: windows 200 and 5000, distance 0.7</text>"), std::string::npos);

    // Motif 2's windows: every point of both curves at y = c0 + c1 v of its stored value v.
    const std::vector<double> v = testsupport::randomWalk(6000, 11);
    const size_t motif = svg.find("<g class=\"motif\" data-rank=\"2\"");
    ASSERT_NE(motif, std::string::npos);
    const size_t end = svg.find("</g>", svg.find("<g class=\"panel\">", motif));
    std::vector<std::pair<double, double>> at;  // (value, y)
    int curve = 0;
    for (size_t p = svg.find("<polyline", motif); p < end; p = svg.find("<polyline", p + 1)) {
        if (attr(svg, p, "class") == "match")
            continue;
        const std::string pts = attr(svg, p, "points");
        int used = 0, k = 0;
        double x = 0, y = 0;
        for (size_t c = 0; std::sscanf(pts.c_str() + c, "%lf,%lf %n", &x, &y, &used) == 2;
             c += used, ++k)
            at.push_back({v[(curve == 0 ? 200 : 5000) + k], y});
        EXPECT_EQ(k, 32);
        ++curve;
    }
    ASSERT_EQ(curve, 2);
    const auto [v0, y0] = at.front();
    double v1 = v0, y1 = y0;
    for (const auto& [value, y] : at)
        if (std::fabs(value - v0) > std::fabs(v1 - v0))
            v1 = value, y1 = y;
    const double slope = (y1 - y0) / (v1 - v0);
    EXPECT_LT(slope, 0);  // higher values higher up
    for (const auto& [value, y] : at)
        EXPECT_NEAR(y, y0 + slope * (value - v0), 0.11) << value;
}

TEST(Plot, APngNameGetsAPng) {
    ScratchDir dir;
    const std::string png = draw(dir, "p.PNG", seriesRequest(dir));
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    EXPECT_EQ(png.compare(12, 4, "IHDR"), 0);
    // 1200 pixels wide, as the SVG.
    EXPECT_EQ(static_cast<unsigned char>(png[18]) * 256 + static_cast<unsigned char>(png[19]),
              1200);
}

TEST(Plot, NamesOfOtherFormatsAreRefused) {
    for (const char* ok : {"a.svg", "b.png", "C.SVG", "dir.jpg/d.Png"})
        EXPECT_NO_THROW(motif::checkPlotName(ok)) << ok;
    for (const char* bad : {"x.jpg", "x", "x.svg.txt", "png", "x.pdf"}) {
        try {
            motif::checkPlotName(bad);
            ADD_FAILURE() << bad << " accepted";
        } catch (const motif::MotifError& e) {
            EXPECT_EQ(e.code, motif::kErrInvalidArgument);
            EXPECT_NE(e.detail.find(std::string("'") + bad + "'"), std::string::npos) << e.detail;
            EXPECT_NE(e.detail.find(".svg or .png"), std::string::npos) << e.detail;
        }
    }
    // writePlot refuses them too, before it makes any file.
    ScratchDir dir;
    const PlotRequest rq = seriesRequest(dir);
    motif::OutputFiles out;
    EXPECT_THROW(motif::writePlot(out, dir.str("p.jpg"), rq), motif::MotifError);
    out.commit();
    EXPECT_FALSE(fs::exists(dir.str("p.jpg")));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
