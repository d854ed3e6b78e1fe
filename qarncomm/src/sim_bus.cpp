// The simulated bus: the boards attached at (link type, link number, node,
// VME base address), the communication handles opened on them, the VME
// bridges, and the communication-layer entry points on top.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "QARNComm.h"
#include "qarnsim.h"
#include "sim_acquisition.hpp"
#include "sim_board.hpp"
#include "sim_family.hpp"
#include "sim_holly.hpp"
#include "sim_larch.hpp"
#include "sim_signal.hpp"

namespace qarnsim {

namespace {

constexpr int kFirstHandle = 100;  // distinct from the library's board handles 0..99
// Compared with the number of handles open at the moment, not with the number ever issued, so
// closing a device frees room for another.
constexpr size_t kMaxOpenHandles = 1000;

// The identity of a board on the bus. Boards are looked up by comparing all four fields, and
// attachLocked() refuses a second board at an equal Place, so a Place leads to at most one board.
struct Place {
    int linkType;
    int linkNumber;
    int node;
    uint32_t vmeBaseAddress;
    // std::tie yields references into this Place, not copies. That is enough for the comparison
    // below, but a key kept longer than its Place would dangle.
    auto key() const { return std::tie(linkType, linkNumber, node, vmeBaseAddress); }
    bool operator==(const Place& other) const { return key() == other.key(); }
};

// Family and form factor are left out on purpose of identity: two descriptions that differ in
// nothing else name the same place, and the second cannot be attached.
Place placeOf(const QarnSimBoard& description) {
    return Place{description.linkType, description.linkNumber, description.node,
                 description.vmeBaseAddress};
}

// Boards on the bus when nothing else was attached: one of every family on
// its own USB link (link number = family code), a few desktop and NIM units
// on optical link 0, and two VME modules behind the VME bridge on optical
// link 1.  Documented in qarncomm/README.md.
std::vector<QarnSimBoard> defaultSet() {
    std::vector<QarnSimBoard> boards;
    // There is no entry for code 10, so ids and family codes part ways after 9: on a new bus
    // family 9 has id 9, but family 11, on USB link 11, has id 10. These 13 boards take ids 0 to
    // 12, the optical units 13 to 16 and the VME modules 17 and 18.
    for (int family : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13}) {
        // The braces zero the fields that are not assigned below, so node and VME base address are
        // 0 here. A base address of 0 marks a board that is not behind a bridge; see
        // boardsBehind().
        QarnSimBoard b{};
        b.linkType = QARNComm_USB;
        b.linkNumber = family;
        b.familyCode = family;
        b.formFactor = 1;
        boards.push_back(b);
    }
    const struct {
        int node;
        int family;
        int formFactor;
    } optical[] = {{0, 0, 2}, {1, 3, 3}, {2, 11, 2}, {3, 5, 2}};
    for (const auto& o : optical) {
        // The link number stays 0 from the initialisation, so these four differ in their node
        // alone.
        QarnSimBoard b{};
        b.linkType = QARNComm_OpticalLink;
        b.node = o.node;
        b.familyCode = o.family;
        b.formFactor = o.formFactor;
        boards.push_back(b);
    }
    const struct {
        uint32_t base;
        int family;
        int formFactor;
    } vme[] = {{0x32100000, 0, 0}, {0x32110000, 3, 1}};
    // Both modules share link 1, node 0; the base address is what tells them apart.
    for (const auto& v : vme) {
        QarnSimBoard b{};
        b.linkType = QARNComm_OpticalLink;
        b.linkNumber = 1;
        b.vmeBaseAddress = v.base;
        b.familyCode = v.family;
        b.formFactor = v.formFactor;
        boards.push_back(b);
    }
    return boards;
}

// One mutex guards the boards, handles, bridges and counters. Lookups give out shared_ptr copies
// and release the mutex before the caller uses the board, so a slow access to one board does not
// hold up the bus, and a board removed by reset() in another thread lives on until the running
// call drops its pointer.
class Bus {
  public:
    static Bus& instance() {
        // Never destroyed: threads of the process may still wait on the bus
        // while static destructors run at exit.
        static Bus* bus = new Bus;
        return *bus;
    }

    // Returns the new board's id, or QARNComm_InvalidParam when the place is taken.
    int attach(const QarnSimBoard& description) {
        std::lock_guard lock(mutex_);
        return attachLocked(description);
    }

