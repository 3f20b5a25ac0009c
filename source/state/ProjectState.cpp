#include "state/ProjectState.h"

#include "print/AudioFiles.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace jrv
{

namespace
{
// Reads the block front to back; every read checks what remains first, so a length or count
// in the block can never make it read, or allocate, past the end.
struct ByteReader
{
    const juce::uint8* data;
    size_t size;
    size_t pos = 0;

    size_t remaining() const noexcept { return size - pos; }

    bool cString (const char*& start, size_t& length) noexcept
    {
        const void* zero = std::memchr (data + pos, 0, remaining());
        if (zero == nullptr)
            return false;
        start = reinterpret_cast<const char*> (data + pos);
        length = (size_t) (static_cast<const juce::uint8*> (zero) - (data + pos));
        pos += length + 1;
        return true;
    }

    bool int64 (juce::int64& v) noexcept
    {
        if (remaining() < 8)
            return false;
        v = (juce::int64) juce::ByteOrder::littleEndianInt64 (data + pos);
        pos += 8;
        return true;
    }

    bool int32 (int& v) noexcept
    {
        if (remaining() < 4)
            return false;
        v = (int) juce::ByteOrder::littleEndianInt (data + pos);
        pos += 4;
        return true;
    }
};

bool readAudio (ByteReader& in, const juce::AudioFormatManager& formats, StagedState::Audio& out)
{
    juce::int64 length = 0;
    if (! in.int64 (length) || length < 0 || (juce::uint64) length > (juce::uint64) in.remaining())
        return false;

    out = {};
    if (length == 0)
        return true;

    const auto* bytes = in.data + in.pos;
    in.pos += (size_t) length;

    double rate = 0;
    auto source = decodeAudio (formats, bytes, (size_t) length, rate);
    if (source == nullptr || ! (rate > 0.0) || ! std::isfinite (rate))
        return false;
    out.source = std::move (source);
    out.rate = rate;
    return true;
}

// The JSON documents a block carries; each is parsed later by a recursive parser.
bool jsonInside (const juce::XmlElement& root)
{
    if (! jsonDepthWithin (root.getStringAttribute ("ui"), kMaxJsonDepth))
        return false;
    for (auto* banks : root.getChildWithTagNameIterator ("BANKS"))
        for (auto* bank : banks->getChildWithTagNameIterator ("BANK"))
            if (! jsonDepthWithin (bank->getStringAttribute ("cables"), kMaxJsonDepth))
                return false;
    return true;
}
} // namespace

bool readStateBlock (const void* data, size_t size, const juce::AudioFormatManager& formats, StagedState& out)
{
    out = {};
    if (data == nullptr || size == 0)
        return false;

    ByteReader in { static_cast<const juce::uint8*> (data), size };

    const char* text = nullptr;
    size_t length = 0;
    if (! in.cString (text, length) || length != 4 || std::memcmp (text, "JRV1", 4) != 0)
        return false;

    if (! in.cString (text, length) || length > 0x7fffffff
        || ! juce::CharPointer_UTF8::isValidString (text, (int) length)
        || ! xmlReadable (text, length, kMaxXmlDepth))
        return false;

    juce::XmlDocument parser (juce::String::fromUTF8 (text, (int) length));
    out.doc = parser.getDocumentElement();
    if (out.doc == nullptr || ! out.doc->hasTagName ("JRV") || ! jsonInside (*out.doc))
        return false;
    out.loops = out.doc->getStringAttribute ("loops") != "0";

    for (auto& live : out.live)
        if (! readAudio (in, formats, live))
            return false;

    if (out.loops)
    {
        int count = 0;
        if (! in.int32 (count))
            return false;
        count = juce::jlimit (0, kMaxExtraSources, count);
        out.extras.resize ((size_t) count);
        for (auto& extra : out.extras)
            if (! readAudio (in, formats, extra))
                return false;
    }

    // Audio left over means a count or a length was damaged: the records no longer line up
    // with what the document refers to. Zero padding (which a host might add) is harmless.
    for (size_t i = in.pos; i < in.size; ++i)
        if (in.data[i] != 0)
            return false;
    return true;
}

juce::MemoryBlock encodeSourceFlac (const Stereo& source, double rate)
{
    juce::MemoryBlock bytes;
    if (! (rate > 0.0) || ! std::isfinite (rate))
        return bytes;

    auto stream = std::make_unique<juce::MemoryOutputStream> (bytes, false);
    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (stream.get(), rate, 2, 24, {}, 0));
    if (writer == nullptr)
        return {};
    stream.release();   // the writer owns it now

    // The reader gives back k / 2^23 for a 24-bit sample k, exactly; quantising on that same
    // grid (rather than the writer's own float path, which rounds against 2^31 - 1 and drifts
    // by one step above half scale) makes a saved, loaded and saved again project bit-identical.
    constexpr int blockFrames = 65536;
    const size_t frames = std::min (source.left.size(), source.right.size());
    std::vector<int> left ((size_t) std::min (frames, (size_t) blockFrames)), right (left.size());
    auto quantise = [] (double x) {
        const float f = std::isfinite (x) ? (float) x : 0.0f;
        const double k = std::round ((double) f * 8388608.0);
        const auto clamped = (juce::int32) juce::jlimit (-8388608.0, 8388607.0, k);
        return (int) ((juce::uint32) clamped << 8);
    };

    for (size_t at = 0; at < frames; at += blockFrames)
    {
        const size_t n = std::min ((size_t) blockFrames, frames - at);
        for (size_t i = 0; i < n; ++i)
        {
            left[i] = quantise (source.left[at + i]);
            right[i] = quantise (source.right[at + i]);
        }
        const int* channels[] = { left.data(), right.data(), nullptr };
        if (! writer->write (channels, (int) n))
            return {};
    }
    writer.reset();   // finishes the stream and writes its header
    return bytes;
}

