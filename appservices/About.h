#pragma once

#include "appservices/DialogContent.h"

#include <QObject>

#include <memory>

class QAction;

// The program's About box: it holds what the program hands it (icon, name, version, legal notice,
// terms text) and shows it in an AboutDialog on request, in English or German.
class About : public QObject, public DialogContent {
    Q_OBJECT

public:
    explicit About(QObject* parent = nullptr);
    ~About() override;
    static About* getInstance();

    // An action "About" that shows the box; the same action on every call.
    QAction* getAction();

public slots:
    // Switches to `language` first unless it is empty; returns when the box is closed.
    virtual void showDialog(QWidget* parent, const QString& language);
    void showDialog(QWidget* parent);
    void showDialog();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
