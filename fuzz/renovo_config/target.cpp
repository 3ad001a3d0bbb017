// The update program's configuration file is the user's to edit: any bytes as Renovo.cfg load
// through the program's section without harm, the terms are asked for once for each section that
// records no agreement and never otherwise, and whatever a load leaves saves and loads back to the
// same state.
#include "addonry/Addonry.h"
#include "appservices/Configuration.h"
#include "apps/renovo/License.h"
#include "apps/renovo/Renovo.h"
#include "apps/renovo/Scoutar.h"
#include "apps/renovo/tests/RenovoTestSupport.h"
#include "fuzz/common/QtFuzzApplication.h"
#include "interfaces/DiarexIF.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace renovotest;

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// A log view that keeps its section's attribute and text and writes them back.
class RecordingLog : public iDiarex::DiarexIF {
public:
    int rowCount(const QModelIndex&) const override { return 0; }
    QVariant data(const QModelIndex&, int) const override { return {}; }
    QWidget* getWidget(QWidget*) override { return nullptr; }
    void save(QDomNode& node) override { settings.save(node); }
    void load(const QDomNode& node) override { settings.load(node); }
    void logMessage(QString, QString, int) override {}

    fuzz::AttributeAndText settings;
};

const char* const kProperties[] = {"Firmwarefile", "IpAddress", "Developermode"};

struct State {
    QString firmwareFile;
    QString ipAddress;
    bool developermode = false;
    bool accepted = false;
    fuzz::AttributeAndText log;

    bool operator==(const State&) const = default;
};

RecordingLog* gLog = nullptr;

State capture()
{
    return {qApp->property("Firmwarefile").toString(), qApp->property("IpAddress").toString(),
            qApp->property("Developermode").toInt() == 1, License::getInstance()->getAccepted(), gLog->settings};
}

void reset()
{
    for (const char* name : kProperties)
        qApp->setProperty(name, QVariant());
    License::getInstance()->setAccepted(false);
    gLog->settings = {};
}

// How many sections "Renovo" of the file record no agreement: each asks once. A file the
// configuration refuses to parse asks nothing.
int sectionsWithoutAgreement(const QByteArray& file)
{
    QDomDocument document;
    if (!Configuration::parse(file, document).why.isEmpty())
        return 0;
    int count = 0;
    for (QDomElement section = document.documentElement().firstChildElement("Renovo"); !section.isNull();
         section = section.nextSiblingElement("Renovo")) {
        if (section.firstChildElement("LicenseShowed").isNull())
            ++count;
    }
    return count;
}

Configuration* setUp()
{
    static QApplication* app = fuzz::startQtApplication("fuzz_renovo_config");
    Configuration* config = Configuration::Instance();
    config->setConfigName("Renovo");
    gLog = new RecordingLog;
    gLog->setParent(app);
    Renovo::setLogObject(gLog);
    static Scoutar* browser = new Scoutar;
    (void)browser;
    return config;
}

} // namespace


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Configuration* config = setUp();
    const QByteArray file(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    reset();
    {
        QDir().mkpath(QFileInfo(config->getFilePath()).absolutePath());
        QFile out(config->getFilePath());
        Check(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(file);
    }
    bool read = false;
    // The last byte picks the answer: Agree, Decline or Escape.
    const Answer answer = size == 0 ? Answer::Agree : static_cast<Answer>(data[size - 1] % 3);
    {
        TermsAnswerer answerer(answer);
        read = !config->load("default").isEmpty();
        Check(answerer.shown() == sectionsWithoutAgreement(file));
    }
    const State loaded = capture();

    // What the load left, written and read back: the agreement is recorded only when given. A
    // file that did not load was moved aside whole first.
    Check(config->save("default") == config->getFilePath());
    Check(fuzz::takeKeptCopies(config->getFilePath()) == (read ? QList<QByteArray>() : QList<QByteArray>{file}));
    reset();
    {
        TermsAnswerer answerer(Answer::Decline);
        Check(config->load("default") == config->getFilePath());
        Check(answerer.shown() == (loaded.accepted ? 0 : 1));
    }
    Check(capture() == loaded);
    return 0;
}
