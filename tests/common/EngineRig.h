#pragma once

#include "engine/DelayEngine.h"
#include "processor/ParameterIDs.h"

#include <gtest/gtest.h>

#include <atomic>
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
        parameter tree would hold (continuous controls on their 0.01 grid, switches as sent). */
    template <class Engine = CDelayEngine>
    class EngineRig
    {
    public:
        explicit EngineRig (double sampleRate = 48000.0, int blockSize = 512, int channelCount = 2)
            : engine (std::make_unique<Engine>()), channels (channelCount)
        {
            values.onOff = &onOff;

            // The plug-in's defaults, as the parameter tree holds them after construction.
            set (ParameterIDs::sync, 1.0f);
            set (ParameterIDs::time, 0.6f);
            set (ParameterIDs::mix, 0.48f);
            set (ParameterIDs::dual, 0.75f);
            set (ParameterIDs::feedback, 0.6f);
            set (ParameterIDs::reverb, 0.25f);
            set (ParameterIDs::filter, 0.2f);
            set (ParameterIDs::duck, 0.75f);
            set (ParameterIDs::freeze, 0.0f);
            set (ParameterIDs::granular, 1.0f);
            set (ParameterIDs::reverse, 0.0f);
            set (ParameterIDs::onOff, 1.0f);

            engine->prepare (sampleRate, blockSize);
        }

        /** Sets a parameter as the host does (normalised 0..1). */
        void set (const char* id, float normalised)
        {
            if (float* value = find (id))
                *value = isSwitch (id) ? normalised : snapped (normalised);
            else if (std::strcmp (id, ParameterIDs::onOff) == 0)
                onOff.store (normalised);
            else
                ADD_FAILURE() << "no parameter " << id;
        }

        /** A parameter's value as the engine reads it. */
        float get (const char* id) const
        {
            if (std::strcmp (id, ParameterIDs::onOff) == 0)
                return onOff.load();

            return *const_cast<EngineRig*> (this)->find (id);
        }

        /** The engine's tempo for the next blocks: the host's, or none (120 BPM). */
        void setTempo (std::optional<double> hostBpm)
        {
            bpm = hostBpm.has_value() ? (float) *hostBpm : 120.0f;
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
        /** A continuous control's value on the parameters' grid, as JUCE's float parameter keeps
            it: clamped to 0..1, then snapped to the nearest 0.01 step in single precision. */
        static float snapped (float normalised)
        {
            const juce::NormalisableRange<float> range (0.0f, 1.0f, 0.01f);
            return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised)));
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
