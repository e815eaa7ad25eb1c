// The sheet grid of a longitude/latitude rectangle: every sheet meridian and
// then every sheet parallel that crosses it, at the sheet size of a zoom level,
// produced one line at a time.
#pragma once

namespace vz::mapgrid {

struct ZoomStep {
    double dlon;  // sheet width, degrees
    double dlat;  // sheet height, degrees
    int scale;    // scale denominator
};

// 16 and above: 1:500; 15 down to 6: one scale each; anything else 1:1,000,000.
ZoomStep zoom_step(long long zoom) noexcept;

struct GridLine {
    bool meridian;  // false: a parallel
    double x0, y0, x1, y1;
};

struct GridSummary {
    long long meridians;
    long long parallels;
};

// Walks the grid. Nothing is checked until start(); the abscissa and ordinate
// advance by repeated addition of the spacing, so whether a line on the very
// edge of the rectangle is kept follows that accumulation.
class GridWalker {
public:
    GridWalker(double north, double south, double west, double east, long long zoom) noexcept
        : north_(north), south_(south), west_(west), east_(east), zoom_(zoom) {}

    // Range checks (north, south, their order, west, east, their order: the
    // first failing one is reported), then the rectangle snapped outward to
    // the grid. Throws vz::Failure.
    void start();

    const ZoomStep& step() const noexcept { return step_; }
    GridSummary summary() const noexcept;
    // The next line, or false once every line has been given.
    bool next(GridLine& out) noexcept;

private:
    enum class Phase { Meridians, Parallels, Done };

    double north_, south_, west_, east_;
    long long zoom_;
    ZoomStep step_{};
    double top_ = 0, bottom_ = 0, left_ = 0, right_ = 0;
    Phase phase_ = Phase::Meridians;
    double pos_ = 0;
};

}  // namespace vz::mapgrid