    // Drops boards and handles but leaves the bridge list and both counters alone. Ids and handles
    // therefore go on from where they were: after a reset of an untouched default bus the boards
    // have ids 19 to 37, and an id or handle from before the reset finds nothing instead of a
    // different board.
    void reset(bool withDefaults) {
        std::lock_guard lock(mutex_);
        boards_.clear();
        handles_.clear();
        if (withDefaults)
            for (const auto& description : defaultSet()) attachLocked(description);
    }

    // A null result means the id is unknown; the qarnsim_ functions turn it into
    // QARNComm_InvalidParam.
    std::shared_ptr<SimBoard> board(int id) {
        std::lock_guard lock(mutex_);
        for (const auto& b : boards_)
            if (b->id() == id) return b;
        return nullptr;
    }

    int find(const Place& place) {
        std::lock_guard lock(mutex_);
        for (const auto& b : boards_)
            if (placeOf(b->description()) == place) return b->id();
        return QARNComm_InvalidParam;
    }

    // Returns the number of boards attached, which may exceed the number of ids written. With the
    // 19 default boards and maxIds 4, four ids are stored and 19 is returned, so a first call with
    // a null array gives the size to allocate.
    int boardIds(int* ids, int maxIds) {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& b : boards_)
            if (ids != nullptr && n < maxIds) ids[n++] = b->id();
        return static_cast<int>(boards_.size());
    }

    // The copy returned keeps the board alive even if another thread closes the handle during the
    // access.
    std::shared_ptr<SimBoard> byHandle(int handle) {
        std::lock_guard lock(mutex_);
        auto it = handles_.find(handle);
        return it == handles_.end() ? nullptr : it->second;
    }

    bool isOpen(int id) {
        std::lock_guard lock(mutex_);
        return std::any_of(handles_.begin(), handles_.end(),
                           [id](const auto& h) { return h.second->id() == id; });
    }

    // The checks run in a fixed order that decides which error a caller sees: link type, board
    // present, injected open fault, already open, handle limit. The handle is written on success
    // alone.
    int open(const Place& place, int* handle) {
        std::lock_guard lock(mutex_);
        if (place.linkType != QARNComm_USB && place.linkType != QARNComm_OpticalLink)
            return QARNComm_InvalidLinkType;
        std::shared_ptr<SimBoard> target;
        // The loop runs on after a match, which is harmless because places are unique among the
        // attached boards.
        for (const auto& b : boards_)
            if (placeOf(b->description()) == place) target = b;
        if (!target) return QARNComm_OpenFailed;
        // Asked before the already-open test, so a fault status is reported even for a board that
        // has a handle.
        if (int status = target->takeOpenFault(); status != 0) return status;
        // A board has at most one open handle; a second open fails until the first handle is
        // closed.
        for (const auto& h : handles_)
            if (h.second == target) return QARNComm_AlreadyOpen;
        if (handles_.size() >= kMaxOpenHandles) return QARNComm_TooManyDevices;
        // Numbers are not reused. Opening, closing and opening the same board again gives 100 and
        // then 101, so a stale handle 100 is reported as invalid and does not reach the new
        // session.
        const int h = nextHandle_++;
        handles_.emplace(h, target);
        *handle = h;
        return QARNComm_Success;
    }

    // A failing close still releases the handle: the device is gone from the
    // host's point of view whatever the link reports.
    int close(int handle) {
        std::lock_guard lock(mutex_);
        auto it = handles_.find(handle);
        if (it == handles_.end()) return QARNComm_InvalidHandle;
        // Must come before the erase, which invalidates the iterator.
        const int status = it->second->takeCloseFault();
        handles_.erase(it);
        return status;
    }

    // Finds or adds the bridge and returns its index. The first triple asked for gets 0, the next
    // new one 1, and asking for the first again gives 0. Since entries are not removed, not even
    // by reset(), a handle given out keeps its meaning. These numbers are a separate series from
    // the device handles.
    int bridgeHandle(int linkType, int linkNumber, int node) {
        std::lock_guard lock(mutex_);
        const auto key = std::make_tuple(linkType, linkNumber, node);
        auto it = std::find(bridges_.begin(), bridges_.end(), key);
        if (it != bridges_.end()) return static_cast<int>(it - bridges_.begin());
        bridges_.push_back(key);
        return static_cast<int>(bridges_.size() - 1);
    }

    bool bridgePlace(int vmeHandle, std::tuple<int, int, int>* place) {
        std::lock_guard lock(mutex_);
        // The sign is tested first, because a negative handle cast to size_t would become a huge
        // index.
        if (vmeHandle < 0 || static_cast<size_t>(vmeHandle) >= bridges_.size()) return false;
        *place = bridges_[static_cast<size_t>(vmeHandle)];
        return true;
    }

