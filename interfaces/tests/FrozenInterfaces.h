/*
 * Holds a second, fixed description of the interface classes' tables of virtual functions, made
 * only of macros and abstract classes, so it has no state at run time. Each list is a macro that
 * takes the names of two other macros, and whoever expands it decides what an entry becomes. Here
 * the lists are expanded inside the classes of namespace frozen, where an OWN entry turns into a
 * pure virtual function and a VIA entry into nothing. The small data-flow, monitoring and
 * serialising copies come first, because the card and trace copies derive from them and not from
 * the live classes.
 */
#pragma once

// The virtual functions of the interface classes as plug-ins in use were compiled against them: a
// host reaches a plug-in's object through these slots of its table of virtual functions, and the
// plug-in loader tells plug-ins apart by interface name and version only. Entries never change; a
// class that takes a new ability offers it through its meta-object (a slot, a class info), which a
// host looks up, so that a plug-in built before keeps its slots.
//
// Each list names a class's virtual functions in declaration order, for the copy below and for
// the test that compares it with the class as it is:
//   OWN(name, type)       declared in the class, an override of a base's function too (which
//                         takes a slot of its own in the class's table)
//   VIA(base, name, type) a base's function, called through that base inside the class
// Types are spelled from the global namespace where the copy's own would shadow them.

#include "cardapi/api/tvBase.h"
#include "interfaces/FirmwareReturn.h"
#include "interfaces/FirmwareSlotList.h"
#include "interfaces/HardwareListEntry.h"
#include "interfaces/TimingRegister.h"
#include "packet/TarvicPacket.h"
#include "plugins/mantlet/cardinfo/TarvicInfo.h"
#include "protocol/VersionParts.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QItemDelegate>
#include <QLineEdit>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QStyledItemDelegate>

#include <cstdint>
#include <type_traits>

// The lists use these two only behind a pointer or a reference, so a declaration is enough and the
// XML and widget headers stay out of this one.
class QDomNode;
class QWidget;

namespace iVantrixHardware {
// Declared and not included: a pointer to an incomplete class is enough to form a function type,
// so the lists can name the live interfaces without depending on their headers.
class VantrixHardwareIF;
class VantrixHardwareFactoryIF;
} // namespace iVantrixHardware
namespace iLedgero {
class LedgeroIF;
class LedgeroFactoryIF;
} // namespace iLedgero
namespace iSievex {
class SievexIF;
}
namespace iDiarex {
class DiarexIF;
}
namespace iCadenzo {
class CadenzoIF;
}
namespace iNuvelGUIExtensions {
// These are the live classes, in the global iNuvelGUIExtensions. The copies further down have the
// same names inside namespace frozen and are different types.
class SpinBox64BitIF;
class ItemDelegateComboBoxIF;
class MultiItemDelegateIF;
} // namespace iNuvelGUIExtensions
namespace iUpdaterHardware {
class BrowserHardwareIF;
}
namespace iFirmware {
class FirmwareIF;
}
namespace iMantlet {
using CardMap = QMap<uint32_t, TarvicInfo>;
}

// clang-format off
// iData, iSerialize: the analyser's data flow, monitoring and configuration sections.
#define TV_FROZEN_DATA_SINK_IF(OWN, VIA) OWN(addPacket, void(TarvicPacket* pPacket))
// The card list names this function twice more, as its own override and through this base. A
// signature that differs between the lists would no longer describe one function and its override.
#define TV_FROZEN_DATA_SOURCE_IF(OWN, VIA) OWN(newPacket, void(TarvicPacket* pData))
// The order start, stop is framed by the two outer steps, and the position of each is what a
// caller compiled earlier relies on. The card and trace lists repeat these four entries, both as
// OWN and as VIA, and must stay equal to them.
#define TV_FROZEN_MONITORING_IF(OWN, VIA) \
    OWN(monitoringPreStart, void()) \
    OWN(monitoringStart, void(bool reset)) \
    OWN(monitoringStop, void()) \
    OWN(monitoringPostStop, void())
// Used as a base only by the card copy. The trace, filter and log lists have save and load of
// their own instead, with no VIA entries for them, because those copies do not derive from
// iSerialize.
#define TV_FROZEN_SERIALIZE(OWN, VIA) \
    OWN(save, void(QDomNode& node)) \
    OWN(load, void(const QDomNode& node))

// The analyser's card plug-ins ("VantrixHardware" 1.1).
#define TV_FROZEN_VANTRIX_HARDWARE_IF(OWN, VIA) \
    OWN(updateInfo, bool()) \
    OWN(getReserved, quint32()) \
    OWN(getType, QString()) \
    OWN(getName, QString()) \
    OWN(getInfo, QString()) \
    OWN(getConfigWidget, QWidget*(QWidget* parent)) \
    OWN(getFactory, ::iVantrixHardware::VantrixHardwareFactoryIF*()) \
    OWN(setHardware, int(QString identifier)) \
    OWN(getStatusIcon, QPixmap()) \
    OWN(monitoringPreStart, void()) \
    OWN(monitoringStart, void(bool reset)) \
    OWN(monitoringStop, void()) \
    OWN(monitoringPostStop, void()) \
    OWN(newPacket, void(TarvicPacket* pData)) \
    VIA(iData::DataSourceIF, newPacket, void(TarvicPacket* pData)) \
    VIA(iSerialize, save, void(QDomNode& node)) \
    VIA(iSerialize, load, void(const QDomNode& node)) \
    VIA(iData::MonitoringIF, monitoringPreStart, void()) \
    VIA(iData::MonitoringIF, monitoringStart, void(bool reset)) \
    VIA(iData::MonitoringIF, monitoringStop, void()) \
    VIA(iData::MonitoringIF, monitoringPostStop, void())
