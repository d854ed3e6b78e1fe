// Helpers shared by the subcommands of ::QARN::digitizer.  Every failure is
// thrown as a std::string; the ensemble's dispatch turns it into a Tcl error
// with the command line in errorInfo.
#pragma once

#include <tcl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "TCLObject"

class CTCLInterpreter;

namespace wavebind {

using Words = std::vector<CTCLObject>;

inline constexpr const char* kTooFew = "Too Few parameters";
inline constexpr const char* kWrongCount = "Incorrect number of parameters";
inline constexpr const char* kTooMany = "Too many parameters";
inline constexpr const char* kConversionFailed = "Conversion Failed";

void requireAtLeast(const Words& words, std::size_t count, const char* message);
void requireExactly(const Words& words, std::size_t count, const char* message);
void requireAtMost(const Words& words, std::size_t count, const char* message);

int getIntParam(CTCLObject& word, const char* message = kConversionFailed);
std::string getStringParam(const CTCLObject& word, const char* message = kConversionFailed);
bool getBoolParam(CTCLObject& word, const char* message = kConversionFailed);

// The library handle a handle name stands for.
int lookupHandle(const CTCLObject& word);

// An unsigned 32-bit library value reads as a signed Tcl integer.
void setIntResult(CTCLInterpreter& interp, uint32_t value);
void setIntResult(CTCLInterpreter& interp, int value);
void setResult(CTCLInterpreter& interp, const CTCLObject& value);

// The message of a library result code ("Unknown error" for a code without
// one).
std::string errorMessage(int code);
// Throws the message of a non-zero library result.
void check(int code);

// Called in a catch block: the text of what was caught, a string, a C
// string or a CException's reason; `otherwise` for anything else.
std::string caughtText(const char* otherwise);

// Sets the result to `text` and appends the command line to errorInfo.
void reportError(CTCLInterpreter& interp, const Words& words, const std::string& text);

// A new list object bound to the interpreter, for building results.
CTCLObject newList(CTCLInterpreter& interp);

}  // namespace wavebind
