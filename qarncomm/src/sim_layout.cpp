#include "sim_layout.hpp"

#include <algorithm>

namespace qarnsim {

namespace {

constexpr uint32_t kLargestBufferCode = 10;

uint32_t customSize(const BoardRegisters& r) {
    return r[reg::kCustomSize];
}
uint32_t postTriggerRegister(const BoardRegisters& r) {
    return r[reg::kPostTrigger];
}

// The channel memory is split into 2^N buffers; `largest` is the samples of
// one buffer at N = 10.  A nonzero custom size shortens the record to that
// many memory locations of `unit` samples (unit = num / den), never beyond
// the buffer.
uint32_t bufferedLength(const BoardRegisters& r, uint64_t largest, uint64_t num, uint64_t den) {
    const uint64_t buffer = largest << (kLargestBufferCode - r.bufferCode());
    const uint64_t custom = customSize(r) * num / den;
    const uint64_t length = custom != 0 ? std::min(custom, buffer) : buffer;
    return static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX));
}

// Samples after the trigger: the post-trigger register in units of `unit`
// samples plus a fixed latency, never more than the record.
uint32_t unitsAfterTrigger(const BoardRegisters& r, uint32_t length, uint64_t unit,
                           uint64_t latency = 0) {
    const uint64_t samples = (postTriggerRegister(r) + latency) * unit;
    return static_cast<uint32_t>(std::min<uint64_t>(samples, length));
}

uint32_t cedarLength(const BoardRegisters& r) {
    return bufferedLength(r, r.memorySizeCode() == 1 ? 512 : 4096, 2, 1);
}
uint32_t cedarPost(const BoardRegisters& r, uint32_t length) {
    return unitsAfterTrigger(r, length, 2);
}

// Alder packs 2.5 samples in each 16-bit location in pack-2.5 mode.
uint32_t alderLength(const BoardRegisters& r) {
    const bool small = r.memorySizeCode() == 2;
    if (r.pack25()) return bufferedLength(r, small ? 1280 : 10240, 5, 1);
    return bufferedLength(r, small ? 1024 : 8192, 4, 1);
}
uint32_t alderPost(const BoardRegisters& r, uint32_t length) {
    return unitsAfterTrigger(r, length, 4);
}

uint32_t birchLength(const BoardRegisters& r) {
    return bufferedLength(r, 2048, 8, 1);
}
uint32_t eightSamplePost(const BoardRegisters& r, uint32_t length) {
    return unitsAfterTrigger(r, length, 8);
}

// In DES mode Fir samples at twice the rate: the same buffer holds twice the
// samples and a post-trigger unit is 16 samples.
uint32_t firLength(const BoardRegisters& r) {
    const uint32_t length = bufferedLength(r, 4096, 8, 1);
    return r.des() ? static_cast<uint32_t>(std::min<uint64_t>(2ull * length, UINT32_MAX)) : length;
}
uint32_t firPost(const BoardRegisters& r, uint32_t length) {
    return unitsAfterTrigger(r, length, r.des() ? 16 : 8);
}

// A Hazel memory location holds 1.5 samples; its records are whole 9-word
// blocks of three samples a channel.
uint32_t hazelLength(const BoardRegisters& r) {
    const uint32_t length = bufferedLength(r, r.memorySizeCode() == 2 ? 192 : 1536, 3, 2);
    return (length + 2) / 3 * 3;
}
// The post-trigger register counts samples before decimation.
uint32_t hazelPost(const BoardRegisters& r, uint32_t length) {
    const uint32_t factor = 1u << (r[reg::kDecimation] & 7);
    return static_cast<uint32_t>(std::min<uint64_t>(postTriggerRegister(r) / factor, length));
}

uint32_t myrtleLength(const BoardRegisters& r) {
    const bool small = r.memorySizeCode() == 2;
    if (r.des()) return bufferedLength(r, small ? 3584 : 28672, 14, 1);
    return bufferedLength(r, small ? 1792 : 14336, 7, 1);
}
// Units of 16 samples (32 in DES mode) after a latency of four units.
uint32_t myrtlePost(const BoardRegisters& r, uint32_t length) {
    return unitsAfterTrigger(r, length, r.des() ? 32 : 16, 4);
}

