// Olive boards: two inputs, each sampled by four interleaved converter cores
// in dual-edge mode.
#include <bit>

#include "board.hpp"
#include "decoding.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

const FamilyOps kOliveOps = {
    .name = "Olive",
    .initRoutine = Olive_InitRoutine,
    .decodeEvent = Olive_DecodeEvent,
};

}  // namespace wavecore

extern "C" {

// Olive boards are usable only after DES mode is switched on and the
// converter cores are loaded with their calibration constants from flash;
// until the calibration support is available, opening one is refused.
int Olive_InitRoutine(int handle) {
    (void)handle;
    return QARN_DGTZ_FunctionNotAllowed;
}

// The header mask has one bit per converter stream: bits 1 and 3 carry
// input 0, bits 5 and 7 input 1; the even bits name no stream.  Each stream
// is coded like Myrtle data; the first stream of an input gives its even
// sample positions, the second its odd ones.
int Olive_DecodeEvent(int handle, const char* event, void** record) {
    (void)handle;
    using namespace wavecore::decoding;
    constexpr uint32_t kNoStreamBits = 0x55;
    EventHeader header;
    if (int code = readHeader(event, &header); code != 0) return code;
    const uint32_t mask = header.channelMask();
    const unsigned streams = static_cast<unsigned>(std::popcount(mask));
    if ((mask & kNoStreamBits) != 0 || streams == 0 || streams % 2 != 0)
        return QARN_DGTZ_InvalidEvent;
    size_t share = 0;
    if (int code = plainShare(header, mask, &share); code != 0) return code;
    RecordBuilder<UINT16Event> builder(record);
    if (int code = builder.start(); code != 0) return builder.finish(code);
    BodyReader reader(header);
    for (unsigned input = 0; input < 2; ++input) {
        const bool evenStream = (mask >> (4 * input + 1) & 1) != 0;
        const bool oddStream = (mask >> (4 * input + 3) & 1) != 0;
        // Without its first stream the input is absent; a second stream
        // alone is passed over.
        uint16_t* data = nullptr;
        size_t capacity = 0;
        if (evenStream)
            if (int code = builder.openChannel(input, 2 * share, &data, &capacity); code != 0)
                return builder.finish(code);
        TenBitResult even, odd;
        int code = 0;
        if (evenStream) code = decodeTenBitChannel(reader, share / 4, data, capacity, 0, 2, &even);
        if (code == 0 && oddStream)
            code = decodeTenBitChannel(reader, share / 4, data, capacity, 1, 2, &odd);
        if (evenStream)
            builder.setSize(input, even.produced + odd.produced, even.stored + odd.stored);
        if (code != 0) return builder.finish(code);
    }
    return builder.finish(0);
}

}  // extern "C"
