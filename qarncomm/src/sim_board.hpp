// A simulated digitizer board: the register space of its family, the
// output memory that block transfers drain, the interrupt line, and the
// test hooks (faults, forced bits, access log).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "qarnsim.h"
#include "sim_clock.hpp"
#include "sim_family.hpp"
#include "sim_flash.hpp"

namespace qarnsim {

// Addresses of the registers whose behaviour the model implements.
namespace reg {
constexpr uint32_t kBoardConfig = 0x8000;
constexpr uint32_t kBufferOrganization = 0x800C;
constexpr uint32_t kCustomSize = 0x8020;  // DPP firmware: record length of every channel
constexpr uint32_t kEventsPerAggregate = 0x8034;
constexpr uint32_t kAllPreTriggers = 0x8038;
constexpr uint32_t kDecimation = 0x8044;
constexpr uint32_t kCalibrationControl = 0x809C;
constexpr uint32_t kAcqControl = 0x8100;
constexpr uint32_t kAcqStatus = 0x8104;
constexpr uint32_t kSoftwareTrigger = 0x8108;
constexpr uint32_t kTriggerSourceMask = 0x810C;
constexpr uint32_t kPostTrigger = 0x8114;
constexpr uint32_t kChannelEnableMask = 0x8120;
constexpr uint32_t kBoardFirmwareRevision = 0x8124;
constexpr uint32_t kBoardInfo = 0x8140;
constexpr uint32_t kEventSize = 0x814C;
constexpr uint32_t kReadoutControl = 0xEF00;
constexpr uint32_t kBoardId = 0xEF08;  // VME geographical address, bits 4:0
constexpr uint32_t kInterruptStatusId = 0xEF14;
constexpr uint32_t kInterruptEventNumber = 0xEF18;
constexpr uint32_t kMaxEventsPerBlt = 0xEF1C;
constexpr uint32_t kSoftwareReset = 0xEF24;
constexpr uint32_t kSoftwareClear = 0xEF28;
constexpr uint32_t kFlashSelect = 0xEF2C;
constexpr uint32_t kFlashData = 0xEF30;
constexpr uint32_t kRomFirst = 0xF000;
constexpr uint32_t kRomLast = 0xF0FF;
constexpr uint32_t kRomVersion = 0xF030;
constexpr uint32_t kRomFormFactor = 0xF034;
constexpr uint32_t kRomPcbRevision0 = 0xF040;
constexpr uint32_t kRomSerialHigh = 0xF080;
constexpr uint32_t kRomSerialLow = 0xF084;
// Per-channel blocks 0x1n00, n = 0..15.
constexpr uint32_t kChannelBlockFirst = 0x1000;
constexpr uint32_t kChannelBlockLast = 0x1FFF;
constexpr uint32_t kChannelBlockStride = 0x100;
constexpr uint32_t kZsThresholdOffset = 0x24;
constexpr uint32_t kZsSamplesOffset = 0x28;
constexpr uint32_t kThresholdOffset = 0x80;  // trigger threshold (15:0), polarity (bit 16)
constexpr uint32_t kPairTriggerOffset = 0x84;
constexpr uint32_t kChannelStatusOffset = 0x88;
constexpr uint32_t kChannelFirmwareOffset = 0x8C;
constexpr uint32_t kDcOffsetOffset = 0x98;
constexpr uint32_t kGroupTriggerMaskOffset = 0xA8;

constexpr uint32_t channelRegister(uint32_t block, uint32_t offset) {
    return kChannelBlockFirst + block * kChannelBlockStride + offset;
}

// Board configuration 0x8000.
constexpr uint32_t kPack25Bit = 1u << 11;
constexpr uint32_t kDesBit = 1u << 12;
constexpr uint32_t kZsModeShift = 16;
constexpr uint32_t kZsModeMask = 3u << kZsModeShift;
// Acquisition control 0x8100: start mode (1:0) and run bit.
constexpr uint32_t kStartModeMask = 0x3;
constexpr uint32_t kStartSoftware = 0;
constexpr uint32_t kStartOnInput = 1;         // runs while S-IN is high
constexpr uint32_t kStartOnFirstTrigger = 2;  // starts with the first TRG-IN pulse
// Trigger source mask 0x810C.
constexpr uint32_t kSoftwareTriggerEnable = 1u << 31;
constexpr uint32_t kExternalTriggerEnable = 1u << 30;
// Channel registers.
constexpr uint32_t kNegativePolarity = 1u << 16;
constexpr uint32_t kThresholdMask = 0xFFFF;
constexpr uint32_t kZsPositiveLogic = 1u << 31;
constexpr uint32_t kZsCoarseWeight = 1u << 30;
constexpr uint32_t kZsThresholdMask = 0x0FFFFFFF;
constexpr uint32_t kDcOffsetMask = 0xFFFF;
constexpr uint32_t kBoardIdMask = 0x1F;

constexpr uint32_t kRunBit = 1u << 2;
constexpr uint32_t kReadyBit = 1u << 8;
constexpr uint32_t kEventReadyBit = 1u << 3;
constexpr uint32_t kMemoryFullBit = 1u << 4;
constexpr uint32_t kOpticalIrqEnable = 1u << 3;
constexpr uint32_t kVmeIrqLevelMask = 0x7;
constexpr uint32_t kEventAligned = 1u << 4;
constexpr uint32_t kReleaseOnAck = 1u << 7;
// Channel status: serial interface busy (bit 2), converter calibration done
// (bit 3 on Ebony boards, bit 6 on Myrtle and Olive boards).
constexpr uint32_t kCalibrationDoneBits = (1u << 3) | (1u << 6);
constexpr uint32_t kChannelStatusIdle = kCalibrationDoneBits;

constexpr uint32_t kSpaceSize = 0x10000;
}  // namespace reg

using RegisterFile = std::array<uint32_t, reg::kSpaceSize / 4>;
// Stored events (or aggregates), oldest first.
using OutputMemory = std::deque<std::vector<uint32_t>>;

class Acquisition;
class FamilyModel;

// The last `capacity` accesses, oldest first: a ring that grows as it fills
// and then overwrites its oldest entry, so that logging an access takes no
// allocation once the ring is full.
class AccessLog {
  public:
    explicit AccessLog(size_t capacity) : capacity_(capacity) {}
    void add(const QarnSimAccess& access) {
        if (ring_.size() < capacity_) {
            ring_.push_back(access);
            return;
        }
        ring_[oldest_] = access;
        if (++oldest_ == capacity_) oldest_ = 0;
    }
    size_t size() const { return ring_.size(); }
    const QarnSimAccess& operator[](size_t i) const { return ring_[(oldest_ + i) % ring_.size()]; }
    void clear() {
        ring_.clear();
        oldest_ = 0;
    }

