#pragma once

#include "editor/WebBridge.h"

namespace jrv
{

/** Any thread. The MIME type the page's files are served with, by the name's ending. */
juce::String mimeTypeFor (const juce::String& name);

/** Any thread. The editor's resource provider: "/" and "" are the page, a query is
    ignored, and only the three embedded files exist ("jrv_ui.html", "ir_plate.flac",
    "ir_chamber.flac"); anything else is nothing. */
std::optional<WebResource> pageResource (const juce::String& path);

} // namespace jrv
