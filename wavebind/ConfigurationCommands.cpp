// Configuration subcommands: each one is a thin bridge to one library
// setting.  The word count is checked, the handle looked up and every word
// converted before the library is called, so a rejected word changes
// nothing on the board.  Outputs of the library's getters start at 0: some
// routes succeed without writing them (a disabled interrupt configuration,
// record lengths of some firmware).
#include <cstring>
#include <string>

#include "CommandHelpers.h"
#include "Digitizer.h"
#include "Subcommands.h"
#include "TCLInterpreter.h"
#include "wavecore.h"

namespace wavebind {

namespace {

// These counts include the ensemble's name in words[0] and the subcommand in words[1], so the
// handle is words[2] and the first argument proper is words[3]. A command with a handle and one
// value therefore needs 4 words, not 2.
constexpr std::size_t kHandleOnly = 3;  // digitizer subcommand handle
constexpr std::size_t kOneArgument = 4;
constexpr std::size_t kTwoArguments = 5;

// The interrupt configuration registers hold an 8-bit level and a 16-bit
// event count.
constexpr int kLargestInterruptLevel = 0xFF;
// Both limits are inclusive and match the uint8_t and uint16_t the values are cast to, so a value
// that passes the check survives the cast unchanged.
constexpr int kLargestInterruptEventNumber = 0xFFFF;

// subcommand handle: one action on the board.
int boardAction(Words& words, QARN_DGTZ_ErrorCode (*call)(int)) {
    // The count must be checked before any word is indexed, because operator[] of a vector has no
    // bounds check of its own.
    requireExactly(words, kHandleOnly, kWrongCount);
    // lookupHandle runs as an argument of the call, so a name it rejects by throwing leaves the
    // board untouched. check throws on a non-zero code, so TCL_OK is returned only when the
    // library reported 0.
    check(call(lookupHandle(words[2])));
    return TCL_OK;
}

// subcommand handle value
template <typename Value>
int setValue(Words& words, QARN_DGTZ_ErrorCode (*call)(int, Value)) {
    // Value is deduced from the library function passed in, so one template serves settings of
    // different integer or enumeration types and a caller never names the type.
    requireExactly(words, kOneArgument, kWrongCount);
    const int handle = lookupHandle(words[2]);
    const int value = getIntParam(words[3]);
    // The word is read as a signed int and only then takes the library's type. Where Value is
    // uint32_t, -1 arrives as 0xFFFFFFFF, which is a short way to set all bits of a mask. No range
    // is checked here; the library's result code decides.
    check(call(handle, static_cast<Value>(value)));
    return TCL_OK;
}

// subcommand handle -> int
template <typename Value>
int getValue(CTCLInterpreter& interp, Words& words, QARN_DGTZ_ErrorCode (*call)(int, Value*)) {
    requireExactly(words, kHandleOnly, kWrongCount);
    // The braces matter: without them Value would be uninitialised, and a library route that
    // succeeds without writing it would put garbage in the result.
    Value value{};
    check(call(lookupHandle(words[2]), &value));
    // The cast picks the uint32_t overload of setIntResult whatever Value is. A value of
    // 0xFFFFFFFF reads as -1 in Tcl, and passing that -1 back through setValue gives 0xFFFFFFFF
    // again, so reading and restoring a 32-bit setting loses nothing.
    setIntResult(interp, static_cast<uint32_t>(value));
    return TCL_OK;
}

// subcommand handle index value: a setting of one channel or group.
template <typename Index, typename Value>
int setIndexed(Words& words, QARN_DGTZ_ErrorCode (*call)(int, Index, Value)) {
    requireExactly(words, kTwoArguments, kWrongCount);
    const int handle = lookupHandle(words[2]);
    // Index and value are converted in word order before the call, so when both are malformed the
    // error comes from the index and the library is not reached.
    const int index = getIntParam(words[3]);
    const int value = getIntParam(words[4]);
    // Index and Value are deduced separately because the library's functions need not use the same
    // type for both. An unsigned Index turns -1 into 4294967295, while a signed one passes it on
    // as -1.
    check(call(handle, static_cast<Index>(index), static_cast<Value>(value)));
    return TCL_OK;
}

// subcommand handle index -> int
template <typename Index>
int getIndexed(CTCLInterpreter& interp, Words& words,
               QARN_DGTZ_ErrorCode (*call)(int, Index, uint32_t*)) {
    requireExactly(words, kOneArgument, kWrongCount);
    const int handle = lookupHandle(words[2]);
    const int index = getIntParam(words[3]);
    uint32_t value = 0;
    // Only the index type is deduced here; the output is fixed as uint32_t, so a library getter
    // with another output type does not match this template and needs its own command.
    check(call(handle, static_cast<Index>(index), &value));
    setIntResult(interp, value);
    return TCL_OK;
}

// subcommand handle keyword
template <typename Mode>
int setKeyword(Words& words, const KeywordTable& table, QARN_DGTZ_ErrorCode (*call)(int, Mode)) {
    requireExactly(words, kOneArgument, kWrongCount);
    const int handle = lookupHandle(words[2]);
    // The keyword becomes the library's number before the call. Setter and getter of one setting
    // must be given the same table, or a word that was set would read back as a different one.
    const int mode = table.valueOf(getStringParam(words[3]));
    check(call(handle, static_cast<Mode>(mode)));
    return TCL_OK;
}

// subcommand handle -> keyword
template <typename Mode>
int getKeyword(CTCLInterpreter& interp, Words& words, const KeywordTable& table,
               QARN_DGTZ_ErrorCode (*call)(int, Mode*)) {
    requireExactly(words, kHandleOnly, kWrongCount);
    // Value-initialised to the enumerator numbered 0, so if the library leaves the mode unwritten
    // the result is the table's keyword for 0.
    Mode mode{};
    check(call(lookupHandle(words[2]), &mode));
    interp.setResult(table.keywordOf(static_cast<int>(mode)));
    return TCL_OK;
}

// subcommand handle mode mask: a trigger mode for the channels or groups of
// a mask.
int setSelfTrigger(CDigitizer& digitizer, Words& words,
                   QARN_DGTZ_ErrorCode (*call)(int, QARN_DGTZ_TriggerMode, uint32_t)) {
    requireExactly(words, kTwoArguments, kWrongCount);
    const int handle = lookupHandle(words[2]);
    // Uses the same triggerModes table as the software and external trigger commands, so the mode
    // words are the same for all of them.
    const int mode = digitizer.keywords().triggerModes.valueOf(static_cast<std::string>(words[3]));
    const int mask = getIntParam(words[4]);
    // One call covers several channels or groups: a mask of 5 has bits 0 and 2 set. getSelfTrigger
    // takes a single index instead, so reading back what one call set takes one query per channel
    // or group.
    check(call(handle, static_cast<QARN_DGTZ_TriggerMode>(mode), static_cast<uint32_t>(mask)));
    return TCL_OK;
}

// subcommand handle index -> trigger mode keyword
int getSelfTrigger(CDigitizer& digitizer, CTCLInterpreter& interp, Words& words,
                   QARN_DGTZ_ErrorCode (*call)(int, uint32_t, QARN_DGTZ_TriggerMode*)) {
    requireExactly(words, kOneArgument, kWrongCount);
    const int handle = lookupHandle(words[2]);
    const int index = getIntParam(words[3]);
    QARN_DGTZ_TriggerMode mode{};
    // The third word is an index here, not the mask that setSelfTrigger takes: 2 asks about number
    // 2, whereas as a mask it would be bit 1.
    check(call(handle, static_cast<uint32_t>(index), &mode));
    interp.setResult(digitizer.keywords().triggerModes.keywordOf(mode));
    return TCL_OK;
}

// One of two words: `first` gives 0, `second` 1.
int choice(const std::string& word, const char* first, const char* second,
           const std::string& error) {
    // The comparison is exact and case-sensitive, so "Rising" does not match "rising". Callers
    // cast the 0 or 1 straight to a library enumeration, so the order of the two words must follow
    // the numbering of that enumeration.
    if (word == first) return 0;
    if (word == second) return 1;
    // Thrown as a std::string, the type the ensemble's dispatch reports as it stands. Callers make
    // their choice before the library call, so a wrong word changes no setting.
    throw error;
}

// A text field of the board information record, up to its first zero byte
// and never beyond the field.
template <std::size_t N>
std::string fieldText(const char (&field)[N]) {
    // strnlen returns N when the field is full and has no zero byte, where building the string
    // from the bare pointer would read past the array. A char[4] holding "abcd" gives four
    // characters; one holding "ab" and a zero gives two. N comes from the array type, so a plain
    // pointer does not compile.
    return std::string(field, strnlen(field, N));
}

}  // namespace

// ---------------------------------------------------------------------------
// Board information and acquisition control

int getInfoCommand(CDigitizer& digitizer, CTCLInterpreter& interp, Words& words) {
    requireExactly(words, kHandleOnly, kWrongCount);
    // Zeroing the whole record makes each text field start with a zero byte, so a field the
    // library leaves alone becomes an empty element and the list keeps its length.
    BoardInfo info{};
    check(QARN_DGTZ_GetInfo(lookupHandle(words[2]), &info));
    const DigitizerKeywords& keywords = digitizer.keywords();
    // Scripts can pick these nine elements only by position, so their order is part of the
    // command's interface: inserting or moving one shifts the index of those after it.
    CTCLObject result = newList(interp);
    result += fieldText(info.ModelName).c_str();
    result += static_cast<int>(info.Channels);
    // Form factor and family go out as keywords from the ensemble's tables, while the remaining
    // codes go out as plain numbers.
    result += keywords.formFactors.keywordOf(static_cast<int>(info.FormFactor)).c_str();
    result += keywords.families.keywordOf(static_cast<int>(info.FamilyCode)).c_str();
    result += fieldText(info.BoardFirmwareRel).c_str();
    result += fieldText(info.ChannelFirmwareRel).c_str();
    result += static_cast<int>(info.SerialNumber);
    result += static_cast<int>(info.PcbRevision);
    result += static_cast<int>(info.AdcBits);
    setResult(interp, result);
    return TCL_OK;
}

// Has the three parameters CDigitizer::operator() passes to the handler it finds, though only the
// words are used. The handler runs with the command lock already held, and an exception leaving it
// releases the lock before the error is reported.
int resetCommand(CDigitizer&, CTCLInterpreter&, Words& words) {
    return boardAction(words, QARN_DGTZ_Reset);
}

int clearDataCommand(CDigitizer&, CTCLInterpreter&, Words& words) {
    return boardAction(words, QARN_DGTZ_ClearData);
}

int triggerCommand(CDigitizer&, CTCLInterpreter&, Words& words) {
    return boardAction(words, QARN_DGTZ_SendSWtrigger);
}

int startAcquisitionCommand(CDigitizer&, CTCLInterpreter&, Words& words) {
    return boardAction(words, QARN_DGTZ_SWStartAcquisition);
}

int stopAcquisitionCommand(CDigitizer&, CTCLInterpreter&, Words& words) {
    return boardAction(words, QARN_DGTZ_SWStopAcquisition);
}

// setInterruptConfig handle enable level statusId eventNumber ack|explicit
int setInterruptConfigCommand(CDigitizer&, CTCLInterpreter&, Words& words) {
    // Eight words are the ensemble's name, the subcommand, the handle and five settings. All five
    // must be given; none has a default.
    requireExactly(words, 8, kWrongCount);
    const int handle = lookupHandle(words[2]);
    const bool enable = static_cast<bool>(words[3]);
    const int level = getIntParam(words[4]);
    const int statusId = getIntParam(words[5]);
    const int eventNumber = getIntParam(words[6]);
    // Kept in a variable because the word is needed twice: for the choice and for quoting it in
    // the error text.
    const std::string releaseWord = static_cast<std::string>(words[7]);
    // "explicit" gives 0 and "ack" gives 1, which is cast to the library's release mode below.
    // getInterruptConfig uses the same two words, with "explicit" for RORA.
    const int releaseMode =
        choice(releaseWord, "explicit", "ack",
               "Interrupt release mode must be 'ack' or 'explicit' but was: '" + releaseWord + "'");
    // Values the registers cannot hold are refused rather than cut to their
    // low bits (65537 events would become 1).
    if (level < 0 || level > kLargestInterruptLevel)
        throw errorMessage(QARN_DGTZ_BadInterruptLevel);
    // 0 and 65535 pass, 65536 is refused. Negative values need the test as well, since the cast
    // below would turn -1 into 65535.
    if (eventNumber < 0 || eventNumber > kLargestInterruptEventNumber)
        throw errorMessage(QARN_DGTZ_BadEventNumber);
    // The status id has no range test because a 32-bit int fits in uint32_t without losing bits; a
    // negative one simply wraps, and the getter's cast back to int undoes that.
    check(QARN_DGTZ_SetInterruptConfig(handle, enable ? QARN_DGTZ_ENABLE : QARN_DGTZ_DISABLE,
                                       static_cast<uint8_t>(level), static_cast<uint32_t>(statusId),
                                       static_cast<uint16_t>(eventNumber),
                                       static_cast<QARN_DGTZ_IRQMode>(releaseMode)));
    return TCL_OK;
}

// getInterruptConfig handle -> {enabled level statusId eventNumber ack|explicit}
int getInterruptConfigCommand(CDigitizer&, CTCLInterpreter& interp, Words& words) {
    requireExactly(words, kHandleOnly, kWrongCount);
    // These start values are a valid answer by themselves: if the library succeeds without writing
    // any of them, the result is {0 0 0 0 explicit}.
    QARN_DGTZ_EnaDis state = QARN_DGTZ_DISABLE;
    uint8_t level = 0;
    uint32_t statusId = 0;
    uint16_t eventNumber = 0;
    QARN_DGTZ_IRQMode mode = QARN_DGTZ_IRQ_MODE_RORA;
    check(QARN_DGTZ_GetInterruptConfig(lookupHandle(words[2]), &state, &level, &statusId,
                                       &eventNumber, &mode));
    // The elements follow the argument order of setInterruptConfig, so a script can expand this
    // list after the handle to restore a saved configuration.
    CTCLObject result = newList(interp);
    result += state == QARN_DGTZ_ENABLE ? 1 : 0;
    result += static_cast<int>(level);
    result += static_cast<int>(statusId);
    result += static_cast<int>(eventNumber);
    // Every mode other than RORA reads as "ack".
    result += mode != QARN_DGTZ_IRQ_MODE_RORA ? "ack" : "explicit";
    setResult(interp, result);
    return TCL_OK;
}

// Takes a handle and a boolean, which is mapped explicitly to the library's enable and disable
// values instead of being cast.
int setDualEdgeSamplingCommand(CDigitizer&, CTCLInterpreter&, Words& words) {
    requireExactly(words, kOneArgument, kWrongCount);
    const int handle = lookupHandle(words[2]);
    const bool enable = static_cast<bool>(words[3]);
    check(QARN_DGTZ_SetDESMode(handle, enable ? QARN_DGTZ_ENABLE : QARN_DGTZ_DISABLE));
    return TCL_OK;
}

int getDualEdgeSamplingCommand(CDigitizer&, CTCLInterpreter& interp, Words& words) {
    requireExactly(words, kHandleOnly, kWrongCount);
    QARN_DGTZ_EnaDis mode = QARN_DGTZ_DISABLE;
    check(QARN_DGTZ_GetDESMode(lookupHandle(words[2]), &mode));
    // Gives 1 or 0 rather than a keyword, which the boolean word of the setter can take back.
    setIntResult(interp, mode == QARN_DGTZ_ENABLE ? 1 : 0);
    return TCL_OK;
}

// setRecordLength handle samples ?channel?
int setRecordLengthCommand(CDigitizer&, CTCLInterpreter&, Words& words) {
    requireAtLeast(words, 4, kTooFew);
    requireAtMost(words, 5, kTooMany);
    const int handle = lookupHandle(words[2]);
    const int samples = getIntParam(words[3]);
    // The channel may be left out, and the library is then given 0, so four words and five words
    // ending in 0 make the same call. The count checks above ensure that words[4] is read only
    // when it exists.
    const int channel = words.size() == 5 ? static_cast<int>(words[4]) : 0;
    check(QARN_DGTZ_SetRecordLength(handle, static_cast<uint32_t>(samples), channel));
    return TCL_OK;
}

// getRecordLength handle ?channel?
int getRecordLengthCommand(CDigitizer&, CTCLInterpreter& interp, Words& words) {
    requireAtLeast(words, 3, kTooFew);
    requireAtMost(words, 4, kTooMany);
    const int handle = lookupHandle(words[2]);
    const int channel = words.size() == 4 ? static_cast<int>(words[3]) : 0;
    // A 0 in the result can mean that the library succeeded without reporting a length, not that
    // the length is 0 samples.
    uint32_t samples = 0;
    // The library takes the output pointer before the channel here, unlike the indexed getters, so
    // this command cannot go through getIndexed.
    check(QARN_DGTZ_GetRecordLength(handle, &samples, channel));
    setIntResult(interp, samples);
    return TCL_OK;
}

// ---------------------------------------------------------------------------
// Channels, groups and triggers

int setChannelEnablesCommand(CDigitizer&, CTCLInterpreter&, Words& words) {
    // The mask replaces the setting as a whole as far as this command goes: it does not read the
    // current mask first, so a script that wants to change one bit must get the mask, change it
    // and set it again.
    return setValue(words, QARN_DGTZ_SetChannelEnableMask);
}

// The mask reads as a signed integer, so with bit 31 set it is negative: 0x80000000 gives
// -2147483648. Scripts should test bits, not compare the size of the number.
int getChannelEnablesCommand(CDigitizer&, CTCLInterpreter& interp, Words& words) {
    return getValue(interp, words, QARN_DGTZ_GetChannelEnableMask);
}

int setGroupEnablesCommand(CDigitizer&, CTCLInterpreter&, Words& words) {
    return setValue(words, QARN_DGTZ_SetGroupEnableMask);
}

int getGroupEnablesCommand(CDigitizer&, CTCLInterpreter& interp, Words& words) {
    return getValue(interp, words, QARN_DGTZ_GetGroupEnableMask);
}

// The Mode type of setKeyword comes from the library function, while the words come from the
// table. The compiler does not check that the two belong together, so a new command must pair them
// with care.
int setSwTriggerModeCommand(CDigitizer& digitizer, CTCLInterpreter&, Words& words) {
    return setKeyword(words, digitizer.keywords().triggerModes, QARN_DGTZ_SetSWTriggerMode);
}

int setExtTriggerModeCommand(CDigitizer& digitizer, CTCLInterpreter&, Words& words) {
    return setKeyword(words, digitizer.keywords().triggerModes, QARN_DGTZ_SetExtTriggerInputMode);
}

int getSwTriggerModeCommand(CDigitizer& digitizer, CTCLInterpreter& interp, Words& words) {
    return getKeyword(interp, words, digitizer.keywords().triggerModes, QARN_DGTZ_GetSWTriggerMode);
}

int getExtTriggerModeCommand(CDigitizer& digitizer, CTCLInterpreter& interp, Words& words) {
    return getKeyword(interp, words, digitizer.keywords().triggerModes,
                      QARN_DGTZ_GetExtTriggerInputMode);
}

// The words after the handle are the mode and then the mask; other per-channel setters take the
// channel first and the value last.
int setChannelSelfTriggerCommand(CDigitizer& digitizer, CTCLInterpreter&, Words& words) {
    return setSelfTrigger(digitizer, words, QARN_DGTZ_SetChannelSelfTrigger);
}

int getChannelSelfTriggerCommand(CDigitizer& digitizer, CTCLInterpreter& interp, Words& words) {
    return getSelfTrigger(digitizer, interp, words, QARN_DGTZ_GetChannelSelfTrigger);
}

int setGroupSelfTriggerCommand(CDigitizer& digitizer, CTCLInterpreter&, Words& words) {
    return setSelfTrigger(digitizer, words, QARN_DGTZ_SetGroupSelfTrigger);
}

int getGroupSelfTriggerCommand(CDigitizer& digitizer, CTCLInterpreter& interp, Words& words) {
    return getSelfTrigger(digitizer, interp, words, QARN_DGTZ_GetGroupSelfTrigger);
}

// The first number is the group's index and the second the mask for that group, so the two must
// not be swapped: both are plain integers and either order converts.
int setChannelGroupMaskCommand(CDigitizer&, CTCLInterpreter&, Words& words) {
    return setIndexed(words, QARN_DGTZ_SetChannelGroupMask);
}

int getChannelGroupMaskCommand(CDigitizer&, CTCLInterpreter& interp, Words& words) {
    return getIndexed(interp, words, QARN_DGTZ_GetChannelGroupMask);
}

// The number is handed to the library without scaling, and the getter returns the library's number
// the same way.
int setPostTriggerCommand(CDigitizer&, CTCLInterpreter&, Words& words) {
    return setValue(words, QARN_DGTZ_SetPostTriggerSize);
}

int getPostTriggerCommand(CDigitizer&, CTCLInterpreter& interp, Words& words) {
    return getValue(interp, words, QARN_DGTZ_GetPostTriggerSize);
}

// Index and value are passed in the order given, with the types the library function declares;
// nothing here checks that the channel exists on the board.
int setDPPPreTriggerCommand(CDigitizer&, CTCLInterpreter&, Words& words) {
    return setIndexed(words, QARN_DGTZ_SetDPPPreTriggerSize);
}

int getDPPPreTriggerCommand(CDigitizer&, CTCLInterpreter& interp, Words& words) {
    return getIndexed(interp, words, QARN_DGTZ_GetDPPPreTriggerSize);
}

// Offset words are plain integers in the library's own scale; no conversion to or from volts is
// done here or in the getter.
int setChannelDCOffsetCommand(CDigitizer&, CTCLInterpreter&, Words& words) {
    return setIndexed(words, QARN_DGTZ_SetChannelDCOffset);
}

int getChannelDCOffsetCommand(CDigitizer&, CTCLInterpreter& interp, Words& words) {
    return getIndexed(interp, words, QARN_DGTZ_GetChannelDCOffset);
}

int setGroupDCOffsetCommand(CDigitizer&, CTCLInterpreter&, Words& words) {
    return setIndexed(words, QARN_DGTZ_SetGroupDCOffset);
}

int getGroupDCOffsetCommand(CDigitizer&, CTCLInterpreter& interp, Words& words) {
    return getIndexed(interp, words, QARN_DGTZ_GetGroupDCOffset);
}

int setChannelTriggerThresholdCommand(CDigitizer&, CTCLInterpreter&, Words& words) {
    return setIndexed(words, QARN_DGTZ_SetChannelTriggerThreshold);
}

int getChannelTriggerThresholdCommand(CDigitizer&, CTCLInterpreter& interp, Words& words) {
    return getIndexed(interp, words, QARN_DGTZ_GetChannelTriggerThreshold);
}

// setChannelTriggerEdge handle channel rising|falling
int setChannelTriggerEdgeCommand(CDigitizer&, CTCLInterpreter&, Words& words) {
    requireExactly(words, kTwoArguments, kWrongCount);
    const int handle = lookupHandle(words[2]);
    const int channel = getIntParam(words[3]);
    // "rising" gives 0 and "falling" 1, cast to the library's polarity below. The error text is
    // fixed and, unlike that of the interrupt release mode, does not quote the word.
    const int edge = choice(static_cast<std::string>(words[4]), "rising", "falling",
                            "Invalid trigger edge specification, must be 'rising' or 'falling'");
    check(QARN_DGTZ_SetTriggerPolarity(handle, static_cast<uint32_t>(channel),
                                       static_cast<QARN_DGTZ_TriggerPolarity>(edge)));
    return TCL_OK;
}

int getChannelTriggerEdgeCommand(CDigitizer&, CTCLInterpreter& interp, Words& words) {
    requireExactly(words, kOneArgument, kWrongCount);
    const int handle = lookupHandle(words[2]);
    const int channel = getIntParam(words[3]);
    // Starts at rising, so that is what the command reports if the library succeeds without
    // writing the edge.
    QARN_DGTZ_TriggerPolarity edge = QARN_DGTZ_TriggerOnRisingEdge;
    check(QARN_DGTZ_GetTriggerPolarity(handle, static_cast<uint32_t>(channel), &edge));
    interp.setResult(edge != QARN_DGTZ_TriggerOnRisingEdge ? "falling" : "rising");
    return TCL_OK;
}

int setGroupTriggerThresholdCommand(CDigitizer&, CTCLInterpreter&, Words& words) {
    return setIndexed(words, QARN_DGTZ_SetGroupTriggerThreshold);
}

int getGroupTriggerThresholdCommand(CDigitizer&, CTCLInterpreter& interp, Words& words) {
    return getIndexed(interp, words, QARN_DGTZ_GetGroupTriggerThreshold);
}

// ---------------------------------------------------------------------------
// Zero suppression

int setZeroSuppressionModeCommand(CDigitizer& digitizer, CTCLInterpreter&, Words& words) {
    // The same table serves the getter below, so the keyword it returns can be given back to this
    // command.
    return setKeyword(words, digitizer.keywords().zeroSuppressionModes,
                      QARN_DGTZ_SetZeroSuppressionMode);
}

int getZeroSuppressionModeCommand(CDigitizer& digitizer, CTCLInterpreter& interp, Words& words) {
    return getKeyword(interp, words, digitizer.keywords().zeroSuppressionModes,
                      QARN_DGTZ_GetZeroSuppressionMode);
}

// setChannelZSParams handle channel fine|coarse threshold samples
int setChannelZSParamsCommand(CDigitizer&, CTCLInterpreter&, Words& words) {
    requireExactly(words, 7, kWrongCount);
    const int handle = lookupHandle(words[2]);
    const int channel = getIntParam(words[3]);
    // Only fetched here and judged after the two numbers, so a call with both a bad number and a
    // bad weight reports the number.
    const std::string weightWord = getStringParam(words[4]);
    const int threshold = getIntParam(words[5]);
    const int samples = getIntParam(words[6]);
    const int weight =
        choice(weightWord, "fine", "coarse", "Invalid weight value for setChannelZSParams");
    // Threshold and samples stay signed, without the cast to uint32_t the channel gets, so a
    // negative number reaches the library as negative.
    check(QARN_DGTZ_SetChannelZSParams(handle, static_cast<uint32_t>(channel),
                                       static_cast<QARN_DGTZ_ThresholdWeight>(weight), threshold,
                                       samples));
    return TCL_OK;
}

// getChannelZSParams handle channel -> {fine|coarse threshold samples}
int getChannelZSParamsCommand(CDigitizer&, CTCLInterpreter& interp, Words& words) {
    requireExactly(words, kOneArgument, kWrongCount);
    const int handle = lookupHandle(words[2]);
    const int channel = getIntParam(words[3]);
    QARN_DGTZ_ThresholdWeight weight = QARN_DGTZ_ZS_FINE;
    int32_t threshold = 0;
    int32_t samples = 0;
    check(QARN_DGTZ_GetChannelZSParams(handle, static_cast<uint32_t>(channel), &weight, &threshold,
                                       &samples));
    // Weight, threshold and samples come in the setter's order, so the list can follow the handle
    // and channel in a setChannelZSParams call.
    CTCLObject result = newList(interp);
    result += weight != QARN_DGTZ_ZS_FINE ? "coarse" : "fine";
    result += threshold;
    result += samples;
    setResult(interp, result);
    return TCL_OK;
}

// ---------------------------------------------------------------------------
// Acquisition mode and board-level settings

int setAcquisitionModeCommand(CDigitizer&, CTCLInterpreter&, Words& words) {
    requireExactly(words, kOneArgument, kWrongCount);
    const int handle = lookupHandle(words[2]);
    // "software" gives 0 and "s_in" 1. Only these two modes can be set by this command.
    const int mode = choice(static_cast<std::string>(words[3]), "software", "s_in",
                            "setAcquisitionMode invalid mode string.");
    check(QARN_DGTZ_SetAcquisitionMode(handle, static_cast<QARN_DGTZ_AcqMode>(mode)));
    return TCL_OK;
}

int getAcquisitionModeCommand(CDigitizer&, CTCLInterpreter& interp, Words& words) {
    requireExactly(words, kHandleOnly, kWrongCount);
    QARN_DGTZ_AcqMode mode = QARN_DGTZ_ACQ_SOFTWARE;
    check(QARN_DGTZ_GetAcquisitionMode(lookupHandle(words[2]), &mode));
    // Any mode other than software reads as "s_in".
    interp.setResult(mode != QARN_DGTZ_ACQ_SOFTWARE ? "s_in" : "software");
    return TCL_OK;
}

int setRunSynchronizationModeCommand(CDigitizer& digitizer, CTCLInterpreter&, Words& words) {
    return setKeyword(words, digitizer.keywords().runSynchronizationModes,
                      QARN_DGTZ_SetRunSynchronizationMode);
}

int getRunSynchronizationModeCommand(CDigitizer& digitizer, CTCLInterpreter& interp, Words& words) {
    return getKeyword(interp, words, digitizer.keywords().runSynchronizationModes,
                      QARN_DGTZ_GetRunSynchronizationMode);
}

int setMonitorOutputCommand(CDigitizer& digitizer, CTCLInterpreter&, Words& words) {
    return setKeyword(words, digitizer.keywords().monitorModes, QARN_DGTZ_SetAnalogMonOutput);
}

int getMonitorOutputCommand(CDigitizer& digitizer, CTCLInterpreter& interp, Words& words) {
    return getKeyword(interp, words, digitizer.keywords().monitorModes,
                      QARN_DGTZ_GetAnalogMonOutput);
}

// setInspectionParams handle channelMask offset magnification invert
int setInspectionParamsCommand(CDigitizer& digitizer, CTCLInterpreter&, Words& words) {
    requireExactly(words, 7, kWrongCount);
    const int handle = lookupHandle(words[2]);
    const int mask = getIntParam(words[3]);
    const int offset = getIntParam(words[4]);
    // The magnification is given as a keyword. Like the words around it, it is converted before
    // the single library call, so all four settings are sent together or none is.
    const int magnification = digitizer.keywords().magnifications.valueOf(getStringParam(words[5]));
    const bool invert = getBoolParam(words[6]);
    check(QARN_DGTZ_SetAnalogInspectionMonParams(
        handle, static_cast<uint32_t>(mask), static_cast<uint32_t>(offset),
        static_cast<QARN_DGTZ_AnalogMonitorMagnify>(magnification),
        invert ? QARN_DGTZ_AM_INSPECTORINVERTER_N_1X : QARN_DGTZ_AM_INSPECTORINVERTER_P_1X));
    return TCL_OK;
}

// getInspectionParams handle -> {channelMask offset magnification invert}
int getInspectionParamsCommand(CDigitizer&, CTCLInterpreter& interp, Words& words) {
    requireExactly(words, kHandleOnly, kWrongCount);
    uint32_t mask = 0;
    uint32_t offset = 0;
    QARN_DGTZ_AnalogMonitorMagnify magnification = QARN_DGTZ_AM_MAGNIFY_1X;
    // Not inverted and 1X are the start values, so an output the library does not write reads as
    // no inversion or as the 1X value.
    QARN_DGTZ_AnalogMonitorInspectorInverter invert = QARN_DGTZ_AM_INSPECTORINVERTER_P_1X;
    check(QARN_DGTZ_GetAnalogInspectionMonParams(lookupHandle(words[2]), &mask, &offset,
                                                 &magnification, &invert));
    CTCLObject result = newList(interp);
    result += static_cast<int>(mask);
    result += static_cast<int>(offset);
    // Goes out as the library's number, not as the keyword setInspectionParams takes, so a script
    // must translate it before passing it back.
    result += static_cast<int>(magnification);
    result += invert == QARN_DGTZ_AM_INSPECTORINVERTER_N_1X ? 1 : 0;
    setResult(interp, result);
    return TCL_OK;
}

int setEventPackagingCommand(CDigitizer&, CTCLInterpreter&, Words& words) {
    requireExactly(words, kOneArgument, kWrongCount);
    const int handle = lookupHandle(words[2]);
    const bool enable = getBoolParam(words[3]);
    // The library takes a plain int here instead of its enable enumeration, so the boolean is
    // reduced to exactly 1 or 0.
    check(QARN_DGTZ_SetEventPackaging(handle, enable ? 1 : 0));
    return TCL_OK;
}

int getEventPackagingCommand(CDigitizer&, CTCLInterpreter& interp, Words& words) {
    requireExactly(words, kHandleOnly, kWrongCount);
    int mode = 0;
    check(QARN_DGTZ_GetEventPackaging(lookupHandle(words[2]), &mode));
    // Gives the words "true" and "false", which Tcl accepts as booleans; a script that compares
    // the result with 1 as text will not match. Only a mode of exactly 1 counts as true.
    interp.setResult(mode == 1 ? "true" : "false");
    return TCL_OK;
}

int setMaxAggregatesBLTCommand(CDigitizer&, CTCLInterpreter&, Words& words) {
    return setValue(words, QARN_DGTZ_SetMaxNumAggregatesBLT);
}

// setIndexed is used for its shape: a handle and two integers, passed on in the order the script
// gives them.
int setDPPAggregationCommand(CDigitizer&, CTCLInterpreter&, Words& words) {
    return setIndexed(words, QARN_DGTZ_SetDPPEventAggregation);
}

int getMaxAggregatesBLTCommand(CDigitizer&, CTCLInterpreter& interp, Words& words) {
    return getValue(interp, words, QARN_DGTZ_GetMaxNumAggregatesBLT);
}

int getMaxEventsBLTCommand(CDigitizer&, CTCLInterpreter& interp, Words& words) {
    return getValue(interp, words, QARN_DGTZ_GetMaxNumEventsBLT);
}

// Both level commands use the ioLevels table, so adding a level there makes it known to the setter
// and the getter at once.
int setIOLevelCommand(CDigitizer& digitizer, CTCLInterpreter&, Words& words) {
    return setKeyword(words, digitizer.keywords().ioLevels, QARN_DGTZ_SetIOLevel);
}

int getIOLevelCommand(CDigitizer& digitizer, CTCLInterpreter& interp, Words& words) {
    return getKeyword(interp, words, digitizer.keywords().ioLevels, QARN_DGTZ_GetIOLevel);
}

}  // namespace wavebind
