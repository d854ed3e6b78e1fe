// Record length, post-trigger, readout-buffer size and empty event records
// of the standard families.
#include <cstdlib>

#include "acq_fixture.hpp"
#include "event_records.hpp"
#include "registers.hpp"

namespace {

namespace reg = wavecore::reg;

using RecordLength = AcqTest;

// Olive has no alias here because its tests build the board with relabelled() instead of the
// family tables.
constexpr int kAlder = QARN_DGTZ_FAMILY_ALDER, kBirch = QARN_DGTZ_FAMILY_BIRCH,
              kCedar = QARN_DGTZ_FAMILY_CEDAR, kEbony = QARN_DGTZ_FAMILY_EBONY,
              kFir = QARN_DGTZ_FAMILY_FIR, kHazel = QARN_DGTZ_FAMILY_HAZEL,
              kMyrtle = QARN_DGTZ_FAMILY_MYRTLE;

// Pack-2.5 packaging on Alder, DES mode on Fir and Myrtle.
void setAltMode(const TestBoard& b, int family, bool on) {
    // Alder's mode lives in the board configuration register, so it is read, changed and written
    // back; this leaves the other configuration bits as they were.
    if (family == kAlder) {
        const uint32_t config = b.peek(reg::kBoardConfig);
        b.poke(reg::kBoardConfig, on ? config | reg::kAlderPack25 : config & ~reg::kAlderPack25);
    } else {
        // Every family but Alder lands here. The tables set altMode only for Alder, Fir and
        // Myrtle, so Birch, Cedar, Ebony and Hazel just get setDes(false).
        b.setDes(on);
    }
}

// One request and the state it must leave behind. The last three fields default to 0 so that rows
// expecting an error can stop after the result; the test never looks at those fields for such
// rows.
struct LengthCase {
    const char* what;
    int family;
    uint32_t memorySizeCode;
    bool altMode;
    uint32_t requested;
    int result;
    // Expected register value, counted in the family's own unit and not in samples: Alder's 1000
    // samples are 250 units of 4, or with pack-2.5 1001 samples become 201 units of 5. It is 0
    // when the record fills a whole buffer.
    uint32_t customSize = 0;
    // Expected buffer organisation. Smaller values go with larger buffers: on Alder 1024 samples
    // fit at 10, while 1025 need 9, and 0 gives the whole memory to one record.
    uint32_t division = 0;
    // Length reported afterwards, which may differ from the request because of the unit. Myrtle
    // turns 100 into 15 x 7 = 105, while Hazel can fall below the request, as with 1000 giving
    // 999.
    uint32_t readBack = 0;
};

// Hazel counts 1.5 samples per unit and needs an even count: 1000 / 1.5 is cut to 666, which reads
// back as 999, while 1001 / 1.5 is cut to 667, made 668 and reads back as 1002. The rows near 2^32
// guard the rounding itself: 0xFFFFFFF9 rounded up to a multiple of 8 would wrap to 0 in 32 bits
// and look like a tiny valid request, and 0xFFFFFFFF rounded up to a multiple of 7 would wrap to
// 3. The "beyond" rows ask for one sample more than the limit.
const LengthCase kLengthCases[] = {
    {"Alder whole buffer", kAlder, 2, false, 1024, 0, 0, 10, 1024},
    {"Alder custom size", kAlder, 2, false, 1000, 0, 250, 10, 1000},
    {"Alder next buffer up", kAlder, 2, false, 1025, 0, 257, 9, 1028},
    {"Alder pack-2.5", kAlder, 2, true, 1001, 0, 201, 10, 1005},
    {"Alder whole memory", kAlder, 4, false, 8388608, 0, 0, 0, 8388608},
    {"Alder beyond the memory", kAlder, 4, false, 8388609, QARN_DGTZ_InvalidParam},
    {"Birch largest", kBirch, 0, false, 2097152, 0, 0, 0, 2097152},
    {"Birch beyond", kBirch, 0, false, 2097153, QARN_DGTZ_InvalidParam},
    {"Cedar small memory", kCedar, 1, false, 100, 0, 50, 10, 100},
    {"Cedar small memory beyond", kCedar, 1, false, 524289, QARN_DGTZ_InvalidParam},
    {"Cedar", kCedar, 4, false, 5000, 0, 2500, 9, 5000},
    {"Hazel custom size even", kHazel, 4, false, 1000, 0, 666, 10, 999},
    {"Hazel odd custom size made even", kHazel, 4, false, 1001, 0, 668, 10, 1002},
    {"Hazel small memory beyond", kHazel, 2, false, 196609, QARN_DGTZ_InvalidParam},
    {"Myrtle rounds up to 7", kMyrtle, 2, false, 100, 0, 15, 10, 105},
    {"Myrtle DES rounds up to 14", kMyrtle, 2, true, 100, 0, 8, 10, 112},
    {"Myrtle DES beyond", kMyrtle, 2, true, 1835009, QARN_DGTZ_InvalidParam},
    {"Myrtle rounding near 2^32", kMyrtle, 4, false, 0xFFFFFFFF, QARN_DGTZ_InvalidParam},
    {"Fir rounds up to 8", kFir, 0, false, 100, 0, 13, 10, 104},
    {"Fir DES rounds up to 16", kFir, 0, true, 100, 0, 7, 10, 112},
    {"Fir DES whole buffer reads back both edges", kFir, 0, true, 4096, 0, 0, 10, 8192},
    {"Fir rounding near 2^32", kFir, 0, false, 0xFFFFFFF9, QARN_DGTZ_InvalidParam},
    {"Ebony", kEbony, 1, false, 1000, 0, 100, 9, 1000},
    {"Ebony exactly one buffer", kEbony, 1, false, 1270, 0, 0, 9, 1270},
    {"Ebony whole memory", kEbony, 1, false, 655350, 0, 0, 0, 655350},
    {"Ebony beyond the memory", kEbony, 1, false, 655351, QARN_DGTZ_InvalidParam},
    {"Ebony near 2^32", kEbony, 1, false, 0xFFFFFFFF, QARN_DGTZ_InvalidParam},
};

TEST_F(RecordLength, RegistersAndReadBackPerFamily) {
    for (const auto& c : kLengthCases) {
        SCOPED_TRACE(c.what);
        // Each row starts from a cleared simulator, so registers and logs of the previous family
        // cannot leak into it.
        qarnsim_clear();
        const TestBoard b = board(c.family, c.memorySizeCode);
        setAltMode(b, c.family, c.altMode);
        // Both registers get non-zero leftovers first. Without them, a row that expects 0 could
        // pass even if the library never wrote the register.
        b.poke(reg::kCustomSize, 0x1234);
        b.poke(reg::kBufferOrganization, 3);
        // Clearing the log after the setup makes the write counts below cover SetRecordLength
        // alone.
        qarnsim_log_clear(b.sim);

        ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, c.requested, 0), c.result);
        // A refused length must be caught before any register is touched, so the earlier record
        // setup of the board survives.
        if (c.result != 0) {
            EXPECT_EQ(writesTo(b.sim, reg::kCustomSize), 0);
            EXPECT_EQ(writesTo(b.sim, reg::kBufferOrganization), 0);
            continue;
        }
        EXPECT_EQ(b.peek(reg::kCustomSize), c.customSize);
        EXPECT_EQ(b.peek(reg::kBufferOrganization), c.division);
        uint32_t length = 0;
        EXPECT_EQ(QARN_DGTZ_GetRecordLength(b.handle, &length, 0), QARN_DGTZ_Success);
        EXPECT_EQ(length, c.readBack);
    }
}

