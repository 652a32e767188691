#include "editor/WrappedRasterAudioProcessorEditor.h"

#include <cmath>

namespace
{
    constexpr int designSize = 512;                 // the panel's side, pixels
    constexpr float scalePerPixel = 0.001953125f;   // exactly 1 / 512
    constexpr int minimumSize = 256;                // ratio 0.5
    constexpr int maximumSize = 1024;               // ratio 2
    constexpr float defaultRatio = 1.0f;

    const char* const sizeRatioKey = "sizeRatio";

    /** A ratio read from a settings file that may have been edited or damaged, kept inside the
        window's limits so that the window can never open at 0 x 0 or at a giant size (limited
        in double precision, so that no huge value overflows the float it is narrowed to).
        Not a number at all: the default. */
    double usableRatio (double storedRatio)
    {
        if (std::isnan (storedRatio))
            return (double) defaultRatio;

        return juce::jlimit ((double) minimumSize / designSize, (double) maximumSize / designSize, storedRatio);
    }
}

//==============================================================================
WrappedRasterAudioProcessorEditor::WrappedRasterAudioProcessorEditor (CDelayAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      panel (p)
{
    addAndMakeVisible (panel);

    juce::PropertiesFile::Options options;
    options.applicationName          = "Brivalto";
    options.filenameSuffix           = "settings";
    options.folderName               = {};   // the framework names the folder after the application
    options.osxLibrarySubFolder      = "Application Support";
    options.commonToAllUsers         = true;
    options.ignoreCaseOfKeyNames     = false;
    options.doNotSave                = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat            = juce::PropertiesFile::storeAsXML;
    options.processLock              = nullptr;

    appProperties.setStorageParameters (options);

    if (auto* sizeConstrainer = getConstrainer())
    {
        sizeConstrainer->setFixedAspectRatio (1.0);
        sizeConstrainer->setSizeLimits (minimumSize, minimumSize, maximumSize, maximumSize);
    }

    // Read before the first resize below writes the new size back.
    float ratio = defaultRatio;

    if (auto* settings = appProperties.getCommonSettings (true))
        ratio = (float) usableRatio (settings->getDoubleValue (sizeRatioKey, (double) defaultRatio));

    setResizable (true, true);

    const int size = (int) (ratio * (float) designSize);
    setSize (size, size);
}

WrappedRasterAudioProcessorEditor::~WrappedRasterAudioProcessorEditor() = default;

//==============================================================================
void WrappedRasterAudioProcessorEditor::resized()
{
    // Only the width counts: a host forcing a non-square window gets the panel over width x width.
    const float scale = (float) getWidth() * scalePerPixel;

    panel.setTransform (juce::AffineTransform::scale (scale));
    panel.setBounds (0, 0, designSize, designSize);   // changes the panel's bounds the first time only

    // Written at every size change; the framework saves 3 s after the last one, or on close.
    if (auto* settings = appProperties.getCommonSettings (true))
        settings->setValue (sizeRatioKey, juce::var ((double) scale));
}
