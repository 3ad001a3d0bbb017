#pragma once

#include "appservices/DialogContent.h"

#include <QObject>

#include <memory>

class QAction;

// The program's terms of use: what the terms dialog shows (icon, name, version, legal notice,
// terms document) and the user's answer. The answer is false until the user agrees in the dialog
// or the configuration records an earlier agreement; only the program's configuration section
// stores it.
class License : public QObject, public DialogContent {
    Q_OBJECT

public:
    static License* getInstance();
    ~License() override;

    // An action "License" that shows the dialog; the same action on every call.
    QAction* getAction();

    bool getAccepted() const;
    void setAccepted(bool accepted);
    // True once the dialog has run in this process: the program asks at most once per start.
    bool wasShown() const;

public slots:
    // Switches to `language` first unless it is empty; returns when the dialog is closed. The
    // answer is what the dialog's buttons set: Escape and the window's close button leave it.
    virtual void showDialog(QWidget* parent, const QString& language);
    void showDialog(QWidget* parent);
    void showDialog();

private:
    License();

    struct Private;
    std::unique_ptr<Private> d;
};
