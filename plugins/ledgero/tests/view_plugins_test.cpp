// The log view and the data trace as the analyser meets them: their export tables read as the
// loader reads them, both found and loaded through the plug-in manager, and used only through
// the interfaces and connections by signature text. The trace binds the stand-in filter plug-in.
#include "addonry/Addonry.h"
#include "addonry/Plugin.h"
#include "addonry/tests/QtTestApplication.h"
#include "interfaces/DiarexIF.h"
#include "interfaces/LedgeroIF.h"
#include "interfaces/MonitoringIF.h"
#include "packet/TarvicPacket.h"

#include <QAbstractItemView>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment, so nothing here may delete it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

struct ExportCase {
    const char* file;
    const char* interfaceName;
    // Both rows hold 0x01020000, the same version factory() requests as Exact, so a changed
    // interface version has to be changed in both places.
    unsigned int interfaceVersion;
    const char* pluginName;
    unsigned int pluginVersion;
    unsigned int revision;
    const char* description;
};

const ExportCase kPlugins[] = {
    {"Diarex.so", "DiarexInterface", 0x01020000, "NuVel Diarex", 0x01050000, 992, "basic NuVel Diarex"},
    {"Ledgero.so", "LedgeroInterface", 0x01020000, "NuVel Ledgero", 0x01030000, 2131, "basic NuVel Trace"},
};

// The cast is unchecked: Function must match the export's real signature. A name the library lacks
// comes back as null and must not be called.
template <typename Function>
Function Export(void* library, const char* name)
{
    return reinterpret_cast<Function>(::dlsym(library, name));
}

// A component that reports, as the analyser's tree and hardware objects do.
class Reporter : public QObject {
    Q_OBJECT
signals:
    // The connects below match these signatures as text, so a changed parameter type still
    // compiles and only makes connect() return false at run time.
    void logMessage(QString source, QString message, int type);
    void logMessage(QString source, QString message);
    void newPacket(TarvicPacket* pData);
};

class Analyser : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The path list belongs to the shared manager and outlives this fixture, so the old one is
        // kept here for TearDown, which GoogleTest runs even after a failed ASSERT in the test
        // body.
        saved_ = Addonry::getInstance()->getPathList();
        Addonry::getInstance()->setPluginPath({QDir(TV_PLUGIN_DIR), QDir(TV_LEDGERO_FILTER_FIXTURE_DIR)});
    }
    void TearDown() override { Addonry::getInstance()->setPluginPath(saved_); }

    // The first plug-in of an exact request, loaded for this test, as a single-service consumer
    // takes it; checked to be the one built here.
    void* factory(const char* interfaceName, const char* pluginName)
    {
        const QList<Plugin*> plugins = Addonry::getInstance()->getPlugins(interfaceName, 0x01020000, Addonry::Exact);
        // The order matters: the empty check guards first(), and load() comes last so that a
        // plug-in with another name is not loaded. Any failure gives null, which the callers
        // report together with the manager's messages.
        if (plugins.isEmpty() || plugins.first()->getPluginName() != pluginName || !plugins.first()->load(this))
            return nullptr;
        // The factory is untyped, so the caller must cast it to the factory interface that belongs
        // to the interfaceName it asked for.
        return plugins.first()->getPluginFactory();
    }

    QList<QDir> saved_;
};

