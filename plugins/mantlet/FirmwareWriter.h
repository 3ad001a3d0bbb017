#pragma once

#include "cardapi/api/tvBase.h"
#include "plugins/mantlet/cardinfo/DeviceId.h"

#include <QByteArray>
#include <QString>
#include <QSystemTrayIcon>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class Mantlet;

// Writes a firmware image into one flash slot of an open card, or erases the slot, in a thread of
// its own: reset (erase) the slot, write the image, read it back and compare. Every step reports
// as a text, a percentage, a busy state and a tray balloon to whichever progress sink is connected;
// the result is a firmwareReturn value, final once the thread has ended.
//
// The card must be open for reconfiguration (tvbOpenInternal with 0x20000000) for the whole run;
// the caller closes it after the thread has been joined. Flash calls go through the wrapper's
// entry points (a missing one answers 0x4C00007F), the error fields and texts through its
// operations.
//
// Erased flash reads 0xFF, so a 64-byte block (block mode, after tvbReconfigureStartV2) or a word
// (word mode, after the fall-back to tvbReconfigureStart) that is all 0xFF is never written. An
// image whose length is no multiple of the block or word has its last piece written padded with
// 0xFF and compared on the image's own bytes only. Block mode does not check an image shorter than
// one block.
//
// The first block, which starts with the image's type and version words, is written after every
// other one, so that a slot whose write ended early reads as empty; the check reads in ascending
// order all the same.
class FirmwareWriter : public QThread {
    Q_OBJECT
public:
    // How long the flash is given to settle between writing and reading back.
    static constexpr std::chrono::milliseconds kCheckSettle{500};

    explicit FirmwareWriter(Mantlet* wrapper, QObject* parent = nullptr);
    // Stops and joins a thread that still runs.
    ~FirmwareWriter() override;

    // Stores what to do and starts the thread. Only device types 9 (PMC II) and 14 (USB) have
    // slots to choose; every other card is written in slot 0. image may be null for a delete.
    void startUpdate(const QByteArray* image, uint32_t targetSlot, bool deleteSlot, tvHandle handle,
                     const DeviceId& id);
    // Final once the thread has ended (after wait()).
    int getResult() const;

    // The settle time of every writer of this process (tests shorten it).
    static void setCheckSettle(std::chrono::milliseconds settle);

signals:
    void progress(int progress);
    void completed(bool state = true);
    // Never emitted here: the wrapper relays it all the same.
    void logMessage(QString source, QString message, int type);
    void setTrayInfo(QString titel, QString message,
                     QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information);
    void progressMessage(QString Message);
    void busyState(bool state);

public slots:
    // Asks the run to stop before its erase or its next write or read, then waits for the thread.
    // An erase in progress runs to its end first.
    void abort();

protected:
    void run() override;

private:
    enum class Outcome { Continue, Finished };

    void update();
    bool stopRequested();
    Outcome reset();
    Outcome write();
    Outcome checkByBlocks();
    Outcome checkByWords();
    void endSequence();
    void aborted();

    // The image's bytes from offset on, `size` of them, padded with erased flash past its end.
    void piece(qsizetype offset, qsizetype size, uint8_t* out) const;
    void resetFailed();
    void writeFailed(uint32_t offset, tvErrorValue error);
    void checkNotPossible();
    void readFailed(const QString& text);
    void differs(const QString& text);

    bool stop_ = false;
    int result_ = 0;
    QByteArray image_;
    // The stop flag's lock and the wake-up of the settle wait: the standard library's, whose waits
    // the ThreadSanitizer sees (Qt's are inside the system's library, built without it).
    std::mutex mutex_;
    std::condition_variable stopped_;
    tvHandle handle_ = nullptr;
    DeviceId deviceId_;
    Mantlet* wrapper_;
    uint32_t targetSlot_ = 0;
    bool deleteMode_ = false;
    bool blockMode_ = false;
    // Items written and read back so far: the progress steps count them.
    uint32_t items_ = 0;
    // Set last by the thread: what it wrote (the result, and what its directly connected sinks
    // kept) is published with it, whichever way the joining thread learnt of its end.
    std::atomic<bool> ran_{false};
};
