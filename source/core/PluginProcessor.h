#pragma once

#include "core/DeskReverb.h"
#include "core/ParamRefs.h"
#include "core/Parameters.h"
#include "core/ReelSlot.h"
#include "core/WorkerPool.h"
#include "engine/DeskStages.h"
#include "engine/Engine.h"
#include "engine/Modulation.h"
#include "engine/ParamRecords.h"
#include "print/Dsp.h"
#include "print/MemoryBudget.h"
#include "state/Banks.h"
#include "state/ProjectState.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <functional>
#include <atomic>
#include <memory>
#include <vector>

namespace jrv
{

/** The plug-in: owns the parameter tree, the five reel slots, the print pool, the command
    queue to the audio thread and everything the desk needs. The host's audio thread calls
    processBlock; the message thread runs the service timer, editor messages and state;
    the pool's two workers print loops. */
class JrvProcessor : public juce::AudioProcessor,
                     private juce::Timer
{
    /** The framework's message thread held still while an instance goes. Declared first so
        that it goes last, after every member whose timer runs there. */
    struct MessageThreadHold
    {
        std::unique_ptr<juce::MessageManager::Lock> lock;
        bool held = false;

        /** Any thread but the message thread; gives up after about two seconds. */
        void take();
        ~MessageThreadHold();
    } messageThreadHold;

public:
    /** A message-to-audio command: 1 press reel a, 2 key down a, 3 key up a, 4 play, 5 stop,
        6 pause, 8 set reel a's armed flag to b's lowest bit (the rest counts the request),
        9/10 slice a,b note on/off. */
    struct Ev
    {
        int type = 0;
        int a = 0;
        int b = 0;
    };

    /** What the audio thread saw at a bank switch, for the timer to act on. */
    struct Captured
    {
        int fromBank = -1;
        int toBank = -1;
        bool applyValues = false;
        float values[kNumReels][kNumReelParams] {};
        std::shared_ptr<const Printed> outgoing[kNumReels];
    };

    /** The desk filter of the main output and of each reel's own output. */
    using DeskFilter = jrv::DeskFilter;

    static constexpr int kEventCapacity = 256;
    static constexpr int kMinBlock = 32;

    /** Message thread. Builds buses, parameters, slots and the pool; starts the take thread and the timer. */
    JrvProcessor();

    /** Message thread. Stops the timer, cancels prints (up to 10 s), closes the take (up to 2 s). */
    ~JrvProcessor() override;

    //==============================================================================
    /** Message thread. Sizes every buffer for blocks of at least 32 samples and runs one timer tick. */
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}

    /** Audio thread. */
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;

    /** Any thread. Main output stereo; every other bus disabled or stereo. */
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "Orvane JRV"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 8.0; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    /** Any thread (hosts save from worker threads too); they hold projectLock while they run.
        Project state is saved and recalled by the project-state code. */
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    /** Message thread. Queues a command for the audio thread; dropped silently when 255 wait. */
    bool command (int type, int a, int b);

    /** Message thread. A fresh battery for reel 0-4: charge 1.0, and a reel on MAINS moves to BATTERY. */
    void freshBattery (int reel);

    /** Message thread. The reel's loop tempo from its trimmed source, snapped to whole beats;
        also written to the reel's `lbpm` parameter. 0 when the slot has no source. */
    double detectReelTempo (int reel);

    /** Message thread. Decodes audio file data and applies it to the reel's slot; 0 when unreadable
        or when the loop would take the reels past loopBudget (loadRefusal says so; nothing changes). */
    int loadAudioData (int reel, const juce::String& fileName, const juce::MemoryBlock& data);

    /** Message thread. Empty when a loop of `frames` at `rate` on the reel (replacing the
        reel's own) keeps all loop audio within loopBudget, otherwise the refusal naming the size. */
    juce::String checkLoopBudget (int reel, size_t frames, double rate) const;

    /** Message thread. Bytes of loop audio held now by the live reels (all but `exceptReel`)
        and the stored banks: every distinct source and print once, however many reels share
        it; a reel whose print is still to be made counts the print it is about to get. */
    std::uint64_t residentLoopBytes (int exceptReel = -1) const;

    /** Message thread. Empty when a reprint of `frames` source frames at `rate`, made beside
        all the loop audio held now (the print it replaces lives until the new one lands),
        stays within loopBudget, otherwise the refusal naming the size. */
    juce::String checkReprintBudget (size_t frames, double rate) const;

