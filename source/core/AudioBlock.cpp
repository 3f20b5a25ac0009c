// The audio callback: parameters, MIDI, the host transport and the page's commands become
// engine calls; the engine runs in chunks; bank switches land on their sample with short
// fades; the desk adds its echo and reverbs, the master level and meters; the block feeds
// the reels' own outputs, the resample capture and the take. Audio thread only.
#include "core/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace jrv
{

namespace
{
bool on (float v) noexcept { return v > 0.5f; }
int truncated (float v) noexcept { return (int) v; }

// Seconds of running per full battery, by device.
constexpr double kBatteryLife[6] { 900, 480, 720, 720, 600, 720 };
// The plate's bass cut in dB, by the "plate_lf" choice.
constexpr double kPlateCutDb[4] { 0, -4, -10, -16 };
// Resample lengths in bars, by the "rs_bars" choice.
constexpr int kResampleBars[4] { 1, 2, 4, 8 };
// The bank switch grid in beats, by the "bank_quant" choice.
constexpr double kBankGrid[5] { 0, 1, 4, 8, 16 };

// A reverb's input counts as silent below this level (about -140 dBFS).
constexpr float kVerbSilence = 1e-7f;
} // namespace

void JrvProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();

    measureSidechain (buffer);

    // Input audio never reaches the output: every channel starts silent.
    if (! buffer.hasBeenCleared())
        buffer.clear();

    takeCables();

    if (! prepared)
        return;

    handOverPrints();

    {
        GlobalParams modeOnly;
        modeOnly.mode = truncated (refs.g (gp::mode));
        engine.applyMode (modeOnly);
    }

    drainEvents();

    if (orderPending.exchange (false))
        std::copy (std::begin (pendingOrder), std::end (pendingOrder), std::begin (engine.order));

    followTransportSwitches();
    readMidi (midi);

    HostTime host = readHostTime();

    GlobalParams global;
    buildGlobalParams (global);
    ReelParams reels[kNumReels];
    buildReelParams (reels);
    drainBatteries (reels, n, true);

    // Desk values, read once for the whole block.
    const float masterDb = refs.g (gp::master);
    const float masterGain = masterDb <= -60.0f ? 0.0f : std::pow (10.0f, masterDb / 20.0f);
    const double retChamber = refs.g (gp::ret_chamber);
    const double retPlate = refs.g (gp::ret_plate);
    const double retEcho = refs.g (gp::ret_echo);
    const float echoToChamber = refs.g (gp::echo_to_chamber);
    const double deskFilter = refs.g (gp::perf_filter);
    const double printDrive = refs.g (gp::print_drive);
    const double damageDent = damageAmount[0].load(), damageBurn = damageAmount[1].load();
    const double damageSmoke = damageAmount[2].load(), damageSpill = damageAmount[3].load();
    const int plateLf = juce::jlimit (0, 3, truncated (refs.g (gp::plate_lf)));
    if (plateLf != lastPlateCut)
    {
        const auto designed = peakEQ (80.0, 0.7, kPlateCutDb[plateLf], sampleRate);
        plateCut.b0 = designed.b0; plateCut.b1 = designed.b1; plateCut.b2 = designed.b2;
        plateCut.a1 = designed.a1; plateCut.a2 = designed.a2;   // the state runs on
        lastPlateCut = plateLf;
    }

    // The clock: the host's tempo and position when it drives the transport.
    const bool hostClock = global.hostClock;
    double tempo = global.bpm;
    if (hostClock && host.valid && host.bpm > 0)
        tempo = host.bpm;
    const bool running = engine.playing || (host.valid && host.playing);
    const double beat = (host.valid && host.playing && hostClock) ? host.ppq : engine.beatPos;

    armResample (tempo);
    int capture = captureStart (running, beat, tempo, n);

    const BankSwitch sw = decideBankSwitch (running, beat, tempo, n);
    bool switchPending = sw.target >= 0 && sw.position < n;

    // Per reel: how many channels its own output bus has in this buffer, and where.
    int ownFirst[kNumReels] {};
    for (int r = 0; r < kNumReels; ++r)
    {
        engine.ownChannels[r] = 0;
        if (auto* bus = getBus (false, r + 1))
        {
            if (bus->isEnabled())
            {
                const int first = bus->getChannelIndexInProcessBlockBuffer (0);
                const int channels = std::min ({ 2, bus->getNumberOfChannels(), buffer.getNumChannels() - first });
                if (channels > 0)
                {
                    engine.ownChannels[r] = channels;
                    ownFirst[r] = first;
                }
            }
        }
        engine.ownBuf[r][0] = ownBuffer.getWritePointer (2 * r);
        engine.ownBuf[r][1] = ownBuffer.getWritePointer (2 * r + 1);
    }

    float* sendL[3] { sendBuffer.getWritePointer (0), sendBuffer.getWritePointer (2), sendBuffer.getWritePointer (4) };
    float* sendR[3] { sendBuffer.getWritePointer (1), sendBuffer.getWritePointer (3), sendBuffer.getWritePointer (5) };
    float* mainL = mainBuffer.getWritePointer (0);
    float* mainR = mainBuffer.getWritePointer (1);
    float* echoL = echoBuffer.getWritePointer (0);
    float* echoR = echoBuffer.getWritePointer (1);
    float* outL = buffer.getNumChannels() > 0 ? buffer.getWritePointer (0) : nullptr;
    float* outR = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : outL;

    const double meterCoeff = std::exp (-1.0 / (sampleRate * 0.1));

    for (int c = 0; c < n;)
    {
        int m = std::min (preparedBlock, n - c);
        if (switchPending && sw.position > c)
            m = (int) std::min<juce::int64> (m, sw.position - c);

        if (switchPending && c >= sw.position)
        {
            switchBank (sw.target, reels, tempo, n);
            switchPending = false;
        }

        // The resample tap: a reel's post-fader signal, or the desk output.
        const int rs = rsState.load();
        bool fromTap = false;
        engine.tapReel = -1;
        if (rs == 1 || rs == 2)
        {
            const int tapped = liveTapSource[juce::jlimit (0, kNumReels - 1, rsReel.load())];
            engine.tapReel = tapped;
            if (tapped >= 0)
            {
                std::fill (tapBufferL.begin(), tapBufferL.end(), 0.0f);
                std::fill (tapBufferR.begin(), tapBufferR.end(), 0.0f);
                engine.tapL = tapBufferL.data();
                engine.tapR = tapBufferR.data();
                fromTap = true;
            }
        }

        engine.process (mainL, mainR, sendL, sendR, m, reels, global, host);

        applyBankFades (sw, switchPending, c, m);

        for (int r = 0; r < kNumReels; ++r)
        {
            const int channels = engine.ownChannels[r];
            if (channels > 0 && engine.ownOut[r])
                reelFilters[r].process (engine.ownBuf[r][0], engine.ownBuf[r][1], m, deskFilter, sampleRate);
            for (int ch = 0; ch < channels; ++ch)
            {
                float* dest = buffer.getWritePointer (ownFirst[r] + ch, c);
                if (engine.ownOut[r])
                    std::copy (engine.ownBuf[r][ch], engine.ownBuf[r][ch] + m, dest);
                else
                    std::fill (dest, dest + m, 0.0f);
            }
        }

        if (host.valid && host.playing)
            host.ppq += m / sampleRate * host.bpm / 60.0;

        engine.echo.process (sendL[2], sendR[2], echoL, echoR, m, global.echo);

        // Both reverbs are fed mono: the chamber also takes part of the echo return.
        const bool cutPlate = lastPlateCut >= 1;
        for (int i = 0; i < m; ++i)
        {
            // A convolution keeps whatever it is fed for seconds, so a non-finite sample from
            // anywhere upstream would ring on as noise: it goes in as silence instead.
            float chamber = 0.5f * (sendL[0][i] + sendR[0][i]) + 0.5f * echoToChamber * (echoL[i] + echoR[i]);
            if (! std::isfinite (chamber))
                chamber = 0.0f;
            sendL[0][i] = sendR[0][i] = chamber;
            float plate = 0.5f * (sendL[1][i] + sendR[1][i]);
            if (! std::isfinite (plate))
                plate = 0.0f;
            if (cutPlate)
                plate = (float) plateCut.process (plate);
            sendL[1][i] = sendR[1][i] = plate;
        }

        runReverbs (m);

        // The desk sum with the returns, modulated by the cables.
        const auto& mb = engine.modBus;
        const float chamberGain = (float) juce::jlimit (0.0, 1.5, retChamber + mb.verb[0]);
        const float plateGain = (float) juce::jlimit (0.0, 1.5, retPlate + mb.verb[1]);
        const float echoGain = (float) std::max (juce::jlimit (0.0, 1.5, retEcho + mb.verb[2]), 0.8 * engine.throwAmt);

        if (outL != nullptr)
        {
            float* L = outL + c;
            float* R = outR + c;
            for (int i = 0; i < m; ++i)
            {
                L[i] = mainL[i] + chamberGain * sendL[0][i] + plateGain * sendL[1][i] + echoGain * echoL[i];
                R[i] = mainR[i] + chamberGain * sendR[0][i] + plateGain * sendR[1][i] + echoGain * echoR[i];
            }

            // The desk stages: filter, the print's tape pass, the hidden damage.
            masterFilter.process (L, R, m, deskFilter, sampleRate);
            stage.process (L, R, m, printDrive + mb.drive);
            damage.process (L, R, m, damageDent, damageBurn, damageSmoke, damageSpill);

            // Master level, then the meters see what leaves the desk.
            float peakChunkL = 0, peakChunkR = 0;
            double powerL = meterPowerL, powerR = meterPowerR;
            for (int i = 0; i < m; ++i)
            {
                const float l = L[i] * masterGain;
                const float r = R[i] * masterGain;
                L[i] = l;
                R[i] = r;
                peakChunkL = std::max (peakChunkL, std::abs (l));
                peakChunkR = std::max (peakChunkR, std::abs (r));
                powerL = meterCoeff * powerL + (1.0 - meterCoeff) * (double) l * l;
                powerR = meterCoeff * powerR + (1.0 - meterCoeff) * (double) r * r;
            }
            // A bad sample must not freeze the meters.
            meterPowerL = std::isfinite (powerL) ? powerL : 0.0;
            meterPowerR = std::isfinite (powerR) ? powerR : 0.0;
            peakL = std::max (peakChunkL, 0.9f * peakL);
            peakR = std::max (peakChunkR, 0.9f * peakR);
            rmsL = (float) std::sqrt (meterPowerL);
            rmsR = (float) std::sqrt (meterPowerR);
        }

        if (capture >= 0 && capture < c + m && rsState.load() == 2)
            captureChunk (std::max (capture - c, 0), c, m, buffer, fromTap);

        c += m;
    }

    feedTake (buffer);
    publish (host);
}

