#include "devices/MediaMeasure.h"
#include "print/Print.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace jrv;

// The shortest loop a print accepts is 64 samples: every medium must give back exactly
// that many, all of them finite, whatever its filters' and resamplers' lengths.
TEST (Media, TheShortestLoopPrintsToItsLengthOnEveryMedium)
{
    const auto x = test::stereoOf (test::sine (3000, 0.5, 64), test::sine (500, 0.5, 64));
    for (auto device : { Device::Reel, Device::Cassette, Device::Sampler26, Device::Sampler40, Device::Vinyl, Device::Cart })
        for (int cond = 0; cond < 4; ++cond)
        {
            DeviceOpts o;
            o.out = cond == 3 ? 1 : 7;   // the swept and the direct outputs of the 26K
            o.nr = cond == 3 ? 2 : -1;
            const auto y = printLoop (x, device, cond, o, 3);
            ASSERT_EQ (y.left.size(), 64u) << (int) device << " cond " << cond;
            ASSERT_EQ (y.right.size(), 64u) << (int) device << " cond " << cond;
            for (size_t i = 0; i < 64; ++i)
                ASSERT_TRUE (std::isfinite (y.left[i]) && std::isfinite (y.right[i])) << (int) device << " cond " << cond;
        }
}

// A broken sample (NaN, or a value no audio file holds) must not crash a medium or cost
// the loop its length: the groove reads, the hold and the noise all take positions and
// counts from the signal's length and the seed, never from the signal itself.
TEST (Media, ABrokenSampleNeverCrashesAMedium)
{
    auto x = test::stereoOf (test::sine (440, 0.2, 4800), test::sine (440, 0.2, 4800));
    x.left[1000] = std::numeric_limits<double>::quiet_NaN();
    x.right[2000] = 1e300;
    x.right[3000] = -std::numeric_limits<double>::infinity();
    for (auto device : { Device::Reel, Device::Cassette, Device::Sampler26, Device::Sampler40, Device::Vinyl, Device::Cart })
        for (int out : { 1, 7 })
        {
            DeviceOpts o;
            o.out = out;
            o.nr = 2;
            const auto y = printLoop (x, device, 3, o, 1);
            EXPECT_EQ (y.left.size(), x.left.size()) << (int) device;
            EXPECT_EQ (y.right.size(), x.right.size()) << (int) device;
        }
}
