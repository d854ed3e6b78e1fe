#include "sim_model.hpp"

#include "sim_larch.hpp"

namespace qarnsim {

namespace {

constexpr int kLarchFamily = 9;

}  // namespace

std::unique_ptr<FamilyModel> makeFamilyModel(const QarnSimBoard& description) {
    switch (description.familyCode) {
        case kLarchFamily:
            return std::make_unique<LarchModel>(description);
        default:
            return nullptr;
    }
}

}  // namespace qarnsim