//==============================================================================
void JrvProcessor::measureSidechain (juce::AudioBuffer<float>& buffer) noexcept
{
    const int inputs = getBusCount (true);
    auto* bus = inputs > 0 ? getBus (true, inputs - 1) : nullptr;
    const int n = buffer.getNumSamples();

    if (bus == nullptr || ! bus->isEnabled() || bus->getNumberOfChannels() == 0)
    {
        sidechainEnv = 0;
        return;
    }

    const int first = bus->getChannelIndexInProcessBlockBuffer (0);
    double level = 0;
    for (int ch = 0; ch < bus->getNumberOfChannels(); ++ch)
    {
        if (first + ch >= buffer.getNumChannels() || n <= 0)
            break;
        const float* x = buffer.getReadPointer (first + ch);
        double sum = 0;
        for (int i = 0; i < n; ++i)
            sum += (double) x[i] * x[i];
        level = std::max (level, std::sqrt (sum / n));
    }

    // -48 dBFS and below read 0, -6 dBFS and above read 1; quick to rise, slow to fall.
    const double target = juce::jlimit (0.0, 1.0, (20.0 * std::log10 (level + 1e-9) + 48.0) / 42.0);
    const double tau = target > sidechainEnv ? 0.005 : 0.15;
    const double coeff = std::exp (-n / std::max (sampleRate, 1.0) / tau);
    sidechainEnv += (1.0 - coeff) * (target - sidechainEnv);
}

