// Myrtle boards: 10-bit samples, three to a word.
#include "board.hpp"
#include "decoding.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

const FamilyOps kMyrtleOps = {
    .name = "Myrtle",
    .decodeEvent = Myrtle_DecodeEvent,
};

}  // namespace wavecore

using namespace wavecore;

extern "C" {

// Each enabled channel owns an equal number of words; its data ends early at
// a word whose code says so, and the next channel starts right after it.
int Myrtle_DecodeEvent(int handle, const char* event, void** record) {
    (void)handle;
    using namespace decoding;
    EventHeader header;
    if (int code = readHeader(event, &header); code != 0) return code;
    const uint32_t mask = header.channelMask();
    size_t share = 0;
    if (int code = plainShare(header, mask, &share); code != 0) return code;
    RecordBuilder<UINT16Event> builder(record);
    if (int code = builder.start(); code != 0) return builder.finish(code);
    BodyReader reader(header);
    for (unsigned channel = 0; channel < 8; ++channel) {
        if ((mask >> channel & 1) == 0) continue;
        uint16_t* data = nullptr;
        size_t capacity = 0;
        if (int code = builder.openChannel(channel, share, &data, &capacity); code != 0)
            return builder.finish(code);
        TenBitResult samples;
        const int code = decodeTenBitChannel(reader, share / 4, data, capacity, 0, 1, &samples);
        builder.setSize(channel, samples.produced, samples.stored);
        if (code != 0) return builder.finish(code);
    }
    return builder.finish(0);
}

}  // extern "C"
