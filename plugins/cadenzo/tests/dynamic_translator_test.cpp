/*
 * Checks how a language change travels from the factory through the translator to the widgets. The
 * factory has the translator switch languages and then announces the change, upon which widgets
 * renew their texts; switching at the translator alone leaves them as they are. Factory and
 * translator are reached through instance() and outlive a test, so each test of the fixture ends
 * by going back to English. Signal spies and a count of LanguageChange events tell an announcement
 * from a real installation.
 */
#include "plugins/cadenzo/BaudRateCalculatorFactory.h"
#include "plugins/cadenzo/DynamicTranslator.h"
#include "plugins/cadenzo/tv_BaudRateCalculator.h"
#include "addonry/tests/QtTestApplication.h"

#include <QAction>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

// Counts the translators installed in and removed from the application: each change sends it a
// LanguageChange event.
class LanguageChanges : public QObject {
public:
    // A filter on the application object sees the events of every object in the main thread, so
    // eventFilter() must compare the receiver; otherwise widgets passing the same event on would
    // be counted too.
    LanguageChanges() { qApp->installEventFilter(this); }
    ~LanguageChanges() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == qApp && event->type() == QEvent::LanguageChange)
            ++count;
        // False lets the event go on to its receiver; the filter only counts.
        return false;
    }
};

const QString kEnglishBRP = "Bit Rate Prescaler.\nValid range is 0-1023.";
const QString kGermanBRP = QString::fromUtf8("Bit Rate Prescaler.\nG\u00fcltige Werte sind 0-1023.");

// The factory with a widget of one of its models; English again after each test.
class Languages : public ::testing::Test {
protected:
    BaudRateCalculatorFactory& factory = BaudRateCalculatorFactory::instance();
    DynamicTranslator& translator = DynamicTranslator::instance();
    QWidget host;
    iCadenzo::CadenzoIF* model = factory.create(&host);
    QWidget* widget = model->createWidget(&host);
    // Both spies start after the widget exists, so signals sent while it was being made are not in
    // their counts.
    QSignalSpy changed{&factory, &BaudRateCalculatorFactory::signalLanguageChanged};
    QSignalSpy newLanguage{&translator, &DynamicTranslator::sigNewLanguage};

    // Runs also after a failed assertion, so the next test still starts in English.
    void TearDown() override { translator.setLanguage("en"); }
    QString brpToolTip() const { return widget->findChild<QSpinBox*>("spinBox_BRP")->toolTip(); }
};

TEST_F(Languages, EnglishToolTipsFromTheFirstWidgetOn)
{
    EXPECT_EQ(translator.language(), "en");
    EXPECT_EQ(brpToolTip(), kEnglishBRP);
    EXPECT_EQ(widget->findChild<QTreeView*>("treeView_RegisterList")->toolTip(),
              "List of possible configurations that match the given baudrate.\nBRP  = Baudrateprescaler\nTSeg1 = "
              "Timesegement 1\nTSeg2 = Timesegement 2\nSP = Samplepoint");
    EXPECT_EQ(widget->findChild<QSpinBox*>("spinBox_SamplePoint")->toolTip(),
              "Sampeloint of the current configuration.");
}

TEST_F(Languages, GermanIsInstalledOnceAndAnnouncedEachTime)
{
    LanguageChanges changes;
    EXPECT_EQ(factory.setLanguage("de"), 1);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), "de");
    EXPECT_EQ(brpToolTip(), kGermanBRP);
    // Only a lower bound is checked, since taking out one translator and putting in another can
    // each send an event. The exact number is kept for comparison with the second call.
    const int installed = changes.count;
    EXPECT_GE(installed, 1);
    // Asking for the current language again is announced a second time by the factory, but no
    // translator is exchanged: the event count stays, and the translator's own signal has come
    // only once.
    EXPECT_EQ(factory.setLanguage("de"), 1);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(changes.count, installed);
    EXPECT_EQ(newLanguage.count(), 1);
}

