#pragma once

#include <QModelIndex>
#include <QSplitter>
#include <QString>

class QAbstractItemModel;
class QTableView;
class QTextEdit;

// The general page of a card's configuration: the card's information text above the table of its
// communication controllers, whose first column switches a controller on and off.
class WidgetConfigurationGeneral : public QSplitter {
    Q_OBJECT
public:
    explicit WidgetConfigurationGeneral(QWidget* parent);
    ~WidgetConfigurationGeneral() override;

    // Shows the controller list in the table and routes the table's clicks to its onClicked.
    void setControllerList(QAbstractItemModel* list);

    QTextEdit* infoText() const;
    QTableView* controllerTable() const;

public slots:
    void setInfo(QString info);

signals:
    // Declared for the page's interface; clicks go to the controller list directly.
    void ccClicked(QModelIndex index);

private:
    QTextEdit* infoText_;
    QTableView* controllerTable_;
};
