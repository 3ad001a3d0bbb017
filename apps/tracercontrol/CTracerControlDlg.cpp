#include "apps/tracercontrol/CTracerControlDlg.h"

#include "apps/tracercontrol/CAboutDlg.h"
#include "cardapi/core/TracerSettingsBlock.h"
#include "protocol/TracerNotify.h"

#include "ui_CTracerControlDlg.h"

#include <QAction>
#include <QMessageBox>
#include <QSocketNotifier>

#include <algorithm>
#include <cstring>

namespace {

const char* const kLevelTexts[] = {"Debug", "Info", "Warn", "Error", "Fatal", "None"};

// The list position that shows a level: levels above "None" (every new tracer's "off") write nothing
// either, so they show as "None"; a level below "Debug" shows nothing.
int listPosition(int32_t level)
{
    if (level < CTracerControlDlg::Debug)
        return -1;
    return std::min(level, int32_t(CTracerControlDlg::None));
}

void setOutputKind(TracerSettingsRecord& record, const char* kind)
{
    std::memset(record.outputKind, 0, sizeof record.outputKind);
    std::strncpy(record.outputKind, kind, sizeof record.outputKind - 1);
}

} // namespace

CTracerControlDlg::CTracerControlDlg(SharedMemory& block, QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::CTracerControlDlg>()),
      block_(block),
      icon_(QStringLiteral(":/tracercontrol/tvTracerControl.xpm"))
{
    ui_->setupUi(this);
    OnInitDialog();
    listenForNotifications();
}

CTracerControlDlg::~CTracerControlDlg() = default;

int CTracerControlDlg::Run(SharedMemory& block)
{
    CTracerControlDlg dialog(block);
    if (!dialog.notificationError().isEmpty()) {
        // A window that can never be notified would only look as if it worked.
        QMessageBox::critical(nullptr, QString::fromLatin1(tvnotify::kTracerControlTitle),
                              QStringLiteral("The card API library cannot reach this window: %1.")
                                  .arg(dialog.notificationError()));
        return 1;
    }
    dialog.exec();
    return 0;
}

void CTracerControlDlg::OnInitDialog()
{
    // The library finds the window by exactly this title.
    setWindowTitle(QString::fromLatin1(tvnotify::kTracerControlTitle));
    setWindowIcon(icon_);

    // The about box is offered where a dialog's system menu would offer it.
    auto* about = new QAction(QStringLiteral("&Info über tvTracerControl..."), this);
    connect(about, &QAction::triggered, this, &CTracerControlDlg::showAboutBox);
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    for (const char* text : kLevelTexts)
        ui_->levelList->addItem(QString::fromLatin1(text));
    // The list shows the level the running processes use now; the table is only read here, and
    // nothing is written before the library's first notification or a choice.
    ui_->levelList->setCurrentIndex(None);
    {
        SharedMemoryHold hold(block_);
        if (ReadTracerTable() && !records_.empty())
            ui_->levelList->setCurrentIndex(listPosition(records_.front().level));
    }
    ui_->levelList->setEnabled(false);
    // Only a choice of the user writes; the dialog's own selection does not.
    connect(ui_->levelList, &QComboBox::activated, this, &CTracerControlDlg::OnSelchangeLevel);
}

void CTracerControlDlg::listenForNotifications()
{
    auto receiver = platform::WindowMessageReceiver::open(tvnotify::kTracerControlTitle);
    if (!receiver) {
        notificationError_ = QString::fromStdString(receiver.error().text());
        return;
    }
    receiver_ = std::move(*receiver);
    notifier_ = new QSocketNotifier(receiver_->fd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &CTracerControlDlg::takeMessages);
}

void CTracerControlDlg::takeMessages()
{
    while (receiver_) {
        auto message = receiver_->tryReceive();
        if (!message)
            return;
        if (message->message == tvnotify::WM_TVB_NOTIFY)
            OnTracerNotify(message->wParam, message->lParam);
    }
}

void CTracerControlDlg::OnTracerNotify(quint64 wParam, qint64 lParam)
{
    if (!tvnotify::isFromLibrary(lParam))
        return;
    ui_->levelList->setEnabled(tvnotify::libraryInUse(wParam));
    if (tvnotify::bringToFront(wParam)) {
        raise();
        activateWindow();
    }
    bool read = false;
    {
        // One hold from the read to the write-back: the table written back is the table just
        // read, not mixed with one that a library process publishes in between.
        SharedMemoryHold hold(block_);
        read = ReadTracerTable();
        if (read)
            ShowTracerLevel();
    }
    if (!read) {
        // The box runs an event loop inside the notifier's slot: further notifications wait in the
        // window until it is closed, so boxes never stack.
        if (notifier_)
            notifier_->setEnabled(false);
        QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("Failed to read Tracer structure"));
        if (notifier_)
            notifier_->setEnabled(true);
    }
}

bool CTracerControlDlg::ReadTracerTable()
{
    uint8_t changed = 0;
    tableRead_ = tv::ReadTracerSettings(block_, count_, records_, changed);
    return tableRead_;
}

// A process whose first synchronisation found the changed flag clear publishes its tracers at
// their defaults; once the user has chosen, they get that choice, not the first record's level.
void CTracerControlDlg::ShowTracerLevel()
{
    const int32_t level = chosen_ ? *chosen_ : records_.empty() ? int32_t(None) : records_.front().level;
    writeLevel(level);
    ui_->levelList->setCurrentIndex(listPosition(level));
}

// The table as it is now, not as the last notification left it: tracers that processes published
// since are set too. One hold from the read to the write-back.
void CTracerControlDlg::OnSelchangeLevel(int index)
{
    if (index < 0)
        return;
    SharedMemoryHold hold(block_);
    if (!ReadTracerTable())
        return;
    writeLevel(index);
    chosen_ = index;
}

// Every record gets the level and the debugger output; the changed flag tells the library to
// apply them. The other fields go back as they were read.
void CTracerControlDlg::writeLevel(int32_t level)
{
    for (auto& record : records_) {
        record.level = level;
        setOutputKind(record, tracerblock::kOutputKindDebug);
    }
    tv::StoreTracerSettings(block_, count_, records_.data(), 1);
}

void CTracerControlDlg::showAboutBox()
{
    CAboutDlg about(CAboutDlg::GetProductVersion(), this);
    about.exec();
}
