/*
 * Simulates a digitizer board as the host sees it over a link. Link reads, writes and block
 * transfers take mutex_, let simulated time pass, may be failed by an injected fault, and only
 * then check the address and touch the registers or events. Events put into outputMemory_ by the
 * acquisition model or by a test are drained from the front by block transfers, with
 * headWordsTaken_ marking how far into the first event the host has read. The interrupt line is
 * derived from that store, the control registers and two flags, so a change to one of them must be
 * followed by updateIrqLine before the lock is released. Behaviour of the family's own comes from
 * an optional model, whose pointer may be null.
 */
#include "sim_board.hpp"

#include <algorithm>

#include "sim_acquisition.hpp"
#include "sim_model.hpp"
#include "sim_zle.hpp"

namespace qarnsim {

namespace {

// 1,048,576 entries; beyond that the log overwrites its oldest ones.
constexpr size_t kLogCapacity = 1u << 20;

// Default contents of a board whose description leaves them at zero.
constexpr uint8_t kDefaultVersion = 0x11;
constexpr uint32_t kDefaultChannelFirmware = 0x1A050110;  // build 0x1A05, release 01.16
constexpr uint32_t kDefaultBoardFirmware = 0x1A020406;    // build 0x1A02, release 04.06
constexpr int kDefaultFlashPageSize = 264;

// Firmware codes of the pulse-processing firmwares (PHA, CI, PSD).
bool pulseProcessingFirmware(const QarnSimBoard& description) {
    // The code sits in bits 15:8 of the channel firmware revision: 0x1A058010 gives 0x80 and
    // matches, while the default 0x1A050110 gives 0x01 and does not.
    switch ((description.firmwareRevision >> 8) & 0xFF) {
        case 0x80:
        case 0x82:
        case 0x83:
        case 0x84:
        case 0x88:
        case 0x8B:
            return true;
        default:
            return false;
    }
}

// Board-wide registers of a DPP board that write the register of the same
// offset in every channel block.
bool broadcastRegister(uint32_t address) {
    return address == reg::kCustomSize || address == reg::kEventsPerAggregate ||
           address == reg::kAllPreTriggers;
}

// Compares the offset inside a 0x100-byte block, so one test covers all 16 channels: 0x1388 is
// offset 0x88 of block 3.
bool isChannelRegister(uint32_t address, uint32_t offset) {
    return address >= reg::kChannelBlockFirst && address <= reg::kChannelBlockLast &&
           (address & 0xFF) == offset;
}

// Zero means "not given" for the fields tested against it here, so a description cannot ask for a
// real zero in them. Without a family the memory size code falls back to 1 and the converter
// channel count stays as given.
QarnSimBoard withDefaults(int id, const QarnSimBoard& description, const FamilyProfile* family) {
    QarnSimBoard board = description;
    if (board.version == 0) board.version = kDefaultVersion;
    if (board.firmwareRevision == 0) board.firmwareRevision = kDefaultChannelFirmware;
    if (board.boardFirmwareRevision == 0) board.boardFirmwareRevision = kDefaultBoardFirmware;
    if (board.memorySizeCode == 0) board.memorySizeCode = family ? family->memorySizeCode : 1;
    // Serial number and seed depend on the id, so boards left at zero differ from one another yet
    // come out the same on each run; board 3 gets serial number 1003.
    if (board.serialNumber == 0) board.serialNumber = 1000u + static_cast<uint32_t>(id);
    if (board.converterChannels == 0 && family != nullptr)
        board.converterChannels =
            modelChannels(*family, board.formFactor) * family->convertersPerChannel;
    if (board.pcbRevision == 0) board.pcbRevision = 1;
    if (board.seed == 0) board.seed = 0x9E3779B9u ^ static_cast<uint32_t>(id);
    // Any page size other than 528 or 1056 becomes 264, not just zero.
    if (board.flashPageSize != 528 && board.flashPageSize != 1056)
        board.flashPageSize = kDefaultFlashPageSize;
    return board;
}

}  // namespace

// Members are initialised in the order the class declares them, which matters here: description_
// must have its defaults before the model, the acquisition and the flash are built from it, and
// model_ must exist before the acquisition receives its raw pointer. Being declared earlier,
// model_ is also destroyed after acquisition_.
SimBoard::SimBoard(int id, const QarnSimBoard& description, const FamilyProfile* family)
    : id_(id),
      description_(withDefaults(id, description, family)),
      family_(family),
      model_(makeFamilyModel(description_)),
      broadcastsChannelSettings_(pulseProcessingFirmware(description_)),
      acquisition_(std::make_unique<Acquisition>(description_, family, model_.get())),
      flash_(description_.familyCode, description_.serialNumber, description_.flashPageSize),
      log_(kLogCapacity) {
    std::lock_guard lock(mutex_);
    powerOn();
}

// Defined here rather than in the header because the unique_ptr members need the complete
// Acquisition and FamilyModel types to delete them.
SimBoard::~SimBoard() = default;

// ---------------------------------------------------------------------------
// Register model

void SimBoard::powerOn() {
    // Also runs on a software reset, so it sets registers only: stored events and interrupt flags
    // are cleared by the caller, and faults, forced bits, the access log and the access counter
    // survive. The file is indexed by word, hence address / 4.
    registers_.fill(0);
    auto set = [this](uint32_t address, uint32_t value) { registers_[address / 4] = value; };

    set(reg::kRomVersion, description_.version);
    set(reg::kRomFormFactor, static_cast<uint32_t>(description_.formFactor));
    // One byte per register, most significant first: revision 0x01020304 puts 0x01 at 0xF040, 0x02
    // at 0xF044, 0x03 at 0xF048 and 0x04 at 0xF04C.
    for (int i = 0; i < 4; ++i)
        set(reg::kRomPcbRevision0 + 4 * i, (description_.pcbRevision >> (24 - 8 * i)) & 0xFF);
    set(reg::kRomSerialHigh, (description_.serialNumber >> 8) & 0xFF);
    set(reg::kRomSerialLow, description_.serialNumber & 0xFF);

    set(reg::kBoardInfo,
        (static_cast<uint32_t>(description_.familyCode) & 0xFF) |
            ((description_.memorySizeCode & 0xFF) << 8) |
            ((static_cast<uint32_t>(description_.converterChannels) & 0xFF) << 16));
    set(reg::kBoardFirmwareRevision, description_.boardFirmwareRevision);
    // All 16 blocks get the revision, whatever number of channels the board has.
    for (uint32_t block = 0; block < 16; ++block)
        set(reg::kChannelBlockFirst + block * 0x100 + reg::kChannelFirmwareOffset,
            description_.firmwareRevision);

    // A freshly powered board divides its memory into 1024 buffers and gives
    // one event per block transfer.
    set(reg::kBufferOrganization, 0x0A);
    set(reg::kMaxEventsPerBlt, 1);
    // The acquisition and then the family model come last, so they start from a register file that
    // already holds the common power-on values.
    acquisition_->powerOn(registers_);
    if (model_) model_->powerOn(registers_);
}

// Consulted for link writes, which then fail with a bus error; poke bypasses it.
bool SimBoard::readOnly(uint32_t address) const {
    if (address >= reg::kRomFirst && address <= reg::kRomLast) return true;
    if (model_ && model_->readOnly(address)) return true;
    if (isChannelRegister(address, reg::kChannelStatusOffset)) return true;
    if (isChannelRegister(address, reg::kChannelFirmwareOffset)) return true;
    switch (address) {
        case reg::kAcqStatus:
        case reg::kBoardFirmwareRevision:
        case reg::kBoardInfo:
        case reg::kEventSize:
            return true;
        default:
            return false;
    }
}

// Command registers have no value to give back, so link reads of them fail with a bus error.
bool SimBoard::writeOnly(uint32_t address) const {
    return address == reg::kSoftwareTrigger || address == reg::kSoftwareReset ||
           address == reg::kSoftwareClear || (model_ && model_->writeOnly(address));
}

// Computes the status bits that are not stored, without side effects, which is why peek can use
// it. For example, a running board with an event waiting and memory to spare reports 0x100 | 0x04
// | 0x08 = 0x10C.
uint32_t SimBoard::registerValue(uint32_t address) const {
    if (address == reg::kAcqStatus) {
        uint32_t status = reg::kReadyBit;
        if (acquisition_->running(registers_)) status |= reg::kRunBit;
        if (!outputMemory_.empty()) status |= reg::kEventReadyBit;
        if (acquisition_->memoryFull(registers_, outputMemory_)) status |= reg::kMemoryFullBit;
        return status;
    }
    if (address == reg::kEventSize) return pendingEventBytes();
    if (isChannelRegister(address, reg::kChannelStatusOffset)) return reg::kChannelStatusIdle;
    return registers_[address / 4];
}

// Reads of the flash data register shift a byte out of the flash; reads of
// a channel status register count down a running calibration.
uint32_t SimBoard::readValue(uint32_t address) {
    // The flash and the family model are asked before the register file; when the model answers,
    // its value is returned as it is and the common handling below is skipped.
    if (address == reg::kFlashData) return flash_.read();
    if (uint32_t modelled = 0; model_ && model_->read(address, registers_, &modelled))
        return modelled;
    uint32_t value = registerValue(address);
    // The shift turns the address into a channel number: (0x1388 - 0x1000) >> 8 = 3. While that
    // channel calibrates, both done bits read as 0, so a host polling either of them keeps
    // waiting.
    if (isChannelRegister(address, reg::kChannelStatusOffset) &&
        calibration_.running((address - reg::kChannelBlockFirst) >> 8))
        value &= ~reg::kCalibrationDoneBits;
    return value;
}

uint32_t SimBoard::forcedValue(uint32_t address, uint32_t value) const {
    // Bits inside the mask come from the forced entry, the rest from the register: 0xFFFF0000 with
    // mask 0xFF and value 0x12 reads 0xFFFF0012. force keeps one entry per address, so the order
    // of the list does not matter.
    for (const auto& f : forced_)
        if (f.address == address) value = (value & ~f.mask) | (f.value & f.mask);
    return value;
}

// Carries out a write that has passed the fault, address and read-only checks. Cases that return
// handle the write completely and bypass the family model; cases that break add a side effect and
// go on to the common store at the end. The caller updates the interrupt line afterwards.
void SimBoard::applyWrite(uint32_t address, uint32_t value) {
    switch (address) {
        case reg::kSoftwareReset:
            // The written value is not stored, since powerOn has just rebuilt the register file.
            // Events and both interrupt flags must go too, or an old interrupt would outlive the
            // reset.
            powerOn();
            emptyOutputMemory();
            irqRaised_ = false;
            irqAcknowledged_ = false;
            return;
        case reg::kSoftwareClear:
            emptyOutputMemory();
            acquisition_->clear();
            return;
        case reg::kSoftwareTrigger:
            acquisition_->softwareTrigger(registers_, outputMemory_);
            return;
        case reg::kAcqControl:
            // Stored before the call because the acquisition is handed the register file and has
            // to find the new control value in it.
            registers_[address / 4] = value;
            acquisition_->controlWritten(registers_, outputMemory_);
            return;
        case reg::kReadoutControl:
            // Writing the interrupt settings, even with the same value, ends the quiet period
            // after an acknowledge, so the line can assert again if enough events are still
            // stored.
            irqAcknowledged_ = false;
            break;
        case reg::kFlashSelect:
            // The select is active low: writing 0 selects the flash, any other value deselects it.
            flash_.select(value == 0);
            break;
        case reg::kFlashData:
            flash_.write(static_cast<uint8_t>(value));
            break;
        case reg::kCalibrationControl:
            calibration_.start();
            break;
        case reg::kCustomSize:
            // The zero-length-encoding firmware keeps the record length per
            // channel: the board-wide register writes every channel's copy.
            if (acquisition_->zleFirmware())
                for (uint32_t block = 0; block < 16; ++block)
                    registers_[reg::channelRegister(block, reg::kChannelCustomSizeOffset) / 4] =
                        value;
            break;
        default:
            break;
    }
    // The low byte of the board-wide address is the channel offset, so a write to 0x8034 is copied
    // to 0x1034, 0x1134 and so on up to 0x1F34.
    if (broadcastsChannelSettings_ && broadcastRegister(address))
        for (uint32_t block = 0; block < 16; ++block)
            registers_[reg::channelRegister(block, address & 0xFF) / 4] = value;
    // The model runs before the store, so registers_ still holds the previous value at this
    // address when it is called. Whatever the model puts at this same address is then overwritten
    // by the written value.
    if (model_) model_->write(address, value, registers_);
    registers_[address / 4] = value;
}

// Size of what is left of the first event, not of the whole store: a 10-word event with 4 words
// already read gives 24 bytes.
uint32_t SimBoard::pendingEventBytes() const {
    if (outputMemory_.empty()) return 0;
    return static_cast<uint32_t>((outputMemory_.front().size() - headWordsTaken_) * 4);
}

void SimBoard::emptyOutputMemory() {
    // The two must be reset together. A leftover headWordsTaken_ would skip the first words of the
    // next event, or exceed its size and make the unsigned subtraction of the remaining words
    // wrap.
    outputMemory_.clear();
    headWordsTaken_ = 0;
}

// Recomputes the line from scratch, with mutex_ held. An interrupt raised by raiseIrq asserts
// regardless of the enable bits, while the event interrupt needs an enable, enough stored events
// and no standing acknowledge.
void SimBoard::updateIrqLine() {
    const uint32_t control = registers_[reg::kReadoutControl / 4];
    const bool enabled =
        (control & reg::kOpticalIrqEnable) || (vmeAddressed() && (control & reg::kVmeIrqLevelMask));
    // The register holds the threshold minus one: 0 interrupts from the first stored event, 0x3FF
    // from 1024 events.
    const size_t threshold = (registers_[reg::kInterruptEventNumber / 4] & 0x3FF) + 1;
    const bool eventsReached = outputMemory_.size() >= threshold;
    // Once the store falls below the threshold the acknowledge has served its purpose; dropping it
    // lets the next crossing interrupt again.
    if (!eventsReached) irqAcknowledged_ = false;
    const bool asserted = irqRaised_ || (enabled && eventsReached && !irqAcknowledged_);
    const int level =
        asserted && vmeAddressed() ? static_cast<int>(control & reg::kVmeIrqLevelMask) : 0;
    // exchange returns the old value, so waiting threads are woken when the line or the level
    // really changes and not on each access.
    const bool lineChanged = irqLine_.exchange(asserted, std::memory_order_acq_rel) != asserted;
    const bool levelChanged = vmeLevel_.exchange(level, std::memory_order_acq_rel) != level;
    if (lineChanged || levelChanged) notifyInterruptWaiters();
}

// Called at the start of a link access, so events due by then are stored before the access looks
// at the board. Skipping the interrupt update when the event count is unchanged keeps ordinary
// register accesses cheap.
void SimBoard::passTime() {
    if (wallclock::following()) {
        catchUpWithWallClock();
        return;
    }
    const size_t stored = outputMemory_.size();
    acquisition_->advance(Acquisition::kAccessTimeNs, registers_, outputMemory_);
    if (outputMemory_.size() != stored) updateIrqLine();
}

void SimBoard::catchUpWithWallClock() {
    // Tested again here because followWallClock, advance and withAcquisition call this whichever
    // clock is in use.
    if (!wallclock::following()) return;
    const uint64_t now = acquisition_->now();
    const uint64_t target = wallClockAnchor_.target(now);
    // Both times are unsigned, so without this check a target behind the simulated clock would
    // turn target - now into a huge step.
    if (target <= now) return;
    const size_t stored = outputMemory_.size();
    acquisition_->advance(target - now, registers_, outputMemory_);
    if (outputMemory_.size() != stored) updateIrqLine();
}

void SimBoard::followWallClock() {
    std::lock_guard lock(mutex_);
    catchUpWithWallClock();
}

void SimBoard::advance(uint64_t ns) {
    std::lock_guard lock(mutex_);
    // Catching up first keeps wall-clock time that has already passed apart from the requested ns.
    catchUpWithWallClock();
    const uint64_t before = acquisition_->now();
    acquisition_->advance(ns, registers_, outputMemory_);
    // The anchor moves by what the clock reports having advanced rather than by ns, so the two
    // cannot drift apart.
    if (wallclock::following()) wallClockAnchor_.simulatedNs += acquisition_->now() - before;
    updateIrqLine();
}

// ---------------------------------------------------------------------------
// Link-layer accesses

bool SimBoard::validAddress(uint32_t address, uint32_t alignment) {
    return address < reg::kSpaceSize && address % alignment == 0;
}

bool SimBoard::countAccess(char kind, uint8_t width, uint32_t address, int* status) {
    // Counted before any other check, so accesses that then fail for a bad address or a read-only
    // register have numbers too. With at = 13 and no onward flag, access 13 fails and access 14
    // passes; with onward, 14 and later ones fail as well.
    const uint64_t number = ++accesses_;
    NumberedFault& f = numberedFault_;
    if (!f.armed || number < f.at || (number > f.at && !f.onward)) return false;
    if (!f.hit) f.first = QarnSimAccess{kind, width, address, 0};
    f.hit = true;
    *status = f.status;
    return true;
}

bool SimBoard::takeFault(char access, uint32_t address, int* status) {
    // Block transfers, opens and closes have no register address, so the kind alone selects their
    // fault. For the rest the address must match exactly: a fault at 0x8100 does not hit a 16-bit
    // access at 0x8102.
    const bool addressless = access == 'b' || access == 'o' || access == 'c';
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->access != access || (!addressless && it->address != address)) continue;
        *status = it->status;
        // A count of 2 fails two accesses and then removes itself; -1 is not above zero, so it
        // stays until setFault removes it. The iterator is invalid after the erase, hence the
        // immediate return.
        if (it->remaining > 0 && --it->remaining == 0) faults_.erase(it);
        return true;
    }
    return false;
}

