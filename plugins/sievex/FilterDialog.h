#pragma once

#include "plugins/sievex/FilterSettings.h"

#include <QDialog>
#include <QRegularExpression>

#include <memory>

class QListWidgetItem;

namespace Ui {
class FilterDialogClass;
}

// The modal dialog in which the user edits a filter's rules. setSettings puts rules into the
// widgets, getSettings makes rules of them; nothing reaches the filter before "Ok".
class FilterDialog : public QDialog {
    Q_OBJECT

public:
    explicit FilterDialog(QWidget* parent = nullptr);
    ~FilterDialog() override;

    void setSettings(const FilterSettings& settings);
    FilterSettings getSettings() const;

private slots:
    void frIdFilterChanged(bool state);
    void addFrId();
    void removeFrId(QListWidgetItem* item);
    void CanIdFilterChanged(bool state);
    void addCanId();
    void removeCanId();
    void editItem(QString itemText);

private:
    std::unique_ptr<Ui::FilterDialogClass> ui_;
    // What the CAN id field takes: digits, and one hyphen between digits; nine digits a side. The
    // same pattern makes identifiers of the entries.
    QRegularExpression entryPattern_;
};
