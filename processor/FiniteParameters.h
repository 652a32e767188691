#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>

/*
    The plug-in's parameter classes: juce::AudioParameterFloat and juce::AudioParameterBool that
    never take a non-finite value, whichever path a host hands it in on.

    A host can send NaN or an infinity (a buggy modulator, a script, a damaged automation lane).
    The VST3 wrapper passes it to setValue unchecked on both of its paths: the controller's
    setParamNormalized (it clamps with jlimit, which lets NaN through) and the parameter changes
    of process() (no check at all). The framework's own setValue would then store NaN, the tree
    would hand it to the engine, whose lines, filters and reverb would hold it for good, and the
    state chunk would save "nan". Here:

      - NaN is ignored: the parameter keeps the value it had.
      - +Inf and -Inf become the range's ends, 1 and 0 (the float parameter's clamp already does
        this; the switch's own setValue stores any value raw, so it clamps them here).
      - Finite values are stored exactly as the framework's classes store them: the float
        parameter clamps to 0..1 and snaps to its interval, the switch keeps the value raw.

    The framework's setValue and getValue are private, so an override cannot hand finite values
    on to them: these classes hold the value themselves (getValue, setValue, and the get(),
    conversion and assignment members of the derived class read and write it). The base class's
    own stored value stays at the default and is never read: get() or operator float/bool
    called through an AudioParameterFloat* / AudioParameterBool* would see the default. The
    plug-in reads its parameters through the tree (getRawParameterValue) or getValue(), never so.

    Whoever listened when the bad value arrived also heard it: setValueNotifyingHost tells the
    listeners the value it was given, not the one kept. Two corrections follow a non-finite
    announcement (see NonFiniteCorrection below):
      - at once, on the same thread: the listeners are told the value actually held (the
        editor's attachments, which would otherwise show the NaN);
      - once more on the message thread: this reaches the VST3 controller, whose cached
        normalised value (what getParamNormalized gives the host) took the bad value before the
        parameter saw it, and which ignores announcements made during the host's own call. The
        controller takes the held value and passes it to the host (performEdit), so the host's
        own copy is corrected too. Until that message is handled the controller's cache still
        reads what the host sent.

    IDs, names, ranges, defaults, version hints, texts and the state format are those of the
    framework's classes: the constructors are theirs.

    Threads: setValue and getValue on any thread (the audio thread included), as the
    framework's; the correction on the message thread posts one message per burst of bad values
    (only then: a finite value costs nothing more than with the framework's classes).
*/

namespace finiteparameters_detail
{
    /** Listens to its parameter (as the first listener it is told last) and corrects every
        non-finite announcement: once at once, once from the message thread. */
    class NonFiniteCorrection final : private juce::AudioProcessorParameter::Listener,
                                      private juce::AsyncUpdater
    {
    public:
        explicit NonFiniteCorrection (juce::AudioProcessorParameter& parameterToWatch)
            : parameter (parameterToWatch)
        {
            parameter.addListener (this);
        }

        ~NonFiniteCorrection() override
        {
            parameter.removeListener (this);
            cancelPendingUpdate();
        }

    private:
        void parameterValueChanged (int, float announced) override
        {
            if (std::isfinite (announced))
                return;

            // The framework tells listeners last-added first: this one, added when the parameter
            // was made, comes after the tree's adapter and the editor's attachments, so the held
            // value is the last they hear. The held value is finite: no recursion.
            parameter.sendValueChangedMessageToListeners (parameter.getValue());
            triggerAsyncUpdate();
        }

        void parameterGestureChanged (int, bool) override {}

        void handleAsyncUpdate() override
        {
            parameter.sendValueChangedMessageToListeners (parameter.getValue());
        }

        juce::AudioProcessorParameter& parameter;

        JUCE_DECLARE_NON_COPYABLE (NonFiniteCorrection)
    };
}

//==============================================================================
/** A continuous parameter (juce::AudioParameterFloat) that never takes a non-finite value. */
class FiniteFloatParameter final : public juce::AudioParameterFloat
{
public:
    using juce::AudioParameterFloat::AudioParameterFloat;

    /** The current value in the parameter's range. */
    float get() const noexcept                      { return plainValue.load(); }
    operator float() const noexcept                 { return get(); }

    FiniteFloatParameter& operator= (float newValue)
    {
        if (get() != newValue)
            setValueNotifyingHost (convertTo0to1 (newValue));

        return *this;
    }

private:
    float getValue() const override                 { return convertTo0to1 (plainValue.load()); }

    void setValue (float newValue) override
    {
        if (std::isnan (newValue))
            return;

        // As the framework stores it: clamped to 0..1 (infinities included), then snapped.
        plainValue = convertFrom0to1 (newValue);
        valueChanged (get());
    }

    // Starts where the framework's constructor put its own value: the default, unsnapped.
    std::atomic<float> plainValue { juce::AudioParameterFloat::get() };
    finiteparameters_detail::NonFiniteCorrection correction { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FiniteFloatParameter)
};

//==============================================================================
/** A switch (juce::AudioParameterBool) that never takes a non-finite value. */
class FiniteBoolParameter final : public juce::AudioParameterBool
{
public:
    using juce::AudioParameterBool::AudioParameterBool;

    /** The current state of the switch. */
    bool get() const noexcept                       { return normalisedValue.load() >= 0.5f; }
    operator bool() const noexcept                  { return get(); }

    FiniteBoolParameter& operator= (bool newValue)
    {
        if (get() != newValue)
            setValueNotifyingHost (newValue ? 1.0f : 0.0f);

        return *this;
    }

private:
    float getValue() const override                 { return normalisedValue.load(); }

    void setValue (float newValue) override
    {
        if (std::isnan (newValue))
            return;

        // The framework's switch stores any value raw; an infinity becomes the range's end.
        if (std::isinf (newValue))
            newValue = newValue > 0.0f ? 1.0f : 0.0f;

        normalisedValue = newValue;
        valueChanged (get());
    }

    std::atomic<float> normalisedValue { juce::AudioParameterBool::get() ? 1.0f : 0.0f };
    finiteparameters_detail::NonFiniteCorrection correction { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FiniteBoolParameter)
};