// SetRecordLength and GetRecordLength report a communication error as InvalidParam, unlike the
// post-trigger calls further down, which pass on CommError for the same failing read.
TEST_F(RecordLength, FailedAccessesGiveInvalidParam) {
    const TestBoard b = board(kCedar);
    // The custom size is written first; when it fails the organisation stays.
    qarnsim_fail(b.sim, 'w', reg::kCustomSize, QARNComm_CommError, 1);
    qarnsim_log_clear(b.sim);
    EXPECT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 1000, 0), QARN_DGTZ_InvalidParam);
    EXPECT_EQ(writesTo(b.sim, reg::kBufferOrganization), 0);

    // The 77 is a marker: a failed read must leave the caller's variable alone.
    uint32_t length = 77;
    qarnsim_fail(b.sim, 'r', reg::kCustomSize, QARNComm_CommError, 1);
    EXPECT_EQ(QARN_DGTZ_GetRecordLength(b.handle, &length, 0), QARN_DGTZ_InvalidParam);
    EXPECT_EQ(length, 77u);
}

TEST_F(RecordLength, OliveIsMyrtleOnHalfTheSamplesInDesModeOnly) {
    const TestBoard b = relabelled(QARN_DGTZ_FAMILY_OLIVE, 2, QARN_DGTZ_MODEL_OLIVE_VME);
    qarnsim_log_clear(b.sim);
    // The family function and the public call disagree on the code: GenericError from
    // Olive_SetRecordLength becomes InvalidParam at the public interface. Neither may write the
    // custom size while DES mode is off.
    EXPECT_EQ(Olive_SetRecordLength(b.handle, 200), QARN_DGTZ_GenericError);
    EXPECT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 200, 0), QARN_DGTZ_InvalidParam);
    EXPECT_EQ(writesTo(b.sim, reg::kCustomSize), 0);

    b.setDes(true);
    // 100 samples per core pair, rounded up to Myrtle's DES unit of 14.
    ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 200, 0), QARN_DGTZ_Success);
    // 200 samples are halved to 100, and 100 / 14 rounds up to 8 units, or 112 samples. Reading
    // back doubles that again, which gives the 224 expected below.
    EXPECT_EQ(b.peek(reg::kCustomSize), 8u);
    uint32_t length = 0;
    EXPECT_EQ(QARN_DGTZ_GetRecordLength(b.handle, &length, 0), QARN_DGTZ_Success);
    EXPECT_EQ(length, 224u);
    EXPECT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 0xFFFFFFFF, 0), QARN_DGTZ_InvalidParam);
}

