#include "plugins/ledgero/Ledgero.h"

#include "interfaces/SievexIF.h"
#include "packet/PacketRun.h"
#include "plugins/ledgero/FrameModelList.h"
#include "plugins/ledgero/FrameModelStacked.h"
#include "plugins/ledgero/LedgeroFactory.h"
#include "plugins/ledgero/LogWriter.h"
#include "plugins/ledgero/TraceWidget.h"

#include <QDomElement>
#include <QMetaMethod>

#include <algorithm>
#include <new>

namespace {

const QString kVisible = QStringLiteral("visible");
const QString kSize = QStringLiteral("size");
const QString kValue = QStringLiteral("value");

// A decimal attribute of the first child element `tag` of `node`; `fallback` when the element or
// the attribute is missing, 0 for text that is no number.
int Number(const QDomNode& node, const QString& tag, const QString& attribute, const char* fallback)
{
    return node.firstChildElement(tag).attribute(attribute, QLatin1String(fallback)).toInt();
}

} // namespace

Ledgero::Ledgero(QObject* parent)
    : iLedgero::LedgeroIF(parent)
    , stacked_(new FrameModelStacked(this))
    , list_(new FrameModelList(this))
    , logger_(this)
    , filter_(LedgeroFactory::instance()->createFilter(this))
{
    if (filter_)
        connect(filter_, &iSievex::SievexIF::pause, this, &Ledgero::pause);
    // No view shows the tables until the widget is made (a host may make it only when the trace's
    // window first opens): they hold their refreshes back until then.
    stacked_->setViewShown(false);
    list_->setViewShown(false);
    // A log file that stops being written (a full disk) is told where the user looks.
    connect(&logger_, &Logger::loggingFailed, this, [this](const QString& error) {
        if (!error.isEmpty())
            emit logMessage(name_, error, 2);
    });
}

Ledgero::~Ledgero()
{
    delete list_;
    delete stacked_;
}

QWidget* Ledgero::getWidget(QWidget* parent)
{
    if (!widget_) {
        widget_ = new TraceWidget(parent);
        connect(widget_, &TraceWidget::clearData, this, &Ledgero::clear);
        connect(widget_, &TraceWidget::modelSelected, this, &Ledgero::selectModel);
        connect(widget_, &TraceWidget::pause, this, &Ledgero::pause);
        connect(widget_, &TraceWidget::showFilterDialog, this, &Ledgero::showFilterDialog);
        connect(widget_, &TraceWidget::changeUpdateRate, this, &Ledgero::setUpdateRate);
        connect(widget_, &TraceWidget::hex, this, &Ledgero::setHex);
        connect(widget_, &TraceWidget::showLogDialog, &logger_, &Logger::showDialog);
        connect(&logger_, &Logger::loggingEnabled, widget_, &TraceWidget::setLoggingEnabled);
        connect(&logger_, &Logger::loggingFailed, widget_, &TraceWidget::setLoggingError);
        // The tables refresh while the widget shows them, and catch up when it shows again.
        const auto showing = [this](bool shown) {
            stacked_->setViewShown(shown);
            list_->setViewShown(shown);
        };
        connect(widget_, &TraceWidget::shownChanged, this, showing);
        showing(widget_->isShown());
        widget_->enableFilter(filter_ != nullptr);
        // Settings loaded before the widget existed were announced to nobody.
        widget_->setLoggingEnabled(logger_.isEnabled());
        widget_->setLoggingError(logger_.errorString());
        if (loadedAny_)
            widget_->setConfig(loaded_);
    }
    widget_->setModel(selected_ == ContinuousModel ? static_cast<QAbstractItemModel*>(list_) : stacked_);
    return widget_;
}

QString Ledgero::getName()
{
    return name_;
}

void Ledgero::setName(const QString& name)
{
    name_ = name;
    emit newName(name);
}

iLedgero::LedgeroFactoryIF* Ledgero::getFactory()
{
    return LedgeroFactory::instance();
}

