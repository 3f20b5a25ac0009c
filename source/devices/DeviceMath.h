#pragma once

/*  Small measures the media share while shaping their noises and modulations. */

#include <cmath>
#include <vector>

namespace jrv
{

/** Any thread. Population standard deviation of v about its own mean; 0 for an empty v. */
inline double stdAboutMean (const std::vector<double>& v)
{
    if (v.empty())
        return 0;
    double mean = 0;
    for (double x : v)
        mean += x;
    mean /= (double) v.size();
    double var = 0;
    for (double x : v)
        var += (x - mean) * (x - mean);
    return std::sqrt (var / (double) v.size());
}

} // namespace jrv