// The leading :: matters here: inside frozen::iVantrixHardware a plain VantrixHardwareIF would
// find the copy, and the function type would then differ from the live one. The live factory's
// logMessage has no entry, since it is a signal that is not virtual.
#define TV_FROZEN_VANTRIX_HARDWARE_FACTORY_IF(OWN, VIA) \
    OWN(init, bool()) \
    OWN(getHardwareList, QList<HardwareListEntry>()) \
    OWN(getHardware, ::iVantrixHardware::VantrixHardwareIF*(QString identifier)) \
    OWN(releaseHardware, void(::iVantrixHardware::VantrixHardwareIF* hardware)) \
    OWN(getDescription, QString()) \
    OWN(getName, QString())

// The data trace ("LedgeroInterface" 1.2) and its filter ("SievexInterface" 1.2).
#define TV_FROZEN_LEDGERO_IF(OWN, VIA) \
    OWN(getWidget, QWidget*(QWidget* parent)) \
    OWN(getName, QString()) \
    OWN(setName, void(const QString& name)) \
    OWN(getFactory, ::iLedgero::LedgeroFactoryIF*()) \
    OWN(save, void(QDomNode& parent)) \
    OWN(load, void(const QDomNode& node)) \
    OWN(addPacket, void(TarvicPacket* pPacket)) \
    OWN(monitoringPreStart, void()) \
    OWN(monitoringStart, void(bool reset)) \
    OWN(monitoringStop, void()) \
    OWN(monitoringPostStop, void()) \
    VIA(iData::DataSinkIF, addPacket, void(TarvicPacket* pPacket)) \
    VIA(iData::MonitoringIF, monitoringPreStart, void()) \
    VIA(iData::MonitoringIF, monitoringStart, void(bool reset)) \
    VIA(iData::MonitoringIF, monitoringStop, void()) \
    VIA(iData::MonitoringIF, monitoringPostStop, void())
// Its destructor follows these.
#define TV_FROZEN_LEDGERO_FACTORY_IF(OWN, VIA) \
    OWN(create, ::iLedgero::LedgeroIF*(QObject* parent)) \
    OWN(version, quint32()) \
    OWN(name, QString())
// The two monitoring functions take no argument and belong to the filter itself. They are
// unrelated to iData::MonitoringIF, whose monitoringStart takes a bool, so there is nothing to
// list through a base.
#define TV_FROZEN_SIEVEX_IF(OWN, VIA) \
    OWN(showDialog, void(QWidget* parent)) \
    OWN(save, void(QDomNode& node)) \
    OWN(load, void(const QDomNode& node)) \
    OWN(accept, bool(TarvicPacket* packet)) \
    OWN(monitoringStart, void()) \
    OWN(monitoringStop, void())
// The return type is part of an entry: version answers a qint32 here but a quint32 in the trace's
// factory, and making the two alike would change a function type.
#define TV_FROZEN_SIEVEX_FACTORY_IF(OWN, VIA) \
    OWN(create, ::iSievex::SievexIF*(QObject* parent)) \
    OWN(version, qint32())

// The log view ("DiarexInterface" 1.2); its factory's destructor comes first.
#define TV_FROZEN_DIAREX_IF(OWN, VIA) \
    OWN(getWidget, QWidget*(QWidget* parent)) \
    OWN(save, void(QDomNode& node)) \
    OWN(load, void(const QDomNode& node)) \
    OWN(logMessage, void(QString source, QString message, int type))
// A list has no way to express a destructor, which has no return type to give. The copy therefore
// writes it by hand, before this list is expanded.
#define TV_FROZEN_DIAREX_FACTORY_IF(OWN, VIA) OWN(create, ::iDiarex::DiarexIF*(QObject* parent))

// What the card plug-in binds: the widget set, the CAN bit-timing calculator, the card API wrapper.
#define TV_FROZEN_NUVEL_GUI_EXTENSIONS_FACTORY_IF(OWN, VIA) \
    OWN(createSpinBox64Bit, ::iNuvelGUIExtensions::SpinBox64BitIF*(QWidget* parent)) \
    OWN(createItemDelegateComboBox, ::iNuvelGUIExtensions::ItemDelegateComboBoxIF*(QObject* parent)) \
    OWN(createMultiItemDelegate, ::iNuvelGUIExtensions::MultiItemDelegateIF*(QObject* parent))
// A const after the parentheses belongs to the function type, so dropping it from value would
// describe another function. The two valueChanged signals of the live class are not virtual and
// have no entry, while the slot setValue is virtual and comes last, as it does in the class.
#define TV_FROZEN_SPIN_BOX_64_BIT_IF(OWN, VIA) \
    OWN(maximum, quint64() const) \
    OWN(minimum, quint64() const) \
    OWN(setMaximum, void(quint64 max)) \
    OWN(setMinimum, void(quint64 min)) \
    OWN(setRange, void(quint64 min, quint64 max)) \
    OWN(value, quint64() const) \
    OWN(setFieldWidth, void(int width)) \
    OWN(setDisplayType, void(int type)) \
    OWN(displayType, int() const) \
    OWN(setSingleStep, void(quint64 step)) \
    OWN(textFromValue, QString(quint64 value) const) \
    OWN(setValue, void(quint64 value))
