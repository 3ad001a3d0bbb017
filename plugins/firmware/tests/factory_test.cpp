/*
 * Takes one factory from having no widget set to having one, and checks what each stage changes in
 * the widgets made through it. The container object, the window and the signal log are shared by
 * the stages, so the order matters: the plain editor has to be seen before a successful init, and
 * each log count includes the lines before it. An object made before init still gives its later
 * widgets the combo box.
 */
#include "addonry/Addonry.h"
#include "interfaces/ItemDelegateComboBoxIF.h"
#include "plugins/firmware/FirmwareFactory.h"
#include "plugins/firmware/FirmwareWidget.h"
#include "plugins/firmware/TableView.h"
#include "plugins/firmware/tests/FirmwareObjectFixture.h"

#include <QComboBox>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Which widget set init binds stays bound for the whole process, so one test walks the order a
// process meets: objects before init, init without the widget set, then with it.
TEST(FirmwareFactoryTest, InitBindsTheWidgetSetOnlyWhenItIsThere)
{
    FirmwareFactory factory;
    // The signal is overloaded, so the three-argument form has to be picked by type.
    QSignalSpy log(&factory, qOverload<QString, QString, int>(&iFirmware::FirmwareFactoryIF::logMessage));
    QWidget window;

    QObject owner;
    iFirmware::FirmwareIF* before = factory.createFirmware(&owner);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->parent(), &owner);
    QByteArray bytes = "image";
    EXPECT_EQ(before->setImage(-1, &bytes, 1, 9, 1, 0, "rbf"), 0);
    EXPECT_EQ(before->getImageData(0), "image");
    auto* plain = qobject_cast<FirmwareWidget*>(before->createImageWidget(&window));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->view()->itemDelegateForColumn(0), nullptr) << "no widget set: the default editor";

    // An empty directory leaves init nothing to find. It returns -1 but can be called again, as
    // the second call on the same factory shows.
    QTemporaryDir empty;
    Addonry::getInstance()->setPluginPath({QDir(empty.path())});
    EXPECT_EQ(factory.init(), -1);
    EXPECT_EQ(FirmwareFactory::widgetSet(), nullptr);
    ASSERT_EQ(log.count(), 1);
    EXPECT_EQ(log[0], (QVariantList{"TarvicFirmware Plugin", "no GuiExtension plugin found", 2}));

    Addonry::getInstance()->setPluginPath({QFileInfo(TV_GUIEXT_PLUGIN).absoluteDir()});
    EXPECT_EQ(factory.init(), 0);
    EXPECT_NE(FirmwareFactory::widgetSet(), nullptr);
    ASSERT_EQ(log.count(), 2);
    EXPECT_EQ(log[1], (QVariantList{"TarvicFirmware Plugin", "loaded Plugin: NuvelGuiExtensions (1.5.0.0)", 1}));

    // Widgets made from now on edit the device column with the widget set's combo box.
    before->setEditEnabled(true);
    auto* widget = qobject_cast<FirmwareWidget*>(before->createImageWidget(&window));
    QAbstractItemDelegate* delegate = widget->view()->itemDelegateForColumn(0);
    EXPECT_NE(qobject_cast<iNuvelGUIExtensions::ItemDelegateComboBoxIF*>(delegate), nullptr);
    EXPECT_EQ(delegate->parent(), widget);
    // The view needs a real size and a shown window before a cell has a rectangle to click.
    window.resize(600, 200);
    widget->resize(600, 200);
    window.show();

    TableView* view = widget->view();
    const QModelIndex device = view->model()->index(0, 0);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(device).center());
    auto* combo = qobject_cast<QComboBox*>(view->indexWidget(device));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->count(), 12);
    EXPECT_EQ(combo->currentText(), "Tarvic PMCII");
    combo->hidePopup();
    combo->setCurrentIndex(combo->findText("Tarvic USB"));
    // QComboBox emits activated for a user's choice, not for setCurrentIndex, so the test emits it
    // to have the choice stored: Tarvic USB is device 14.
    emit combo->activated(combo->currentIndex());
    EXPECT_EQ(before->getImageDeviceId(0), 14);

    // The interface's own operation reports with the plug-in's source.
    factory.logMessage("a line", 3);
    ASSERT_EQ(log.count(), 3);
    EXPECT_EQ(log[2], (QVariantList{"TarvicFirmware Plugin", "a line", 3}));
}

} // namespace
