// Serial flash pages: the command stream, the three page sizes, both access
// widths, and what a failing or never-ready flash reports.
#include <algorithm>
#include <numeric>

#include "sim_fixture.hpp"

namespace {

constexpr uint32_t kData = 0xEF30;
// Writing 0 here selects the flash and writing 1 deselects it, so a complete page access is framed
// by these two writes.
constexpr uint32_t kSelect = 0xEF2C;

FlashDescriptor descriptor(int handle, int width, int pageSize) {
    return FlashDescriptor{
        handle, static_cast<int32_t>(kData), static_cast<int32_t>(kSelect), 0, width, pageSize};
}

struct Stream {
    std::vector<uint32_t> written;  // bytes written to the data register, in order
    int reads = 0;                  // reads of the data register
};

// Two identifiers run through these tests: the handle returned by open() goes into the descriptor
// for the library calls, while the board number from attach() addresses the simulator's log and
// fault injection. The usual order is attach and open, clear the log, make one flash call, then
// inspect what reached the registers.
class Flash : public SimTest {
  protected:
    // Attaches a Cedar board whose flash has the given page size and opens it.
    static int openWithFlash(int pageSize, int* board, uint32_t serial = 0) {
        // Value-initialised, so fields not set below are zero.
        QarnSimBoard description{};
        description.familyCode = QARN_DGTZ_FAMILY_CEDAR;
        description.flashPageSize = pageSize;
        description.serialNumber = serial;
        *board = attach(description);
        return open();
    }

