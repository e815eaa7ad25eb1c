#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "base/failure.hpp"
#include "mapgis/sheet_fit.hpp"

namespace vm = vz::mapgis;

namespace {

// Sheet I-48-67-(31) at 1:10,000 on Beijing 1954, central meridian 105°: the
// corners of a real frame file in paper millimetres and their ground
// positions as PROJ gives them on EPSG:21458.
const vm::Corners kRealPaper = {{{0, 0}, {576.294, -0.001}, {576.153, 462.207}, {0.142, 462.206}}};
const vm::Corners kRealGround = {{{534577.159, 3782279.396},
                                  {540340.058, 3782302.344},
                                  {540320.226, 3786924.382},
                                  {534560.161, 3786901.420}}};

vm::SheetFrame real_frame() {
    return vm::sheet_frame(105.375, 34 + 10.0 / 60, 105.4375, 34 + 12.5 / 60, 10000, 1954, 105);
}

TEST(SheetFit, TrapezoidAndStandardLayoutMatchTheRealFrame) {
    vm::SheetFrame s = real_frame();
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(s.ground[i].x, kRealGround[i].x, 0.002) << i;
        EXPECT_NEAR(s.ground[i].y, kRealGround[i].y, 0.002) << i;
        // A hundredth of a millimetre on paper.
        EXPECT_NEAR(s.paper_turned[i].x, kRealPaper[i].x, 0.01) << i;
        EXPECT_NEAR(s.paper_turned[i].y, kRealPaper[i].y, 0.01) << i;
        vm::Vertex g = s.standard.apply(s.paper_turned[i].x, s.paper_turned[i].y);
        EXPECT_NEAR(g.x, s.ground[i].x, 1e-6) << i;
        EXPECT_NEAR(g.y, s.ground[i].y, 1e-6) << i;
    }
    EXPECT_NEAR(s.theta * 180 / std::numbers::pi, 0.2281, 1e-4);
    EXPECT_EQ(vm::national_central_meridian(105.375, 105.4375, 10000), 105);
    EXPECT_EQ(vm::national_central_meridian(106.5, 107, 10000), 108);
    EXPECT_EQ(vm::national_central_meridian(106.5, 107, 50000), 105);
    EXPECT_THROW(vm::sheet_frame(105, 34, 105.5, 34.5, 10000, 1955, 105), vz::Failure);
}

TEST(SheetFit, SimilarityFromCorners) {
    // An exact similarity comes back exactly; the real corners fit to 0.01 mm.
    vm::PaperToGround t{1000, 2 * std::cos(0.3), -2 * std::sin(0.3), -50, 2 * std::sin(0.3), 2 * std::cos(0.3)};
    vm::Vertex paper[3] = {{0, 0}, {10, 1}, {3, 7}}, ground[3];
    for (int i = 0; i < 3; ++i) ground[i] = t.apply(paper[i].x, paper[i].y);
    vm::PaperToGround f = vm::fit_similarity(paper, ground, 3);
    EXPECT_NEAR(f.a, t.a, 1e-9);
    EXPECT_NEAR(f.b, t.b, 1e-12);
    EXPECT_NEAR(f.c, t.c, 1e-12);
    EXPECT_NEAR(f.d, t.d, 1e-9);
    vm::PaperToGround real = vm::fit_similarity(kRealPaper.data(), kRealGround.data(), 4);
    EXPECT_LT(vm::residual_mm(real, kRealPaper.data(), kRealGround.data(), 4, 10000), 0.01);
    vm::Vertex same[2] = {{1, 1}, {1, 1}};
    EXPECT_THROW(vm::fit_similarity(same, ground, 2), vz::Failure);
}

TEST(SheetFit, CornerSearchTurnedOrNot) {
    vm::SheetFrame s = real_frame();
    for (bool turned : {true, false}) {
        const vm::Corners& c = turned ? s.paper_turned : s.paper_plain;
        vm::CornerSearch search(s, 2.5);
        // Grid ticks and labels near the corners, and the neat line itself.
        search.add({{5, 5}, {-10, -10}, {300, 200}}, 0);
        search.add(std::vector<vm::Vertex>(c.begin(), c.end()), 1);
        vm::CornerSearch::Result r = search.result();
        EXPECT_EQ(r.count, 4);
        EXPECT_EQ(r.turned, turned);
        EXPECT_LT(r.residual, 1e-6);
        for (const auto& f : r.corners) EXPECT_EQ(f.file, 1);
    }
    // Nothing near the corners: the standard layout.
    vm::CornerSearch none(s, 2.5);
    none.add({{100, 100}, {std::nan(""), 0}}, 0);
    vm::CornerSearch::Result r = none.result();
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.transform.a, s.standard.a);
    // One corner 1.2 mm off: found, and the residual shows it.
    vm::CornerSearch off(s, 2.5);
    vm::Corners moved = s.paper_turned;
    moved[2].x += 1.2;
    off.add(std::vector<vm::Vertex>(moved.begin(), moved.end()), 0);
    EXPECT_GT(off.result().residual, 0.5);
}

}  // namespace
