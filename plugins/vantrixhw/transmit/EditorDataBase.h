#pragma once

#include <QByteArray>
#include <QDialog>
#include <QList>

class QPushButton;
namespace iNuvelGUIExtensions {
class SpinBox64BitIF;
}

// A small payload dialog of the transmit table: shows the length, payload and flags handed to it
// and hands back what the user made of them. It holds no settings of its own; every close, by
// whatever means, announces editorClosed so that its owner takes the values.
class EditorDataBase : public QDialog {
    Q_OBJECT
public:
    explicit EditorDataBase(QWidget* parent);
    ~EditorDataBase() override;

    virtual quint16 getLength() = 0;
    virtual void setLength(quint16 length) = 0;
    virtual QByteArray getData() = 0;
    virtual void setData(QByteArray data) = 0;
    // Applies the enabling rules again for the frame's segment.
    virtual void setStaticSegment(bool inStaticSegment);
    virtual int getFlags() = 0;
    virtual void setFlags(int flags) = 0;
    virtual void setMonitoring(bool running);

signals:
    void editorClosed();

protected:
    void closeEvent(QCloseEvent* event) override;

    using DataFields = QList<iNuvelGUIExtensions::SpinBox64BitIF*>;
    // The dialog offers no cancel: every close takes the values.
    void setUpButtons(QPushButton* cancel, QPushButton* ok);
    // `count` hidden hexadecimal fields of `digits` digits from the widget set, none without it.
    static DataFields createDataFields(QWidget* parent, int count, int digits, int width);
    // Shows the first `count` fields and fits the dialog to them.
    void showDataFields(const DataFields& fields, int count);

    bool staticSegment = false;
    bool monitoring = false;
};
