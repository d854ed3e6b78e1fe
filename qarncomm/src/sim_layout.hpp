// How each board family lays out one event: the record length and trigger
// position its registers give, the inputs it acquires, the ADC resolution,
// the sample packing and the zero-suppressed block format.
#pragma once

#include <cstdint>
#include <vector>

#include "sim_board.hpp"

namespace qarnsim {

enum class Packing {
    Plain16,  // two 16-bit samples a word, the earlier in the low half
    Plain8,   // four 8-bit samples a word, the earliest in the low byte
    Alder,    // Plain16, or five 12-bit samples in two words in pack-2.5 mode
    Hazel,    // 9-word blocks: three 12-bit samples of each of a group's 8 channels
    Myrtle,   // three 10-bit samples a word with a two-bit word code
    Olive,    // Myrtle words, one stream per interleaved converter
};

// How inputs map to channel register blocks and header mask bits.
enum class ChannelScheme {
    Direct,  // input n: block n, mask bit n
    Groups,  // 8 inputs a group: block and mask bit of the group
    Olive,   // input k: four converter blocks 4k..4k+3, two read out (4k+1, 4k+3)
    Pairs,   // input n: block n, mask bit n; self triggers selected per channel pair
};

// What dual-edge sampling (0x8000 bit 12) does to the inputs.
enum class DesScheme {
    None,
    EvenInputs,  // even input 2k sampled by converters 2k and 2k+1 in turn
    OddInputs,   // odd inputs only, at twice the rate
};

// Zero-suppressed channel blocks of a family; lengthBits 0: none.
struct SuppressionFormat {
    uint32_t lengthBits = 0;      // width of the block length field of the first word
    bool skipsCounted = false;    // the block length counts the suppressed words too
    bool evenInputsOnly = false;  // one block a channel pair, holding the even channel
};

// The registers of one board as the event rules read them.
class BoardRegisters {
  public:
    BoardRegisters(const RegisterFile& file, uint32_t memorySizeCode, int channels)
        : file_(file), memorySizeCode_(memorySizeCode), channels_(channels) {}
    uint32_t operator[](uint32_t address) const { return file_[address / 4]; }
    uint32_t channel(uint32_t block, uint32_t offset) const {
        return (*this)[reg::channelRegister(block, offset)];
    }
    bool des() const { return (*this)[reg::kBoardConfig] & reg::kDesBit; }
    bool pack25() const { return (*this)[reg::kBoardConfig] & reg::kPack25Bit; }
    // N of the buffer organisation: 2^N buffers; codes above 10 act as 10.
    uint32_t bufferCode() const;
    uint32_t bufferCount() const { return 1u << bufferCode(); }
    uint32_t memorySizeCode() const { return memorySizeCode_; }
    int channels() const { return channels_; }

  private:
    const RegisterFile& file_;
    uint32_t memorySizeCode_;
    int channels_;
};

// One input of an event: where its settings live and where its data lands.
struct Input {
    uint32_t entry;           // channel number in the decoded event
    uint32_t dacBlock;        // block of its DC offset
    uint32_t trimBlock;       // block whose DC offset trims the odd samples' converter
    uint32_t thresholdBlock;  // block of its trigger threshold and polarity
    uint32_t triggerBit;      // bit of the trigger source mask 0x810C
    bool selected;            // takes part in its trigger source (group and pair selections)
};

struct FamilyRules {
    int adcBits;
    Packing packing;
    ChannelScheme scheme;
    DesScheme des;
    SuppressionFormat suppression;
    bool oddConverterErrors;   // odd channels' converters carry an offset error
    uint32_t maxDirectInputs;  // inputs the header mask can name
    // Samples per input and samples after the trigger.
    uint32_t (*recordLength)(const BoardRegisters&);
    uint32_t (*postTrigger)(const BoardRegisters&, uint32_t recordLength);
};

// Rules of the family, or nullptr for families without a standard event
// format in the simulator.
const FamilyRules* rulesFor(int familyCode);

// The inputs of the board in event order: those enabled in 0x8120 for the
// event, or every input the current mode samples (for the self triggers).
std::vector<Input> boardInputs(const FamilyRules& rules, const BoardRegisters& r, bool enabledOnly);

// The channel mask of the header for these inputs (16 bits).
uint32_t headerMask(const FamilyRules& rules, const BoardRegisters& r,
                    const std::vector<Input>& inputs);

// Record samples per sample of the normal rate (DES 2, Hazel decimation 1/D).
double samplesPerTick(const FamilyRules& rules, const BoardRegisters& r);

}  // namespace qarnsim
