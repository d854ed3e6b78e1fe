// Page access to the serial flash (DataFlash kind) that keeps a board's
// calibration data.  The flash sits behind a chip-select register and a data
// register through which command and data bytes are shifted, one byte per
// register access in the low eight bits.
#include <array>
#include <cstdint>

#include "QARNComm.h"
#include "board.hpp"

namespace wavecore {

namespace {

constexpr uint32_t kPageRead = 0xD2;     // + 3 address bytes + 4 dummy bytes
constexpr uint32_t kPageProgram = 0x82;  // + 3 address bytes + page data, through the buffer
constexpr uint32_t kStatusRead = 0xD7;   // next read gives the status
constexpr uint32_t kReady = 0x80;        // status bit 7
constexpr int kPageReadHeader = 8;
constexpr int kBadAccessWidth = -4;  // the access width is neither 16 nor 32 bits
constexpr int kPageProgramHeader = 4;

// The largest page plus a command header fits in one multi-access.
constexpr size_t kMaxAccesses = 2048;
constexpr uint32_t kLargestAddress = 0xFFFFFF;  // 24-bit flash addresses

// Programming a page takes the chip tens of milliseconds.  The first polls
// follow each other directly; after them the poll waits 1 ms between
// status reads and gives up after about 0.8 s.
constexpr int kPollsWithoutPause = 16;
constexpr int kMaxReadyPolls = 800;

// The page sizes of the flash kinds fitted to boards.  Any size other than
// 264 or 528 bytes means 1056-byte pages, for the address and for the number
// of bytes moved alike.
int pageBytes(int pageSize) {
    return pageSize == 264 || pageSize == 528 ? pageSize : 1056;
}

uint32_t addressShift(int pageBytes) {
    return pageBytes == 264 ? 9 : pageBytes == 528 ? 10 : 11;
}

// One page operation on the flash of a board: the single writes of the
// select register and the byte streams through the data register, with
// 32-bit or 16-bit accesses.  Every status is collected: the result is the
// bitwise OR of the failing ones.
class FlashLink {
  public:
    explicit FlashLink(const FlashDescriptor& flash)
        : flash_(flash),
          commHandle_(boardRecord(flash.Handle).CommHandle),
          wide_(flash.AccessWidth == 4) {}

    void select() { writeSelect(static_cast<uint32_t>(flash_.SelectValue)); }
    void deselect() { writeSelect(flash_.SelectValue == 0 ? 1u : 0u); }

    // Shifts count bytes from bytes[] into the data register.
    void send(const uint32_t* bytes, int count) {
        addresses_.fill(static_cast<uint32_t>(flash_.DataRegister));
        if (wide_) {
            status_ |= QARNComm_MultiWrite32(commHandle_, addresses_.data(), count, bytes,
                                             statuses_.data());
        } else {
            std::array<uint16_t, kMaxAccesses> narrow{};
            for (int i = 0; i < count; ++i) narrow[static_cast<size_t>(i)] = uint16_t(bytes[i]);
            status_ |= QARNComm_MultiWrite16(commHandle_, addresses_.data(), count, narrow.data(),
                                             statuses_.data());
        }
    }

    // Shifts count bytes out of the data register into bytes[].
    void receive(uint8_t* bytes, int count) {
        addresses_.fill(static_cast<uint32_t>(flash_.DataRegister));
        if (wide_) {
            std::array<uint32_t, kMaxAccesses> values{};
            status_ |= QARNComm_MultiRead32(commHandle_, addresses_.data(), count, values.data(),
                                            statuses_.data());
            for (int i = 0; i < count; ++i) bytes[i] = uint8_t(values[static_cast<size_t>(i)]);
        } else {
            std::array<uint16_t, kMaxAccesses> values{};
            status_ |= QARNComm_MultiRead16(commHandle_, addresses_.data(), count, values.data(),
                                            statuses_.data());
            for (int i = 0; i < count; ++i) bytes[i] = uint8_t(values[static_cast<size_t>(i)]);
        }
    }

