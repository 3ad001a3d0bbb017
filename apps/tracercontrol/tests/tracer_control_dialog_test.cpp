#include "apps/tracercontrol/CAboutDlg.h"
#include "apps/tracercontrol/CTracerControlDlg.h"
#include "apps/tracercontrol/tests/TracerControlTestEnvironment.h"
#include "cardapi/core/TracerSettingsBlock.h"
#include "protocol/TracerNotify.h"
#include "testsupport/TestTime.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// How long a test waits for what is to come; only a hang runs it out.
const int kWaitMs = tvtest::guardMs(std::chrono::seconds(30));

constexpr qint64 kMarker = tvnotify::kSenderMarker;
constexpr size_t kRecord = sizeof(TracerSettingsRecord);

TracerSettingsRecord MakeRecord(const std::string& name, int32_t level, const char* kind = "None")
{
    TracerSettingsRecord r{};
    std::strncpy(r.outputKind, kind, sizeof r.outputKind);
    std::strncpy(r.fullName, name.c_str(), sizeof r.fullName);
    r.level = level;
    return r;
}

std::vector<TracerSettingsRecord> Levels(std::vector<int32_t> levels)
{
    std::vector<TracerSettingsRecord> records;
    for (size_t i = 0; i < levels.size(); ++i)
        records.push_back(MakeRecord("tvBase.t" + std::to_string(i), levels[i]));
    return records;
}

std::string Text(const char (&field)[512])
{
    return std::string(field, strnlen(field, sizeof field));
}

// What a modal box showed; filled by the zero-time timer that closes it.
struct ModalSeen {
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList labels;
};

// Runs `action`, which may open a modal dialog; a zero-time timer notes what the dialog shows and
// closes it, so the action returns.
ModalSeen RunClosingModal(const std::function<void()>& action)
{
    ModalSeen seen;
    QTimer::singleShot(0, [&seen] {
        auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!modal)
            return;
        seen.shown = true;
        seen.title = modal->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen.text = box->text();
            seen.icon = box->icon();
        }
        for (auto* label : modal->findChildren<QLabel*>())
            seen.labels << label->text();
        modal->reject();
    });
    action();
    QApplication::processEvents(); // the timer when nothing modal ran
    return seen;
}

class TracerControlDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(block_.IsValid());
        dialog_ = std::make_unique<CTracerControlDlg>(block_);
        list_ = dialog_->findChild<QComboBox*>("levelList");
        ASSERT_TRUE(list_);
        ASSERT_TRUE(dialog_->notificationError().isEmpty()) << dialog_->notificationError().toStdString();
    }

    // Plays a library process publishing its tracers.
    void Publish(const std::vector<TracerSettingsRecord>& records, uint8_t changed = 0)
    {
        ASSERT_TRUE(tv::StoreTracerSettings(block_, uint32_t(records.size()), records.data(), changed));
    }

    struct Table {
        uint32_t count = 0;
        uint8_t changed = 0xFF;
        std::vector<TracerSettingsRecord> records;
    };
    Table Read()
    {
        Table t;
        EXPECT_TRUE(tv::ReadTracerSettings(block_, t.count, t.records, t.changed));
        return t;
    }

    // The table holds `count` records, all at `level`, with the changed flag set.
    void ExpectWrittenBack(uint32_t count, int32_t level)
    {
        const Table t = Read();
        EXPECT_EQ(t.changed, 1);
        ASSERT_EQ(t.count, count);
        for (const auto& r : t.records)
            EXPECT_EQ(r.level, level);
    }

    std::vector<uint8_t> BlockBytes()
    {
        std::vector<uint8_t> bytes(tracerblock::kSize);
        EXPECT_EQ(block_.Read(bytes.data(), bytes.size(), 0), bytes.size());
        return bytes;
    }

    void Notify(quint64 wParam, qint64 lParam = kMarker) { dialog_->OnTracerNotify(wParam, lParam); }

    // The user picks a level with the keyboard: to the top of the list, then down to it. Every
    // step is a choice of the user; the last one stays.
    void Choose(int position)
    {
        QTest::keyClick(list_, Qt::Key_Home);
        for (int i = 0; i < position; ++i)
            QTest::keyClick(list_, Qt::Key_Down);
        ASSERT_EQ(list_->currentIndex(), position);
    }

    // Opened before the dialog and closed after it, as in the program.
    SharedMemory block_{tracerblock::kName, tracerblock::kSize};
    std::unique_ptr<CTracerControlDlg> dialog_;
    QComboBox* list_ = nullptr;
};

