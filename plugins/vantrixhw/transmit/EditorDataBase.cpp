#include "plugins/vantrixhw/transmit/EditorDataBase.h"

#include "interfaces/NuvelGUIExtensionsFactoryIF.h"
#include "interfaces/SpinBox64BitIF.h"
#include "plugins/vantrixhw/PluginFactory.h"

#include <QCloseEvent>
#include <QIcon>
#include <QPushButton>

EditorDataBase::EditorDataBase(QWidget* parent) : QDialog(parent) {}

EditorDataBase::~EditorDataBase() = default;

void EditorDataBase::setStaticSegment(bool inStaticSegment)
{
    staticSegment = inStaticSegment;
    setMonitoring(monitoring);
}

void EditorDataBase::setMonitoring(bool running)
{
    monitoring = running;
}

void EditorDataBase::closeEvent(QCloseEvent* event)
{
    emit editorClosed();
    QDialog::closeEvent(event);
}

void EditorDataBase::setUpButtons(QPushButton* cancel, QPushButton* ok)
{
    cancel->setIcon(QIcon(":/icon_state/Critical.png"));
    cancel->hide();
    ok->setIcon(QIcon(":/icon_state/OK.png"));
    connect(ok, &QPushButton::clicked, this, &QWidget::close);
}

EditorDataBase::DataFields EditorDataBase::createDataFields(QWidget* parent, int count, int digits, int width)
{
    DataFields fields;
    if (gGuiExtensionsFactory == nullptr)
        return fields;
    const quint64 maximum = (quint64(1) << (4 * digits)) - 1;
    for (int i = 0; i < count; ++i) {
        iNuvelGUIExtensions::SpinBox64BitIF* field = gGuiExtensionsFactory->createSpinBox64Bit(parent);
        field->setMaximum(maximum);
        field->setFieldWidth(digits);
        field->setDisplayType(16);
        field->setFixedWidth(width);
        field->hide();
        fields.append(field);
    }
    return fields;
}

void EditorDataBase::showDataFields(const DataFields& fields, int count)
{
    for (int i = 0; i < fields.size(); ++i)
        fields[i]->setVisible(i < count);
    updateGeometry();
    resize(sizeHint());
}
