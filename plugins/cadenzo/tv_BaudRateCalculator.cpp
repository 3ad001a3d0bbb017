/*
 * Keeps one CAN bit-timing configuration consistent (registers, bus rate and sample point) and
 * serves the candidate table for that rate as a Qt item model. Control runs two ways: the register
 * setters and setConfig() derive rate and sample point from the registers, while setBaudRate() and
 * setSamplePoint() rebuild the table and then adopt its closest row. Both ways pass through
 * buildCandidateTable(), which may replace the rate, and end with updated(). A rejected value
 * changes nothing.
 */
#include "plugins/cadenzo/tv_BaudRateCalculator.h"

#include "plugins/cadenzo/BaudRateCalculatorFactory.h"
#include "plugins/cadenzo/CadenzoWidget.h"
#include "plugins/cadenzo/CandidateSearch.h"

#include <QString>

namespace {

constexpr int kSetOk = 0;
constexpr int kSetOutOfRange = 2;

// Range tests take the argument as unsigned, so a negative value is out of range.
bool inRange(int value, unsigned low, unsigned high)
{
    const auto v = static_cast<unsigned>(value);
    return v >= low && v <= high;
}

} // namespace

tv_BaudRateCalculator::tv_BaudRateCalculator(QObject* parent)
    : iCadenzo::CadenzoIF(parent)
{
    // These registers give 16 quanta per bit at half the 16 MHz clock: 500000 bit/s, sampled at 75
    // %.
    current_.brp = 1;
    current_.tseg1 = 10;
    current_.tseg2 = 3;
    current_.sjw = 3;
    calculateFromRegisters();
}

QWidget* tv_BaudRateCalculator::createWidget(QWidget* parent)
{
    auto* widget = new CadenzoWidget(this, parent);
    // signalBaudRateFixed() fires only on a change, so a widget made later has to be told the
    // present state.
    widget->setBaudRateFixed(fixed_);
    connect(&BaudRateCalculatorFactory::instance(), &BaudRateCalculatorFactory::signalLanguageChanged, widget,
            &CadenzoWidget::retranslate);
    return widget;
}

int tv_BaudRateCalculator::setRegister(uint16_t TimingRegister::*field, int value, unsigned low, unsigned high)
{
    // Tested before the range, so writing the present value back succeeds without a signal. A slot
    // that does this on updated() stops here instead of looping.
    if (value == current_.*field)
        return kSetOk;
    if (!inRange(value, low, high))
        return kSetOutOfRange;
    current_.*field = static_cast<uint16_t>(value);
    calculateFromRegisters();
    emit updated();
    return kSetOk;
}

int tv_BaudRateCalculator::setSJW(int SJW)
{
    return setRegister(&TimingRegister::sjw, SJW, 0, 3);
}

int tv_BaudRateCalculator::setBRP(int BRP)
{
    return setRegister(&TimingRegister::brp, BRP, 0, 1023);
}

int tv_BaudRateCalculator::setTSeg1(int TSeg1)
{
    return setRegister(&TimingRegister::tseg1, TSeg1, 1, 15);
}

int tv_BaudRateCalculator::setTSeg2(int TSeg2)
{
    return setRegister(&TimingRegister::tseg2, TSeg2, 0, 7);
}

int tv_BaudRateCalculator::setSamplePoint(int SamplePoint)
{
    if (SamplePoint == current_.samplePoint)
        return kSetOk;
    if (!inRange(SamplePoint, 0, 100))
        return kSetOutOfRange;
    // The request is only the target for findBestCandidate(); the chosen row's own sample point
    // replaces it, so asking for 80 may end at 75.
    current_.samplePoint = static_cast<uint8_t>(SamplePoint);
    buildCandidateTable();
    current_ = findBestCandidate();
    emit updated();
    return kSetOk;
}

int tv_BaudRateCalculator::setBaudRate(int BaudRate)
{
    // The limits are what the registers can reach: 16000000 / (1 * 4) = 4000000 and 16000000 /
    // (1024 * 25) = 625.
    if (!inRange(BaudRate, kMinBaudRate, kMaxBaudRate))
        return kSetOutOfRange;
    // The sample point held so far stays the target, so the new rate keeps it as nearly as its
    // rows allow.
    current_.baudRate = BaudRate;
    buildCandidateTable();
    current_ = findBestCandidate();
    emit updated();
    return kSetOk;
}