TEST_F(TracerControlDialogTest, TitleControlsAndTexts)
{
    EXPECT_EQ(dialog_->windowTitle(), "tvTracerControl");
    EXPECT_FALSE(dialog_->windowIcon().isNull());
    auto* label = dialog_->findChild<QLabel*>("levelLabel");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "Select tracing level");

    QStringList texts;
    for (int i = 0; i < list_->count(); ++i)
        texts << list_->itemText(i);
    EXPECT_EQ(texts, (QStringList{"Debug", "Info", "Warn", "Error", "Fatal", "None"}));
    EXPECT_EQ(list_->currentText(), "None");
    EXPECT_FALSE(list_->isEnabled()) << "disabled until the library's first notification";

    ASSERT_EQ(dialog_->actions().size(), 1);
    QAction* about = dialog_->actions().front();
    EXPECT_EQ(about->text(), "&Info über tvTracerControl...");
    EXPECT_EQ(dialog_->contextMenuPolicy(), Qt::ActionsContextMenu);

    ModalSeen seen = RunClosingModal([&] { about->trigger(); });
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.title, "Info über tvTracerControl");
    EXPECT_TRUE(seen.labels.contains("Version: " + CAboutDlg::GetProductVersion()))
        << seen.labels.join('|').toStdString();
    EXPECT_FALSE(CAboutDlg::GetProductVersion().isEmpty());
    // Nothing was read or written by the start or the about box.
    EXPECT_EQ(Read().changed, 0);
}

// A dialog opened while processes run shows the level they use, and writes nothing until the
// library notifies it or the user chooses.
TEST_F(TracerControlDialogTest, TheListStartsWithTheLevelOfTheRunningProcesses)
{
    struct Case {
        const char* what;
        std::vector<int32_t> levels;
        QString shown;
    };
    const Case cases[] = {
        {"first record's level", {2, 4}, "Warn"},
        {"debug", {0}, "Debug"},
        {"every new tracer's 'off'", {6, 6, 6}, "None"},
        {"no process", {}, "None"},
        {"a level below Debug", {-1}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dialog_.reset();
        Publish(Levels(c.levels));
        const auto before = BlockBytes();
        ModalSeen seen = RunClosingModal([&] { dialog_ = std::make_unique<CTracerControlDlg>(block_); });
        EXPECT_FALSE(seen.shown);
        list_ = dialog_->findChild<QComboBox*>("levelList");
        ASSERT_TRUE(list_);
        EXPECT_EQ(list_->currentText(), c.shown);
        EXPECT_FALSE(list_->isEnabled()) << "disabled until the library's first notification";
        EXPECT_EQ(BlockBytes(), before);
    }

    // An unreadable table shows "None" at start; the box waits for a notification.
    dialog_.reset();
    const uint32_t tooMany = 43;
    ASSERT_EQ(block_.Write(&tooMany, sizeof tooMany, tracerblock::kCountOffset), sizeof tooMany);
    ModalSeen seen = RunClosingModal([&] { dialog_ = std::make_unique<CTracerControlDlg>(block_); });
    EXPECT_FALSE(seen.shown);
    EXPECT_EQ(dialog_->findChild<QComboBox*>("levelList")->currentText(), "None");
}

// In the application's font, as the dialog opens: the label and every level show whole.
TEST_F(TracerControlDialogTest, TheLabelAndEveryLevelFitTheirFields)
{
    dialog_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get(), kWaitMs));
    auto* label = dialog_->findChild<QLabel*>("levelLabel");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->font(), QApplication::font());
    EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()));
    EXPECT_GE(label->contentsRect().height(), label->fontMetrics().height());

    QStyleOptionComboBox option;
    option.initFrom(list_);
    option.editable = list_->isEditable();
    const QRect field =
        list_->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list_);
    for (int i = 0; i < list_->count(); ++i)
        EXPECT_GE(field.width(), list_->fontMetrics().horizontalAdvance(list_->itemText(i))) << i;
    EXPECT_GE(field.height(), list_->fontMetrics().height());
}

