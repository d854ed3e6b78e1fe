// Opening and identifying boards.
#include <cstring>

#include "QARNComm.h"
#include "board.hpp"
#include "sim_fixture.hpp"

namespace {

using Identify = SimTest;

// One row per family. The arrays are indexed by form factor, so models[2] of family 6 is 18, with
// 16 channels in 2 groups. The resolution is a single value because it does not change with the
// form factor. Family 2 has no row, since its model also depends on a register bit;
// FirModelFollowsDesMode covers it.
struct Expected {
    int family;
    int models[4];  // per form factor 0..3
    int channels[4];
    int groups[4];
    uint32_t adcBits;
};

// The model table of the boards, by family and form factor.
constexpr Expected kModels[] = {
    {0, {0, 0, 6, 12}, {8, 8, 4, 4}, {1, 1, 1, 1}, 14},
    {1, {1, 1, 7, 13}, {8, 8, 4, 4}, {1, 1, 1, 1}, 8},
    {3, {3, 3, 9, 15}, {8, 8, 4, 4}, {1, 1, 1, 1}, 12},
    {4, {4, 4, 10, 16}, {64, 64, 32, 32}, {4, 4, 4, 4}, 12},
    {5, {5, 5, 11, 17}, {8, 8, 4, 4}, {1, 1, 1, 1}, 10},
    {6, {20, 20, 18, 19}, {32, 32, 16, 16}, {4, 4, 2, 2}, 12},
    {7, {23, 23, 21, 22}, {4, 4, 2, 2}, {1, 1, 1, 1}, 14},
    {8, {26, 26, 24, 25}, {2, 2, 1, 1}, {1, 1, 1, 1}, 10},
    {9, {29, 29, 27, 28}, {16, 16, 8, 8}, {8, 8, 4, 4}, 12},
    {11, {32, 32, 30, 31}, {16, 16, 8, 8}, {1, 1, 1, 1}, 14},
    {12, {35, 35, 33, 34}, {4, 4, 2, 2}, {1, 1, 1, 1}, 12},
    {13, {38, 38, 36, 37}, {8, 8, 4, 4}, {1, 1, 1, 1}, 14},
};

// Opens the board at USB link 0 and returns the code.
QARN_DGTZ_ErrorCode openCode(int* handle) {
    return QARN_DGTZ_OpenDigitizer(QARN_DGTZ_USB, 0, 0, 0, handle);
}

// A failed open leaves the record free and the board closed, so that it
// can be opened again as soon as the fault is gone.
void expectCleanFailure(int board) {
    // The whole table is scanned because a failed open gives no handle to look at. A test must
    // therefore have closed its earlier boards before it calls this, or their records would still
    // count as in use.
    for (const auto& record : DigitizerTable) EXPECT_EQ(record.InUse, 0);
    EXPECT_EQ(qarnsim_is_open(board), 0);
}

// Runs the 12 rows of kModels through form factors 0 to 3, 48 boards in all, and compares the
// driver's own record and the public information record with the same row.
TEST_F(Identify, EveryFamilyAndFormFactor) {
    for (const auto& e : kModels) {
        for (int ff = 0; ff < 4; ++ff) {
            SCOPED_TRACE(testing::Message() << "family " << e.family << " form factor " << ff);
            // Each round attaches its board at link 0 again, so the board of the round before has
            // to go first.
            qarnsim_clear();
            attach(e.family, 0, ff);
            int h = -1;
            ASSERT_EQ(openCode(&h), QARN_DGTZ_Success);
            // The handle is the index into the table. The record is read while the board is still
            // open, before the close at the end of the round.
            const DigitizerEntry& record = DigitizerTable[h];
            EXPECT_EQ(record.HardwareModel, e.models[ff]);
            EXPECT_EQ(record.Model, e.models[ff]);
            EXPECT_EQ(record.Channels, e.channels[ff]);
            EXPECT_EQ(record.Groups, e.groups[ff]);
            EXPECT_EQ(record.FamilyCode, e.family);
            EXPECT_EQ(record.FormFactor, ff);
            BoardInfo info;
            ASSERT_EQ(QARN_DGTZ_GetInfo(h, &info), QARN_DGTZ_Success);
            EXPECT_EQ(info.Model, static_cast<uint32_t>(e.models[ff]));
            EXPECT_EQ(info.Channels, static_cast<uint32_t>(e.channels[ff]));
            EXPECT_EQ(info.AdcBits, e.adcBits);
            EXPECT_EQ(info.FamilyCode, static_cast<uint32_t>(e.family));
            // Eleven characters and the terminator take 12 bytes. "UNKNOWN" is short enough to
            // pass this check, which is why the next line rules it out separately.
            EXPECT_LE(std::strlen(info.ModelName), 11u);
            EXPECT_STRNE(info.ModelName, "UNKNOWN");
            EXPECT_EQ(QARN_DGTZ_CloseDigitizer(h), QARN_DGTZ_Success);
        }
    }
}

// With the DES bit set, the same form factor reports the next model number: form factor 1 goes
// from 1 to 2, and form factor 2 from 7 to 8.
TEST_F(Identify, FirModelFollowsDesMode) {
    const struct {
        int formFactor;
        bool des;
        int model;
    } cases[] = {{1, false, 1}, {1, true, 2}, {2, false, 7}, {2, true, 8}, {3, false, 14}};
    for (const auto& c : cases) {
        qarnsim_clear();
        const int board = attach(QARN_DGTZ_FAMILY_FIR, 0, c.formFactor);
        // Bit 12 of 0x8000 must be set after attaching and before opening, because the model is
        // settled during the open.
        if (c.des) qarnsim_poke(board, 0x8000, 1u << 12);
        int h = -1;
        ASSERT_EQ(openCode(&h), QARN_DGTZ_Success);
        EXPECT_EQ(DigitizerTable[h].Model, c.model) << c.formFactor << c.des;
        BoardInfo info;
        QARN_DGTZ_GetInfo(h, &info);
        EXPECT_EQ(info.Model, static_cast<uint32_t>(c.model));
        QARN_DGTZ_CloseDigitizer(h);
    }
}

// The version is the high byte and the form factor the low byte of the number looked up, so 0x32
// with form factor 2 gives 0x3202. The list that holds the number decides VariantFlag, 0 for list
// A and 1 for list B, and a number in neither list makes the open fail.
TEST_F(Identify, BoardVersionLists) {
    const struct {
        int family;
        uint8_t version;
        int formFactor;
        QARN_DGTZ_ErrorCode code;
        // Compared only when the open succeeds; the rows that expect a failure carry a 0 that is
        // not used.
        int variant;
    } cases[] = {
        {0, 0x32, 2, QARN_DGTZ_Success, 1},        // 0x3202: list B
        {0, 0x32, 1, QARN_DGTZ_Success, 0},        // 0x3201: list A
        {0, 0x32, 4, QARN_DGTZ_BadBoardType, 0},   // 0x3204: in neither
        {3, 0x90, 2, QARN_DGTZ_Success, 1},        // Alder 0x9002
        {12, 0x12, 2, QARN_DGTZ_BadBoardType, 0},  // Rowan 0x1202
        {13, 0xE1, 3, QARN_DGTZ_Success, 1},       // Spruce 0xE103
        {4, 0x77, 1, QARN_DGTZ_Success, 0},        // Hazel is never checked
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.family << " 0x" << std::hex << int(c.version));
        qarnsim_clear();
        QarnSimBoard description{};
        description.familyCode = c.family;
        description.version = c.version;
        description.formFactor = c.formFactor;
        const int board = attach(description);
        int h = -1;
        // The expected code may itself be a failure, so this stops the test only on a mismatch.
        // Going on would read the table with a handle that may still be -1.
        ASSERT_EQ(openCode(&h), c.code);
        if (c.code == QARN_DGTZ_Success) {
            EXPECT_EQ(DigitizerTable[h].VariantFlag, c.variant);
            QARN_DGTZ_CloseDigitizer(h);
        } else {
            expectCleanFailure(board);
        }
    }
}