// The single entry comes after everything QStyledItemDelegate brings, so its place in the table
// also depends on that base.
#define TV_FROZEN_MULTI_ITEM_DELEGATE_IF(OWN, VIA) OWN(setImmediateCommit, void(bool on))
// The list exists although it is empty, so that this class can be handled by the same expansion as
// the others. Its copy then has just the functions of QItemDelegate.
#define TV_FROZEN_ITEM_DELEGATE_COMBO_BOX_IF(OWN, VIA) // none of its own
// getConfiguration returns a TimingRegister by value and setConfig takes one by value, so both
// sides must agree on the record's layout as well as on the slots. The list cannot show a change
// there; the record's own header checks its size of 24 bytes.
#define TV_FROZEN_CADENZO_IF(OWN, VIA) \
    OWN(createWidget, QWidget*(QWidget* parent)) \
    OWN(getConfiguration, TimingRegister()) \
    OWN(setSJW, int(int SJW)) \
    OWN(setBRP, int(int BRP)) \
    OWN(setTSeg1, int(int TSeg1)) \
    OWN(setTSeg2, int(int TSeg2)) \
    OWN(setSamplePoint, int(int SamplePoint)) \
    OWN(setBaudRate, int(int BaudRate)) \
    OWN(setConfig, int(TimingRegister cfg)) \
    OWN(setBaudRateFixed, void(bool fixed)) \
    OWN(emitUpdate, void())
// The create function hands out the live calculator, hence the global spelling, as with the other
// factories. Unlike the filter's factory this one is a QObject, so its entries follow those of
// QObject.
#define TV_FROZEN_CADENZO_FACTORY_IF(OWN, VIA) \
    OWN(create, ::iCadenzo::CadenzoIF*(QObject* parent)) \
    OWN(setLanguage, int(QString language))