// The libraries stay loaded once a factory was handed out: read with the search path the other
// tests use, so the trace's factory binds the stand-in filter whichever test runs first.
TEST_F(Analyser, ExportTablesAsTheLoaderReadsThem)
{
    using Text = const char* (*)();
    using Number = unsigned int (*)();
    for (const ExportCase& c : kPlugins) {
        SCOPED_TRACE(c.file);
        const QByteArray path = QFile::encodeName(QString(TV_PLUGIN_DIR) + "/" + c.file);
        // RTLD_NOW resolves every function reference at once, so a missing dependency fails here
        // with a dlerror() text instead of at a later call. RTLD_LOCAL keeps the library's symbols
        // from resolving references in libraries loaded afterwards.
        void* library = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << ::dlerror();
        for (const char* name : {"getIfName", "getIfVersion", "getPluginName", "getPluginVersion", "getRevision",
                                 "getCreationTime", "getDescription", "getCompiler", "getDebug", "init",
                                 "getPluginFactory"})
            EXPECT_NE(::dlsym(library, name), nullptr) << name;
        EXPECT_STREQ(Export<Text>(library, "getIfName")(), c.interfaceName);
        EXPECT_EQ(Export<Number>(library, "getIfVersion")(), c.interfaceVersion);
        EXPECT_STREQ(Export<Text>(library, "getPluginName")(), c.pluginName);
        EXPECT_EQ(Export<Number>(library, "getPluginVersion")(), c.pluginVersion);
        EXPECT_EQ(Export<Number>(library, "getRevision")(), c.revision);
        EXPECT_STREQ(Export<Text>(library, "getDescription")(), c.description);
        EXPECT_STREQ(Export<Text>(library, "getCompiler")(), "win32-gcc");
        EXPECT_FALSE(Export<bool (*)()>(library, "getDebug")());
        EXPECT_EQ(Export<int (*)()>(library, "init")(), 1);
        // As "Jun 30 2011 09:12:13".
        const QString created = QString::fromLatin1(Export<Text>(library, "getCreationTime")());
        // Checks the shape only, over the whole string. The day is two characters wide and padded
        // with a space: "Jul  4 2011 09:12:13" matches, "Jul 04 2011 09:12:13" does not.
        EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern("[A-Z][a-z]{2} [ 1-3]\\d \\d{4} "
                                                                           "\\d\\d:\\d\\d:\\d\\d"))
                        .match(created)
                        .hasMatch())
            << created.toStdString();
        auto factory = Export<void* (*)()>(library, "getPluginFactory");
        EXPECT_NE(factory(), nullptr);
        // Repeated calls must return the same pointer: there is one factory per library, not a new
        // one for each caller.
        EXPECT_EQ(factory(), factory());
        // Nothing of the implementation is visible from outside.
        EXPECT_EQ(::dlsym(library, "_ZN14LedgeroFactory8instanceEv"), nullptr);
        // These mangled names are written by hand and must follow a rename of the class or a
        // changed parameter; otherwise the look-up gives null merely because the name is outdated.
        EXPECT_EQ(::dlsym(library, "_ZN6DiarexC1EP7QObject"), nullptr);
        ::dlclose(library);
    }
}

TEST_F(Analyser, LogViewListsWhatComponentsReport)
{
    auto* made = static_cast<iDiarex::DiarexFactoryIF*>(factory("DiarexInterface", "NuVel Diarex"));
    ASSERT_NE(made, nullptr) << Addonry::getInstance()->getMessages().join("\n").toStdString();
    QWidget dock;
    iDiarex::DiarexIF* log = made->create(qApp);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->parent(), qApp);
    // Goes up to QObject and back through the meta-object, which succeeds only if the test and the
    // library agree on the identity of DiarexIF.
    EXPECT_EQ(qobject_cast<iDiarex::DiarexIF*>(static_cast<QObject*>(log)), log);
    QWidget* widget = log->getWidget(&dock);
    ASSERT_NE(widget, nullptr);

    Reporter tree;
    ASSERT_TRUE(QObject::connect(&tree, SIGNAL(logMessage(QString,QString,int)), log,
                                 SLOT(logMessage(QString,QString,int))));
    ASSERT_TRUE(QObject::connect(&tree, SIGNAL(logMessage(QString,QString)), log,
                                 SLOT(logMessage(QString,QString))));
    emit tree.logMessage("HardwareList", "card opened", 1);
    emit tree.logMessage("HardwareList", "card lost", 3);
    emit tree.logMessage("HardwareList", "two arguments");
    EXPECT_EQ(log->rowCount(), 3);
    // Type 1 and the message without a type both count as Info, giving 2; type 3 is the single
    // Error. Together they make the 3 rows.
    EXPECT_EQ(widget->findChild<QPushButton*>("pushButton_Info")->text(), "Info [2]");
    EXPECT_EQ(widget->findChild<QPushButton*>("pushButton_Error")->text(), "Error [1]");
    EXPECT_EQ(widget->findChild<QAbstractItemView*>("treeView")->model()->rowCount(), 3);

    QDomDocument document;
    document.setContent(QString("<DiarexConfig/>"));
    QDomElement section = document.documentElement();
    // QDomElement is a handle to shared data, so what save() adds through its argument can be read
    // from section afterwards.
    log->save(section);
    EXPECT_EQ(section.firstChildElement().tagName(), "Timestamp");
    // The log was created with qApp as its parent and would otherwise live on into the following
    // tests.
    delete log;
}

