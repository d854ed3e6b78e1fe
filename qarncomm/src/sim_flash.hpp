// The serial flash memory of a simulated board and the converter
// calibration it carries out on request.
//
// The flash is a DataFlash-kind memory behind two registers: the
// chip-select register (0 selects the chip, anything else deselects it) and
// the data register, through which command and data bytes are shifted one
// access at a time in the low eight bits.  It understands:
//   0xD2 + three address bytes + four dummy bytes: main-memory page read,
//        the page's bytes follow on successive reads of the data register;
//   0x82 + three address bytes + data bytes: page program through the
//        buffer; the page is programmed when the chip is deselected, after
//        which the chip is busy for a few status reads;
//   0xD7: status read, the next read returns the status (bit 7 = ready).
// The address is the page number shifted left by 9, 10 or 11 bits for
// pages of 264, 528 or 1056 bytes, plus the byte offset within the page.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace qarnsim {

// The factory content of a chip: called when page `n` is first touched,
// it may add that page and others (with `add`, which keeps pages already
// there).  Pages it does not add read as erased.
struct FlashContent;
using FlashFactoryContent = std::function<void(uint32_t n, FlashContent& content)>;

// The pages of one flash chip; pages never written read as erased (0xFF).
struct FlashContent {
    static constexpr size_t kLargestPage = 1056;

    std::mutex mutex;
    std::map<uint32_t, std::vector<uint8_t>> pages;  // each kLargestPage bytes
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kLargestPage, 0xFF);
    FlashFactoryContent factory;

    // Page n, with its factory content the first time; called with the
    // mutex held (or before the chip is shared).
    std::vector<uint8_t>& page(uint32_t n);
    // A factory page, unless the page is there already.
    void add(uint32_t n, const std::vector<uint8_t>& bytes);
};

class SerialFlash {
  public:
    // The content is shared by every board attached with the same family
    // code and serial number and kept for the life of the process, so that
    // what a test programs survives a bus reset and a re-attach.  Boards
    // with several chips number them (`chip`); a new chip gets its factory
    // content: an Olive board's converter calibration in page 5 of chip 0,
    // or what `factory` writes.
    SerialFlash(int familyCode, uint32_t serialNumber, int pageSize, int chip = 0,
                const FlashFactoryContent& factory = {});

    void select(bool selected);  // a write of the chip-select register
    void write(uint8_t byte);    // a write of the data register
    uint8_t read();              // a read of the data register

    static constexpr int kBusyStatusReads = 3;  // status reads that report busy after a program

  private:
    uint32_t shift() const;
    size_t headerLength() const;
    void startProgramming();

    std::shared_ptr<FlashContent> content_;
    const int pageSize_;
    bool selected_ = false;
    std::vector<uint8_t> header_;  // opcode and address bytes of the current command
    uint32_t page_ = 0;
    uint32_t offset_ = 0;  // byte position within the page
    int busyStatusReads_ = 0;
};

// The calibration-done bits of the channel status registers.  A write of
// the calibration control register starts a converter calibration on every
// channel: each channel then reports its calibration as not done for a few
// reads of its status register.
class ConverterCalibration {
  public:
    static constexpr int kChannels = 16;
    static constexpr int kStatusReadsWhileRunning = 3;

    void start() { readsLeft_.fill(kStatusReadsWhileRunning); }
    // True while channel n's calibration runs; counts one status read.
    bool running(uint32_t channel) {
        if (channel >= kChannels || readsLeft_[channel] == 0) return false;
        --readsLeft_[channel];
        return true;
    }

  private:
    std::array<int, kChannels> readsLeft_{};
};

}  // namespace qarnsim
