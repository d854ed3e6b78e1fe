#include "sim_holly.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "sim_formats.hpp"

namespace qarnsim {

namespace {

// Group registers (n = group): the flash behind status 0x1n88 (read-only,
// bit 2 busy), chip select 0x1nCC (1 selects) and data 0x1nD0; the DC
// offset DACs of the group's inputs, written through 0x1n98 (bits 18..16
// the input, 15..0 the value) and read back for the input 0x1nA4 names.
constexpr uint32_t kFlashSelectOffset = 0xCC;
constexpr uint32_t kFlashDataOffset = 0xD0;
constexpr uint32_t kDacSelectOffset = 0xA4;
constexpr uint32_t kDacInputShift = 16;
constexpr uint32_t kDacInputMask = 0x7;
constexpr uint32_t kPostTriggerCopyOffset = 0x14;
constexpr uint32_t kFrequencyCopyOffset = 0xD8;
// Board-wide registers written to every group.
constexpr uint32_t kFrequencyBroadcast = 0x80D8;
constexpr uint32_t kPostTrigger = 0x8114;
constexpr uint32_t kFastTriggerDigitizing = 1u << 11;  // board configuration

constexpr int kAdcBits = 12;
constexpr double kAdcTop = 4095;
constexpr uint32_t kDacMidScale = 0x8000;
constexpr int kFlashPageBytes = 264;
constexpr size_t kEntryBytes = 256;

constexpr uint32_t kRecordLengths[] = {1024, 520, 256, 136};  // by 0x8020 code
constexpr double kSamplePeriods[] = {0.2, 0.4, 1.0, 0.2};     // ns, by frequency code
constexpr double kPostTriggerFactors[] = {200, 400, 1000, 200};
constexpr double kPostTriggerUnit = 8500;  // samples after the trigger = value x 8500 / P

// Page numbers of the tables in a group's flash.
constexpr uint32_t kEvenGroupBase = 0x800;
constexpr uint32_t kOddGroupBase = 0xC00;
constexpr uint32_t kFrequencyStride = 0x100;
constexpr uint32_t kSampleOffsetPages = 0x40;
constexpr uint32_t kTimePages = 0xA0;

// The fast trigger input as its trigger channel records it: a NIM pulse,
// down from the idle level for a fixed number of samples.
constexpr double kTriggerIdle = 2800;
constexpr double kTriggerSwing = -800;
constexpr double kTriggerEdge = 3;    // samples of each edge
constexpr double kTriggerWidth = 40;  // samples at the low level
constexpr double kTriggerNoise = 1;

// Spikes: a third of the group readouts show one, a dip of one or two
// samples common to every input.
constexpr double kSpikeChance = 1.0 / 3;
constexpr double kSmallestSpike = 60;
constexpr double kSpikeSpread = 50;
constexpr int kSpikePlacementTries = 8;

uint32_t groupOf(uint32_t address) {
    return (address - reg::kChannelBlockFirst) / reg::kChannelBlockStride;
}

bool isGroupRegister(uint32_t address, uint32_t offset, int groups) {
    return address >= reg::kChannelBlockFirst && address <= reg::kChannelBlockLast &&
           (address & 0xFF) == offset && groupOf(address) < static_cast<uint32_t>(groups);
}

// ---------------------------------------------------------------------------
// Correction tables and the flash pages that hold them

// A generator fixed by the board's serial number, group and frequency.
NoiseGenerator tableGenerator(uint32_t serial, int group, int frequency) {
    return NoiseGenerator(0xD5A4ull << 32 ^ uint64_t{serial} << 8 ^
                          static_cast<uint64_t>(group * 4 + frequency));
}

int uniformInt(NoiseGenerator& g, int low, int high) {
    return low + static_cast<int>(g.next() % static_cast<uint64_t>(high - low + 1));
}

void putLittleEndian(std::vector<uint8_t>& page, size_t at, uint32_t value, int bytes) {
    for (int b = 0; b < bytes; ++b)
        page[at + static_cast<size_t>(b)] = static_cast<uint8_t>(value >> (8 * b));
}

// One cell page: 256 pedestals of a few tens of counts as signed bytes; a
// few cells far off, whose pedestal goes to one of the four extension words
// at the end of the page, marked by the byte 0x7F (an extension word of 0
// stands for 127).
void generateCellPage(NoiseGenerator& g, int16_t* cells, std::vector<uint8_t>& page) {
    int16_t extension[4];
    for (int w = 0; w < 4; ++w) {
        const int16_t value =
            g.uniform() < 0.25
                ? int16_t{0}
                : static_cast<int16_t>(uniformInt(g, 128, 400) * (g.uniform() < 0.5 ? -1 : 1));
        extension[w] = value;
        putLittleEndian(page, kEntryBytes + 2 * static_cast<size_t>(w),
                        static_cast<uint16_t>(value), 2);
    }
    bool escaped[kEntryBytes] = {};
    const int escapes = uniformInt(g, 0, 6);
    for (int e = 0; e < escapes; ++e) escaped[g.next() % kEntryBytes] = true;
    int used = 0;
    for (size_t i = 0; i < kEntryBytes; ++i) {
        if (escaped[i]) {
            const int16_t word = extension[used++ % 4];
            cells[i] = word == 0 ? int16_t{127} : word;
            page[i] = 0x7F;
        } else {
            const int value = uniformInt(g, -60, 60);
            cells[i] = static_cast<int16_t>(value);
            page[i] = static_cast<uint8_t>(static_cast<int8_t>(value));
        }
    }
}

// The cells of the ring take 0.9 to 1.1 sample periods each, all together
// exactly 1024 periods.
void generateCellTimes(NoiseGenerator& g, double period, Drs4Table& table) {
    double total = 0;
    for (double& width : table.cellWidth) {
        width = period * (0.9 + 0.2 * g.uniform());
        total += width;
    }
    const double scale = Drs4Table::kCells * period / total;
    double time = 0;
    for (int k = 0; k < Drs4Table::kCells; ++k) {
        table.cellWidth[k] *= scale;
        table.timeCorrection[k] = static_cast<float>(time);
        time += table.cellWidth[k];
    }
}

uint32_t tableBase(int group, int frequency) {
    return (group % 2 == 0 ? kEvenGroupBase : kOddGroupBase) +
           kFrequencyStride * static_cast<uint32_t>(frequency);
}

// Generates the table of a group and frequency and, when `flash` is given,
// writes it into the pages the library reads (pages already there stay).
void generateTable(uint32_t serial, int group, int frequency, Drs4Table& table,
                   FlashContent* flash) {
    NoiseGenerator g = tableGenerator(serial, group, frequency);
    const uint32_t base = tableBase(group, frequency);
    std::vector<uint8_t> page(FlashContent::kLargestPage, 0xFF);
    for (int c = 0; c < Drs4Table::kChannels; ++c) {
        for (int p = 0; p < 4; ++p) {
            std::fill(page.begin(), page.end(), 0xFF);
            generateCellPage(g, &table.cellOffset[c][kEntryBytes * p], page);
            if (flash) flash->add(base + 4 * c + p, page);
        }
        for (int p = 0; p < 4; ++p) {
            std::fill(page.begin(), page.end(), 0xFF);
            for (size_t i = 0; i < kEntryBytes; ++i) {
                const auto value = static_cast<int8_t>(uniformInt(g, -8, 8));
                table.sampleOffset[c][kEntryBytes * p + i] = value;
                page[i] = static_cast<uint8_t>(value);
            }
            if (flash) flash->add(base + kSampleOffsetPages + 4 * c + p, page);
        }
    }
    generateCellTimes(g, kSamplePeriods[frequency], table);
    for (int p = 0; p < 16; ++p) {
        std::fill(page.begin(), page.end(), 0xFF);
        for (size_t i = 0; i < kEntryBytes / 4; ++i)
            putLittleEndian(page, 4 * i, std::bit_cast<uint32_t>(table.timeCorrection[64 * p + i]),
                            4);
        if (flash) flash->add(base + kTimePages + p, page);
    }
}

// ---------------------------------------------------------------------------
// Signals

// A detector pulse at d sample periods after its start: a linear rise to
// the amplitude over the rise time, then an exponential decay.  Continuous,
// so that it can be sampled at any time.
double pulseAt(const QarnSimSignal& signal, double d) {
    if (d <= 0 || signal.amplitude == 0) return 0;
    if (d < signal.riseTime) return signal.amplitude * d / signal.riseTime;
    const double decay = std::max(signal.decayTime, 1e-9);
    return signal.amplitude * std::exp(-(d - signal.riseTime) / decay);
}

double triggerPulseAt(double d) {
    if (d <= 0) return kTriggerIdle;
    if (d < kTriggerEdge) return kTriggerIdle + kTriggerSwing * d / kTriggerEdge;
    d -= kTriggerEdge;
    if (d < kTriggerWidth) return kTriggerIdle + kTriggerSwing;
    d -= kTriggerWidth;
    if (d < kTriggerEdge) return kTriggerIdle + kTriggerSwing * (1 - d / kTriggerEdge);
    return kTriggerIdle;
}

// The clean level of channel c of a group (8: the trigger channel) at t ns
// from the first sample.
struct GroupSignals {
    double period;
    double triggerTime;  // ns
    double baseline[8];
    const QarnSimSignal* signal[8];