TEST_F(TracerControlDialogTest, AboutBoxShowsTheProductVersionAndClosesWithOk)
{
    CAboutDlg about(QStringLiteral("S1V2-F"), dialog_.get());
    auto* version = about.findChild<QLabel*>("versionLabel");
    auto* ok = about.findChild<QPushButton*>("okButton");
    ASSERT_TRUE(version && ok);
    EXPECT_EQ(version->text(), "Version: S1V2-F");
    EXPECT_EQ(ok->text(), "OK");
    auto* icon = about.findChild<QLabel*>("iconLabel");
    ASSERT_TRUE(icon);
    EXPECT_FALSE(icon->pixmap().isNull());
    QTimer::singleShot(0, ok, [ok] { QTest::mouseClick(ok, Qt::LeftButton); });
    EXPECT_EQ(about.exec(), QDialog::Accepted);
}

TEST_F(TracerControlDialogTest, ANotificationWithAnotherMarkerChangesNothing)
{
    Publish(Levels({2, 4}));
    const auto before = BlockBytes();
    for (quint64 wParam : {0x10001u, 0x10000u, 0u}) {
        for (qint64 lParam : {kMarker + 1, qint64(0), kMarker | (qint64(1) << 32)}) {
            ModalSeen seen = RunClosingModal([&] { Notify(wParam, lParam); });
            EXPECT_FALSE(seen.shown);
        }
    }
    EXPECT_FALSE(list_->isEnabled());
    EXPECT_EQ(list_->currentText(), "None");
    EXPECT_EQ(BlockBytes(), before);

    // Nor does it take the list's enabled state away.
    Notify(0x10000);
    ASSERT_TRUE(list_->isEnabled());
    Notify(0, kMarker + 1);
    EXPECT_TRUE(list_->isEnabled());
}

TEST_F(TracerControlDialogTest, NotificationsReadTheTableAndWriteBackOneLevel)
{
    struct Case {
        const char* what;
        quint64 wParam;
        std::vector<int32_t> levels;
        bool enabled;
        int shown; // list position, -1 for none
    };
    const Case cases[] = {
        {"library loaded", 0x10001, {1, 4}, true, 1},
        {"library called", 0x10000, {2, 4}, true, 2},
        {"library unloaded", 0, {3, 0, 5}, false, 3},
        {"empty table", 0x10000, {}, true, 5},
        {"level 'off' of new tracers, which writes nothing as 'None' does", 0x10000, {6, 2}, true, 5},
        {"negative level", 0x10000, {-1}, true, -1},
        {"front only", 0x0001, {4}, false, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Publish(Levels(c.levels));
        ModalSeen seen = RunClosingModal([&] { Notify(c.wParam); });
        EXPECT_FALSE(seen.shown);
        EXPECT_EQ(list_->isEnabled(), c.enabled);
        EXPECT_EQ(list_->currentIndex(), c.shown);

        const Table t = Read();
        EXPECT_EQ(t.changed, 1);
        ASSERT_EQ(t.count, c.levels.size());
        const int32_t level = c.levels.empty() ? 5 : c.levels.front();
        for (const auto& r : t.records) {
            EXPECT_EQ(r.level, level);
            EXPECT_EQ(Text(r.outputKind), "Debug");
        }
    }
}

TEST_F(TracerControlDialogTest, ALowWordBringsTheDialogToTheFront)
{
    dialog_->show();
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, kWaitMs));

    Notify(0x10000);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), &other) << "a zero low word leaves the front alone";

    Notify(0x10001);
    EXPECT_TRUE(QTest::qWaitForWindowActive(dialog_.get(), kWaitMs));
}

TEST_F(TracerControlDialogTest, AnUnreadableTableShowsTheMessageBoxAndWritesNothing)
{
    Publish(Levels({2, 4}));
    Notify(0x10000);
    ASSERT_EQ(list_->currentText(), "Warn");

    const uint32_t tooMany = 43;
    ASSERT_EQ(block_.Write(&tooMany, sizeof tooMany, tracerblock::kCountOffset), sizeof tooMany);
    const uint8_t flag = 0;
    ASSERT_EQ(block_.Write(&flag, sizeof flag, tracerblock::kChangedOffset), sizeof flag);
    const auto before = BlockBytes();

    ModalSeen seen = RunClosingModal([&] { Notify(0x10000); });
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.title, "Error");
    EXPECT_EQ(seen.text, "Failed to read Tracer structure");
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(BlockBytes(), before);

    // Until a read succeeds again, a choice in the list writes nothing either.
    ASSERT_TRUE(list_->isEnabled());
    Choose(CTracerControlDlg::Error);
    EXPECT_EQ(list_->currentText(), "Error");
    EXPECT_EQ(BlockBytes(), before);

    // Shown again at each notification that finds the table unreadable.
    seen = RunClosingModal([&] { Notify(0x10000); });
    EXPECT_TRUE(seen.shown);

    Publish(Levels({0}));
    Notify(0x10000);
    EXPECT_EQ(list_->currentText(), "Debug");
    EXPECT_EQ(Read().changed, 1);
}

