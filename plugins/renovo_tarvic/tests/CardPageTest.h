#pragma once

#include "plugins/firmware/codec/FirmwareContainer.h"
#include "plugins/renovo_tarvic/CardPrompter.h"
#include "plugins/renovo_tarvic/Hardware.h"
#include "plugins/renovo_tarvic/TarvicWidget.h"
#include "plugins/renovo_tarvic/tests/CardUpdateTest.h"
#include "plugins/renovo_tarvic/tests/TestFiles.h"

#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>

// One box a card object or page showed.
struct Box {
    // "ask" (Yes and No), "information", "warning" or "critical" (Ok alone)
    QString kind;
    QString title;
    QString text;
    QWidget* parent = nullptr;
    // A question whose default button is No; the others set none.
    bool defaultNo = false;
    bool operator==(const Box& other) const
    {
        return kind == other.kind && title == other.title && text == other.text && defaultNo == other.defaultNo;
    }
};

inline void PrintTo(const Box& box, std::ostream* out)
{
    *out << "{" << box.kind.toStdString() << (box.defaultNo ? " (No by default)" : "") << ", "
         << box.title.toStdString() << ", " << box.text.toStdString() << "}";
}

// Answers the questions from a script (Yes once it runs out) and keeps every box shown.
class ScriptedPrompter : public CardPrompter {
public:
    bool ask(QWidget* parent, const QString& title, const QString& text, Default preset) override
    {
        boxes.append({QStringLiteral("ask"), title, text, parent, preset == Default::No});
        return answers.isEmpty() ? true : answers.takeFirst();
    }
    void tell(QWidget* parent, Icon icon, const QString& title, const QString& text) override
    {
        static const char* const kinds[] = {"information", "warning", "critical"};
        boxes.append({QString::fromLatin1(kinds[int(icon)]), title, text, parent});
    }

    QList<bool> answers;
    QList<Box> boxes;
};

// A card page on the recording wrapper, with the prompter and file chooser scripted and the
// containers written into a folder of the test's own.
class CardPageTest : public CardUpdateTest {
protected:
    using Card = FakeCardMantlet::Card;

    void SetUp() override
    {
        CardUpdateTest::SetUp();
        PluginState::instance().prompter = &prompter;
    }
    void TearDown() override
    {
        pages.clear();
        hardware.clear();
        CardUpdateTest::TearDown();
    }

    // A card object for the card, its wrapper knowing only that card.
    Hardware& make(const Card& card)
    {
        mantlet.setCards(QList<Card>{card});
        hardware.append(std::make_shared<Hardware>(FakeCardMantlet::info(card), nullptr));
        return *hardware.last();
    }
    // A page made as the update program makes it.
    TarvicWidget& pageOf(Hardware& hw)
    {
        pages.append(std::shared_ptr<QWidget>(hw.createWidget(nullptr)));
        return *static_cast<TarvicWidget*>(pages.last().get());
    }

    QString writeFile(const QString& name, const QByteArray& bytes) { return writeTestFile(folder, name, bytes); }
    // A container of one image of that version and device type.
    QString container(uint version, int deviceType, const QByteArray& bytes = QByteArray(2048, 'i'))
    {
        return writeFile(QString("image_%1_%2.fwf").arg(version, 0, 16).arg(deviceType),
                         FirmwareContainer().addImage(bytes, {version, deviceType, 2, 4, "rbf"}).build());
    }

    template <class T>
    static T* child(QWidget& page, const char* name)
    {
        return page.findChild<T*>(QString::fromLatin1(name));
    }

    ScriptedPrompter prompter;
    QTemporaryDir folder;
    QList<std::shared_ptr<QWidget>> pages;
    QList<std::shared_ptr<Hardware>> hardware;
};
