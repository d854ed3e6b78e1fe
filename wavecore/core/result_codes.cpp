// The one table of result codes: value, symbolic name and the message shown
// to users (the Tcl binding reports library failures with these texts).
#include "wavecore.h"

namespace {

// Turns a numeric result code into its symbolic name or its user message. Both exported functions
// pass the code to the same linear search over a constant table and return a different field of
// the row found, so a new code needs just one new row. The strings are literals with static
// lifetime, which callers must not free.
struct ResultCode {
    int code;
    const char* name;
    const char* text;  // nullptr: the code has no message of its own
};

// Rows are matched by value, not by position, so gaps are harmless: -12 and -30 have no row.
// Values must stay unique, because the search stops at the first match and would never reach a
// second row.
constexpr ResultCode kResultCodes[] = {
    {0, "QARN_DGTZ_Success", "Operation completed successfully"},
    {-1, "QARN_DGTZ_CommError", "Communication error"},
    {-2, "QARN_DGTZ_GenericError", "Unspecified error"},
    {-3, "QARN_DGTZ_InvalidParam", "Invalid parameter"},
    {-4, "QARN_DGTZ_InvalidLinkType", "Invalid Link Type"},
    {-5, "QARN_DGTZ_InvalidHandle", "Invalid device handle"},
    {-6, "QARN_DGTZ_MaxDevicesError", "Maximum number of devices exceeded"},
    {-7, "QARN_DGTZ_BadBoardType", "The operation is not allowed on this type of board"},
    {-8, "QARN_DGTZ_BadInterruptLevel", "The interrupt level is not allowed"},
    {-9, "QARN_DGTZ_BadEventNumber", "The event number is bad"},
    {-10, "QARN_DGTZ_ReadRegisterFail", "Unable to read the registry"},
    {-11, "QARN_DGTZ_WriteRegisterFail", "Unable to write into the registry"},
    {-13, "QARN_DGTZ_InvalidChannel", "The channel number is invalid"},
    {-14, "QARN_DGTZ_ChannelBusy", "The Channel is busy"},
    {-15, "QARN_DGTZ_InvalidFPIOMode", "Invalid FPIO Mode"},
    {-16, "QARN_DGTZ_WrongAcqMode", "Wrong acquisition mode"},
    {-17, "QARN_DGTZ_FunctionNotAllowed", "This function is not allowed for this module"},
    {-18, "QARN_DGTZ_Timeout", "Communication Timeout"},
    {-19, "QARN_DGTZ_InvalidBuffer", "The buffer is invalid"},
    {-20, "QARN_DGTZ_EventNotFound", "The event is not found"},
    {-21, "QARN_DGTZ_InvalidEvent", "The vent is invalid"},
    {-22, "QARN_DGTZ_OutOfMemory", "Out of memory"},
    {-23, "QARN_DGTZ_CalibrationError", "Unable to calibrate the board"},
    {-24, "QARN_DGTZ_OpenFailed", "Unable to open the digitizer"},
    {-25, "QARN_DGTZ_AlreadyOpen", "The Digitizer is already open"},
    {-26, "QARN_DGTZ_NotReady", "The Digitizer is not ready to operate"},
    {-27, "QARN_DGTZ_InterruptNotConfigured", "The Digitizer has not the IRQ configured"},
    {-28, "QARN_DGTZ_FlashCorrupted", "The digitizer flash memory is corrupted"},
    {-29, "QARN_DGTZ_DPPFirmwareNotSupported",
     "The digitizer dpp firmware is not supported in this lib version"},
    {-31, "QARN_DGTZ_InvalidSamplingFrequency", nullptr},
    {-32, "QARN_DGTZ_InvalidProbeTrace", nullptr},
    {-33, "QARN_DGTZ_InvalidProbe", nullptr},
    {-99, "QARN_DGTZ_NotYetImplemented", "The function is not yet implemented"},
};

// The returned pointer outlives the call because the table has static storage. Callers must test
// it for null before reading a field.
const ResultCode* find(int code) {
    for (const auto& row : kResultCodes)
        if (row.code == code) return &row;
    return nullptr;
}

}  // namespace

extern "C" const char* QARN_DGTZ_ErrorCodeName(int code) {
    const ResultCode* row = find(code);
    return row ? row->name : nullptr;
}

// Null has two meanings here: -12 has no row, while -31 has a row without a text.
// QARN_DGTZ_ErrorCodeName tells them apart, as it returns null just for the first.
extern "C" const char* QARN_DGTZ_ErrorCodeText(int code) {
    const ResultCode* row = find(code);
    return row ? row->text : nullptr;
}