// Olive reads each input through two interleaved converters, each giving a
// Myrtle record: twice Myrtle's samples per input.
uint32_t oliveLength(const BoardRegisters& r) {
    return static_cast<uint32_t>(std::min<uint64_t>(2ull * myrtleLength(r), UINT32_MAX));
}
uint32_t olivePost(const BoardRegisters& r, uint32_t length) {
    return unitsAfterTrigger(r, length, r.des() ? 64 : 32, 4);
}

// Ebony: the memory of M = code x 655,360 samples holds 2^N buffers; ten
// samples of each buffer are not available to the record.
uint32_t ebonyLength(const BoardRegisters& r) {
    const uint64_t memory = uint64_t{r.memorySizeCode()} * 655360;
    const uint64_t buffer = memory >> r.bufferCode();
    const uint64_t available = buffer > 10 ? buffer - 10 : 0;
    const uint64_t custom = uint64_t{customSize(r)} * 10;
    const uint64_t length = custom != 0 ? std::min(custom, available) : available;
    return static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX));
}

constexpr SuppressionFormat kNoSuppression{};
constexpr SuppressionFormat kCedarSuppression{.lengthBits = 16};
constexpr SuppressionFormat kBirchSuppression{.lengthBits = 21};
// Fir counts the suppressed words in its 8-bit block length and stores one
// block a channel pair.
constexpr SuppressionFormat kFirSuppression{
    .lengthBits = 8, .skipsCounted = true, .evenInputsOnly = true};

constexpr FamilyRules kCedar{
    .adcBits = 14,
    .packing = Packing::Plain16,
    .scheme = ChannelScheme::Direct,
    .des = DesScheme::None,
    .suppression = kCedarSuppression,
    .oddConverterErrors = false,
    .maxDirectInputs = 8,
    .recordLength = cedarLength,
    .postTrigger = cedarPost,
};
constexpr FamilyRules kAlder{
    .adcBits = 12,
    .packing = Packing::Alder,
    .scheme = ChannelScheme::Direct,
    .des = DesScheme::None,
    .suppression = kCedarSuppression,
    .oddConverterErrors = false,
    .maxDirectInputs = 8,
    .recordLength = alderLength,
    .postTrigger = alderPost,
};
constexpr FamilyRules kBirch{
    .adcBits = 8,
    .packing = Packing::Plain8,
    .scheme = ChannelScheme::Direct,
    .des = DesScheme::None,
    .suppression = kBirchSuppression,
    .oddConverterErrors = false,
    .maxDirectInputs = 8,
    .recordLength = birchLength,
    .postTrigger = eightSamplePost,
};
constexpr FamilyRules kFir{
    .adcBits = 8,
    .packing = Packing::Plain8,
    .scheme = ChannelScheme::Direct,
    .des = DesScheme::EvenInputs,
    .suppression = kFirSuppression,
    .oddConverterErrors = true,
    .maxDirectInputs = 8,
    .recordLength = firLength,
    .postTrigger = firPost,
};
constexpr FamilyRules kHazel{
    .adcBits = 12,
    .packing = Packing::Hazel,
    .scheme = ChannelScheme::Groups,
    .des = DesScheme::None,
    .suppression = kNoSuppression,
    .oddConverterErrors = false,
    .maxDirectInputs = 64,
    .recordLength = hazelLength,
    .postTrigger = hazelPost,
};
constexpr FamilyRules kMyrtle{
    .adcBits = 10,
    .packing = Packing::Myrtle,
    .scheme = ChannelScheme::Direct,
    .des = DesScheme::OddInputs,
    .suppression = kNoSuppression,
    .oddConverterErrors = false,
    .maxDirectInputs = 8,
    .recordLength = myrtleLength,
    .postTrigger = myrtlePost,
};
constexpr FamilyRules kOlive{
    .adcBits = 10,
    .packing = Packing::Olive,
    .scheme = ChannelScheme::Olive,
    .des = DesScheme::None,
    .suppression = kNoSuppression,
    .oddConverterErrors = false,
    .maxDirectInputs = 2,
    .recordLength = oliveLength,
    .postTrigger = olivePost,
};
constexpr FamilyRules kEbony{
    .adcBits = 14,
    .packing = Packing::Plain16,
    .scheme = ChannelScheme::Pairs,
    .des = DesScheme::None,
    .suppression = kNoSuppression,
    .oddConverterErrors = false,
    .maxDirectInputs = 16,
    .recordLength = ebonyLength,
    .postTrigger = eightSamplePost,
};

