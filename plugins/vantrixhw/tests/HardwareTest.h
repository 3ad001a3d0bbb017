#pragma once

#include "plugins/mantlet/cardinfo/TarvicInfo.h"
#include "plugins/vantrixhw/Hardware.h"
#include "plugins/vantrixhw/PluginFactory.h"
#include "plugins/vantrixhw/StatusCheck.h"
#include "plugins/vantrixhw/tests/support/FakeMantlet.h"

#include <QCoreApplication>
#include <QEvent>
#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

// One log line as a hardware object sends it.
struct LogLine {
    QString source;
    QString message;
    int type = 0;
    bool operator==(const LogLine&) const = default;
};

// The test name of a table case: its `name` field.
struct CaseName {
    template <class Info>
    std::string operator()(const Info& info) const
    {
        return info.param.name;
    }
};

// Failures show texts as texts.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const LogLine& line, std::ostream* out)
{
    *out << "{\"" << line.source.toStdString() << "\", \"" << line.message.toStdString() << "\", " << line.type << "}";
}

// A hardware object on the recording wrapper, for card id 5: a PMC II card whose controllers are
// all offered to other programs, so that the calls seen are the hardware object's own (the
// controllers' tests use cards with controllers). Log lines are collected as they leave the object.
class HardwareTest : public ::testing::Test {
protected:
    static constexpr uint32_t kCardId = 5;
    // The card's answer to a FlexRay message buffer id outside its layout (code 102).
    static constexpr tvErrorValue kNoSuchBuffer = 0x2C000066;

    static TarvicInfo Card() { return FakeMantlet::card(kCardId, 9, 123456, 0, 0); }
    static QString Identifier() { return Card().getIdentifier(); }

    void SetUp() override
    {
        // The factory keeps its listing for the rest of a pass of the event loop: one an earlier
        // test made, on other cards, is not this test's.
        QCoreApplication::sendPostedEvents(PluginFactory::instance(), QEvent::MetaCall);
        gMantlet = &fake;
        fake.setCards({{kCardId, Card()}});
        // A card holds a few buffers; the FlexRay controllers read them at pre-start until it
        // refuses an id.
        fake.setResult("tvbFRGetMessageBuffer", kNoSuchBuffer);
    }
    void TearDown() override
    {
        hardware.reset();
        // A status check the object left running ends before the wrapper goes.
        StatusCheck::endAll();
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
