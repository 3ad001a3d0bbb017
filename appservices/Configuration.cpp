#include "appservices/Configuration.h"

#include "addonry/Addonry.h"
#include "appservices/AppServicesLogging.h"
#include "interfaces/iSerialize.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileDevice>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <map>

namespace {

const QString kDefault = QStringLiteral("default");

// $XDG_CONFIG_HOME/tarvic, or ~/.config/tarvic when the variable is unset or not absolute.
QString configFolder()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + "/.config";
    return base + "/tarvic";
}

// Writes all the bytes or reports why not. A file is replaced only once its successor is written
// whole, so a full disk keeps the old one. What is no regular file (a device, a pipe) cannot be
// replaced: it is written in place, each write checked.
bool writeWhole(const QString& path, const QByteArray& bytes, QString& error)
{
    const QFileInfo target(path);
    if (target.exists() && !target.isFile()) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()
            || !file.flush()) {
            error = file.errorString();
            return false;
        }
        return true;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return false;
    }
    // commit() looks only at errors of the writes it saw, not at those of the final flush: a write
    // cut short by a full disk is caught here, before the old file is replaced.
    errno = 0;
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        // A write cut short leaves Qt without a reason; the system's is the one to show.
        const int cause = errno;
        error = cause ? QString::fromLocal8Bit(std::strerror(cause)) : file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

} // namespace

struct Configuration::Private {
    QString name;
    std::unique_ptr<QDomDocument> document;
    bool cfgFileExisted = false;
    std::map<QString, iSerialize*> sections;
    FileChooser chooser;
    QString error;
};

Configuration* Configuration::Instance()
{
    static Configuration configuration;
    return &configuration;
}

Configuration::Configuration() : d(std::make_unique<Private>()) {}
Configuration::~Configuration() = default;

void Configuration::setConfigName(QString name)
{
    d->name = name;
    d->document = std::make_unique<QDomDocument>(name);
}

QString Configuration::getConfigName()
{
    return QString("%1_config_file").arg(d->name);
}

QString Configuration::getFilePath()
{
    return QString("%1/%2.cfg").arg(configFolder(), d->name);
}

bool Configuration::getCfgFileExisted()
{
    return d->cfgFileExisted;
}

void Configuration::setFileChooser(FileChooser chooser)
{
    d->chooser = std::move(chooser);
}

QString Configuration::choose(const QString& path, const QString& caption, bool save)
{
    if (path == kDefault)
        return getFilePath();
    if (!path.isEmpty())
        return path;
    if (d->chooser)
        return d->chooser(caption, save);
    return save ? QFileDialog::getSaveFileName(nullptr, caption) : QFileDialog::getOpenFileName(nullptr, caption);
}

QString Configuration::readFile(QString path)
{
    d->error.clear();
    path = choose(path, QObject::tr("Open configuration"), false);
    if (path.isEmpty())
        return {};
    if (!d->document)
        d->document = std::make_unique<QDomDocument>(d->name);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        d->document->clear();
        d->error = file.errorString();
        return {};
    }
    d->cfgFileExisted = true;
    QString message;
    int line = 0, column = 0;
    const bool parsed = d->document->setContent(&file, &message, &line, &column);
    file.close();
    if (!parsed) {
        d->error = QString("%1:%2:%3: %4").arg(path).arg(line).arg(column).arg(message);
        return {};
    }
    return path;
}

QString Configuration::load(QString path)
{
    const QString read = readFile(path);
    if (read.isEmpty()) {
        Addonry::getInstance()->setStyle(QString());
        return {};
    }
    if (path == kDefault) {
        loadPluginPathes();
        loadStyle();
    }
    const QDomElement root = d->document->documentElement();
    for (QDomNode child = root.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (!child.isElement())
            continue;
        const auto section = d->sections.find(child.nodeName());
        if (section != d->sections.end())
            section->second->load(child);
    }
    return read;
}

// Only the root's own list: a "PluginPath" inside a section names no search directory.
void Configuration::loadPluginPathes()
{
    QList<QDir> paths;
    if (d->document) {
        const QDomElement list = d->document->documentElement().firstChildElement("PluginPathList");
        for (QDomElement path = list.firstChildElement("PluginPath"); !path.isNull();
             path = path.nextSiblingElement("PluginPath"))
            paths.append(QDir(path.text()));
    }
    if (paths.isEmpty())
        Addonry::getInstance()->resetPathList();
    else
        Addonry::getInstance()->setPluginPath(paths);
}

void Configuration::loadStyle()
{
    QString style;
    if (d->document) {
        const QDomNodeList styles = d->document->elementsByTagName("ApplicationStyle");
        if (!styles.isEmpty())
            style = styles.at(styles.size() - 1).toElement().text();
    }
    Addonry::getInstance()->setStyle(style);
}

QString Configuration::save(QString path)
{
    d->error.clear();
    const bool isDefault = path == kDefault;
    path = choose(path, QObject::tr("Save configuration"), true);
    if (path.isEmpty())
        return {};
    if (isDefault && QDir().mkpath(configFolder()))
        QFile::setPermissions(configFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QDomDocument document(getConfigName());
    QDomElement root = document.createElement(getConfigName());
    document.appendChild(root);
    QDomElement list = document.createElement("PluginPathList");
    root.appendChild(list);
    for (const QDir& dir : Addonry::getInstance()->getPathList()) {
        QDomElement entry = document.createElement("PluginPath");
        entry.appendChild(document.createTextNode(dir.path()));
        list.appendChild(entry);
    }
    QDomElement style = document.createElement("ApplicationStyle");
    root.appendChild(style);
    QDomElement name = document.createElement("style");
    name.appendChild(document.createTextNode(Addonry::getInstance()->getStyle()));
    style.appendChild(name);
    for (const auto& [key, section] : d->sections) {
        QDomNode node = root.appendChild(document.createElement(key));
        section->save(node);
    }

    // UTF-8, one space per level.
    if (!writeWhole(path, document.toByteArray(1), d->error)) {
        qCWarning(lcAppServices) << "configuration not saved to" << path << ":" << d->error;
        return {};
    }
    return path;
}

QString Configuration::errorString() const
{
    return d->error;
}

void Configuration::registerSerializeIf(QString key, iSerialize* section)
{
    d->sections.emplace(key, section);
}

void Configuration::unregisterSerializeIf(QString key, iSerialize* section)
{
    const auto registered = d->sections.find(key);
    if (registered != d->sections.end() && registered->second == section)
        d->sections.erase(registered);
}
