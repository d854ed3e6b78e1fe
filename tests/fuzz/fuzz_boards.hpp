// The simulated boards the fuzz targets decode for, and the settings the
// first input bytes choose.  Input layout of the board-based targets:
//
//   byte 0   board family (index into the families with standard decoders)
//   byte 1   channel enable mask (0x8120)
//   byte 2   custom record size in memory locations (0x8020)
//   byte 3   bit 0 Alder pack-2.5, bit 1 DES mode, bits 3:2 zero-suppression
//            mode, bit 4 fill logic of the zero-suppression thresholds,
//            bits 6:5 the decoding kernels (plain, SSSE3, AVX2, best)
//   then     the readout buffer, as a block transfer would have filled it
#pragma once

#include <cstddef>
#include <cstdint>

#include "qarnsim.h"
#include "wavecore.h"

namespace wavecore_fuzz {

constexpr size_t kSettingsBytes = 4;

struct BoardSettings {
    int familyCode = 0;
    uint32_t enableMask = 0;
    uint32_t customSize = 0;
    bool pack25 = false;
    bool des = false;
    uint32_t zeroSuppression = 0;
    bool zsFillLogic = false;
    int kernels = 0;  // 0 plain, 1 SSSE3, 2 AVX2, 3 the best the processor has
};

// The settings of an input of at least kSettingsBytes bytes.
BoardSettings settingsOf(const uint8_t* data);
// The four bytes that choose these settings (the family code must be one of
// the decoded families).
void encodeSettings(const BoardSettings& settings, uint8_t* bytes);

// A board of the simulated bus and its library handle (-1: not open).
struct OpenBoard {
    int handle = -1;
    int sim = -1;
};

// Opens (once) the board on USB link `link`; when the bus has none there,
// a board of `description` is attached there first (nullptr: none).
OpenBoard openBoardOnLink(int link, const QarnSimBoard* description);

// Opens (once) the simulated board of the family and programs the settings
// behind the link's back; returns the library handle, or -1.
int boardFor(const BoardSettings& settings);

// Selects the decoding kernels (0 plain, 1 SSSE3, 2 AVX2, 3 best).
void useKernels(int kernels);

// The Larch board of the default bus, for the Larch waveform target.  Input
// layout of that target:
//
//   byte 0   bits 1:0 the correction level (pedestals, sample times), bits
//            4:2 the sampling frequency the corrections take (0: unknown,
//            1..4: 312, 625, 1250, 2500 MS/s)
//   byte 1   group enable mask (0x8120): the groups the record has arrays for
//   byte 2   record length in units of 16 samples (0x1044): the arrays' length
//   then     the readout buffer, as a block transfer would have filled it
constexpr size_t kLarchSettingsBytes = 3;

struct LarchSettings {
    int correctionLevel = 0;
    int frequency = 0;  // 0 unknown, 1..4 the codes 0..3
    uint32_t groupMask = 0;
    uint32_t recordUnits = 0;
    bool operator==(const LarchSettings&) const = default;
};

LarchSettings larchSettingsOf(const uint8_t* data);
void encodeLarchSettings(const LarchSettings& settings, uint8_t* bytes);
// Opens (once) the Larch board and programs the settings; the library
// handle, or -1.
int larchBoardFor(const LarchSettings& settings);

// A copy of the readout buffer bytes in a block of exactly their size, so
// that a read past the end is a heap overflow the sanitizer reports.
class ExactBuffer {
  public:
    ExactBuffer(const uint8_t* data, size_t size);
    ~ExactBuffer();
    ExactBuffer(const ExactBuffer&) = delete;
    ExactBuffer& operator=(const ExactBuffer&) = delete;
    char* data() const { return data_; }
    uint32_t size() const { return size_; }

  private:
    char* data_ = nullptr;
    uint32_t size_ = 0;
};

// Runs f(event) on each of the first `most` events of the buffer that the
// library locates.
template <typename F>
void forEachLocatedEvent(int handle, const ExactBuffer& buffer, uint32_t most, F f) {
    uint32_t events = 0;
    if (QARN_DGTZ_GetNumEvents(handle, buffer.data(), buffer.size(), &events) != QARN_DGTZ_Success)
        return;
    for (uint32_t i = 0; i < events && i < most; ++i) {
        EventInfo info{};
        char* event = nullptr;
        if (QARN_DGTZ_GetEventInfo(handle, buffer.data(), buffer.size(), static_cast<int32_t>(i),
                                   &info, &event) == QARN_DGTZ_Success)
            f(event);
    }
}

}  // namespace wavecore_fuzz
