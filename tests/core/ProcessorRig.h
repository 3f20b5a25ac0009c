#pragma once

/*  A processor on the test's own thread: prepared, its timer stopped, parameters set by
    plain value, hand-made prints handed to the reels, and blocks run with the main output
    collected. */

#include "core/PluginProcessor.h"
#include "engine/ReelVoiceFixtures.h"

#include <vector>

namespace jrv::test
{

/** A two-second 1 kHz loop at 120 BPM: four beats, so it plays at its own speed. */
inline std::shared_ptr<const Printed> sineLoop (double amp = 0.5)
{
    return makePrint (sineWave (96000, 1000.0, amp), Device::Sampler40, 0, 120);
}

struct ProcessorRig
{
    explicit ProcessorRig (double rate = 48000, int block = 512)
        : block (block)
    {
        p.stopServiceTimer();
        p.prepareToPlay (rate, block);
        buffer.setSize (std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), block);
        midi.ensureSize (1024);
    }

    /** Sets a parameter to a plain value (a choice's index, 0/1 for switches). */
    void set (const juce::String& id, float plain)
    {
        auto* q = p.tree.getParameter (id);
        q->setValueNotifyingHost (q->convertTo0to1 (plain));
    }

    /** Puts a print where a finished print job would, for the next block to hand over. */
    void give (int reel, std::shared_ptr<const Printed> print)
    {
        auto& slot = p.slots[reel];
        const juce::SpinLock::ScopedLockType lock (slot.lock);
        slot.handover = std::move (print);
        slot.fresh = true;
    }

    /** One block of n samples (at most the prepared size) with the given MIDI. */
    void block1 (int n, const juce::MidiBuffer& events = {})
    {
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
        midi = events;
        p.processBlock (view, midi);
    }

    /** Runs `samples` in blocks of `size` (default: the prepared size) and returns the main
        output's left channel (right into *right). */
    std::vector<float> run (int samples, std::vector<float>* right = nullptr, int size = 0)
    {
        size = size > 0 ? size : block;
        std::vector<float> l ((size_t) samples), r ((size_t) samples);
        for (int at = 0; at < samples; at += size)
        {
            const int n = std::min (size, samples - at);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
            midi.clear();
            p.processBlock (view, midi);
            std::copy (view.getReadPointer (0), view.getReadPointer (0) + n, l.begin() + at);
            std::copy (view.getReadPointer (1), view.getReadPointer (1) + n, r.begin() + at);
        }
        if (right != nullptr)
            *right = std::move (r);
        return l;
    }

    JrvProcessor p;
    int block;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

} // namespace jrv::test