TEST_F(Identify, UnknownFamilyOrFormFactorOpensNothing) {
    // Family 10 is unknown as a whole. Families 4 and 1 are known, but their form factors 4 and 7
    // lie outside 0 to 3.
    for (auto [family, formFactor] : {std::pair{10, 1}, std::pair{4, 4}, std::pair{1, 7}}) {
        qarnsim_clear();
        const int board = attach(family, 0, formFactor);
        int h = -1;
        EXPECT_EQ(openCode(&h), QARN_DGTZ_CommError) << family << " " << formFactor;
        expectCleanFailure(board);
    }
}

// The low byte of the revision is the minor release and the byte above it the firmware code.
// 0x2A01820F thus has code 0x82 and minor 0x0F, one short of the 16 that is accepted, while code
// 0x83 passes with minor 1.
TEST_F(Identify, DppFirmwareReleases) {
    const struct {
        int family;
        uint32_t revision;
        QARN_DGTZ_ErrorCode code;
    } cases[] = {
        {3, 0x2A01820F, QARN_DGTZ_DPPFirmwareNotSupported},  // CI minor 15
        {3, 0x2A018210, QARN_DGTZ_Success},                  // CI minor 16
        {0, 0x2A01800F, QARN_DGTZ_DPPFirmwareNotSupported},  // PHA minor 15
        {0, 0x2A018010, QARN_DGTZ_Success},
        {3, 0x2A018301, QARN_DGTZ_Success},  // PSD: any release
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.revision);
        qarnsim_clear();
        QarnSimBoard description{};
        description.familyCode = c.family;
        description.firmwareRevision = c.revision;
        const int board = attach(description);
        // Starts with bit 1 set and bit 8 clear, the reverse of what is expected after the open,
        // so the later check can only pass if the open changes both bits.
        qarnsim_poke(board, 0x8000, 0x2);
        int h = -1;
        ASSERT_EQ(openCode(&h), c.code);
        if (c.code != QARN_DGTZ_Success) {
            expectCleanFailure(board);
            continue;
        }
        EXPECT_EQ(DigitizerTable[h].FirmwareCode, (c.revision >> 8) & 0xFF);
        uint32_t config = 0;
        qarnsim_peek(board, 0x8000, &config);
        EXPECT_EQ(config & 0x102, 0x100u);  // DPP layout: bit 8 set, bit 1 clear
        QARN_DGTZ_CloseDigitizer(h);
    }
}

