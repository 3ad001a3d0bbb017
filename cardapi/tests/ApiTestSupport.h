#pragma once

// What the tests of the card API operations share: a card table of their own whose cards are fake
// cards with a fake FlexRay controller, and the common tracer's lines captured.

#include "cardapi/api/Common.h"
#include "cardapi/tests/FakeCard.h"
#include "cardapi/tests/FakeFlexRay.h"
#include "cardapi/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace tvb::test {

// A fake card with a fake FlexRay controller (when it counts one) that keeps its FlexRay
// controller index as the PCI-family cards do.
class FlexRayFakeCard : public FakeCard {
public:
    explicit FlexRayFakeCard(const CardDescriptor& descriptor) : FakeCard(descriptor)
    {
        if (descriptor.numFlexRay != 0) {
            auto flexRay = std::make_unique<FakeFlexRay>(uint64_t(1));
            flexRay->UseManagers(descriptor.numFlexRay);
            FlexRay = std::move(flexRay);
        }
    }
    FakeFlexRay& flexRay() { return static_cast<FakeFlexRay&>(*FlexRay); }
    tvErrorValue SetCcIndex(int32_t index) override
    {
        CcIndex = index;
        return 0;
    }
    tvErrorValue GetFRCcIndex(int32_t* index) override
    {
        *index = CcIndex;
        return IndexResult;
    }

    int32_t CcIndex = 0;
    tvErrorValue IndexResult = 0;
};

inline CardDescriptor ApiDescriptor(uint8_t flexRay, uint8_t selfSync = 0)
{
    CardDescriptor descriptor{};
    descriptor.firmwareVersion = 0x06030001;
    descriptor.cardType = kCardTypePMC2;
    descriptor.numFlexRay = flexRay;
    descriptor.numCan = 2;
    descriptor.selfSync = selfSync;
    return descriptor;
}

// A handle no open ever returned.
inline const tvHandle kInvalidHandle = reinterpret_cast<tvHandle>(uintptr_t(0x1234));

class ApiFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeCard::OpenResult = 0;
        FakeCard::InitResult = 0;
        FakeCard::CloseResult = 0;
        common.SetCardFactory([this](const CardDescriptor& descriptor) {
            auto card = std::make_unique<FlexRayFakeCard>(descriptor);
            card_ = card.get();
            return card;
        });
    }
    void TearDown() override { FakeCard::InitResult = 0; }

    // Opens a new fake card; its open's calls and log lines are forgotten.
    tvHandle Open(const CardDescriptor& descriptor)
    {
        CommonHelper entry;
        entry.DevicePath = "/dev/fake";
        entry.Descriptor = descriptor;
        {
            tvThreading::ScopedLock global(common.GlobalLock());
            EXPECT_TRUE(common.AddCandidate(++lastId_, entry));
        }
        tvHandle handle = nullptr;
        EXPECT_EQ(common.Open(&handle, lastId_), 0u);
        if (descriptor.numFlexRay != 0)
            card_->flexRay().Calls.clear();
        log.Clear();
        return handle;
    }

    FlexRayFakeCard& card() { return *card_; }
    FakeFlexRay& flexRay() { return card_->flexRay(); }
    std::vector<std::string> Log() const { return log.Messages(); }

    Common common{nullptr};
    tvtest::TraceCapture log{GetCommonTracer(), tv::LevelDebug};

private:
    FlexRayFakeCard* card_ = nullptr;
    uint32_t lastId_ = 0;
};

} // namespace tvb::test
