// The headset's lens model: per-eye lens offsets chosen by the IPD, a quarter-turn into the
// portrait panel's lens coordinates and a radial polynomial with one factor per colour.
// Every step keeps the precision (float or double) the headset's calibration was made
// with, so the mesh matches it to the last digit.
#pragma once

#include <cstdint>

// A texture-coordinate pair.
struct UvPair {
    float first;
    float second;
};

// The distorted point, one pair per colour.
struct DistortedUv {
    UvPair red;
    UvPair green;
    UvPair blue;
};

// Radial factors, one per colour.
struct ColourFactors {
    float red;
    float green;
    float blue;
};

// IPD buckets of the lens offset table: up to 0.06 m, below 0.065 m, the rest.
enum class LensBucket { Low = 0, Middle = 1, High = 2 };
LensBucket LensBucketForIpd(float ipd);

// Index of a bucket's first value for the left eye; the right eye's pair is 6 further.
inline int LensOffsetIndex(LensBucket bucket, int eye) {
    return static_cast<int>(bucket) * 2 + (eye == 0 ? 0 : 6);
}

// The polynomial in r2 (double precision), green first, red and blue from it.
ColourFactors DistortionPolynomial(float r2);

// Moves p by the offset pair o in lens coordinates and applies the polynomial.
DistortedUv DistortUv(UvPair p, UvPair o);

// The scale from panel coordinates into lens coordinates (about 1.5640531), one rounding
// per step.
float LensScale(float v);