    // The VME-addressed boards behind the bridge at (linkType, linkNumber, node).
    std::vector<std::shared_ptr<SimBoard>> boardsBehind(int linkType, int linkNumber, int node) {
        // The result is a snapshot: a board attached afterwards is not in it, and those in it stay
        // alive as long as the caller keeps the vector.
        std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<SimBoard>> found;
        for (const auto& b : boards_) {
            const auto& s = b->description();
            // Boards with base address 0 sit directly on the link and are skipped. In the default
            // set optical link 1, node 0 gives two boards, while link 0 gives none although four
            // units are on it.
            if (s.vmeBaseAddress != 0 && s.linkType == linkType && s.linkNumber == linkNumber &&
                s.node == node)
                found.push_back(b);
        }
        return found;
    }

  private:
    // Takes no lock: the object is built during the initialisation of the static in instance(),
    // which the language lets one thread run while others wait.
    Bus() {
        for (const auto& description : defaultSet()) attachLocked(description);
    }

    // The caller must hold mutex_, the constructor excepted. The locking is left to attach() and
    // reset() because std::mutex is not recursive, and reset() calls this several times under one
    // lock.
    int attachLocked(const QarnSimBoard& description) {
        const Place place = placeOf(description);
        for (const auto& b : boards_)
            if (placeOf(b->description()) == place) return QARNComm_InvalidParam;
        // Taken after the duplicate check, so a refused attach uses up no id.
        const int id = nextBoardId_++;
        boards_.push_back(
            std::make_shared<SimBoard>(id, description, findFamily(description.familyCode)));
        return id;
    }

    std::mutex mutex_;
    // In order of attachment, which is also ascending id order. Searches that stop at the first
    // match, and the choice of the board that answers a VME acknowledge, follow this order.
    std::vector<std::shared_ptr<SimBoard>> boards_;
    // Shares ownership with boards_; an entry exists from open() until close() or reset().
    std::map<int, std::shared_ptr<SimBoard>> handles_;
    // The index of an entry is its VME handle, so entries may be appended but not removed or
    // reordered.
    std::vector<std::tuple<int, int, int>> bridges_;
    int nextBoardId_ = 0;
    int nextHandle_ = kFirstHandle;
};

// Shared by the waiters of all boards and kept apart from the bus mutex, so a thread blocked on an
// interrupt does not stop others from using the bus. A wake-up says that some line may have
// changed, not which one.
struct InterruptWaiters {
    std::mutex mutex;
    std::condition_variable changed;
};

// Not deleted, for the same reason as the bus: a thread may still be waiting here at exit.
InterruptWaiters& interruptWaiters() {
    static InterruptWaiters* waiters = new InterruptWaiters;
    return *waiters;
}

// Waits until ready() holds or the timeout passes.  While the boards'
// clocks follow the wall clock, tick() brings the awaited boards' clocks up
// to it every millisecond, so that their pulsers store events (and raise
// interrupts) during the wait as they would on hardware.
template <typename Ready, typename Tick>
bool waitForInterrupt(uint32_t timeoutMs, Ready ready, Tick tick) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kTickPeriod = std::chrono::milliseconds(1);
    auto& w = interruptWaiters();
    // Taken once before the loop, so early wake-ups and ticks do not extend the wait. The steady
    // clock keeps it unaffected by changes to the system time.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock lock(w.mutex);
    for (;;) {
        if (wallclock::following()) {
            // notifyInterruptWaiters() locks this same mutex, so a notification from within tick()
            // would deadlock if it were still held.
            lock.unlock();  // a tick may change an interrupt line and notify
            tick();
            lock.lock();
        }
        // Tested before the deadline: an interrupt raised by the last tick still counts, and a
        // timeout of 0 works as a single poll. It must run under the mutex, or a change between
        // this test and the wait below could go unnoticed.
        if (ready()) return true;
        const auto now = Clock::now();
        if (now >= deadline) return false;
        // With following on, a 10 ms timeout is waited in slices of at most 1 ms, with a tick
        // between them. With it off, nothing needs ticking, and the thread sleeps until a
        // notification or the deadline. Spurious wake-ups just go round the loop again.
        w.changed.wait_until(
            lock, wallclock::following() ? std::min(deadline, now + kTickPeriod) : deadline);
    }
}

}  // namespace