// ---------------------------------------------------------------------------
// Post-trigger

struct PostTriggerCase {
    const char* what;
    int family;
    uint32_t memorySizeCode;
    bool altMode;
    uint32_t recordLength;  // requested; the family's read-back is what counts
    uint32_t percent;
    // Register value in the family's units. Alder takes 33% of 1000 = 330 samples, and 330 / 4 =
    // 82.5 is cut to 82, whereas Ebony rounds 330 / 8 = 41.25 up to 42.
    uint32_t written;
    // Percentage recomputed from the register and cut to a whole number: Alder's 82 x 4 = 328 of
    // 1000 samples gives 32, not the 33 that was set.
    uint32_t readBack;
};

// Myrtle's register leaves out a latency of 4 units. For 1792 samples, 50% is 896 / 16 = 56 units,
// so 52 is written. At 0% the subtraction would go below zero and is held at 0; reading back adds
// the 4 units again, and 64 of 1792 samples gives 3%. DES mode doubles the unit to 32, so twice
// the length leads to the same 52.
const PostTriggerCase kPostTriggerCases[] = {
    {"Alder units of 4", kAlder, 2, false, 1000, 33, 82, 32},
    {"Alder pack-2.5 units of 4", kAlder, 2, true, 1000, 50, 125, 50},
    {"Birch units of 8", kBirch, 0, false, 1000, 33, 41, 32},
    {"Cedar units of 2", kCedar, 4, false, 1000, 33, 165, 33},
    {"Ebony units of 8", kEbony, 1, false, 1000, 33, 42, 33},
    {"Ebony 100% is the whole record", kEbony, 1, false, 1000, 100, 125, 100},
    {"Fir units of 8", kFir, 0, false, 1000, 50, 62, 49},
    {"Fir DES units of 16", kFir, 0, true, 1008, 50, 31, 49},
    {"Hazel with no decimation set", kHazel, 4, false, 1000, 50, 500, 50},
    {"Myrtle minus the latency", kMyrtle, 2, false, 1792, 50, 52, 50},
    {"Myrtle 0% clamped to 0", kMyrtle, 2, false, 1792, 0, 0, 3},
    {"Myrtle 100%", kMyrtle, 2, false, 1792, 100, 108, 100},
    {"Myrtle DES units of 32", kMyrtle, 2, true, 3584, 50, 52, 50},
};