    /** Message thread. Stores a decoded loop in the reel's slot with a new source number and full trims. */
    void applySource (int reel, std::shared_ptr<Stereo> source, double rate, const juce::String& file);

    /** Audio thread, no allocation, never waits. Takes posted cables into the engine and
        the resample sources into liveTapSource when the mailbox is free and holds news;
        otherwise they wait for a later block. True when something was taken. */
    bool takeCables() noexcept;

    /** Message thread. Turns the active design's decals into the four damage amounts and
        decides whether reels on battery get the battery effects. */
    void applyDamage();

    /** Audio thread (or tests). Fills out[0..4] from the live values, or from `bankValues`
        while `bankValuesActive` is set. tstart/tstop/tcurve are only written with tcustom on. */
    void buildReelParams (ReelParams* out) const noexcept;

    /** Audio thread (or tests). The global snapshot from the parameters and the MIDI state. */
    void buildGlobalParams (GlobalParams& out) const noexcept;

    /** Audio thread. The host's transport at the start of this block. */
    HostTime readHostTime() const noexcept;

    //==============================================================================
    // Banks and song. Every operation runs on the message thread (page messages, project
    // recall, the service timer); out-of-range indexes and copies of a place onto itself do
    // nothing. Each ends with the plans rebuilt where banks changed and `banksVersion` bumped.

    /** Message thread. Bank `from` over bank `to` (0-5, different). A named destination keeps
        its name. Into the live bank the reels go into the slots, the settings into the
        parameters (when "LOOPS + SETTINGS" and the source has them) and the cables to the page. */
    void copyBank (int from, int to);

    /** Message thread. One reel with its settings from one bank place to another (banks 0-5,
        reels 0-4, places different). A stored destination without settings first takes all
        five reels' live settings, so it ends with settings for every reel. */
    void copyReel (int fromBank, int fromReel, int toBank, int toReel);

    /** Message thread. The live bank: its five reels are emptied, parameters and name stay.
        A stored bank: replaced by an empty, unnamed one. */
    void clearBank (int bank);

    /** Message thread. Empties live reel 0-4: source, print (the voice lets go of it), names,
        trims and overview. A print running for it is cancelled and can no longer publish. */
    void clearReel (int reel);

    /** Message thread. Stores the name trimmed, upper-cased and cut to 12 characters. */
    void renameBank (int bank, const juce::String& name);

    /** Message thread. Replaces the song (first 64 steps, banks 0-5, bars 1-64) under `songLock`. */
    void setSong (const std::vector<SongStep>& steps);

    /** Message thread. The song as stored, copied under `songLock`. */
    std::vector<SongStep> getSong() const;

    /** Message thread. A fresh plan for each of the six banks, each swapped in under
        `plansBusy`; the replaced plans (and any print only they held) are released after
        the lock, never on the audio thread. */
    void rebuildPlans();

    /** Message thread. The live bank as a stored bank would hold it: the slots' sources, names,
        trims, overviews and current prints, every reel's live settings, the reels' lit states
        and the page's cables. Unnamed. */
    Bank snapshotActiveBank() const;

    /** Message thread. Puts a bank reel into live slot 0-4 and starts a new slot generation, so
        a print still running for the old content can no longer publish. With handToVoice the
        print is also handed to the voice (copies into the live bank); without, the voice is
        taken to play it already (after a switch) and the slot's `bankHold` is released. */
    void installBankReel (int reel, const BankReel& from, bool handToVoice);

    /** Message thread. Writes a reel's stored settings (per-reel position order) into its
        parameters through the host-notifying path, skipping `on` and `rs_go` and values that
        already match within 1e-6 or are not finite. */
    void setLiveValues (int reel, const float* values);

    /** Message thread (service timer, and before any bank operation). Finishes the switch the
        audio thread recorded in `captured`: stores the live content into the outgoing bank,
        installs the incoming one into the slots (with its settings and cables when the switch
        applied them), clears `bankValuesActive` and `capturedPending`, aligns the `bank`
        parameter, rebuilds the plans. Does nothing unless `capturedPending` is set. */
    void completeBankSwitch();