void SimBoard::record(char kind, uint8_t width, uint32_t address, uint32_t value) {
    log_.add(QarnSimAccess{kind, width, address, value});
}

int SimBoard::read32(uint32_t address, uint32_t* value) {
    if (value == nullptr) return QARNComm_InvalidParam;
    std::lock_guard lock(mutex_);
    return read32Locked(address, value);
}

// A multi-access is one transaction on the link: the board is held for all
// of its accesses, each of which still takes its time, faults and log entry.
int SimBoard::read32Many(const uint32_t* addresses, int count, uint32_t* values, int* statuses) {
    // Goes through read32Locked because mutex_ is not recursive. A failed read does not stop the
    // loop: later addresses are still read, with their side effects, and each one has its own
    // status.
    std::lock_guard lock(mutex_);
    int first = QARNComm_Success;
    for (int i = 0; i < count; ++i) {
        statuses[i] = read32Locked(addresses[i], &values[i]);
        if (first == QARNComm_Success) first = statuses[i];
    }
    return first;
}

int SimBoard::read32Locked(uint32_t address, uint32_t* value) {
    passTime();
    int status = 0;
    // The numbered fault is tested first, and when it hits, the || skips takeFault, so the count
    // of a fault set by address is not used up.
    if (countAccess('r', 4, address, &status) || takeFault('r', address, &status)) return status;
    if (!validAddress(address, 4)) return QARNComm_InvalidParam;
    if (writeOnly(address)) return QARNComm_BusError;
    *value = forcedValue(address, readValue(address));
    // Reached on success only, so failed reads leave no log entry; the logged value is the one the
    // host sees, forced bits included.
    record('r', 4, address, *value);
    return QARNComm_Success;
}

