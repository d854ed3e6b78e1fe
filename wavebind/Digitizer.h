// CDigitizer: the ensemble command ::QARN::digitizer.  Word 1 names the
// subcommand; its handler converts the remaining words, calls the library and
// sets the result.  The handlers live in topic files (Digitizer.cpp for the
// basic ones, ConfigurationCommands.cpp, ReadoutCommands.cpp,
// InterruptCommands.cpp) and are listed once, in Subcommands.cpp.
#pragma once

#include <tcl.h>

#include <array>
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
#include "wavecore.h"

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

// The DRS4 correction tables readEvents742 applies to one board, read from
// its group flashes the first time they are needed: per sampling frequency
// code, the tables of groups 0, 1, ... up to the first that could not be
// read.
struct CorrectionCacheEntry {
    static constexpr int kFrequencies = 3;
    std::array<std::vector<std::unique_ptr<DRS4CorrectionTable>>, kFrequencies> tables;
    std::array<bool, kFrequencies> loaded{};  // a load of that frequency was tried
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

    // The correction cache of a library handle, made empty on first use and
    // dropped by close.  Holders keep an entry alive after it is dropped.
    std::shared_ptr<CorrectionCacheEntry> correctionCache(int handle);
    void dropCorrectionCache(int handle);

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
    std::map<int, std::shared_ptr<CorrectionCacheEntry>> m_CorrectionCache;
};

// The subcommand table: one entry per subcommand (Subcommands.cpp).
extern const SubcommandEntry kDigitizerSubcommands[];
extern const std::size_t kDigitizerSubcommandCount;

// Builds the ten keyword maps (KeywordMaps.cpp).
DigitizerKeywords makeDigitizerKeywords();