// A call is tied to a function by position, not by name. Suppose an entry were inserted between
// tvbOpen at position n and tvbClose at n + 1: a host built with it would look for tvbClose at n +
// 2, where a plug-in built before has tvbMonitoringStart. Similar entries also differ in detail
// and must stay so: getInfo takes the record before the handle, getInfoByHandle the handle before
// the record, and tvbGetEnumTarvicsV2 fills a list of tvCardInfoV3.
#define TV_FROZEN_MANTLET_IF(OWN, VIA) \
    OWN(getLibraryFileName, QString()) \
    OWN(getSysFileName, QString()) \
    OWN(isLoaded, bool()) \
    OWN(getDllVersion, VersionParts()) \
    OWN(getSysVersion, VersionParts()) \
    OWN(readSysVersion, bool()) \
    OWN(getFileVersion, void(const QString& path, VersionParts* version)) \
    OWN(setTermination, tvErrorValue(tvHandle handle, uint32_t busType, uint32_t ccIndex, bool on)) \
    OWN(getTermination, tvErrorValue(tvHandle handle, uint32_t busType, uint32_t ccIndex, uint8_t* state)) \
    OWN(getEnumTarvics, tvErrorValue(::iMantlet::CardMap& cards)) \
    OWN(getEnumTarvicsV1, tvErrorValue(::iMantlet::CardMap& cards)) \
    OWN(getEnumTarvicsV2, tvErrorValue(::iMantlet::CardMap& cards)) \
    OWN(getEnumTarvicsV3, tvErrorValue(::iMantlet::CardMap& cards, bool includeOpened)) \
    OWN(refreshInfo, tvErrorValue(TarvicInfo& info)) \
    OWN(getInfoByCardId, tvErrorValue(TarvicInfo& info, uint32_t cardId)) \
    OWN(getInfoBySerialNumber, tvErrorValue(TarvicInfo& info, uint64_t serialNumber)) \
    OWN(getInfoByIdentifier, tvErrorValue(TarvicInfo& info, const QString& identifier)) \
    OWN(findInfoByIdentifier, tvErrorValue(tvCardInfo* record, const QString& identifier)) \
    OWN(getInfo, tvErrorValue(TarvicInfo& info, tvHandle handle)) \
    OWN(getLastError, QString()) \
    OWN(updateFirmware, \
        int(const QByteArray* image, uint32_t targetSlot, bool deleteSlot, uint32_t cardId, QWidget* parent)) \
    OWN(getImageInfo, tvErrorValue(uint32_t cardId, FirmwareSlotList& slotList)) \
    OWN(activateImage, tvErrorValue(uint32_t cardId, uint32_t slot)) \
    OWN(getErrorText, QString(tvErrorValue error)) \
    OWN(tvGetErrorType, uint32_t(tvErrorValue error)) \
    OWN(tvGetErrorCode, uint32_t(tvErrorValue error)) \
    OWN(tvGetErrorText, tvErrorValue(tvErrorValue error, char** text)) \
    OWN(tvFreeMemory, tvErrorValue(int32_t kind, void* block)) \
    OWN(tvbGetEnumTarvics, tvErrorValue(tvCardInfoV2** list)) \
    OWN(tvbGetEnumTarvicsV2, tvErrorValue(tvCardInfoV3** list)) \
    OWN(tvbGetEnumTarvicsV3, tvErrorValue(tvCardInfo** list, bool includeOpened)) \
    OWN(getInfoByHandle, tvErrorValue(tvHandle handle, TarvicInfo& info)) \
    OWN(tvbOpen, tvErrorValue(tvHandle* handle, uint32_t cardId)) \
    OWN(tvbClose, tvErrorValue(tvHandle handle)) \
    OWN(tvbMonitoringStart, \
        tvErrorValue(tvHandle handle, tvMonitoringModes mode, bool flag1, bool flag2, bool coldStart, bool wakeup)) \
    OWN(tvbMonitoringStop, tvErrorValue(tvHandle handle)) \
    OWN(tvbFRMonitoringStart, tvErrorValue(tvHandle handle, uint32_t cc, tvMonitoringModes mode, bool flag1, \
                                           bool flag2, bool coldStart, bool wakeup)) \
    OWN(tvbFRMonitoringStop, tvErrorValue(tvHandle handle, uint32_t cc)) \
    OWN(tvbGetCcState, tvErrorValue(tvHandle handle, int32_t* state)) \
    OWN(tvbFRGetCcState, tvErrorValue(tvHandle handle, uint32_t cc, int32_t* state)) \
    OWN(tvbSetTransceiverState, tvErrorValue(tvHandle handle, int32_t stateA, int32_t stateB)) \
    OWN(tvbGetTransceiverState, tvErrorValue(tvHandle handle, uint32_t* stateA, uint32_t* stateB)) \
    OWN(tvbFRSetTransceiverState, tvErrorValue(tvHandle handle, uint32_t cc, uint32_t stateA, uint32_t stateB)) \
    OWN(tvbFRGetTransceiverState, tvErrorValue(tvHandle handle, uint32_t cc, uint32_t* stateA, uint32_t* stateB)) \
    OWN(tvbSetCcRegister, tvErrorValue(tvHandle handle, uint32_t offset, uint32_t value)) \
    OWN(tvbGetCcRegister, tvErrorValue(tvHandle handle, uint32_t offset, uint32_t* value)) \
    OWN(tvbFRSetCcRegister, tvErrorValue(tvHandle handle, uint32_t cc, uint32_t offset, uint32_t value)) \
    OWN(tvbFRGetCcRegister, tvErrorValue(tvHandle handle, uint32_t cc, uint32_t offset, uint32_t* value)) \
    OWN(tvbConfigureMessageBuffer, tvErrorValue(tvHandle handle, uint32_t* bufferId, tvMsgBufCfg cfg)) \
    OWN(tvbReconfigureMessageBuffer, tvErrorValue(tvHandle handle, uint32_t bufferId, tvMsgBufCfg cfg)) \
    OWN(tvbGetCcMessageBuffer, tvErrorValue(tvHandle handle, uint32_t bufferId, tvMsgBufCfg* cfg)) \
    OWN(tvbResetCcMessageBuffer, tvErrorValue(tvHandle handle)) \
    OWN(tvbFRConfigureMessageBuffer, tvErrorValue(tvHandle handle, uint32_t cc, uint32_t* bufferId, tvMsgBufCfg cfg)) \
    OWN(tvbFRReconfigureMessageBuffer, tvErrorValue(tvHandle handle, uint32_t cc, uint32_t bufferId, tvMsgBufCfg cfg)) \
    OWN(tvbFRGetMessageBuffer, tvErrorValue(tvHandle handle, uint32_t cc, uint32_t bufferId, tvMsgBufCfg* cfg)) \
    OWN(tvbFRResetMessageBuffers, tvErrorValue(tvHandle handle, uint32_t cc)) \
    OWN(tvbCanDbCcConfiguration, tvErrorValue(tvHandle handle, const char* text)) \
    OWN(tvbChiCcConfiguration, tvErrorValue(tvHandle handle, const char* text)) \
    OWN(tvbFRSetCcConfigurationCANdb, tvErrorValue(tvHandle handle, uint32_t cc, const char* text)) \
    OWN(tvbFRSetCcConfigurationChi, tvErrorValue(tvHandle handle, uint32_t cc, const char* text)) \
    OWN(tvbFRSetCcConfiguration, tvErrorValue(tvHandle handle, uint32_t cc, tvFRCcConfiguration cfg)) \
    OWN(tvbFRGetCcConfiguration, tvErrorValue(tvHandle handle, uint32_t cc, tvFRCcConfiguration* cfg)) \
    OWN(tvbTrigger, tvErrorValue(tvHandle handle, bool flag, tvTriggerCommand command)) \
    OWN(tvbSetTrigger, tvErrorValue(tvHandle handle, tvTriggerConfigurationEx configuration)) \
    OWN(tvbFilter, tvErrorValue(tvHandle handle, int32_t channel, uint32_t* frameIds, int32_t count)) \
    OWN(tvbSetEventHandle, tvErrorValue(tvHandle handle, tvOsHandle event, int32_t type)) \
    OWN(tvbSetEventHandleV2, tvErrorValue(tvHandle handle, uint32_t cc, tvOsHandle event, int32_t type)) \
    OWN(tvbFRSetSoftwareAcceptanceFilter, \
        tvErrorValue(tvHandle handle, uint32_t cc, uint32_t channel, uint32_t* frameIds, uint32_t count)) \
    OWN(tvbSetTimer, tvErrorValue(tvHandle handle, bool on, uint32_t period)) \
    OWN(tvbNotificationPacket, tvErrorValue(tvHandle handle, bool on, uint32_t period)) \
    OWN(tvbReceive, tvErrorValue(tvHandle handle, tvPacket** packets)) \
    OWN(tvbTransmit, tvErrorValue(tvHandle handle, uint32_t bufferId, const uint16_t* payload, uint8_t payloadLength)) \
    OWN(tvbTransmitSelfSynchronization, \
        tvErrorValue(tvHandle handle, uint32_t bufferId, const uint16_t* payload, uint8_t payloadLength)) \
    OWN(tvbTransmitSymbol, tvErrorValue(tvHandle handle, int32_t channel)) \
    OWN(tvbFRTransmit, \
        tvErrorValue(tvHandle handle, uint32_t cc, uint32_t bufferId, const uint16_t* payload, uint8_t payloadLength)) \
    OWN(tvbFRTransmitSymbol, tvErrorValue(tvHandle handle, uint32_t cc, int32_t channel)) \
    OWN(tvbCANSetCcConfiguration, tvErrorValue(tvHandle handle, uint32_t cc, tvCANCcConfiguration cfg)) \
    OWN(tvbCANSetMessageBuffer, \
        tvErrorValue(tvHandle handle, uint32_t cc, uint32_t bufferId, tvCANMsgBufCfg cfg, bool flag)) \
    OWN(tvbCANTransmit, \
        tvErrorValue(tvHandle handle, uint32_t cc, uint32_t bufferId, const uint8_t* data, bool newData, bool flag)) \
    OWN(tvbCANGetMessageBuffer, tvErrorValue(tvHandle handle, uint32_t cc, uint32_t bufferId, tvCANMsgBufCfg* cfg)) \
    OWN(tvbCANMonitoringStart, tvErrorValue(tvHandle handle, uint32_t cc, bool resetTimestamp, int32_t mode)) \
    OWN(tvbCANMonitoringStop, tvErrorValue(tvHandle handle, uint32_t cc)) \
    OWN(tvbCANGetCcState, tvErrorValue(tvHandle handle, uint32_t cc, int32_t* state)) \
    OWN(tvbGetNumberCcs, tvErrorValue(tvHandle handle, uint8_t* counts)) \
    OWN(tvbCheckVersion, tvErrorValue(tvHandle handle)) \
    OWN(tvbGetCurrentTimeStamp, tvErrorValue(tvHandle handle, uint32_t* timeStamp, uint64_t* perfCounter)) \
    OWN(tvbResetTimestamp, tvErrorValue(tvHandle handle)) \
    OWN(tvbSetContinueOnPacketOverflow, tvErrorValue(tvHandle handle, bool on)) \
    OWN(tvbGetCcIndex, tvErrorValue(tvHandle handle, uint32_t* cc)) \
    OWN(tvbSetCcIndex, tvErrorValue(tvHandle handle, uint32_t cc)) \
    OWN(tvbReinitializeCcMessageBuffer, tvErrorValue(tvHandle handle, uint32_t busType, uint32_t cc)) \
    OWN(tvbSetBusTermination, tvErrorValue(tvHandle handle, uint32_t index, uint32_t bus, bool on)) \
    OWN(tvbGetBusTermination, tvErrorValue(tvHandle handle, uint32_t index, uint32_t bus, uint8_t* state)) \
    OWN(tvbConfigureMessageBufferSelfSynchronization, \
        tvErrorValue(tvHandle handle, uint32_t* bufferId, tvMsgBufCfg cfg)) \
    OWN(tvbGetCcMessageBufferSelfSynchronization, tvErrorValue(tvHandle handle, uint32_t bufferId, tvMsgBufCfg* cfg)) \
    OWN(tvbReconfigureMessageBufferSelfSynchronization, \
        tvErrorValue(tvHandle handle, uint32_t bufferId, tvMsgBufCfg cfg)) \
    OWN(tvbReinitializeCcMessageBufferSelfSynchronization, tvErrorValue(tvHandle handle)) \
    OWN(tvbResetCcMessageBufferSelfSynchronization, tvErrorValue(tvHandle handle)) \
    OWN(tvbWaitForEvent, tvErrorValue(uint32_t arg1, uint32_t arg2, uint32_t arg3)) \
    OWN(tvbWaitForEventV2, tvErrorValue(uint32_t arg1, uint32_t arg2, uint32_t arg3, uint32_t arg4)) \
    OWN(tvbSetEventHandleSemaphore, tvErrorValue(uint32_t arg1, uint32_t arg2, uint32_t arg3, uint32_t arg4)) \
    OWN(tvbSetCcTimerConfig, tvErrorValue(tvHandle handle, int32_t configuration, bool run)) \
    OWN(tvbGetCcTimerConfig, tvErrorValue(tvHandle handle, uint32_t* configuration)) \
    OWN(tvbCalculateMacrotickOffset, \
        tvErrorValue(tvHandle handle, uint32_t cyclePosition, uint32_t slotId, uint32_t* value)) \
    OWN(tvbFRSetCcTimerConfig, tvErrorValue(tvHandle handle, uint32_t cc, uint32_t configuration, bool run)) \
    OWN(tvbFRGetCcTimerConfig, tvErrorValue(tvHandle handle, uint32_t cc, uint32_t* configuration)) \
    OWN(tvbFRCalculateMacrotickOffset, \
        tvErrorValue(tvHandle handle, uint32_t cc, uint32_t cyclePosition, uint32_t slotId, uint32_t* value)) \
    OWN(tvbFRSetHardwareAcceptanceFilter, \
        tvErrorValue(tvHandle handle, uint32_t cc, uint32_t channel, uint32_t* frameIds, uint32_t count, bool flag)) \
    OWN(tvbGetInfoTarvic, tvErrorValue(tvHandle handle, tvCardInfo** record)) \
    OWN(tvbSetUserDefinedCardId, tvErrorValue(tvHandle handle, uint32_t userCardId)) \
    OWN(tvbGetUserDefinedCardId, tvErrorValue(tvHandle handle, uint32_t* userCardId)) \
    OWN(tvbConfigureTarvicTimeStamp, tvErrorValue(tvHandle handle, tvTimeStampConfiguration configuration)) \
    OWN(tvbSetReceiveBufferLevelNotification, tvErrorValue(tvHandle handle, bool on, uint32_t level)) \
    OWN(tvbFRSetHardwareTransmitFilter, \
        tvErrorValue(tvHandle handle, uint32_t cc, uint32_t channel, uint32_t* frameIds, uint32_t count, bool set, \
                     bool enableAllFirst)) \
    OWN(tvbFRSetMsgBufCfgMode, tvErrorValue(tvHandle handle, int32_t mode)) \
    OWN(tvbSetBusTerminationCc, \
        tvErrorValue(tvHandle handle, uint32_t busType, uint32_t cc, int32_t channel, bool on)) \
    OWN(tvbGetBusTerminationCc, \
        tvErrorValue(tvHandle handle, uint32_t busType, uint32_t cc, int32_t channel, uint8_t* state)) \
    OWN(tvbFWGetImageInfo, tvErrorValue(tvHandle handle, uint32_t slot, tvFWImageInfo* info)) \
    OWN(tvbFWSelectImage, tvErrorValue(tvHandle handle, uint32_t slot)) \
    OWN(setFRBaudRate, tvErrorValue(tvHandle handle, uint32_t cc, int rateCode)) \
    OWN(checkVersionByCardId, tvErrorValue(uint32_t cardId)) \
    OWN(tvbGetCurrentHighResTimeStamp, tvErrorValue(tvHandle handle, uint64_t* timeStamp, uint64_t* perfCounter)) \
    OWN(tvbCANSetTxFifoConfiguration, tvErrorValue(tvHandle handle, uint32_t cc, tvCANTxFifoConfiguration cfg)) \
    OWN(tvbCANTxFifoReset, tvErrorValue(tvHandle handle, uint32_t cc, bool flag)) \
    OWN(tvbCANTxFifoTransmit, \
        tvErrorValue(tvHandle handle, uint32_t cc, uint32_t canId, bool extended, const void* data, uint32_t length)) \
    OWN(tvbCANGetTxFifoConfiguration, tvErrorValue(tvHandle handle, uint32_t cc, tvCANTxFifoConfiguration* cfg)) \
    OWN(tvbEndDriverWaits, tvErrorValue())