int SimBoard::write32(uint32_t address, uint32_t value) {
    std::lock_guard lock(mutex_);
    passTime();
    int status = 0;
    if (countAccess('w', 4, address, &status) || takeFault('w', address, &status)) return status;
    if (!validAddress(address, 4)) return QARNComm_InvalidParam;
    if (readOnly(address)) return QARNComm_BusError;
    record('w', 4, address, value);
    applyWrite(address, value);
    updateIrqLine();
    return QARNComm_Success;
}

// A 16-bit access reaches one half of the 32-bit register that holds it:
// the low half at a multiple of four, the high half two bytes above.
int SimBoard::read16(uint32_t address, uint16_t* value) {
    if (value == nullptr) return QARNComm_InvalidParam;
    std::lock_guard lock(mutex_);
    passTime();
    int status = 0;
    if (countAccess('r', 2, address, &status) || takeFault('r', address, &status)) return status;
    if (!validAddress(address, 2)) return QARNComm_InvalidParam;
    // Address 0x8102 selects the register at 0x8100 with a shift of 16. The whole register is read
    // and then cut, so side effects such as shifting out a flash byte happen for either half.
    const uint32_t word = address & ~3u;
    if (writeOnly(word)) return QARNComm_BusError;
    const uint32_t shift = (address & 2u) * 8;
    *value = static_cast<uint16_t>(forcedValue(word, readValue(word)) >> shift);
    record('r', 2, address, *value);
    return QARNComm_Success;
}