// Firmware code 0x85 on this family is not handled like the DPP codes: the open must clear bit 8
// of 0x8000, where DppFirmwareReleases expects it to be set. The bit is set beforehand so that
// clearing it shows.
TEST_F(Identify, MyrtleZeroLengthEncodingFirmware) {
    QarnSimBoard description{};
    description.familyCode = QARN_DGTZ_FAMILY_MYRTLE;
    description.firmwareRevision = 0x2A018502;
    const int board = attach(description);
    qarnsim_poke(board, 0x8000, 0x100);
    int h = open();
    EXPECT_EQ(DigitizerTable[h].ZleFirmware, 1);
    uint32_t a = 0, b = 0, config = 0;
    qarnsim_peek(board, 0x8004, &a);
    qarnsim_peek(board, 0x8008, &b);
    qarnsim_peek(board, 0x8000, &config);
    EXPECT_EQ(a, 8u);
    EXPECT_EQ(b, 0x80u);
    EXPECT_EQ(config & 0x100, 0u);
}

TEST_F(Identify, DefaultSettingsAtOpen) {
    const int board = attach(QARN_DGTZ_FAMILY_CEDAR);
    // Any value other than 1 will do here: it proves that the 1 read back was written by the open
    // and was not there already.
    qarnsim_poke(board, 0xEF1C, 7);
    const int h = open();
    uint32_t events = 0, control = 0;
    qarnsim_peek(board, 0xEF1C, &events);
    qarnsim_peek(board, 0xEF00, &control);
    EXPECT_EQ(events, 1u);
    EXPECT_EQ(control & 0x10, 0x10u);
    EXPECT_EQ(DigitizerTable[h].FirmwareCode, 0x01);
    EXPECT_EQ(DigitizerTable[h].MemorySizeCode, 4);
    EXPECT_EQ(DigitizerTable[h].LinkType, 0);
    EXPECT_EQ(DigitizerTable[h].VmeAddressed, 0);
    EXPECT_EQ(DigitizerTable[h].BoardAggregateSize, 0);
}

