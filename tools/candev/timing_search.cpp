#include "timing_search.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "cli_options.h"
#include "receiver/sampled_decoder.h"

namespace candev::cli {

namespace {

constexpr double kRecommendedSamplePoint = 0.875;  // CiA's advice for classical CAN up to 800 kbit/s
constexpr double kPpm = 1e6;

double SamplePointDistance(const TimingChoice& c) { return std::fabs(c.samplePoint - kRecommendedSamplePoint); }

bool BetterSetting(const TimingChoice& a, const TimingChoice& b) {
    if (a.withinIso != b.withinIso) return a.withinIso;
    if (SamplePointDistance(a) != SamplePointDistance(b)) return SamplePointDistance(a) < SamplePointDistance(b);
    // More quanta resynchronise in finer steps.
    if (QuantaPerBit(a.fields) != QuantaPerBit(b.fields)) return QuantaPerBit(a.fields) > QuantaPerBit(b.fields);
    return a.fields.brp < b.fields.brp;
}

bool NearerRate(const TimingChoice& a, const TimingChoice& b) {
    if (std::fabs(a.errorPpm) != std::fabs(b.errorPpm)) return std::fabs(a.errorPpm) < std::fabs(b.errorPpm);
    return BetterSetting(a, b);
}

}  // namespace

TimingSearch TimingWordsFor(uint32_t bitRate, uint32_t tolerancePpm) {
    std::vector<TimingChoice> all;
    for (uint32_t brp = 0; brp <= kTimingBrp.max; ++brp) {
        for (uint32_t tseg1 = 0; tseg1 <= kTimingTseg1.max; ++tseg1) {
            for (uint32_t tseg2 = 0; tseg2 <= kTimingTseg2.max; ++tseg2) {
                const TimingFields fields{brp, 0, tseg1, tseg2, 0};
                const uint32_t divisor = ClocksPerBit(fields);
                const double rate = static_cast<double>(kControllerClockHz) / divisor;
                const uint16_t word = EncodeTimingWord(fields);
                const bool exact = kControllerClockHz % divisor == 0 && kControllerClockHz / divisor == bitRate;
                all.push_back({word, fields, SamplePointOfTimingWord(word), rate,
                               exact ? 0.0 : (rate - bitRate) / bitRate * kPpm, exact,
                               !QuantaBeyondIso(QuantaPerBit(fields)) && !BitRateBeyondIso(BitRateOf(word))});
            }
        }
    }
    TimingSearch search;
    search.nearest = *std::min_element(all.begin(), all.end(), NearerRate);
    std::copy_if(all.begin(), all.end(), std::back_inserter(search.words), [](const TimingChoice& c) { return c.exact; });
    search.exact = !search.words.empty();
    if (search.exact) {
        std::stable_sort(search.words.begin(), search.words.end(), BetterSetting);
        return search;
    }
    std::copy_if(all.begin(), all.end(), std::back_inserter(search.words),
                 [&](const TimingChoice& c) { return std::fabs(c.errorPpm) <= tolerancePpm; });
    std::stable_sort(search.words.begin(), search.words.end(), NearerRate);
    return search;
}

}  // namespace candev::cli
