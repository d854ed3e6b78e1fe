// The digitizer package from the inside: package initialisation when
// building the ensemble fails, the ensemble's command deleted by Tcl, the
// reverse keyword lookups and the library error texts that the simulated
// boards cannot produce.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CommandHelpers.h"
#include "Digitizer.h"
#include "Exception.h"
#include "Package.h"
#include "tcl_fixture.hpp"

namespace {

using wavebind::errorMessage;
using wavebind::initialisePackage;

// What a failing construction step throws.
enum class Thrown { String, CString, Exception, Other };

std::unique_ptr<CDigitizer> buildThenFail(CTCLInterpreter& interp, Thrown thrown) {
    // The ensemble exists as a command before the failure.
    auto digitizer = std::make_unique<CDigitizer>(interp);
    switch (thrown) {
        case Thrown::String:
            throw std::string("no tables");
        case Thrown::CString:
            throw "no lock";
        case Thrown::Exception:
            throw CStateException("built", "empty", "Building the ensemble");
        case Thrown::Other:
            throw 42;
    }
    return digitizer;
}

class PackageInitTest : public TclTest,
                        public ::testing::WithParamInterface<std::pair<Thrown, const char*>> {};

TEST_P(PackageInitTest, AFailingInitialisationDestroysOnlyWhatItBuilt) {
    const auto [thrown, message] = GetParam();
    const int status = initialisePackage(
        raw(), [thrown](CTCLInterpreter& interp) { return buildThenFail(interp, thrown); });
    EXPECT_EQ(status, TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(raw()), message);
    // The interpreter that loaded the package is untouched and usable; the
    // partly built ensemble is gone.
    EXPECT_FALSE(Tcl_InterpDeleted(raw()));
    EXPECT_EQ(eval("expr {6 * 7}"), "42");
    EXPECT_EQ(eval("info commands ::QARN::digitizer"), "");
}

std::string failureName(const ::testing::TestParamInfo<std::pair<Thrown, const char*>>& info) {
    static const char* const kNames[] = {"String", "CString", "Exception", "Other"};
    return kNames[static_cast<int>(info.param.first)];
}

INSTANTIATE_TEST_SUITE_P(
    EveryKindOfFailure, PackageInitTest,
    ::testing::Values(
        std::make_pair(Thrown::String, "no tables"), std::make_pair(Thrown::CString, "no lock"),
        std::make_pair(Thrown::Exception,
                       "Invalid object state when: Building the ensemble relevant erroneous "
                       "state: built relevant allowed state: empty"),
        std::make_pair(Thrown::Other, "Package load failed, uanticipated exception type thrown")),
    failureName);

TEST_F(TclTest, AnEnsembleDeletedByTclNoLongerCountsAsRegistered) {
    CDigitizer* ensemble = nullptr;
    ASSERT_EQ(initialisePackage(raw(),
                                [&ensemble](CTCLInterpreter& interp) {
                                    auto digitizer = std::make_unique<CDigitizer>(interp);
                                    ensemble = digitizer.get();
                                    return digitizer;
                                }),
              TCL_OK);
    EXPECT_TRUE(ensemble->isRegistered());
    eval("rename ::QARN::digitizer {}");
    // Destroying the ensemble when the interpreter goes must not touch the
    // token of the deleted command.
    EXPECT_FALSE(ensemble->isRegistered());
}

TEST(DigitizerKeywordsTest, ValuesNoKeywordNamesGiveTheMapsMessages) {
    const DigitizerKeywords keywords = makeDigitizerKeywords();
    struct Case {
        std::string (*lookup)(const DigitizerKeywords&);
        const char* message;
    };
    const Case cases[] = {
        {[](const DigitizerKeywords& k) { return k.families.keywordOf(10); },
         "Unknown form factor code."},
        {[](const DigitizerKeywords& k) { return k.formFactors.keywordOf(4); },
         "Unknown form factor code"},
        {[](const DigitizerKeywords& k) { return k.triggerModes.keywordOf(4); },
         "Invalid trigger mode passed to lookupTriggerMode!"},
        {[](const DigitizerKeywords& k) { return k.zeroSuppressionModes.keywordOf(-1); },
         "Invalid zero suppression mode value"},
        {[](const DigitizerKeywords& k) { return k.runSynchronizationModes.keywordOf(5); },
         "No such synchronization mode"},
        {[](const DigitizerKeywords& k) { return k.monitorModes.keywordOf(5); },
         "Invalid inspection mode"},
        {[](const DigitizerKeywords& k) { return k.ioLevels.keywordOf(2); },
         "Unknown value for I/O levels from QARN_DGTZ_GetIOLevel"},
    };
    for (const Case& c : cases) {
        try {
            c.lookup(keywords);
            ADD_FAILURE() << "no failure, expected " << c.message;
        } catch (const std::string& text) {
            EXPECT_EQ(text, c.message);
        }
    }
    EXPECT_EQ(keywords.families.keywordOf(13), "spruce");
    // Two keywords share the optical link's value; the first in keyword
    // order names it.
    EXPECT_EQ(keywords.connectionTypes.keywordOf(1), "embedded");
}

TEST(DigitizerErrorTextTest, LibraryCodesAndCodesWithoutAText) {
    EXPECT_EQ(errorMessage(0), "Operation completed successfully");
    EXPECT_EQ(errorMessage(-21), "The vent is invalid");
    EXPECT_EQ(errorMessage(-99), "The function is not yet implemented");
    for (int code : {-12, -31, -100, 1})
        EXPECT_EQ(errorMessage(code), "Unknown error") << "code " << code;
}

}  // namespace
