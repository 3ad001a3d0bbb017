#include "apps/renovo/Scoutar.h"

#include "addonry/Addonry.h"
#include "addonry/Plugin.h"
#include "addonry/version/VersionNumber.h"
#include "appservices/Configuration.h"
#include "apps/renovo/License.h"
#include "apps/renovo/Renovo.h"
#include "interfaces/DiarexIF.h"

#include <QCoreApplication>
#include <QDomElement>
#include <QTimer>

namespace {

const QString kSource = QStringLiteral("Renovo");
const QString kSection = QStringLiteral("Renovo");
const char* const kInterface = "RenovoHardware";
constexpr unsigned int kInterfaceVersion = 0x01020000;
constexpr int kFirstRefreshMs = 50;

// The application properties the update plug-ins share, and the section's elements that hold them.
const char* const kFirmwareFile = "Firmwarefile";
const char* const kIpAddress = "IpAddress";
const char* const kDevelopermode = "Developermode";

QObject* application()
{
    return QCoreApplication::instance();
}

} // namespace

Scoutar::Scoutar(QObject* parent)
    : QAbstractListModel(parent)
{
    // Devices reach their pages' callers through the meta-object with this result.
    qRegisterMetaType<firmwareReturn>();
    Configuration::Instance()->registerSerializeIf(kSection, this);
    Configuration::Instance()->load("default");
    if (iDiarex::DiarexIF* log = Renovo::logObject())
        connect(this, &Scoutar::logMessage, log, &iDiarex::DiarexIF::logMessage);
    loadPlugins();
    QTimer::singleShot(kFirstRefreshMs, this, &Scoutar::update);
}

// The devices go with the list; the plug-ins' roots stay with their plug-ins.
Scoutar::~Scoutar()
{
    Configuration::Instance()->unregisterSerializeIf(kSection, this);
    qDeleteAll(hardware_);
}

void Scoutar::loadPlugins()
{
    emit logMessage(kSource, QStringLiteral("Loading Hardware Plugins"));
    plugins_.clear();
    iDiarex::DiarexIF* log = Renovo::logObject();
    const QList<Plugin*> found = Addonry::getInstance()->getPlugins(kInterface, kInterfaceVersion, Addonry::Exact);
    for (Plugin* plugin : found) {
        if (!plugin->load(this))
            continue;
        auto* root = static_cast<iUpdaterHardware::BrowserPluginIF*>(plugin->getPluginFactory());
        if (!root)
            continue;
        emit logMessage(kSource, QString("Loading Hardware Plugin '%1 (%2)'")
                                     .arg(plugin->getPluginName(),
                                          VersionNumber::toString(plugin->getPluginVersion(), VersionNumber::Dotted)));
        if (log)
            connect(root, &iUpdaterHardware::BrowserPluginIF::logMessage, log, &iDiarex::DiarexIF::logMessage);
        // A root that cannot work stays and answers every refresh with no devices.
        root->init();
        plugins_.append(root);
    }
    if (plugins_.isEmpty())
        emit logMessage(kSource, QStringLiteral("No hardware plugins found!"), 3);
}

void Scoutar::clear()
{
    beginResetModel();
    qDeleteAll(hardware_);
    hardware_.clear();
    endResetModel();
    emitLayoutChanged();
}

// Views learn of the rows by the model reset; the layout change follows for those that listen to
// it alone, announced as a pair as item models must.
void Scoutar::emitLayoutChanged()
{
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

void Scoutar::update()
{
    clear();
    iDiarex::DiarexIF* log = Renovo::logObject();
    beginResetModel();
    for (iUpdaterHardware::BrowserPluginIF* root : plugins_) {
        const QList<BrowserHardwareIF*> devices = root->getHardwareList(nullptr);
        for (BrowserHardwareIF* hw : devices) {
            if (log)
                connect(hw, &BrowserHardwareIF::logMessage, log, &iDiarex::DiarexIF::logMessage);
            hardware_.append(hw);
        }
    }
    endResetModel();
    emit logMessage(kSource, QString("%1 hardware found").arg(hardware_.size()));
    emitLayoutChanged();
    selectRow(0);
}

void Scoutar::selectRow(int row)
{
    selected_ = hardwareAt(row);
    emit hardwareSelected(selected_);
}

int Scoutar::indexOf(BrowserHardwareIF* hw) const
{
    const qsizetype row = hardware_.indexOf(hw);
    return static_cast<int>(row < 0 ? hardware_.size() : row);
}

BrowserHardwareIF* Scoutar::hardwareAt(int row) const
{
    return row >= 0 && row < hardware_.size() ? hardware_.at(row) : nullptr;
}

int Scoutar::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(hardware_.size());
}

int Scoutar::columnCount(const QModelIndex& /*parent*/) const
{
    return 2;
}

QVariant Scoutar::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= hardware_.size())
        return {};
    BrowserHardwareIF* hw = hardware_.at(index.row());
    switch (index.column()) {
    case 0: return hw->getHardwareName();
    case 1: return hw->getFirmwareVersion();
    default: return {};
    }
}

// Display text only: a view takes a text answered for the size hint role as its size and shows
// no heading at all.
QVariant Scoutar::headerData(int section, Qt::Orientation /*orientation*/, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    return QString("Row %1").arg(section);
}

// The root of a flat list is no item: it has no flags.
Qt::ItemFlags Scoutar::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return QAbstractListModel::flags(index);
}

void Scoutar::save(QDomNode& section)
{
    QDomDocument document = section.ownerDocument();
    QObject* app = application();

    QDomNode log = section.appendChild(document.createElement("DiarexConfig"));
    if (iDiarex::DiarexIF* logObject = Renovo::logObject())
        logObject->save(log);

    QDomElement firmware = document.createElement("FirmwareFile");
    firmware.setAttribute("path", app->property(kFirmwareFile).toString());
    section.appendChild(firmware);

    QDomElement address = document.createElement("IpAddress");
    address.setAttribute("ip", app->property(kIpAddress).toString());
    section.appendChild(address);

    if (app->property(kDevelopermode).toInt() == 1) {
        QDomElement developer = document.createElement("Developermode");
        developer.setAttribute("dev", "1");
        section.appendChild(developer);
    }

    // The one record of an agreement to the terms of use.
    if (License::getInstance()->getAccepted())
        section.appendChild(document.createElement("LicenseShowed"));
}

void Scoutar::load(const QDomNode& section)
{
    QObject* app = application();
    iDiarex::DiarexIF* log = Renovo::logObject();
    bool askForTerms = true;
    for (QDomNode child = section.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (!child.isElement())
            continue;
        const QDomElement element = child.toElement();
        const QString tag = element.tagName();
        if (log && tag == "DiarexConfig") {
            log->load(child);
        } else if (tag == "FirmwareFile") {
            app->setProperty(kFirmwareFile, element.attribute("path"));
        } else if (tag == "IpAddress") {
            app->setProperty(kIpAddress, element.attribute("ip"));
        } else if (tag == "Developermode") {
            // The element alone switches developer mode on, whatever its attribute says.
            app->setProperty(kDevelopermode, 1);
        } else if (tag == "LicenseShowed") {
            License::getInstance()->setAccepted(true);
            askForTerms = false;
        }
    }
    if (askForTerms)
        License::getInstance()->showDialog(nullptr, QString());
}
