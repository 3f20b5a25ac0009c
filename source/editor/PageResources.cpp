/*
 * Serves the desk page and two embedded files out of the binary's resources: a request path is cut
 * to a bare name, matched against a fixed list of three, copied out of BinaryData and tagged with
 * a MIME type chosen by the name's ending.
 */
#include "editor/PageResources.h"

#include <BinaryData.h>

namespace jrv
{

juce::String mimeTypeFor (const juce::String& name)
{
    static const char* const types[][2] = {
        { ".html", "text/html" }, { ".js", "text/javascript" }, { ".css", "text/css" },
        { ".woff2", "font/woff2" }, { ".svg", "image/svg+xml" }, { ".png", "image/png" },
    };
    // Endings are compared case-sensitively and the first match wins; ".flac" is not listed, so
    // both audio files go out as application/octet-stream.
    for (const auto& t : types)
        if (name.endsWith (t[0]))
            return t[1];
    return "application/octet-stream";
}

std::optional<WebResource> pageResource (const juce::String& path)
{
    // Example: "/jrv_ui.html?x=1" becomes "jrv_ui.html"; a path without any "/" gives an empty
    // name and so the page.
    auto name = path.fromFirstOccurrenceOf ("/", false, false).upToFirstOccurrenceOf ("?", false, false);
    if (path == "/" || name.isEmpty())
        name = "jrv_ui.html";

    // Only these names: a request can never reach another embedded item or a file.
    const char* resource = nullptr;
    if (name == "ir_plate.flac")
        resource = "ir_plate_flac";
    else if (name == "ir_chamber.flac")
        resource = "ir_chamber_flac";
    else if (name == "jrv_ui.html")
        resource = "jrv_ui_html";
    else
        return std::nullopt;

    int size = 0;
    const char* data = BinaryData::getNamedResource (resource, size);
    if (data == nullptr)
        return std::nullopt;

    WebResource r;
    r.data.resize ((size_t) size);
    std::memcpy (r.data.data(), data, (size_t) size);
    r.mimeType = mimeTypeFor (name);
    return r;
}

} // namespace jrv