bool enabled(const BoardRegisters& r, uint32_t bit) {
    return bit < 32 && (r[reg::kChannelEnableMask] >> bit) & 1;
}

}  // namespace

uint32_t BoardRegisters::bufferCode() const {
    return std::min((*this)[reg::kBufferOrganization], kLargestBufferCode);
}

const FamilyRules* rulesFor(int familyCode) {
    switch (familyCode) {
        case 0:   // Cedar
        case 7:   // Poplar
        case 13:  // Spruce
            return &kCedar;
        case 1:
            return &kBirch;
        case 2:
            return &kFir;
        case 3:   // Alder
        case 12:  // Rowan
            return &kAlder;
        case 4:
            return &kHazel;
        case 5:
            return &kMyrtle;
        case 8:
            return &kOlive;
        case 11:
            return &kEbony;
        default:  // Holly and Larch keep their own formats
            return nullptr;
    }
}

std::vector<Input> boardInputs(const FamilyRules& rules, const BoardRegisters& r,
                               bool enabledOnly) {
    std::vector<Input> inputs;
    const uint32_t channels =
        std::min(static_cast<uint32_t>(std::max(r.channels(), 0)), rules.maxDirectInputs);
    switch (rules.scheme) {
        case ChannelScheme::Groups:
            for (uint32_t g = 0; g < channels / 8; ++g) {
                if (enabledOnly && !enabled(r, g)) continue;
                const uint32_t selection = r.channel(g, reg::kGroupTriggerMaskOffset);
                for (uint32_t k = 0; k < 8; ++k)
                    inputs.push_back({8 * g + k, g, g, g, g, ((selection >> k) & 1) != 0});
            }
            return inputs;
        case ChannelScheme::Olive:
            for (uint32_t k = 0; k < channels; ++k) {
                const uint32_t first = 4 * k + 1, second = 4 * k + 3;
                if (enabledOnly && !enabled(r, first) && !enabled(r, second)) continue;
                inputs.push_back({k, 4 * k, 4 * k, first, first, true});
            }
            return inputs;
        case ChannelScheme::Direct:
        case ChannelScheme::Pairs:
            break;
    }
    const bool des = rules.des != DesScheme::None && r.des();
    for (uint32_t n = 0; n < channels; ++n) {
        if (des && rules.des == DesScheme::EvenInputs && n % 2 == 1) continue;
        if (des && rules.des == DesScheme::OddInputs && n % 2 == 0) continue;
        if (enabledOnly && !enabled(r, n)) continue;
        const bool interleaved = des && rules.des == DesScheme::EvenInputs;
        Input input{n, n, interleaved ? n + 1 : n, n, n, true};
        if (rules.scheme == ChannelScheme::Pairs) {
            // Ebony: one trigger source a channel pair; 0x1n84 of the pair's
            // even channel selects which of the two feed it.
            input.triggerBit = n / 2;
            input.selected = (r.channel(n & ~1u, reg::kPairTriggerOffset) >> (n % 2)) & 1;
        }
        inputs.push_back(input);
    }
    return inputs;
}

uint32_t headerMask(const FamilyRules& rules, const BoardRegisters& r,
                    const std::vector<Input>& inputs) {
    uint32_t mask = 0;
    for (const auto& input : inputs) {
        switch (rules.scheme) {
            case ChannelScheme::Groups:
                mask |= 1u << (input.entry / 8);
                break;
            case ChannelScheme::Olive:
                // One bit a converter read out: 4k+1 and 4k+3.
                mask |= r[reg::kChannelEnableMask] & (0xAu << (4 * input.entry));
                break;
            case ChannelScheme::Direct:
            case ChannelScheme::Pairs:
                mask |= 1u << input.entry;
                break;
        }
    }
    return mask & 0xFFFF;
}

double samplesPerTick(const FamilyRules& rules, const BoardRegisters& r) {
    if (rules.scheme == ChannelScheme::Olive) return 2;  // always interleaved
    if (rules.scheme == ChannelScheme::Groups) return 1.0 / (1u << (r[reg::kDecimation] & 7));
    if (rules.des != DesScheme::None && r.des()) return 2;
    return 1;
}

}  // namespace qarnsim