int SimBoard::write16(uint32_t address, uint16_t value) {
    std::lock_guard lock(mutex_);
    passTime();
    int status = 0;
    if (countAccess('w', 2, address, &status) || takeFault('w', address, &status)) return status;
    if (!validAddress(address, 2)) return QARNComm_InvalidParam;
    const uint32_t word = address & ~3u;
    if (readOnly(word)) return QARNComm_BusError;
    const uint32_t shift = (address & 2u) * 8;
    // Merges with the stored word instead of readValue, which could shift the flash or count down
    // a calibration. Writing 0xAABB to the upper half of 0x11223344 gives 0xAABB3344. Forced bits
    // do not enter the result.
    const uint32_t merged =
        (registers_[word / 4] & ~(0xFFFFu << shift)) | (static_cast<uint32_t>(value) << shift);
    record('w', 2, address, value);
    applyWrite(word, merged);
    updateIrqLine();
    return QARNComm_Success;
}

// One block transfer.  With event-aligned readout the board gives whole
// events, at most the number in 0xEF1C (0: no limit), as many as fit in
// maxBytes; an event larger than maxBytes is given in pieces.  Without it
// the board streams words across event boundaries.  The board ends the
// transfer (status -13) when it gives less than was asked for.
int SimBoard::blockRead(uint32_t* destination, int maxBytes, int* words) {
    if (destination == nullptr || words == nullptr || maxBytes < 0) return QARNComm_InvalidParam;
    std::lock_guard lock(mutex_);
    passTime();
    *words = 0;
    int status = 0;
    if (countAccess('b', 4, 0, &status) || takeFault('b', 0, &status)) return status;

    // Rounds down to whole words: 10 bytes hold 2 words.
    const size_t capacity = static_cast<size_t>(maxBytes) / 4;
    const bool aligned = registers_[reg::kReadoutControl / 4] & reg::kEventAligned;
    const uint32_t eventLimit = registers_[reg::kMaxEventsPerBlt / 4];
    size_t given = 0;
    uint32_t eventsGiven = 0;
    while (!outputMemory_.empty() && given < capacity) {
        if (aligned && eventLimit != 0 && eventsGiven == eventLimit) break;
        // Aligned example with room for 10 words: from three 4-word events two are given, 8 words
        // in all, and the transfer ends early. A 25-word event at the front comes as 10, 10 and 5
        // words over successive calls, because the fit test below applies only once something has
        // been given.
        const auto& event = outputMemory_.front();
        const size_t remaining = event.size() - headWordsTaken_;
        size_t take = std::min(remaining, capacity - given);
        if (aligned && take < remaining && given != 0) break;  // the next event does not fit
        std::copy_n(event.begin() + static_cast<std::ptrdiff_t>(headWordsTaken_), take,
                    destination + given);
        given += take;
        headWordsTaken_ += take;
        // An event leaves the store, and counts towards the limit, when its last word has been
        // given; until then headWordsTaken_ carries the position over to the next call.
        if (headWordsTaken_ == event.size()) {
            outputMemory_.pop_front();
            headWordsTaken_ = 0;
            ++eventsGiven;
        }
    }
    *words = static_cast<int>(given);
    updateIrqLine();
    return given < capacity ? QARNComm_Terminated : QARNComm_Success;
}