// The plug-in manager's record of a library, and the style plug-ins.
#define TV_FROZEN_PLUGIN(OWN, VIA) \
    OWN(getInterfaceName, QString() const) \
    OWN(getInterfaceVersion, unsigned int() const) \
    OWN(getPluginName, QString() const) \
    OWN(getPluginVersion, unsigned int() const) \
    OWN(getFileName, QString() const) \
    OWN(getFileDirectory, QString() const) \
    OWN(getDescription, QString() const) \
    OWN(getPluginFactory, void*() const) \
    OWN(getCreation, QString() const) \
    OWN(getRevision, unsigned int() const) \
    OWN(load, bool(void* user)) \
    OWN(unload, void(void* user)) \
    OWN(getDebug, bool() const) \
    OWN(getCompiler, QString() const)
// The argument is a reference to a constant string. Passing it by value would keep the slot but
// change how the caller must hand it over.
#define TV_FROZEN_STYLE_PLUGIN_IF(OWN, VIA) OWN(applyStyle, void(const QString& argument))

// The update program's plug-ins ("RenovoHardware" 1.2) and the firmware container ("FirmwareInterface" 1.3).
#define TV_FROZEN_BROWSER_HARDWARE_IF(OWN, VIA) \
    OWN(getSerialNumber, quint64()) \
    OWN(getDeviceType, int()) \
    OWN(getFirmwareVersion, QString()) \
    OWN(getDeviceTypeName, QString()) \
    OWN(getHardwareName, QString()) \
    OWN(createWidget, QWidget*(QWidget* parent)) \
    OWN(writeFirmware, firmwareReturn())