void Ledgero::save(QDomNode& parent)
{
    // Without a widget (its window never opened) the settings are those loaded, which the widget
    // gets when it is made.
    ledgeroconfig config = loaded_;
    if (widget_)
        config = widget_->getConfig();
    else if (config.mode.isEmpty())
        config.mode = selected_ == ContinuousModel ? QStringLiteral("Continuous") : QStringLiteral("Stacked");
    QDomDocument document = parent.ownerDocument();
    const auto append = [&](const QString& tag) { return parent.appendChild(document.createElement(tag)).toElement(); };
    for (int column = 0; column < ledgeroconfig::kColumnStates; ++column) {
        QDomElement element = append(QLatin1String(ledgeroconfig::columnNames[size_t(column)]));
        element.setAttribute(kVisible, config.columns[size_t(column)].visible ? 1 : 0);
        element.setAttribute(kSize, config.columns[size_t(column)].size);
    }
    append(QStringLiteral("AlternatingRowColor")).setAttribute(QStringLiteral("enabled"), config.alternatingRowColor ? 1 : 0);
    append(QStringLiteral("updateRate")).setAttribute(kValue, config.updateRate);
    append(QStringLiteral("hex")).setAttribute(kValue, config.hex ? 1 : 0);
    append(QStringLiteral("mode")).setAttribute(kValue, config.mode);
    if (filter_) {
        QDomNode element = append(QStringLiteral("Filter"));
        filter_->save(element);
    } else if (!keptFilter_.documentElement().isNull()) {
        parent.appendChild(document.importNode(keptFilter_.documentElement(), true));
    }
    QDomElement element = append(QStringLiteral("Logger"));
    logger_.save(element);
}

void Ledgero::load(const QDomNode& node)
{
    ledgeroconfig config;
    for (int column = 0; column < ledgeroconfig::kColumnStates; ++column) {
        const QString tag = QLatin1String(ledgeroconfig::columnNames[size_t(column)]);
        config.columns[size_t(column)].visible = Number(node, tag, kVisible, "1") != 0;
        config.columns[size_t(column)].size = Number(node, tag, kSize, "0");
    }
    config.alternatingRowColor = Number(node, QStringLiteral("AlternatingRowColor"), QStringLiteral("enabled"), "1") != 0;
    config.updateRate = Number(node, QStringLiteral("updateRate"), kValue, "500");
    config.hex = Number(node, QStringLiteral("hex"), kValue, "1") != 0;
    config.mode = node.firstChildElement(QStringLiteral("mode")).attribute(kValue);
    loaded_ = config;
    loadedAny_ = true;
    if (widget_)
        widget_->setConfig(config);

    // What is kept stands for this load's section only, as the filter would read it.
    keptFilter_.clear();
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (!child.isElement())
            continue;
        QDomElement element = child.toElement();
        if (element.tagName() == QLatin1String("Filter")) {
            if (filter_) {
                filter_->load(child);
            } else {
                // The filter plug-in may be back at the next start: its rules wait for it.
                keptFilter_.clear();
                keptFilter_.appendChild(keptFilter_.importNode(child, true));
            }
        } else if (element.tagName() == QLatin1String("Logger")) {
            logger_.load(element);
        }
    }
}

void Ledgero::addPacket(TarvicPacket* pPacket)
{
    if (!monitoring_)
        return;
    try {
        // A filter at its limit pauses this trace from inside accept, then rejects the packet.
        if (filter_ && !filter_->accept(pPacket))
            return;
        list_->AddItem(pPacket);
        stacked_->AddItem(pPacket);
        logger_.write(pPacket);
    } catch (const std::bad_alloc&) {
        outOfMemory();
    }
}

void Ledgero::addPackets(const PacketRun& run)
{
    // The records a filter lets through one after another go to each table as one span.
    pendingRun_ = &run;
    pendingFirst_ = 0;
    pendingCount_ = 0;
    try {
        const int count = run.size();
        for (int i = 0; i < count && monitoring_; ++i) {
            // Nothing here changes a record: the run is handed to each trace of the card in turn.
            // A filter at its limit pauses this trace from inside accept, then rejects the record (or
            // accepts it, which is stored after the stop as addPacket stores it); the stop stores and
            // logs the span before it first.
            if (filter_ && !filter_->accept(const_cast<TarvicPacket*>(&run[i]))) {
                storePending();
                pendingFirst_ = i + 1;
                continue;
            }
            ++pendingCount_;
        }
        storePending();
    } catch (const std::bad_alloc&) {
        pendingCount_ = 0;
        outOfMemory();
    }
    pendingRun_ = nullptr;
}

