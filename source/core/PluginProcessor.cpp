#include "core/PluginProcessor.h"

#include "editor/PluginEditor.h"
#include "print/AudioFiles.h"

#include <BinaryData.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace jrv
{

namespace
{
bool on (float v) noexcept { return v > 0.5f; }
int truncated (float v) noexcept { return (int) v; }
int rounded (float v) noexcept { return (int) std::lround (v); }   // halves away from zero
} // namespace

bool JrvProcessor::runsAsStandalone() noexcept
{
    return juce::PluginHostType::getPluginLoadedAs() == juce::AudioProcessor::wrapperType_Standalone;
}

juce::AudioProcessor::BusesProperties JrvProcessor::makeBuses()
{
    auto buses = BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true);

    // The standalone app has one device output; the reel outputs and the sidechain only
    // make sense inside a host.
    if (! runsAsStandalone())
    {
        for (int r = 1; r <= kNumReels; ++r)
            buses = buses.withOutput ("Reel " + juce::String (r), juce::AudioChannelSet::stereo(), true);
        // The LV2 wrapper turns every bus on whatever the layout says, yet marks the ports of
        // a bus that starts disabled as optional; a host may then leave them unconnected and
        // the wrapper still copies from them. Starting the input on there keeps them required.
        const bool inputOn = juce::PluginHostType::getPluginLoadedAs() == wrapperType_LV2;
        buses = buses.withInput ("Input", juce::AudioChannelSet::stereo(), inputOn)
                     .withInput ("Sidechain", juce::AudioChannelSet::stereo(), true);
    }
    return buses;
}

JrvProcessor::JrvProcessor()
    : AudioProcessor (makeBuses()),
      tree (*this, nullptr, "JRV", createLayout())
{
    refs.bind (tree);

    // The parameter object behind each reel's bound value, in per-reel position order, so
    // bank recall and the battery can notify the host through the object.
    for (int r = 0; r < kNumReels; ++r)
        for (int p = 0; p < kNumReelParams; ++p)
            reelParamObjects[r][p] = tree.getParameter (rid (r, REEL_POSITION_SUFFIXES[p]));

    // The audio thread may switch banks from its first block on, so every plan is valid
    // before it can run.
    rebuildPlans();

    registerAudioFormats (formatManager);

    // The reverbs get these on the first service tick, reshaped to the knobs' decay.
    plateIr = readFlac (BinaryData::ir_plate_flac, (size_t) BinaryData::ir_plate_flacSize, formatManager);
    chamberIr = readFlac (BinaryData::ir_chamber_flac, (size_t) BinaryData::ir_chamber_flacSize, formatManager);

    takeThread.startThread();
    startTimer (50);
}

void JrvProcessor::MessageThreadHold::take()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->isThisTheMessageThread() || mm->currentThreadHasLockedMessageManager())
        return;
    lock = std::make_unique<juce::MessageManager::Lock>();
    // A host that holds that thread itself while it deletes the plug-in would wait for ever.
    std::atomic<bool> settled { false };
    std::thread guard ([this, &settled] {
        for (int i = 0; i < 200 && ! settled.load(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        if (! settled.load())
            lock->abort();
    });
    held = lock->tryEnter();
    settled = true;
    guard.join();
}

JrvProcessor::MessageThreadHold::~MessageThreadHold()
{
    if (held)
        lock->exit();
}

JrvProcessor::~JrvProcessor()
{
    // The LV2 wrapper runs the framework's message thread beside the host's and deletes the
    // plug-in from the host's thread: a tick of the service timer, or of the parameter tree's,
    // running there meanwhile would work on members already gone.
    messageThreadHold.take();
    stopTimer();

    for (auto& s : slots)
        s.cancel = true;
    closing = true;

    pool.removeAllJobs (true, 10000);

    {
        const juce::ScopedLock sl (takeLock);
        takeWriter.reset();
    }
    // Never a forced stop: a thread killed by force aborts the process. With no writer left
    // the thread ends as soon as it runs, which on a loaded machine can take a while.
    takeThread.stopThread (-1);
}

bool JrvProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.outputBuses.isEmpty() || layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;

    auto disabledOrStereo = [] (const juce::AudioChannelSet& set) {
        return set.isDisabled() || set == juce::AudioChannelSet::stereo();
    };

    for (const auto& set : layouts.outputBuses)
        if (! disabledOrStereo (set))
            return false;
    for (const auto& set : layouts.inputBuses)
        if (! disabledOrStereo (set))
            return false;
    return true;
}

