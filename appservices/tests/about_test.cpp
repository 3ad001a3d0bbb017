/*
 * Tests the About box through its single instance: a test sets values, opens the box and compares
 * what its widgets held. show() does the opening and copies the widgets' state into a Shown while
 * the dialog is up. The instance and the current language outlive each test, so tests set or clear
 * what they depend on rather than expect a fresh object.
 */
#include "appservices/About.h"
#include "addonry/tests/QtTestApplication.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace {

// Registered while statics are initialised, before the tests run; googletest takes ownership of
// the environment and deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

// What a showing of the box displayed.
struct Shown {
    QString title;
    QString close;
    QString name;
    QString version;
    QString copyright;
    QString license;
    bool additionalVisible = false;
    QString additional;
    int logoHeight = 0;
    int logoWidth = 0;
    // Only compared with other pointers, never followed.
    QWidget* parent = nullptr;
};

// Runs `action`, which must open the box, and reads the widgets from the callback while it is
// open. Widgets are found by object name, so the names here must match the form's. Everything is
// copied out, so the result does not depend on the dialog living on.
Shown show(const std::function<void()>& action)
{
    Shown shown;
    EXPECT_TRUE(withModal(action, [&](QDialog* dialog) {
        shown.title = dialog->windowTitle();
        shown.close = dialog->findChild<QPushButton*>("pushButton_Close")->text();
        shown.name = dialog->findChild<QLabel*>("label_Name")->text();
        shown.version = dialog->findChild<QLabel*>("label_Version")->text();
        shown.copyright = dialog->findChild<QTextEdit*>("CopyrightText")->toPlainText();
        shown.license = dialog->findChild<QTextEdit*>("LicenseText")->toPlainText();
        auto* additional = dialog->findChild<QLabel*>("label_AdditionalInfo");
        // isHidden() asks about the label's own state, whereas isVisible() would also depend on
        // its parents being shown.
        shown.additionalVisible = !additional->isHidden();
        shown.additional = additional->text();
        const QPixmap logo = dialog->findChild<QLabel*>("label_NuvelLogo")->pixmap();
        shown.logoHeight = logo.height();
        shown.logoWidth = logo.width();
        shown.parent = dialog->parentWidget();
    }));
    return shown;
}

About* about()
{
    return About::getInstance();
}

TEST(AboutTest, VersionTexts)
{
    struct Case {
        std::function<void()> set;
        const char* expected;
    };
    const Case cases[] = {
        {[] { about()->setVersion(0x01040100u); }, "1.4.1.0"},
        {[] { about()->setVersion(0u); }, "0.0.0.0"},
        {[] { about()->setVersion(0xFFFFFFFFu); }, "255.255.255.255"},
        {[] { about()->setVersion(0x0001000400010000ull); }, "1.4.1.0"},
        {[] { about()->setVersion(0ull); }, "0.0.0.0"},
        {[] { about()->setVersion(~0ull); }, "65535.65535.65535.65535"},
        {[] { about()->setVersion(0x00010004u, 0x00010000u); }, "1.4.1.0"},
        {[] { about()->setVersion(0u, 0u); }, "0.0.0.0"},
        {[] { about()->setVersion(0xFFFFFFFFu, 0xFFFFFFFFu); }, "65535.65535.65535.65535"},
        {[] { about()->setVersion(QString("2.0 beta")); }, "2.0 beta"},
    };
    for (const Case& c : cases) {
        c.set();
        EXPECT_EQ(about()->getVersionText(), c.expected);
    }
}

TEST(AboutTest, ContentAppendsClearsAndIsReplaced)
{
    // Earlier tests may have left text in the shared instance, and appending would add to it.
    about()->clearContent();
    about()->appendContent("<p>first</p>");
    about()->appendContent("<p>second</p>");
    EXPECT_EQ(about()->getContent(), "<p>first</p><p>second</p>");
    about()->setContent("<p>only</p>");
    EXPECT_EQ(about()->getContent(), "<p>only</p>");
    about()->clearContent();
    // Goes through the box itself, to show that an empty document also clears what is displayed.
    EXPECT_EQ(show([] { about()->showDialog(); }).license, "");
}

TEST(AboutTest, HtmlContentIsDecodedByItsCharset)
{
    about()->clearContent();
    // The literal is split before the "e" because a hex escape takes every hex digit that follows:
    // \x9fe would be read as one escape.
    about()->appendHtmlContent(QByteArray("<html><head><meta charset=\"utf-8\"></head><body>Gr\xc3\xbc\xc3\x9f"
                                          "e</body></html>"));
    // Here ü is the single byte 0xFC, while the page above spells it 0xC3 0xBC. Both must come out
    // right in one document, so the first page's charset must not carry over to the second.
    about()->appendHtmlContent(QByteArray("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                                          "charset=iso-8859-1\"></head><body>M\xfcnchen</body></html>"));
    const QString content = about()->getContent();
    EXPECT_TRUE(content.contains(QString::fromUtf8("Grüße"))) << content.toStdString();
    EXPECT_TRUE(content.contains(QString::fromUtf8("München"))) << content.toStdString();
    EXPECT_LT(content.indexOf(QString::fromUtf8("Grüße")), content.indexOf(QString::fromUtf8("München")));
    about()->clearContent();
}

