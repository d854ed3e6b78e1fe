// CDigitizer: the ensemble command ::QARN::digitizer.  Word 1 names the
// subcommand; its handler converts the remaining words, calls the library and
// sets the result.  The handlers live in topic files (Digitizer.cpp for the
// basic ones, ConfigurationCommands.cpp, ReadoutCommands.cpp,
// InterruptCommands.cpp) and are listed once, in Subcommands.cpp.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "InterruptWatchers.h"
#include "TCLEvent.h"
#include "TCLObject"
#include "TCLObjectProcessor.h"

class CDigitizer;
class CTCLInterpreter;

using SubcommandHandler = int (*)(CDigitizer&, CTCLInterpreter&, std::vector<CTCLObject>&);

struct SubcommandEntry {
    const char* name;
    SubcommandHandler handler;
};

// Keyword to library value, with the messages for an unknown keyword and for
// a library value that no keyword names.
struct KeywordTable {
    std::map<std::string, int> values;
    const char* unknownKeyword;
    const char* unknownValue;

    int valueOf(const std::string& keyword) const;
    // The first keyword, in keyword order, whose value is `value`.
    std::string keywordOf(int value) const;
};

// Library code to keyword (form factors and families of the board
// information record).
struct CodeTable {
    std::map<int, std::string> keywords;
    const char* unknownValue;

    std::string keywordOf(int code) const;
};

// The ten keyword maps of the ensemble.
struct DigitizerKeywords {
    KeywordTable connectionTypes;
    CodeTable formFactors;
    CodeTable families;
    KeywordTable triggerModes;
    KeywordTable zeroSuppressionModes;
    KeywordTable runSynchronizationModes;
    KeywordTable monitorModes;
    KeywordTable magnifications;
    KeywordTable readModes;
    KeywordTable ioLevels;
};

class CDigitizer : public CTCLObjectProcessor {
  public:
    explicit CDigitizer(CTCLInterpreter& interp);
    ~CDigitizer() override;

    int operator()(CTCLInterpreter& interp, std::vector<CTCLObject>& words) override;

    const DigitizerKeywords& keywords() const { return m_Keywords; }

    // Board interrupt registrations, one per library handle.  An empty
    // script cancels.
    std::string boardInterruptScript(int handle) const;
    void setBoardInterruptScript(int handle, const std::string& script);
    void removeBoardRegistration(int handle);

    // VME interrupt registrations, one per (link type, link number, node).
    std::string vmeInterruptScript(const VmeInterruptSource& source) const;
    void setVmeInterruptScript(const VmeInterruptSource& source, const std::string& script);

    // Stops and joins every watcher and destroys every registration.
    void removeAllRegistrations();
    // Stops and joins every watcher, leaving the registrations in place
    // (the process is ending).
    void stopAllWatchers();

  private:
    struct BoardRegistration {
        CTCLEventPtr<CInterruptScriptEvent> script;
        std::unique_ptr<CDigitizerIRQEvent> watcher;
    };
    struct VmeRegistration {
        VmeInterruptSource source;
        CTCLEventPtr<CInterruptScriptEvent> script;
        std::unique_ptr<CVMEIRQEvent> watcher;
    };

    std::list<VmeRegistration>::iterator findVme(const VmeInterruptSource& source);
    std::list<VmeRegistration>::const_iterator findVme(const VmeInterruptSource& source) const;
    void removeVmeRegistration(std::list<VmeRegistration>::iterator registration);

    std::map<std::string, SubcommandHandler> m_Subcommands;
    DigitizerKeywords m_Keywords;
    std::map<int, BoardRegistration> m_BoardWatchers;
    std::list<VmeRegistration> m_VmeWatchers;
};

// The subcommand table: one entry per subcommand (Subcommands.cpp).
extern const SubcommandEntry kDigitizerSubcommands[];
extern const std::size_t kDigitizerSubcommandCount;

// Builds the ten keyword maps (KeywordMaps.cpp).
DigitizerKeywords makeDigitizerKeywords();
