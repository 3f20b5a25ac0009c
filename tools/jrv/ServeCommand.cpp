// `jrv serve`: the instrument without a host or a window. The processor runs on a real audio
// device when there is one, otherwise on a clock thread that calls processBlock in real time
// and discards the sound; the desk page is served to a browser on this machine over the same
// bridge the editor uses.
#include "Commands.h"
#include "core/Headless.h"
#include "core/PluginProcessor.h"
#include "editor/DeskLink.h"
#include "editor/PageResources.h"
#include "editor/WebBridge.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <iostream>

namespace jrv::cli
{
namespace
{
std::atomic<bool> interrupted { false };

extern "C" void onInterrupt (int)
{
    interrupted = true;
}

/** Calls processBlock at the pace of a 48 kHz device with 512-sample blocks. */
class ClockThread : public juce::Thread
{
public:
    explicit ClockThread (JrvProcessor& p) : Thread ("JRV serve clock"), processor (p) {}

    void run() override
    {
        juce::AudioBuffer<float> buffer (juce::jmax (2, processor.getTotalNumOutputChannels()), kBlock);
        juce::MidiBuffer midi;
        const double period = 1000.0 * kBlock / kRate;
        double next = juce::Time::getMillisecondCounterHiRes();
        while (! threadShouldExit())
        {
            midi.clear();
            processor.processBlock (buffer, midi);
            next += period;
            const double ahead = next - juce::Time::getMillisecondCounterHiRes();
            if (ahead >= 1.0)
                juce::Thread::sleep ((int) ahead);
            else if (ahead < -200.0)
                next = juce::Time::getMillisecondCounterHiRes();   // fell behind: do not race to catch up
        }
    }

    static constexpr int kBlock = 512;
    static constexpr double kRate = 48000.0;

private:
    JrvProcessor& processor;
};

/** Stops the message loop once Ctrl-C (or SIGTERM) has arrived. */
class InterruptWatch : public juce::Timer
{
public:
    void timerCallback() override
    {
        if (interrupted)
            juce::MessageManager::getInstance()->stopDispatchLoop();
    }
};

/** The processor's own service tick, which the headless processor leaves to its owner. */
class ServiceTimer : public juce::Timer
{
public:
    explicit ServiceTimer (JrvProcessor& p) : processor (p) {}
    void timerCallback() override { processor.serviceTick(); }

private:
    JrvProcessor& processor;
};

/** Pushes the state to the page like the editor's timer. */
class PushTimer : public juce::Timer
{
public:
    explicit PushTimer (DeskLink& l) : link (l) {}
    void timerCallback() override
    {
        link.pushState();
        if (getTimerInterval() != 33)   // an early push's one short wait is over
            startTimer (33);
    }

private:
    DeskLink& link;
};
} // namespace

int runServe (const juce::StringArray& args)
{
    int port = 0;
    bool useDevice = true;
    juce::File stateFile;
    std::vector<std::pair<int, juce::File>> reels;

    for (int k = 0; k < args.size(); ++k)
    {
        const auto& a = args[k];
        if (a == "--port" && k + 1 < args.size())
        {
            port = args[++k].getIntValue();
            if (port < 1 || port > 65535 || ! args[k].containsOnly ("0123456789"))
                return usageError ("serve: --port needs a number from 1 to 65535");
        }
        else if (a == "--reel" && k + 2 < args.size())
        {
            const int reel = args[++k].getIntValue();
            if (reel < 1 || reel > kNumReels || ! args[k].containsOnly ("0123456789"))
                return usageError ("serve: --reel needs a reel number from 1 to 5");
            const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile (args[++k]);
            if (! file.existsAsFile())
                return usageError ("serve: no such file '" + args[k] + "'");
            reels.emplace_back (reel - 1, file);
        }
        else if (a == "--state" && k + 1 < args.size())
        {
            stateFile = juce::File::getCurrentWorkingDirectory().getChildFile (args[++k]);
            if (! stateFile.existsAsFile())
                return usageError ("serve: no such file '" + args[k] + "'");
        }
        else if (a == "--no-device")
            useDevice = false;
        else
            return usageError ("serve: unknown or incomplete argument '" + a + "'");
    }

    juce::ScopedJuceInitialiser_GUI juce;
    {
        auto owned = headless::makeProcessor (ClockThread::kRate, ClockThread::kBlock);
        auto& processor = *owned;

        if (stateFile != juce::File())
        {
            juce::MemoryBlock data;
            if (! stateFile.loadFileAsData (data))
                return usageError ("serve: cannot read '" + stateFile.getFullPathName() + "'");
            processor.setStateInformation (data.getData(), (int) data.getSize());
        }
        for (const auto& [reel, file] : reels)
        {
            const auto error = headless::loadReel (processor, reel, file);
            if (error.isNotEmpty())
            {
                std::cerr << "jrv: serve: " << error << std::endl;
                return 1;
            }
        }

        std::unique_ptr<DeskLink> link;
        std::unique_ptr<PushTimer> push;
        WebBridge bridge (pageResource, "jrv", [&link, &push] (const juce::Array<juce::var>& a) {
            if (link == nullptr)
                return;
            if (! a.isEmpty())
                link->handle (a[0].toString());
            const int wait = link->pushEarly();
            if (wait >= 0 && push != nullptr)
                push->startTimer (wait == 0 ? 33 : wait);
        });
        // A browser tab is always "visible": events go out as they come.
        link = std::make_unique<DeskLink> (processor, DeskLink::Host {
            [&bridge] (const juce::String& name, const juce::var& payload) { bridge.emitEvent (name, payload); },
            {}, {}, {} });

        if (! bridge.start (port))
        {
            std::cerr << "jrv: serve: cannot listen on 127.0.0.1" << (port > 0 ? ":" + std::to_string (port) : std::string()) << std::endl;
            return 1;
        }
        // A real device when one opens; else the clock thread stands in for it.
        juce::AudioDeviceManager devices;
        juce::AudioProcessorPlayer player;
        std::unique_ptr<ClockThread> clock;
        bool onDevice = false;
        if (useDevice && devices.initialiseWithDefaultDevices (0, 2).isEmpty()
            && devices.getCurrentAudioDevice() != nullptr)
        {
            player.setProcessor (&processor);
            devices.addAudioCallback (&player);
            onDevice = true;
        }

        std::cout << bridge.getResourceProviderRoot() << "jrv_ui.html" << std::endl;
        std::cerr << "jrv: serving the desk " << (onDevice ? "on the default audio device" : "on a silent clock")
                  << "; Ctrl-C stops" << std::endl;

        if (! onDevice)
        {
            clock = std::make_unique<ClockThread> (processor);
            clock->startThread (juce::Thread::Priority::high);
        }

        std::signal (SIGINT, onInterrupt);
        std::signal (SIGTERM, onInterrupt);
        InterruptWatch watch;
        watch.startTimer (50);
        push = std::make_unique<PushTimer> (*link);
        push->startTimer (33);
        ServiceTimer service (processor);
        service.startTimer (50);

        juce::MessageManager::getInstance()->runDispatchLoop();

        push->stopTimer();
        service.stopTimer();
        watch.stopTimer();
        bridge.stop();
        if (clock != nullptr)
            clock->stopThread (2000);
        if (onDevice)
        {
            devices.removeAudioCallback (&player);
            player.setProcessor (nullptr);
            devices.closeAudioDevice();
        }
        link.reset();
        std::cerr << "jrv: serve stopped" << std::endl;
    }
    return 0;
}

} // namespace jrv::cli