// Unlike the analyser's getHardwareList, which answers entries that describe cards, this one takes
// a parent and answers pointers to live hardware objects. The two share a name only.
#define TV_FROZEN_BROWSER_PLUGIN_IF(OWN, VIA) \
    OWN(init, bool()) \
    OWN(getHardwareList, QList<::iUpdaterHardware::BrowserHardwareIF*>(QObject* parent))
// Watch the order of arguments: setImage takes the version before the device type, findImage the
// device type before the version. As int and uint convert into each other silently, a swapped call
// would still compile.
#define TV_FROZEN_FIRMWARE_IF(OWN, VIA) \
    OWN(clear, void()) \
    OWN(update, void()) \
    OWN(setEditEnabled, void(bool enabled)) \
    OWN(parseContainer, int(QByteArray container)) \
    OWN(buildContainer, QByteArray()) \
    OWN(setImage, \
        int(int index, QByteArray* data, uint version, int deviceType, int flexRayCount, int canCount, QString type)) \
    OWN(removeImage, int(int index)) \
    OWN(createImageWidget, QWidget*(QWidget* parent)) \
    OWN(findImage, int(int deviceType, uint version, int flexRayCount, int canCount)) \
    OWN(getImageData, QByteArray(int index)) \
    OWN(getImageCanCount, int(int index)) \
    OWN(getImageFlexRayCount, int(int index)) \
    OWN(getImageVersion, uint(int index)) \
    OWN(getImageDeviceId, int(int index)) \
    OWN(getImageCaption, QString(int index)) \
    OWN(selectImage, void(int row)) \
    OWN(getImageType, QString(int index)) \
    OWN(getImageFileName, QString(int index)) \
    OWN(addRawImage, int(int index, QByteArray raw, QString fileName)) \
    OWN(addImageFile, int(int index, QString path))
// logMessage is listed here because it is virtual in this factory and takes a slot, whereas the
// card factory's signal of that name does not. init answers an int, not the bool of the other
// plug-in factories.
#define TV_FROZEN_FIRMWARE_FACTORY_IF(OWN, VIA) \
    OWN(init, int()) \
    OWN(createFirmware, ::iFirmware::FirmwareIF*(QObject* parent)) \
    OWN(logMessage, void(QString message, int type))
// The getters are const and the setters are not, and that is part of their types. setDeviceName
// has no getter beside it in the table, so a list completed by symmetry would shift the entries
// after it.
#define TV_FROZEN_FIRMWARE_IMAGE(OWN, VIA) \
    OWN(getVersion, uint() const) \
    OWN(setVersion, void(uint version)) \
    OWN(getDeviceType, int() const) \
    OWN(setDeviceType, void(int deviceType)) \
    OWN(setDeviceName, void(const QString& name)) \
    OWN(getFlexRayCount, int() const) \
    OWN(setFlexRayCount, void(int count)) \
    OWN(getCanCount, int() const) \
    OWN(setCanCount, void(int count)) \
    OWN(getType, QString() const) \
    OWN(setType, void(const QString& type)) \
    OWN(setImageData, void(const QByteArray& data)) \
    OWN(getImageData, QByteArray() const) \
    OWN(setStoredBlock, void(const QByteArray& block)) \
    OWN(getStoredBlock, QByteArray() const)

