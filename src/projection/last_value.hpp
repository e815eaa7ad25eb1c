// A one-entry memo for the pure set-up of the conic projections.
//
// The cones depend only on a few doubles and their derivation is pure, so the
// last successful one is remembered: repeated calls with the same parameters
// (the usual case, a batch of points in one projection) skip the
// transcendental set-up and get bit-identical results. Keys compare by their
// bits; a failed derivation is never stored.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>

namespace vz::projection {

template <std::size_t N, class Value>
class LastValue {
public:
    template <class Derive>
    Value get(const std::array<double, N>& key, Derive&& derive) {
        if (valid_ && std::memcmp(key_.data(), key.data(), sizeof(double) * N) == 0) return value_;
        value_ = derive();
        key_ = key;
        valid_ = true;
        return value_;
    }

private:
    std::array<double, N> key_{};
    Value value_{};
    bool valid_ = false;
};

}  // namespace vz::projection
