#include "addonry/PluginDialog.h"

#include "addonry/Addonry.h"
#include "addonry/ApplicationStyle.h"
#include "addonry/PluginList.h"
#include "addonry/PluginPathList.h"

#include <QComboBox>
#include <QHeaderView>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTextCursor>
#include <QTextEdit>
#include <QTreeView>
#include <QVBoxLayout>

PluginDialog::PluginDialog(const QStringList& messages, QWidget* parent)
    : QDialog(parent)
{
    resize(600, 400);
    auto* reset = new QPushButton(tr("reset to default"), this);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setChildrenCollapsible(false);
    auto* paths = new QTableView(splitter);
    auto* plugins = new QTreeView(splitter);
    plugins->setRootIsDecorated(true);
    auto* close = new QPushButton(tr("Close"), this);
    auto* styles = new QComboBox(this);
    auto* log = new QTextEdit(splitter);
    log->setReadOnly(true);

    // Filling the box selects its first item on its own; a style that is not listed (or none yet)
    // shows as no selection.
    ApplicationStyle* style = ApplicationStyle::getInstance();
    styles->addItems(style->getStyles());
    styles->setCurrentIndex(styles->findText(style->getStyle(), Qt::MatchExactly | Qt::MatchCaseSensitive));

    splitter->addWidget(paths);
    splitter->addWidget(plugins);
    splitter->addWidget(log);

    for (const QString& message : messages) {
        log->moveCursor(QTextCursor::End);
        log->insertHtml(message);
    }

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(reset);
    layout->addWidget(splitter);
    layout->addWidget(styles);
    layout->addWidget(close);

    PluginPathList* pathList = PluginPathList::instance();
    connect(reset, &QPushButton::clicked, Addonry::getInstance(), &Addonry::resetPathList);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    connect(paths, &QTableView::doubleClicked, pathList, &PluginPathList::itemClicked);
    // Only now, so building the window changes no style.
    connect(styles, &QComboBox::currentTextChanged, style, &ApplicationStyle::changeStyle);

    paths->verticalHeader()->hide();
    paths->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    paths->verticalHeader()->setDefaultSectionSize(15);
    paths->setModel(pathList);
    paths->horizontalHeader()->setMinimumSectionSize(20); // the delete column is narrower than the style's least
    paths->setColumnWidth(0, 400);
    paths->setColumnWidth(1, 50);
    paths->setColumnWidth(2, 20);

    plugins->setModel(PluginList::instance());
}