// clang-format on

// The copies: the same bases, the functions of each list in its order, and no meta-object (whose
// functions override QObject's and take no slot). Nothing makes an object of them.
#define TV_FROZEN_DECLARE(name, ...) virtual std::type_identity_t<__VA_ARGS__> name = 0;
// A VIA entry must vanish here, because the copied base already declares the function. Expanding
// it to a declaration would, for example, give the card copy a save and a load of its own, which
// the live class does not declare. The base argument is of use only to another expansion that has
// to name the function through that base.
#define TV_FROZEN_INHERITED(base, name, ...)

namespace frozen {

namespace iData {
// The bases are copied as well, since a derived copy built on the live ones would change together
// with them and could no longer show a difference.
class DataSinkIF {
public:
    // Only macro names are passed, without arguments; the list applies them to each of its
    // entries. The result here is one pure virtual addPacket.
    TV_FROZEN_DATA_SINK_IF(TV_FROZEN_DECLARE, TV_FROZEN_INHERITED)
protected:
    // Not virtual, so it takes no slot and addPacket is the whole table. Making it virtual would
    // add to the table; being protected, it also keeps code from deleting an object through this
    // base.
    ~DataSinkIF() = default;
};
class DataSourceIF {
public:
    // In the live card class this function is a signal that overrides the base's function. The
    // copy needs no signal, since a pure virtual function of the same type takes the same place.
    TV_FROZEN_DATA_SOURCE_IF(TV_FROZEN_DECLARE, TV_FROZEN_INHERITED)
protected:
    ~DataSourceIF() = default;
};
class MonitoringIF {
public:
    // Expands to four functions, at positions 0 to 3 of this base's own table. A caller that holds
    // only a MonitoringIF pointer counts from the start of this table, not from that of the whole
    // object.
    TV_FROZEN_MONITORING_IF(TV_FROZEN_DECLARE, TV_FROZEN_INHERITED)
protected:
    ~MonitoringIF() = default;
};
} // namespace iData

class iSerialize {
public:
    // save is at position 0 and load at 1. The two types differ in const, because load only reads
    // its element.
    TV_FROZEN_SERIALIZE(TV_FROZEN_DECLARE, TV_FROZEN_INHERITED)
protected:
    ~iSerialize() = default;
};

namespace iVantrixHardware {
// The base names find the copies, as lookup from inside namespace frozen meets frozen::iData and
// frozen::iSerialize before the global ones. Their order must be that of the live class: each
// polymorphic base is a part of the object with its own table, and swapping two bases would move
// those parts.
class VantrixHardwareIF : public QObject, public iData::DataSourceIF, public iSerialize, public iData::MonitoringIF {
public:
    // Of the list's 21 entries the 14 OWN ones become declarations and the 7 VIA ones disappear.
    // The five that repeat a base's function override it only because name and type match; no
    // override keyword is there to make the compiler reject a mismatch. The live class's
    // monitoringStart() without an argument is not virtual and so is not in the list.
    TV_FROZEN_VANTRIX_HARDWARE_IF(TV_FROZEN_DECLARE, TV_FROZEN_INHERITED)
};
class VantrixHardwareFactoryIF : public QObject {
public:
    // getHardware and releaseHardware use the live card class, not the copy just above, so the
    // types formed here can equal those of the live factory.
    TV_FROZEN_VANTRIX_HARDWARE_FACTORY_IF(TV_FROZEN_DECLARE, TV_FROZEN_INHERITED)
};
} // namespace iVantrixHardware

namespace iLedgero {
// There is no iSerialize among the bases, although the class has save and load. They are functions
// of its own, and a host cannot reach them through an iSerialize pointer taken from this type.
class LedgeroIF : public QObject, public iData::DataSinkIF, public iData::MonitoringIF {
public:
    // Eleven entries become declarations and five, all VIA, vanish. The addPacket and monitoring
    // functions override those of the two copied bases by having the same name and type.
    TV_FROZEN_LEDGERO_IF(TV_FROZEN_DECLARE, TV_FROZEN_INHERITED)
};
class LedgeroFactoryIF {
public:
    // Must stay ahead of the destructor: create, version and name then take positions 0, 1 and 2,
    // and the destructor comes after them.
    TV_FROZEN_LEDGERO_FACTORY_IF(TV_FROZEN_DECLARE, TV_FROZEN_INHERITED)
    virtual ~LedgeroFactoryIF() = default;
};
} // namespace iLedgero

namespace iSievex {
// QObject is the only base, so the object has a single table, in which the filter's functions
// follow those of QObject.
class SievexIF : public QObject {
public:
    TV_FROZEN_SIEVEX_IF(TV_FROZEN_DECLARE, TV_FROZEN_INHERITED)
};
// No QObject here, so nothing precedes the factory's own functions.
class SievexFactoryIF {
public:
    // Puts create at position 0 and version at 1. A host has to call version before it knows
    // whether it can use the plug-in, so this position matters even for a plug-in it then turns
    // down.
    TV_FROZEN_SIEVEX_FACTORY_IF(TV_FROZEN_DECLARE, TV_FROZEN_INHERITED)
protected:
    // Takes no slot, in contrast to the virtual destructors of the trace and log factories. Those
    // three factories are therefore not interchangeable in form.
    ~SievexFactoryIF() = default;
};
} // namespace iSievex

namespace iDiarex {
// The base is a list model, so its many virtual functions come before the four of the log view.
// Replacing it by plain QObject would move all four.
class DiarexIF : public QAbstractListModel {
public:
    TV_FROZEN_DIAREX_IF(TV_FROZEN_DECLARE, TV_FROZEN_INHERITED)
};
class DiarexFactoryIF {
public:
    // Has to stand before the list. It is the first virtual function declared, so it comes ahead
    // of create in the table; the trace's factory has it the other way round.
    virtual ~DiarexFactoryIF() = default;
    TV_FROZEN_DIAREX_FACTORY_IF(TV_FROZEN_DECLARE, TV_FROZEN_INHERITED)
};
} // namespace iDiarex

namespace iNuvelGUIExtensions {
// The functions return the live widget and delegate classes that were declared near the top, not
// the copies that follow.
class NuvelGUIExtensionsFactoryIF : public QObject {
public:
    TV_FROZEN_NUVEL_GUI_EXTENSIONS_FACTORY_IF(TV_FROZEN_DECLARE, TV_FROZEN_INHERITED)
};
// QLineEdit must stay the direct base. The value functions begin where its own virtual functions
// end, so another base would shift maximum and everything after it.
class SpinBox64BitIF : public QLineEdit {
public:
    TV_FROZEN_SPIN_BOX_64_BIT_IF(TV_FROZEN_DECLARE, TV_FROZEN_INHERITED)
};
// Adds nothing to its base, so what the copy fixes is the base itself: QItemDelegate here, but
// QStyledItemDelegate for the class after it.
class ItemDelegateComboBoxIF : public QItemDelegate {
public:
    TV_FROZEN_ITEM_DELEGATE_COMBO_BOX_IF(TV_FROZEN_DECLARE, TV_FROZEN_INHERITED)
};
class MultiItemDelegateIF : public QStyledItemDelegate {
public:
    TV_FROZEN_MULTI_ITEM_DELEGATE_IF(TV_FROZEN_DECLARE, TV_FROZEN_INHERITED)
};
} // namespace iNuvelGUIExtensions

namespace iCadenzo {
// As with the log view, the functions follow those of QAbstractListModel.
class CadenzoIF : public QAbstractListModel {
public:
    TV_FROZEN_CADENZO_IF(TV_FROZEN_DECLARE, TV_FROZEN_INHERITED)
};
class CadenzoFactoryIF : public QObject {
public:
    TV_FROZEN_CADENZO_FACTORY_IF(TV_FROZEN_DECLARE, TV_FROZEN_INHERITED)
};
} // namespace iCadenzo

namespace iMantlet {
// A plain QObject with one long table, and no copied bases, so its list has OWN entries only.
class MantletIF : public QObject {
public:
    // Fixes positions and function types, not the records behind them. Several entries pass a
    // structure by value, such as tvMsgBufCfg or tvFRCcConfiguration, and a change to its members
    // would leave this copy as it is while the two sides no longer agree.
    TV_FROZEN_MANTLET_IF(TV_FROZEN_DECLARE, TV_FROZEN_INHERITED)
};
} // namespace iMantlet

// Stands directly in namespace frozen because the live class is in the global namespace. Each copy
// keeps the nesting of its original, so that the same qualified name, with frozen:: in front,
// leads to it.
class iPlugin : public QObject {
public:
    // getPluginFactory answers a bare void*, so the compiler cannot check which factory a caller
    // takes it for; that rests on the interface name and version in the entries before it.
    TV_FROZEN_PLUGIN(TV_FROZEN_DECLARE, TV_FROZEN_INHERITED)
};

namespace iStylePlugin {
// One function after those of QObject. The live class's destructor is no addition to the table, as
// it overrides the virtual one of QObject.
class StylePluginIF : public QObject {
public:
    TV_FROZEN_STYLE_PLUGIN_IF(TV_FROZEN_DECLARE, TV_FROZEN_INHERITED)
};
} // namespace iStylePlugin

namespace iUpdaterHardware {
// This is the update program's view of a card and shares no base but QObject with the analyser's,
// so a change to one list does not call for a change to the other.
class BrowserHardwareIF : public QObject {
public:
    TV_FROZEN_BROWSER_HARDWARE_IF(TV_FROZEN_DECLARE, TV_FROZEN_INHERITED)
};
class BrowserPluginIF : public QObject {
public:
    // The element type of the returned list is a pointer to the live BrowserHardwareIF. Without
    // the leading :: it would be the copy declared just above.
    TV_FROZEN_BROWSER_PLUGIN_IF(TV_FROZEN_DECLARE, TV_FROZEN_INHERITED)
};
} // namespace iUpdaterHardware

namespace iFirmware {
// Arguments such as the container and the image type are passed by value, and that is as much a
// part of each entry as its position.
class FirmwareIF : public QObject {
public:
    TV_FROZEN_FIRMWARE_IF(TV_FROZEN_DECLARE, TV_FROZEN_INHERITED)
};
class FirmwareFactoryIF : public QObject {
public:
    // createFirmware returns the live container class, so a pointer obtained through the real
    // factory fits this type.
    TV_FROZEN_FIRMWARE_FACTORY_IF(TV_FROZEN_DECLARE, TV_FROZEN_INHERITED)
};
} // namespace iFirmware

// Like iPlugin, a copy of a class outside any named interface namespace. It has data functions
// only, and they follow those of QObject.
class FirmwareImage : public QObject {
public:
    // Expands getVersion and setVersion first and the stored block's pair last; a new property
    // would have to be offered through the meta-object, not by a further entry here.
    TV_FROZEN_FIRMWARE_IMAGE(TV_FROZEN_DECLARE, TV_FROZEN_INHERITED)
};

} // namespace frozen
