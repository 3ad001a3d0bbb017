/*
 * Drives the image table the way a user and a host program would, and checks that widget, view and
 * container object agree. The widgets of one container share its list model. A row chosen through
 * the object moves the current cell of each view, while a click or setIndex on a widget moves the
 * row in the list. Edits and dropped files travel the same way, from the widget into the
 * container, where the tests read them back.
 */
#include "plugins/firmware/FirmwareWidget.h"
#include "plugins/firmware/TableView.h"
#include "plugins/firmware/tests/FirmwareObjectFixture.h"

#include <QDropEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

// A container object with a widget on it, shown.
class FirmwareWidgetTest : public FirmwareObjectTest {
protected:
    // The window becomes the parent and so deletes the widget. A test may call this more than once
    // to put several widgets on the same list. Showing both lets the view lay out its cells, which
    // clickCell needs.
    FirmwareWidget* makeWidget()
    {
        auto* made = qobject_cast<FirmwareWidget*>(firmware.createImageWidget(&window));
        made->resize(500, 200);
        window.show();
        made->show();
        return made;
    }
    void clickCell(FirmwareWidget* on, int row, int column)
    {
        TableView* view = on->view();
        const QRect cell = view->visualRect(view->model()->index(row, column));
        // Item views take mouse events on their viewport, and visualRect is in viewport
        // coordinates.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    }
    // Hands a drag event to the widget's own handler. The application delivers drag events only
    // during a drag that the window system started, which an offscreen test cannot start.
    static bool deliver(QWidget* on, QEvent* event)
    {
        // Some events, such as a drag leave, start out accepted. Clearing the flag first makes the
        // result tell what the handler did.
        event->ignore();
        // event() is protected in QWidget but public in QObject. The call is virtual, so the
        // widget's own override still runs.
        static_cast<QObject*>(on)->event(event);
        return event->isAccepted();
    }
    // Drops `data` on the widget; whether the drop was accepted.
    static bool drop(QWidget* on, QMimeData* data)
    {
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, {});
        return deliver(on, &event);
    }

    // Destroyed before the members of the base fixture, so the widgets go before the container
    // object they show.
    QWidget window;
};

