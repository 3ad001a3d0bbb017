// The wrapper on card API libraries of the tests' own (fake_card_api/): loading by full path,
// forwarding, enumeration with its fall-back, lookups, termination, bit rate, version check,
// error texts and the driver file.
#include "plugins/mantlet/Mantlet.h"
#include "plugins/mantlet/tests/FakeCardApiSupport.h"

#include "platform/FileVersion.h"
#include "platform/LoadedDrivers.h"
#include "platform/tests/SharedGroups.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

namespace {

// The wrapper's answer when it has no function to call. Its low byte 0x7F is 127, the same code as
// in the library's own 0x2C00007F of the termination cases below.
constexpr tvErrorValue kNotImplemented = 0x4C00007F;

using fakeapi::fakeFolder;
using fakeapi::fakeLibrary;
using fakeapi::scriptOf;
using fakeapi::wrapperOn;

// ---------------------------------------------------------------------------------------------
// Loading

TEST(MantletLoading, ProgramFolderComesFirst)
{
    // wrapperOn takes the system folder first and the program folder second. Both hold a library
    // here, and the fakes differ in version (full 9.1, v1only 9.2, noterm 9.3), so the version
    // tells which one was loaded.
    auto wrapper = wrapperOn(fakeFolder("full"), fakeFolder("noterm"));
    EXPECT_TRUE(wrapper->isLoaded());
    EXPECT_EQ(wrapper->getLibraryFileName(), fakeLibrary("noterm"));
    const VersionParts version = wrapper->getDllVersion();
    EXPECT_EQ(VersionNumber(version), VersionNumber(9, 3, 0, 0));
    EXPECT_EQ(wrapper->getLastError(), QString());
    EXPECT_EQ(wrapper->errorString(), QString());
}

TEST(MantletLoading, SystemFolderWhenTheProgramFolderHasNone)
{
    // The folder exists but is empty, so the search has to go on to the system folder.
    QTemporaryDir empty;
    auto wrapper = wrapperOn(fakeFolder("full"), empty.path());
    EXPECT_TRUE(wrapper->isLoaded());
    EXPECT_EQ(wrapper->getLibraryFileName(), fakeLibrary("full"));
    EXPECT_EQ(VersionNumber(wrapper->getDllVersion()), VersionNumber(9, 1, 0, 0));
}

TEST(MantletLoading, DefaultFoldersAreTheProgramsAndTheSystemFolders)
{
    // The override stays in force beyond this test unless it is cleared at the end; a Mantlet
    // built with default folders later on would otherwise load this fake.
    platform::overrideSystemDirectory(std::string(TV_MANTLET_FAKES "/v1only"));
    const Mantlet::Folders folders = Mantlet::defaultFolders();
    EXPECT_EQ(folders.library, fakeFolder("v1only"));
    EXPECT_EQ(folders.driver, fakeFolder("v1only"));
    EXPECT_TRUE(folders.program.endsWith("/tests")) << folders.program.toStdString();
    {
        // The test programs' own folder holds no card API library: the system folder's is taken.
        Mantlet wrapper;
        EXPECT_EQ(wrapper.getLibraryFileName(), fakeLibrary("v1only"));
    }
    platform::clearSystemDirectoryOverride();
}

// Without the library every forwarder answers the fixed value, the error fields 3 and 127.
void expectNotLoaded(Mantlet& wrapper)
{
    // Needs a wrapper whose last error has not been read yet: the first getLastError uses the text
    // up, and the second one has to be empty. errorString does not use it up, which is why it can
    // be compared and then read again.
    EXPECT_FALSE(wrapper.isLoaded());
    EXPECT_EQ(wrapper.getLibraryFileName(), QString());
    EXPECT_EQ(wrapper.getLastError(), wrapper.errorString());
    EXPECT_NE(wrapper.errorString(), QString());
    EXPECT_EQ(wrapper.getLastError(), QString()) << "the text is handed out once";
    // Set to a real value beforehand, so that a forwarder that wrote to it without a library would
    // show.
    tvHandle handle = fakeapi::kHandle;
    EXPECT_EQ(wrapper.tvbOpen(&handle, 1), kNotImplemented);
    EXPECT_EQ(handle, fakeapi::kHandle);
    EXPECT_EQ(wrapper.tvGetErrorType(0), 3u);
    EXPECT_EQ(wrapper.tvGetErrorCode(0x2000006Fu), 127u);
    iMantlet::CardMap cards;
    EXPECT_EQ(wrapper.getEnumTarvics(cards), kNotImplemented);
    EXPECT_TRUE(cards.isEmpty());
    EXPECT_EQ(wrapper.getErrorText(0x2000006Fu), QString());
    EXPECT_EQ(wrapper.setTermination(handle, 0, 0, true), kNotImplemented);
    EXPECT_EQ(wrapper.setTermination(handle, 1, 0, true), kNotImplemented);
    // Bus types 0 and 1 end in a forwarder and give its fixed value. Type 2 leads to no call, so
    // the answer is 0 even without a library; 0 is therefore no proof that something was set.
    EXPECT_EQ(wrapper.setTermination(handle, 2, 0, true), 0u);
    EXPECT_EQ(wrapper.setFRBaudRate(handle, 0, 1), kNotImplemented);
    EXPECT_EQ(wrapper.checkVersionByCardId(1), kNotImplemented);
}

TEST(MantletLoading, NoLibraryInEitherFolder)
{
    QTemporaryDir program, system;
    auto wrapper = wrapperOn(system.path(), program.path());
    expectNotLoaded(*wrapper);
    EXPECT_EQ(VersionNumber(wrapper->getDllVersion()), VersionNumber());
}

TEST(MantletLoading, NoSystemFolder)
{
    // No value means that there is no system folder at all, unlike an empty one. The override can
    // be cleared right after construction because the wrapper has done its search by then.
    platform::overrideSystemDirectory(std::nullopt);
    Mantlet wrapper;
    platform::clearSystemDirectoryOverride();
    expectNotLoaded(wrapper);
    EXPECT_EQ(wrapper.getSysFileName(), QString());
}

TEST(MantletLoading, RelativeFoldersCountAsNone)
{
    // Relative to the current folder, which must never pick the code that runs.
    auto wrapper = wrapperOn(QDir::current().relativeFilePath(fakeFolder("full")));
    // The folder does hold a library that loads by its full path, so the relative path is the
    // reason for the refusal.
    expectNotLoaded(*wrapper);
}

TEST(MantletLoading, FilesOthersMayWriteAreNotLoaded)
{
    // The group of the files has another member than the user.
    const platform::tests::SharedGroups groupsWithOtherMembers;
    // The three refusals below differ in what is writable: first the folder, then the file, then a
    // folder from which the file is missing.
    QTemporaryDir shared;
    ASSERT_TRUE(QFile::copy(fakeLibrary("noterm"), shared.filePath("libtvBase.so")));
    // The write bit is added to the present permissions, so the owner can still enter the folder.
    // The file itself is unchanged: whoever may write the folder can replace it.
    QFile::setPermissions(shared.path(), QFile::permissions(shared.path()) | QFileDevice::WriteGroup);

    // In the program folder it is passed over for the system folder's.
    auto wrapper = wrapperOn(fakeFolder("full"), shared.path());
    // A refusal in the program folder does not end the search.
    EXPECT_EQ(wrapper->getLibraryFileName(), fakeLibrary("full"));

    // In the system folder it leaves the wrapper without a library.
    wrapper = wrapperOn(shared.path());
    EXPECT_FALSE(wrapper->isLoaded());
    EXPECT_TRUE(wrapper->getLastError().contains("writable")) << wrapper->getLastError().toStdString();

    // The folder's bit is taken back before the file gets its own, so that the second refusal can
    // come from the file alone.
    QFile::setPermissions(shared.path(), QFile::permissions(shared.path()) & ~QFileDevice::WriteGroup);
    QFile::setPermissions(shared.filePath("libtvBase.so"),
                          QFile::permissions(shared.filePath("libtvBase.so")) | QFileDevice::WriteOther);
    wrapper = wrapperOn(shared.path());
    EXPECT_FALSE(wrapper->isLoaded());

    // Missing from a system folder that others can write: refused with the reason, not merely
    // missing, since anybody could put it there.
    QFile::remove(shared.filePath("libtvBase.so"));
    // chmod sets the whole mode whatever the umask is, and the expected message below quotes it as
    // 0777.
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 0777), 0);
    wrapper = wrapperOn(shared.path());
    EXPECT_FALSE(wrapper->isLoaded());
    const QString missing = shared.filePath("libtvBase.so");
    EXPECT_EQ(wrapper->getLastError(), missing + ": not loaded, " + missing + " is missing and " + shared.path()
                                           + " is writable by group or others (mode 0777)");
}