// Call after the interrupt state has changed. Taking and releasing the mutex looks idle but closes
// a gap: a waiter that has just found ready() false holds the mutex until it is asleep, so the
// notification cannot fall between its test and its wait.
void notifyInterruptWaiters() {
    auto& w = interruptWaiters();
    { std::lock_guard lock(w.mutex); }
    // All are woken because they wait for different boards; each tests its own condition and goes
    // back to sleep if it does not hold.
    w.changed.notify_all();
}

}  // namespace qarnsim

using qarnsim::Bus;

// ---------------------------------------------------------------------------
// Communication layer

extern "C" {

// The braces fill a Place in the order of its fields, so reordering those would silently change
// the meaning of this call and of qarnsim_find().
int QARNComm_OpenDevice(int linkType, int linkNumber, int node, uint32_t vmeBaseAddress,
                        int* handle) {
    if (handle == nullptr) return QARNComm_InvalidParam;
    return Bus::instance().open({linkType, linkNumber, node, vmeBaseAddress}, handle);
}

int QARNComm_CloseDevice(int handle) {
    return Bus::instance().close(handle);
}

// The pattern of the single accesses: the handle is looked up under the bus lock, then the board
// is accessed without it, with the local shared_ptr holding the board.
int QARNComm_Read32(int handle, uint32_t address, uint32_t* value) {
    auto board = Bus::instance().byHandle(handle);
    return board ? board->read32(address, value) : QARNComm_InvalidHandle;
}

int QARNComm_Write32(int handle, uint32_t address, uint32_t value) {
    auto board = Bus::instance().byHandle(handle);
    return board ? board->write32(address, value) : QARNComm_InvalidHandle;
}

int QARNComm_Read16(int handle, uint32_t address, uint16_t* value) {
    auto board = Bus::instance().byHandle(handle);
    return board ? board->read16(address, value) : QARNComm_InvalidHandle;
}

int QARNComm_Write16(int handle, uint32_t address, uint16_t value) {
    auto board = Bus::instance().byHandle(handle);
    return board ? board->write16(address, value) : QARNComm_InvalidHandle;
}

}  // extern "C"

namespace {

template <typename Access>
int multiAccess(int handle, const uint32_t* addresses, int count, int* statuses, Access access) {
    auto board = Bus::instance().byHandle(handle);
    if (!board) return QARNComm_InvalidHandle;
    // Null arrays are accepted with a count of 0, which then does nothing and returns
    // QARNComm_Success.
    if (count < 0 || (count > 0 && (addresses == nullptr || statuses == nullptr)))
        return QARNComm_InvalidParam;
    int first = QARNComm_Success;
    // A failure does not end the loop: later entries are still accessed and each gets its own
    // status. If entries 1 and 3 of four fail, all four are attempted and the status of entry 1 is
    // returned.
    for (int i = 0; i < count; ++i) {
        statuses[i] = access(*board, addresses[i], i);
        if (first == QARNComm_Success) first = statuses[i];
    }
    return first;
}

}  // namespace