int SimBoard::takeOpenFault() {
    std::lock_guard lock(mutex_);
    int status = 0;
    return countAccess('o', 0, 0, &status) || takeFault('o', 0, &status) ? status : 0;
}

int SimBoard::takeCloseFault() {
    std::lock_guard lock(mutex_);
    int status = 0;
    return countAccess('c', 0, 0, &status) || takeFault('c', 0, &status) ? status : 0;
}

int SimBoard::interruptAccess() {
    // Only a numbered fault can fail this, since setFault does not accept kind 'i'.
    std::lock_guard lock(mutex_);
    int status = 0;
    return countAccess('i', 0, 0, &status) ? status : 0;
}

// ---------------------------------------------------------------------------
// Interrupts

// The acknowledge cycle reads the status/ID.  In release-on-acknowledge
// mode it also releases the interrupt: a VME board clears its level (the
// host re-arms it), a board on an optical link keeps it quiet until the
// link is re-armed or the interrupt settings are written again.
int SimBoard::acknowledge(uint32_t* vector) {
    std::lock_guard lock(mutex_);
    int status = 0;
    if (countAccess('i', 0, 0, &status)) return status;
    *vector = registers_[reg::kInterruptStatusId / 4];
    // The vector is already filled in at this point, even when nothing is asserted and the call
    // fails.
    if (!irqLine_.load(std::memory_order_acquire)) return QARNComm_BusError;
    // This ends an interrupt raised by hand. One caused by stored events is asserted again by
    // updateIrqLine below unless release-on-acknowledge silences it.
    irqRaised_ = false;
    if (registers_[reg::kReadoutControl / 4] & reg::kReleaseOnAck) {
        if (vmeAddressed())
            registers_[reg::kReadoutControl / 4] &= ~reg::kVmeIrqLevelMask;
        else
            irqAcknowledged_ = true;
    }
    updateIrqLine();
    return QARNComm_Success;
}