TEST_F(RecordLength, PostTriggerWrittenAndReadBackPerFamily) {
    for (const auto& c : kPostTriggerCases) {
        SCOPED_TRACE(c.what);
        qarnsim_clear();
        const TestBoard b = board(c.family, c.memorySizeCode);
        setAltMode(b, c.family, c.altMode);
        // The record length must be set before the post-trigger, since the percentage is converted
        // with the length that the registers hold at that moment.
        ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, c.recordLength, 0), QARN_DGTZ_Success);
        ASSERT_EQ(QARN_DGTZ_SetPostTriggerSize(b.handle, c.percent), QARN_DGTZ_Success);
        EXPECT_EQ(b.peek(reg::kPostTrigger), c.written);
        uint32_t percent = 999;
        EXPECT_EQ(QARN_DGTZ_GetPostTriggerSize(b.handle, &percent), QARN_DGTZ_Success);
        EXPECT_EQ(percent, c.readBack);
    }
}

TEST_F(RecordLength, HazelPostTriggerCountsDecimatedSamplesIn64Bits) {
    const TestBoard b = board(kHazel, 4);
    // The factor is set straight in the library's record of the board, and the post-trigger
    // calculation picks it up from there.
    b.record().DecimationFactor = 4;
    ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 1000, 0), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SetPostTriggerSize(b.handle, 50), QARN_DGTZ_Success);
    EXPECT_EQ(b.peek(reg::kPostTrigger), 1998u);  // ceil(999 x 4 x 50 / 100)

    // Longest record at the largest factor: the product exceeds 32 bits.
    b.record().DecimationFactor = 128;
    // 1572864 x 128 x 100 is about 2 x 10^10, too large for 32 bits, although the final register
    // value of 201326592 fits. The read-back has to avoid the same overflow to return 100.
    ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 1572864, 0), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SetPostTriggerSize(b.handle, 100), QARN_DGTZ_Success);
    EXPECT_EQ(b.peek(reg::kPostTrigger), 1572864u * 128);
    uint32_t percent = 0;
    EXPECT_EQ(QARN_DGTZ_GetPostTriggerSize(b.handle, &percent), QARN_DGTZ_Success);
    EXPECT_EQ(percent, 100u);
}

// With a length of 0 the percentage would be a division by zero, so the getter must answer 0 with
// Success for every family listed.
TEST_F(RecordLength, PostTriggerOfAnEmptyRecordReadsZero) {
    for (int family : {kAlder, kBirch, kCedar, kEbony, kFir, kHazel, kMyrtle}) {
        SCOPED_TRACE(family);
        qarnsim_clear();
        const TestBoard b = board(family);
        // A division far beyond the memory describes buffers of no samples.
        b.poke(reg::kCustomSize, 0);
        b.poke(reg::kBufferOrganization, 200);
        // A non-zero post-trigger makes sure that the 0% comes from the empty record and not from
        // an empty register.
        b.poke(reg::kPostTrigger, 5);
        uint32_t length = 1, percent = 7;
        ASSERT_EQ(QARN_DGTZ_GetRecordLength(b.handle, &length, 0), QARN_DGTZ_Success);
        ASSERT_EQ(length, 0u);
        EXPECT_EQ(QARN_DGTZ_GetPostTriggerSize(b.handle, &percent), QARN_DGTZ_Success);
        EXPECT_EQ(percent, 0u);
    }
}

TEST_F(RecordLength, PostTriggerFailuresWriteNothing) {
    const TestBoard cedar = board(kCedar);
    qarnsim_log_clear(cedar.sim);
    EXPECT_EQ(QARN_DGTZ_SetPostTriggerSize(cedar.handle, 101), QARN_DGTZ_InvalidParam);
    // The injected failure hits a single access: the same register is read without error in the
    // Timeout check below. The setter has to read the record length first, so this failure comes
    // before any post-trigger write.
    qarnsim_fail(cedar.sim, 'r', reg::kCustomSize, QARNComm_CommError, 1);
    EXPECT_EQ(QARN_DGTZ_SetPostTriggerSize(cedar.handle, 50), QARN_DGTZ_CommError);
    EXPECT_EQ(writesTo(cedar.sim, reg::kPostTrigger), 0);
    // The register write's own failure, translated once.
    qarnsim_fail(cedar.sim, 'w', reg::kPostTrigger, QARNComm_Timeout, 1);
    EXPECT_EQ(QARN_DGTZ_SetPostTriggerSize(cedar.handle, 50), QARN_DGTZ_Timeout);

    const TestBoard olive = relabelled(QARN_DGTZ_FAMILY_OLIVE, 2, QARN_DGTZ_MODEL_OLIVE_VME);
    qarnsim_log_clear(olive.sim);
    uint32_t percent = 9;
    EXPECT_EQ(QARN_DGTZ_SetPostTriggerSize(olive.handle, 50), QARN_DGTZ_GenericError);
    EXPECT_EQ(QARN_DGTZ_GetPostTriggerSize(olive.handle, &percent), QARN_DGTZ_GenericError);
    // On this error the getter does overwrite its output, from 9 to 0, unlike GetRecordLength,
    // which leaves it alone.
    EXPECT_EQ(percent, 0u);
    EXPECT_EQ(writesTo(olive.sim, reg::kPostTrigger), 0);
    olive.setDes(true);
    EXPECT_EQ(QARN_DGTZ_SetPostTriggerSize(olive.handle, 50), QARN_DGTZ_Success);
}

