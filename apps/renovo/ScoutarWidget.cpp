#include "apps/renovo/ScoutarWidget.h"

#include "addonry/Addonry.h"
#include "appservices/About.h"
#include "appservices/ProgramStart.h"
#include "apps/renovo/Renovo.h"
#include "interfaces/DiarexIF.h"
#include "ui_ScoutarWidget.h"

#include <QDockWidget>
#include <QLabel>
#include <QPointer>
#include <QTimer>

namespace {

constexpr int kInitMs = 100;
constexpr int kNameWidth = 225;
constexpr int kVersionWidth = 50;

QWidget* noHardwarePage()
{
    auto* label = new QLabel(QStringLiteral("no hardware selected"));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

ScoutarWidget::ScoutarWidget(QWidget* parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::ScoutarClass>())
{
    ui->setupUi(this);

    iDiarex::DiarexIF* log = Renovo::logObject();
    if (log)
        connect(this, &ScoutarWidget::logMessage, log, &iDiarex::DiarexIF::logMessage);

    Addonry* addonry = Addonry::getInstance();
    connect(ui->PluginAct, &QAction::triggered, addonry, [addonry] { addonry->showDialog(); });
    connect(ui->actionAbout, &QAction::triggered, About::getInstance(), qOverload<>(&About::showDialog));

    setCentralWidget(new QWidget(this));

    auto* dock = new QDockWidget(tr("Log"), this);
    dock->setAllowedAreas(Qt::AllDockWidgetAreas);
    QPointer<QLabel> noLogView;
    if (log) {
        dock->setWidget(log->getWidget(dock));
    } else {
        noLogView = ProgramStart::showNoLogView(dock);
    }
    addDockWidget(Qt::BottomDockWidgetArea, dock);
    // A plug-in folder or a plug-in that the rule for loaded code refused reaches the log view, or
    // without one the dock, below "no Log plugin found", with the reason.
    ProgramStart::tellRefusals(this, [this, noLogView](const QString& source, const QString& message, int type) {
        emit logMessage(source, message, type);
        if (noLogView)
            noLogView->setText(noLogView->text() + QStringLiteral("\n%1: %2").arg(source, message));
    });

    QTimer::singleShot(kInitMs, this, &ScoutarWidget::init);
}

ScoutarWidget::~ScoutarWidget() = default;

void ScoutarWidget::setModel(Scoutar* model)
{
    model_ = model;
    ui->treeView->setModel(model);
    connect(ui->pushButton, &QPushButton::clicked, model, &Scoutar::update);
}

void ScoutarWidget::update() {}

bool ScoutarWidget::init()
{
    ui->treeView->setColumnWidth(0, kNameWidth);
    ui->treeView->setColumnWidth(1, kVersionWidth);
    connect(ui->treeView, &QTreeView::clicked, this, &ScoutarWidget::selectHardware);
    return true;
}

void ScoutarWidget::selectHardware(QModelIndex index)
{
    if (model_)
        model_->selectRow(index.row());
}

// The page goes in before control returns to the event loop: the page shown so far may refer to
// a device that a refresh has just deleted, and setCentralWidget hides it and deletes it later.
void ScoutarWidget::hardwareSelected(BrowserHardwareIF* hw)
{
    QWidget* page = hw ? hw->createWidget(this) : noHardwarePage();
    setCentralWidget(page);
    if (!model_)
        return;
    const int row = model_->indexOf(hw);
    if (ui->treeView->currentIndex().row() != row)
        ui->treeView->setCurrentIndex(model_->index(row, 0));
}