TEST(AboutTest, ShowsWhatItHoldsInTheChosenLanguage)
{
    about()->configure(QIcon(), "Vantrix", 0x02000000u, "<p>terms</p>");
    about()->setCopyright("(c) the maker");
    about()->setAdditionalLogoText("");

    const Shown german = show([] { about()->showDialog(nullptr, "de"); });
    EXPECT_EQ(german.title, QString::fromUtf8("Über Vantrix"));
    EXPECT_EQ(german.close, QString::fromUtf8("Schließen"));
    EXPECT_EQ(german.name, "Vantrix");
    EXPECT_EQ(german.version, "2.0.0.0");
    EXPECT_EQ(german.copyright, "(c) the maker");
    // toPlainText() drops the markup, so "<p>terms</p>" reads back as "terms".
    EXPECT_EQ(german.license, "terms");
    EXPECT_FALSE(german.additionalVisible);
    EXPECT_EQ(german.logoHeight, 56);
    // The logo keeps its proportions when scaled to a height of 56: 499 * 56 / 145.0 is about
    // 192.7, rounded to 193. Dividing by the integer 145 would cut it to 192.
    EXPECT_EQ(german.logoWidth, qRound(499 * 56 / 145.0));

    const Shown stays = show([] { about()->showDialog(nullptr, ""); });
    EXPECT_EQ(stays.title, QString::fromUtf8("Über Vantrix")) << "an empty language keeps the last one";

    // French has no translation here, so English is installed and becomes the current language.
    // The next showing names no language and must still be English, not the German used before.
    const Shown french = show([] { about()->showDialog(nullptr, "fr"); });
    EXPECT_EQ(french.title, "About Vantrix");
    EXPECT_EQ(french.close, "Close");
    const Shown after = show([] { about()->showDialog(); });
    EXPECT_EQ(after.title, "About Vantrix") << "English is current after the fallback";
}

TEST(AboutTest, AdditionalLogoLineShowsOnlyWithText)
{
    about()->setAdditionalLogoText("Engineering edition");
    const Shown shown = show([] { about()->showDialog(); });
    EXPECT_TRUE(shown.additionalVisible);
    EXPECT_EQ(shown.additional, "Engineering edition");
    // Emptied again so that the line does not show up in later tests.
    about()->setAdditionalLogoText("");
}

TEST(AboutTest, ConfigureLeavesTheLegalNotice)
{
    about()->setCopyright("kept");
    about()->configure(QIcon(), "Renovo", 0x01000000u, "new terms");
    const Shown shown = show([] { about()->showDialog(); });
    EXPECT_EQ(shown.copyright, "kept");
    EXPECT_EQ(shown.license, "new terms");
    EXPECT_EQ(shown.name, "Renovo");
    EXPECT_EQ(shown.version, "1.0.0.0");
}

TEST(AboutTest, ActionIsMadeOnceAndShowsTheBoxWithoutParent)
{
    QAction* action = about()->getAction();
    EXPECT_EQ(about()->getAction(), action);
    EXPECT_EQ(action->text(), "About");
    // With the About object as parent, the action is owned by it and must not be deleted by a
    // caller.
    EXPECT_EQ(action->parent(), about());

    QWidget window;
    about()->setName("Vantrix");
    // Makes German current first. The German title after the trigger then proves that the action
    // keeps the language in force, as an action that chose English would show "About Vantrix".
    show([] { about()->showDialog(nullptr, "de"); });
    const Shown shown = show([action] { action->trigger(); });
    EXPECT_EQ(shown.parent, nullptr);
    EXPECT_EQ(shown.title, QString::fromUtf8("Über Vantrix")) << "the action changes no language";
    const Shown withParent = show([&] { about()->showDialog(&window, "en"); });
    EXPECT_EQ(withParent.parent, &window);
    EXPECT_EQ(withParent.title, "About Vantrix");
}

TEST(AboutTest, BoxIsAFixedSizeDialogWithTitleOnly)
{
    // 0x1003 is Qt::Dialog (0x3) with WindowTitleHint (0x1000), so no close, minimise or maximise
    // hint is set. Equal minimum and maximum sizes are what keep the box from being resized.
    withModal([] { about()->showDialog(); }, [](QDialog* dialog) {
        // Qt adds the system menu to a window with a title.
        EXPECT_EQ(dialog->windowFlags() & ~Qt::WindowSystemMenuHint, Qt::WindowFlags(0x1003));
        EXPECT_EQ(dialog->minimumSize(), QSize(500, 550));
        EXPECT_EQ(dialog->maximumSize(), QSize(500, 550));
        EXPECT_EQ(dialog->palette().color(QPalette::Window), QColor(230, 230, 230));
    });
}

} // namespace