int SimBoard::linkIrqEnable() {
    std::lock_guard lock(mutex_);
    int status = 0;
    if (countAccess('i', 0, 0, &status)) return status;
    // If the threshold is still met, the line asserts again at once, without waiting for a new
    // event.
    irqAcknowledged_ = false;
    updateIrqLine();
    return QARNComm_Success;
}

void SimBoard::raiseIrq() {
    std::lock_guard lock(mutex_);
    // Stays set until an acknowledge or a software reset clears it.
    irqRaised_ = true;
    updateIrqLine();
}

// ---------------------------------------------------------------------------
// Test hooks

void SimBoard::poke(uint32_t address, uint32_t value) {
    std::lock_guard lock(mutex_);
    // Stores the value without the effects of a link write: poking the reset register resets
    // nothing, and read-only registers can be changed. Addresses beyond the space wrap, so 0x18100
    // means 0x8100.
    registers_[(address % reg::kSpaceSize) / 4] = value;
    updateIrqLine();
}

uint32_t SimBoard::peek(uint32_t address) {
    std::lock_guard lock(mutex_);
    return registerValue((address % reg::kSpaceSize) & ~3u);
}

int SimBoard::setFault(char access, uint32_t address, int status, int count) {
    if (access != 'r' && access != 'w' && access != 'b' && access != 'o' && access != 'c')
        return QARNComm_InvalidParam;
    if (count < -1) return QARNComm_InvalidParam;
    std::lock_guard lock(mutex_);
    const bool addressless = access == 'b' || access == 'o' || access == 'c';
    // A new fault replaces the one of the same kind and address, so the two never add up; a count
    // of 0 just removes it.
    std::erase_if(faults_, [&](const Fault& f) {
        return f.access == access && (addressless || f.address == address);
    });
    if (count != 0) faults_.push_back(Fault{access, address, status, count});
    return QARNComm_Success;
}

