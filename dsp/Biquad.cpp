#include "dsp/Biquad.h"

#include <cmath>

Biquad::~Biquad() = default;

float Biquad::processSample (float x) noexcept
{
    // Single precision, accumulated left to right in exactly this order.
    const float y = a1 * x1 + a0 * x + a2 * x2 - b1 * y1 - b2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
}

SO_BUTTERWORTH_HPF::~SO_BUTTERWORTH_HPF() = default;

void SO_BUTTERWORTH_HPF::calculateCoefficients (double cutoffHz, double sampleRate)
{
    constexpr double pi = 3.141592653589793;      // M_PI
    constexpr double sqrt2 = 1.4142135623730951;

    // The rate counts as the whole number int(float(sampleRate)): 44100.7 Hz is 44100 Hz.
    const int rate = (int) (float) sampleRate;

    // c = tan(pi * cutoff / R) in double, rounded to float; then back to double for the rest.
    const float c = (float) std::tan (pi * cutoffHz / (double) rate);
    const double cd = (double) c;
    const double cc = cd * cd;

    a0 = (float) (1.0 / (cc + (sqrt2 * cd + 1.0)));
    const double a0d = (double) a0;               // a1, b1 and b2 use the float-rounded a0
    a1 = (float) (-2.0 * a0d);
    a2 = a0;
    b1 = (float) ((cc - 1.0) * (a0d + a0d));
    b2 = (float) ((cc + (1.0 - sqrt2 * cd)) * a0d);
}