void JrvProcessor::handOverPrints() noexcept
{
    for (int r = 0; r < kNumReels; ++r)
    {
        auto& slot = slots[r];
        const juce::SpinLock::ScopedTryLockType lock (slot.lock);
        if (! lock.isLocked())
            continue;
        // The voice's old print is parked for the timer to release: the audio thread must
        // never drop the last reference.
        if (slot.fresh && slot.retired == nullptr && ! slot.bankHold.load())
        {
            slot.retired = engine.voices[r].setPrinted (std::move (slot.handover));
            slot.handover = nullptr;
            slot.fresh = false;
        }
    }
}

void JrvProcessor::followTransportSwitches() noexcept
{
    const bool run = on (refs.g (gp::run));
    const bool pause = on (refs.g (gp::pause));
    const bool active = engine.playing || engine.paused;

    if (run != prevRun)
    {
        prevRun = run;
        if (run && ! active)
            engine.play();
        else if (! run && active)
            engine.stop();
    }

    if (pause != prevPause)
    {
        prevPause = pause;
        if (pause && engine.playing && ! engine.paused)
            engine.pause();
        else if (! pause && engine.paused)
            engine.play();
    }

    for (int r = 0; r < kNumReels; ++r)
    {
        const bool reelOn = on (refs.r (r, rp::on));
        if (reelOn != prevOn[r])
        {
            prevOn[r] = reelOn;
            engine.setReelOn (r, reelOn);
        }
    }
}