    /** Message thread (service timer). The print key a stored bank reel should have: the print
        settings from the bank's values (or the live ones when it has none), trims and source
        number from the bank reel. */
    PrintSettings wantedBankKey (int bank, int reel) const;

    /** Message thread. Reads a project state block (or a preset file's content) and, when it
        reads whole, applies it as setStateInformation does. False, with nothing changed, for
        a block that is foreign, truncated or damaged. */
    bool restoreState (const void* data, size_t sizeInBytes);

    //==============================================================================
    // Presets: the project state block kept as files in the user's preset folder.

    /** Any thread. "Application Support/Orvane JRV/Presets" in the per-user application data folder. */
    static juce::File presetDir();

    /** Any thread. The file a preset name is kept in: the name made a legal file name, cut to
        60 characters, plus ".jrvpreset"; an invalid File when nothing legal is left. */
    static juce::File presetFile (const juce::String& name);

    /** Message thread. Saves the project (withLoops) or only its settings as a preset and makes
        it the current preset; false when the name is empty once made legal or writing failed. */
    bool savePreset (const juce::String& name, bool withLoops);

    /** Message thread. Loads a preset; the page's design and skin and the editor width stay.
        A preset with loops empties the reels it has no audio for. False, with nothing changed,
        for a file that is missing, unreadable, damaged or not a preset. */
    bool loadPreset (const juce::String& name);

    /** Message thread. Moves the preset file to the trash (removes it where there is none). */
    bool deletePreset (const juce::String& name);

    /** Audio thread. Takes `plansBusy` when it is free; false means try again next block. */
    bool tryLockPlans() noexcept;

    /** Message thread. Takes `plansBusy`, waiting out the audio thread's short hold. */
    void lockPlans() noexcept;

    /** Any thread that holds `plansBusy`. Releases it. */
    void unlockPlans() noexcept;

    /** Message thread. Parses the page's cable document and posts the cables and the resample
        routing to the audio thread through the `cableLock` mailbox. */
    void applyCables();

    /** Any thread. Events waiting in the command queue. */
    int pendingEvents() const noexcept { return eventFifo.getNumReady(); }

    /** Any thread. Whether this instance runs inside the standalone application. */
    static bool runsAsStandalone() noexcept;

