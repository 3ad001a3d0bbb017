// Configuration files are the user's to edit and to copy between machines: any bytes must load
// without harm, search directories come only from the root's list, a file that does not load is
// moved aside whole before a save replaces it, and whatever a load leaves is saved in a form that
// loads back to the same state.
#include "addonry/Addonry.h"
#include "appservices/Configuration.h"
#include "fuzz/common/QtFuzzApplication.h"
#include "interfaces/iSerialize.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Keeps the attribute and the text it read last, and writes them back.
class Section : public iSerialize {
public:
    void save(QDomNode& node) override { content.save(node); }
    void load(const QDomNode& node) override { content.load(node); }
    fuzz::AttributeAndText content;
};

struct State {
    QStringList paths;
    QString style;
    fuzz::AttributeAndText first, second;

    bool operator==(const State&) const = default;
};

Section first;
Section second;

State capture()
{
    State state;
    for (const QDir& dir : Addonry::getInstance()->getPathList())
        state.paths << dir.path();
    state.style = Addonry::getInstance()->getStyle();
    state.first = first.content;
    state.second = second.content;
    return state;
}

Configuration* setUp()
{
    fuzz::startQtApplication("fuzz_config_file");
    Configuration* config = Configuration::Instance();
    config->setConfigName("Fuzz");
    config->registerSerializeIf("first", &first);
    config->registerSerializeIf("second", &second);
    return config;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Configuration* config = setUp();
    {
        QDir().mkpath(QFileInfo(config->getFilePath()).absolutePath());
        QFile file(config->getFilePath());
        Check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    const bool read = !config->load("default").isEmpty();
    const State loaded = capture();
    for (const QString& path : loaded.paths)
        Check(!path.contains("smuggled")); // the seeds hide such paths inside sections

    const QString copy = QFileInfo(config->getFilePath()).absolutePath() + "/copy.cfg";
    Check(config->save(copy) == copy);
    Check(config->readFile(copy) == copy);
    Check(config->save("default") == config->getFilePath());
    // A file that did not load was moved aside whole before the save replaced it.
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    Check(fuzz::takeKeptCopies(config->getFilePath()) == (read ? QList<QByteArray>() : QList<QByteArray>{input}));
    Check(config->load("default") == config->getFilePath());
    Check(capture() == loaded);
    return 0;
}