void JrvProcessor::readMidi (const juce::MidiBuffer& midi) noexcept
{
    // Every event acts at the start of the block; the engine quantises what must be in time.
    for (const auto meta : midi)
    {
        const auto* data = meta.data;
        if (meta.numBytes < 3)
            continue;
        const int status = data[0] & 0xF0;
        const int channel = data[0] & 0x0F;   // 0 = MIDI channel 1
        const int d1 = data[1], d2 = data[2];

        const bool noteOn = status == 0x90 && d2 > 0;
        const bool noteOff = status == 0x80 || (status == 0x90 && d2 == 0);

        if (noteOn)
        {
            lastVelocity = d2 * (1.0 / 127.0);
            heldNotes += 1;
        }
        else if (noteOff)
        {
            heldNotes = std::max (heldNotes - 1, 0);
        }
        else if (status == 0xB0)
        {
            if (d1 == 1)
                modWheel = d2 / 127.0;
            else if (d1 == 120 || d1 == 123)
                heldNotes = 0;
            continue;
        }

        if (! noteOn && ! noteOff)
            continue;

        if (channel >= 1 && channel <= 5)
        {
            // Channels 2-6 play the slices of reels 1-5.
            if (d1 >= 36 && d1 <= 99)
                engine.sliceNote (channel - 1, d1 - 36, noteOn);
            continue;
        }

        int reel = -1;
        switch (d1)
        {
            case 60: reel = 0; break;
            case 62: reel = 1; break;
            case 64: reel = 2; break;
            case 65: reel = 3; break;
            case 67: reel = 4; break;
            default: break;
        }
        if (reel >= 0)
        {
            if (noteOn)
                engine.keyDown (reel);
            else
                engine.keyUp (reel);
        }
    }
}

