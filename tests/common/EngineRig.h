#pragma once

#include "dsp/BlockValues.h"
#include "engine/DelayEngine.h"
#include "processor/ParameterIDs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

// Drives the delay engine without the plug-in around it, as CDelayAudioProcessor::processBlock
// does: each block's parameter values, the tempo, and blocks of any length in pieces of at most
// CDelayEngine::maxBlockSamples. Engines are ~13 MB: always on the heap. Test thread.
namespace brivalto_test
{
    /** The engine (or a test subclass of it) with the parameter values of a plug-in instance:
        `set` takes a normalised value as a host sends it and stores what the processor's
        parameter tree would hold (continuous controls clamped to 0..1 on their 0.01 grid,
        switches 0 or 1); `setTempo` gives the engine the tempo the processor would take from
        the play head. EngineRigTests.cpp holds both to a processor, bit for bit. */
    template <class Engine = CDelayEngine>
    class EngineRig
    {
    public:
        explicit EngineRig (double sampleRate = 48000.0, int blockSize = 512, int channelCount = 2)
            : engine (std::make_unique<Engine>()), channels (channelCount)
        {
            values.onOff = &onOff;

            // The plug-in's defaults (CDelayAudioProcessor::createParameterLayout), as the
            // parameter tree holds them after construction.
            setDefault (ParameterIDs::sync, 1.0f);
            setDefault (ParameterIDs::time, 0.6f);
            setDefault (ParameterIDs::mix, 0.48f);
            setDefault (ParameterIDs::dual, 0.75f);
            setDefault (ParameterIDs::feedback, 0.6f);
            setDefault (ParameterIDs::reverb, 0.25f);
            setDefault (ParameterIDs::filter, 0.2f);
            setDefault (ParameterIDs::duck, 0.75f);
            setDefault (ParameterIDs::freeze, 0.0f);
            setDefault (ParameterIDs::granular, 1.0f);
            setDefault (ParameterIDs::reverse, 0.0f);
            setDefault (ParameterIDs::onOff, 1.0f);

            engine->prepare (sampleRate, blockSize);
        }

        /** Sets a parameter as the host does (normalised 0..1; values outside are clamped). */
        void set (const char* id, float normalised)
        {
            store (id, isSwitch (id) ? heldSwitch (normalised) : heldControl (normalised));
        }

        /** A parameter's value as the engine reads it. */
        float get (const char* id) const
        {
            if (std::strcmp (id, ParameterIDs::onOff) == 0)
                return onOff.load();

            return *const_cast<EngineRig*> (this)->find (id);
        }

        /** The engine's tempo for the next blocks: the host's, or none (120 BPM). As the
            processor reads its play head, a tempo of zero, below zero, not finite, or so slow
            that a beat is not a finite number of seconds counts as none. */
        void setTempo (std::optional<double> hostBpm)
        {
            bpm = BlockValues::engineTempo (hostBpm.has_value(), hostBpm.value_or (0.0));
        }

        /** Runs the buffer's channels (at most numChannels) through the engine, in place. */
        void process (juce::AudioBuffer<float>& buffer)
        {
            const int numIn = juce::jmin (buffer.getNumChannels(), channels, CDelayEngine::numChannels);
            const int numSamples = buffer.getNumSamples();
            float* pointers[CDelayEngine::numChannels] = {};
            int start = 0;

            do
            {
                const int n = juce::jmin (numSamples - start, CDelayEngine::maxBlockSamples);

                for (int c = 0; c < numIn; ++c)
                    pointers[c] = buffer.getWritePointer (c) + start;

                engine->process (values, bpm, pointers, numIn, n);
                start += n;
            }
            while (start < numSamples);
        }

        std::unique_ptr<Engine> engine;
        CDelayEngine::BlockParameters values;
        std::atomic<float> onOff { 1.0f };
        float bpm = 120.0f;
        int channels;

    private:
        // What the parameter tree holds, computed as JUCE 7 does it. A parameter keeps a value of
        // its own when the host sets it (AudioParameterFloat: convertFrom0to1 of the normalised
        // value; AudioParameterBool: the normalised value as sent), and the tree's adapter then
        // holds convertFrom0to1 (getValue()) (AudioParameterFloat::getValue is convertTo0to1 of
        // its value). RangedAudioParameter's conversions snap: convertFrom0to1 clamps to 0..1,
        // maps and snaps; convertTo0to1 snaps and maps. Controls range over 0..1 in steps of 0.01
        // (the interval of AudioParameterFloat's min/max/default constructor), switches over 0..1
        // in steps of 1, so a switch holds 1 from 0.5 on and 0 below.
        static const juce::NormalisableRange<float>& controlRange()
        {
            static const juce::NormalisableRange<float> range (0.0f, 1.0f, 0.01f);
            return range;
        }

        static const juce::NormalisableRange<float>& switchRange()
        {
            static const juce::NormalisableRange<float> range (0.0f, 1.0f, 1.0f);
            return range;
        }

        static float from0to1 (const juce::NormalisableRange<float>& range, float normalised)
        {
            return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised)));
        }

        static float to0to1 (const juce::NormalisableRange<float>& range, float value)
        {
            return range.convertTo0to1 (range.snapToLegalValue (value));
        }

        static float heldControl (float normalised)
        {
            const float kept = from0to1 (controlRange(), normalised);
            return from0to1 (controlRange(), to0to1 (controlRange(), kept));
        }

        static float heldSwitch (float normalised)
        {
            return from0to1 (switchRange(), normalised);
        }

        /** A default as the tree's adapter holds it on construction, unsnapped: the range's own
            convertFrom0to1 of the parameter's normalised default (a control's: convertTo0to1 of
            it; a switch's: 0 or 1). */
        void setDefault (const char* id, float defaultValue)
        {
            if (isSwitch (id))
                store (id, switchRange().convertFrom0to1 (defaultValue != 0.0f ? 1.0f : 0.0f));
            else
                store (id, controlRange().convertFrom0to1 (to0to1 (controlRange(), defaultValue)));
        }

        void store (const char* id, float value)
        {
            if (float* v = find (id))
                *v = value;
            else if (std::strcmp (id, ParameterIDs::onOff) == 0)
                onOff.store (value);
            else
                ADD_FAILURE() << "no parameter " << id;
        }

        static bool isSwitch (const char* id)
        {
            for (const char* s : { ParameterIDs::sync, ParameterIDs::freeze, ParameterIDs::granular,
                                   ParameterIDs::reverse, ParameterIDs::onOff })
                if (std::strcmp (id, s) == 0)
                    return true;

            return false;
        }

        float* find (const char* id)
        {
            struct Entry { const char* id; float* value; };
            const Entry entries[] = {
                { ParameterIDs::sync, &values.sync }, { ParameterIDs::time, &values.time },
                { ParameterIDs::mix, &values.mix }, { ParameterIDs::dual, &values.dual },
                { ParameterIDs::feedback, &values.feedback }, { ParameterIDs::reverb, &values.reverb },
                { ParameterIDs::filter, &values.filter }, { ParameterIDs::duck, &values.duck },
                { ParameterIDs::freeze, &values.freeze }, { ParameterIDs::granular, &values.granular },
                { ParameterIDs::reverse, &values.reverse },
            };

            for (const auto& e : entries)
                if (std::strcmp (e.id, id) == 0)
                    return e.value;

            return nullptr;
        }
    };
}
