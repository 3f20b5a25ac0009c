#pragma once

/*  The project state block: the whole project in one byte stream that hosts save with their
    sessions and that preset files reuse. Little-endian where binary:
        "JRV1" and a 0 byte
        the XML document (UTF-8) and a 0 byte
        five audio records, live reels 0-4
        int32 count N of extra sources, then N audio records (only when the document has loops)
    An audio record is an int64 byte length L and L bytes of a FLAC stream (2 channels, 24 bits,
    the source's own rate); L = 0 means no audio.
    Reading is split in two: the whole block is read and checked first (every length against
    what remains, every audio record decoded), and only a block that passes is applied, so a
    damaged or forged block changes nothing. */

#include "print/Dsp.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace jrv
{

/** Live reels, each with one audio record. */
constexpr int kStateReels = 5;
/** Most extra sources (bank audio no live reel holds) a block carries. */
constexpr int kMaxExtraSources = 64;
/** Deepest element nesting a state document may have; ours is four deep. */
constexpr int kMaxXmlDepth = 32;
/** Deepest nesting of the JSON documents inside it (the page's UI document, cable lists). */
constexpr int kMaxJsonDepth = 256;

/** A block read and checked in full; nothing of it has been applied yet. */
struct StagedState
{
    struct Audio
    {
        std::shared_ptr<Stereo> source;   // null: the record was empty
        double rate = 48000;
    };

    std::unique_ptr<juce::XmlElement> doc;
    bool loops = true;                    // false for a settings-only preset
    Audio live[kStateReels];
    std::vector<Audio> extras;            // only read when `loops`
};

/** Any thread. Reads a whole block. False when the magic is wrong, the document is missing,
    unterminated, not UTF-8, not XML with a root "JRV", nested deeper than the limits, or when
    a length or count claims more bytes than remain, an audio record does not decode, or
    anything but zero bytes follows the last record. */
bool readStateBlock (const void* data, size_t size, const juce::AudioFormatManager& formats,
                     StagedState& out);

/** Any thread. The source as a FLAC stream: 2 channels, 24 bits, at the source's own rate,
    written in blocks of at most 65536 frames. Samples are quantised so that decoding the stream
    and encoding it again gives the same bytes. Empty when the rate cannot be encoded. */
juce::MemoryBlock encodeSourceFlac (const Stereo& source, double rate);

/** The FLAC records of the sources a project saved last, kept while those sources live: hosts
    ask for the state often (some on every change, for undo), and unchanged audio need not be
    encoded again. Any thread; calls are serialised. */
class FlacCache
{
public:
    /** The record for this source at this rate, encoded now if it is not kept. Entries whose
        source is gone, or that this call did not ask for since the last prune, are dropped by prune. */
    juce::MemoryBlock get (const std::shared_ptr<Stereo>& source, double rate);

    /** Forgets every entry not asked for since the last prune (the audio a project no longer holds). */
    void prune();

private:
    struct Entry
    {
        std::weak_ptr<Stereo> source;
        const Stereo* identity = nullptr;
        double rate = 0;
        juce::MemoryBlock flac;
        bool used = false;
    };
    std::vector<Entry> entries;
    juce::CriticalSection lock;
};

/** Any thread. The shortest decimal text that reads back as exactly this float ("0.1", "1"). */
juce::String shortestFloat (float v);

/** Any thread. Whether JSON text nests arrays and objects no deeper than `limit` (strings and
    their escapes are skipped), so a parser that recurses per level cannot run out of stack. */
bool jsonDepthWithin (const juce::String& json, int limit);

/** Any thread. Whether XML text is safe to hand to the framework's reader: it nests elements
    no deeper than `limit` (quoted attribute values, comments and CDATA are skipped), and holds
    no processing instruction but a declaration at its very start, because the reader loops
    forever on one inside an element that text follows. */
bool xmlReadable (const char* text, size_t length, int limit);

/** Any thread. Appends an audio record (int64 length, then the bytes) to a stream. */
void writeAudioRecord (juce::OutputStream& out, const juce::MemoryBlock& flac);

/** Any thread. The block's magic, written before the document. */
void writeStateMagic (juce::OutputStream& out);

/** Any thread. A document as the block holds it: the framework's default XML text and a 0 byte. */
void writeStateDocument (juce::OutputStream& out, const juce::XmlElement& doc);

} // namespace jrv