void JrvProcessor::drainBatteries (ReelParams* reels, int n, bool drain) noexcept
{
    const double seconds = n / sampleRate;
    for (int r = 0; r < kNumReels; ++r)
    {
        const bool onBattery = on (refs.r (r, rp::power));
        if (onBattery && drain && engine.voices[r].on)
        {
            const int device = juce::jlimit (0, 5, truncated (refs.r (r, rp::dev)));
            battery[r] = (float) std::max (0.0, battery[r].load() - seconds / kBatteryLife[device]);
        }
        reels[r].onBattery = onBattery && batteryEffects;
        reels[r].charge = battery[r].load();
    }
}

void JrvProcessor::armResample (double tempo) noexcept
{
    for (int r = 0; r < kNumReels; ++r)
    {
        const bool go = on (refs.r (r, rp::rs_go));
        if (go == prevRsGo[r])
            continue;
        prevRsGo[r] = go;

        if (go && rsState.load() == 0)
        {
            const int bars = kResampleBars[juce::jlimit (0, 3, truncated (refs.g (gp::rs_bars)))];
            const auto wanted = (juce::int64) (bars * 4 * 60.0 / tempo * sampleRate);
            rsBpm = tempo;
            rsReel = r;
            rsPos = 0;
            rsLen = std::min (wanted, (juce::int64) rsL.size());
            rsState = 1;
        }
        else if (! go && rsReel.load() == r && rsState.load() < 3)
        {
            rsState = 0;
        }
    }
}

int JrvProcessor::captureStart (bool running, double beat, double tempo, int n) noexcept
{
    const int state = rsState.load();
    if (state == 1 && running)
    {
        // A capture starts on a bar line; a position exactly on one counts as that bar.
        const double toBar = (std::ceil (beat * 0.25 - 1e-6) * 4.0 - beat) * 60.0 / tempo * sampleRate;
        if (toBar < n)
        {
            rsState = 2;
            return std::max ((int) std::lround (toBar), 0);
        }
        return -1;
    }
    return state == 2 ? 0 : -1;
}

JrvProcessor::BankSwitch JrvProcessor::decideBankSwitch (bool running, double beat, double tempo, int n) noexcept
{
    const int b = juce::jlimit (0, kNumBanks - 1, (int) std::lround (refs.g (gp::bank)));
    if (b != bankParamSeen)
    {
        bankParamSeen = b;
        if (! on (refs.g (gp::song)))
            requestedBank = (b == activeBank.load()) ? -1 : b;
    }

    const double grid = kBankGrid[juce::jlimit (0, 4, truncated (refs.g (gp::bank_quant)))];
    const int fadeOut = (int) (sampleRate * 0.004);

    BankSwitch sw;
    if (immediateBank >= 0)
    {
        sw.target = immediateBank;
        sw.immediate = true;
        immediateBank = -1;
    }
    else if (on (refs.g (gp::song)))
    {
        const juce::SpinLock::ScopedTryLockType lock (songLock);
        if (! lock.isLocked())
        {
            // The song is being edited: keep to the last request while running.
            sw.target = running ? requestedBank.load() : -1;
        }
        else if (running && songLength >= 1)
        {
            const double bar = std::floor (beat / 4.0 + 1e-9);
            const int step = songStepAt (song, songLength, bar * 4.0);
            const int next = songStepAt (song, songLength, (bar + 1.0) * 4.0);
            songStepIndex = step;
            const int here = step >= 0 ? song[step].bank : -1;
            const int coming = next >= 0 ? song[next].bank : -1;
            const int active = activeBank.load();
            if (here >= 0 && here < kNumBanks && here != active)
            {
                sw.target = here;
                sw.immediate = true;
            }
            else if (coming >= 0 && coming < kNumBanks && coming != active)
            {
                sw.target = coming;
                sw.songBeat = (bar + 1.0) * 4.0;
            }
        }
        else
        {
            sw.target = running ? requestedBank.load() : -1;
        }
    }
    else
    {
        songStepIndex = -1;
        sw.target = requestedBank.load();
    }

    if (sw.target < 0 || sw.target == activeBank.load())
    {
        switchCountdown = switchCountdownTarget = -1;
        return {};
    }

    if ((sw.immediate && running) || (! sw.immediate && running && grid == 0 && sw.songBeat < 0))
    {
        // A switch "now" waits for its fade-out; in blocks shorter than the fade it is
        // counted down across blocks rather than pushed back every block.
        sw.position = (switchCountdownTarget == sw.target && switchCountdown >= 0) ? switchCountdown : fadeOut;
    }
    else if (sw.immediate || ! running)
    {
        sw.position = 0;
    }
    else
    {
        const double at = sw.songBeat >= 0 ? sw.songBeat : grid * std::ceil (beat / grid - 1e-9);
        sw.position = (juce::int64) std::llround ((at - beat) * 60.0 / tempo * sampleRate);
    }

    if (sw.position >= n)
    {
        switchCountdownTarget = sw.target;
        switchCountdown = (int) std::min<juce::int64> (sw.position - n, fadeOut);
        if (sw.immediate)
            immediateBank = sw.target;   // still due: decided again next block
    }
    else
    {
        switchCountdown = switchCountdownTarget = -1;
    }
    return sw;
}