TEST_F(Languages, LanguageWithoutFilesFallsBackToEnglishSilently)
{
    ASSERT_EQ(factory.setLanguage("de"), 1);
    // The spies have recorded the switch to German; clearing them leaves only what the fallback
    // sends.
    changed.clear();
    newLanguage.clear();
    // 0 reports that the language asked for was not available, although the translator did switch
    // to English. The factory stays silent, so the German tooltip below remains.
    EXPECT_EQ(factory.setLanguage("fr"), 0);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(translator.language(), "en");
    ASSERT_EQ(newLanguage.count(), 1);
    EXPECT_EQ(newLanguage.at(0).at(0).toString(), "en");
    // The widget keeps its texts until it is told; English is what it finds then.
    EXPECT_EQ(brpToolTip(), kGermanBRP);
    // Calls the slot by its name, which needs no declaration of the widget's class. In the same
    // thread the call is direct, so the tooltip can be read on the next line.
    QMetaObject::invokeMethod(widget, "retranslate");
    EXPECT_EQ(brpToolTip(), kEnglishBRP);
}

TEST_F(Languages, MissingFileIsNotRecorded)
{
    EXPECT_EQ(translator.addTranslation("fr", "/nonexistent/fr.qm"), -1);
    // Had the failed file been recorded, French would now count as a known language and the result
    // would be 1.
    EXPECT_EQ(factory.setLanguage("fr"), 0);
    EXPECT_EQ(translator.language(), "en");
}

TEST_F(Languages, FilesOfOneLanguageAreInstalledInTheOrderAdded)
{
    // A second German file whose text differs: the translator installed last is asked first.
    const QString second = QString(::testing::TempDir().c_str()) + "/cadenzo_de_second.qm";
    // QFile::copy does not overwrite, so a file left by an earlier run would make the next line
    // fail.
    QFile::remove(second);
    ASSERT_TRUE(QFile::copy(":/BaudRateCalculator/translations/en.qm", second));
    // The file holds the English texts but is registered as German. An English tooltip after
    // switching to German therefore proves that this file was installed after the built-in one.
    ASSERT_EQ(translator.addTranslation("de", second), 0);
    ASSERT_EQ(factory.setLanguage("de"), 1);
    EXPECT_EQ(brpToolTip(), kEnglishBRP);
}

TEST_F(Languages, MenuOffersBothLanguagesWithTheirFlags)
{
    std::unique_ptr<QMenu> menu(translator.languageMenu());
    ASSERT_NE(menu, nullptr);
    // While the menu lives, a second call returns the same object, so only this one pointer may
    // own it.
    EXPECT_EQ(translator.languageMenu(), menu.get());
    EXPECT_EQ(menu->title(), "language");
    // QIcon has no comparison, so icons are compared by their rendered pixels at one common size.
    const auto pixels = [](const QIcon& icon) { return icon.pixmap(48, 48).toImage(); };
    const QIcon english(":/DynamicTranslator/Flags/en");
    const QIcon german(":/DynamicTranslator/Flags/de");
    EXPECT_EQ(pixels(menu->icon()), pixels(english));
    auto* deutsch = menu->findChild<QAction*>("actionSetDeutsch");
    ASSERT_NE(deutsch, nullptr);
    EXPECT_EQ(deutsch->text(), "Deutsch");
    EXPECT_EQ(deutsch->property("language").toString(), "de");
    ASSERT_NE(menu->findChild<QAction*>("actionSetEnglish"), nullptr);
    // Triggering the action switches the translator, and the menu's icon follows to the new flag.
    deutsch->trigger();
    EXPECT_EQ(translator.language(), "de");
    EXPECT_EQ(pixels(menu->icon()), pixels(german));
    EXPECT_EQ(brpToolTip(), kEnglishBRP); // the translator alone does not tell the widgets
    menu.reset();
    translator.setLanguage("en"); // a menu its host deleted is not touched
}

TEST(Resources, TranslationsAndFlagsAreCompiledIn)
{
    for (const char* path : {":/BaudRateCalculator/translations/de.qm", ":/BaudRateCalculator/translations/en.qm"})
        EXPECT_TRUE(QFile::exists(path)) << path;
    DynamicTranslator::instance();
    for (const char* path : {":/DynamicTranslator/Flags/de", ":/DynamicTranslator/Flags/en"}) {
        const QImage flag(path);
        // A path that cannot be loaded gives a null image of size 0 x 0, so this check also
        // catches a missing flag.
        EXPECT_EQ(flag.size(), QSize(48, 48)) << path;
        EXPECT_TRUE(flag.hasAlphaChannel()) << path;
    }
}

} // namespace
