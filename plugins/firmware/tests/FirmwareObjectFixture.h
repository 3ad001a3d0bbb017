#pragma once

#include "addonry/tests/QtTestApplication.h"
#include "plugins/firmware/ImageList.h"
#include "plugins/firmware/TarvicFirmware.h"
#include "plugins/firmware/tests/FirmwareTestSupport.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

#include <memory>

inline ::testing::Environment* const firmwareTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtTestApplication);

// A container object whose image table is checked by Qt's model tester through every step.
class FirmwareObjectTest : public ::testing::Test {
protected:
    // Appends an image with these facts; its bytes name its row.
    void add(const ImageFacts& facts)
    {
        QByteArray bytes = "image " + QByteArray::number(firmware.imageList()->imageCount());
        ASSERT_EQ(firmware.setImage(-1, &bytes, facts.version, facts.deviceType, facts.flexRayCount, facts.canCount,
                                    facts.type),
                  0);
    }
    void addImages(int count)
    {
        for (int i = 0; i < count; ++i)
            add({uint(i + 1), 9, 1, 0, "rbf"});
    }
    ImageList* list() const { return firmware.imageList(); }

    TarvicFirmware firmware;
    std::unique_ptr<QAbstractItemModelTester> tester = std::make_unique<QAbstractItemModelTester>(
        firmware.imageList(), QAbstractItemModelTester::FailureReportingMode::Fatal);
};
