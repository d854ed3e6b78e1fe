// The data format of the charge-integration (CI) firmware of Alder-based
// boards: the Alder PSD aggregates, events and waveforms, with one charge
// per event.  The charge integrates the digitised input minus the baseline,
// in the pulse's direction, over the gate of 0x1n58 samples that opens
// 0x1n5C samples before the trigger, divided by 2^(0x1n80 bits 1..0); the
// word holds it as a 23-bit two's-complement number, clipped to that range.
#include <algorithm>
#include <cmath>

#include "sim_psd.hpp"

namespace qarnsim {

namespace {

constexpr uint32_t kSensitivityBits = 0x3;
constexpr int64_t kLargestCharge = (int64_t{1} << 22) - 1;
constexpr int64_t kSmallestCharge = -(int64_t{1} << 22);
constexpr uint32_t kChargeBits = 0x7FFFFF;

class CiFormat : public PsdFormat {
  public:
    using PsdFormat::PsdFormat;

  protected:
    uint32_t chargeWord(const Stream& s, uint32_t control, QarnSimDppEvent& event) const override {
        double sum = 0;
        for (size_t i = 0; i < s.values.size(); ++i) {
            const int64_t d = static_cast<int64_t>(i) - static_cast<int64_t>(s.trigger);
            if (s.inGate(d, s.longGate)) sum += s.direction * (s.values[i] - s.baseline);
        }
        const double scaled = std::floor(std::ldexp(sum, -static_cast<int>(control & kSensitivityBits)));
        const auto charge = static_cast<int64_t>(
            std::clamp(scaled, static_cast<double>(kSmallestCharge), static_cast<double>(kLargestCharge)));
        event.charge = static_cast<int32_t>(charge);
        event.chargeShort = event.chargeLong = 0;
        return static_cast<uint32_t>(charge) & kChargeBits;
    }
};

}  // namespace

std::unique_ptr<DppFormat> makeCiFormat(const std::array<QarnSimSignal, 64>& signals,
                                        const std::array<QarnSimPsdSource, 64>& sources,
                                        InputSamples& lastSamples) {
    return std::make_unique<CiFormat>(kAlderPsdFamily, signals, sources, lastSamples);
}

}  // namespace qarnsim