extern "C" {

// Unlike the other multi-accesses this hands the whole list to the board in one call, so the
// checks of multiAccess() are repeated here. Null values with a positive count are reported ahead
// of a bad handle.
int QARNComm_MultiRead32(int handle, const uint32_t* addresses, int count, uint32_t* values,
                         int* statuses) {
    if (values == nullptr && count > 0) return QARNComm_InvalidParam;
    auto board = Bus::instance().byHandle(handle);
    if (!board) return QARNComm_InvalidHandle;
    if (count < 0 || (count > 0 && (addresses == nullptr || statuses == nullptr)))
        return QARNComm_InvalidParam;
    return board->read32Many(addresses, count, values, statuses);
}

int QARNComm_MultiWrite32(int handle, const uint32_t* addresses, int count, const uint32_t* values,
                          int* statuses) {
    if (values == nullptr && count > 0) return QARNComm_InvalidParam;
    // The index passed by multiAccess() pairs each address with its value, so values must hold
    // count entries.
    return multiAccess(handle, addresses, count, statuses,
                       [values](auto& b, uint32_t a, int i) { return b.write32(a, values[i]); });
}

int QARNComm_MultiRead16(int handle, const uint32_t* addresses, int count, uint16_t* values,
                         int* statuses) {
    if (values == nullptr && count > 0) return QARNComm_InvalidParam;
    return multiAccess(handle, addresses, count, statuses,
                       [values](auto& b, uint32_t a, int i) { return b.read16(a, &values[i]); });
}

int QARNComm_MultiWrite16(int handle, const uint32_t* addresses, int count, const uint16_t* values,
                          int* statuses) {
    if (values == nullptr && count > 0) return QARNComm_InvalidParam;
    return multiAccess(handle, addresses, count, statuses,
                       [values](auto& b, uint32_t a, int i) { return b.write16(a, values[i]); });
}

int QARNComm_MBLTRead(int handle, uint32_t address, void* buffer, int maxSize, int* count) {
    auto board = Bus::instance().byHandle(handle);
    if (!board) return QARNComm_InvalidHandle;
    // Block reads are accepted at address 0 alone. The buffer is filled as 32-bit words and must
    // be aligned for them.
    if (address != 0) return QARNComm_InvalidParam;
    return board->blockRead(static_cast<uint32_t*>(buffer), maxSize, count);
}

int QARNComm_IRQEnable(int handle) {
    auto board = Bus::instance().byHandle(handle);
    if (!board) return QARNComm_InvalidHandle;
    return board->linkIrqEnable();
}

int QARNComm_IRQDisable(int handle) {
    auto board = Bus::instance().byHandle(handle);
    if (!board) return QARNComm_InvalidHandle;
    return board->interruptAccess();
}

int QARNComm_IRQWait(int handle, uint32_t timeout) {
    auto board = Bus::instance().byHandle(handle);
    if (!board) return QARNComm_InvalidHandle;
    // An access that fails is reported at once, without using up the timeout.
    if (int status = board->interruptAccess(); status != 0) return status;
    // The lambdas refer to the local shared_ptr, which outlives the wait, so closing the handle in
    // another thread meanwhile does not free the board.
    return qarnsim::waitForInterrupt(
               timeout, [&] { return board->irqAsserted(); }, [&] { board->followWallClock(); })
               ? QARNComm_Success
               : QARNComm_Timeout;
}

int QARNComm_IACKCycle(int handle, int level, int32_t* vector) {
    (void)level;  // boards answer the acknowledge of the level they were given
    if (vector == nullptr) return QARNComm_InvalidParam;
    auto board = Bus::instance().byHandle(handle);
    if (!board) return QARNComm_InvalidHandle;
    // Starts at 0 because the vector is stored even when the acknowledge fails; the caller then
    // gets 0 unless the board wrote something.
    uint32_t value = 0;
    const int status = board->acknowledge(&value);
    *vector = static_cast<int32_t>(value);
    return status;
}

int QARNComm_VMEIRQWait(int linkType, int linkNumber, int node, uint8_t levelMask, uint32_t timeout,
                        int* vmeHandle) {
    if (vmeHandle == nullptr) return QARNComm_InvalidParam;
    if (linkType != QARNComm_USB && linkType != QARNComm_OpticalLink)
        return QARNComm_InvalidLinkType;
    auto& bus = Bus::instance();
    // The bridge gets its number before the wait, so it is registered even if the call times out;
    // the caller receives the handle on success alone.
    const int bridge = bus.bridgeHandle(linkType, linkNumber, node);
    const auto boards = bus.boardsBehind(linkType, linkNumber, node);
    const bool asserted = qarnsim::waitForInterrupt(
        timeout,
        [&] {
            return std::any_of(boards.begin(), boards.end(), [levelMask](const auto& b) {
                const int level = b->vmeLevelAsserted();
                // Bit n of the mask stands for level n: a board at level 3 is matched by 0x08.
                // Level 0 means that no interrupt is pending, so bit 0 of the mask has no effect.
                return level != 0 && (levelMask & (1u << level));
            });
        },
        [&] {
            for (const auto& b : boards) b->followWallClock();
        });
    if (!asserted) return QARNComm_Timeout;
    *vmeHandle = bridge;
    return QARNComm_Success;
}

int QARNComm_VMEIRQCheck(int vmeHandle, uint8_t* mask) {
    if (mask == nullptr) return QARNComm_InvalidParam;
    std::tuple<int, int, int> place;
    auto& bus = Bus::instance();
    if (!bus.bridgePlace(vmeHandle, &place)) return QARNComm_InvalidHandle;
    uint8_t pending = 0;
    // Boards on the same level share one bit: pending interrupts on levels 1, 3 and 3 give 0x0A.
    // Nothing is acknowledged here.
    for (const auto& b :
         bus.boardsBehind(std::get<0>(place), std::get<1>(place), std::get<2>(place)))
        if (int level = b->vmeLevelAsserted(); level != 0) pending |= uint8_t(1u << level);
    *mask = pending;
    return QARNComm_Success;
}

int QARNComm_VMEIACKCycle32(int vmeHandle, uint8_t level, uint32_t* vector) {
    if (vector == nullptr) return QARNComm_InvalidParam;
    std::tuple<int, int, int> place;
    auto& bus = Bus::instance();
    if (!bus.bridgePlace(vmeHandle, &place)) return QARNComm_InvalidHandle;
    // One board answers per cycle, the first attached among those asserting the level; another at
    // the same level has to be acknowledged by a further call. Without the test for level 0, a
    // request for that level would match a board with nothing pending.
    for (const auto& b :
         bus.boardsBehind(std::get<0>(place), std::get<1>(place), std::get<2>(place)))
        if (b->vmeLevelAsserted() == level && level != 0) return b->acknowledge(vector);
    return QARNComm_BusError;  // nobody answers the acknowledge cycle
}

int QARNComm_Info(int handle, int item, void* destination) {
    if (destination == nullptr) return QARNComm_InvalidParam;
    auto& bus = Bus::instance();
    auto board = bus.byHandle(handle);
    if (!board) return QARNComm_InvalidHandle;
    if (item != QARNComm_InfoVmeBridgeHandle) return QARNComm_NotSupported;
    // Stays -1 for a board that is not behind a bridge. That value is stored in the destination
    // too, along with QARNComm_NotSupported.
    int32_t bridge = -1;
    const auto& s = board->description();
    // Registers the bridge if it is new, so the number agrees with the one QARNComm_VMEIRQWait()
    // gives for the same link and node.
    if (s.vmeBaseAddress != 0) bridge = bus.bridgeHandle(s.linkType, s.linkNumber, s.node);
    *static_cast<int32_t*>(destination) = bridge;
    return bridge >= 0 ? QARNComm_Success : QARNComm_NotSupported;
}

// ---------------------------------------------------------------------------
// Control interface

int qarnsim_attach(const QarnSimBoard* description) {
    if (description == nullptr) return QARNComm_InvalidParam;
    // The id returned is what the other control functions take. They look boards up by id and not
    // by handle, so they also work on a board that is not open.
    return Bus::instance().attach(*description);
}

// Both give the bus of a new process: the deterministic clock as well.
void qarnsim_reset(void) {
    qarnsim::wallclock::follow(false);
    Bus::instance().reset(true);
}

// Leaves an empty bus: opening a USB or optical device gives QARNComm_OpenFailed until
// qarnsim_attach() adds a board at its place.
void qarnsim_clear(void) {
    qarnsim::wallclock::follow(false);
    Bus::instance().reset(false);
}

int qarnsim_find(int linkType, int linkNumber, int node, uint32_t vmeBaseAddress) {
    return Bus::instance().find({linkType, linkNumber, node, vmeBaseAddress});
}

int qarnsim_board_ids(int* ids, int maxIds) {
    return Bus::instance().boardIds(ids, maxIds);
}

int qarnsim_describe(int board, QarnSimBoard* description) {
    auto b = Bus::instance().board(board);
    if (!b || description == nullptr) return QARNComm_InvalidParam;
    *description = b->description();
    return QARNComm_Success;
}

int qarnsim_poke(int board, uint32_t address, uint32_t value) {
    auto b = Bus::instance().board(board);
    if (!b) return QARNComm_InvalidParam;
    b->poke(address, value);
    return QARNComm_Success;
}

int qarnsim_peek(int board, uint32_t address, uint32_t* value) {
    auto b = Bus::instance().board(board);
    if (!b || value == nullptr) return QARNComm_InvalidParam;
    *value = b->peek(address);
    return QARNComm_Success;
}

int qarnsim_fail(int board, char access, uint32_t address, int status, int count) {
    auto b = Bus::instance().board(board);
    return b ? b->setFault(access, address, status, count) : QARNComm_InvalidParam;
}

int qarnsim_fail_nth(int board, uint64_t n, int status, int count) {
    auto b = Bus::instance().board(board);
    return b ? b->setNumberedFault(n, status, count) : QARNComm_InvalidParam;
}

int qarnsim_access_count(int board, uint64_t* count) {
    auto b = Bus::instance().board(board);
    if (!b || count == nullptr) return QARNComm_InvalidParam;
    *count = b->accessCount();
    return QARNComm_Success;
}

int qarnsim_fault_hit(int board, QarnSimAccess* access) {
    auto b = Bus::instance().board(board);
    if (!b || access == nullptr) return QARNComm_InvalidParam;
    // QARNComm_InvalidParam also reports that there is no hit to describe, not just a bad
    // argument.
    return b->numberedFaultHit(access) ? QARNComm_Success : QARNComm_InvalidParam;
}

int qarnsim_force(int board, uint32_t address, uint32_t mask, uint32_t value) {
    auto b = Bus::instance().board(board);
    if (!b) return QARNComm_InvalidParam;
    b->force(address, mask, value);
    return QARNComm_Success;
}

int qarnsim_push(int board, const uint32_t* words, size_t n) {
    auto b = Bus::instance().board(board);
    // A null pointer is allowed when n is 0, as it is in qarnsim_log_read() with max 0.
    if (!b || (words == nullptr && n != 0)) return QARNComm_InvalidParam;
    b->push(words, n);
    return QARNComm_Success;
}

int qarnsim_stored_events(int board) {
    auto b = Bus::instance().board(board);
    return b ? b->storedEvents() : QARNComm_InvalidParam;
}

int qarnsim_raise_irq(int board) {
    auto b = Bus::instance().board(board);
    if (!b) return QARNComm_InvalidParam;
    b->raiseIrq();
    return QARNComm_Success;
}

int qarnsim_log_size(int board) {
    auto b = Bus::instance().board(board);
    return b ? b->logSize() : QARNComm_InvalidParam;
}

int qarnsim_log_read(int board, size_t first, QarnSimAccess* entries, size_t max) {
    auto b = Bus::instance().board(board);
    if (!b || (entries == nullptr && max != 0)) return QARNComm_InvalidParam;
    return b->logRead(first, entries, max);
}

int qarnsim_log_clear(int board) {
    auto b = Bus::instance().board(board);
    if (!b) return QARNComm_InvalidParam;
    b->logClear();
    return QARNComm_Success;
}

int qarnsim_is_open(int board) {
    return Bus::instance().isOpen(board) ? 1 : 0;
}

}  // extern "C"