TEST(MantletLoading, EntryPointsOfTheFunctionsWithoutAForwarder)
{
    auto wrapper = wrapperOn(fakeFolder("full"));
    // Not used after the assignment below, which destroys the wrapper it came from; the new
    // wrapper is asked again.
    const mantlet::CardApiEntryPoints& entries = wrapper->entryPoints();
    EXPECT_NE(entries.tvbOpenInternal, nullptr);
    EXPECT_NE(entries.tvbReconfigureStart, nullptr);
    EXPECT_NE(entries.tvbReconfigureWriteV2, nullptr);
    // The full fake does not export this function, so its entry is null while the others are set.
    // Callers have to test an entry before they call through it.
    EXPECT_EQ(entries.tvbWaitForEvent, nullptr);
    wrapper = wrapperOn(QString());
    EXPECT_EQ(wrapper->entryPoints().tvbOpenInternal, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Forwarding

struct Forwarder {
    // Also the key under which the fake looks up its scripted answer and the first word of the
    // line it logs, so it has to be the exact function name.
    const char* name;
    std::function<tvErrorValue(iMantlet::MantletIF&)> call;
};

const tvHandle h = fakeapi::kHandle;
// Targets for the pointer arguments in the table below. They are at namespace scope because the
// table's lambdas capture nothing; the tests do not look at their values.
uint32_t u32 = 0;
uint8_t u8 = 0;
uint8_t controllerCounts[8] = {}; // what tvbGetNumberCcs writes: the header's 8 bytes
int32_t i32 = 0;
uint64_t u64 = 0;
tvMsgBufCfg msgBuf{};
tvFRCcConfiguration frConfig{};
tvCANMsgBufCfg canMsgBuf{};
tvCANTxFifoConfiguration fifo{};
tvFWImageInfo image{};
const uint16_t payload[2] = {};
const uint8_t data[8] = {};

// clang-format off
#define TV_FORWARDER(name, ...) \
    Forwarder{#name, [](iMantlet::MantletIF& m) { return tvErrorValue(m.name(__VA_ARGS__)); }}
// clang-format on

// Every forwarding operation, called through the interface as the card plug-ins call it.
const std::vector<Forwarder> kForwarders = {
    TV_FORWARDER(tvGetErrorType, 1),
    TV_FORWARDER(tvGetErrorCode, 1),
    TV_FORWARDER(tvGetErrorText, 1, nullptr),
    TV_FORWARDER(tvFreeMemory, 2, nullptr),
    TV_FORWARDER(tvbGetEnumTarvics, nullptr),
    TV_FORWARDER(tvbGetEnumTarvicsV2, nullptr),
    TV_FORWARDER(tvbGetEnumTarvicsV3, nullptr, true),
    TV_FORWARDER(tvbOpen, nullptr, 1),
    TV_FORWARDER(tvbClose, h),
    TV_FORWARDER(tvbMonitoringStart, h, tvMonitoringDebug, true, false, true, false),
    TV_FORWARDER(tvbMonitoringStop, h),
    TV_FORWARDER(tvbFRMonitoringStart, h, 1, tvMonitoringDebug, true, false, true, false),
    TV_FORWARDER(tvbFRMonitoringStop, h, 1),
    TV_FORWARDER(tvbGetCcState, h, &i32),
    TV_FORWARDER(tvbFRGetCcState, h, 1, &i32),
    TV_FORWARDER(tvbSetTransceiverState, h, 1, 0),
    TV_FORWARDER(tvbGetTransceiverState, h, &u32, &u32),
    TV_FORWARDER(tvbFRSetTransceiverState, h, 1, 1, 0),
    TV_FORWARDER(tvbFRGetTransceiverState, h, 1, &u32, &u32),
    TV_FORWARDER(tvbSetCcRegister, h, 8, 9),
    TV_FORWARDER(tvbGetCcRegister, h, 8, &u32),
    TV_FORWARDER(tvbFRSetCcRegister, h, 1, 8, 9),
    TV_FORWARDER(tvbFRGetCcRegister, h, 1, 8, &u32),
    TV_FORWARDER(tvbConfigureMessageBuffer, h, &u32, msgBuf),
    TV_FORWARDER(tvbReconfigureMessageBuffer, h, 3, msgBuf),
    TV_FORWARDER(tvbGetCcMessageBuffer, h, 3, &msgBuf),
    TV_FORWARDER(tvbResetCcMessageBuffer, h),
    TV_FORWARDER(tvbFRConfigureMessageBuffer, h, 1, &u32, msgBuf),
    TV_FORWARDER(tvbFRReconfigureMessageBuffer, h, 1, 3, msgBuf),
    TV_FORWARDER(tvbFRGetMessageBuffer, h, 1, 3, &msgBuf),
    TV_FORWARDER(tvbFRResetMessageBuffers, h, 1),
    TV_FORWARDER(tvbCanDbCcConfiguration, h, "text"),
    TV_FORWARDER(tvbChiCcConfiguration, h, "text"),
    TV_FORWARDER(tvbFRSetCcConfigurationCANdb, h, 1, "text"),
    TV_FORWARDER(tvbFRSetCcConfigurationChi, h, 1, "text"),
    TV_FORWARDER(tvbFRSetCcConfiguration, h, 1, frConfig),
    TV_FORWARDER(tvbFRGetCcConfiguration, h, 1, &frConfig),
    TV_FORWARDER(tvbTrigger, h, true, tvTriggerCommand{}),
    TV_FORWARDER(tvbSetTrigger, h, tvTriggerConfigurationEx{}),
    TV_FORWARDER(tvbFilter, h, 1, &u32, 1),
    TV_FORWARDER(tvbSetEventHandle, h, 5, 15),
    TV_FORWARDER(tvbSetEventHandleV2, h, 1, 5, 15),
    TV_FORWARDER(tvbFRSetSoftwareAcceptanceFilter, h, 1, 1, &u32, 1),
    TV_FORWARDER(tvbSetTimer, h, true, 10),
    TV_FORWARDER(tvbNotificationPacket, h, true, 10),
    TV_FORWARDER(tvbReceive, h, nullptr),
    TV_FORWARDER(tvbTransmit, h, 3, payload, 4),
    TV_FORWARDER(tvbTransmitSelfSynchronization, h, 3, payload, 4),
    TV_FORWARDER(tvbTransmitSymbol, h, 1),
    TV_FORWARDER(tvbFRTransmit, h, 1, 3, payload, 4),
    TV_FORWARDER(tvbFRTransmitSymbol, h, 1, 1),
    TV_FORWARDER(tvbCANSetCcConfiguration, h, 2, tvCANCcConfiguration{}),
    TV_FORWARDER(tvbCANSetMessageBuffer, h, 2, 3, canMsgBuf, true),
    TV_FORWARDER(tvbCANTransmit, h, 2, 3, data, true, false),
    TV_FORWARDER(tvbCANGetMessageBuffer, h, 2, 3, &canMsgBuf),
    TV_FORWARDER(tvbCANMonitoringStart, h, 2, true, 0),
    TV_FORWARDER(tvbCANMonitoringStop, h, 2),
    TV_FORWARDER(tvbCANGetCcState, h, 2, &i32),
    TV_FORWARDER(tvbGetNumberCcs, h, controllerCounts),
    TV_FORWARDER(tvbCheckVersion, h),
    TV_FORWARDER(tvbGetCurrentTimeStamp, h, &u32, &u64),
    TV_FORWARDER(tvbResetTimestamp, h),
    TV_FORWARDER(tvbSetContinueOnPacketOverflow, h, true),
    TV_FORWARDER(tvbGetCcIndex, h, &u32),
    TV_FORWARDER(tvbSetCcIndex, h, 1),
    TV_FORWARDER(tvbReinitializeCcMessageBuffer, h, 0, 1),
    TV_FORWARDER(tvbSetBusTermination, h, 1, 0, true),
    TV_FORWARDER(tvbGetBusTermination, h, 1, 0, &u8),
    TV_FORWARDER(tvbConfigureMessageBufferSelfSynchronization, h, &u32, msgBuf),
    TV_FORWARDER(tvbGetCcMessageBufferSelfSynchronization, h, 3, &msgBuf),
    TV_FORWARDER(tvbReconfigureMessageBufferSelfSynchronization, h, 3, msgBuf),
    TV_FORWARDER(tvbReinitializeCcMessageBufferSelfSynchronization, h),
    TV_FORWARDER(tvbResetCcMessageBufferSelfSynchronization, h),
    TV_FORWARDER(tvbSetCcTimerConfig, h, 7, true),
    TV_FORWARDER(tvbGetCcTimerConfig, h, &u32),
    TV_FORWARDER(tvbCalculateMacrotickOffset, h, 1, 2, &u32),
    TV_FORWARDER(tvbFRSetCcTimerConfig, h, 1, 7, true),
    TV_FORWARDER(tvbFRGetCcTimerConfig, h, 1, &u32),
    TV_FORWARDER(tvbFRCalculateMacrotickOffset, h, 1, 1, 2, &u32),
    TV_FORWARDER(tvbFRSetHardwareAcceptanceFilter, h, 1, 1, &u32, 1, true),
    TV_FORWARDER(tvbGetInfoTarvic, h, nullptr),
    TV_FORWARDER(tvbSetUserDefinedCardId, h, 77),
    TV_FORWARDER(tvbGetUserDefinedCardId, h, &u32),
    TV_FORWARDER(tvbConfigureTarvicTimeStamp, h, tvTimeStampConfiguration{}),
    TV_FORWARDER(tvbSetReceiveBufferLevelNotification, h, true, 50),
    TV_FORWARDER(tvbFRSetHardwareTransmitFilter, h, 1, 1, &u32, 1, true, false),
    TV_FORWARDER(tvbFRSetMsgBufCfgMode, h, 1),
    TV_FORWARDER(tvbSetBusTerminationCc, h, 0, 1, 3, true),
    TV_FORWARDER(tvbGetBusTerminationCc, h, 0, 1, 3, &u8),
    TV_FORWARDER(tvbFWGetImageInfo, h, 1, &image),
    TV_FORWARDER(tvbFWSelectImage, h, 1),
    TV_FORWARDER(tvbGetCurrentHighResTimeStamp, h, &u64, &u64),
    TV_FORWARDER(tvbCANSetTxFifoConfiguration, h, 2, fifo),
    TV_FORWARDER(tvbCANTxFifoReset, h, 2, true),
    TV_FORWARDER(tvbCANTxFifoTransmit, h, 2, 0x123, false, data, 8),
    TV_FORWARDER(tvbCANGetTxFifoConfiguration, h, 2, &fifo),
};

// The three the card API library has never exported.
const std::vector<Forwarder> kNeverExported = {
    TV_FORWARDER(tvbWaitForEvent, 1, 2, 3),
    TV_FORWARDER(tvbWaitForEventV2, 1, 2, 3, 4),
    TV_FORWARDER(tvbSetEventHandleSemaphore, 1, 2, 3, 4),
};

// A forwarder bound to the wrong function would still compile where the signatures match, for
// example tvbFRMonitoringStop and tvbFRResetMessageBuffers. The answer and the logged name
// together catch that.
TEST(MantletForwarding, EveryOperationReachesItsOwnFunction)
{
    auto wrapper = wrapperOn(fakeFolder("full"));
    fakeapi::Script& script = scriptOf(*wrapper);
    // A distinct answer per function shows which one ran.
    tvErrorValue answer = 0x1000;
    // The answers run from 0x1001 upwards, one per row, so no two functions share one.
    for (const Forwarder& forwarder : kForwarders)
        script.results[forwarder.name] = ++answer;
    for (const Forwarder& forwarder : kForwarders) {
        // Emptied before each call, so that a size of 1 also rules out a second call behind the
        // forwarder's back.
        script.calls.clear();
        EXPECT_EQ(forwarder.call(*wrapper), script.results[forwarder.name]) << forwarder.name;
        ASSERT_EQ(script.calls.size(), 1u) << forwarder.name;
        // The log line is the name, a space and the arguments. Without a space find gives npos,
        // and substr then keeps the whole line.
        EXPECT_EQ(script.calls.front().substr(0, script.calls.front().find(' ')), forwarder.name);
    }
    // Three rows are in kNeverExported, so kForwarders must have 96. A row lost from a table shows
    // here, and a new operation needs both a row and a new total.
    EXPECT_EQ(kForwarders.size() + kNeverExported.size(), 99u);
    // Even with the fullest fake loaded these have nothing to call.
    for (const Forwarder& forwarder : kNeverExported)
        EXPECT_EQ(forwarder.call(*wrapper), kNotImplemented) << forwarder.name;
}

TEST(MantletForwarding, ArgumentsArriveUnchangedFlagsAsOneAndZero)
{
    auto wrapper = wrapperOn(fakeFolder("full"));
    fakeapi::Script& script = scriptOf(*wrapper);
    const uint16_t words[4] = {};
    tvTriggerConfigurationEx trigger{};
    // The fake logs numbers in decimal, so 0x100 appears as 256 below; pointers appear as the word
    // ptr, which keeps the lines independent of addresses.
    trigger.Conditions = 0x100;
    trigger.TimerPeriod = 25;
    uint32_t cc = 0;
    // The flags true, false, false, true arrive as 1 0 0 1, and the monitoring mode before them as
    // 2.
    EXPECT_EQ(wrapper->tvbFRMonitoringStart(h, 1, tvMonitoringAsynchronousDebug, true, false, false, true), 0u);
    EXPECT_EQ(wrapper->tvbFRTransmit(h, 1, 17, words, 254), 0u);
    EXPECT_EQ(wrapper->tvbSetTrigger(h, trigger), 0u);
    EXPECT_EQ(wrapper->tvbGetCcIndex(h, &cc), 0u);
    EXPECT_EQ(wrapper->tvbSetEventHandleV2(h, 1, tvOsHandle(42), 15), 0u);
    EXPECT_EQ(script.calls, (std::vector<std::string>{"tvbFRMonitoringStart ptr 1 2 1 0 0 1",
                                                      "tvbFRTransmit ptr 1 17 ptr 254", "tvbSetTrigger ptr 256 25",
                                                      "tvbGetCcIndex ptr ptr", "tvbSetEventHandleV2 ptr 1 42 15"}));
}

TEST(MantletForwarding, MissingFunctionsAnswerTheFixedValueAndTouchNothing)
{
    auto wrapper = wrapperOn(fakeFolder("v1only"));
    // An address that is compared but not followed. If it is unchanged after the call, the
    // forwarder did not write to the caller's pointer.
    tvCardInfo* untouched = reinterpret_cast<tvCardInfo*>(uintptr_t(0x5));
    EXPECT_EQ(wrapper->tvbGetEnumTarvicsV3(&untouched, true), kNotImplemented);
    EXPECT_EQ(untouched, reinterpret_cast<tvCardInfo*>(uintptr_t(0x5)));
    // The fake is loaded but lacks this function, so the answer comes from the wrapper and the log
    // stays empty.
    EXPECT_TRUE(scriptOf(*wrapper).calls.empty());

    wrapper = wrapperOn(QString());
    for (const Forwarder& forwarder : kForwarders) {
        const std::string name = forwarder.name;
        // The two error field functions return a part of an error value and not an error value, so
        // their answers without a library are 3 and 127.
        const tvErrorValue expected = name == "tvGetErrorType" ? 3 : name == "tvGetErrorCode" ? 127 : kNotImplemented;
        EXPECT_EQ(forwarder.call(*wrapper), expected) << name;
    }
}

// ---------------------------------------------------------------------------------------------
// Enumeration

tvCardInfo fullRecord(uint32_t cardId, uint64_t serial, uint32_t type = 9)
{
    // Library version 6.3 makes TarvicInfo use the offered counts. CcInfo stays null: the
    // controllers of a listed card come from the script's own list.
    tvCardInfo r{};
    r.CardId = cardId;
    r.SerialNumber = serial;
    r.CardType = type;
    r.LibraryVersion[0] = 6;
    r.LibraryVersion[1] = 3;
    // The CAN termination fallback counts its channels after this number of FlexRay controllers.
    r.NumFlexRay = 2;
    r.NumFlexRayOffered = 2;
    r.NumCanOffered = 4;
    return r;
}

template <class Record>
Record olderRecord(uint32_t cardId, uint32_t serial)
{
    // The card type is 14, which gives identifiers such as Tarvic USB 200006, where the full
    // records default to Tarvic PMCII.
    Record r{};
    r.CardId = cardId;
    r.SerialNumber = serial;
    r.CardType = 14;
    r.LibraryVersion[0] = 6;
    return r;
}

// Runs the wrapper against a scripted list of cards. A test has to call load before anything else,
// since wrapper_ and script_ are null until then, and it may call it again to change to another
// fake.
class MantletEnumeration : public ::testing::Test {
protected:
    void load(const char* variant)
    {
        wrapper_ = wrapperOn(fakeFolder(variant));
        script_ = &scriptOf(*wrapper_);
        // The ids tell which generation filled a map: 1 and 2 for full records, 5 for the second
        // and 6 for the first. The full records are listed with the higher id first, so a sorted
        // result is not just the list's order.
        script_->fullRecords = {fullRecord(2, 100002), fullRecord(1, 100001)};
        script_->secondGeneration = {olderRecord<tvCardInfoV3>(5, 200005)};
        script_->firstGeneration = {olderRecord<tvCardInfoV2>(6, 200006)};
        tvCcInfo flexRay{};
        flexRay.Kind = 2;
        script_->controllers = {flexRay, flexRay};
    }
    // Runs before wrapper_ is destroyed, so the script can still be read. It looks at the fake
    // loaded last, and a list handed out without a matching tvFreeMemory is still in outstanding.
    void TearDown() override
    {
        if (script_) {
            EXPECT_TRUE(script_->outstanding.empty()) << "a list was not released";
        }
    }

    std::unique_ptr<Mantlet> wrapper_;
    // Not owned, and refreshed by load, because a new wrapper comes with a script of its own.
    fakeapi::Script* script_ = nullptr;
};

TEST_F(MantletEnumeration, NewestGenerationFillsTheMap)
{
    load("full");
    iMantlet::CardMap cards;
    // The release has to name the kind of list: the logs show 4 for the newest generation, 3 for
    // the second and 1 for the first. The check of the card families follows once the list is
    // released.
    ASSERT_EQ(wrapper_->getEnumTarvics(cards), 0u);
    EXPECT_EQ(cards.keys(), (QList<uint32_t>{1, 2}));
    EXPECT_EQ(cards[1].getIdentifier(), "Tarvic PMCII 100001");
    EXPECT_EQ(cards[2].getCcVersions().size(), 2);
    EXPECT_EQ(script_->calls,
              (std::vector<std::string>{"tvbGetEnumTarvicsV3 ptr 1", "tvFreeMemory 4 ptr", "tvbCheckCardFamilies"}));
}

TEST_F(MantletEnumeration, FallsBackOnlyWhileTheFunctionIsMissing)
{
    load("v1only");
    iMantlet::CardMap cards;
    // This fake has neither of the newer functions. The wrapper passes over them without a logged
    // call, and no check of the card families follows because that function is missing too.
    ASSERT_EQ(wrapper_->getEnumTarvics(cards), 0u);
    EXPECT_EQ(cards.keys(), QList<uint32_t>{6});
    EXPECT_EQ(cards[6].getIdentifier(), "Tarvic USB 200006");
    EXPECT_FALSE(cards[6].isOpened());
    EXPECT_EQ(script_->calls, (std::vector<std::string>{"tvbGetEnumTarvics ptr", "tvFreeMemory 1 ptr"}));
}

TEST_F(MantletEnumeration, TheFixedValueFromTheNewestLeadsToTheNext)
{
    load("full");
    // The function exists here but answers the fixed value, and that counts as missing: the call
    // is logged and the second generation is asked next. No list was handed out by the first call,
    // so there is one release.
    script_->results["tvbGetEnumTarvicsV3"] = kNotImplemented;
    iMantlet::CardMap cards;
    ASSERT_EQ(wrapper_->getEnumTarvics(cards), 0u);
    EXPECT_EQ(cards.keys(), QList<uint32_t>{5});
    EXPECT_EQ(script_->calls,
              (std::vector<std::string>{"tvbGetEnumTarvicsV3 ptr 1", "tvbGetEnumTarvicsV2 ptr", "tvFreeMemory 3 ptr",
                                        "tvbCheckCardFamilies"}));
}

// A family of cards the card API cannot reach is missing from the list; the card API's reason
// becomes the last error after the listing, for the card plug-ins to show, once for each reason
// in a row. A listing that failed, or a card API without the check, adds nothing.
TEST_F(MantletEnumeration, WhyAFamilyOfCardsIsMissingBecomesTheLastErrorOnce)
{
    load("full");
    iMantlet::CardMap cards;
    // Reads wrapper_ at each call, so it also serves the wrapper that the second load creates.
    // Taking the last error here uses it up, and each step starts without one.
    const auto listed = [&] {
        EXPECT_EQ(wrapper_->getEnumTarvics(cards), 0u);
        return wrapper_->getLastError();
    };
    EXPECT_EQ(listed(), QString()) << "both families reached";
    script_->results["tvbCheckCardFamilies"] = 0x2200006Bu;
    script_->errorText = "USB cards cannot be reached: why";
    EXPECT_EQ(listed(), "USB cards cannot be reached: why");
    EXPECT_EQ(listed(), QString()) << "the same reason again";
    script_->errorText = "USB cards cannot be reached: another reason";
    EXPECT_EQ(listed(), "USB cards cannot be reached: another reason");
    // An answer of 0 makes the wrapper forget the reason it reported last. That is why the same
    // text is reported again two steps further on, after having been held back before.
    script_->results["tvbCheckCardFamilies"] = 0;
    EXPECT_EQ(listed(), QString());
    script_->results["tvbCheckCardFamilies"] = 0x2200006Bu;
    EXPECT_EQ(listed(), "USB cards cannot be reached: another reason") << "a new outage for the same reason";

    // The listing itself fails now, while the check would still answer with an error. The new text
    // must not appear, since the caller already has the listing's own error.
    script_->results["tvbGetEnumTarvicsV3"] = 0x2000006Fu;
    script_->errorText = "a third reason";
    EXPECT_EQ(wrapper_->getEnumTarvics(cards), 0x2000006Fu);
    EXPECT_EQ(wrapper_->getLastError(), QString());

    load("v1only");
    EXPECT_EQ(listed(), QString());
    EXPECT_EQ(std::count(script_->calls.begin(), script_->calls.end(), "tvbCheckCardFamilies"), 0);
}

TEST_F(MantletEnumeration, AnyOtherErrorIsTheAnswer)
{
    // 0x2000006F is not the fixed value, so there is no fallback to an older generation. Nothing
    // was handed out either, so there is no release.
    load("full");
    script_->results["tvbGetEnumTarvicsV3"] = 0x2000006Fu;
    iMantlet::CardMap cards;
    // Entered beforehand to show that a failed listing leaves the caller's map as it was.
    cards.insert(9, TarvicInfo());
    EXPECT_EQ(wrapper_->getEnumTarvics(cards), 0x2000006Fu);
    EXPECT_EQ(cards.keys(), QList<uint32_t>{9});
    EXPECT_EQ(script_->calls, std::vector<std::string>{"tvbGetEnumTarvicsV3 ptr 1"});
}

TEST_F(MantletEnumeration, EntriesAreReplacedOthersStay)
{
    load("full");
    iMantlet::CardMap cards;
    // An empty entry under id 1, which the listing replaces with serial number 100001; id 9 is not
    // listed and stays. A caller who wants just the present cards has to pass an empty map.
    cards.insert(1, TarvicInfo());
    cards.insert(9, TarvicInfo());
    ASSERT_EQ(wrapper_->getEnumTarvics(cards), 0u);
    ASSERT_EQ(wrapper_->getEnumTarvics(cards), 0u);
    EXPECT_EQ(cards.keys(), (QList<uint32_t>{1, 2, 9}));
    EXPECT_EQ(cards[1].getSerialNumber(), 100001u);
}

TEST_F(MantletEnumeration, ReleaseResults)
{
    load("full");
    script_->results["tvFreeMemory"] = 0x20000065u;
    iMantlet::CardMap cards;
    // The newer generations ignore what the release answers; the oldest passes it on.
    EXPECT_EQ(wrapper_->getEnumTarvicsV3(cards, false), 0u);
    // Releasing fails here too, yet the answer is 0, since the cards have been taken over by then.
    EXPECT_EQ(wrapper_->getEnumTarvicsV2(cards), 0u);
    EXPECT_EQ(wrapper_->getEnumTarvicsV1(cards), 0x20000065u);
    // The flag false arrives as 0, whereas getEnumTarvics passes 1.
    EXPECT_EQ(script_->calls.front(), "tvbGetEnumTarvicsV3 ptr 0");
}

TEST_F(MantletEnumeration, NoCards)
{
    load("full");
    // A null list adds nothing and is not released.
    script_->fullRecords.clear();
    // The first generation is tried as well, since it treats the result of the release
    // differently.
    script_->firstGeneration.clear();
    iMantlet::CardMap cards;
    EXPECT_EQ(wrapper_->getEnumTarvics(cards), 0u);
    EXPECT_EQ(wrapper_->getEnumTarvicsV1(cards), 0u);
    EXPECT_TRUE(cards.isEmpty());
    // One record of zeros is entered under card id 0.
    script_->fullRecords = {tvCardInfo{}};
    EXPECT_EQ(wrapper_->getEnumTarvics(cards), 0u);
    // Card id 0 is not filtered out, so callers have to expect it as a key.
    EXPECT_EQ(cards.keys(), QList<uint32_t>{0});
}

// ---------------------------------------------------------------------------------------------
// Lookups

TEST_F(MantletEnumeration, ByCardId)
{
    load("full");
    TarvicInfo info;
    EXPECT_EQ(wrapper_->getInfoByCardId(info, 2), 0u);
    // Card 2 is found by its id and not by its place in the list.
    EXPECT_EQ(info.getSerialNumber(), 100002u);

    // An absent card leaves the record cleared, which keeps its device and controllers.
    EXPECT_EQ(wrapper_->getInfoByCardId(info, 3), 111u);
    EXPECT_EQ(info.getCardId(), 0u);
    EXPECT_EQ(info.getSerialNumber(), 0u);
    // These are left over from card 2, found just before, so a caller has to go by the answer 111
    // and not by the record. 111 is 0x6F, the low byte of 0x2000006F, but here without the upper
    // bits.
    EXPECT_EQ(info.getDeviceId().getType(), 9);
    EXPECT_EQ(info.getCcVersions().size(), 2);

    // An error of the listing is passed on in full and is not turned into 111.
    script_->results["tvbGetEnumTarvicsV3"] = 0x2000006Fu;
    EXPECT_EQ(wrapper_->getInfoByCardId(info, 2), 0x2000006Fu);
}

TEST_F(MantletEnumeration, BySerialNumberTheLowerCardIdAnswers)
{
    load("full");
    // Two cards share serial number 5555. Id 7 is listed first, but the map is walked by rising
    // id, so id 4 answers.
    script_->fullRecords = {fullRecord(7, 5555, 14), fullRecord(4, 5555, 9), fullRecord(2, 1)};
    TarvicInfo info;
    EXPECT_EQ(wrapper_->getInfoBySerialNumber(info, 5555), 0u);
    EXPECT_EQ(info.getCardId(), 4u);
    EXPECT_EQ(wrapper_->getInfoBySerialNumber(info, 6666), 111u);
    EXPECT_EQ(info.getCardId(), 0u);
}

TEST_F(MantletEnumeration, ByIdentifier)
{
    load("full");
    TarvicInfo info;
    EXPECT_EQ(wrapper_->getInfoByIdentifier(info, "Tarvic PMCII 100002"), 0u);
    EXPECT_EQ(info.getCardId(), 2u);
    // Looks the same card up again and fills the record it was given.
    EXPECT_EQ(wrapper_->refreshInfo(info), 0u);
    EXPECT_EQ(info.getCardId(), 2u);
    // Exact and case-sensitive.
    EXPECT_EQ(wrapper_->getInfoByIdentifier(info, "tarvic pmcii 100002"), 111u);
    // An absent card gives a default record: no device, no controllers.
    EXPECT_EQ(info.getDeviceId().getType(), 0);
    // This differs from the lookup by card id, which keeps the device and controllers of the card
    // before.
    EXPECT_TRUE(info.getCcVersions().isEmpty());

    // An enumeration error leaves the record untouched.
    ASSERT_EQ(wrapper_->getInfoByIdentifier(info, "Tarvic PMCII 100001"), 0u);
    // The record holds card 1 from the lookup just above, so an id of 1 after the failed lookup of
    // card 2 shows that nothing was written.
    script_->results["tvbGetEnumTarvicsV3"] = 0x2000006Fu;
    EXPECT_EQ(wrapper_->getInfoByIdentifier(info, "Tarvic PMCII 100002"), 0x2000006Fu);
    EXPECT_EQ(info.getCardId(), 1u);
}

TEST_F(MantletEnumeration, RawRecordByIdentifier)
{
    load("full");
    tvCardInfo record;
    // The record starts as garbage, so a field the call failed to write would keep 0xAB bytes.
    std::memset(&record, 0xAB, sizeof record);
    EXPECT_EQ(wrapper_->findInfoByIdentifier(&record, "Tarvic PMCII 100001"), 0u);
    EXPECT_EQ(record.CardId, 1u);
    EXPECT_EQ(record.SerialNumber, 100001u);
    // The links pointed into the released list.
    EXPECT_EQ(record.CcInfo, nullptr);
    // A caller of the raw record therefore gets the card's own fields but no controllers to walk.
    EXPECT_EQ(record.Next, nullptr);

    // Filled again, because a miss has to zero the whole record, reserved fields included, and not
    // just the fields set by a hit.
    std::memset(&record, 0xAB, sizeof record);
    EXPECT_EQ(wrapper_->findInfoByIdentifier(&record, "Tarvic USB 1"), 111u);
    const tvCardInfo zero{};
    EXPECT_EQ(std::memcmp(&record, &zero, sizeof record), 0);
}

TEST_F(MantletEnumeration, RecordOfAnOpenCard)
{
    load("full");
    // This is the record the fake hands out for an open handle; it is not in the list of cards.
    script_->infoRecord = fullRecord(3, 300003, 14);
    TarvicInfo info;
    EXPECT_EQ(wrapper_->getInfo(info, h), 0u);
    EXPECT_EQ(info.getIdentifier(), "Tarvic USB 300003");
    EXPECT_EQ(info.getCcVersions().size(), 2);

    // On an error the record keeps the card read before, id 3, unlike the lookups by id and serial
    // number, which clear it when the card is absent.
    script_->results["tvbGetInfoTarvic"] = 0x20000068u;
    EXPECT_EQ(wrapper_->getInfoByHandle(h, info), 0x20000068u);
    EXPECT_EQ(info.getCardId(), 3u);
}

// ---------------------------------------------------------------------------------------------
// Termination, bit rate, version check, error texts

struct Termination {
    // One row scripts the fake's answers and gives the exact calls expected, in order. The variant
    // decides the path: full exports tvbSetBusTerminationCc, noterm does not.
    const char* name;
    const char* variant;
    uint32_t busType, cc;
    // The key is the per-channel index, counted from 1 over the controllers' channels; an index
    // that is not listed succeeds.
    std::map<uint32_t, tvErrorValue> perIndex; // answers of the per-channel call
    tvErrorValue ccAnswer;                     // of tvbSetBusTerminationCc, where exported
    std::vector<std::string> calls;
    tvErrorValue result;
};

class MantletTermination : public ::testing::TestWithParam<Termination> {};

// The per-channel call numbers the channels through: FlexRay controller n has 2n + 1 and 2n + 2,
// so controller 1 has 3 and 4. CAN controllers follow after the FlexRay ones: with two of those,
// CAN controller 0 has 2 * 2 + 0 + 1 = 5.
TEST_P(MantletTermination, FallsBackToThePerChannelCall)
{
    const Termination& t = GetParam();
    auto wrapper = wrapperOn(fakeFolder(t.variant));
    fakeapi::Script& script = scriptOf(*wrapper);
    script.terminationResults = t.perIndex;
    // Has no effect with noterm, which lacks the function.
    script.results["tvbSetBusTerminationCc"] = t.ccAnswer;
    script.infoRecord = fullRecord(1, 1); // two FlexRay controllers on the hardware
    EXPECT_EQ(wrapper->setTermination(h, t.busType, t.cc, true), t.result);
    EXPECT_EQ(script.calls, t.calls);
    // The CAN fallback fetches a card record to count the FlexRay controllers and has to release
    // it.
    EXPECT_TRUE(script.outstanding.empty());
}

// In the calls of tvbSetBusTerminationCc the 3 stands for both channels at once. If channel A
// fails, B is not tried. If B fails, its error is the answer and A stays as just set, since no
// call takes it back. Bus type 2 makes no call and answers 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, MantletTermination,
    ::testing::Values(
        Termination{"per_controller", "full", 1, 2, {}, 0, {"tvbSetBusTerminationCc ptr 1 2 3 1"}, 0},
        Termination{
            "per_controller_error", "full", 0, 0, {}, 0x2000006Au, {"tvbSetBusTerminationCc ptr 0 0 3 1"}, 0x2000006Au},
        // Code 127 from the library itself counts too.
        Termination{"code_127",
                    "full",
                    0,
                    1,
                    {},
                    0x2C00007Fu,
                    {"tvbSetBusTerminationCc ptr 0 1 3 1", "tvbSetBusTermination 3 0 1", "tvbSetBusTermination 4 0 1"},
                    0},
        Termination{"flexray_both_channels",
                    "noterm",
                    0,
                    1,
                    {},
                    0,
                    {"tvbSetBusTermination 3 0 1", "tvbSetBusTermination 4 0 1"},
                    0},
        Termination{"flexray_channel_a_fails",
                    "noterm",
                    0,
                    1,
                    {{3, 0x2000006Au}},
                    0,
                    {"tvbSetBusTermination 3 0 1"},
                    0x2000006Au},
        Termination{"flexray_channel_b_fails",
                    "noterm",
                    0,
                    0,
                    {{2, 0x2000006Bu}},
                    0,
                    {"tvbSetBusTermination 1 0 1", "tvbSetBusTermination 2 0 1"},
                    0x2000006Bu},
        Termination{"can_after_two_flexray",
                    "noterm",
                    1,
                    0,
                    {},
                    0,
                    {"tvbGetInfoTarvic ptr ptr", "tvFreeMemory 4 ptr", "tvbSetBusTermination 5 1 1"},
                    0},
        Termination{"other_bus_type", "noterm", 2, 0, {}, 0, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MantletTermination, CanFallbackNeedsTheCardRecord)
{
    auto wrapper = wrapperOn(fakeFolder("noterm"));
    fakeapi::Script& script = scriptOf(*wrapper);
    // Without the card record the number of FlexRay controllers is unknown, and so is the CAN
    // index. Both directions pass this error on and make no per-channel call.
    script.results["tvbGetInfoTarvic"] = 0x20000068u;
    uint8_t state = 9;
    EXPECT_EQ(wrapper->setTermination(h, 1, 0, false), 0x20000068u);
    EXPECT_EQ(wrapper->getTermination(h, 1, 0, &state), 0x20000068u);
    EXPECT_EQ(script.calls, (std::vector<std::string>{"tvbGetInfoTarvic ptr ptr", "tvbGetInfoTarvic ptr ptr"}));
}

TEST(MantletTermination, ReadBack)
{
    auto wrapper = wrapperOn(fakeFolder("full"));
    uint8_t state = 0;
    // The fake writes the channel it was asked for: a FlexRay controller is read channel by
    // channel (the card API reads no two at once), a CAN controller at once.
    EXPECT_EQ(wrapper->getTermination(h, 0, 1, &state), 0u);
    // Channel 1 was read first and then overwritten by channel 2. The caller gets channel B's
    // state and cannot tell what A's was.
    EXPECT_EQ(state, 2);
    EXPECT_EQ(wrapper->getTermination(h, 1, 2, &state), 0u);
    // The CAN controller is read with 3, the value a set uses for both kinds of controller.
    EXPECT_EQ(state, 3);
    EXPECT_EQ(scriptOf(*wrapper).calls,
              (std::vector<std::string>{"tvbGetBusTerminationCc ptr 0 1 1 ptr", "tvbGetBusTerminationCc ptr 0 1 2 ptr",
                                        "tvbGetBusTerminationCc ptr 1 2 3 ptr"}));

    wrapper = wrapperOn(fakeFolder("noterm"));
    fakeapi::Script& script = scriptOf(*wrapper);
    // Two FlexRay controllers on the hardware, needed for the CAN index below.
    script.infoRecord = fullRecord(1, 1);
    // Both channels are read into one state: channel B's remains. The fake writes the index.
    EXPECT_EQ(wrapper->getTermination(h, 0, 1, &state), 0u);
    EXPECT_EQ(state, 4);
    EXPECT_EQ(wrapper->getTermination(h, 1, 2, &state), 0u);
    // CAN controller 2 after two FlexRay controllers: 2 * 2 + 2 + 1 = 7.
    EXPECT_EQ(state, 7);
    // An unknown bus type answers 0 without a call, as a set does: the last logged call is still
    // the one for index 7.
    EXPECT_EQ(wrapper->getTermination(h, 5, 0, &state), 0u);
    EXPECT_EQ(script.calls.back(), "tvbGetBusTermination 7 1 1");
}

// Reading a FlexRay controller: channel B is asked only after channel A was read, and code 127
// from channel A falls back to the per-channel calls as a set does.
TEST(MantletTermination, FlexRayReadStopsAtTheFirstRefusal)
{
    const struct {
        const char* name;
        // Both channels are read through the same function, so an answer by name could not refuse
        // just one of them. The call numbers start at 1: the first is channel A, the second
        // channel B.
        std::map<uint32_t, tvErrorValue> answers; // of tvbGetBusTerminationCc, by call number
        std::vector<std::string> calls;
        tvErrorValue result;
    } cases[] = {
        {"channel A refused", {{1, 0x2000006Au}}, {"tvbGetBusTerminationCc ptr 0 0 1 ptr"}, 0x2000006Au},
        {"channel B refused",
         {{2, 0x2000006Bu}},
         {"tvbGetBusTerminationCc ptr 0 0 1 ptr", "tvbGetBusTerminationCc ptr 0 0 2 ptr"},
         0x2000006Bu},
        {"not implemented",
         {{1, 0x2C00007Fu}},
         {"tvbGetBusTerminationCc ptr 0 0 1 ptr", "tvbGetBusTermination 1 0 1", "tvbGetBusTermination 2 0 1"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new wrapper for each case, since the whole log is compared and the answers go by call
        // number.
        auto wrapper = wrapperOn(fakeFolder("full"));
        fakeapi::Script& script = scriptOf(*wrapper);
        script.resultsOnCall["tvbGetBusTerminationCc"] = c.answers;
        uint8_t state = 9;
        EXPECT_EQ(wrapper->getTermination(h, 0, 0, &state), c.result);
        EXPECT_EQ(script.calls, c.calls);
    }
}

TEST(MantletBitRate, WritesPrtc1OrRefusesTheCode)
{
    auto wrapper = wrapperOn(fakeFolder("full"));
    fakeapi::Script& script = scriptOf(*wrapper);
    // The codes run from 1 to 3. The values just outside, 0 and 4, give 102 before a register is
    // touched.
    EXPECT_EQ(wrapper->setFRBaudRate(h, 1, 0), 102u);
    EXPECT_EQ(wrapper->setFRBaudRate(h, 1, 4), 102u);
    EXPECT_TRUE(script.calls.empty());
    EXPECT_EQ(wrapper->setFRBaudRate(h, 1, 1), 0u);
    EXPECT_EQ(wrapper->setFRBaudRate(h, 0, 2), 0u);
    EXPECT_EQ(wrapper->setFRBaudRate(h, 1, 3), 0u);
    // The register is 144, that is 0x90, and the value is (3 - code) shifted left by 14: code 1
    // gives 2 * 16384 = 32768, code 2 gives 16384 and code 3 gives 0. It is written without being
    // read first, so its other bits become 0.
    EXPECT_EQ(script.calls,
              (std::vector<std::string>{"tvbFRSetCcRegister ptr 1 144 32768", "tvbFRSetCcRegister ptr 0 144 16384",
                                        "tvbFRSetCcRegister ptr 1 144 0"}));
}

// The scripted answers of the three calls, the answer expected from the wrapper, and how many
// calls it may make.
struct VersionCheck {
    tvErrorValue open, check, close, result;
    size_t calls;
};

class MantletVersionCheck : public ::testing::TestWithParam<VersionCheck> {};

TEST_P(MantletVersionCheck, OpensChecksAndCloses)
{
    auto wrapper = wrapperOn(fakeFolder("full"));
    fakeapi::Script& script = scriptOf(*wrapper);
    script.results = {{"tvbOpen", GetParam().open},
                      {"tvbCheckVersion", GetParam().check},
                      {"tvbClose", GetParam().close}};
    EXPECT_EQ(wrapper->checkVersionByCardId(4), GetParam().result);
    // Ends the test if the number is wrong, so front() below is not called on an empty log.
    ASSERT_EQ(script.calls.size(), GetParam().calls);
    EXPECT_EQ(script.calls.front(), "tvbOpen ptr 4");
}

// A failed open is the answer at once, with nothing to close, hence one call. After a successful
// open the card is closed even if the check fails. The check's error then goes before the close's:
// 0x20000090 is returned and 0x20000068 is dropped.
INSTANTIATE_TEST_SUITE_P(Results, MantletVersionCheck,
                         ::testing::Values(VersionCheck{0, 0, 0, 0, 3}, VersionCheck{0x2000006Eu, 0, 0, 0x2000006Eu, 1},
                                           VersionCheck{0, 0x20000090u, 0x20000068u, 0x20000090u, 3},
                                           VersionCheck{0, 0, 0x20000068u, 0x20000068u, 3}));

TEST(MantletErrorText, TheLibrarysTextReleased)
{
    auto wrapper = wrapperOn(fakeFolder("full"));
    fakeapi::Script& script = scriptOf(*wrapper);
    script.errorText = "Unknown Tarvic id.";
    EXPECT_EQ(wrapper->getErrorText(0x2000006Fu), "Unknown Tarvic id.");
    // The text is memory of the library, so the wrapper has to copy it before giving it back.
    EXPECT_TRUE(script.outstanding.empty());

    script.results["tvGetErrorText"] = 0x20000065u;
    EXPECT_EQ(wrapper->getErrorText(0x2000006Fu), QString());
    // The scripted failure of tvGetErrorText has to go first; otherwise the release below would
    // not be reached.
    script.results.clear();
    script.results["tvFreeMemory"] = 0x20000066u;
    // The text itself was fetched, but a failed release makes the answer empty all the same.
    EXPECT_EQ(wrapper->getErrorText(0x2000006Fu), QString());
}

// ---------------------------------------------------------------------------------------------
// Driver file

TEST(MantletDriverFile, ExactlyOneMatchingFile)
{
    QTemporaryDir drivers;
    // Builds a wrapper on the same driver folder again, because the constructor is what looks for
    // the driver file; files added later need a new wrapper or a call of readSysVersion.
    const auto wrapperWithDrivers = [&] {
        return std::make_unique<Mantlet>(Mantlet::Folders{QString(), fakeFolder("full"), drivers.path()});
    };
    auto wrapper = wrapperWithDrivers();
    EXPECT_FALSE(wrapper->readSysVersion());
    EXPECT_EQ(wrapper->getSysFileName(), QString());

    // Any file with a version stands in for the driver.
    ASSERT_TRUE(QFile::copy(fakeLibrary("noterm"), drivers.filePath("libTVK310Host.so")));
    // This file has a version as well but its name does not match, so it must not count as a
    // second driver.
    ASSERT_TRUE(QFile::copy(fakeLibrary("full"), drivers.filePath("libOther.so")));
    wrapper = wrapperWithDrivers();
    // The name is known before readSysVersion is called, so the search took place in the
    // constructor.
    EXPECT_EQ(wrapper->getSysFileName(), drivers.filePath("libTVK310Host.so"));
    EXPECT_EQ(VersionNumber(wrapper->getSysVersion()), VersionNumber(9, 3, 0, 0));
    EXPECT_TRUE(wrapper->readSysVersion());

    // A second name that matches. With two candidates neither is taken, and the name found before
    // is emptied.
    ASSERT_TRUE(QFile::copy(fakeLibrary("v1only"), drivers.filePath("libTVK311.so")));
    EXPECT_FALSE(wrapper->readSysVersion());
    EXPECT_EQ(wrapper->getSysFileName(), QString());
    // The version read before stays.
    EXPECT_EQ(VersionNumber(wrapper->getSysVersion()), VersionNumber(9, 3, 0, 0));
}

TEST(MantletDriverFile, VersionOfAnyFile)
{
    // Works without a card API library, since the version is read from the file and not asked of
    // the library.
    auto wrapper = wrapperOn(QString());
    // Starts with other numbers, so that the zeros expected further down must have been written by
    // the call.
    VersionParts version{1, 2, 3, 4};
    wrapper->getFileVersion(fakeLibrary("v1only"), &version);
    EXPECT_EQ(VersionNumber(version), VersionNumber(9, 2, 0, 0));
    wrapper->getFileVersion(QStringLiteral(TV_MANTLET_FAKES), &version);
    EXPECT_EQ(VersionNumber(version), VersionNumber());
}

} // namespace