// ---------------------------------------------------------------------------
// Readout-buffer size

struct BufferCase {
    const char* what;
    int family;
    uint32_t memorySizeCode;
    uint32_t recordLength;
    uint32_t eventsPerTransfer;
    uint32_t enableMask;
    // Written as a formula where that shows the parts. Cedar needs 2 x 1000 + 138 = 2138 bytes for
    // each of 8 channels, times the events per transfer.
    uint32_t bytes;
};

// Ebony multiplies by the enabled channels: mask 0x5 has two bits set, so an event takes 2 x 2136
// + 16 bytes. Hazel and Myrtle start from the rounded record length, 999 and 105 samples instead
// of 1000 and 100; Myrtle's 245 is 7 x 105 / 3.
const BufferCase kBufferCases[] = {
    {"Alder", kAlder, 2, 1000, 1, 0xFF, 17104},
    {"Cedar", kCedar, 4, 1000, 3, 0xFF, 3 * 8 * 2138},
    {"Birch", kBirch, 0, 1000, 1, 0xFF, 65104},
    {"Fir", kFir, 0, 1000, 1, 0xFF, 65104},
    {"Ebony counts enabled channels", kEbony, 1, 1000, 2, 0x5, 2 * (2 * 2136 + 16)},
    {"Hazel", kHazel, 4, 1000, 1, 0xFF, 128 * 999 + 8720},
    {"Myrtle", kMyrtle, 2, 100, 1, 0xFF, 8 * (4 * 245 + 142)},
    {"1024 events counted as 1023", kCedar, 4, 1000, 1024, 0xFF, 1023 * 8 * 2138},
};

TEST_F(RecordLength, ReadoutBufferSizePerFamily) {
    for (const auto& c : kBufferCases) {
        SCOPED_TRACE(c.what);
        qarnsim_clear();
        const TestBoard b = board(c.family, c.memorySizeCode);
        // Record length, events per transfer and channel mask must all be in place before the
        // allocation, because the size is worked out from them at that point.
        ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, c.recordLength, 0), QARN_DGTZ_Success);
        ASSERT_EQ(QARN_DGTZ_SetMaxNumEventsBLT(b.handle, c.eventsPerTransfer), QARN_DGTZ_Success);
        b.poke(reg::kChannelEnableMask, c.enableMask);
        char* buffer = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(QARN_DGTZ_MallocReadoutBuffer(b.handle, &buffer, &size), QARN_DGTZ_Success);
        EXPECT_EQ(size, c.bytes);
        ASSERT_NE(buffer, nullptr);
        buffer[size - 1] = 1;  // the whole size belongs to the buffer
        EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&buffer), QARN_DGTZ_Success);
        // The free call takes the address of the pointer and resets it, so the caller keeps no
        // dangling pointer.
        EXPECT_EQ(buffer, nullptr);
    }
}

