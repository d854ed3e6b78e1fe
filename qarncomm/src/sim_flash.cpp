/*
 * Plays a serial flash chip byte by byte. select opens and closes a command, write first fills
 * header_ with the opcode and address and then feeds the buffer of a page program, and read
 * answers according to the opcode. Pages and buffer live in a FlashContent that objects with the
 * same family, serial and chip number share under its mutex, while the command state and busy
 * count belong to each SerialFlash. A page program takes effect only on deselection.
 */
#include "sim_flash.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

namespace qarnsim {

namespace {

constexpr uint32_t kPages = 4096;
constexpr uint8_t kErased = 0xFF;

constexpr uint8_t kPageRead = 0xD2;
constexpr uint8_t kPageProgram = 0x82;
constexpr uint8_t kStatusRead = 0xD7;
constexpr uint8_t kReady = 0x80;

constexpr int kOliveFamily = 8;
constexpr uint32_t kOliveCalibrationPage = 5;
constexpr size_t kOliveBlockBytes = 58;
constexpr int kOliveChannels = 2;

}  // namespace

// The factory may add the page itself; only if it does not is an erased one made. It must use add,
// because calling page for a missing page would call the factory again without end.
std::vector<uint8_t>& FlashContent::page(uint32_t n) {
    auto it = pages.find(n);
    if (it != pages.end()) return it->second;
    if (factory) factory(n, *this);
    auto [added, fresh] = pages.try_emplace(n);
    if (fresh) added->second.assign(kLargestPage, kErased);
    return added->second;
}

void FlashContent::add(uint32_t n, const std::vector<uint8_t>& bytes) {
    // Shorter content is filled up with 0xFF and longer content cut to 1056 bytes.
    auto [it, fresh] = pages.try_emplace(n, bytes);
    if (fresh) it->second.resize(kLargestPage, kErased);
}

namespace {

void putBigEndian(std::vector<uint8_t>& bytes, size_t at, uint32_t value, int width) {
    for (int i = 0; i < width; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
}

// The factory calibration of an Olive board: per input a block of 58 bytes
// with the DC offset calibration word (near mid-scale, 0x8000) and the
// offset and gain constants of its four converter cores, all big-endian.
void writeOliveCalibration(FlashContent& content, uint32_t serialNumber) {
    auto& page = content.page(kOliveCalibrationPage);
    for (int channel = 0; channel < kOliveChannels; ++channel) {
        const size_t block = kOliveBlockBytes * static_cast<size_t>(channel);
        // The spread moves the word between 0x7F00 and 0x80FF: serial number 10, channel 1 gives
        // 461 and so 0x80CD.
        const uint32_t spread = (serialNumber * 37u + static_cast<uint32_t>(channel) * 91u) % 512u;
        putBigEndian(page, block, 0x8000u - 256u + spread, 2);
        // Fourteen words of 4 bytes after the 2-byte offset fill the 58-byte block; for serial
        // number 10, channel 1, word 5 is 0x00A1050B.
        for (uint32_t word = 0; word < 14; ++word) {
            const uint32_t core = word % 4;
            const uint32_t value = 0x00A00000u | (static_cast<uint32_t>(channel) << 16) |
                                   (word << 8) | ((serialNumber + core) & 0xFF);
            putBigEndian(page, block + 2 + 4 * word, value, 4);
        }
    }
}

std::shared_ptr<FlashContent> contentOf(int familyCode, uint32_t serialNumber, int chipNumber,
                                        const FlashFactoryContent& factory) {
    static auto* mutex = new std::mutex;
    static auto* chips =
        new std::map<std::tuple<int, uint32_t, int>, std::shared_ptr<FlashContent>>;
    std::lock_guard lock(*mutex);
    auto& chip = (*chips)[{familyCode, serialNumber, chipNumber}];
    if (!chip) {
        chip = std::make_shared<FlashContent>();
        // Only the first attach sets the factory; later ones get the chip as it stands. The chip
        // is filled before this lock is released, so its own mutex is not needed yet.
        chip->factory = factory;
        if (familyCode == kOliveFamily && chipNumber == 0)
            writeOliveCalibration(*chip, serialNumber);
    }
    return chip;
}

}  // namespace

SerialFlash::SerialFlash(int familyCode, uint32_t serialNumber, int pageSize, int chip,
                         const FlashFactoryContent& factory)
    : content_(contentOf(familyCode, serialNumber, chip, factory)), pageSize_(pageSize) {}

uint32_t SerialFlash::shift() const {
    return pageSize_ == 264 ? 9 : pageSize_ == 528 ? 10 : 11;
}

size_t SerialFlash::headerLength() const {
    if (header_.empty()) return 1;
    switch (header_[0]) {
        case kPageRead:
            return 8;  // opcode, three address bytes, four dummy bytes
        case kPageProgram:
            return 4;
        default:
            return 1;
    }
}

void SerialFlash::select(bool selected) {
    // Tested before header_ is cleared, since the opcode decides; a program command cut short
    // before its address is complete changes no page.
    if (selected_ && !selected && !header_.empty() && header_[0] == kPageProgram &&
        header_.size() == headerLength())
        startProgramming();
    selected_ = selected;
    header_.clear();
}

void SerialFlash::write(uint8_t byte) {
    if (!selected_) return;
    if (header_.size() < headerLength()) {
        header_.push_back(byte);
        if (header_.size() == 4 && (header_[0] == kPageRead || header_[0] == kPageProgram)) {
            const uint32_t address =
                (uint32_t{header_[1]} << 16) | (uint32_t{header_[2]} << 8) | header_[3];
            // With 264-byte pages, address 0x605 is page 3, offset 5; an offset of 300 wraps to
            // 36.
            page_ = (address >> shift()) % kPages;
            offset_ = (address & ((1u << shift()) - 1)) % static_cast<uint32_t>(pageSize_);
        }
        return;
    }
    if (header_[0] == kPageProgram) {
        std::lock_guard lock(content_->mutex);
        content_->buffer[offset_] = byte;
        offset_ = (offset_ + 1) % static_cast<uint32_t>(pageSize_);
    }
}

uint8_t SerialFlash::read() {
    if (!selected_ || header_.size() < headerLength()) return kErased;
    if (header_[0] == kStatusRead) {
        // Busy time is counted in status reads: after a program three return 0 and the fourth
        // 0x80.
        if (busyStatusReads_ > 0) {
            --busyStatusReads_;
            return 0;
        }
        return kReady;
    }
    if (header_[0] == kPageRead) {
        std::lock_guard lock(content_->mutex);
        const uint8_t byte = content_->page(page_)[offset_];
        offset_ = (offset_ + 1) % static_cast<uint32_t>(pageSize_);
        return byte;
    }
    return kErased;
}

// Deselecting after a program command writes the buffer into the page; the
// chip is busy while it programs.
void SerialFlash::startProgramming() {
    std::lock_guard lock(content_->mutex);
    auto& page = content_->page(page_);
    // The whole page is replaced, so bytes this command did not send come from what the buffer
    // already held.
    std::copy_n(content_->buffer.begin(), pageSize_, page.begin());
    busyStatusReads_ = kBusyStatusReads;
}

}  // namespace qarnsim