TEST_F(Analyser, TraceTakesPacketsFiltersAndLogs)
{
    auto* made = static_cast<iLedgero::LedgeroFactoryIF*>(factory("LedgeroInterface", "NuVel Ledgero"));
    ASSERT_NE(made, nullptr) << Addonry::getInstance()->getMessages().join("\n").toStdString();
    EXPECT_EQ(made->name(), "NuVel Ledgero");
    // The factory's own version is a separate number from the plug-in version 0x01030000 in the
    // export table.
    EXPECT_EQ(made->version(), 0x01010002u);

    QWidget dock;
    iLedgero::LedgeroIF* trace = made->create(&dock);
    ASSERT_NE(trace, nullptr);
    EXPECT_EQ(trace->getFactory(), made);
    QWidget* widget = trace->getWidget(&dock);
    dock.show(); // its tables refresh while it shows them
    // The stand-in filter plug-in was bound: the trace has a filter.
    EXPECT_TRUE(widget->findChild<QPushButton*>("pushButton_Filter")->isEnabled());

    QTemporaryDir dir;
    const QString log = dir.filePath("trace.log");
    QDomDocument document;
    // The path goes into the XML unescaped, so it must not contain an apostrophe, an ampersand or
    // a less-than sign.
    document.setContent(QString("<Trace><Logger path='%1' enabled='1'/></Trace>").arg(log));
    QDomElement node = document.documentElement();
    trace->load(node);

    Reporter hardware;
    ASSERT_TRUE(QObject::connect(&hardware, SIGNAL(newPacket(TarvicPacket*)), trace, SLOT(addPacket(TarvicPacket*))));
    // The look-up by name returns a pointer already adjusted to the MonitoringIF part of the
    // object, so the static_cast is right only while the string and the type name the same
    // interface. An unknown name gives null.
    auto* monitoring = static_cast<iData::MonitoringIF*>(trace->qt_metacast("iData::MonitoringIF"));
    ASSERT_NE(monitoring, nullptr);
    monitoring->monitoringPreStart();
    // Called by name through the meta-object; the result is false if the trace has no invokable
    // method of that name.
    ASSERT_TRUE(QMetaObject::invokeMethod(trace, "monitoringStart"));
    TarvicPacket record(nullptr);
    // Sender and receiver share a thread, so each emit returns only after addPacket has run, and
    // one record on the stack can serve all three.
    for (int i = 0; i < 3; ++i)
        emit hardware.newPacket(&record);
    monitoring->monitoringStop();
    monitoring->monitoringPostStop();
    // Three emissions of the same record end up as one row in the view, while the log file checked
    // below grows with each packet.
    EXPECT_EQ(widget->findChild<QAbstractItemView*>("treeView_Trace")->model()->rowCount(), 1);

    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Three packets give four line ends, one more than the packets sent. The file is read only
    // after monitoringPostStop().
    EXPECT_EQ(file.readAll().count('\n'), 4);

    QDomElement saved = document.createElement("Trace");
    trace->save(saved);
    // The configuration loaded above had no Filter element, so this one comes from the trace
    // itself, while the Logger path must survive the round trip unchanged.
    EXPECT_FALSE(saved.firstChildElement("Filter").isNull());
    EXPECT_EQ(saved.firstChildElement("Logger").attribute("path"), log);
}

} // namespace

#include "view_plugins_test.moc"
