// Presets: the project (or only its settings) saved as files in the user's preset folder.
// Message thread. Loading checks the whole file before it changes anything.

#include "core/PluginProcessor.h"

#include "state/Presets.h"
#include "state/ProjectState.h"


namespace jrv
{

juce::File JrvProcessor::presetDir()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support/Orvane JRV/Presets");
}

juce::File JrvProcessor::presetFile (const juce::String& name)
{
    const auto n = presetFileName (name);
    return n.isEmpty() ? juce::File() : presetDir().getChildFile (n + ".jrvpreset");
}

bool JrvProcessor::savePreset (const juce::String& name, bool withLoops)
{
    const auto n = presetFileName (name);
    if (n.isEmpty())
        return false;

    // The name goes into the saved UI document, so a loaded preset knows what it is called.
    const auto previousName = currentPreset;
    const auto previousUiName = uiState.getProperty ("preset", juce::var());
    currentPreset = n;
    if (auto* doc = uiState.getDynamicObject())
        doc->setProperty ("preset", n);

    juce::MemoryBlock content;
    if (withLoops)
        getStateInformation (content);
    else
        content = settingsOnlyState();

    const auto folder = presetDir();
    const bool written = folder.createDirectory().wasOk()
                      && folder.getChildFile (n + ".jrvpreset").replaceWithData (content.getData(), content.getSize());
    if (! written)
    {
        currentPreset = previousName;
        if (auto* doc = uiState.getDynamicObject())
        {
            if (previousUiName.isVoid())
                doc->removeProperty ("preset");
            else
                doc->setProperty ("preset", previousUiName);
        }
    }
    return written;
}

bool JrvProcessor::loadPreset (const juce::String& name)
{
    const auto n = presetFileName (name);
    if (n.isEmpty())
        return false;
    StagedState staged;
    if (! readPresetFile (presetDir().getChildFile (n + ".jrvpreset"), formatManager, staged))
        return false;

    // A preset with loops brings the whole desk: a reel it has no audio for ends up empty
    // rather than keeping the loop that happened to be there.
    if (staged.loops)
        for (int r = 0; r < kNumReels; ++r)
            if (staged.live[r].source == nullptr)
                clearReel (r);

    // The desk's look and size belong to this computer's user, not to the preset.
    const bool hadDesign = uiState.isObject() && uiState.hasProperty ("design");
    const bool hadSkin = uiState.isObject() && uiState.hasProperty ("skin");
    const auto design = uiState.getProperty ("design", juce::var());
    const auto skin = uiState.getProperty ("skin", juce::var());
    const int width = editorW.load();

    applyState (staged);

    if (! uiState.isObject())
        uiState = juce::var (new juce::DynamicObject());
    auto* doc = uiState.getDynamicObject();
    if (hadDesign)
        doc->setProperty ("design", design);
    else
        doc->removeProperty ("design");
    if (hadSkin)
        doc->setProperty ("skin", skin);
    doc->setProperty ("preset", n);
    editorW = width;
    applyDamage();
    currentPreset = n;
    uiVersion.fetch_add (1);
    return true;
}

bool JrvProcessor::deletePreset (const juce::String& name)
{
    const auto file = presetFile (name);
    if (file == juce::File() || ! file.existsAsFile())
        return false;
    if (file.moveToTrash() && ! file.exists())
        return true;
    // Where the platform has no trash the file is removed.
    return file.deleteFile();
}

} // namespace jrv