  private:
    size_t capacity_;
    std::vector<QarnSimAccess> ring_;
    size_t oldest_ = 0;  // index of the oldest entry once the ring is full
};

class SimBoard {
  public:
    SimBoard(int id, const QarnSimBoard& description, const FamilyProfile* family);
    ~SimBoard();

    int id() const { return id_; }
    const QarnSimBoard& description() const { return description_; }
    bool vmeAddressed() const { return description_.vmeBaseAddress != 0; }

    // Link-layer accesses: faults, forced bits, behaviour and log apply.
    int read32(uint32_t address, uint32_t* value);
    // The reads of a multi-access, in order: the first failing status or 0.
    int read32Many(const uint32_t* addresses, int count, uint32_t* values, int* statuses);
    int write32(uint32_t address, uint32_t value);
    int read16(uint32_t address, uint16_t* value);
    int write16(uint32_t address, uint16_t value);
    int blockRead(uint32_t* destination, int maxBytes, int* words);

    // Open and close of a communication handle (fault kinds 'o' and 'c').
    int takeOpenFault();
    int takeCloseFault();
    // An interrupt operation of the link on this board (enable, disable,
    // wait): counted as an access; a numbered fault may fail it.
    int interruptAccess();

    // Interrupts.
    bool irqAsserted() const { return irqLine_.load(std::memory_order_acquire); }
    // The VME level the board asserts, 0 when none.
    int vmeLevelAsserted() const { return vmeLevel_.load(std::memory_order_acquire); }
    int acknowledge(uint32_t* vector);
    int linkIrqEnable();
    void raiseIrq();