    double at(int c, double t) const {
        const double d = (t - triggerTime) / period;
        if (c == 8) return triggerPulseAt(d);
        return baseline[c] + pulseAt(*signal[c], d);
    }
    // Within a count of the level without any pulse.
    bool quietAt(int c, double t) const {
        const double level = c == 8 ? kTriggerIdle : baseline[c];
        return std::fabs(at(c, t) - level) < 1;
    }
};

// The frequency whose table page n of a group's flash belongs to, or -1.
int frequencyOfPage(int group, uint32_t n) {
    for (int f = 0; f < HollyModel::kFrequencies; ++f) {
        const uint32_t base = tableBase(group, f);
        if (n < base) continue;
        const uint32_t at = n - base;
        if (at < 9 * 4 || (at >= kSampleOffsetPages && at < kSampleOffsetPages + 9 * 4) ||
            (at >= kTimePages && at < kTimePages + 16))
            return f;
    }
    return -1;
}

uint16_t adcCounts(double value) {
    return static_cast<uint16_t>(std::clamp(std::floor(value + 0.5), 0.0, kAdcTop));
}

// Writes the 12-bit sample at position m of a little-endian bit stream.
void putStreamSample(std::vector<uint32_t>& words, size_t first, uint32_t m, uint32_t sample) {
    const uint64_t bit = uint64_t{m} * 12;
    const size_t word = first + bit / 32;
    const uint32_t shift = bit % 32;
    words[word] |= sample << shift;
    if (shift > 20) words[word + 1] |= sample >> (32 - shift);
}

}  // namespace

// ---------------------------------------------------------------------------

HollyModel::HollyModel(const QarnSimBoard& description)
    : description_(description),
      groups_(std::clamp(description.converterChannels / kInputsPerGroup, 0, kGroups)) {
    // A chip's flash comes with its tables; the pages of a table appear when
    // one of them is first touched, and keep what is programmed later for as
    // long as the process lives.
    const uint32_t serial = description.serialNumber;
    for (int group = 0; group < kGroups; ++group)
        flashes_.push_back(std::make_unique<SerialFlash>(
            description.familyCode, serial, kFlashPageBytes, 1 + group,
            [serial, group](uint32_t n, FlashContent& content) {
                const int f = frequencyOfPage(group, n);
                if (f < 0) return;
                auto scratch = std::make_unique<Drs4Table>();
                generateTable(serial, group, f, *scratch, &content);
            }));
    dac_.fill(kDacMidScale);
}

// Tables are generated when an event or a test first needs them.
const Drs4Table& HollyModel::tableFor(int group, int frequency) const {
    auto& table = tables_[static_cast<size_t>(kFrequencies * group + frequency)];
    if (!table) {
        table = std::make_unique<Drs4Table>();
        generateTable(description_.serialNumber, group, frequency, *table, nullptr);
    }
    return *table;
}

void HollyModel::powerOn(RegisterFile&) {
    dac_.fill(kDacMidScale);
    for (auto& flash : flashes_) flash->select(false);
    for (auto& clean : lastClean_) clean.clear();
}

bool HollyModel::read(uint32_t address, const RegisterFile& registers, uint32_t* value) {
    if (isGroupRegister(address, kFlashDataOffset, groups_)) {
        *value = flashes_[groupOf(address)]->read();
        return true;
    }
    if (isGroupRegister(address, reg::kDcOffsetOffset, groups_)) {
        const uint32_t group = groupOf(address);
        const uint32_t input =
            registers[reg::channelRegister(group, kDacSelectOffset) / 4] & kDacInputMask;
        *value = dac_[group * kInputsPerGroup + input];
        return true;
    }
    return false;
}

void HollyModel::write(uint32_t address, uint32_t value, RegisterFile& registers) {
    if (address == kPostTrigger || address == kFrequencyBroadcast) {
        const uint32_t copy =
            address == kPostTrigger ? kPostTriggerCopyOffset : kFrequencyCopyOffset;
        for (int g = 0; g < groups_; ++g)
            registers[reg::channelRegister(static_cast<uint32_t>(g), copy) / 4] = value;
        return;
    }
    if (isGroupRegister(address, kFlashSelectOffset, groups_)) {
        flashes_[groupOf(address)]->select(value == 1);
    } else if (isGroupRegister(address, kFlashDataOffset, groups_)) {
        flashes_[groupOf(address)]->write(static_cast<uint8_t>(value));
    } else if (isGroupRegister(address, reg::kDcOffsetOffset, groups_)) {
        const uint32_t input = (value >> kDacInputShift) & kDacInputMask;
        dac_[groupOf(address) * kInputsPerGroup + input] = value & reg::kDcOffsetMask;
    }
}

std::vector<uint32_t> HollyModel::buildEvent(const RegisterFile& registers,
                                             const TriggerContext& trigger) {
    if (trigger.inputs < static_cast<size_t>(kInputs)) return {};
    const QarnSimSignal* signals = trigger.signals;
    NoiseGenerator& noise = *trigger.noise;
    auto r = [&registers](uint32_t address) { return registers[address / 4]; };
    const uint32_t lengthCode = r(reg::kCustomSize);
    const uint32_t length = lengthCode < 4 ? kRecordLengths[lengthCode] : kRecordLengths[0];
    const uint32_t frequency = r(reg::channelRegister(0, kFrequencyCopyOffset)) & 0x3;
    const double period = kSamplePeriods[frequency];
    const double afterTrigger =
        std::floor(r(kPostTrigger) * kPostTriggerUnit / kPostTriggerFactors[frequency] + 0.5);
    const uint32_t pulseStart =
        length - static_cast<uint32_t>(std::min<double>(afterTrigger, length));
    const uint32_t groupMask = r(reg::kChannelEnableMask) & ((1u << groups_) - 1);
    const bool triggerChannel = (r(reg::kBoardConfig) & kFastTriggerDigitizing) != 0;

    for (size_t input = 0; input < trigger.inputs; ++input) trigger.lastSamples[input].clear();
    for (auto& clean : lastClean_) clean.clear();

    std::vector<uint32_t> words(4, 0);
    for (int g = 0; g < groups_; ++g) {
        if (!((groupMask >> g) & 1)) continue;
        // Frequency code 3 samples at the 5 GS/s rate with those cells.
        const Drs4Table& table = tableFor(g, frequency < 3 ? static_cast<int>(frequency) : 0);
        const uint32_t startCell = static_cast<uint32_t>(noise.next() % Drs4Table::kCells);

        GroupSignals clean{period, pulseStart * period, {}, {}};
        for (int k = 0; k < kInputsPerGroup; ++k) {
            const size_t input = static_cast<size_t>(g * kInputsPerGroup + k);
            clean.baseline[k] = baselineForDac(dac_[input], kAdcBits);
            clean.signal[k] = &signals[input];
        }
        // Sample j is taken when the ring reaches cell start + j.
        std::vector<double> times(length);
        for (uint32_t j = 1; j < length; ++j)
            times[j] = times[j - 1] + table.cellWidth[(startCell + j - 1) % Drs4Table::kCells];

        const int channels = triggerChannel ? 9 : 8;
        std::vector<double> dip(length, 0);
        if (noise.uniform() < kSpikeChance) {
            for (int attempt = 0; attempt < kSpikePlacementTries; ++attempt) {
                const uint32_t at = 4 + static_cast<uint32_t>(noise.next() % (length - 9));
                const uint32_t width = 1 + static_cast<uint32_t>(noise.next() % 2);
                bool quiet = true;
                for (int c = 0; c < channels && quiet; ++c)
                    for (uint32_t j = at - 2; j <= at + 3 && quiet; ++j)
                        quiet = clean.quietAt(c, times[j]);
                if (!quiet) continue;
                const double depth = kSmallestSpike + kSpikeSpread * noise.uniform();
                for (uint32_t j = at; j < at + width; ++j) dip[j] = depth;
                break;
            }
        }

        std::array<std::vector<uint16_t>, 9> raw;
        for (int c = 0; c < channels; ++c) {
            const double rms = c == 8 ? kTriggerNoise : clean.signal[c]->noise;
            raw[c].resize(length);
            for (uint32_t j = 0; j < length; ++j) {
                const uint32_t cell = (startCell + j) % Drs4Table::kCells;
                const double offsets = table.cellOffset[c][cell] + table.sampleOffset[c][j];
                raw[c][j] =
                    adcCounts(clean.at(c, times[j]) + rms * noise.gaussian() + offsets - dip[j]);
            }
            const size_t input = c == 8 ? static_cast<size_t>(kFirstTriggerInput + g)
                                        : static_cast<size_t>(g * kInputsPerGroup + c);
            trigger.lastSamples[input] = raw[c];
            lastClean_[input].resize(length);
            for (uint32_t l = 0; l < length; ++l)
                lastClean_[input][l] = clean.at(c, l * period);
        }

        // Group header, the inputs' samples in triples, the trigger
        // channel's stream, the time tag.
        const uint32_t dataWords = 3 * length;
        const uint32_t triggerWords = triggerChannel ? dataWords / 8 : 0;
        words.push_back(dataWords | (triggerChannel ? 1u << 12 : 0) | frequency << 16 |
                        startCell << 20);
        for (uint32_t j = 0; j < length; ++j) {
            uint64_t low = 0;
            for (int c = 0; c < 5; ++c) low |= uint64_t{raw[c][j]} << (12 * c);
            low |= uint64_t{raw[5][j] & 0xFu} << 60;
            const uint32_t high =
                raw[5][j] >> 4 | uint32_t{raw[6][j]} << 8 | uint32_t{raw[7][j]} << 20;
            words.push_back(static_cast<uint32_t>(low));
            words.push_back(static_cast<uint32_t>(low >> 32));
            words.push_back(high);
        }
        const size_t stream = words.size();
        words.resize(stream + triggerWords, 0);
        if (triggerChannel)
            for (uint32_t m = 0; m < length; ++m) putStreamSample(words, stream, m, raw[8][m]);
        words.push_back(trigger.timeTag & 0x3FFFFFFF);
    }

    EventHeader header;
    header.boardId = r(reg::kBoardId) & reg::kBoardIdMask;
    header.pattern = trigger.pattern;
    header.mask = groupMask;
    header.counter = trigger.counter;
    header.timeTag = trigger.timeTag;
    const auto head = headerWords(header, static_cast<uint32_t>(words.size()));
    std::copy(head.begin(), head.end(), words.begin());
    return words;
}

size_t HollyModel::memoryEvents(const RegisterFile& registers) const {
    return BoardRegisters(registers, description_.memorySizeCode & 0xFF, kInputs).bufferCount();
}

int HollyModel::cleanSignal(int input, double* values, size_t max) const {
    if (input < 0 || input >= kInputs) return 0;
    const auto& clean = lastClean_[static_cast<size_t>(input)];
    std::copy_n(clean.begin(), std::min(max, clean.size()), values);
    return static_cast<int>(clean.size());
}

int HollyModel::table(int group, int frequency, void* destination, size_t bytes) const {
    constexpr size_t kTableBytes = 31744;
    if (group < 0 || group >= groups_ || frequency < 0 || frequency >= kFrequencies ||
        destination == nullptr || bytes < kTableBytes)
        return QARNComm_InvalidParam;
    const Drs4Table& t = tableFor(group, frequency);
    std::vector<uint8_t> out(kTableBytes);
    size_t at = 0;
    for (const auto& channel : t.cellOffset)
        for (int16_t v : channel) putLittleEndian(out, (at += 2) - 2, static_cast<uint16_t>(v), 2);
    for (const auto& channel : t.sampleOffset)
        for (int8_t v : channel) out[at++] = static_cast<uint8_t>(v);
    for (float v : t.timeCorrection)
        putLittleEndian(out, (at += 4) - 4, std::bit_cast<uint32_t>(v), 4);
    std::memcpy(destination, out.data(), kTableBytes);
    return static_cast<int>(kTableBytes);
}

}  // namespace qarnsim
