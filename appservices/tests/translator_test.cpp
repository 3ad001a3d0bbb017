/*
 * Checks how switching languages changes the text Qt returns for one probe string. Each test
 * registers .qm files under a language code, switches with setLanguage, then reads greeting() to
 * see whose text wins, or counts LanguageChange events. Registrations outlive a test, so the later
 * tests use codes of their own.
 */
#include "appservices/Translator.h"

#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kFileA = TV_PROBE_QM_A;
const QString kFileB = TV_PROBE_QM_B;
const QString kFileEn = TV_PROBE_QM_EN;

QString greeting()
{
    // Qt returns the source text when no installed translator knows it, so "Greeting" here means
    // that no file answered.
    return QCoreApplication::translate("Probe", "Greeting");
}

Translator* translator()
{
    return Translator::getInstance();
}

// The application comes into being inside the first test, which checks what happens before it.
QCoreApplication* application()
{
    // QCoreApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "translator_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return app;
}

// Counts language changes: one per translator installed or removed.
class LanguageChanges : public QObject {
public:
    // Qt sends LanguageChange to the application object synchronously, so count is up to date as
    // soon as setLanguage returns.
    LanguageChanges() { application()->installEventFilter(this); }
    ~LanguageChanges() override { application()->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::LanguageChange)
            ++count;
        return false;
    }
};

// Registrations and the current language belong to the process: these steps run in this order.
TEST(TranslatorLifecycleTest, BeforeTheApplicationThenWithoutAndWithEnglishFiles)
{
    // Holds only while this test runs first: any earlier call of application() would have created
    // the instance.
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_TRUE(translator()->setLanguage("en")) << "nothing to switch yet";

    application();
    EXPECT_FALSE(translator()->setLanguage("fr")) << "no files: the English fallback";
    EXPECT_FALSE(translator()->setLanguage("fr")) << "fr never becomes current";
    EXPECT_TRUE(translator()->setLanguage("en")) << "en is current";
    EXPECT_EQ(greeting(), "Greeting");

    translator()->registerTranslation("en", kFileEn);
    EXPECT_TRUE(translator()->setLanguage("en")) << "already current";
    EXPECT_EQ(greeting(), "Greeting") << "registered files wait for the next switch";
    translator()->registerTranslation("de", kFileA);
    EXPECT_TRUE(translator()->setLanguage("de"));
    EXPECT_EQ(greeting(), "from A");
    // Falling back from de is a real switch, so the English file registered above is installed
    // now.
    EXPECT_FALSE(translator()->setLanguage("fr"));
    EXPECT_EQ(greeting(), "english");
    EXPECT_FALSE(translator()->setLanguage("DE")) << "codes compare exactly";
    EXPECT_EQ(greeting(), "english");
}

TEST(TranslatorTest, FilesOfOneLanguageInstallInRegistrationOrder)
{
    application();
    // Qt asks the translator installed last first: the file registered last decides.
    translator()->registerTranslation("order-ab", kFileA);
    translator()->registerTranslation("order-ab", kFileB);
    translator()->registerTranslation("order-ba", kFileB);
    translator()->registerTranslation("order-ba", kFileA);
    EXPECT_TRUE(translator()->setLanguage("order-ab"));
    EXPECT_EQ(greeting(), "from B");
    EXPECT_TRUE(translator()->setLanguage("order-ba"));
    EXPECT_EQ(greeting(), "from A");
}

TEST(TranslatorTest, CurrentLanguageAgainKeepsItsTranslators)
{
    application();
    translator()->registerTranslation("again", kFileA);
    ASSERT_TRUE(translator()->setLanguage("again"));
    // Reinstalling would show: one translator removed and two installed would make the count 3 and
    // the greeting "from B".
    translator()->registerTranslation("again", kFileB);
    LanguageChanges changes;
    EXPECT_TRUE(translator()->setLanguage("again"));
    EXPECT_EQ(changes.count, 0);
    EXPECT_EQ(greeting(), "from A");
}

TEST(TranslatorTest, PairRegisteredTwiceInstallsTwice)
{
    application();
    translator()->registerTranslation("single", kFileA);
    translator()->registerTranslation("double", kFileB);
    translator()->registerTranslation("double", kFileB);
    // Leaves exactly one translator installed, whatever language was current before, so the count
    // below has a known start.
    ASSERT_TRUE(translator()->setLanguage("single"));
    LanguageChanges changes;
    EXPECT_TRUE(translator()->setLanguage("double"));
    EXPECT_EQ(changes.count, 1 + 2) << "one removed, two installed";
    EXPECT_EQ(greeting(), "from B");
    changes.count = 0;
    // The way back removes both copies of B and installs A once: three events.
    EXPECT_TRUE(translator()->setLanguage("single"));
    EXPECT_EQ(changes.count, 2 + 1);
}

TEST(TranslatorTest, MissingFileInstallsAnEmptyTranslator)
{
    application();
    translator()->registerTranslation("missing", "/nonexistent/file.qm");
    EXPECT_TRUE(translator()->setLanguage("missing"));
    // The switch succeeds although nothing could be loaded, and the lookup falls through to the
    // source text.
    EXPECT_EQ(greeting(), "Greeting");
}

} // namespace