int SimBoard::setNumberedFault(uint64_t n, int status, int count) {
    if (count != 0 && count != 1 && count != -1) return QARNComm_InvalidParam;
    std::lock_guard lock(mutex_);
    // Removing the fault keeps what it hit readable until the next one.
    if (n == 0 || count == 0) {
        numberedFault_.armed = false;
        return QARNComm_Success;
    }
    // Starting from a fresh object also forgets the earlier hit. n counts from now: after 10
    // accesses, n = 3 fails the 13th.
    numberedFault_ = NumberedFault{};
    numberedFault_.armed = true;
    numberedFault_.at = accesses_ + n;
    numberedFault_.status = status;
    numberedFault_.onward = count == -1;
    return QARNComm_Success;
}

uint64_t SimBoard::accessCount() {
    std::lock_guard lock(mutex_);
    return accesses_;
}

bool SimBoard::numberedFaultHit(QarnSimAccess* access) {
    std::lock_guard lock(mutex_);
    if (!numberedFault_.hit) return false;
    *access = numberedFault_.first;
    return true;
}

void SimBoard::force(uint32_t address, uint32_t mask, uint32_t value) {
    std::lock_guard lock(mutex_);
    // Replacing the old entry means masks do not accumulate; a mask of 0 lifts the forcing of this
    // address.
    std::erase_if(forced_, [&](const Forced& f) { return f.address == address; });
    if (mask != 0) forced_.push_back(Forced{address, mask, value});
}

void SimBoard::push(const uint32_t* words, size_t n) {
    std::lock_guard lock(mutex_);
    // The words are stored as one event behind those already waiting, and can raise the interrupt
    // like an acquired one.
    outputMemory_.emplace_back(words, words + n);
    updateIrqLine();
}

int SimBoard::storedEvents() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(outputMemory_.size());
}

int SimBoard::logSize() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(log_.size());
}

int SimBoard::logRead(size_t first, QarnSimAccess* entries, size_t max) {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    // first counts from the oldest entry still kept, so once the ring is full the same index moves
    // on to a newer access with each one logged. A first beyond the end copies nothing and returns
    // 0.
    for (size_t i = first; i < log_.size() && n < max; ++i) entries[n++] = log_[i];
    return static_cast<int>(n);
}

void SimBoard::logClear() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

}  // namespace qarnsim
