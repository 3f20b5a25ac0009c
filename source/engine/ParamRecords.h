#pragma once

/*  The per-block parameter snapshot: plain records the processor fills at the
    start of every audio block from the live parameter values, and that the
    engine, the reel voices and the tape echo consume. They carry no framework
    types so the engine can be driven from tests and tools without a processor.
    Built and read on the audio thread only; never shared between threads. */

namespace jrv
{

/** One reel's playback and desk settings for one block. */
struct ReelParams
{
    int dir = 0;              // 0 FWD, 1 REV, 2 PING
    bool pitch = false;       // true = NAT (pitch kept)
    double speed = 1.0;
    bool sync = true;
    double lbpm = 0;          // 0 = loop tempo not set
    double tstart = -1;       // -1 = the device's own motor time
    double tstop = -1;
    int tcurve = -1;          // 0 MOTOR, 1 BRAKE, -1 device default
    double fader = 0.8;
    double pan = 0;
    double send1 = 0;         // chamber
    double send2 = 0;         // plate
    double send3 = 0;         // echo
    int insA = 0;
    int insB = 0;
    double insA_amt = 0.5;
    double insB_amt = 0.5;
    double ceil = 1.0;
    int out = 0;              // 0 MAIN, 1 OWN
    bool onBattery = false;   // set by the processor from power and batteryEffects
    double charge = 1.0;      // set by the processor after the block's drain
    bool mono = false;
    bool mute = false;
    bool solo = false;
    int eng = 0;
    double e_busy = 1.0;
    double e_prob = 1.0;
    double e_hum = 0.3;
    double e_depth = 1.0;
    double e_fade = 0.8;
    int e_grid = 0;
    double e_bal = 0.64;
    double e_push = 0.08;
    int rep = 1;
    int chop = 0;
    double csens = 0.5;
    double shuffle = 0;
    double shufrev = 0;
    bool rpt = false;
    int rdiv = 2;
    double rdecay = 0;
    double rpitch = 0;
    int skeys = 0;
    int squant = 0;
    double speedMul = 1.0;    // the engine's own performance multiplier
};

/** The tape echo's settings. */
struct EchoParams
{
    double ips = 7.5;
    double vari = 1.0;
    double feedback = 0.4;
    double wobble = 1.0;
};

/** Global settings and live controller state for one block. */
struct GlobalParams
{
    double bpm = 120;
    bool hostClock = false;
    int mode = 1;
    double room = 0.5;
    double lfo1_rate = 1.0;
    double lfo2_rate = 0.25;
    double lfo1_shape = 0;
    double lfo2_shape = 0;
    double rnd_rate = 0.3;
    double rnd_wander = 0.5;
    double velocity = 0;      // last note-on velocity, 0 to 1
    double modWheel = 0;      // last CC 1 value, 0 to 1
    double gate = 0;          // 1 while a note is held
    double sidechain = 0;     // smoothed sidechain level, 0 to 1
    bool perf_stop = false;
    bool perf_half = false;
    bool perf_rev = false;
    bool perf_throw = false;
    EchoParams echo;
};

/** The host's transport as seen at the start of a block. */
struct HostTime
{
    bool valid = false;
    bool playing = false;
    double bpm = 120;
    double ppq = 0;
};

} // namespace jrv
