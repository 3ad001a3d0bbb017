#pragma once

#include <QDockWidget>
#include <QString>

// The dock that shows one hardware or trace object's widget in the main window. Its object name
// follows the object's name, which is what a restored layout places it by.
class DockWidget : public QDockWidget {
    Q_OBJECT
public:
    DockWidget(const QString& title, QWidget* parent);

public slots:
    void rename(QString name);
};