void JrvProcessor::switchBank (int target, ReelParams* reels, double tempo, int n) noexcept
{
    // The timer has not yet filed the previous switch, or it is rebuilding the plans: the
    // switch goes out as soon as possible, without waiting for the grid again.
    if (capturedPending.load() || ! tryLockPlans())
    {
        immediateBank = target;
        return;
    }

    const auto& plan = plans[target];
    if (! plan.valid)
    {
        unlockPlans();
        immediateBank = target;
        return;
    }

    const bool applyValues = ! on (refs.g (gp::bank_scope)) && plan.hasVals;
    const bool fromBank = bankValuesActive.load();

    captured.fromBank = activeBank.load();
    captured.toBank = target;
    captured.applyValues = applyValues;
    for (int r = 0; r < kNumReels; ++r)
        for (int p = 0; p < kNumReelParams; ++p)
            captured.values[r][p] = fromBank ? bankValues[r][p] : refs.r (r, p);

    if (applyValues)
    {
        for (int r = 0; r < kNumReels; ++r)
            std::copy (std::begin (plan.values[r]), std::end (plan.values[r]), std::begin (bankValues[r]));
        bankValuesActive = true;
        const int count = juce::jlimit (0, Engine::maxCables, plan.cableCount);
        std::copy (plan.cables, plan.cables + count, engine.cables);
        engine.cableCount = count;
    }

    // The voices take the bank's prints now; what they played waits in `captured` for the
    // timer, which also releases it.
    for (int r = 0; r < kNumReels; ++r)
    {
        slots[r].bankHold = true;
        captured.outgoing[r] = engine.voices[r].setPrinted (plan.printed[r]);
    }

    ReelParams fresh[kNumReels];
    buildReelParams (fresh);
    engine.bankSwitch (fresh, tempo);

    activeBank = target;
    int expected = target;
    requestedBank.compare_exchange_strong (expected, -1);
    fadeInPos = 0;
    capturedPending = true;
    unlockPlans();

    // The rest of the block plays the new bank's settings.
    for (int r = 0; r < kNumReels; ++r)
        reels[r] = ReelParams {};
    buildReelParams (reels);
    drainBatteries (reels, n, false);
}

