// Configuration files are the user's to edit and to copy between machines: any bytes must load
// without harm, search directories come only from the root's list, and whatever a load leaves is
// saved in a form that loads back to the same state.
#include "addonry/Addonry.h"
#include "appservices/Configuration.h"
#include "interfaces/iSerialize.h"

#include <QApplication>
#include <QDir>
#include <QDomElement>
#include <QFile>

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
    void save(QDomNode& node) override
    {
        QDomElement element = node.toElement();
        element.setAttribute("v", attribute);
        element.appendChild(node.ownerDocument().createTextNode(text));
    }
    void load(QDomNode& node) override
    {
        attribute = node.toElement().attribute("v");
        text = node.toElement().text();
    }
    QString attribute;
    QString text;
};

struct State {
    QStringList paths;
    QString style;
    QString firstAttribute, firstText, secondAttribute, secondText;
};

Section first;
Section second;

State capture()
{
    State state;
    for (const QDir& dir : Addonry::getInstance()->getPathList())
        state.paths << dir.path();
    state.style = Addonry::getInstance()->getStyle();
    state.firstAttribute = first.attribute;
    state.firstText = first.text;
    state.secondAttribute = second.attribute;
    state.secondText = second.text;
    return state;
}

bool operator==(const State& a, const State& b)
{
    return a.paths == b.paths && a.style == b.style && a.firstAttribute == b.firstAttribute &&
           a.firstText == b.firstText && a.secondAttribute == b.secondAttribute && a.secondText == b.secondText;
}

Configuration* setUp()
{
    static std::string home = [] {
        char pattern[] = "/tmp/fuzz_config_file.XXXXXX";
        const char* made = ::mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "fuzz_config_file";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
    // The style manager searches for style plug-ins once, when first used: in an empty folder.
    QDir().mkpath(QString::fromStdString(home) + "/no-plugins");
    Addonry::getInstance()->setPluginPath({QDir(QString::fromStdString(home) + "/no-plugins")});
    Addonry::getInstance()->getStyle();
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
    config->load("default");
    const State loaded = capture();
    for (const QString& path : loaded.paths)
        Check(!path.contains("smuggled")); // the seeds hide such paths inside sections

    const QString copy = QFileInfo(config->getFilePath()).absolutePath() + "/copy.cfg";
    Check(config->save(copy) == copy);
    Check(config->readFile(copy) == copy);
    Check(config->save("default") == config->getFilePath());
    Check(config->load("default") == config->getFilePath());
    Check(capture() == loaded);
    return 0;
}
