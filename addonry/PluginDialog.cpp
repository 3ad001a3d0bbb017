#include "addonry/PluginDialog.h"

#include "addonry/Addonry.h"
#include "addonry/ApplicationStyle.h"
#include "addonry/PluginList.h"
#include "addonry/PluginPathList.h"

#include <QComboBox>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QSize kLeastSize(600, 400);

// The three panes share the splitter by what they hold: the directories and every cached plug-in
// in full, the search log below them with a few lines. The window keeps 600 x 400 as its least
// size and grows (up to the screen's height) to fit them.
void FitPanes(QDialog* dialog, QSplitter* splitter, QTableView* paths, QTreeView* plugins, QTextEdit* log)
{
    constexpr int kLogLines = 6;
    const auto rowsHeight = [](const QAbstractItemView* view, int rows, int rowHeight) {
        return rows * rowHeight + 2 * view->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, view);
    };
    const int pathsHeight = paths->horizontalHeader()->sizeHint().height()
                          + rowsHeight(paths, paths->model()->rowCount(), paths->verticalHeader()->defaultSectionSize())
                          + paths->horizontalScrollBar()->sizeHint().height();
    QStyleOptionViewItem option;
    option.initFrom(plugins);
    const QModelIndex first = plugins->model()->index(0, 0);
    const int pluginRow =
        first.isValid() ? plugins->itemDelegate()->sizeHint(option, first).height() : plugins->fontMetrics().height();
    const int pluginsHeight = plugins->header()->sizeHint().height()
                            + rowsHeight(plugins, std::max(1, plugins->model()->rowCount()), pluginRow)
                            + plugins->horizontalScrollBar()->sizeHint().height();
    const int logHeight = kLogLines * log->fontMetrics().lineSpacing() + 2 * int(log->document()->documentMargin())
                        + 2 * log->frameWidth();
    const QList<int> sizes = {pathsHeight, pluginsHeight, logHeight};
    int panes = splitter->handleWidth() * (int(sizes.size()) - 1);
    for (int size : sizes)
        panes += size;

    const int others = dialog->layout()->sizeHint().height() - splitter->sizeHint().height();
    int height = std::max(kLeastSize.height(), others + panes);
    if (const QScreen* shown = dialog->screen())
        height = std::min(height, shown->availableGeometry().height() * 9 / 10);
    dialog->resize(std::max(kLeastSize.width(), dialog->width()), std::max(kLeastSize.height(), height));
    splitter->setSizes(sizes);
}

} // namespace

PluginDialog::PluginDialog(const QStringList& messages, QWidget* parent)
    : QDialog(parent)
{
    resize(kLeastSize);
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
    // Names in full: the name column follows its texts whenever plug-ins come or a plug-in's
    // contract values open below it.
    const auto fitNames = [plugins] { plugins->resizeColumnToContents(0); };
    connect(plugins->model(), &QAbstractItemModel::modelReset, plugins, fitNames);
    connect(plugins->model(), &QAbstractItemModel::rowsInserted, plugins, fitNames);
    connect(plugins, &QTreeView::expanded, plugins, fitNames);
    fitNames();

    FitPanes(this, splitter, paths, plugins, log);
}
