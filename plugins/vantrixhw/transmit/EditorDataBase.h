#pragma once

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QRect>

class QLineEdit;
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

    // Keeps the dialog beside the table cell it edits (all in global coordinates): below the cell,
    // or above it where the table has no room below, within the table when the dialog fits in it
    // and within the analyser's window otherwise. Kept as the dialog grows or shrinks.
    void placeBeside(const QRect& cell, const QRect& table, const QRect& window);

signals:
    void editorClosed();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Return in a data field commits as the OK button does; the fields take the key themselves.
    bool eventFilter(QObject* watched, QEvent* event) override;

    using DataFields = QList<iNuvelGUIExtensions::SpinBox64BitIF*>;
    // The dialog offers no cancel: every close takes the values.
    void setUpButtons(QPushButton* cancel, QPushButton* ok);
    // `count` hidden hexadecimal fields of `digits` digits from the widget set, none without it;
    // `width` wide, or wider where the font needs more for the widest value.
    DataFields createDataFields(QWidget* parent, int count, int digits, int width);
    // Shows the first `count` fields and fits the dialog to them.
    void showDataFields(const DataFields& fields, int count);
    // The width a field needs for `digits` of the widest hexadecimal digit in its font.
    static int FieldWidth(const QLineEdit* field, int digits);
    // What setStaticSegment and setMonitoring were last told.
    bool inStaticSegment() const { return staticSegment_; }
    bool isMonitoring() const { return monitoring_; }

private:
    void place();

    bool staticSegment_ = false;
    bool monitoring_ = false;

    QRect cell_;
    QRect table_;
    QRect window_;
};
