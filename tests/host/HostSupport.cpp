/*
 * Finds and instantiates the plug-in through one VST3 format object kept for the whole run, then
 * gives tests small helpers for driving an instance. Parameters are set by display name through
 * host calls wrapped in a change gesture. The plug-in's own XML state is dug out of the host's
 * saved state, and getStoredValue reads values from that XML. createInstance relies on
 * findDescriptions and takes the first description it returns. pumpUntil runs the message loop in
 * short slices until a condition holds or the time runs out.
 */
#include "HostSupport.h"

namespace hostsupport
{
    namespace
    {
        // One format object for the whole run: its module cache keeps the plug-in's library
        // loaded between instances, as a DAW's does.
        juce::VST3PluginFormat& format()
        {
            // Function-local static, so it is built on the first call and the same object serves
            // every later call.
            static juce::VST3PluginFormat vst3;
            return vst3;
        }
    }

    juce::OwnedArray<juce::PluginDescription> findDescriptions()
    {
        juce::OwnedArray<juce::PluginDescription> found;
        // The path is whatever setPluginPath stored; the array stays empty when nothing loads.
        format().findAllTypesForFile (found, getPluginPath().getFullPathName());
        return found;
    }

    std::unique_ptr<juce::AudioPluginInstance> createInstance (double sampleRate, int blockSize, juce::String* error)
    {
        const auto descriptions = findDescriptions();

        if (descriptions.isEmpty())
        {
            if (error != nullptr)
                *error = "no plug-in found in " + getPluginPath().getFullPathName();

            return {};
        }

        juce::String message;
        // Only the first description is used, and the host's message is copied to error whether or
        // not creation succeeded.
        auto instance = format().createInstanceFromDescription (*descriptions[0], sampleRate, blockSize, message);

        if (error != nullptr)
            *error = message;

        return instance;
    }

    juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name)
    {
        // The name is read truncated to 64 characters, and the first match wins when two
        // parameters share a name.
        for (auto* p : instance.getParameters())
            if (p->getName (64) == name)
                return p;

        return nullptr;
    }

    void setParameter (juce::AudioPluginInstance& instance, const juce::String& name, float normalised)
    {
        auto* p = findParameter (instance, name);
        // Debug builds stop here on an unknown name; release builds just skip the call.
        jassert (p != nullptr);

        if (p != nullptr)
        {
            // The begin/end gesture around the change reproduces how host automation reports a
            // value.
            p->beginChangeGesture();
            p->setValueNotifyingHost (normalised);
            p->endChangeGesture();
        }
    }

    std::unique_ptr<juce::XmlElement> getPluginParametersXml (juce::AudioPluginInstance& instance)
    {
        // JUCE's VST3 host stores "VST3PluginState" with the component's state in base64; the
        // component state is the plug-in's own XML chunk.
        juce::MemoryBlock hostState;
        instance.getStateInformation (hostState);

        // Null when the saved state is not XML that JUCE wrote; each failed step below also
        // returns an empty pointer.
        const auto hostXml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

        if (hostXml == nullptr)
            return {};

        auto* componentElement = hostXml->getChildByName ("IComponent");

        if (componentElement == nullptr)
            return {};

        juce::MemoryBlock componentState;

        if (! componentState.fromBase64Encoding (componentElement->getAllSubText()))
            return {};

        return juce::AudioProcessor::getXmlFromBinary (componentState.getData(), (int) componentState.getSize());
    }

    std::optional<double> getStoredValue (const juce::XmlElement& parametersXml, const juce::String& id)
    {
        // The first PARAM with this id wins; a PARAM without a value attribute yields
        // getDoubleAttribute's default of 0.
        for (auto* child : parametersXml.getChildWithTagNameIterator ("PARAM"))
            if (child->getStringAttribute ("id") == id)
                return child->getDoubleAttribute ("value");

        return std::nullopt;
    }

    void pumpMessages (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    bool pumpUntil (std::function<bool()> predicate, int timeoutMilliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

        while (! predicate())
        {
            // Once past the deadline the predicate gets one last check, so a condition met during
            // the final pump still counts. With 100 ms, about five 20 ms pumps run before giving
            // up.
            if (juce::Time::getMillisecondCounter() >= end)
                return predicate();

            pumpMessages (20);
        }

        return true;
    }
}
