#pragma once

#include <juce_dsp/juce_dsp.h>

/**
    The framework's ladder low-pass, stepped one sample at a time.

    juce::dsp::LadderFilter only processes whole blocks publicly; the delay engine needs one
    filtered sample inside its per-sample feedback loop, so this subclass exposes the
    protected per-sample step. Always prepared for one channel. Audio thread only.
*/
class CLadderFilter : public juce::dsp::LadderFilter<float>
{
public:
    /** Advances the cutoff and resonance smoothers by one step, then filters x on channel 0. */
    float processNextSample (float x) noexcept
    {
        updateSmoothers();
        return processSample (x, 0);
    }
};
