// The readout path: readout buffers, block transfers from the board's output
// memory, and navigation over the events in a buffer (counting, locating),
// with the event records the families decode into.
#include <atomic>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "QARNComm.h"
#include "board.hpp"
#include "family_ops.hpp"
#include "readout_buffers.hpp"
#include "registers.hpp"

namespace wavecore {

namespace {

QARN_DGTZ_ErrorCode code(int value) {
    return static_cast<QARN_DGTZ_ErrorCode>(value);
}

constexpr uint32_t kBlockTransferBytes = 0x200000;  // largest single block transfer
constexpr int kTransferEndedByBoard = QARNComm_Terminated;
constexpr int kUntrustedTransfer = -1;  // treated as a failed transfer

// ---------------------------------------------------------------------------
// Readout buffers

// Every readout buffer the library hands out, with its size, so that a block
// transfer never fills past the end of the buffer it is given.
class ReadoutBuffers {
  public:
    bool add(const char* buffer, uint32_t size) {
        try {
            std::lock_guard lock(mutex_);
            sizes_[buffer] = size;
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    bool remove(const char* buffer) {
        std::lock_guard lock(mutex_);
        return sizes_.erase(buffer) != 0;
    }
    bool sizeOf(const char* buffer, uint32_t* size) {
        std::lock_guard lock(mutex_);
        auto it = sizes_.find(buffer);
        if (it == sizes_.end()) return false;
        *size = it->second;
        return true;
    }

  private:
    std::mutex mutex_;
    std::unordered_map<const char*, uint32_t> sizes_;
};

// Never destroyed: buffers may be freed by clients while the process exits.
ReadoutBuffers& readoutBuffers() {
    static ReadoutBuffers* instance = new ReadoutBuffers;
    return *instance;
}

// Counts every event that can change what a buffer address holds: a block
// transfer into a buffer, a buffer allocated or freed (a new buffer may reuse
// the address of a freed one).  The event-locating memory below is valid only
// while this count stands still.
std::atomic<uint64_t> bufferChanges{0};

void noteBufferChange() {
    bufferChanges.fetch_add(1, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Event headers

constexpr uint32_t kHeaderBytes = 16;
constexpr uint32_t kEventSizeMask = 0x0FFFFFFF;  // word 0: event size in words

// One 32-bit little-endian word of the buffer, at any alignment.
uint32_t wordAt(const char* buffer, uint64_t offset) {
    uint32_t word = 0;
    std::memcpy(&word, buffer + offset, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
    return word;
}

uint64_t eventBytes(uint32_t word0) {
    return uint64_t{word0 & kEventSizeMask} * 4;
}

// A whole header fits at this offset.
bool headerFits(uint64_t offset, uint32_t size) {
    return offset + kHeaderBytes <= size;
}

// Locating event i walks the headers from the first event.  Each thread
// keeps an index of the buffer it last searched: the offset and the header
// of every event the walks over it have passed so far.  A later search in
// the same buffer (same address, size and board, and no block transfer,
// allocation or release of a readout buffer since) takes the event from the
// index, or walks on from the last indexed event, so that the events can be
// located in any order for the price of one walk.  A client that writes into
// the buffer itself is caught by comparing the whole first header and the
// whole header of the event taken (or walked on from) with what they were
// when indexed; on any difference the index starts again from the first
// event.  Whatever the index says, the walk reads only headers that lie
// inside the buffer.
class EventIndex {
  public:
    // The offset of event `wanted`, whose header lies wholly inside the
    // buffer: 0, or -20 when the walk ends before it.
    int locate(int handle, const char* buffer, uint32_t size, uint32_t wanted, uint64_t* offset) {
        const uint64_t changes = bufferChanges.load(std::memory_order_relaxed);
        if (buffer_ != buffer || size_ != size || handle_ != handle || changes_ != changes ||
            !unchanged(buffer, events_.front()))
            restart(handle, buffer, size, changes);
        if (wanted < events_.size()) {
            if (unchanged(buffer, events_[wanted])) {
                *offset = events_[wanted].offset;
                return 0;
            }
            restart(handle, buffer, size, changes);
        } else if (!unchanged(buffer, events_.back())) {
            restart(handle, buffer, size, changes);
        }
        // Walk on from the last indexed event, indexing while memory allows.
        if (walkEnded_) return QARN_DGTZ_EventNotFound;
        uint64_t at = events_.back().offset;
        for (uint64_t index = events_.size() - 1; index != wanted; ++index) {
            const uint64_t bytes = eventBytes(wordAt(buffer, at));
            // A header of size 0, or one that leaves no room for another
            // header, ends the walk.
            if (bytes == 0 || !headerFits(at + bytes, size)) {
                if (index + 1 == events_.size()) walkEnded_ = true;
                return QARN_DGTZ_EventNotFound;
            }
            at += bytes;
            if (index + 1 == events_.size()) append(buffer, at);
        }
        *offset = at;
        return 0;
    }

  private:
    struct IndexedEvent {
        uint32_t offset;
        char header[kHeaderBytes];
    };

    static bool unchanged(const char* buffer, const IndexedEvent& event) {
        return std::memcmp(buffer + event.offset, event.header, kHeaderBytes) == 0;
    }

    // The first event's header always fits: a buffer holds at least one.
    // The index never gives back the room of its first entry, so that this
    // one is always there.
    void restart(int handle, const char* buffer, uint32_t size, uint64_t changes) {
        buffer_ = buffer;
        size_ = size;
        handle_ = handle;
        changes_ = changes;
        walkEnded_ = false;
        events_.clear();
        append(buffer, 0);
    }

    // Without memory for the index the walk goes on unindexed.
    void append(const char* buffer, uint64_t offset) {
        try {
            events_.push_back(IndexedEvent{static_cast<uint32_t>(offset), {}});
        } catch (const std::bad_alloc&) {
            return;
        }
        std::memcpy(events_.back().header, buffer + offset, kHeaderBytes);
    }

    const char* buffer_ = nullptr;
    uint32_t size_ = 0;
    int handle_ = -1;
    uint64_t changes_ = 0;
    bool walkEnded_ = false;  // the walk ended after the last indexed event
    std::vector<IndexedEvent> events_ = std::vector<IndexedEvent>(1);
};

thread_local EventIndex eventIndex;

// The channel mask of the header.  Olive reports an input as present when
// both of its sampling converter blocks are (the header's mask byte holds the
// four block bits of each of the two inputs); Ebony carries the mask of
// channels 8..15 in word 2.
constexpr int32_t kOliveInputsInHeader = 2;

uint32_t headerChannelMask(const DigitizerEntry& board, uint32_t word1, uint32_t word2) {
    const FamilyOps* ops = familyOps(board.FamilyCode);
    const uint32_t low = word1 & 0xFF;
    if (ops == &kOliveOps) {
        uint32_t inputs = 0;
        for (int32_t i = 0; i < board.Channels && i < kOliveInputsInHeader; ++i)
            if (((low >> (4 * i)) & 0xF) == kOliveSamplingBlocks) inputs |= 1u << i;
        return inputs;
    }
    if (ops == &kEbonyOps) return ((word2 >> 24) << 8) | low;
    return low;
}

// ---------------------------------------------------------------------------
// Routing

bool isCedarOrAlderBased(const FamilyOps* ops) {
    return ops == &kCedarOps || ops == &kAlderOps;
}

// Pulse-processing firmwares have their own event formats: their buffers
// are sized from the aggregates.  `dpp` tells whether the board's firmware
// takes a DPP size.
struct BufferSizeRoute {
    bool dpp = false;
    int (*size)(int handle, uint32_t* bytes) = nullptr;
};

BufferSizeRoute dppBufferSize(const FamilyOps* ops, int dppClass) {
    if (ops == &kCedarOps && dppClass == kDppPha) return {true, CedarDPP_PHA_MallocReadoutBuffer};
    if (ops == &kAlderOps && (dppClass == kDppPsd || dppClass == kDppCi))
        return {true, AlderDPP_PSD_MallocReadoutBuffer};
    if ((ops == &kMyrtleOps || ops == &kOliveOps) && dppClass == kDppPsd)
        return {true, AlderDPP_PSD_MallocReadoutBuffer};
    if (ops == &kEbonyOps && (dppClass == kDppPha || dppClass == kDppPsd))
        return {true, EbonyDPP_PSD_MallocReadoutBuffer};
    return {};
}

// Firmware codes 0x80-0x84 on Cedar- and Alder-based boards carry DPP data,
// which the standard decoders do not read.
bool carriesDppData(const DigitizerEntry& board) {
    return board.FirmwareCode >= firmware::kFirstDpp && board.FirmwareCode <= firmware::kMyrtlePsd;
}

// One block transfer of up to `bytes` into the buffer: the communication
// status, the words actually given in `words`.
int blockTransfer(const DigitizerEntry& board, char* destination, uint32_t bytes, uint32_t* words) {
    int count = 0;
    const int status =
        QARNComm_MBLTRead(board.CommHandle, 0, destination, static_cast<int>(bytes), &count);
    // A transfer reporting more than it was allowed to give is not trusted.
    if (count < 0 || uint64_t(count) * 4 > bytes) return kUntrustedTransfer;
    *words = static_cast<uint32_t>(count);
    return status;
}

// Reads the board's output memory by block transfers into the buffer until
// the board ends the transfer.  The buffer is never filled past `capacity`;
// a buffer filled while the board still holds data gives -19.  Before each
// transfer the board is asked for the size of its next event: an event that
// does not fit the room left is not started, since a board gives an event
// too large for a transfer in pieces and the rest of it would be lost to the
// next read.  It stays on the board, and a read that could take nothing
// reports the buffer as too small (-19).  Called with the board lock held.
int readUntilBoardEnds(const DigitizerEntry& board, char* buffer, uint32_t capacity,
                       uint32_t* filled) {
    uint32_t offset = 0;
    for (;;) {
        const uint32_t room = (capacity - offset) & ~3u;
        uint32_t pending = 0;
        if (QARNComm_Read32(board.CommHandle, reg::kEventSize, &pending) != 0)
            return room == 0 ? QARN_DGTZ_InvalidBuffer : QARN_DGTZ_CommError;
        // Full: complete only if the board has nothing more to give.
        if (room == 0) {
            if (pending != 0) return QARN_DGTZ_InvalidBuffer;
            break;
        }
        if (pending > room) {
            if (offset == 0) return QARN_DGTZ_InvalidBuffer;
            break;
        }
        uint32_t words = 0;
        const uint32_t chunk = room < kBlockTransferBytes ? room : kBlockTransferBytes;
        const int status = blockTransfer(board, buffer + offset, chunk, &words);
        if (status != 0 && status != kTransferEndedByBoard) return QARN_DGTZ_CommError;
        offset += words * 4;
        *filled = offset;
        if (status == kTransferEndedByBoard || words == 0) break;
    }
    *filled = offset;
    return 0;
}

// Reads the next event only: the board reports its size in the event-size
// register.  An event larger than the buffer stays on the board (-19).
// Called with the board lock held.
int readNextEvent(const DigitizerEntry& board, char* buffer, uint32_t capacity, uint32_t* filled) {
    uint32_t pending = 0;
    if (QARNComm_Read32(board.CommHandle, reg::kEventSize, &pending) != 0)
        return QARN_DGTZ_CommError;
    if (pending == 0) return 0;
    if (pending > capacity || pending > uint32_t{INT_MAX}) return QARN_DGTZ_InvalidBuffer;
    uint32_t words = 0;
    if (blockTransfer(board, buffer, pending, &words) != 0) return QARN_DGTZ_CommError;
    *filled = words * 4;
    return 0;
}

}  // namespace

int allocateReadoutBuffer(uint32_t bytes, char** buffer, uint32_t* size) {
    if (bytes == 0) return QARN_DGTZ_GenericError;
    char* block = static_cast<char*>(std::malloc(bytes));
    if (block == nullptr) return QARN_DGTZ_OutOfMemory;
    if (!readoutBuffers().add(block, bytes)) {
        std::free(block);
        return QARN_DGTZ_OutOfMemory;
    }
    noteBufferChange();
    *buffer = block;
    *size = bytes;
    return QARN_DGTZ_Success;
}

}  // namespace wavecore

using namespace wavecore;

extern "C" {

QARN_DGTZ_ErrorCode QARN_DGTZ_MallocReadoutBuffer(int handle, char** buffer, uint32_t* size) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (buffer == nullptr || size == nullptr) return QARN_DGTZ_InvalidParam;
    const DigitizerEntry& board = boardRecord(handle);
    const FamilyOps* ops = familyOps(board.FamilyCode);
    if (ops == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    // The zero-length-encoding and the pulse-processing firmwares size their
    // aggregates themselves.
    const BufferSizeRoute dpp = dppBufferSize(ops, GetDPPFirmwareClass(handle));
    auto bufferSize = board.ZleFirmware && ops->zle ? ops->zle->readoutBufferSize
                      : dpp.dpp                     ? dpp.size
                                                    : ops->mallocReadoutBuffer;
    if (bufferSize == nullptr) return QARN_DGTZ_FunctionNotAllowed;

    uint32_t bytes = 0;
    const int result = bufferSize(handle, &bytes);
    if (result == QARN_DGTZ_OutOfMemory) return QARN_DGTZ_OutOfMemory;
    // A size computed from settings that could not be read is no size.
    if (result != 0) return QARN_DGTZ_GenericError;
    return code(allocateReadoutBuffer(bytes, buffer, size));
}

// Only buffers from QARN_DGTZ_MallocReadoutBuffer are released; anything
// else (a second free through a copy of the pointer included) is refused.
QARN_DGTZ_ErrorCode QARN_DGTZ_FreeReadoutBuffer(char** buffer) {
    if (buffer == nullptr || *buffer == nullptr) return QARN_DGTZ_InvalidBuffer;
    if (!readoutBuffers().remove(*buffer)) return QARN_DGTZ_InvalidBuffer;
    noteBufferChange();
    std::free(*buffer);
    *buffer = nullptr;
    return QARN_DGTZ_Success;
}

QARN_DGTZ_ErrorCode QARN_DGTZ_ReadData(int handle, QARN_DGTZ_ReadMode mode, char* buffer,
                                       uint32_t* bufferSize) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (buffer == nullptr || bufferSize == nullptr) return QARN_DGTZ_InvalidParam;
    *bufferSize = 0;
    uint32_t capacity = 0;
    if (!readoutBuffers().sizeOf(buffer, &capacity)) return QARN_DGTZ_InvalidBuffer;

    DigitizerEntry& board = boardRecord(handle);
    uint32_t filled = 0;
    int result = QARN_DGTZ_CommError;  // the modes not carried out
    lock(&board.Lock);
    switch (mode) {
        case QARN_DGTZ_READ_SLAVE_TERMINATED_BLT:
            result = readUntilBoardEnds(board, buffer, capacity, &filled);
            break;
        case QARN_DGTZ_READ_POLLING_MBLT:
            result = readNextEvent(board, buffer, capacity, &filled);
            break;
        default:
            break;
    }
    unlock(&board.Lock);
    noteBufferChange();
    // A full buffer reports what it holds; any other failure holds nothing.
    if (result == 0 || result == QARN_DGTZ_InvalidBuffer) *bufferSize = filled;
    return code(result);
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetNumEvents(int handle, char* buffer, uint32_t bufferSize,
                                           uint32_t* numEvents) {
    if (numEvents == nullptr) return QARN_DGTZ_InvalidParam;
    if (bufferSize == 0 || buffer == nullptr) {
        *numEvents = 0;
        return QARN_DGTZ_Success;
    }
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (bufferSize < kHeaderBytes) return QARN_DGTZ_InvalidBuffer;
    // Every header visited counts, also a last header-only event and a header
    // of size 0, which ends the walk.
    uint32_t count = 0;
    uint64_t offset = 0;
    do {
        const uint64_t bytes = eventBytes(wordAt(buffer, offset));
        ++count;
        if (bytes == 0) break;
        offset += bytes;
    } while (headerFits(offset, bufferSize));
    *numEvents = count;
    return QARN_DGTZ_Success;
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetEventInfo(int handle, char* buffer, uint32_t bufferSize,
                                           int32_t index, EventInfo* info, char** event) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (info == nullptr || event == nullptr) return QARN_DGTZ_InvalidParam;
    if (buffer == nullptr || bufferSize < kHeaderBytes) return QARN_DGTZ_InvalidBuffer;
    if (index < 0) return QARN_DGTZ_EventNotFound;
    const uint32_t wanted = static_cast<uint32_t>(index);

    uint64_t offset = 0;
    if (int c = eventIndex.locate(handle, buffer, bufferSize, wanted, &offset); c != 0)
        return code(c);

    const uint32_t word0 = wordAt(buffer, offset);
    if (offset + eventBytes(word0) > bufferSize) return QARN_DGTZ_InvalidBuffer;
    const uint32_t word1 = wordAt(buffer, offset + 4);
    const uint32_t word2 = wordAt(buffer, offset + 8);
    info->EventSize = static_cast<uint32_t>(eventBytes(word0));
    info->BoardId = word1 >> 27;
    info->Pattern = (word1 >> 8) & 0xFFFF;
    info->ChannelMask = headerChannelMask(boardRecord(handle), word1, word2);
    info->EventCounter = word2 & 0xFFFFFF;
    info->TriggerTimeTag = wordAt(buffer, offset + 12);
    *event = buffer + offset;
    return QARN_DGTZ_Success;
}

QARN_DGTZ_ErrorCode QARN_DGTZ_AllocateEvent(int handle, void** event) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (event == nullptr) return QARN_DGTZ_InvalidParam;
    const FamilyOps* ops = familyOps(boardRecord(handle).FamilyCode);
    if (ops == nullptr || ops->allocateEvent == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    return code(ops->allocateEvent(handle, event));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_DecodeEvent(int handle, char* event, void** record) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (event == nullptr || record == nullptr) return QARN_DGTZ_InvalidParam;
    const DigitizerEntry& board = boardRecord(handle);
    const FamilyOps* ops = familyOps(board.FamilyCode);
    if (ops == nullptr) return QARN_DGTZ_Success;
    if (isCedarOrAlderBased(ops) && carriesDppData(board)) return QARN_DGTZ_Success;
    if (ops->decodeEvent == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    const int result = ops->decodeEvent(handle, event, record);
    return result < 0 ? code(result) : QARN_DGTZ_Success;
}

// Records are released by the family that allocates them; on every board
// that is the record QARN_DGTZ_AllocateEvent hands out, whatever firmware
// the board runs.
QARN_DGTZ_ErrorCode QARN_DGTZ_FreeEvent(int handle, void** record) {
    if (record == nullptr || *record == nullptr) return QARN_DGTZ_InvalidBuffer;
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    const FamilyOps* ops = familyOps(boardRecord(handle).FamilyCode);
    if (ops == nullptr) return QARN_DGTZ_Success;
    if (ops->freeEvent == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    return ops->freeEvent(record) < 0 ? QARN_DGTZ_InvalidParam : QARN_DGTZ_Success;
}

}  // extern "C"