    // Covers everything logged since the last qarnsim_log_clear, so clear the log just before the
    // call under test. Accesses to other registers are dropped; writes keep their order, reads are
    // only counted.
    static Stream dataStream(int board) {
        Stream stream;
        for (const auto& a : log(board)) {
            if (a.address != kData) continue;
            // One flash byte travels per register access whatever the access width, so only the
            // low eight bits are compared.
            if (a.kind == 'w') stream.written.push_back(a.value & 0xFF);
            if (a.kind == 'r') ++stream.reads;
        }
        return stream;
    }
};

TEST_F(Flash, PageReadAddressesThePageAndReadsItWhole) {
    // The expected address bytes follow from page 5 shifted left by 9, 10 or 11 bits for 264, 528
    // or 1056-byte pages. For 264 bytes, 5 << 9 is 0x0A00, giving high 0x00, middle 0x0A and low
    // 0x00; for 1056 bytes, 5 << 11 is 0x2800, giving middle 0x28.
    const struct {
        int pageSize;       // descriptor
        int flashPageSize;  // the board's flash
        uint32_t high, middle;
        int bytes;
    } cases[] = {
        {264, 264, 0x00, 0x0A, 264},
        {528, 528, 0x00, 0x14, 528},
        {1056, 1056, 0x00, 0x28, 1056},
        {1000, 1056, 0x00, 0x28, 1056},  // any other size means 1056-byte pages
    };
    for (const auto& c : cases) {
        for (int width : {4, 2}) {
            SCOPED_TRACE(testing::Message() << "page size " << c.pageSize << " width " << width);
            qarnsim_clear();
            int board = -1;
            const int h = openWithFlash(c.flashPageSize, &board);
            // Opening comes first and may leave entries of its own; without this clear, front()
            // below might not be the select write.
            qarnsim_log_clear(board);
            FlashDescriptor flash = descriptor(h, width, c.pageSize);
            // Eight bytes longer than the largest page, so the overrun check at index c.bytes
            // stays inside the vector even for 1056.
            std::vector<uint8_t> buffer(1056 + 8, 0xEE);
            EXPECT_EQ(ReadFlashPage(&flash, buffer.data(), 5), 0);

            const Stream stream = dataStream(board);
            // The command byte, three address bytes and four more zero bytes: eight writes before
            // the page data is read.
            EXPECT_EQ(stream.written,
                      (std::vector<uint32_t>{0xD2, c.high, c.middle, 0, 0, 0, 0, 0}));
            EXPECT_EQ(stream.reads, c.bytes);
            const auto entries = log(board);
            // Fatal on failure, because front() and back() on an empty vector are undefined.
            ASSERT_FALSE(entries.empty());
            EXPECT_EQ(entries.front().address, kSelect);
            EXPECT_EQ(entries.front().value, 0u);  // select first
            EXPECT_EQ(entries.back().address, kSelect);
            EXPECT_EQ(entries.back().value, 1u);  // deselect last
            for (const auto& a : entries) EXPECT_EQ(a.width, width);
            EXPECT_EQ(buffer[static_cast<size_t>(c.bytes)], 0xEE);  // nothing past the page
            EXPECT_EQ(QARN_DGTZ_CloseDigitizer(h), QARN_DGTZ_Success);
        }
    }
}

TEST_F(Flash, WrittenPageReadsBackAfterTheReadyPoll) {
    for (int pageSize : {264, 528, 1056}) {
        for (int width : {4, 2}) {
            SCOPED_TRACE(testing::Message() << "page size " << pageSize << " width " << width);
            qarnsim_clear();
            int board = -1;
            const int h = openWithFlash(pageSize, &board);
            FlashDescriptor flash = descriptor(h, width, pageSize);
            std::vector<uint8_t> data(static_cast<size_t>(pageSize));
            // The start value differs between cases, so data left from another case would not
            // match: 4 + 264 = 268 wraps to 12, while 2 + 264 gives 10. The pattern then counts up
            // and wraps after 255.
            std::iota(data.begin(), data.end(), static_cast<uint8_t>(width + pageSize));

            qarnsim_log_clear(board);
            ASSERT_EQ(WriteFlashPage(&flash, data.data(), 7), 0);
            const Stream stream = dataStream(board);
            // Must be fatal: the iterator arithmetic below steps over four command bytes plus the
            // page and would run past the end of a shorter stream.
            ASSERT_GE(stream.written.size(), 4u + data.size());
            EXPECT_EQ(stream.written[0], 0x82u);
            EXPECT_TRUE(std::equal(data.begin(), data.end(), stream.written.begin() + 4));
            // The flash stays busy for a few polls after programming.
            const auto statusPolls = static_cast<int>(
                std::count(stream.written.begin() + 4 + static_cast<long>(data.size()),
                           stream.written.end(), 0xD7u));
            EXPECT_GT(statusPolls, 1);

            std::vector<uint8_t> back(static_cast<size_t>(pageSize));
            ASSERT_EQ(ReadFlashPage(&flash, back.data(), 7), 0);
            EXPECT_EQ(back, data);
            ASSERT_EQ(ReadFlashPage(&flash, back.data(), 6), 0);
            EXPECT_EQ(back, std::vector<uint8_t>(back.size(), 0xFF));  // neighbour still erased
            EXPECT_EQ(QARN_DGTZ_CloseDigitizer(h), QARN_DGTZ_Success);
        }
    }
}

TEST_F(Flash, ContentOutlivesTheBoardOnTheBus) {
    int board = -1;
    int h = openWithFlash(264, &board, 4242);
    FlashDescriptor flash = descriptor(h, 4, 264);
    std::vector<uint8_t> data(264, 0x5A);
    ASSERT_EQ(WriteFlashPage(&flash, data.data(), 100), 0);
    ASSERT_EQ(QARN_DGTZ_CloseDigitizer(h), QARN_DGTZ_Success);

    // The written page has to survive both calls. The second board is attached with the same
    // serial number and page size, and the descriptor is rebuilt because the new handle need not
    // equal the old one.
    qarnsim_reset();
    qarnsim_clear();
    h = openWithFlash(264, &board, 4242);
    flash = descriptor(h, 4, 264);
    std::vector<uint8_t> back(264);
    ASSERT_EQ(ReadFlashPage(&flash, back.data(), 100), 0);
    EXPECT_EQ(back, data);
}

TEST_F(Flash, RefusedBeforeAnyAccess) {
    int board = -1;
    const int h = openWithFlash(264, &board);
    // Large enough for the largest page; its contents don't matter, since each call is expected to
    // be refused before data moves.
    uint8_t buffer[1056];
    const struct {
        FlashDescriptor flash;
        int page;
        int code;
    } cases[] = {
        {descriptor(h, 3, 264), 5, -4},
        {descriptor(h, 0, 264), 5, -4},
        {descriptor(h, 4, 264), -1, QARN_DGTZ_InvalidParam},
        {descriptor(h, 4, 264), 1 << 15, QARN_DGTZ_InvalidParam},  // beyond 24 address bits
        {descriptor(h, 4, 1056), 1 << 13, QARN_DGTZ_InvalidParam},
        {descriptor(h + 1, 4, 264), 5, QARN_DGTZ_InvalidHandle},  // no board there
        {descriptor(100, 4, 264), 5, QARN_DGTZ_InvalidHandle},
    };
    qarnsim_log_clear(board);
    // Iterates by copy because the table is const and the calls are given a pointer to a
    // modifiable descriptor.
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.flash.AccessWidth << " page " << c.page);
        EXPECT_EQ(ReadFlashPage(&c.flash, buffer, c.page), c.code);
        EXPECT_EQ(WriteFlashPage(&c.flash, buffer, c.page), c.code);
    }
    // Proves that reads and writes alike were refused before touching a register; the log was
    // cleared after opening, so only the loop's calls count.
    EXPECT_EQ(qarnsim_log_size(board), 0);
    FlashDescriptor flash = descriptor(h, 4, 264);
    EXPECT_EQ(ReadFlashPage(&flash, nullptr, 5), QARN_DGTZ_InvalidParam);
    EXPECT_EQ(ReadFlashPage(nullptr, buffer, 5), QARN_DGTZ_InvalidParam);
}

TEST_F(Flash, FailuresAreReported) {
    int board = -1;
    const int h = openWithFlash(264, &board);
    FlashDescriptor flash = descriptor(h, 4, 264);
    uint8_t buffer[264] = {};

    // A failing byte read taints the page; the rest of the sequence still runs.
    qarnsim_fail(board, 'r', kData, QARNComm_CommError, 1);
    // Cleared after the fault is armed and before the read, so the last entry checked below
    // belongs to this read.
    qarnsim_log_clear(board);
    EXPECT_NE(ReadFlashPage(&flash, buffer, 5), 0);
    EXPECT_EQ(log(board).back().address, kSelect);  // deselected all the same

    // A flash that never reports ready.
    qarnsim_force(board, kData, 0x80, 0);
    // The exact code matters here, whereas the other two cases accept any nonzero result.
    EXPECT_EQ(WriteFlashPage(&flash, buffer, 5), QARN_DGTZ_Timeout);
    qarnsim_force(board, kData, 0, 0);

    // A failing status poll ends the wait with the failure.
    qarnsim_fail(board, 'w', kSelect, QARNComm_BusError, -1);
    EXPECT_NE(WriteFlashPage(&flash, buffer, 5), 0);
}

}  // namespace