    // Test hooks: no behaviour, no log, no faults.
    void poke(uint32_t address, uint32_t value);
    uint32_t peek(uint32_t address);
    int setFault(char access, uint32_t address, int status, int count);
    int setNumberedFault(uint64_t n, int status, int count);
    uint64_t accessCount();
    bool numberedFaultHit(QarnSimAccess* access);
    void force(uint32_t address, uint32_t mask, uint32_t value);
    void push(const uint32_t* words, size_t n);
    int storedEvents();
    int logSize();
    int logRead(size_t first, QarnSimAccess* entries, size_t max);
    void logClear();

    // Runs f(model) under the board lock; the model is nullptr for the
    // families the common register model covers.
    template <typename F>
    auto withModel(F&& f) {
        std::lock_guard lock(mutex_);
        return f(model_.get());
    }

    // Runs f(acquisition, registers, output memory) under the board lock and
    // then updates the interrupt line: the control calls of the acquisition
    // model (pulser, inputs, simulated time) go through here.
    template <typename F>
    auto withAcquisition(F&& f) {
        std::lock_guard lock(mutex_);
        struct IrqUpdate {
            SimBoard* board;
            ~IrqUpdate() { board->updateIrqLine(); }
        } update{this};
        catchUpWithWallClock();
        return f(*acquisition_, registers_, outputMemory_);
    }

    // Let ns of simulated time pass; a clock that follows the wall clock
    // goes on from the point reached.
    void advance(uint64_t ns);
    // Brings a clock that follows the wall clock up to it: interrupt waits
    // call this while they wait, so that events arrive meanwhile.
    void followWallClock();

  private:
    struct Fault {
        char access;
        uint32_t address;
        int status;
        int remaining;  // -1: until removed
    };
    // Fails link accesses by number, whatever their kind: access `at` (a
    // value of the access counter), and with `onward` every later one.
    struct NumberedFault {
        bool armed = false;
        uint64_t at = 0;
        int status = 0;
        bool onward = false;
        bool hit = false;
        QarnSimAccess first{};  // the first access it failed
    };
    struct Forced {
        uint32_t address;
        uint32_t mask;
        uint32_t value;
    };

    static bool validAddress(uint32_t address, uint32_t alignment);
    bool takeFault(char access, uint32_t address, int* status);
    // Counts one link access; true, with the status, when the numbered fault
    // fails it.
    bool countAccess(char kind, uint8_t width, uint32_t address, int* status);
    void record(char kind, uint8_t width, uint32_t address, uint32_t value);

    // Register model, called with mutex_ held.
    int read32Locked(uint32_t address, uint32_t* value);
    void powerOn();
    bool readOnly(uint32_t address) const;
    bool writeOnly(uint32_t address) const;
    uint32_t registerValue(uint32_t address) const;  // with computed bits, without forcing
    uint32_t readValue(uint32_t address);            // what a link read sees, before forcing
    uint32_t forcedValue(uint32_t address, uint32_t value) const;
    void applyWrite(uint32_t address, uint32_t value);
    uint32_t pendingEventBytes() const;
    void emptyOutputMemory();
    void updateIrqLine();
    // Every link access takes a little simulated time, or, when the clock
    // follows the wall clock, the time that really passed.
    void passTime();
    void catchUpWithWallClock();

    const int id_;
    const QarnSimBoard description_;
    // nullptr for a family code no family uses
    [[maybe_unused]] const FamilyProfile* const family_;
    const std::unique_ptr<FamilyModel> model_;  // chips and formats of the family's own
    // Pulse-processing firmware: the board-wide record length, events per
    // aggregate and pre-trigger registers set those of every channel.
    const bool broadcastsChannelSettings_;
    const std::unique_ptr<Acquisition> acquisition_;

    mutable std::mutex mutex_;
    RegisterFile registers_{};
    OutputMemory outputMemory_;
    SerialFlash flash_;
    ConverterCalibration calibration_;
    size_t headWordsTaken_ = 0;  // words of the first stored event already transferred
    bool irqRaised_ = false;
    bool irqAcknowledged_ = false;
    // Published without the board lock so that interrupt waiters never take it.
    std::atomic<bool> irqLine_{false};
    std::atomic<int> vmeLevel_{0};
    std::vector<Fault> faults_;
    uint64_t accesses_ = 0;  // link accesses since the board was attached
    NumberedFault numberedFault_;
    std::vector<Forced> forced_;
    AccessLog log_;
    wallclock::Anchor wallClockAnchor_;
};

// Wakes every thread waiting for an interrupt so that it looks again.
void notifyInterruptWaiters();

}  // namespace qarnsim