TEST_F(RecordLength, OliveBufferUsesMyrtlesRecordLength) {
    const TestBoard b = relabelled(QARN_DGTZ_FAMILY_OLIVE, 2, QARN_DGTZ_MODEL_OLIVE_VME);
    b.setDes(true);
    ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 200, 0), QARN_DGTZ_Success);  // Myrtle: 112
    uint32_t bytes = 0;
    EXPECT_EQ(Myrtle_MallocReadoutBuffer(b.handle, &bytes), 0);
    // The size follows Myrtle's 112 samples and not the 224 that Olive reports. The division is in
    // whole numbers: 7 x 112 / 3 is cut to 261, so the total is 8 x 1186 = 9488 bytes.
    EXPECT_EQ(bytes, 8u * (4 * (7 * 112 / 3) + 142));
    char* buffer = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(QARN_DGTZ_MallocReadoutBuffer(b.handle, &buffer, &size), QARN_DGTZ_Success);
    EXPECT_EQ(size, bytes);
    EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&buffer), QARN_DGTZ_Success);
}

TEST_F(RecordLength, ReadoutBufferSizeBeyond32BitsOrUnknown) {
    const TestBoard b = board(kHazel, 4);
    ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 1572864, 0), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SetMaxNumEventsBLT(b.handle, 1023), QARN_DGTZ_Success);
    char* buffer = nullptr;
    uint32_t size = 5;
    uint32_t bytes = 1;
    // 1023 x (128 x 1572864 + 8720) bytes: far more than 32 bits hold.
    EXPECT_EQ(Hazel_MallocReadoutBuffer(b.handle, &bytes), QARN_DGTZ_OutOfMemory);
    // The family function zeroes its byte count on overflow, while the public call below leaves
    // both the caller's pointer and size as they were.
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(QARN_DGTZ_MallocReadoutBuffer(b.handle, &buffer, &size), QARN_DGTZ_OutOfMemory);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(size, 5u);

    // Settings that cannot be read, and no events per transfer, are no size.
    ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 1000, 0), QARN_DGTZ_Success);
    // The length was first brought back to 1000, whose size fits in 32 bits, so the errors from
    // here on cannot come from the overflow.
    qarnsim_fail(b.sim, 'r', reg::kCustomSize, QARNComm_CommError, 1);
    EXPECT_EQ(QARN_DGTZ_MallocReadoutBuffer(b.handle, &buffer, &size), QARN_DGTZ_GenericError);
    qarnsim_fail(b.sim, 'r', reg::kMaxEventsPerBlt, QARNComm_CommError, 1);
    EXPECT_EQ(QARN_DGTZ_MallocReadoutBuffer(b.handle, &buffer, &size), QARN_DGTZ_GenericError);
    // The setter accepts 0 events per transfer; it is the allocation that refuses to build a
    // buffer from it.
    ASSERT_EQ(QARN_DGTZ_SetMaxNumEventsBLT(b.handle, 0), QARN_DGTZ_Success);
    EXPECT_EQ(QARN_DGTZ_MallocReadoutBuffer(b.handle, &buffer, &size), QARN_DGTZ_GenericError);
    EXPECT_EQ(buffer, nullptr);
}

// ---------------------------------------------------------------------------
// Empty event records

struct AllocationCase {
    const char* what;
    int family;
    int formFactor;
    uint32_t enableRegister;
    // One bit per entry of the record's channel arrays, 64 bits wide because Hazel's enable bits
    // each stand for a group of 8 channels: 0x05 selects groups 0 and 2, hence entries 0-7 and
    // 16-23, or 0xFF00FF.
    uint64_t entriesWithArrays;
    // Selects the record type for the cast in the test; it has to match the family, since the
    // library hands the event back as a void pointer.
    bool eightBit;
};

// In the last row 0x14 enables channels 2 and 4. They need their own entries 2 and 4 as well as
// the pair entries 1 and 2, and together these are bits 1, 2 and 4, or 0x16. In the row before it,
// the enable register has eight bits set but only the four channels of that board get arrays.
const AllocationCase kAllocationCases[] = {
    {"Alder", kAlder, 1, 0x05, 0x05, false},
    {"Cedar", kCedar, 1, 0x81, 0x81, false},
    {"Myrtle", kMyrtle, 1, 0x02, 0x02, false},
    {"Ebony sixteen channels", kEbony, 1, 0x8101, 0x8101, false},
    {"Hazel whole groups", kHazel, 1, 0x05, 0xFF00FFull, false},
    {"Birch bytes", kBirch, 1, 0x03, 0x03, true},
    {"Fir bytes, the board's channels only", kFir, 2, 0xFF, 0x0F, true},
    // Suppressed events put channel 2k's block in entry k: entries 1 and 2
    // for channels 2 and 4.
    {"Fir bytes, with the entries of channel pairs", kFir, 1, 0x14, 0x16, true},
};

