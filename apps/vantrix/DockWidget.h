#pragma once

#include <QDockWidget>
#include <QString>

#include <functional>
#include <memory>

// The dock that shows one hardware or trace object's widget in the main window. Its object name
// follows the object's name, which is what a restored layout places it by.
//
// A closed dock opens only through its opener, whoever asks: "open" on its item, the window's
// menu of docks, a restored layout (QMainWindow::restoreState and restoreDockWidget open a dock as
// any caller does, through setVisible). The tree that made the dock decides there whether the
// window has room for it.
//
// A dock may make its widget only when it first opens (setContentMaker): a dock that stays closed
// costs no widget, and a start of ten thousand traces makes the widgets of the few docks the
// screen shows.
class DockWidget : public QDockWidget {
    Q_OBJECT
public:
    using Opener = std::function<void(DockWidget*)>;
    using ContentMaker = std::function<QWidget*()>;

    DockWidget(const QString& title, QWidget* parent);

    // Takes `widget` from its parent (the main window) as the dock's widget.
    void setContent(QWidget* widget);
    // The widget is made by `make` when the dock first opens. `kindSize` is shared by the docks
    // whose widgets are alike (the traces of one plug-in): each that makes its widget leaves its
    // minimum size there, which neededSize answers for the others until they make theirs.
    void setContentMaker(ContentMaker make, std::shared_ptr<QSize> kindSize);
    bool hasContent() const { return !make_; }
    // Makes the widget now, where it waits to be made.
    void makeContent();
    // The dock's minimum size with its widget: before the widget is made, that of a dock of its
    // kind that made its widget, where one did.
    QSize neededSize() const;

    // The order the docks were made in, which nothing else changes (a raise reorders the window's
    // children): a later dock has a larger number.
    quint64 order() const { return order_; }
    // The area the dock takes where no layout places it: a card's left, a trace's right.
    Qt::DockWidgetArea homeArea() const { return homeArea_; }
    void setHomeArea(Qt::DockWidgetArea area) { homeArea_ = area; }

    // Asked in place of opening the closed dock; none opens it at once.
    void setOpener(Opener opener);
    // Opens the dock now, past its opener.
    void open();
    // Opens the dock now floating at `geometry`, past its opener.
    void openFloating(const QRect& geometry);
    void setVisible(bool visible) override;
    // Whether the dock was asked to open, and not closed since, while its opener let it wait.
    bool waitsToOpen() const { return waitsToOpen_; }
    void setWaitsToOpen(bool waits) { waitsToOpen_ = waits; }

public slots:
    void rename(QString name);

private:
    quint64 order_;
    Qt::DockWidgetArea homeArea_ = Qt::RightDockWidgetArea;
    Opener opener_;
    ContentMaker make_;
    std::shared_ptr<QSize> kindSize_;
    bool opening_ = false;
    bool waitsToOpen_ = false;
};