int tv_BaudRateCalculator::setConfig(TimingRegister cfg)
{
    // Every field is checked before the first is written, so a rejected configuration leaves no
    // mixture. The rate and sample point in cfg are ignored and derived anew.
    if (cfg.brp > 1023 || cfg.tseg1 < 1 || cfg.tseg1 > 15 || cfg.tseg2 > 7 || cfg.sjw > 3)
        return kSetOutOfRange;
    current_.brp = cfg.brp;
    current_.tseg1 = cfg.tseg1;
    current_.tseg2 = cfg.tseg2;
    current_.sjw = cfg.sjw;
    current_.reserved8 = cfg.reserved8;
    calculateFromRegisters();
    emit updated();
    return kSetOk;
}

void tv_BaudRateCalculator::setBaudRateFixed(bool fixed)
{
    if (fixed == fixed_)
        return;
    fixed_ = fixed;
    emit signalBaudRateFixed(fixed);
}

void tv_BaudRateCalculator::emitUpdate()
{
    emit updated();
}

void tv_BaudRateCalculator::update()
{
    // Qt's views expect the announcement before the change, even of a layout that stays.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

void tv_BaudRateCalculator::selectConfig(const QModelIndex& index)
{
    selectConfig(index.row());
}

void tv_BaudRateCalculator::selectConfig(int index)
{
    // An invalid model index arrives here as row -1 and is ignored.
    if (index < 0 || static_cast<size_t>(index) >= table_.size())
        return;
    // The table is not rebuilt, so the rows keep their order under the view's selection.
    current_ = table_[static_cast<size_t>(index)];
    emit updated();
}

void tv_BaudRateCalculator::retranslate()
{
}

void tv_BaudRateCalculator::calculateFromRegisters()
{
    // The registers hold segment lengths less one, and the sync segment adds one quantum: 10 + 3 +
    // 3 = 16.
    const int32_t quanta = current_.tseg1 + current_.tseg2 + 3;
    current_.baudRate = static_cast<int32_t>(kClockHz) / ((current_.brp + 1) * quanta);
    // The sample falls after tseg1 + 2 quanta: (100 * 10 + 200) / 16 = 75. The division truncates.
    current_.samplePoint = static_cast<uint8_t>((100 * current_.tseg1 + 200) / quanta);
    buildCandidateTable();
    emit updated();
}

void tv_BaudRateCalculator::buildCandidateTable()
{
    // The row count changes, so views hear of the rebuild as a reset.
    beginResetModel();
    table_.clear();
    CandidateSearch::Result found = CandidateSearch::run(current_.baudRate, table_);
    // The search may settle on another rate than the one asked for; taking it over keeps current_
    // in step with the rows.
    current_.baudRate = found.baudRate;
    probes_ = found.probes;
    endResetModel();
}

TimingRegister tv_BaudRateCalculator::findBestCandidate() const
{
    const TimingRegister* best = nullptr;
    unsigned bestDistance = 10'000;
    for (const TimingRegister& entry : table_) {
        // A distance of 0 does not end the loop: the current registers may sit in a later row, and
        // they win over an earlier row with the same sample point.
        if (entry.brp == current_.brp && entry.tseg1 == current_.tseg1 && entry.tseg2 == current_.tseg2
            && entry.samplePoint == current_.samplePoint) {
            return current_; // its sjw and reserved fields stay
        }
        const int d = int{entry.samplePoint} - int{current_.samplePoint};
        const auto distance = static_cast<unsigned>(d * d);
        // The strict comparison keeps the first of equally distant rows: for a target of 80, rows
        // at 75 and 85 both give 25, and the earlier one stays.
        if (distance < bestDistance) {
            best = &entry;
            bestDistance = distance;
        }
    }
    return best ? *best : current_;
}

int tv_BaudRateCalculator::rowCount(const QModelIndex& parent) const
{
    // Rows have no children: a view that asked a row for its own would find the table again.
    if (parent.isValid())
        return 0;
    return static_cast<int>(table_.size());
}

int tv_BaudRateCalculator::columnCount(const QModelIndex&) const
{
    // This count goes with the switch in data() and the names in headerData(); a new column needs
    // all three.
    return 4;
}

QVariant tv_BaudRateCalculator::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    const TimingRegister& entry = table_[static_cast<size_t>(index.row())];
    switch (index.column()) {
    case 0:
        return QString("%1").arg(entry.brp);
    case 1:
        return QString("%1").arg(entry.tseg1);
    case 2:
        return QString("%1").arg(entry.tseg2);
    default:
        return QString("%1%").arg(entry.samplePoint);
    }
}

QVariant tv_BaudRateCalculator::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* const names[] = {"BRP", "TSeg1", "TSeg2", "SP"};
    if (section >= 0 && section < 4)
        return QString(names[section]);
    return QString("Col %1").arg(section);
}

Qt::ItemFlags tv_BaudRateCalculator::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::ItemIsEnabled;
    return QAbstractListModel::flags(index);
}