namespace {

// Runs f(acquisition, registers, output memory) on the board's acquisition
// model; an unknown board gives QARNComm_InvalidParam.
template <typename F>
int onAcquisition(int board, F f) {
    auto b = Bus::instance().board(board);
    return b ? b->withAcquisition(f) : QARNComm_InvalidParam;
}

}  // namespace

extern "C" {

int qarnsim_set_pattern(int board, uint32_t pattern) {
    // The model's call has no status to pass on, so success is returned explicitly; functions such
    // as qarnsim_set_signal() return the model's own status.
    return onAcquisition(board, [pattern](auto& acq, auto&, auto&) {
        acq.setPattern(pattern);
        return QARNComm_Success;
    });
}

int qarnsim_set_start_input(int board, int level) {
    return onAcquisition(board, [level](auto& acq, auto& registers, auto& memory) {
        acq.setStartInput(level != 0, registers, memory);
        return QARNComm_Success;
    });
}

int qarnsim_trigger_input(int board) {
    return onAcquisition(board, [](auto& acq, auto& registers, auto& memory) {
        acq.triggerInput(registers, memory);
        return QARNComm_Success;
    });
}

int qarnsim_set_signal(int board, int channel, const QarnSimSignal* signal) {
    if (signal == nullptr) return QARNComm_InvalidParam;
    return onAcquisition(board,
                         [&](auto& acq, auto&, auto&) { return acq.setSignal(channel, *signal); });
}

int qarnsim_get_signal(int board, int channel, QarnSimSignal* signal) {
    return onAcquisition(board,
                         [&](auto& acq, auto&, auto&) { return acq.signal(channel, signal); });
}

int qarnsim_set_pulse_rate(int board, double pulsesPerSecond) {
    return onAcquisition(board, [pulsesPerSecond](auto& acq, auto&, auto&) {
        return acq.setPulseRate(pulsesPerSecond);
    });
}

int qarnsim_advance(int board, uint64_t nanoseconds) {
    auto b = Bus::instance().board(board);
    if (!b) return QARNComm_InvalidParam;
    b->advance(nanoseconds);
    return QARNComm_Success;
}

// Takes no board because the setting holds for the whole process; waitForInterrupt() consults it
// on each round, and qarnsim_reset() and qarnsim_clear() switch it off.
void qarnsim_follow_wall_clock(int on) {
    qarnsim::wallclock::follow(on != 0);
}

int qarnsim_following_wall_clock(void) {
    return qarnsim::wallclock::following() ? 1 : 0;
}

int qarnsim_clock(int board, uint64_t* nanoseconds) {
    if (nanoseconds == nullptr) return QARNComm_InvalidParam;
    return onAcquisition(board, [nanoseconds](auto& acq, auto&, auto&) {
        *nanoseconds = acq.now();
        return QARNComm_Success;
    });
}

int qarnsim_set_psd_source(int board, int channel, const QarnSimPsdSource* source) {
    if (source == nullptr) return QARNComm_InvalidParam;
    return onAcquisition(
        board, [&](auto& acq, auto&, auto&) { return acq.setPsdSource(channel, *source); });
}

int qarnsim_get_psd_source(int board, int channel, QarnSimPsdSource* source) {
    return onAcquisition(board,
                         [&](auto& acq, auto&, auto&) { return acq.psdSource(channel, source); });
}

int qarnsim_set_pha_source(int board, int channel, const QarnSimPhaSource* source) {
    if (source == nullptr) return QARNComm_InvalidParam;
    return onAcquisition(
        board, [&](auto& acq, auto&, auto&) { return acq.setPhaSource(channel, *source); });
}

int qarnsim_get_pha_source(int board, int channel, QarnSimPhaSource* source) {
    return onAcquisition(board,
                         [&](auto& acq, auto&, auto&) { return acq.phaSource(channel, source); });
}

int qarnsim_dpp_events(int board, int channel, QarnSimDppEvent* events, size_t max) {
    return onAcquisition(
        board, [&](auto& acq, auto&, auto&) { return acq.dppEvents(channel, events, max); });
}

int qarnsim_last_samples(int board, int channel, uint16_t* samples, size_t max) {
    return onAcquisition(
        board, [&](auto& acq, auto&, auto&) { return acq.lastSamples(channel, samples, max); });
}

int qarnsim_vector_samples(int on) {
    return qarnsim::useVectorSamples(on != 0) ? 1 : 0;
}

}  // extern "C"

