// Measuring one routine against a baseline in the same run: both are timed in
// alternating rounds and the best round of each is kept, which keeps a shared,
// noisy machine from deciding the ratio.
#pragma once

#include <windows.h>

#include <stdio.h>

// A ratio with the absolute times it comes from: the best round's time per call of each side.
struct SBenchRatio {
    double dRatio = 0.0;
    double dSubjectSeconds = 0.0;   // per call
    double dBaselineSeconds = 0.0;  // per call
};

template <typename FnSubject, typename FnBaseline>
SBenchRatio MeasureRatio(int nCallsPerRound, FnSubject fnSubject, FnBaseline fnBaseline, int nRounds = 7)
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
    SBenchRatio stRatio;
    stRatio.dRatio = dBestBaseline > 0 ? dBestSubject / dBestBaseline : 0.0;
    stRatio.dSubjectSeconds = dBestSubject / nCallsPerRound;
    stRatio.dBaselineSeconds = dBestBaseline / nCallsPerRound;
    return stRatio;
}

// "1.25ms": a time in the unit that gives it one to three digits before the point.
inline void FormatBenchTime(double dSeconds, char* pszOut, size_t cchOut)
{
    if (dSeconds >= 1.0) {
        snprintf(pszOut, cchOut, "%.3gs", dSeconds);
    } else if (dSeconds >= 1e-3) {
        snprintf(pszOut, cchOut, "%.3gms", dSeconds * 1e3);
    } else {
        snprintf(pszOut, cchOut, "%.3gus", dSeconds * 1e6);
    }
}

// One line of the report: what was measured, the ratio and its goal.
inline void PrintRatio(const char* pszWhat, double dRatio, const char* pszGoal)
{
    printf("%-58s %6.3f   (goal: %s)\n", pszWhat, dRatio, pszGoal);
}

// The same with the times per call of both sides, "[subject/baseline]", before the goal.
inline void PrintRatio(const char* pszWhat, const SBenchRatio& stRatio, const char* pszGoal)
{
    char szSubject[32], szBaseline[32];
    FormatBenchTime(stRatio.dSubjectSeconds, szSubject, sizeof(szSubject));
    FormatBenchTime(stRatio.dBaselineSeconds, szBaseline, sizeof(szBaseline));
    printf("%-58s %6.3f [%s/%s]   (goal: %s)\n", pszWhat, stRatio.dRatio, szSubject, szBaseline, pszGoal);
}