void JrvProcessor::applyBankFades (const BankSwitch& sw, bool pending, int c, int m) noexcept
{
    // A switch still to come (in this block or a later one) fades out towards its sample.
    pending = pending || (sw.target >= 0 && sw.position >= c + m);
    const int fadeOut = (int) (sampleRate * 0.004);
    const int fadeIn = (int) (sampleRate * 0.002);
    const bool fadingOut = pending && sw.position - (c + m) < fadeOut;
    if (! fadingOut && fadeInPos >= fadeIn)
        return;

    for (int i = 0; i < m; ++i)
    {
        float g = 1.0f;
        const auto toSwitch = sw.position - (c + i);
        if (fadingOut && toSwitch < fadeOut)
            g = std::max ((float) toSwitch / (float) fadeOut, 0.0f);
        if (fadeInPos < fadeIn)
        {
            g *= (float) fadeInPos / (float) fadeIn;
            fadeInPos += 1;
        }
        if (g < 1.0f)
        {
            for (int ch = 0; ch < 2; ++ch)
                mainBuffer.getWritePointer (ch)[i] *= g;
            for (int ch = 0; ch < 6; ++ch)
                sendBuffer.getWritePointer (ch)[i] *= g;
            for (int ch = 0; ch < 10; ++ch)
                ownBuffer.getWritePointer (ch)[i] *= g;
        }
    }
}

void JrvProcessor::runReverbs (int m) noexcept
{
    auto silent = [m] (const float* x) {
        for (int i = 0; i < m; ++i)
            if (std::abs (x[i]) > kVerbSilence)
                return false;
        return true;
    };
    chamberIdle = silent (sendBuffer.getReadPointer (0)) ? chamberIdle + m : 0.0;
    plateIdle = silent (sendBuffer.getReadPointer (2)) ? plateIdle + m : 0.0;

    // A reverb whose input has been silent longer than its tail rests; its channels then
    // carry silence.
    auto run = [this, m] (DeskReverb& verb, int firstChannel, bool awake) {
        float* left = sendBuffer.getWritePointer (firstChannel);
        float* right = sendBuffer.getWritePointer (firstChannel + 1);
        if (! awake)
        {
            std::fill (left, left + m, 0.0f);
            std::fill (right, right + m, 0.0f);
            return;
        }
        // The convolutions are prepared for short calls, where their fixed per-call
        // transforms cost least; longer chunks go through in pieces.
        for (int off = 0; off < m; off += verbBlock)
            verb.process (left + off, right + off, std::min (verbBlock, m - off));
    };
    run (chamberVerb, 0, chamberIdle < 4.0 * sampleRate);
    run (plateVerb, 2, plateIdle < 8.5 * sampleRate);
}

void JrvProcessor::captureChunk (int from, int c, int m, const juce::AudioBuffer<float>& out, bool fromTap) noexcept
{
    const float* srcL = fromTap ? tapBufferL.data() : out.getReadPointer (0, c);
    const float* srcR = fromTap ? tapBufferR.data() : out.getReadPointer (std::min (1, out.getNumChannels() - 1), c);

    auto pos = rsPos.load();
    const auto len = rsLen.load();
    for (int i = from; i < m && pos < len; ++i, ++pos)
    {
        rsL[(size_t) pos] = srcL[i];
        rsR[(size_t) pos] = srcR[i];
    }
    rsPos = pos;
    if (pos >= len)
        rsState = 3;
}

void JrvProcessor::feedTake (const juce::AudioBuffer<float>& out) noexcept
{
    const juce::ScopedTryLock lock (takeLock);
    if (! lock.isLocked() || takeWriter == nullptr || out.getNumChannels() < 2)
        return;

    // The writer takes the whole block or nothing when its queue is full; either way the
    // take's clock moves on.
    const float* channels[2] { out.getReadPointer (0), out.getReadPointer (1) };
    takeWriter->write (channels, out.getNumSamples());
    takeSamples += out.getNumSamples();
}

void JrvProcessor::publish (const HostTime& host) noexcept
{
    for (int r = 0; r < kNumReels; ++r)
    {
        armedOut[r] = engine.armed[r];
        reelOnOut[r] = engine.reelOn (r);
        armTaken[r] = armTakenAudio[r];
        onSeenOut[r] = prevOn[r];
    }
    runSeenOut = prevRun;
    pauseSeenOut = prevPause;
    runningOut = engine.playing || engine.paused;
    pausedOut = engine.paused;
    hostBpm = host.valid ? host.bpm : 0.0;
}

} // namespace jrv