    //==============================================================================
    // Members, in the order the rest of the program relies on (construction and destruction).
    juce::String takeFile;
    std::atomic<float> battery[kNumReels] { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    std::atomic<bool> batteryEffects { true };   // written by applyDamage, read by the audio thread
    juce::String currentPreset;
    std::atomic<int> editorW { 1080 };
    std::atomic<int> banksVersion { 0 };
    std::atomic<int> uiVersion { 0 };

    juce::AudioProcessorValueTreeState tree;

    ReelSlot slots[kNumReels];
    Engine engine;
    int reelOrder[kNumReels] { 0, 1, 2, 3, 4 };

    float peakL = 0, peakR = 0, rmsL = 0, rmsR = 0;
    std::atomic<bool> armedOut[kNumReels] {};
    // Armed flags a restore asked the audio thread for, until it has played a block with them:
    // a save in between must write what was restored, not the flag of the block before.
    std::atomic<int> armAsked[kNumReels] {}, armTaken[kNumReels] {};
    std::atomic<bool> armWanted[kNumReels] {};
    int armTakenAudio[kNumReels] {};
    std::atomic<bool> reelOnOut[kNumReels] {};
    std::atomic<bool> runningOut { false }, pausedOut { false };
    // The reel buttons and transport switches as the audio thread last took them up.
    std::atomic<bool> onSeenOut[kNumReels] {};
    std::atomic<bool> runSeenOut { false }, pauseSeenOut { false };
    double sampleRate = 48000;
    std::atomic<double> hostBpm { 0 };
    mutable double lastHostBpm = 120;        // audio thread: the host's last finite tempo

    ParamRefs refs;
    juce::AudioFormatManager formatManager;

    /** Message thread. Bytes the live reels' loops (sources and prints) may take; a load
        past it is refused. From the settings file, else half the physical memory. */
    std::uint64_t loopBudget = loopMemoryBudget();

    /** Message thread. Why the last loadAudioData refused its loop (empty when it did not,
        or when the data was simply unreadable). */
    juce::String loadRefusal;

    /** Any thread. Queues a message the editor shows once as a toast (the latest wins). */
    void postNotice (const juce::String& text);
    /** Any thread. The latest notice; `noticeVersion` counts the notices posted. */
    juce::String latestNotice() const;
    std::atomic<int> noticeVersion { 0 };

    juce::AbstractFifo eventFifo { kEventCapacity };
    Ev events[kEventCapacity];

    int pendingOrder[kNumReels] { 0, 1, 2, 3, 4 };
    std::atomic<bool> orderPending { false };

    juce::AudioBuffer<float> sendBuffer { 6, 0 };
    juce::AudioBuffer<float> echoBuffer { 2, 0 };
    juce::AudioBuffer<float> mainBuffer { 2, 0 };
    juce::AudioBuffer<float> ownBuffer { 10, 0 };

    DeskReverb chamberVerb;
    DeskReverb plateVerb;
    juce::AudioBuffer<float> plateIr, chamberIr;
    float lastPlateDecay = -1, lastChamberSize = -1;
    double irChangeTime = 0;
    Biquad plateCut;
    int lastPlateCut = -1;

    juce::TimeSliceThread takeThread { "JRV take writer" };
    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> takeWriter;
    juce::CriticalSection takeLock;
    std::atomic<juce::int64> takeSamples { 0 };

    juce::var uiState;

    // Held by whoever reads or replaces the project as a whole: a host's save or restore on
    // any thread, the service tick and the editor's page traffic on the message thread. The
    // VST3 hosting stops the message thread around a save from elsewhere, the LV2's does not.
    juce::CriticalSection projectLock;
    bool prepared = false;
    bool restoring = false;
    bool prevRun = false, prevPause = false;
    bool prevOn[kNumReels] {};
    int onMismatch[kNumReels] {};
    int runMismatch = 0, pauseMismatch = 0;
    double meterPowerL = 0, meterPowerR = 0;
    double chamberIdle = 1e12, plateIdle = 1e12;

    std::atomic<int> rsState { 0 };
    std::atomic<int> rsReel { 0 };
    std::atomic<juce::int64> rsPos { 0 }, rsLen { 1 };
    std::vector<float> rsL, rsR;
    bool prevRsGo[kNumReels] {};
    double rsBpm = 120;
    std::vector<float> tapBufferL, tapBufferR;

    PrintStage stage;                            // "Print (record the desk)"
    Damage damage;
    std::atomic<float> damageAmount[4] {};       // dent, burn, smoke, spill; written by applyDamage

    juce::SpinLock cableLock;                    // guards the four members below
    Cable pendingCables[kMaxCables];
    int pendingCableCount = 0;
    bool cablesPending = false;
    int tapSource[kNumReels] { -1, -1, -1, -1, -1 };   // the audio thread reads liveTapSource
    int liveTapSource[kNumReels] { -1, -1, -1, -1, -1 };   // tapSource as taken by takeCables (audio thread)

    double lastVelocity = 0;
    double modWheel = 0;
    int heldNotes = 0;
    double sidechainEnv = 0;

    Bank banks[kNumBanks];
    BankPlan plans[kNumBanks];
    std::atomic<int> plansBusy { 0 };
    std::atomic<int> activeBank { 0 };
    std::atomic<int> requestedBank { -1 };
    std::atomic<int> songStepIndex { -1 };
    int bankParamSeen = 0;

    juce::RangedAudioParameter* reelParamObjects[kNumReels][kNumReelParams] {};
    int recallSkip[2] { rp::on, rp::rs_go };
    int printKeys[8] { rp::dev, rp::cond, rp::ips, rp::tape, rp::nr, rp::spout, rp::drive, rp::vpos };
    float bankValues[kNumReels][kNumReelParams] {};
    std::atomic<bool> bankValuesActive { false };
    Captured captured;
    std::atomic<bool> capturedPending { false };

    SongStep song[kMaxSongSteps];
    int songLength = 0;
    mutable juce::SpinLock noticeLock;           // guards notice
    juce::String notice;
    juce::SpinLock songLock;
    int fadeInPos = 1 << 30;
    int immediateBank = -1;

    int bankPrintBank = -1, bankPrintReel = -1, bankPrintGeneration = 0;
    PrintSettings bankPrintKey;
    std::shared_ptr<const Printed> bankPrintResult;
    bool bankPrintReady = false;
    juce::SpinLock bankPrintLock;
    std::atomic<bool> bankPrintBusy { false };
    std::atomic<bool> closing { false };
    int bankReelGeneration[kNumBanks][kNumReels] {};
    // The last bank reprint each stored reel was refused for the budget; not tried again
    // until the bank's settings for the reel change.
    PrintSettings bankPrintRefused[kNumBanks][kNumReels];

    DeskFilter masterFilter;                     // desk filter of the main output
    DeskFilter reelFilters[kNumReels];           // desk filters of the reels' own outputs

    FlacCache flacCache;                         // the audio of the last saved state, kept encoded

    /** Message thread. Runs one service tick now, as the 50 ms timer would. Headless
        hosts (render, serve, tests) drive the processor through this between blocks. */
    void serviceTick() { timerCallback(); }

    /** Message thread. Stops the 50 ms timer; a headless host then runs serviceTick itself. */
    void stopServiceTimer() { stopTimer(); }

    /** Any thread. The folder takes are written to: "Orvane JRV" in the user's music folder. */
    static juce::File takeFolder();

    /** Message thread. The clock the service tick reads, in seconds; tests and offline
        renders replace it, otherwise the high-resolution millisecond counter. */
    std::function<double()> serviceClock;

    // Declared last so it goes first: a print still running when the destructor's wait ran
    // out is waited for while everything its completion writes to still exists.
    WorkerPool pool { 2 };

private:
    // ---- project state (ProcessorState.cpp) ----
    bool armedNow (int reel) const noexcept;
    std::unique_ptr<juce::XmlElement> projectDocument (std::vector<StagedState::Audio>& extras);
    juce::MemoryBlock settingsOnlyState();
    void applyState (StagedState& staged);
    void restoreBanks (const juce::XmlElement& root, const StagedState& staged);
    void restoreStoredBank (const juce::XmlElement& e, Bank& bank, const StagedState& staged);

    /** Message thread, every 50 ms. */
    void timerCallback() override;

    // ---- the service tick's steps, in order (ServiceTimer.cpp) ----
    double nowSeconds() const;
    void serviceBanks();
    PrintSettings wantedPrintKey (int reel) const noexcept;
    void serviceLiveReels (double now);
    void mirrorEngineState();
    void importResample();
    void serviceTake();
    void rebuildReverbs (double now);

    // ---- the audio block's steps, in the order processBlock runs them (AudioBlock.cpp) ----
    /** Where a pending bank switch falls in this block; `position` may lie beyond it. */
    struct BankSwitch
    {
        int target = -1;
        bool immediate = false;
        double songBeat = -1;
        juce::int64 position = -1;
    };

    void measureSidechain (juce::AudioBuffer<float>& buffer) noexcept;
    void handOverPrints() noexcept;
    void followTransportSwitches() noexcept;
    void readMidi (const juce::MidiBuffer& midi) noexcept;
    void drainBatteries (ReelParams* reels, int n, bool drain) noexcept;
    void armResample (double tempo) noexcept;
    int captureStart (bool running, double beat, double tempo, int n) noexcept;
    BankSwitch decideBankSwitch (bool running, double beat, double tempo, int n) noexcept;
    void switchBank (int target, ReelParams* reels, double tempo, int n) noexcept;
    void applyBankFades (const BankSwitch& sw, bool pending, int c, int m) noexcept;
    void runReverbs (int m) noexcept;
    void captureChunk (int start, int c, int m, const juce::AudioBuffer<float>& out, bool fromTap) noexcept;
    void feedTake (const juce::AudioBuffer<float>& out) noexcept;
    void publish (const HostTime& host) noexcept;

    int preparedBlock = kMinBlock;     // the engine's largest chunk
    int verbBlock = kMinBlock;         // the convolutions' largest call
    int switchCountdown = -1;          // samples left to a switch decided in an earlier block
    int switchCountdownTarget = -1;

    /** Audio thread. Takes every waiting command off the queue. */
    void drainEvents() noexcept;

    /** Audio thread. One command's effect on the engine; unknown types do nothing. */
    void apply (const Ev& e) noexcept;

    static BusesProperties makeBuses();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JrvProcessor)
};

/** Message thread. Reads an embedded audio resource with the first registered format that
    accepts it; an empty buffer when none does. */
juce::AudioBuffer<float> readFlac (const void* data, size_t size, juce::AudioFormatManager& formats);

} // namespace jrv
