// Clipping core where the module cannot show it: the shortcut for segments
// with both ends in the box against the full Liang–Barsky steps on many
// random segments (ends on the edges, far away, overflowing), the pieces'
// bookkeeping, and the transform's handling of infinities. Worked cases are
// checked through the module.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "draw/paths.hpp"

namespace vd = vz::draw;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The clip as first written: every segment through the four edges, no shortcut.
std::vector<std::vector<vd::Point>> reference_clip(const std::vector<vd::Point>& line, const vd::Box& box) {
    std::vector<std::vector<vd::Point>> pieces;
    std::vector<vd::Point> piece;
    auto flush = [&] {
        if (piece.size() >= 2) pieces.push_back(piece);
        piece.clear();
    };
    for (std::size_t k = 1; k < line.size(); ++k) {
        const vd::Point a = line[k - 1], b = line[k];
        if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y)) {
            flush();
            continue;
        }
        const double dx = b.x - a.x, dy = b.y - a.y;
        double t0 = 0.0, t1 = 1.0;
        const double ps[4] = {-dx, dx, -dy, dy};
        const double qs[4] = {a.x - box.x0, box.x1 - a.x, a.y - box.y0, box.y1 - a.y};
        for (int i = 0; i < 4; ++i) {
            if (ps[i] == 0) {
                if (qs[i] < 0) {
                    t0 = 1.0;
                    t1 = 0.0;
                    break;
                }
            } else {
                const double t = qs[i] / ps[i];
                if (ps[i] < 0)
                    t0 = t > t0 ? t : t0;
                else
                    t1 = t < t1 ? t : t1;
            }
        }
        if (t0 > t1) {
            flush();
            continue;
        }
        auto at = [&](double t) {
            return t <= 0.5 ? vd::Point{a.x + t * dx, a.y + t * dy} : vd::Point{b.x - (1 - t) * dx, b.y - (1 - t) * dy};
        };
        const vd::Point from = at(t0), to = at(t1);
        if (piece.empty() || !(piece.back().x == from.x && piece.back().y == from.y)) {
            flush();
            piece.push_back(from);
        }
        piece.push_back(to);
        if (t1 < 1.0) {
            pieces.push_back(piece);
            piece.clear();
        }
    }
    flush();
    return pieces;
}

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

void expect_same_pieces(const std::vector<vd::Point>& line, const vd::Box& box) {
    vd::Pieces got;
    got.points.push_back({-1, -1});  // pieces are appended after what is there
    got.ends.push_back(1);
    vd::clip_polyline(line, box, got);
    const auto want = reference_clip(line, box);
    ASSERT_EQ(got.size(), want.size() + 1);
    for (std::size_t k = 0; k < want.size(); ++k) {
        const auto piece = got[k + 1];
        ASSERT_EQ(piece.size(), want[k].size()) << "piece " << k;
        for (std::size_t i = 0; i < piece.size(); ++i) {
            EXPECT_TRUE(same_bits(piece[i].x, want[k][i].x) && same_bits(piece[i].y, want[k][i].y))
                << "piece " << k << " point " << i << ": " << piece[i].x << "," << piece[i].y << " vs "
                << want[k][i].x << "," << want[k][i].y;
        }
    }
}

}  // namespace

