#pragma once

// The set-up the fuzz targets of the Qt programs share: a configuration home of the run's own, no
// display, one application object for the whole run, and plug-ins and styles searched only once,
// in an empty folder, so no input's search directories make the run load a library.

#include "addonry/Addonry.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <string>

// A widget's first layout makes the font library read its configuration, which it keeps until
// the process ends (the application is never destroyed): no input's leak.
extern "C" __attribute__((visibility("default"), used)) inline const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace fuzz {

// The configuration home startQtApplication made, if it made one.
inline std::string& madeHome()
{
    static std::string folder;
    return folder;
}

// Made on the first call; later calls return the same application.
inline QApplication* startQtApplication(const char* programName)
{
    static std::string home = [programName] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base == '/' ? base : "/tmp") + "/" + programName + ".XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            return std::string("/tmp");
        // The run's own folder goes when the run ends; the shared fallback above never does.
        madeHome() = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(madeHome(), ignored);
        });
        return pattern;
    }();
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static std::string name = programName;
    static char* argv[] = {name.data(), nullptr};
    static QApplication* app = new QApplication(argc, argv);
    const QString empty = QString::fromStdString(home) + "/no-plugins";
    QDir().mkpath(empty);
    Addonry::getInstance()->setPluginPath({QDir(empty)});
    Addonry::getInstance()->getStyle();
    return app;
}

// A section's content as the targets' stand-in sections keep it: the attribute "v" and the text.
struct AttributeAndText {
    QString attribute;
    QString text;

    void save(QDomNode& node) const
    {
        QDomElement element = node.toElement();
        element.setAttribute("v", attribute);
        element.appendChild(node.ownerDocument().createTextNode(text));
    }
    void load(const QDomNode& node)
    {
        attribute = node.toElement().attribute("v");
        text = node.toElement().text();
    }
    bool operator==(const AttributeAndText&) const = default;
};

// The contents of the copies a failed load of the configuration file `path` kept beside it
// ("<file>.unreadable-<date>-<time>"), removed, so a run does not fill its folder.
inline QList<QByteArray> takeKeptCopies(const QString& path)
{
    QList<QByteArray> contents;
    const QFileInfo file(path);
    const QDir folder = file.absoluteDir();
    for (const QString& name : folder.entryList({file.fileName() + ".unreadable-*"}, QDir::Files | QDir::Hidden)) {
        QFile copy(folder.filePath(name));
        contents.append(copy.open(QIODevice::ReadOnly) ? copy.readAll() : QByteArray());
        copy.remove();
    }
    return contents;
}

} // namespace fuzz
