// The terms of use: the holder, its dialog and the answer the dialog records.
#include "apps/renovo/License.h"
#include "apps/renovo/LicenseDialog.h"
#include "apps/renovo/tests/RenovoTestSupport.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>

#include <gtest/gtest.h>

using namespace renovotest;

namespace {

// Both the holder's tests and the dialogs built directly take this 64 by 64 resource, which
// label_Icon is later seen to show at 32 by 32.
QIcon programIcon()
{
    return QIcon(":/Glimra/icons/Update_64x64.png");
}

// One run of the dialog: the answer on record before it opens, the way it is answered, and the
// record expected afterwards. The name becomes the end of the test's name, so it must be unique
// and made of letters, digits or underscores.
struct AnswerCase {
    const char* name;
    bool before;
    Answer answer;
    bool after;
};

class LicenseAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

// Agree and Decline write the record, while Escape and Close leave what was there. That is why
// each answer is run from both starting states: EscapeAfterAgreement must stay true where
// DeclineAfterAgreement goes from true to false.
TEST_P(LicenseAnswerTest, DialogRecordsAgreeAndDeclineAndLeavesTheAnswerOtherwise)
{
    const AnswerCase& c = GetParam();
    License* license = License::getInstance();
    // The holder is one object shared by the tests, so the starting record is written here and not
    // taken from whatever ran before.
    license->setAccepted(c.before);
    // The answerer has to exist before showDialog(), because the lines after that call already
    // read the recorded answer.
    TermsAnswerer answerer(c.answer);
    license->showDialog();
    EXPECT_EQ(answerer.shown(), 1);
    EXPECT_EQ(license->getAccepted(), c.after);
    EXPECT_TRUE(license->wasShown());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LicenseAnswerTest,
    ::testing::Values(AnswerCase{"AgreeAfterNothing", false, Answer::Agree, true},
                      AnswerCase{"AgreeAgain", true, Answer::Agree, true},
                      AnswerCase{"DeclineAfterAgreement", true, Answer::Decline, false},
                      AnswerCase{"DeclineAfterNothing", false, Answer::Decline, false},
                      AnswerCase{"EscapeAfterNothing", false, Answer::Escape, false},
                      AnswerCase{"EscapeAfterAgreement", true, Answer::Escape, true},
                      AnswerCase{"CloseButtonAfterNothing", false, Answer::Close, false},
                      AnswerCase{"CloseButtonAfterAgreement", true, Answer::Close, true}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST(License, DialogShowsTheHoldersTextsAtAFixedSize)
{
    License* license = License::getInstance();
    license->setIcon(programIcon());
    license->setName("Renovo");
    license->setVersion(0x01090200u);
    license->setCopyright("(C) the maker");
    license->setContent("<p>terms</p>");
    license->setAdditionalLogoText("");
    license->setAccepted(false);

    // Set inside the callback and checked at the end, since the expectations in it would pass
    // silently if the callback never ran.
    bool inspected = false;
    TermsAnswerer answerer(Answer::Decline, [&](QDialog* dialog) {
        inspected = true;
        EXPECT_EQ(dialog->windowTitle(), "Copyright and License Renovo");
        EXPECT_EQ(dialog->size(), QSize(500, 550));
        // Minimum, maximum and current size are equal, which is what stops the user from resizing
        // the dialog.
        EXPECT_EQ(dialog->minimumSize(), QSize(500, 550));
        EXPECT_EQ(dialog->maximumSize(), QSize(500, 550));
        // The mask ignores other window flags, but the bits in it must all be set.
        EXPECT_EQ(dialog->windowFlags() & Qt::WindowFlags(0x1003), Qt::WindowFlags(0x1003));
        EXPECT_EQ(dialog->findChild<QLabel*>("label_Name")->text(), "Renovo");
        EXPECT_EQ(dialog->findChild<QLabel*>("label_Version")->text(), "1.9.2.0");
        EXPECT_EQ(dialog->findChild<QTextEdit*>("CopyrightText")->toPlainText(), "(C) the maker");
        // The content was given as "<p>terms</p>", so plain text without tags shows that the view
        // read it as HTML.
        EXPECT_EQ(dialog->findChild<QTextEdit*>("LicenseText")->toPlainText(), "terms");
        EXPECT_TRUE(dialog->findChild<QTextEdit*>("LicenseText")->isReadOnly());
        EXPECT_FALSE(dialog->findChild<QLabel*>("label_AdditionalInfo")->isVisible());
        EXPECT_TRUE(dialog->findChild<QLabel*>("label_Icon")->text().isEmpty());
        EXPECT_EQ(dialog->findChild<QLabel*>("label_Icon")->pixmap().size(), QSize(32, 32));
        EXPECT_EQ(dialog->findChild<QLabel*>("label_NuvelLogo")->pixmap().height(), 56);
        EXPECT_EQ(dialog->findChild<QPushButton*>("pushButton_Accept")->text(), "Agree");
        EXPECT_EQ(dialog->findChild<QPushButton*>("pushButton_Reject")->text(), "Decline");
    });
    license->showDialog();
    EXPECT_TRUE(inspected);
}

TEST(License, ExtraLineUnderTheLogoShowsOnlyWhenItHasText)
{
    for (const QString& text : {QString(), QString("Beta release")}) {
        LicenseDialog dialog(nullptr, programIcon(), "Renovo", "1.9.2.0", "notice", "terms", text);
        // A child widget counts as visible only once its window is shown, so isVisible() would be
        // false for both texts without this call.
        dialog.show();
        auto* label = dialog.findChild<QLabel*>("label_AdditionalInfo");
        EXPECT_EQ(label->isVisible(), !text.isEmpty()) << text.toStdString();
        EXPECT_EQ(label->text(), text);
    }
}

TEST(License, LongDocumentOpensAtItsTop)
{
    QString document;
    // Enough paragraphs to overflow the view at its fixed size, which gives the scroll bar a
    // range.
    for (int paragraph = 0; paragraph < 300; ++paragraph)
        document += QString("<p>Clause %1 of the terms.</p>").arg(paragraph);
    LicenseDialog dialog(nullptr, programIcon(), "Renovo", "1.9.2.0", "notice", document, QString());
    dialog.show();
    auto* text = dialog.findChild<QTextEdit*>("LicenseText");
    // Without a scroll range the value would be 0 wherever the text opened, so the test stops here
    // if the document fits.
    ASSERT_GT(text->verticalScrollBar()->maximum(), 0) << "longer than the view";
    EXPECT_EQ(text->verticalScrollBar()->value(), 0);
    EXPECT_EQ(text->textCursor().position(), 0);
}

TEST(License, VersionForms)
{
    License* license = License::getInstance();
    const struct {
        // A closure for each case lets one table reach the different overloads; the u and ull
        // suffixes decide which one a number goes to.
        std::function<void()> set;
        const char* expected;
    } cases[] = {
        {[&] { license->setVersion(0x01090200u); }, "1.9.2.0"},
        {[&] { license->setVersion(0xFF0A00FFu); }, "255.10.0.255"},
        {[&] { license->setVersion(0x0001000200030004ull); }, "1.2.3.4"},
        {[&] { license->setVersion(0xFFFF00000000ABCDull); }, "65535.0.0.43981"},
        {[&] { license->setVersion(0x00060003u, 0x00000010u); }, "6.3.0.16"},
        {[&] { license->setVersion(QString("S6V1-009")); }, "S6V1-009"},
    };
    for (const auto& c : cases) {
        c.set();
        EXPECT_EQ(license->getVersionText(), c.expected);
    }
}

TEST(License, HtmlIsDecodedByItsDeclaredCharacterSet)
{
    License* license = License::getInstance();
    // Byte E9 is é and byte 80 is the euro sign in windows-1252, while UTF-8 needs C3 A9 for é. A
    // hex escape swallows every hex digit after it, so each one that ends a run here is followed
    // by a space or a '<'.
    const struct {
        QByteArray page;
        QString expected;
    } cases[] = {
        {"<html><head><meta http-equiv='Content-Type' content='text/html; charset=windows-1252'></head>"
         "<body>caf\xe9 5 \x80</body></html>",
         QString::fromUtf8("café 5 €")},
        {"<html><head><meta charset='utf-8'></head><body>caf\xc3\xa9</body></html>", QString::fromUtf8("café")},
        // A character set nobody knows keeps every byte, as Latin-1.
        {"<html><head><meta charset='x-unheard-of'></head><body>caf\xe9</body></html>", QString::fromUtf8("café")},
    };
    for (const auto& c : cases) {
        // Appending adds to what is there. Without this, the "café" of the second page would
        // satisfy the third case whatever its own decoding gave.
        license->clearContent();
        license->appendHtmlContent(c.page);
        EXPECT_TRUE(license->getContent().contains(c.expected)) << license->getContent().toStdString();
    }
    license->clearContent();
    license->appendContent("a");
    license->appendContent("b");
    EXPECT_EQ(license->getContent(), "ab");
}

TEST(License, ProgramsTermsDeclareWindows1252AndTheNoticeIsOneLatin1Line)
{
    // Text mode turns line ends into a single '\n' on reading, which does not matter for this
    // page; the notice below is opened without it because its "\r\n" is checked.
    QFile terms(":/Vantrix/License/License");
    ASSERT_TRUE(terms.open(QIODevice::ReadOnly | QIODevice::Text));
    const QByteArray page = terms.readAll();
    EXPECT_TRUE(page.contains("charset=windows-1252"));
    License* license = License::getInstance();
    license->clearContent();
    license->appendHtmlContent(page);
    // Latin-1 has no euro sign, so this text tells the two decodings apart, while é is the same
    // byte in both.
    EXPECT_TRUE(license->getContent().contains(QString::fromUtf8("500 €")));
    EXPECT_TRUE(license->getContent().contains(QString::fromUtf8("résumé")));

    QFile notice(":/Vantrix/License/Copyright");
    ASSERT_TRUE(notice.open(QIODevice::ReadOnly));
    const QByteArray line = notice.readAll();
    EXPECT_TRUE(line.endsWith("\r\n"));
    EXPECT_EQ(line.count('\n'), 1);
    EXPECT_FALSE(QIcon(":/Glimra/icons/Update_64x64.png").isNull());
    // A pixmap that could not be loaded measures 0 by 0, so the exact sizes also prove that the
    // resources are present and readable.
    EXPECT_EQ(QPixmap(":/Glimra/icons/Update_64x64.png").size(), QSize(64, 64));
    EXPECT_EQ(QPixmap(":/Logo/Logo_AboutDialog").size(), QSize(499, 145));
}

TEST(License, ConfigureSetsIconNameVersionAndContent)
{
    License* license = License::getInstance();
    // The content is compared as a whole, so configure() must replace what earlier tests left in
    // the shared holder and not append to it.
    license->configure(programIcon(), "Other", 0x02000001u, "<p>new</p>");
    EXPECT_EQ(license->getName(), "Other");
    EXPECT_EQ(license->getVersionText(), "2.0.0.1");
    EXPECT_EQ(license->getContent(), "<p>new</p>");
    EXPECT_FALSE(license->getIcon().isNull());
}

TEST(License, ActionIsMadeOnceAndShowsTheDialog)
{
    License* license = License::getInstance();
    QAction* action = license->getAction();
    // A second call gives the same action, and the holder is its parent, so a caller must not
    // delete it.
    EXPECT_EQ(action, license->getAction());
    EXPECT_EQ(action->text(), "License");
    EXPECT_EQ(action->parent(), license);
    TermsAnswerer answerer(Answer::Escape);
    action->trigger();
    EXPECT_EQ(answerer.shown(), 1);
}

TEST(License, ASwitchOfLanguageKeepsTheDialogsTexts)
{
    License* license = License::getInstance();
    license->setName("Renovo");
    QString agree;
    TermsAnswerer answerer(Answer::Escape,
                           [&](QDialog* dialog) { agree = dialog->findChild<QPushButton*>("pushButton_Accept")->text(); });
    // The dialog is opened with another language, yet the button's text, read while it is open,
    // stays English.
    license->showDialog(nullptr, "de");
    EXPECT_EQ(agree, "Agree");
    // The holder outlives this test, so the language is put back for those that follow.
    license->setLanguage("en");
}

} // namespace