// Each row makes one register access of the open sequence fail. The same bus error gives CommError
// at most addresses, but ReadRegisterFail or WriteRegisterFail at 0xEF00, while timeouts and
// invalid parameters keep their own codes.
TEST_F(Identify, EveryStepFailureClosesTheLink) {
    const struct {
        char access;
        uint32_t address;
        QARN_DGTZ_ErrorCode code;
    } cases[] = {
        {'r', 0xF030, QARN_DGTZ_CommError},        {'r', 0xF034, QARN_DGTZ_Timeout},
        {'r', 0x8140, QARN_DGTZ_InvalidParam},     {'r', 0x8124, QARN_DGTZ_CommError},
        {'r', 0xF080, QARN_DGTZ_CommError},        {'w', 0xEF1C, QARN_DGTZ_CommError},
        {'r', 0xEF00, QARN_DGTZ_ReadRegisterFail}, {'w', 0xEF00, QARN_DGTZ_WriteRegisterFail},
    };
    // Runs parallel to cases: entry i is the link status injected for row i, so a new row needs a
    // new entry at the same position.
    const int statusFor[] = {QARNComm_BusError, QARNComm_Timeout,  QARNComm_InvalidParam,
                             QARNComm_BusError, QARNComm_BusError, QARNComm_BusError,
                             QARNComm_BusError, QARNComm_BusError};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << cases[i].access << std::hex << cases[i].address);
        qarnsim_clear();
        const int board = attach(QARN_DGTZ_FAMILY_CEDAR);
        qarnsim_fail(board, cases[i].access, cases[i].address, statusFor[i], 1);
        int h = -1;
        EXPECT_EQ(openCode(&h), cases[i].code);
        expectCleanFailure(board);
        h = open();  // the fault was one access: the board opens now
        QARN_DGTZ_CloseDigitizer(h);
    }

    // Here the link itself fails to open, first through an injected fault and then because no
    // board is attached at link 5. Both must give the same code.
    qarnsim_clear();
    const int board = attach(QARN_DGTZ_FAMILY_CEDAR);
    qarnsim_fail(board, 'o', 0, QARNComm_OpenFailed, 1);
    int h = -1;
    EXPECT_EQ(openCode(&h), QARN_DGTZ_OpenFailed);
    expectCleanFailure(board);
    EXPECT_EQ(QARN_DGTZ_OpenDigitizer(QARN_DGTZ_USB, 5, 0, 0, &h), QARN_DGTZ_OpenFailed);
}

TEST_F(Identify, NoChannelReportingFirmware) {
    const int board = attach(QARN_DGTZ_FAMILY_CEDAR);
    // Covers the firmware registers of the eight channels, 0x108C to 0x178C. The value is not
    // zero, but its upper half, which holds the build number, is, and the channel then does not
    // count as reporting firmware.
    for (uint32_t ch = 0; ch < 8; ++ch) qarnsim_poke(board, 0x108C + 0x100 * ch, 0x00000105);
    int h = -1;
    EXPECT_EQ(openCode(&h), QARN_DGTZ_CommError);  // the information query finds none
    expectCleanFailure(board);
}

TEST_F(Identify, OliveSearchesFourBlocksPerChannel) {
    QarnSimBoard description{};
    description.familyCode = QARN_DGTZ_FAMILY_OLIVE;
    const int board = attach(description);  // VME: two inputs, eight converter blocks
    // Leaves only block 7, at 0x108C + 0x700 = 0x178C, with a revision. A search that stopped
    // after the two inputs would look at blocks 0 and 1 and miss it.
    for (uint32_t block = 0; block < 16; ++block)
        if (block != 7) qarnsim_poke(board, 0x108C + 0x100 * block, 0);
    int h = -1;
    ASSERT_EQ(openCode(&h), QARN_DGTZ_Success);  // block 7 is found
    ASSERT_EQ(QARN_DGTZ_CloseDigitizer(h), QARN_DGTZ_Success);
    // With the last of the eight blocks cleared as well, the search comes up empty and the open
    // must fail. The board was closed before this so that expectCleanFailure finds no record in
    // use.
    qarnsim_poke(board, 0x178C, 0);
    EXPECT_EQ(openCode(&h), QARN_DGTZ_CommError);
    expectCleanFailure(board);
}