TEST_F(TracerControlDialogTest, ChoosingALevelWritesItIntoEveryRecord)
{
    Publish(Levels({2, 4, 0}));
    Notify(0x10000);
    ASSERT_EQ(list_->currentText(), "Warn");
    // A library process applied the records and cleared the flag.
    auto applied = Read();
    Publish(applied.records, 0);

    Choose(CTracerControlDlg::Error);
    EXPECT_EQ(list_->currentText(), "Error");
    Table t = Read();
    EXPECT_EQ(t.changed, 1);
    ASSERT_EQ(t.count, 3u);
    for (const auto& r : t.records) {
        EXPECT_EQ(r.level, 3);
        EXPECT_EQ(Text(r.outputKind), "Debug");
    }

    Choose(CTracerControlDlg::None);
    EXPECT_EQ(list_->currentText(), "None");
    for (const auto& r : Read().records)
        EXPECT_EQ(r.level, 5);
}

TEST_F(TracerControlDialogTest, AChoiceSetsTheTableAsItIsNowWithTracersPublishedSince)
{
    Publish(Levels({2, 4}));
    Notify(0x10000);
    // Another process published its tree since.
    Publish(Levels({1, 1, 1}), 0);
    Choose(CTracerControlDlg::Error);
    ExpectWrittenBack(3, CTracerControlDlg::Error);
}

// Debug is chosen while one process runs; then a process whose first synchronisation found the
// changed flag clear publishes its tracers at their default (off, 6) and says it loaded.
TEST_F(TracerControlDialogTest, AfterAChoiceNewProcessesGetTheChosenLevel)
{
    Publish(Levels({2}));
    Notify(0x10001);
    Choose(CTracerControlDlg::Debug);
    Publish(Levels({6, 6, 6}), 0);
    Notify(0x10001);
    EXPECT_EQ(list_->currentText(), "Debug");
    ExpectWrittenBack(3, CTracerControlDlg::Debug);
}

// The box of an unreadable table runs an event loop inside the notification's slot; what the
// library posts meanwhile waits until the box is closed.
TEST_F(TracerControlDialogTest, NotificationsWaitWhileTheErrorBoxIsOpen)
{
    const uint32_t tooMany = 43;
    ASSERT_EQ(block_.Write(&tooMany, sizeof tooMany, tracerblock::kCountOffset), sizeof tooMany);
    ASSERT_TRUE(platform::postWindowMessage(tvnotify::kTracerControlTitle, {tvnotify::WM_TVB_NOTIFY, 0, kMarker}));
    QString whileOpen;
    bool enabledWhileOpen = true;
    int boxes = 0;
    QTimer closer; // looks for the box from inside its event loop
    closer.setInterval(0);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        ++boxes;
        // The table is readable again and the library notifies once more: not now.
        Publish(Levels({4}));
        ASSERT_TRUE(
            platform::postWindowMessage(tvnotify::kTracerControlTitle, {tvnotify::WM_TVB_NOTIFY, 0x10000, kMarker}));
        QApplication::processEvents();
        QApplication::processEvents();
        whileOpen = list_->currentText();
        enabledWhileOpen = list_->isEnabled();
        box->reject();
    });
    closer.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes == 1; }, kWaitMs));
    EXPECT_EQ(whileOpen, "None");
    EXPECT_FALSE(enabledWhileOpen);
    // Once it is closed, the notification is taken.
    EXPECT_TRUE(QTest::qWaitFor([&] { return list_->currentText() == "Fatal" && list_->isEnabled(); }, kWaitMs));
    EXPECT_EQ(boxes, 1);
}

TEST_F(TracerControlDialogTest, ASecondCopyOfTheProgramSaysWhyInABoxAndEnds)
{
    int result = -1;
    ModalSeen seen = RunClosingModal([&] { result = CTracerControlDlg::Run(block_); });
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.title, "tvTracerControl");
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_TRUE(seen.text.startsWith("The card API library cannot reach this window: ")) << seen.text.toStdString();
    EXPECT_TRUE(seen.text.contains("open already")) << seen.text.toStdString();
    EXPECT_EQ(result, 1);
}