TEST_F(FirmwareWidgetTest, LayoutAndHeadersAreFixed)
{
    FirmwareWidget* widget = makeWidget();
    EXPECT_STREQ(widget->metaObject()->className(), "FirmwareWidget");
    EXPECT_EQ(widget->parent(), &window);
    TableView* view = widget->view();
    EXPECT_STREQ(view->metaObject()->className(), "TableView");
    EXPECT_EQ(view->model(), list());
    auto* grid = qobject_cast<QGridLayout*>(widget->layout());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->itemAtPosition(0, 0)->widget(), view);
    EXPECT_EQ(grid->spacing(), 0);
    EXPECT_EQ(grid->contentsMargins(), QMargins());

    EXPECT_TRUE(view->alternatingRowColors());
    EXPECT_EQ(view->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_TRUE(view->acceptDrops());
    EXPECT_FALSE(view->isCornerButtonEnabled());
    EXPECT_EQ(view->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    EXPECT_EQ(view->verticalHeader()->defaultSectionSize(), 20);
    EXPECT_EQ(view->horizontalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    EXPECT_FALSE(view->horizontalHeader()->sectionsClickable());
    EXPECT_EQ(view->horizontalHeader()->height(), 20);
    // At least the widths the table was laid out for; wider where the font needs it, so no
    // header and no device name is cut.
    const int widths[] = {150, 65, 52, 50, 50};
    const QFontMetrics metrics = view->fontMetrics();
    for (int column = 0; column < 5; ++column) {
        EXPECT_GE(view->columnWidth(column), widths[column]) << column;
        EXPECT_GT(view->columnWidth(column),
                  metrics.horizontalAdvance(list()->headerData(column, Qt::Horizontal).toString()));
    }
    EXPECT_GT(view->columnWidth(0), metrics.horizontalAdvance("Quadrel Pocklet BinderV1"));
}

TEST_F(FirmwareWidgetTest, NewWidgetShowsTheCurrentImageAndKeepsIt)
{
    addImages(3);
    firmware.selectImage(1);
    FirmwareWidget* widget = makeWidget();
    EXPECT_EQ(list()->currentRow(), 1) << "making a widget leaves the current image alone";
    EXPECT_EQ(widget->view()->currentIndex(), list()->index(1, 0));

    // Tabbing into the table keeps it as well.
    QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
    // Qt's item view makes its first enabled cell current when it gets focus without one. Row 1
    // stays because the new widget already set its current cell.
    static_cast<QObject*>(widget->view())->event(&focus);
    EXPECT_EQ(list()->currentRow(), 1);
}

TEST_F(FirmwareWidgetTest, CurrentCellFollowsTheListThroughAReset)
{
    addImages(3);
    FirmwareWidget* widget = makeWidget();
    firmware.selectImage(2);
    // The reset takes the view's current cell but must not write -1 back to the list. The list
    // keeps row 2, and once three images exist again the view returns to it.
    firmware.clear();
    EXPECT_FALSE(widget->view()->currentIndex().isValid()) << "row 2 names no image now";
    addImages(3);
    EXPECT_EQ(list()->currentRow(), 2);
    EXPECT_EQ(widget->view()->currentIndex(), list()->index(2, 0));
    QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
    static_cast<QObject*>(widget->view())->event(&focus);
    EXPECT_EQ(list()->currentRow(), 2) << "focus does not move the current image to the first row";
}

TEST_F(FirmwareWidgetTest, ClickEditsOnlyInEditMode)
{
    addImages(2);
    FirmwareWidget* widget = makeWidget();
    QSignalSpy clicks(widget, &FirmwareWidget::itemClicked);
    clickCell(widget, 1, 4);
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(widget->view()->indexWidget(list()->index(1, 4)), nullptr) << "read-only: no editor";
    EXPECT_EQ(list()->currentRow(), 1) << "but the click moves the current image";

    // Switching the container reaches the cells of a widget that is already made, unlike its
    // acceptance of drops.
    firmware.setEditEnabled(true);
    clickCell(widget, 0, 4);
    auto* editor = qobject_cast<QLineEdit*>(widget->view()->indexWidget(list()->index(0, 4)));
    ASSERT_NE(editor, nullptr) << "one click opens the editor";
    editor->setText("bin");
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents(); // the delegate commits by a queued call
    EXPECT_EQ(firmware.getImageType(0), "bin");
}

TEST_F(FirmwareWidgetTest, DroppedUrlsBecomeFilesToAddInOrder)
{
    FirmwareWidget* widget = makeWidget();
    QSignalSpy files(widget, &FirmwareWidget::fileToAdd);
    QMimeData urls;
    urls.setUrls({QUrl::fromLocalFile("/tmp/a.rbf"), QUrl::fromLocalFile("/tmp/b.rbf"), QUrl("https://example.com/c")});
    EXPECT_TRUE(drop(widget, &urls));
    ASSERT_EQ(files.count(), 3);
    EXPECT_EQ(files[0][0].toString(), "/tmp/a.rbf");
    EXPECT_EQ(files[1][0].toString(), "/tmp/b.rbf");
    // Each URL gives one signal, so a remote one still counts but carries an empty path.
    EXPECT_EQ(files[2][0].toString(), "") << "not a local file";

    QMimeData text;
    text.setText("/tmp/a.rbf");
    // Text holds no URLs, so nothing is emitted and the count stays at 3. The handlers accept
    // whatever the data holds; acceptDrops, which the direct delivery goes around, is what depends
    // on the edit mode.
    EXPECT_TRUE(drop(widget, &text)) << "accepted all the same";
    EXPECT_EQ(files.count(), 3);

    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, {});
    EXPECT_TRUE(deliver(widget, &enter));
    QDragMoveEvent move(QPoint(6, 6), Qt::CopyAction, &text, Qt::LeftButton, {});
    EXPECT_TRUE(deliver(widget, &move));
    QDragLeaveEvent leave;
    EXPECT_TRUE(deliver(widget, &leave));
}

// The container's edit mode is copied into acceptDrops when a widget is made. Later changes to the
// container leave it alone; only the widget's own setEditEnabled changes it here.
TEST_F(FirmwareWidgetTest, DropsFollowTheEditModeTheWidgetWasMadeIn)
{
    FirmwareWidget* readOnly = makeWidget();
    firmware.setEditEnabled(true);
    FirmwareWidget* editing = makeWidget();
    EXPECT_FALSE(readOnly->acceptDrops());
    EXPECT_TRUE(editing->acceptDrops());
    firmware.setEditEnabled(false);
    EXPECT_TRUE(editing->acceptDrops()) << "kept from its making";
    readOnly->setEditEnabled(true);
    EXPECT_TRUE(readOnly->acceptDrops());
}

TEST_F(FirmwareWidgetTest, DroppedFilesAreAppendedAsImages)
{
    QTemporaryDir dir;
    QStringList paths;
    for (const char* name : {"Tarvic_PMCII_1FR_0CAN_S6V1-009.rbf", "Tarvic_USB_1FR_3CAN_S6V2-F.rbf"}) {
        // Closed and flushed at the end of each pass, so the drop finds complete files. Each file
        // holds its own name, which later shows which file an image came from.
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(name);
        paths << file.fileName();
    }
    firmware.setEditEnabled(true);
    FirmwareWidget* widget = makeWidget();
    QMimeData urls;
    urls.setUrls({QUrl::fromLocalFile(paths[0]), QUrl::fromLocalFile(paths[1])});
    drop(widget, &urls);
    ASSERT_EQ(list()->imageCount(), 2);
    // The device comes from the file name: PMCII gives 9 and USB gives 14, in the order of the
    // URLs.
    EXPECT_EQ(firmware.getImageDeviceId(0), 9);
    EXPECT_EQ(firmware.getImageDeviceId(1), 14);
    EXPECT_EQ(firmware.getImageData(1), "Tarvic_USB_1FR_3CAN_S6V2-F.rbf");
}

TEST_F(FirmwareWidgetTest, SelectImageMovesEveryWidget)
{
    addImages(3);
    FirmwareWidget* first = makeWidget();
    FirmwareWidget* second = makeWidget();
    QSignalSpy moves(first, &FirmwareWidget::sigCurrentChanged);
    firmware.selectImage(2);
    EXPECT_EQ(first->view()->currentIndex(), list()->index(2, 0));
    EXPECT_EQ(second->view()->currentIndex(), list()->index(2, 0));
    EXPECT_EQ(list()->currentRow(), 2);
    // One selection gives one signal, though two widgets follow it.
    EXPECT_EQ(moves.count(), 1);
    // For reading, -1 means the current image, here row 2.
    EXPECT_EQ(firmware.getImageData(-1), "image 2");

    // Beyond the list no cell is current; the object's own row stays what was asked for.
    firmware.selectImage(5);
    EXPECT_FALSE(first->view()->currentIndex().isValid());
    EXPECT_EQ(list()->currentRow(), 5);
}

TEST_F(FirmwareWidgetTest, SetIndexBeyondTheModelClearsTheCurrentCell)
{
    addImages(2);
    FirmwareWidget* widget = makeWidget();
    widget->setIndex(1, 2);
    EXPECT_EQ(list()->currentRow(), 1);
    // Only rows 0 and 1 exist. Coming from the widget, a missing row sets the list's row to -1,
    // whereas selectImage(5) on the object keeps 5.
    widget->setIndex(4, 0);
    EXPECT_FALSE(widget->view()->currentIndex().isValid());
    EXPECT_EQ(list()->currentRow(), -1);
}

TEST_F(FirmwareWidgetTest, CurrentRowSurvivesAReset)
{
    addImages(3);
    FirmwareWidget* widget = makeWidget();
    firmware.selectImage(2);
    // Adding a fourth image keeps row 2 current, and the vertical header marks that row with X.
    addImages(1);
    EXPECT_EQ(list()->currentRow(), 2);
    EXPECT_EQ(list()->headerData(2, Qt::Vertical).toString(), "X");
    EXPECT_EQ(widget->view()->model()->rowCount(), 4);
}

} // namespace