template <class Record>
void expectArrays(const Record* record, uint64_t entries, uint32_t samples) {
    // Taken from the record type itself, so the check also covers entries past the board's
    // channels, which must stay null.
    constexpr size_t kEntries = sizeof record->channelData / sizeof record->channelData[0];
    for (size_t ch = 0; ch < kEntries; ++ch) {
        SCOPED_TRACE(ch);
        EXPECT_EQ(record->channelSize[ch], 0u);
        if ((entries >> ch) & 1) {
            // A fatal failure here leaves this helper only; the calling test goes on with its next
            // statement.
            ASSERT_NE(record->channelData[ch], nullptr);
            EXPECT_EQ(wavecore::sampleCapacity(record->channelData[ch]), samples);
        } else {
            EXPECT_EQ(record->channelData[ch], nullptr);
        }
    }
}

TEST_F(RecordLength, EventRecordsGetAnArrayPerEnabledChannel) {
    for (const auto& c : kAllocationCases) {
        SCOPED_TRACE(c.what);
        qarnsim_clear();
        const TestBoard b = board(c.family, 0, c.formFactor);
        ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 512, 0), QARN_DGTZ_Success);
        // The array capacity is compared with the length read back, because a family may round the
        // 512 to its own unit.
        uint32_t samples = 0;
        ASSERT_EQ(QARN_DGTZ_GetRecordLength(b.handle, &samples, 0), QARN_DGTZ_Success);
        b.poke(reg::kChannelEnableMask, c.enableRegister);
        void* event = nullptr;
        ASSERT_EQ(QARN_DGTZ_AllocateEvent(b.handle, &event), QARN_DGTZ_Success);
        ASSERT_NE(event, nullptr);
        if (c.eightBit)
            expectArrays(static_cast<UINT8Event*>(event), c.entriesWithArrays, samples);
        else
            expectArrays(static_cast<UINT16Event*>(event), c.entriesWithArrays, samples);
        EXPECT_EQ(QARN_DGTZ_FreeEvent(b.handle, &event), QARN_DGTZ_Success);
        EXPECT_EQ(event, nullptr);
    }
}

TEST_F(RecordLength, OliveEventUsesTheInterleavedLength) {
    const TestBoard b = relabelled(QARN_DGTZ_FAMILY_OLIVE, 2, QARN_DGTZ_MODEL_OLIVE_VME);
    b.setDes(true);
    ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 200, 0), QARN_DGTZ_Success);
    b.poke(reg::kChannelEnableMask, 0xA0);  // input 1
    void* event = nullptr;
    ASSERT_EQ(QARN_DGTZ_AllocateEvent(b.handle, &event), QARN_DGTZ_Success);
    // Bits 5 and 7 of the mask together give one input, so only entry 1 has an array. It holds 224
    // samples, the doubled length, whereas the readout buffer is sized from 112.
    expectArrays(static_cast<UINT16Event*>(event), 0x2, 224);
    EXPECT_EQ(QARN_DGTZ_FreeEvent(b.handle, &event), QARN_DGTZ_Success);
}

TEST_F(RecordLength, EventAllocationFailures) {
    const TestBoard b = board(kCedar);
    void* event = nullptr;
    // Allocation needs both the record length and the channel mask, so a failing read of either
    // one must end in CommError with no event handed out. MallocReadoutBuffer answers GenericError
    // to the same failed length read.
    qarnsim_fail(b.sim, 'r', reg::kCustomSize, QARNComm_CommError, 1);
    EXPECT_EQ(QARN_DGTZ_AllocateEvent(b.handle, &event), QARN_DGTZ_CommError);
    qarnsim_fail(b.sim, 'r', reg::kChannelEnableMask, QARNComm_CommError, 1);
    EXPECT_EQ(QARN_DGTZ_AllocateEvent(b.handle, &event), QARN_DGTZ_CommError);
    EXPECT_EQ(event, nullptr);
    EXPECT_EQ(QARN_DGTZ_AllocateEvent(b.handle, nullptr), QARN_DGTZ_InvalidParam);
}

}  // namespace
