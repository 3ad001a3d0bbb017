#include "appservices/Configuration.h"

#include "addonry/Addonry.h"
#include "interfaces/iSerialize.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileDevice>
#include <QFileDialog>
#include <QFileInfo>
#include <QTextStream>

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

} // namespace

Configuration* Configuration::Instance()
{
    static Configuration configuration;
    return &configuration;
}

Configuration::Configuration() = default;
Configuration::~Configuration() = default;

void Configuration::setConfigName(QString name)
{
    name_ = name;
    document_ = std::make_unique<QDomDocument>(name);
}

QString Configuration::getConfigName()
{
    return QString("%1_config_file").arg(name_);
}

QString Configuration::getFilePath()
{
    return QString("%1/%2.cfg").arg(configFolder(), name_);
}

bool Configuration::getCfgFileExisted()
{
    return cfgFileExisted_;
}

void Configuration::setFileChooser(FileChooser chooser)
{
    chooser_ = std::move(chooser);
}

QString Configuration::choose(const QString& path, const QString& caption, bool save)
{
    if (path == kDefault)
        return getFilePath();
    if (!path.isEmpty())
        return path;
    if (chooser_)
        return chooser_(caption, save);
    return save ? QFileDialog::getSaveFileName(nullptr, caption) : QFileDialog::getOpenFileName(nullptr, caption);
}

QString Configuration::readFile(QString path)
{
    path = choose(path, QObject::tr("Open configuration"), false);
    if (path.isEmpty())
        return {};
    if (!document_)
        document_ = std::make_unique<QDomDocument>(name_);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        document_->clear();
        return {};
    }
    cfgFileExisted_ = true;
    const bool parsed = static_cast<bool>(document_->setContent(&file));
    file.close();
    return parsed ? path : QString();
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
    const QDomElement root = document_->documentElement();
    for (QDomNode child = root.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (!child.isElement())
            continue;
        const auto section = sections_.find(child.nodeName());
        if (section != sections_.end())
            section->second->load(child);
    }
    return read;
}

// Only the root's own list: a "PluginPath" inside a section names no search directory.
void Configuration::loadPluginPathes()
{
    QList<QDir> paths;
    if (document_) {
        const QDomElement list = document_->documentElement().firstChildElement("PluginPathList");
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
    if (document_) {
        const QDomNodeList styles = document_->elementsByTagName("ApplicationStyle");
        if (!styles.isEmpty())
            style = styles.at(styles.size() - 1).toElement().text();
    }
    Addonry::getInstance()->setStyle(style);
}

QString Configuration::save(QString path)
{
    const bool isDefault = path == kDefault;
    path = choose(path, QObject::tr("Save configuration"), true);
    if (path.isEmpty())
        return {};
    if (isDefault && QDir().mkpath(configFolder()))
        QFile::setPermissions(configFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return {};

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
    for (const auto& [key, section] : sections_) {
        QDomNode node = root.appendChild(document.createElement(key));
        section->save(node);
    }

    QTextStream stream(&file);
    stream.setEncoding(QStringConverter::Utf8);
    document.save(stream, 1);
    file.close();
    return path;
}

void Configuration::registerSerializeIf(QString key, iSerialize* section)
{
    sections_.emplace(key, section);
}

void Configuration::unregisterSerializeIf(QString key, iSerialize* section)
{
    const auto registered = sections_.find(key);
    if (registered != sections_.end() && registered->second == section)
        sections_.erase(registered);
}
