// The VIF worker's per-frame statistics and spike report (kept while GVR_TEMPI is set). The
// worker reads the time from the timing scopes' clock (injectable in tests) and the totals of
// their categories vu1, vif1 and gif.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Exclusive time (ns) and closed-scope counts of the timing categories the report reads,
// summed over all threads.
struct VifTimingTotals {
    int64_t vu1Ns = 0, vif1Ns = 0, gifNs = 0;
    int64_t vu1Count = 0, gifCount = 0;
};

struct VifWorkerFrameStats {
    int64_t lastMarker = 0;
    int64_t waiting = 0;
    int64_t handoff = 0;
    int64_t bytes = 0;
    uint32_t transfers = 0;
    uint32_t frames = 0;
    uint32_t reports = 0;
    int64_t lastVu1Ns = 0, lastVif1Ns = 0, lastGifNs = 0;
    int64_t lastVu1Count = 0, lastGifCount = 0;
    double avgWorking = 0, avgVu1 = 0, avgVif1 = 0, avgGif = 0, avgTransfers = 0, avgKb = 0;
};

// One frame marker's step, after the vsync hook ended at now (ns) and took handoffNs. Returns
// true with the spike line (newline included) when one is to be printed.
bool vifFrameStatsStep(VifWorkerFrameStats& s, int64_t now, int64_t handoffNs,
                       const VifTimingTotals& totals, size_t stillQueued, std::string& line);
