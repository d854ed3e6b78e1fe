// The reference in doc/ covers every subcommand: a section headed
//   ### `::QARN::digitizer NAME`   or   ### `qarnsim NAME`
// for each row of the digitizer ensemble's table and of the qarnsim
// package's table, and no section for a subcommand that does not exist.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "Digitizer.h"
#include "tcl_fixture.hpp"

namespace {

struct Sections {
    std::set<std::string> digitizer;
    std::set<std::string> qarnsim;
    bool hoist = false;
};

Sections readReference() {
    static const std::regex heading(R"(^### `(::QARN::digitizer|qarnsim) ([A-Za-z0-9]+)`\s*$)");
    Sections sections;
    for (const auto& entry : std::filesystem::directory_iterator(WAVECORE_DOC_DIR)) {
        if (entry.path().extension() != ".md") continue;
        std::ifstream in(entry.path());
        std::string line;
        std::smatch match;
        while (std::getline(in, line)) {
            if (std::regex_match(line, match, heading))
                (match[1] == "qarnsim" ? sections.qarnsim : sections.digitizer).insert(match[2]);
            sections.hoist = sections.hoist || line == "### `hoist`";
        }
    }
    return sections;
}

std::string listed(const std::set<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += " " + name;
    return text;
}

// Names of `table` without a section, and sections without a name.
void compare(const std::set<std::string>& table, const std::set<std::string>& documented,
             const char* command) {
    std::set<std::string> missing, stale;
    for (const auto& name : table)
        if (!documented.count(name)) missing.insert(name);
    for (const auto& name : documented)
        if (!table.count(name)) stale.insert(name);
    EXPECT_TRUE(missing.empty()) << command
                                 << " subcommands without a section in doc/:" << listed(missing);
    EXPECT_TRUE(stale.empty()) << "sections in doc/ for " << command
                               << " subcommands that do not exist:" << listed(stale);
}

TEST(ReferenceDocs, EveryDigitizerSubcommandHasASection) {
    std::set<std::string> table;
    for (std::size_t i = 0; i < kDigitizerSubcommandCount; ++i)
        table.insert(kDigitizerSubcommands[i].name);
    compare(table, readReference().digitizer, "::QARN::digitizer");
}

TEST(ReferenceDocs, HoistHasASection) {
    EXPECT_TRUE(readReference().hoist);
}

#ifdef QARNSIM_TCL_LIBRARY
class QarnsimReference : public TclTest {};

// The package's own table, as its error for an unknown subcommand lists it.
TEST_F(QarnsimReference, EveryQarnsimSubcommandHasASection) {
    eval(std::string("load ") + QARNSIM_TCL_LIBRARY + " Qarnsim");
    const std::string message = eval("catch {qarnsim {}} message; set message");
    const std::string lead = "must be ";
    const auto start = message.find(lead);
    ASSERT_NE(start, std::string::npos) << message;
    std::set<std::string> table;
    std::istringstream words(message.substr(start + lead.size()));
    std::string word;
    while (words >> word) {
        if (word == "or") continue;
        if (word.back() == ',') word.pop_back();
        table.insert(word);
    }
    ASSERT_GT(table.size(), 10u) << message;
    compare(table, readReference().qarnsim, "qarnsim");
}
#endif

}  // namespace