TEST_F(TracerControlDialogTest, AChoiceWithAnEmptyTableWritesCountZeroAndTheFlag)
{
    Notify(0x10000);
    Publish({}, 0);
    Choose(CTracerControlDlg::Info);
    EXPECT_EQ(list_->currentText(), "Info");
    const Table t = Read();
    EXPECT_EQ(t.count, 0u);
    EXPECT_EQ(t.changed, 1);
}

TEST_F(TracerControlDialogTest, FieldsTheDialogDoesNotSetGoBackByteForByte)
{
    // Full names without terminator, paths with bytes after theirs, follow flags and the spare
    // bytes: every one of them must come back as it was.
    std::vector<TracerSettingsRecord> records(3);
    for (size_t i = 0; i < records.size(); ++i) {
        auto* bytes = reinterpret_cast<uint8_t*>(&records[i]);
        for (size_t b = 0; b < kRecord; ++b)
            bytes[b] = uint8_t(b * 7 + i * 13 + 1);
        std::memset(records[i].outputKind, 0, sizeof records[i].outputKind);
        std::strcpy(records[i].outputKind, "File");
        std::memset(records[i].fullName, 'n' + int(i), sizeof records[i].fullName);
        std::strcpy(records[i].filePath, "/var/log/trace.log");
        records[i].level = 1;
        records[i].followParent = uint8_t(i);
    }
    Publish(records);

    auto sameButLevelAndKind = [&](const std::vector<TracerSettingsRecord>& now) {
        ASSERT_EQ(now.size(), records.size());
        for (size_t i = 0; i < now.size(); ++i) {
            const auto* was = reinterpret_cast<const uint8_t*>(&records[i]);
            const auto* is = reinterpret_cast<const uint8_t*>(&now[i]);
            EXPECT_EQ(0, std::memcmp(was + 512, is + 512, 1536 - 512)) << "record " << i;
            EXPECT_EQ(0, std::memcmp(was + 1540, is + 1540, kRecord - 1540)) << "record " << i;
            EXPECT_EQ(Text(now[i].outputKind), "Debug");
            // The kind is NUL-padded to the end of its field.
            for (size_t b = 5; b < sizeof now[i].outputKind; ++b)
                ASSERT_EQ(now[i].outputKind[b], 0) << "record " << i << " byte " << b;
        }
    };
    Notify(0x10000);
    sameButLevelAndKind(Read().records);
    Choose(CTracerControlDlg::Fatal);
    const auto after = Read().records;
    sameButLevelAndKind(after);
    EXPECT_EQ(after[0].level, 4);
}

TEST_F(TracerControlDialogTest, PostedMessagesReachTheDialogThroughItsWindow)
{
    Publish(Levels({4}));
    // Both wait in the window when the dialog takes its messages, so it takes them in one go:
    // another message number of the same sender, which would enable the list, is not a
    // notification.
    ASSERT_TRUE(platform::postWindowMessage(tvnotify::kTracerControlTitle, {tvnotify::WM_TVB_NOTIFY, 0, kMarker}));
    ASSERT_TRUE(
        platform::postWindowMessage(tvnotify::kTracerControlTitle, {tvnotify::WM_TVB_NOTIFY + 1, 0x10000, kMarker}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return list_->currentText() == "Fatal"; }, kWaitMs));
    EXPECT_FALSE(list_->isEnabled());
    EXPECT_EQ(Read().changed, 1);

    ASSERT_TRUE(
        platform::postWindowMessage(tvnotify::kTracerControlTitle, {tvnotify::WM_TVB_NOTIFY, 0x10000, kMarker}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return list_->isEnabled(); }, kWaitMs));
}

TEST_F(TracerControlDialogTest, ASecondDialogCannotTakeTheWindowOfTheFirst)
{
    CTracerControlDlg second(block_);
    EXPECT_FALSE(second.notificationError().isEmpty());
    // The first still gets the notifications.
    ASSERT_TRUE(
        platform::postWindowMessage(tvnotify::kTracerControlTitle, {tvnotify::WM_TVB_NOTIFY, 0x10000, kMarker}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return list_->isEnabled(); }, kWaitMs));
}

} // namespace
