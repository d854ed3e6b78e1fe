// The simulated boards with pulse-processing (PSD) and zero-length-encoding
// (ZLE) firmware that the firmware targets decode for, and the settings the
// first input bytes choose.  As for the standard boards, the settings are
// programmed behind the link's back; the event lists, arrays and waveform
// records are then allocated by the library's own calls, from what they
// read on the board, as a client's would be.
//
// Input layout of the PSD target:
//
//   byte 0     bits 1:0 the board (0 Alder, 1 Myrtle, 2 Ebony, 3 Alder),
//              bits 7:4 the acquisition-mode bits 19:16 of the board
//              configuration (bits 17:16 waveforms, 19:18 event quantities)
//   bytes 1-2  channel enable mask, little-endian (channels beyond the
//              board's dropped)
//   byte 3     record length of every channel, in register units (0x1n20)
//   byte 4     events per aggregate of every channel (0x1n34)
//   byte 5     bits 3:0 aggregates per block transfer (0xEF1C)
//   then       the readout buffer
//
// Input layout of the ZLE target (a Myrtle board with the ZLE firmware):
//
//   byte 0     channel enable mask (0x8120)
//   byte 1     custom record size of channel 0, units of 8 samples (0x1020)
//   byte 2     aggregates per block transfer (0xEF1C)
//   byte 3     bits 1:0 the expansion kernels (plain, SSSE3, AVX2, best)
//   then       the readout buffer
#pragma once

#include <cstddef>
#include <cstdint>

namespace wavecore_fuzz {

constexpr size_t kPsdSettingsBytes = 6;
constexpr size_t kZleSettingsBytes = 4;

struct PsdSettings {
    int board = 0;          // 0 Alder, 1 Myrtle, 2 Ebony
    uint32_t modeBits = 0;  // bits 19:16 of the board configuration, shifted down
    uint32_t enableMask = 0;
    uint32_t recordUnits = 0;
    uint32_t eventsPerAggregate = 0;
    uint32_t aggregatesPerTransfer = 0;
    bool operator==(const PsdSettings&) const = default;
};

struct ZleSettings {
    uint32_t enableMask = 0;
    uint32_t customSize = 0;
    uint32_t aggregatesPerTransfer = 0;
    int kernels = 0;
    bool operator==(const ZleSettings&) const = default;
};

constexpr int kPsdBoards = 3;

// The settings of an input of at least k...SettingsBytes bytes, and the
// bytes that choose them.
PsdSettings psdSettingsOf(const uint8_t* data);
void encodePsdSettings(const PsdSettings& settings, uint8_t* bytes);
ZleSettings zleSettingsOf(const uint8_t* data);
void encodeZleSettings(const ZleSettings& settings, uint8_t* bytes);

// The board's channels.
int psdChannels(int board);

// Opens (once) the board and, for the ...For calls, programs the settings;
// the library handle, or -1.  `sim` receives the board's simulator id.
int psdBoard(int board, int* sim = nullptr);
int psdBoardFor(const PsdSettings& settings);
int zleBoard(int* sim = nullptr);
int zleBoardFor(const ZleSettings& settings);

}  // namespace wavecore_fuzz
