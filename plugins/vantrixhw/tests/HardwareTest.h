#pragma once

#include "plugins/mantlet/cardinfo/TarvicInfo.h"
#include "plugins/vantrixhw/Hardware.h"
#include "plugins/vantrixhw/PluginFactory.h"
#include "plugins/vantrixhw/tests/support/FakeMantlet.h"

#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// One log line as a hardware object sends it.
struct LogLine {
    QString source;
    QString message;
    int type = 0;
    bool operator==(const LogLine&) const = default;
};

inline void PrintTo(const LogLine& line, std::ostream* out)
{
    *out << "{\"" << line.source.toStdString() << "\", \"" << line.message.toStdString() << "\", " << line.type << "}";
}

// A hardware object on the recording wrapper, for card id 5: a PMC II card with one FlexRay and
// one CAN controller. Log lines are collected as they leave the object.
class HardwareTest : public ::testing::Test {
protected:
    static constexpr uint32_t kCardId = 5;

    static TarvicInfo Card() { return FakeMantlet::card(kCardId, 9, 123456, 1, 1); }
    static QString Identifier() { return Card().getIdentifier(); }

    void SetUp() override
    {
        gMantlet = &fake;
        fake.setCards({{kCardId, Card()}});
    }
    void TearDown() override
    {
        hardware.reset();
        gMantlet = nullptr;
    }

    Hardware& Make(const TarvicInfo& info = Card())
    {
        hardware = std::make_unique<Hardware>(nullptr, info);
        QObject::connect(hardware.get(), &iVantrixHardware::VantrixHardwareIF::logMessage,
                         [this](QString source, QString message, int type) {
                             logs.append({source, message, type});
                         });
        return *hardware;
    }

    void RunAllStages()
    {
        hardware->monitoringPreStart();
        hardware->monitoringStart(true);
        hardware->monitoringStop();
        hardware->monitoringPostStop();
    }

    FakeMantlet fake;
    std::unique_ptr<Hardware> hardware;
    QList<LogLine> logs;
};
