#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/**
    Reading a saved state chunk: the framework's XML state chunk (magic 0x21324356, a 32-bit
    little-endian length, the UTF-8 XML text), as the processor's setStateInformation receives it.
*/
namespace StateChunk
{
    /** The chunk's XML when it is one the processor restores, else nullptr. A chunk is refused
        when its header is not the framework's, its text does not parse, its root tag is not
        `rootTag` (compared without case), or its text could make the framework's recursive XML
        reader nest deeper than a saved state ever does (deep nesting, a document type
        declaration, an unknown entity, a tag holding anything but attributes). Text content is
        dropped at every level of what it returns. Allocates; not for the audio thread. */
    std::unique_ptr<juce::XmlElement> read (const void* data, int sizeInBytes, const juce::String& rootTag);
}
