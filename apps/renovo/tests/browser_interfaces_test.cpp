// The contract between the update program and its plug-ins, met through fixture plug-ins that the
// plug-in manager loaded: their roots and devices reached only through the interfaces.
#include "apps/renovo/tests/ShellEnvironment.h"
#include "interfaces/BrowserHardwareIF.h"
#include "interfaces/BrowserPluginIF.h"
#include "interfaces/DiarexIF.h"

#include <QMetaMethod>
#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using iUpdaterHardware::BrowserHardwareIF;
using iUpdaterHardware::BrowserPluginIF;

namespace {

// The signatures a class declares itself: methodOffset() skips those inherited from QObject, such
// as deleteLater(), so the expected lists can be exact.
QStringList ownMethods(const QMetaObject& meta)
{
    QStringList result;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        result << QString::fromLatin1(meta.method(i).methodSignature());
    return result;
}

// Pins the names that string-based connections and invokeMethod look up at run time, where a
// renamed method still compiles and the call fails only when made.
TEST(BrowserInterfaces, MetaObjectsNameTheSignalOnceAndTheSlotByItsResultType)
{
    EXPECT_STREQ(BrowserPluginIF::staticMetaObject.className(), "iUpdaterHardware::BrowserPluginIF");
    EXPECT_STREQ(BrowserHardwareIF::staticMetaObject.className(), "iUpdaterHardware::BrowserHardwareIF");
    // The two-argument form is the default argument's clone of the one signal.
    EXPECT_EQ(ownMethods(BrowserPluginIF::staticMetaObject),
              QStringList({"logMessage(QString,QString,int)", "logMessage(QString,QString)"}));
    EXPECT_EQ(ownMethods(BrowserHardwareIF::staticMetaObject),
              QStringList({"logMessage(QString,QString,int)", "logMessage(QString,QString)", "writeFirmware()"}));

    // indexOfSignal counts from the topmost base class, as method() expects, and gives -1 for an
    // unknown signature.
    const QMetaMethod signal = BrowserHardwareIF::staticMetaObject.method(
        BrowserHardwareIF::staticMetaObject.indexOfSignal("logMessage(QString,QString,int)"));
    EXPECT_EQ(signal.parameterNames(), QList<QByteArray>({"source", "message", "type"}));
    const QMetaMethod slot = BrowserHardwareIF::staticMetaObject.method(
        BrowserHardwareIF::staticMetaObject.indexOfSlot("writeFirmware()"));
    EXPECT_STREQ(slot.typeName(), "firmwareReturn");
}

TEST(BrowserInterfaces, RootsOfOtherLibrariesCastToTheOneInterface)
{
    BrowserPluginIF* alpha = shelltest::root("Alpha");
    ASSERT_NE(alpha, nullptr);
    // qobject_cast compares meta-objects by address, so it holds only while plug-in and program
    // share one definition of the interface. With a second copy in the plug-in it would give null,
    // though inherits(), which compares names, would still succeed.
    EXPECT_EQ(qobject_cast<BrowserPluginIF*>(static_cast<QObject*>(alpha)), alpha);
    EXPECT_TRUE(alpha->inherits("iUpdaterHardware::BrowserPluginIF"));
}

// A host that connects by the signature string hears what is emitted through the interface.
TEST(BrowserInterfaces, RootSignalByTheSignatureHearsEachEmitOnceWithItsType)
{
    BrowserPluginIF* beta = shelltest::root("Beta");
    ASSERT_NE(beta, nullptr);
    QSignalSpy spy(beta, SIGNAL(logMessage(QString,QString,int)));
    QSignalSpy shortSpy(beta, SIGNAL(logMessage(QString,QString)));
    ASSERT_TRUE(spy.isValid() && shortSpy.isValid());

    emit beta->logMessage("source", "message", 3);
    emit beta->logMessage("source", "short");
    // The short emit fires the same signal with the default type 1, so the full spy hears both
    // emits. The short form connects to that signal too and also counts two.
    ASSERT_EQ(spy.size(), 2);
    EXPECT_EQ(spy.at(0), QVariantList({"source", "message", 3}));
    EXPECT_EQ(spy.at(1), QVariantList({"source", "short", 1}));
    EXPECT_EQ(shortSpy.size(), 2);
}

TEST(BrowserInterfaces, DeviceSignalAndFirmwareSlotThroughTheMetaObject)
{
    BrowserPluginIF* alpha = shelltest::root("Alpha");
    ASSERT_NE(alpha, nullptr);
    const QList<BrowserHardwareIF*> devices = alpha->getHardwareList(nullptr);
    ASSERT_EQ(devices.size(), 2);
    // Made with a null parent, the devices have no other owner; the smart pointers delete them
    // even when a later assertion leaves the test early.
    std::unique_ptr<BrowserHardwareIF> device(devices.at(0));
    std::unique_ptr<BrowserHardwareIF> second(devices.at(1));

    QSignalSpy spy(device.get(), SIGNAL(logMessage(QString,QString,int)));
    emit device->logMessage("source", "message", 2);
    emit device->logMessage("source", "message");
    ASSERT_EQ(spy.size(), 2);
    EXPECT_EQ(spy.at(0).at(2).toInt(), 2);
    EXPECT_EQ(spy.at(1).at(2).toInt(), 1);

    // The fixture's write reports on its signal and answers "not supported".
    firmwareReturn result = FirmwareOk;
    // A direct call runs the slot before invokeMethod returns, which a result needs. The result
    // starts as FirmwareOk, so the value expected below can only come from the slot.
    ASSERT_TRUE(QMetaObject::invokeMethod(device.get(), "writeFirmware", Qt::DirectConnection,
                                          Q_RETURN_ARG(firmwareReturn, result)));
    EXPECT_EQ(result, FirmwareNotSupported);
    ASSERT_EQ(spy.size(), 3);
    EXPECT_EQ(spy.at(2), QVariantList({"Alpha", "write Alpha 1", 2}));
    // Without a place for the result the slot still runs.
    EXPECT_TRUE(QMetaObject::invokeMethod(device.get(), "writeFirmware"));
    // Two emits by hand and one report from each of the two writes make four.
    EXPECT_EQ(spy.size(), 4);
}

// Each call builds new devices and gives them the passed object as parent, so here `owner` deletes
// them. Scoutar passes null instead and deletes the devices itself on every refresh.
TEST(BrowserInterfaces, DevicesBelongToTheCallerAndEachListIsNew)
{
    BrowserPluginIF* alpha = shelltest::root("Alpha");
    ASSERT_NE(alpha, nullptr);
    QObject owner;
    const QList<BrowserHardwareIF*> first = alpha->getHardwareList(&owner);
    const QList<BrowserHardwareIF*> second = alpha->getHardwareList(&owner);
    ASSERT_EQ(first.size(), 2);
    ASSERT_EQ(second.size(), 2);
    // Both lists are alive at this point, so different pointers prove different objects and not a
    // reused address.
    EXPECT_NE(first.at(0), second.at(0));
    EXPECT_EQ(first.at(0)->parent(), &owner);
    EXPECT_EQ(first.at(1)->getHardwareName(), "Alpha 2");
    EXPECT_EQ(first.at(1)->getFirmwareVersion(), "1.0.0.2");
    EXPECT_EQ(first.at(1)->getSerialNumber(), 1002u);
    EXPECT_EQ(first.at(1)->getDeviceType(), 14);
    EXPECT_EQ(first.at(1)->getDeviceTypeName(), "Tarvic USB");
    // Without a parent the page belongs to the caller. Declared after `owner`, it is destroyed
    // first, while the device it was built from still exists.
    std::unique_ptr<QWidget> page(first.at(0)->createWidget(nullptr));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->objectName(), "Alpha 1");
}

TEST(BrowserInterfaces, LogViewListsTheTwoArgumentFormAsInformation)
{
    QObject owner;
    iDiarex::DiarexIF* log = shelltest::newLog(&owner);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->parent(), &owner);
    EXPECT_TRUE(log->inherits("iDiarex::DiarexIF"));
    // The call by name finds the two-argument form because the meta-object lists a default
    // argument as a method of its own; the log then records type 1.
    ASSERT_TRUE(QMetaObject::invokeMethod(log, "logMessage", Q_ARG(QString, "source"), Q_ARG(QString, "two")));
    log->logMessage("source", "three", 3);
    EXPECT_EQ(shelltest::messages(log), QStringList({"1|source|two", "3|source|three"}));
    // An index of 0 or more means the slot exists; a missing one gives -1.
    EXPECT_GE(log->metaObject()->indexOfSlot("logMessage(QString,QString)"), 0);
}

} // namespace
