#pragma once

#include "plugins/vantrixhw/controllers/CommunicationControllerCan.h"
#include "plugins/vantrixhw/controllers/CommunicationControllerFlexRay.h"
#include "plugins/vantrixhw/controllers/CommunicationControllerList.h"
#include "plugins/vantrixhw/controllers/FileChooser.h"
#include "plugins/vantrixhw/tests/HardwareTest.h"
#include "plugins/vantrixhw/tests/support/FakeCadenzo.h"
#include "plugins/vantrixhw/tests/support/XmlText.h"

#include <QCheckBox>
#include <QDomDocument>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>

// A file with that text at `path`; the path.
inline QString Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
    return path;
}

// A user's click on a check box: on its indicator and label, which is all of it that takes clicks.
inline void Click(QCheckBox* box)
{
    ASSERT_NE(box, nullptr);
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    const QRect area = box->style()->subElementRect(QStyle::SE_CheckBoxClickRect, &option, box);
    QTest::mouseClick(box, Qt::LeftButton, {}, area.center());
}

// A hardware object on the recording wrapper with its controllers, a calculator factory that makes
// FakeCadenzo objects, and a folder for CHI files.
class ControllerTest : public HardwareTest {
protected:
    void SetUp() override
    {
        HardwareTest::SetUp();
        gCadenzoFactory = &cadenzo;
        ASSERT_TRUE(folder.isValid());
    }
    void TearDown() override
    {
        HardwareTest::TearDown();
        gCadenzoFactory = nullptr;
        FileChooser::setChooser({});
    }

    // A hardware object for card 5 (a PMC II) with that many FlexRay and CAN controllers.
    Hardware& MakeCard(uint8_t flexRay, uint8_t can)
    {
        fake.setCards({{kCardId, FakeMantlet::card(kCardId, 9, 123456, flexRay, can)}});
        return Make(FakeMantlet::card(kCardId, 9, 123456, flexRay, can));
    }
    // The card now has these counts; the hardware object learns them as the tree's repaint does.
    void ChangeCard(uint8_t flexRay, uint8_t can)
    {
        fake.setCards({{kCardId, FakeMantlet::card(kCardId, 9, 123456, flexRay, can)}});
        ASSERT_TRUE(hardware->updateInfo());
    }

    CommunicationControllerList& list() { return *hardware->controllerList(); }
    CommunicationControllerFlexRay& flexRay(int index)
    {
        auto* controller = qobject_cast<CommunicationControllerFlexRay*>(list().findController(0, index));
        EXPECT_NE(controller, nullptr);
        return *controller;
    }
    CommunicationControllerCan& can(int index)
    {
        auto* controller = qobject_cast<CommunicationControllerCan*>(list().findController(1, index));
        EXPECT_NE(controller, nullptr);
        return *controller;
    }
    QStringList rowNames()
    {
        QStringList names;
        for (int row = 0; row < list().rowCount(); ++row)
            names.append(list().index(row, 1).data().toString());
        return names;
    }

    // A file in the test's folder with that text.
    QString WriteFile(const QString& name, const QByteArray& text) { return Write(folder.filePath(name), text); }

    // Runs the four stages; the measurement's handle as the call texts show it.
    QString RunMeasurement()
    {
        hardware->monitoringPreStart();
        const QString handle = fake.handleText(hardware->getHandle());
        hardware->monitoringStart(true);
        hardware->monitoringStop();
        hardware->monitoringPostStop();
        return handle;
    }

    // The elements the controller list saves into its section, attributes in name order.
    QString SavedControllers()
    {
        QDomDocument document;
        QDomNode section = document.appendChild(document.createElement("HardwareChannelConfiguration"));
        list().save(section);
        QString text;
        for (QDomNode node = section.firstChild(); !node.isNull(); node = node.nextSibling())
            text += XmlText(node);
        return text;
    }
    // Loads a hardware configuration whose controller section holds `elements`.
    void LoadControllers(const QString& elements)
    {
        QDomDocument document;
        ASSERT_TRUE(document.setContent("<Hardware><HardwareChannelConfiguration>" + elements
                                        + "</HardwareChannelConfiguration></Hardware>"));
        QDomNode root = document.documentElement();
        hardware->load(root);
    }

    FakeCadenzoFactory cadenzo;
    QTemporaryDir folder;
};