void JrvProcessor::prepareToPlay (double rate, int samplesPerBlock)
{
    sampleRate = rate;
    const int block = juce::jmax (samplesPerBlock, kMinBlock);
    preparedBlock = block;

    engine.prepare (rate, block);
    stage.prepare (rate);
    damage.prepare (rate, 777);
    masterFilter.reset();
    for (auto& f : reelFilters)
        f.reset();

    auto size = [block] (juce::AudioBuffer<float>& b, int channels) {
        if (b.getNumChannels() != channels || b.getNumSamples() != block)
            b.setSize (channels, block);
        b.clear();
    };
    size (sendBuffer, 6);
    size (echoBuffer, 2);
    size (mainBuffer, 2);
    size (ownBuffer, 10);

    const auto captureLength = (size_t) (40.0 * rate);
    rsL.assign (captureLength, 0.0f);
    rsR.assign (captureLength, 0.0f);
    tapBufferL.assign ((size_t) block, 0.0f);
    tapBufferR.assign ((size_t) block, 0.0f);

    // Parameters already on when playback is prepared must not count as edges.
    for (int r = 0; r < kNumReels; ++r)
    {
        prevRsGo[r] = on (refs.r (r, rp::rs_go));
        prevOn[r] = on (refs.r (r, rp::on));
    }
    prevRun = on (refs.g (gp::run));
    prevPause = on (refs.g (gp::pause));

    // The convolutions are called with at most their head size at a time: their per-call
    // transforms are sized by the prepared block, so a short block keeps them cheap.
    verbBlock = juce::jmin (block, 512);
    chamberVerb.prepare (rate, verbBlock);
    plateVerb.prepare (rate, verbBlock);

    lastPlateDecay = lastChamberSize = -1;
    lastPlateCut = -1;

    // What a save and the timer read until the first block publishes its own: the engine as
    // it stands, in the play mode the parameters ask for (its reel buttons depend on it).
    {
        GlobalParams modeOnly;
        modeOnly.mode = truncated (refs.g (gp::mode));
        engine.applyMode (modeOnly);
    }
    for (int r = 0; r < kNumReels; ++r)
    {
        armedOut[r] = engine.armed[r];
        reelOnOut[r] = engine.reelOn (r);
        armTakenAudio[r] = armAsked[r].load();
        armTaken[r] = armTakenAudio[r];
        onSeenOut[r] = prevOn[r];
    }
    runningOut = engine.playing || engine.paused;
    pausedOut = engine.paused;
    runSeenOut = prevRun;
    pauseSeenOut = prevPause;
    prepared = true;

    timerCallback();

    // Preparing again takes the impulse responses the tick just queued synchronously, so
    // the reverbs play them from the first block instead of fading in from a dry copy of
    // their input while the loader thread catches up. The plate is staggered by half a long
    // partition so the two reverbs' heaviest calls fall in different blocks.
    chamberVerb.prepare (rate, verbBlock);
    plateVerb.prepare (rate, verbBlock, true);
    chamberIdle = plateIdle = 1e12;
}

void JrvProcessor::drainEvents() noexcept
{
    const auto scope = eventFifo.read (eventFifo.getNumReady());
    auto take = [this] (int start, int count) {
        for (int i = 0; i < count; ++i)
            apply (events[start + i]);
    };
    take (scope.startIndex1, scope.blockSize1);
    take (scope.startIndex2, scope.blockSize2);
}

void JrvProcessor::apply (const Ev& e) noexcept
{
    // Reel-indexed commands from the page may carry any number; the engine ignores bad reels,
    // but the armed flags are indexed here, so check.
    const bool reelOk = e.a >= 0 && e.a < kNumReels;
    switch (e.type)
    {
        case 1: engine.pressReel (e.a); break;
        case 2: engine.keyDown (e.a); break;
        case 3: engine.keyUp (e.a); break;
        case 4: engine.play(); break;
        case 5: engine.stop(); break;
        case 6: engine.pause(); break;
        case 8:
            if (reelOk)
            {
                engine.armed[e.a] = (e.b & 1) != 0;
                armTakenAudio[e.a] = e.b >> 1;
            }
            break;
        case 9: engine.sliceNote (e.a, e.b, true); break;
        case 10: engine.sliceNote (e.a, e.b, false); break;
        default: break;
    }
}

bool JrvProcessor::command (int type, int a, int b)
{
    const auto scope = eventFifo.write (1);
    if (scope.blockSize1 > 0)
        events[scope.startIndex1] = { type, a, b };
    else if (scope.blockSize2 > 0)
        events[scope.startIndex2] = { type, a, b };
    else
        return false;
    return true;
}

void JrvProcessor::freshBattery (int reel)
{
    if (reel < 0 || reel >= kNumReels)
        return;

    battery[reel] = 1.0f;

    auto* power = reelParamObjects[reel][rp::power];
    if (power->getValue() < 0.5f)
        power->setValueNotifyingHost (1.0f);
}

