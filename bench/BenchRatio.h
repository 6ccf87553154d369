// Measuring one routine against a baseline in the same run: both are timed in
// alternating rounds and the best round of each is kept, which keeps a shared,
// noisy machine from deciding the ratio.
#pragma once

#include <windows.h>

#include <stdio.h>

template <typename FnSubject, typename FnBaseline>
double MeasureRatio(int nCallsPerRound, FnSubject fnSubject, FnBaseline fnBaseline, int nRounds = 7)
{
    LARGE_INTEGER freq;
    QueryPerformanceFrequency(&freq);
    double dBestSubject = 1e300, dBestBaseline = 1e300;
    for (int r = 0; r < nRounds; ++r) {
        LARGE_INTEGER t0, t1, t2;
        QueryPerformanceCounter(&t0);
        for (int i = 0; i < nCallsPerRound; ++i) fnSubject();
        QueryPerformanceCounter(&t1);
        for (int i = 0; i < nCallsPerRound; ++i) fnBaseline();
        QueryPerformanceCounter(&t2);
        double dSubject = double(t1.QuadPart - t0.QuadPart) / freq.QuadPart;
        double dBaseline = double(t2.QuadPart - t1.QuadPart) / freq.QuadPart;
        if (dSubject < dBestSubject) dBestSubject = dSubject;
        if (dBaseline < dBestBaseline) dBestBaseline = dBaseline;
    }
    return dBestBaseline > 0 ? dBestSubject / dBestBaseline : 0.0;
}

// One line of the report: what was measured, the ratio and its goal.
inline void PrintRatio(const char* pszWhat, double dRatio, const char* pszGoal)
{
    printf("%-58s %6.3f   (goal: %s)\n", pszWhat, dRatio, pszGoal);
}
