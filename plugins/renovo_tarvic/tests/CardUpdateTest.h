#pragma once

#include "plugins/firmware/FirmwareFactory.h"
#include "plugins/renovo_tarvic/PluginState.h"
#include "plugins/renovo_tarvic/Scouta_Tarvic.h"
#include "plugins/renovo_tarvic/tests/LogLines.h"
#include "plugins/renovo_tarvic/tests/support/FakeCardMantlet.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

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
