#pragma once

#include "plugins/firmware/FirmwareFactory.h"
#include "plugins/renovo_tarvic/PluginState.h"
#include "plugins/renovo_tarvic/Scouta_Tarvic.h"
#include "plugins/renovo_tarvic/tests/support/FakeCardMantlet.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

// One log line a root or card object sent.
struct Line {
    QString source;
    QString message;
    int type = 1;
    bool operator==(const Line&) const = default;
};

inline void PrintTo(const Line& line, std::ostream* out)
{
    *out << "{" << line.source.toStdString() << ", " << line.message.toStdString() << ", " << line.type << "}";
}

// The lines a spy on a logMessage signal heard.
inline QList<Line> linesOf(const QSignalSpy& spy)
{
    QList<Line> lines;
    for (const QList<QVariant>& arguments : spy)
        lines.append({arguments.at(0).toString(), arguments.at(1).toString(), arguments.at(2).toInt()});
    return lines;
}

// The card update plug-in bound to the recording wrapper and a firmware container factory of the
// test's own, with the application properties the update program shares unset. Everything the
// plug-in reports, also while a card object is being made (before anyone can connect to it), is
// kept from its logging category.
class CardUpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.bindForTesting(&mantlet, &firmwareFactory);
        for (const char* name : {"Firmwarefile", "Developermode"})
            qApp->setProperty(name, QVariant());
        reported().clear();
        QLoggingCategory::setFilterRules("tarvic.renovo_tarvic.debug=true");
        previous_ = qInstallMessageHandler(&keep);
    }
    void TearDown() override
    {
        qInstallMessageHandler(previous_);
        QLoggingCategory::setFilterRules(QString());
        PluginState::instance() = {};
    }

    // The messages the plug-in reported, oldest first.
    static QStringList& reported()
    {
        static QStringList messages;
        return messages;
    }

    FakeCardMantlet mantlet;
    FirmwareFactory firmwareFactory;
    Scouta_Tarvic root;

private:
    static void keep(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        if (context.category != nullptr && QLatin1String(context.category) == QLatin1String("tarvic.renovo_tarvic"))
            reported().append(message);
    }

    QtMessageHandler previous_ = nullptr;
};
