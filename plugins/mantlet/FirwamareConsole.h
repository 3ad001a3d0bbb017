#pragma once

#include <QObject>
#include <QString>

// The progress sink of a firmware write or delete without a window: the writer's step texts, each
// between line breaks, and one '-' per progress value on standard output. Its slots run in the
// writer's thread.
class FirwamareConsole : public QObject {
    Q_OBJECT
public:
    explicit FirwamareConsole(QObject* parent = nullptr);

public slots:
    void setProgress(int progress);
    void setBusy(bool state);
    void setMessage(QString message);
    void onComplete(bool state = true);
};