void Ledgero::outOfMemory()
{
    // Nothing may leave this slot: an exception through the card's signal would end the program.
    // The trace stops taking records (its tables keep what they hold) and the user hears why.
    monitoring_ = false;
    try {
        pause(true);
        emit logMessage(name_,
                        QStringLiteral("Not enough memory for the records of '%1': it is paused, keeping the %2 "
                                       "rows it has")
                            .arg(name_)
                            .arg(list_->rowCount()),
                        3);
    } catch (const std::bad_alloc&) {
    }
}

qint64 Ledgero::measurementMemory() const
{
    bool everyRecord = filter_ == nullptr;
    if (filter_) {
        const QMetaObject* meta = filter_->metaObject();
        const QMetaMethod method = meta->method(meta->indexOfMethod(iSievex::kTakesEveryRecord));
        if (method.isValid() && method.returnMetaType() == QMetaType::fromType<bool>() && method.parameterCount() == 0)
            method.invoke(filter_, Qt::DirectConnection, Q_RETURN_ARG(bool, everyRecord));
    }
    qint64 bytes = list_->memoryToFill(!everyRecord);
    bytes += stacked_->memoryToFill(std::max<qint64>(kExpectedKeys, stacked_->keyCount()));
    if (logger_.isEnabled() && !logger_.getPath().isEmpty() && !logger_.isWriting())
        bytes += LogWriter::memoryNeeded();
    return bytes;
}

qint64 Ledgero::sharedMeasurementMemory() const
{
    return FrameModelList::sharedRunBytes();
}

void Ledgero::storePending()
{
    if (pendingCount_ == 0)
        return;
    const int first = pendingFirst_;
    const int count = pendingCount_;
    // Past the span before anything is stored: a filter that pauses the trace from inside accept
    // and still accepts that record has the span stored by the stop, and the record follows it.
    pendingFirst_ += count;
    pendingCount_ = 0;
    list_->addRun(*pendingRun_, first, count);
    stacked_->addRun(*pendingRun_, first, count);
    if (logger_.isEnabled()) {
        for (int i = first; i < first + count; ++i)
            logger_.write(const_cast<TarvicPacket*>(&(*pendingRun_)[i]));
    }
}

void Ledgero::monitoringPreStart()
{
}

void Ledgero::monitoringStart(bool reset)
{
    try {
        if (reset)
            clear();
        monitoring_ = true;
        stacked_->start();
        list_->start();
        logger_.start();
        if (filter_)
            filter_->monitoringStart();
    } catch (const std::bad_alloc&) {
        outOfMemory();
    }
}

void Ledgero::monitoringStop()
{
    storePending(); // taken before the stop
    monitoring_ = false;
    stacked_->stop();
    list_->stop();
    logger_.stop();
    if (filter_)
        filter_->monitoringStop();
}

void Ledgero::monitoringPostStop()
{
}

void Ledgero::pause(bool state)
{
    if (state)
        monitoringStop();
    else
        monitoringStart(false);
    if (widget_)
        widget_->setPause(state);
}

void Ledgero::setHex(bool state)
{
    const int base = state ? 16 : 10;
    stacked_->setBase(base);
    list_->setBase(base);
}

void Ledgero::selectModel(int index)
{
    selected_ = index;
    if (!widget_)
        return;
    if (index == StackedModel)
        widget_->setModel(stacked_);
    else if (index == ContinuousModel)
        widget_->setModel(list_);
}

void Ledgero::showFilterDialog()
{
    if (filter_)
        filter_->showDialog(widget_);
}

void Ledgero::clear()
{
    stacked_->clear();
    list_->clear();
}

void Ledgero::setUpdateRate(int rate)
{
    stacked_->setInterval(rate);
    list_->setInterval(rate);
}