    // One status poll: select, send the status command, read the status,
    // deselect.  False when an access of the poll failed.
    bool readStatus(uint8_t* flashStatus) {
        const int before = status_;
        status_ = 0;
        select();
        send(&kStatusRead, 1);
        receive(flashStatus, 1);
        deselect();
        const bool ok = status_ == 0;
        status_ |= before;
        return ok;
    }

    int status() const { return status_; }

  private:
    void writeSelect(uint32_t value) {
        const uint32_t address = static_cast<uint32_t>(flash_.SelectRegister);
        status_ |= wide_ ? COMMON_Write32(flash_.Handle, address, value)
                         : QARNComm_Write16(commHandle_, address, static_cast<uint16_t>(value));
    }

    const FlashDescriptor& flash_;
    const int commHandle_;
    const bool wide_;
    int status_ = 0;
    std::array<uint32_t, kMaxAccesses> addresses_{};
    std::array<int, kMaxAccesses> statuses_{};
};

// Checks what can be checked before the first access: a descriptor naming a
// board with an open link, a known access width, a page inside the 24-bit
// address space.  Fills the page's byte count and its three address bytes.
int prepare(const FlashDescriptor* flash, const void* data, int page, int* bytes,
            uint32_t addressBytes[3]) {
    if (flash == nullptr || data == nullptr) return QARN_DGTZ_InvalidParam;
    if (flash->Handle < 0 || flash->Handle >= QARN_DGTZ_MAX_BOARDS ||
        boardRecord(flash->Handle).CommHandle < 0)
        return QARN_DGTZ_InvalidHandle;
    if (flash->AccessWidth != 4 && flash->AccessWidth != 2) return kBadAccessWidth;
    *bytes = pageBytes(flash->PageSize);
    const uint64_t address = static_cast<uint64_t>(static_cast<uint32_t>(page))
                             << addressShift(*bytes);
    if (page < 0 || address > kLargestAddress) return QARN_DGTZ_InvalidParam;
    // Pages are always read and written from their first byte.
    addressBytes[0] = static_cast<uint32_t>(address >> 16) & 0xFF;
    addressBytes[1] = static_cast<uint32_t>(address >> 8) & 0xFF;
    addressBytes[2] = 0;
    return 0;
}

}  // namespace

}  // namespace wavecore

using namespace wavecore;

extern "C" {

int ReadFlashPage(FlashDescriptor* flash, uint8_t* buffer, int page) {
    int bytes = 0;
    uint32_t address[3];
    if (int code = prepare(flash, buffer, page, &bytes, address); code != 0) return code;

    const uint32_t command[kPageReadHeader] = {kPageRead, address[0], address[1], address[2],
                                               0,         0,          0,          0};
    FlashLink link(*flash);
    link.select();
    link.send(command, kPageReadHeader);
    link.receive(buffer, bytes);
    link.deselect();
    return link.status();
}

int WriteFlashPage(FlashDescriptor* flash, const uint8_t* data, int page) {
    int bytes = 0;
    uint32_t address[3];
    if (int code = prepare(flash, data, page, &bytes, address); code != 0) return code;

    std::array<uint32_t, kMaxAccesses> stream{kPageProgram, address[0], address[1], address[2]};
    for (int i = 0; i < bytes; ++i) stream[static_cast<size_t>(kPageProgramHeader + i)] = data[i];
    FlashLink link(*flash);
    link.select();
    link.send(stream.data(), kPageProgramHeader + bytes);
    link.deselect();  // deselecting starts the programming

    for (int poll = 0; poll < kMaxReadyPolls; ++poll) {
        if (poll >= kPollsWithoutPause) dsleep(1);
        uint8_t flashStatus = 0;
        if (!link.readStatus(&flashStatus)) return link.status();
        if (flashStatus & kReady) return link.status();
    }
    return QARN_DGTZ_Timeout;
}

}  // extern "C"