TEST_F(Identify, InformationRecord) {
    QarnSimBoard description{};
    description.familyCode = QARN_DGTZ_FAMILY_ALDER;
    description.formFactor = 2;
    description.serialNumber = 0x1234;
    description.pcbRevision = 0x01020304;
    description.boardFirmwareRevision = 0xFFFFFFFF;  // 255.255: longer than the field
    description.firmwareRevision = 0x2B0C0107;
    attach(description);
    const int h = open();
    BoardInfo info;
    ASSERT_EQ(QARN_DGTZ_GetInfo(h, &info), QARN_DGTZ_Success);
    EXPECT_EQ(info.SerialNumber, 0x1234u);
    EXPECT_EQ(info.PcbRevision, 0x01020304u);
    // The full text would end in FFFF and have 20 characters. It is cut to 19, which with the
    // terminator makes 20 bytes. The channel text below has 18 and fits whole.
    EXPECT_STREQ(info.BoardFirmwareRel, "255.255 - Build FFF");
    EXPECT_STREQ(info.ChannelFirmwareRel, "01.07 - Build 2B0C");
    EXPECT_EQ(info.CommHandle, DigitizerTable[h].CommHandle);
    EXPECT_EQ(info.VmeHandle, -1);
    EXPECT_EQ(info.FormFactor, 2u);
    const char zeros[4][8] = {};
    // Compares all 32 bytes, so leftovers behind a terminator would be noticed too.
    EXPECT_EQ(std::memcmp(info.AuxiliaryTexts, zeros, sizeof zeros), 0);
    int major = 0, minor = 0;
    // The release comes from the channel firmware, 1.7, and not from the board firmware, which
    // would give 255.255.
    EXPECT_EQ(COMMON_GetFWRel(&info, &major, &minor), 0);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 7);
    EXPECT_EQ(QARN_DGTZ_GetInfo(h + 1, &info), QARN_DGTZ_InvalidHandle);
}

TEST_F(Identify, VmeAddressedBoard) {
    QarnSimBoard description{};
    description.linkType = 1;
    description.vmeBaseAddress = 0x32100000;
    attach(description);
    int h = -1;
    // The base address must match the one in the description. In InformationRecord the address is
    // 0 and VmeHandle stays -1; here a real handle is expected.
    ASSERT_EQ(QARN_DGTZ_OpenDigitizer(QARN_DGTZ_OpticalLink, 0, 0, 0x32100000, &h), 0);
    EXPECT_EQ(DigitizerTable[h].VmeAddressed, 1);
    EXPECT_EQ(DigitizerTable[h].LinkType, 1);
    EXPECT_GE(DigitizerTable[h].Info.VmeHandle, 0);
}

TEST_F(Identify, ReusedRecordForgetsTheInterruptSettings) {
    attach(QARN_DGTZ_FAMILY_CEDAR);
    int h = open();
    // Written straight into the record to stand for settings of an earlier session. The test
    // accepts a reset at close or at the next open, as long as the new session starts from zero.
    DigitizerTable[h].IrqConfigured = 1;
    DigitizerTable[h].IrqLevel = 5;
    DigitizerTable[h].RunSyncMode = 3;
    QARN_DGTZ_CloseDigitizer(h);
    h = open();
    EXPECT_EQ(DigitizerTable[h].IrqConfigured, 0);
    EXPECT_EQ(DigitizerTable[h].IrqLevel, 0);
    EXPECT_EQ(DigitizerTable[h].RunSyncMode, 0);
}

// Form factor 2 gets exactly one write to 0x8168, with the value 8 up to serial number 439 and 0
// from 440 as the cases sample it. Form factor 1 gets no write.
TEST_F(Identify, EbonyStartupSetting) {
    const struct {
        int formFactor;
        uint32_t serial;
        int writes;
        uint32_t value;
    } cases[] = {{2, 439, 1, 8}, {2, 440, 1, 0}, {1, 439, 0, 0}};
    for (const auto& c : cases) {
        qarnsim_clear();
        QarnSimBoard description{};
        description.familyCode = QARN_DGTZ_FAMILY_EBONY;
        description.formFactor = c.formFactor;
        description.serialNumber = c.serial;
        const int board = attach(description);
        // 0x55 differs from both 8 and 0, so a written 0 can be told from a register left alone.
        qarnsim_poke(board, 0x8168, 0x55);
        const int h = open();
        EXPECT_EQ(writesTo(board, 0x8168), c.writes);
        uint32_t value = 0;
        qarnsim_peek(board, 0x8168, &value);
        EXPECT_EQ(value, c.writes ? c.value : 0x55u);
        QARN_DGTZ_CloseDigitizer(h);
    }
    qarnsim_clear();
    QarnSimBoard description{};
    description.familyCode = QARN_DGTZ_FAMILY_EBONY;
    description.formFactor = 2;
    const int board = attach(description);
    // Form factor 2 is needed here, because the failing write is not made for form factor 1.
    qarnsim_fail(board, 'w', 0x8168, QARNComm_BusError, 1);
    int h = -1;
    EXPECT_EQ(openCode(&h), QARN_DGTZ_CommError);
    expectCleanFailure(board);
}