TEST(DrawClip, PolylinesMatchTheFullStepsOnRandomLines) {
    std::mt19937_64 rng(20261213);
    const vd::Box boxes[] = {{0, 0, 10, 10}, {-3.5, 2.25, 7.75, 2.25}, {-1e308, -1e308, 1e308, 1e308},
                             {-0.0, -0.0, 0.0, 0.0}};
    // Coordinates on and near the edges, inside, outside, far, signed zeros and non-finite.
    const double special[] = {0.0, -0.0, 10.0, 2.25, -3.5, 7.75, 5.0, 1e-300, -1e-300, 1e300, -1e300, 1e308,
                              -1e308, kInf, -kInf, kNaN, 9.999999999999998, 10.000000000000002};
    std::uniform_real_distribution<double> near(-5.0, 15.0);
    std::uniform_int_distribution<int> pick(0, 3);
    std::uniform_int_distribution<std::size_t> which(0, std::size(special) - 1);
    auto coordinate = [&] { return pick(rng) == 0 ? special[which(rng)] : near(rng); };
    for (const vd::Box& box : boxes) {
        // Every fourth line wholly inside the box, signed zeros and edges included.
        auto inside = [&](double lo, double hi) {
            const int k = pick(rng);
            return k == 0 ? lo : k == 1 ? hi : k == 2 ? -0.0 * lo : lo + (hi - lo) * 0.3;
        };
        for (int n = 0; n < 20000; ++n) {
            std::vector<vd::Point> line(2 + n % 7);
            for (auto& p : line)
                p = n % 4 ? vd::Point{coordinate(), coordinate()} : vd::Point{inside(box.x0, box.x1), inside(box.y0, box.y1)};
            expect_same_pieces(line, box);
            if (HasFailure()) return;
        }
    }
}

TEST(DrawClip, PiecesAreAppendedAndShortInputsGiveNone) {
    vd::Pieces out;
    vd::clip_polyline({}, {0, 0, 1, 1}, out);
    const vd::Point one[] = {{0.5, 0.5}};
    vd::clip_polyline(one, {0, 0, 1, 1}, out);
    EXPECT_EQ(out.size(), 0u);
    EXPECT_TRUE(out.points.empty());
    const vd::Point line[] = {{0.5, 0.5}, {2, 0.5}, {2, 0.75}, {0.5, 0.75}, {kNaN, 0}, {0.25, 0.25}};
    vd::clip_polyline(line, {0, 0, 1, 1}, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].size(), 2u);
    EXPECT_EQ(out[1].size(), 2u);
    EXPECT_DOUBLE_EQ(out[1][0].x, 1.0);
    EXPECT_EQ(out[1][1].x, 0.5);
    EXPECT_EQ(out.points.size(), 4u);  // nothing left over from the piece the NaN broke off
}

TEST(DrawClip, RingsLoseNonFiniteVerticesAndWhatIsOutside) {
    std::vector<vd::Point> ring = {{kNaN, 1}, {-kInf, 5}}, scratch;
    vd::clip_ring(ring, {0, 0, 1, 1}, scratch);
    EXPECT_TRUE(ring.empty());
    ring = {{2, 2}, {3, 2}, {3, 3}};
    vd::clip_ring(ring, {0, 0, 1, 1}, scratch);
    EXPECT_TRUE(ring.empty());
    // A triangle over the corner (1, 1): the corner comes in once from each
    // edge that cuts there, as the edge-by-edge passes make it.
    ring = {{0.5, 0.5}, {1.5, 0.5}, {0.5, 1.5}, {0.5, 0.5}};
    vd::clip_ring(ring, {0, 0, 1, 1}, scratch);
    const std::vector<std::pair<double, double>> want = {{0.5, 0.5}, {1, 0.5}, {1, 1}, {1, 1}, {0.5, 1}, {0.5, 0.5}};
    ASSERT_EQ(ring.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(ring[k].x, want[k].first) << k;
        EXPECT_EQ(ring[k].y, want[k].second) << k;
    }
}

TEST(DrawAffine, AxesScaleOnTheirOwnWithoutRotation) {
    const vd::Affine scale{2, 0, 1, 0, -3, 4};
    const vd::Point p = scale.apply(5, kInf);
    EXPECT_EQ(p.x, 11.0);  // not NaN from 0 * inf
    EXPECT_EQ(p.y, -kInf);
    const vd::Affine turn{0, -1, 0, 1, 0, 0};
    const vd::Point q = turn.apply(2, 3);
    EXPECT_EQ(q.x, -3.0);
    EXPECT_EQ(q.y, 2.0);
    EXPECT_TRUE(std::isnan(turn.apply(5, kInf).y));  // 1 * 5 + 0 * inf
}
