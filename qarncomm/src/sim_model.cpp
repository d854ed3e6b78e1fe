/*
 * Turns a board description into a new model owned by the caller, chosen by family code and, for
 * Holly, firmware code.
 */
#include "sim_model.hpp"

#include "sim_holly.hpp"
#include "sim_larch.hpp"

namespace qarnsim {

namespace {

constexpr int kHollyFamily = 6;
constexpr int kLarchFamily = 9;
// Compared with revision bits 15..8: 0x8003 gives 0x80 and no model, 0x7F03 gives 0x7F and a
// HollyModel.
constexpr uint32_t kFirstDppFirmwareCode = 0x80;

}  // namespace

std::unique_ptr<FamilyModel> makeFamilyModel(const QarnSimBoard& description) {
    switch (description.familyCode) {
        case kHollyFamily:
            // The DRS4 event format of the standard firmware.
            if (((description.firmwareRevision >> 8) & 0xFF) >= kFirstDppFirmwareCode)
                return nullptr;
            return std::make_unique<HollyModel>(description);
        // Not filtered by firmware revision, unlike Holly.
        case kLarchFamily:
            return std::make_unique<LarchModel>(description);
        default:
            return nullptr;
    }
}

}  // namespace qarnsim