void JrvProcessor::buildReelParams (ReelParams* out) const noexcept
{
    const bool fromBank = bankValuesActive.load();

    for (int r = 0; r < kNumReels; ++r)
    {
        float v[kNumReelParams];
        for (int p = 0; p < kNumReelParams; ++p)
            v[p] = fromBank ? ParamRefs::finiteOr (bankValues[r][p], refs.reelDefault[r][p]) : refs.r (r, p);

        ReelParams& o = out[r];
        o.dir = truncated (v[rp::dir]);
        o.pitch = on (v[rp::pitch]);
        o.speed = v[rp::speed];
        o.sync = on (v[rp::sync]);
        o.lbpm = v[rp::lbpm];
        if (on (v[rp::tcustom]))
        {
            o.tstart = v[rp::tstart];
            o.tstop = v[rp::tstop];
            o.tcurve = truncated (v[rp::tcurve]);
        }
        o.fader = v[rp::fader];
        o.pan = v[rp::pan];
        o.send1 = v[rp::send1];
        o.send2 = v[rp::send2];
        o.send3 = v[rp::send3];
        o.insA = rounded (v[rp::insA]);
        o.insB = rounded (v[rp::insB]);
        o.insA_amt = v[rp::insA_amt];
        o.insB_amt = v[rp::insB_amt];
        o.ceil = v[rp::ceil];
        o.out = rounded (v[rp::out]);
        o.mono = on (v[rp::mono]);
        o.mute = on (v[rp::mute]);
        o.solo = on (v[rp::solo]);
        o.eng = truncated (v[rp::eng]);
        o.e_busy = v[rp::e_busy];
        o.e_prob = v[rp::e_prob];
        o.e_hum = v[rp::e_hum];
        o.e_depth = v[rp::e_depth];
        o.e_fade = v[rp::e_fade];
        o.e_grid = truncated (v[rp::e_grid]);
        o.e_bal = v[rp::e_bal];
        o.e_push = v[rp::e_push];
        o.rep = truncated (v[rp::rep]);
        o.chop = truncated (v[rp::chop]);
        o.csens = v[rp::csens];
        o.shuffle = v[rp::shuffle];
        o.shufrev = v[rp::shufrev];
        o.rpt = on (v[rp::rpt]);
        o.rdiv = truncated (v[rp::rdiv]);
        o.rdecay = v[rp::rdecay];
        o.rpitch = v[rp::rpitch];
        o.skeys = truncated (v[rp::skeys]);
        o.squant = truncated (v[rp::squant]);
    }
}

void JrvProcessor::buildGlobalParams (GlobalParams& o) const noexcept
{
    o.bpm = refs.g (gp::bpm);
    o.hostClock = on (refs.g (gp::clock));
    o.mode = truncated (refs.g (gp::mode));
    o.room = refs.g (gp::room);
    o.lfo1_rate = refs.g (gp::lfo1_rate);
    o.lfo2_rate = refs.g (gp::lfo2_rate);
    o.lfo1_shape = refs.g (gp::lfo1_shape);
    o.lfo2_shape = refs.g (gp::lfo2_shape);
    o.rnd_rate = refs.g (gp::rnd_rate);
    o.rnd_wander = refs.g (gp::rnd_wander);
    o.velocity = lastVelocity;
    o.modWheel = modWheel;
    o.gate = heldNotes > 0 ? 1.0 : 0.0;
    o.sidechain = sidechainEnv;
    o.perf_stop = on (refs.g (gp::perf_stop));
    o.perf_half = on (refs.g (gp::perf_half));
    o.perf_rev = on (refs.g (gp::perf_rev));
    o.perf_throw = on (refs.g (gp::perf_throw));
    o.echo.ips = on (refs.g (gp::echo_ips)) ? 3.75 : 7.5;
    o.echo.vari = refs.g (gp::echo_vari);
    o.echo.feedback = refs.g (gp::echo_fb);
    o.echo.wobble = refs.g (gp::echo_wobble);
}

HostTime JrvProcessor::readHostTime() const noexcept
{
    HostTime t;
    if (auto* head = getPlayHead())
    {
        if (const auto pos = head->getPosition())
        {
            t.valid = true;
            t.playing = pos->getIsPlaying();
            // A tempo or position the host gives as NaN or infinity is replaced by the last
            // good tempo and by where our own clock has carried the last good position.
            if (const auto bpm = pos->getBpm())
            {
                if (std::isfinite (*bpm) && *bpm > 0)
                    lastHostBpm = *bpm;
                t.bpm = lastHostBpm;
            }
            if (const auto ppq = pos->getPpqPosition())
                t.ppq = std::isfinite (*ppq) ? *ppq : engine.beatPos;
        }
    }
    return t;
}

juce::AudioProcessorEditor* JrvProcessor::createEditor()
{
    return new JrvEditor (*this);
}

juce::AudioBuffer<float> readFlac (const void* data, size_t size, juce::AudioFormatManager& formats)
{
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        // A reader owns its stream, so each attempt starts from a fresh one at position 0.
        auto* stream = new juce::MemoryInputStream (data, size, false);
        std::unique_ptr<juce::AudioFormatReader> reader (formats.getKnownFormat (i)->createReaderFor (stream, true));
        if (reader == nullptr)
            continue;

        juce::AudioBuffer<float> out ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&out, 0, (int) reader->lengthInSamples, 0, true, true);
        return out;
    }
    return {};
}

} // namespace jrv