juce::MemoryBlock FlacCache::get (const std::shared_ptr<Stereo>& source, double rate)
{
    if (source == nullptr)
        return {};

    const juce::ScopedLock sl (lock);
    for (auto& e : entries)
    {
        // The live pointer and the weak one must agree: a new source can reuse the address of
        // one that is gone.
        if (e.identity == source.get() && e.rate == rate && e.source.lock() == source)
        {
            e.used = true;
            return e.flac;
        }
    }
    entries.push_back ({ source, source.get(), rate, encodeSourceFlac (*source, rate), true });
    return entries.back().flac;
}

void FlacCache::prune()
{
    const juce::ScopedLock sl (lock);
    entries.erase (std::remove_if (entries.begin(), entries.end(),
                                   [] (const Entry& e) { return ! e.used || e.source.expired(); }),
                   entries.end());
    for (auto& e : entries)
        e.used = false;
}

juce::String shortestFloat (float v)
{
    char buffer[64];
    const auto r = std::to_chars (buffer, buffer + sizeof (buffer), v, std::chars_format::fixed);
    if (r.ec != std::errc())
        return juce::String (v);
    return juce::String (buffer, (size_t) (r.ptr - buffer));
}

bool jsonDepthWithin (const juce::String& json, int limit)
{
    int depth = 0;
    juce::juce_wchar quote = 0;
    for (auto p = json.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (quote != 0)
        {
            if (c == '\\')
            {
                if (p.isEmpty())
                    break;
                ++p;
            }
            else if (c == quote)
            {
                quote = 0;
            }
        }
        else if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > limit)
                return false;
        }
        else if (c == ']' || c == '}')
        {
            --depth;
        }
    }
    return true;
}

bool xmlReadable (const char* s, size_t n, int limit)
{
    auto at = [s, n] (size_t i, const char* literal) {
        const size_t len = std::strlen (literal);
        return i + len <= n && std::memcmp (s + i, literal, len) == 0;
    };
    auto after = [s, n] (size_t from, const char* literal) {
        const size_t len = std::strlen (literal);
        for (size_t k = from; k + len <= n; ++k)
            if (std::memcmp (s + k, literal, len) == 0)
                return k + len;
        return n;
    };

    // Only the declaration at the very start may be a processing instruction: the framework's
    // reader loops forever on one inside an element that text follows, and no text we write
    // holds another (a '<' in a value is written as an entity).
    for (size_t k = 1; k + 1 < n; ++k)
        if (s[k] == '<' && s[k + 1] == '?')
            return false;

    int depth = 0;
    size_t i = 0;
    while (i < n)
    {
        if (s[i] != '<')
        {
            ++i;
            continue;
        }
        if (at (i, "<!--"))
        {
            i = after (i + 4, "-->");
            continue;
        }
        if (at (i, "<![CDATA["))
        {
            i = after (i + 9, "]]>");
            continue;
        }
        if (at (i, "<?"))
        {
            i = after (i + 2, "?>");
            continue;
        }
        if (at (i, "<!"))
        {
            i = after (i + 2, ">");
            continue;
        }

        const bool closing = at (i, "</");
        size_t k = i + 1;
        char quote = 0;
        for (; k < n; ++k)
        {
            const char c = s[k];
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
            {
                quote = c;
            }
            else if (c == '>')
            {
                break;
            }
        }
        if (k >= n)
            return true;   // an unterminated tag: the parser refuses the document anyway

        // Counted conservatively: anything that is not a closing or self-closing tag opens one.
        if (closing)
            --depth;
        else if (s[k - 1] != '/' && ++depth > limit)
            return false;
        i = k + 1;
    }
    return true;
}

void writeAudioRecord (juce::OutputStream& out, const juce::MemoryBlock& flac)
{
    out.writeInt64 ((juce::int64) flac.getSize());
    if (flac.getSize() > 0)
        out.write (flac.getData(), flac.getSize());
}

void writeStateMagic (juce::OutputStream& out)
{
    out.write ("JRV1", 5);   // with its 0 byte
}

void writeStateDocument (juce::OutputStream& out, const juce::XmlElement& doc)
{
    const auto text = doc.toString();
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
}

} // namespace jrv