namespace {

// Runs f(model) on the board's model of family Model; an unknown board or a
// board of another family gives QARNComm_InvalidParam (`otherFamily` when
// given).
template <typename Model, typename F>
int onModel(int board, F f, int otherFamily = QARNComm_InvalidParam) {
    auto b = Bus::instance().board(board);
    if (!b) return QARNComm_InvalidParam;
    return b->withModel([&](qarnsim::FamilyModel* model) {
        // The cast gives null both for another family and for a board without a model, so both end
        // in otherFamily. With FamilyModel itself as the target, any model passes.
        auto* m = dynamic_cast<Model*>(model);
        return m ? f(*m) : otherFamily;
    });
}

template <typename F>
int onLarch(int board, F f, int otherFamily = QARNComm_InvalidParam) {
    return onModel<qarnsim::LarchModel>(board, f, otherFamily);
}

}  // namespace

extern "C" {

int qarnsim_eeprom_read(int board, int piggyback, uint32_t address, uint8_t* bytes, size_t n) {
    return onLarch(
        board, [&](qarnsim::LarchModel& m) { return m.eepromRead(piggyback, address, bytes, n); });
}

int qarnsim_eeprom_write(int board, int piggyback, uint32_t address, const uint8_t* bytes,
                         size_t n) {
    return onLarch(
        board, [&](qarnsim::LarchModel& m) { return m.eepromWrite(piggyback, address, bytes, n); });
}

int qarnsim_sam_peek(int board, int group, int r, uint32_t* value, uint32_t* applied) {
    return onLarch(board,
                   [&](qarnsim::LarchModel& m) { return m.samRegister(group, r, value, applied); });
}

int qarnsim_last_clean_charge(int board, int channel, double* charge) {
    // Checked before the board is looked up, so a bad channel is an error for boards of other
    // families too, which otherwise return 0.
    if (channel < 0 || channel >= qarnsim::Acquisition::kMaxInputs || charge == nullptr)
        return QARNComm_InvalidParam;
    return onLarch(
        board, [&](qarnsim::LarchModel& m) { return m.cleanCharge(channel, charge); }, 0);
}

int qarnsim_last_clean_signal(int board, int channel, double* values, size_t max) {
    if (channel < 0 || channel >= qarnsim::Acquisition::kMaxInputs ||
        (values == nullptr && max != 0))
        return QARNComm_InvalidParam;
    // Asking for the base class makes this work for any family's model; 0 is returned for a board
    // that has none.
    return onModel<qarnsim::FamilyModel>(
        board, [&](qarnsim::FamilyModel& m) { return m.cleanSignal(channel, values, max); }, 0);
}

int qarnsim_drs4_table(int board, int group, int frequency, void* table, size_t bytes) {
    // Three outcomes can be told apart: an unknown board gives QARNComm_InvalidParam, a board of
    // another family QARNComm_NotSupported, and otherwise the model's own result is returned.
    return onModel<qarnsim::HollyModel>(
        board,
        [&](qarnsim::HollyModel& m) { return m.table(group, frequency, table, bytes); },
        QARNComm_NotSupported);
}

}  // extern "C"