TEST_F(Identify, HundredBoardsAndNoMore) {
    // Attaches 101 boards, one more than the table has records for, at links 0 to 100.
    for (int link = 0; link <= 100; ++link) attach(QARN_DGTZ_FAMILY_BIRCH, link);
    for (int link = 0; link < 100; ++link) {
        int h = -1;
        ASSERT_EQ(QARN_DGTZ_OpenDigitizer(QARN_DGTZ_USB, link, 0, 0, &h), 0);
        EXPECT_EQ(h, link);
    }
    uint32_t value = 0;
    EXPECT_EQ(QARN_DGTZ_ReadRegister(99, 0x8000, &value), QARN_DGTZ_Success);
    const int last = qarnsim_find(0, 100, 0, 0);
    // Emptying the log first lets the size check below show that the refused open made no access
    // to the board at all.
    qarnsim_log_clear(last);
    int h = -1;
    EXPECT_EQ(QARN_DGTZ_OpenDigitizer(QARN_DGTZ_USB, 100, 0, 0, &h), QARN_DGTZ_MaxDevicesError);
    EXPECT_EQ(qarnsim_is_open(last), 0);
    EXPECT_EQ(qarnsim_log_size(last), 0);
}

// The mask has one bit per channel, or per group on Hazel, whose 64 channels would not fit in 32
// bits. In DES mode only every other channel is valid: 0x55 is channels 0, 2, 4 and 6, and 0xAA is
// 1, 3, 5 and 7.
TEST_F(Identify, ValidBitMasks) {
    const struct {
        int family, formFactor;
        bool des;
        uint32_t valid, invalid;
    } cases[] = {
        {0, 1, false, 0xFF, 0x100},   {0, 2, false, 0xF, 0x10},
        {4, 1, false, 0xF, 0x10},      // Hazel: groups
        {6, 1, false, 0xFFFFFFFF, 0},  // Holly: 32 channels, no overflow
        {2, 1, true, 0x55, 0x2},       // Fir in DES mode: even channels
        {5, 1, true, 0xAA, 0x1},       // Myrtle in DES mode: odd channels
        {5, 1, false, 0xFF, 0x100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.family << " des " << c.des);
        qarnsim_clear();
        const int board = attach(c.family, 0, c.formFactor);
        if (c.des) qarnsim_poke(board, 0x8000, 1u << 12);
        const int h = open();
        EXPECT_EQ(COMMON_ValidateBitMask(h, c.valid), 0);
        // Zero marks the row with 32 channels, where no bit is left over to form an invalid mask.
        if (c.invalid) {
            EXPECT_EQ(COMMON_ValidateBitMask(h, c.invalid), QARN_DGTZ_InvalidParam);
        }
        // On a board that supports DES mode, validation reads 0x8000 at every call and does not
        // rely on the mode seen at open. The mask accepted a moment ago must now return the read
        // error.
        qarnsim_fail(board, 'r', 0x8000, QARNComm_BusError, 1);
        if (COMMON_SupportDESMode(h)) {
            EXPECT_EQ(COMMON_ValidateBitMask(h, c.valid), QARN_DGTZ_CommError);
        }
        QARN_DGTZ_CloseDigitizer(h);
    }
}

// The class follows from the firmware code in bits 8 to 15: 0x01018210 has code 0x82 and gives
// class 2. Codes 0x01 and 0x85 belong to no class and give -1. The rows with codes 0x80 and 0x82
// use minor 0x10, the lowest that DppFirmwareReleases shows being accepted.
TEST_F(Identify, DppFirmwareClasses) {
    const struct {
        int family;
        uint32_t revision;
        int dppClass;
    } cases[] = {{0, 0x01018010, 0},  {3, 0x01018210, 2},  {3, 0x01018305, 1},
                 {5, 0x01018401, 1},  {5, 0x01018501, -1}, {11, 0x01018801, 1},
                 {11, 0x01018B01, 0}, {1, 0x01010101, -1}};
    for (const auto& c : cases) {
        qarnsim_clear();
        QarnSimBoard description{};
        description.familyCode = c.family;
        description.firmwareRevision = c.revision;
        attach(description);
        const int h = open();
        EXPECT_EQ(wavecore::GetDPPFirmwareClass(h), c.dppClass) << std::hex << c.revision;
        QARN_DGTZ_CloseDigitizer(h);
    }
}

}  // namespace
