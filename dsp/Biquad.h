#pragma once

/**
    A second-order recursive filter section in direct form I, single precision.

        y = a1*x1 + a0*x + a2*x2 - b1*y1 - b2*y2   (accumulated left to right in that order)

    All fields start at 0, so an unprepared filter outputs 0 while still recording its inputs.
    The state is never cleared after construction. Audio thread only; no allocation.
*/
class Biquad
{
public:
    Biquad() = default;
    virtual ~Biquad();

    /** Filters one sample and advances the state. */
    float processSample (float x) noexcept;

    float x1 = 0.0f;   // x[n-1]
    float x2 = 0.0f;   // x[n-2]
    float y1 = 0.0f;   // y[n-1]
    float y2 = 0.0f;   // y[n-2]
    float a0 = 0.0f;   // current input
    float a1 = 0.0f;   // x1
    float a2 = 0.0f;   // x2
    float b1 = 0.0f;   // y1, subtracted
    float b2 = 0.0f;   // y2, subtracted
};

/**
    Second-order Butterworth high-pass by the bilinear transform with a pre-warped cutoff.
    The processor uses it at 150 Hz in the granular feedback path.
*/
class SO_BUTTERWORTH_HPF : public Biquad
{
public:
    SO_BUTTERWORTH_HPF() = default;
    ~SO_BUTTERWORTH_HPF() override;

    /** Sets a0..b2 for a high-pass at cutoffHz. The sample rate counts as the whole number
        int(float(sampleRate)) (44100.7 Hz is 44100 Hz). Leaves x1..y2 alone. Not real-time:
        call from prepareToPlay. */
    void calculateCoefficients (double cutoffHz, double sampleRate);
};
