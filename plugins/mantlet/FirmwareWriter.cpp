/*
 * Drives one flash slot of a card through erase, write and read-back on a worker thread and
 * reports the outcome through signals. startUpdate() stores the job before the thread starts;
 * update() then runs reset(), write() and one of the two checks, each returning Continue to go on
 * or Finished once it has reported the end itself. reset() settles blockMode_, which picks the
 * write unit and the card calls of later steps. stop_ is shared with threads calling abort(),
 * guarded by mutex_ and polled between card calls, so a call under way completes.
 */
#include "plugins/mantlet/FirmwareWriter.h"

#include "plugins/mantlet/Mantlet.h"
#include "plugins/mantlet/MantletForward.h"
#include "protocol/FirmwareImageWords.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace {

using mantlet::forward;

constexpr qsizetype kBlockBytes = 64;
constexpr qsizetype kWordBytes = 4;
constexpr qsizetype kHeaderWordsBytes = tv::image::kWordsBytes;
constexpr uint8_t kErased = 0xFF;

// kPmc only changes the closing texts; kPmcII and kUsb also keep the caller's slot number and rule
// out the older erase call.
constexpr int kPmc = 7;
constexpr int kPmcII = 9;
constexpr int kUsb = 14;

// Atomic because setCheckSettle() may run in one thread while a writer's thread reads the value.
std::atomic<int64_t> gCheckSettleMs{FirmwareWriter::kCheckSettle.count()};

const QString kErrorTitle = QStringLiteral("Firmware update Error");

bool erased(const uint8_t* bytes, qsizetype size)
{
    return std::all_of(bytes, bytes + size, [](uint8_t b) { return b == kErased; });
}

// Copied rather than cast, as the bytes need not be aligned for a word. The word is in host byte
// order, for writing and comparing alike.
uint32_t wordAt(const uint8_t* bytes)
{
    uint32_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

QString hex(uint32_t value)
{
    return QString::number(value, 16);
}

// Padded to eight digits so that two compared words line up: 0x1F gives 0000001f here, but 1f from
// hex().
QString hex8(uint32_t value)
{
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0'));
}

// The word masked to the bytes the image holds of it: `bytes` of 1 to 4.
uint32_t imageBytesOf(uint32_t word, qsizetype bytes)
{
    // Four bytes are returned unmasked, since shifting a 32-bit value by 32 is undefined. With 2
    // bytes the mask is 0xFFFF, so 0xFFFF1234 becomes 0x1234: on a little-endian host the low
    // bytes are the first ones in memory.
    return bytes >= kWordBytes ? word : word & ((1u << (8 * bytes)) - 1);
}

// The offsets of the pieces (blocks or words) of the image's first block in the order they are
// written, after every piece past that block: the block's two first words make the slot read as an
// image. In word mode the version word comes last of all, as a slot whose version word is erased
// lists as empty.
std::vector<qsizetype> firstBlockOrder(qsizetype imageSize, bool blockMode)
{
    const qsizetype end = std::min(kBlockBytes, imageSize);
    // A block is written by a single call, so there is no order to choose within it; an empty
    // image yields no piece at all.
    if (blockMode)
        return end > 0 ? std::vector<qsizetype>{0} : std::vector<qsizetype>{};
    std::vector<qsizetype> order;
    for (qsizetype offset = kHeaderWordsBytes; offset < end; offset += kWordBytes)
        order.push_back(offset);
    // A very short image may end before one of these words, hence the test against end.
    for (const qsizetype offset : {qsizetype(tv::image::kTypeWordOffset), qsizetype(tv::image::kVersionWordOffset)})
        if (offset < end)
            order.push_back(offset);
    return order;
}

struct CompletionTexts {
    QString message, title, tray;
};

// The slot number appears only in the texts of the two types that have slots to choose. The tray
// text is just the sentence on when the change takes effect.
CompletionTexts completionTexts(int type, bool deleteMode, uint32_t slot)
{
    static const QString kShutdown =
        QStringLiteral("Changes will take effect after a system shutdown. (A restart is not sufficient.)");
    static const QString kReinsertUsb = QStringLiteral("Changes will take effect after reinserting the Tarvic USB.");
    static const QString kActivate =
        QStringLiteral("\n\nIf you want to use this image, you need to activate it in the tab 'Firmware Image List'.");
    const QString title = deleteMode ? QStringLiteral("Firmware slot deletion completed")
                                     : QStringLiteral("Firmware update successfully");
    switch (type) {
    case kPmc:
        return {deleteMode ? QStringLiteral("Firmware slot deletion completed.\n\n") + kShutdown
                           : QStringLiteral("Firmware update successfully completed.\n\n") + kShutdown,
                title, kShutdown};
    case kPmcII:
    case kUsb: {
        const bool pmc = type == kPmcII;
        const QString further =
            pmc ? QStringLiteral("\n\nWriting/deleting/activating further target slots on the Tarvic PMC II is possible "
                                 "without a computer shut down, but the changes will only take effect after a complete "
                                 "computer shutdown. (A restart is not sufficient.)")
                : QStringLiteral("\n\nWriting/deleting/activating further target slots on the Tarvic USB is possible "
                                 "without reinserting the Tarvic USB, but the changes will only take effect after "
                                 "reinserting the Tarvic USB.");
        // The conditional binds loosest, so kActivate is appended only to the update text: a
        // deleted slot holds no image to activate.
        return {deleteMode ? QStringLiteral("Firmware deletion of slot %1 completed.").arg(slot) + further
                           : QStringLiteral("Firmware update of slot %1 successfully completed.").arg(slot) + further
                                 + kActivate,
                title, pmc ? kShutdown : kReinsertUsb};
    }
    default:
        return {deleteMode ? QStringLiteral("Firmware slot deletion completed. Changes will take effect\nafter "
                                            "reinserting the Tarvic.")
                           : QStringLiteral("Firmware update successfully completed. Changes will take effect\nafter "
                                            "reinserting the Tarvic."),
                title, QStringLiteral("Changes will take effect after reinserting the Tarvic.")};
    }
}

} // namespace

FirmwareWriter::FirmwareWriter(Mantlet* wrapper, QObject* parent) : QThread(parent), wrapper_(wrapper) {}

// The thread works on this object's members, so it has to be joined before they are destroyed.
FirmwareWriter::~FirmwareWriter()
{
    abort();
}

// Read when a run reaches its settle wait, so a change also reaches a writer that is already
// running but has not got there yet.
void FirmwareWriter::setCheckSettle(std::chrono::milliseconds settle)
{
    gCheckSettleMs.store(settle.count());
}

// The fields are filled without a lock, which holds only because the thread does not run yet.
// stop_ and items_ are not reset, so an abort() before the start still ends the run ahead of its
// erase.
void FirmwareWriter::startUpdate(const QByteArray* image, uint32_t targetSlot, bool deleteSlot, tvHandle handle,
                                 const DeviceId& id)
{
    handle_ = handle;
    deviceId_ = id;
    if (image != nullptr)
        image_ = *image;
    targetSlot_ = id == kPmcII || id == kUsb ? targetSlot : 0;
    deleteMode_ = deleteSlot;
    start(QThread::InheritPriority);
}

void FirmwareWriter::abort()
{
    {
        // The flag changes under the lock the settle wait uses, so the wake-up cannot fall between
        // that wait's test of stop_ and its going to sleep.
        const std::lock_guard lock(mutex_);
        stop_ = true;
        stopped_.notify_all();
    }
    // A sink connected directly runs in this thread: it cannot wait for itself.
    if (QThread::currentThread() != this)
        wait();
}

bool FirmwareWriter::stopRequested()
{
    const std::lock_guard lock(mutex_);
    return stop_;
}

// The loaded value is dropped on purpose: the acquire pairs with the release store in run(),
// making the thread's writes to result_ visible once that store has been seen.
int FirmwareWriter::getResult() const
{
    ran_.load(std::memory_order_acquire);
    return result_;
}

void FirmwareWriter::run()
{
    update();
    ran_.store(true, std::memory_order_release);
}

void FirmwareWriter::update()
{
    emit progressMessage(QStringLiteral("beschreiben."));
    emit busyState(true);
    if (deleteMode_)
        emit progressMessage(
            QStringLiteral("Deleting firmware slot %1 - This operation could take a few minutes.").arg(targetSlot_));
    else
        emit progressMessage(QStringLiteral("Step 1 of 3: Reset firmware - This operation could take a few minutes."));
    // A stop asked before the erase leaves the slot as it is.
    if (stopRequested()) {
        aborted();
        return;
    }
    // Finished means the step has already set the result and sent its signals, so endSequence()
    // must not announce a second end.
    if (reset() == Outcome::Finished)
        return;
    // A delete is complete with the erase: there is nothing to write or compare.
    if (deleteMode_) {
        endSequence();
        return;
    }
    if (write() == Outcome::Finished)
        return;

    emit progressMessage(QStringLiteral("Step 3 of 3: Check firmware - This operation could take a few minutes."));
    emit progress(0);
    {
        // A stop asked meanwhile ends the wait: the check then ends before its first read.
        std::unique_lock lock(mutex_);
        // The predicate is tested before sleeping and after each wake-up, so an earlier stop skips
        // the wait and a spurious wake-up does not shorten it.
        stopped_.wait_for(lock, std::chrono::milliseconds(gCheckSettleMs.load()), [this] { return stop_; });
    }
    // Card firmware without the block read answers the probe with an error: words are read then.
    uint8_t probe[kBlockBytes];
    // The bytes read are dropped; only the error code matters, and checkByBlocks() reads offset 0
    // again. The choice does not depend on blockMode_.
    const tvErrorValue probed =
        forward(wrapper_->entryPoints().tvbReconfigureReadV3, handle_, 0u, probe, targetSlot_);
    if ((wrapper_->tvGetErrorCode(probed) == 0 ? checkByBlocks() : checkByWords()) == Outcome::Continue)
        endSequence();
}

FirmwareWriter::Outcome FirmwareWriter::reset()
{
    const mantlet::CardApiEntryPoints& api = wrapper_->entryPoints();
    const tvErrorValue slotReset = forward(api.tvbReconfigureStartV2, handle_, targetSlot_);
    if (slotReset == 0) {
        blockMode_ = true;
        // Ends the endless motion of the bar, so that the percentages sent from here on can show.
        emit busyState(false);
        if (deleteMode_)
            emit progress(100);
        return Outcome::Continue;
    }
    // Cards with one image only may lack the slot form: the older call erases their image.
    if (deviceId_ != kPmcII && deviceId_ != kUsb && wrapper_->tvGetErrorCode(slotReset) == mantlet::kNotImplementedCode
        && forward(api.tvbReconfigureStart, handle_) == 0) {
        blockMode_ = false;
        emit busyState(false);
        return Outcome::Continue;
    }
    resetFailed();
    return Outcome::Finished;
}

void FirmwareWriter::piece(qsizetype offset, qsizetype size, uint8_t* out) const
{
    // For a 100-byte image, offset 64 and size 64 leave 36 bytes to copy and 28 to fill with 0xFF.
    // The offset must not lie past the image's end.
    const qsizetype inImage = std::clamp<qsizetype>(image_.size() - offset, 0, size);
    std::memcpy(out, image_.constData() + offset, size_t(inImage));
    std::memset(out + inImage, kErased, size_t(size - inImage));
}

FirmwareWriter::Outcome FirmwareWriter::write()
{
    emit progressMessage(QStringLiteral("Step 2 of 3: Write firmware - This operation could take a few minutes."));
    const mantlet::CardApiEntryPoints& api = wrapper_->entryPoints();
    const qsizetype unit = blockMode_ ? kBlockBytes : kWordBytes;
    uint8_t bytes[kBlockBytes];
    // A first pass counts the pieces that will really be written, so that skipped erased ones do
    // not distort the progress. With 1000 such pieces the step is 10, which gives 100 progress
    // signals.
    uint32_t toWrite = 0;
    for (qsizetype offset = 0; offset < image_.size(); offset += unit) {
        piece(offset, unit, bytes);
        toWrite += erased(bytes, unit) ? 0 : 1;
    }
    // About one progress step per hundredth of the items, and one per item below a hundred.
    const uint32_t step = std::max(1u, toWrite / 100);
    int value = 0;
    enum class Piece { Next, Stopped, Failed };
    // Handles one piece for both loops below. The stop is tested before the card call, so a piece
    // is either sent whole or not at all.
    const auto writePiece = [&](qsizetype offset) {
        if (stopRequested())
            return Piece::Stopped;
        piece(offset, unit, bytes);
        // Skipped pieces do not count in items_, matching the count taken in toWrite.
        if (erased(bytes, unit))
            return Piece::Next;
        const uint32_t address = uint32_t(offset);
        const tvErrorValue written = blockMode_
                                       ? forward(api.tvbReconfigureWriteV2, handle_, address, bytes, targetSlot_)
                                       : forward(api.tvbReconfigureWrite, handle_, address, wordAt(bytes));
        if (written != 0) {
            writeFailed(address, written);
            return Piece::Failed;
        }
        if (++items_ % step == 0)
            emit progress(++value);
        return Piece::Next;
    };
    // The first block last: a write that ends early (a stop, a failure, its host killed, the power
    // cut) leaves the slot without the image's first words, empty, never a version over part of an
    // image.
    Piece outcome = Piece::Next;
    // In block mode a 130-byte image is written at offsets 64, 128 and then 0.
    for (qsizetype offset = kBlockBytes; offset < image_.size() && outcome == Piece::Next; offset += unit)
        outcome = writePiece(offset);
    for (const qsizetype offset : firstBlockOrder(image_.size(), blockMode_))
        if (outcome == Piece::Next)
            outcome = writePiece(offset);
    // A stop returns Continue like a full write: the settle wait and the check then end early, and
    // endSequence() records FirmwareAborted.
    return outcome == Piece::Failed ? Outcome::Finished : Outcome::Continue;
}

FirmwareWriter::Outcome FirmwareWriter::checkByBlocks()
{
    const qsizetype size = image_.size();
    if (size < kBlockBytes)
        return Outcome::Continue;
    // Rounded up so that a partial last block is read too: 130 bytes give 193 / 64 = 3 blocks.
    const qsizetype blocks = (size + kBlockBytes - 1) / kBlockBytes;
    int emitted = 0;
    for (qsizetype i = 0; i < blocks; ++i) {
        if (stopRequested())
            return Outcome::Continue;
        const uint32_t offset = uint32_t(i * kBlockBytes);
        uint8_t read[kBlockBytes];
        const tvErrorValue e = forward(wrapper_->entryPoints().tvbReconfigureReadV3, handle_, offset, read, targetSlot_);
        if (e != 0) {
            // A failure on the very first read is taken as a card that cannot be read back, which
            // leaves the update unverified; one further on is reported as a read error.
            if (offset == 0)
                checkNotPossible();
            else
                readFailed(QStringLiteral("Error while reading firmware. Error: 0x%1 - %2")
                               .arg(hex(e), wrapper_->getErrorText(e)));
            return Outcome::Finished;
        }
        uint8_t wanted[kBlockBytes];
        piece(offset, kBlockBytes, wanted);
        // Limits the comparison to the image's own bytes: for 130 bytes the block at offset 128
        // compares only 2.
        const qsizetype inImage = std::min(kBlockBytes, size - offset);
        if (std::memcmp(read, wanted, size_t(inImage)) != 0) {
            // The mismatch is already certain; this loop only finds the first differing word for
            // the message. The mask keeps padding in a partial last word from being taken for the
            // difference.
            for (qsizetype at = 0; at < inImage; at += kWordBytes) {
                const qsizetype bytes = std::min(kWordBytes, inImage - at);
                if (imageBytesOf(wordAt(read + at), bytes) != imageBytesOf(wordAt(wanted + at), bytes)) {
                    differs(QStringLiteral("Firmware error detected. %1 != %2")
                                .arg(hex8(wordAt(read + at)), hex8(wordAt(wanted + at))));
                    break;
                }
            }
            return Outcome::Finished;
        }
        const int percent = int((i + 1) * 100 / blocks);
        // Sends a percentage only when it grows: 1000 blocks give one signal per 10 blocks, while
        // 3 blocks give 33, 66 and 100.
        if (percent > emitted) {
            emitted = percent;
            emit progress(percent);
        }
    }
    return Outcome::Continue;
}

FirmwareWriter::Outcome FirmwareWriter::checkByWords()
{
    const mantlet::CardApiEntryPoints& api = wrapper_->entryPoints();
    const qsizetype size = image_.size();
    // The size in words divided by a hundred: 40000 bytes give a step of 100 words, and so 100
    // signals. Images under 400 bytes would give 0, which the modulo below cannot take, hence the
    // minimum of 1.
    const uint32_t step = std::max<uint32_t>(1, uint32_t((size / 100) / 4));
    int value = 0;
    for (qsizetype offset = 0; offset < size; offset += kWordBytes) {
        if (stopRequested())
            return Outcome::Continue;
        const uint32_t address = uint32_t(offset);
        uint32_t read = 0;
        // Cards erased by the older call are also read by the call without a slot number.
        const tvErrorValue e = blockMode_ ? forward(api.tvbReconfigureReadV2, handle_, address, &read, targetSlot_)
                                          : forward(api.tvbReconfigureRead, handle_, address, &read);
        // Goes on from the count write() left, so the first progress step may come before a full
        // step of words was read. Unlike there, erased words count too.
        ++items_;
        if (e != 0) {
            if (offset == 0)
                checkNotPossible();
            else
                readFailed(QStringLiteral("Error on read firmware 0x%1:%2").arg(hex(e), wrapper_->getErrorText(e)));
            return Outcome::Finished;
        }
        uint8_t wanted[kWordBytes];
        piece(offset, kWordBytes, wanted);
        const qsizetype bytes = std::min(kWordBytes, size - offset);
        if (imageBytesOf(read, bytes) != imageBytesOf(wordAt(wanted), bytes)) {
            differs(QStringLiteral("Firmware error detected. %1 != %2\n...").arg(hex8(read), hex8(wordAt(wanted))));
            return Outcome::Finished;
        }
        if (items_ % step == 0)
            emit progress(++value);
    }
    return Outcome::Continue;
}

void FirmwareWriter::endSequence()
{
    // Called directly and not through forward(), so the pointer has to be tested here; its return
    // value is not used.
    if (const auto stop = wrapper_->entryPoints().tvbReconfigureStop; stop != nullptr)
        stop(handle_);
    {
        // Decided before the completion is announced: the Ok it enables closes the dialog, which
        // asks the writer to stop, and that must not turn a finished run into an aborted one.
        const std::lock_guard lock(mutex_);
        result_ = stop_ ? FirmwareAborted : FirmwareOk;
    }
    emit completed(true);
    const CompletionTexts texts = completionTexts(deviceId_.getType(), deleteMode_, targetSlot_);
    emit progressMessage(texts.message);
    emit setTrayInfo(texts.title, texts.tray, QSystemTrayIcon::Information);
}

// Serves only a stop that came before the erase. reset() has not run then, so the busy state is
// still on and is cleared here.
void FirmwareWriter::aborted()
{
    {
        const std::lock_guard lock(mutex_);
        result_ = FirmwareAborted;
    }
    emit busyState(false);
    emit completed(false);
}

void FirmwareWriter::resetFailed()
{
    result_ = FirmwareResetFailed;
    const QString text =
        deleteMode_ ? QStringLiteral("Firmware slot deletion failed.") : QStringLiteral("Reset firmware failed.");
    emit progressMessage(text);
    emit setTrayInfo(kErrorTitle, text, QSystemTrayIcon::Critical);
    emit completed(false);
    // reset() clears the busy state only when an erase succeeds, so the failure path does it
    // itself.
    emit busyState(false);
}

void FirmwareWriter::writeFailed(uint32_t offset, tvErrorValue error)
{
    result_ = FirmwareWriteFailed;
    const QString text = QStringLiteral("Error during write firmware at 0x%1 : 0x%2").arg(hex(offset), hex(error));
    emit progressMessage(text);
    emit setTrayInfo(kErrorTitle, text, QSystemTrayIcon::Critical);
    emit completed(false);
}

// The image has been written, so sinks are told true, while the result is still
// FirmwareCheckFailed: only getResult() tells this case from a verified update.
void FirmwareWriter::checkNotPossible()
{
    emit completed(true);
    const QString text = QStringLiteral("Check of firmware not possible. Update completed but not verified!");
    emit progressMessage(text);
    emit setTrayInfo(QStringLiteral("Firmware update Warning"), text, QSystemTrayIcon::Warning);
    result_ = FirmwareCheckFailed;
}

void FirmwareWriter::readFailed(const QString& text)
{
    emit completed(false);
    emit progressMessage(text);
    emit setTrayInfo(kErrorTitle, text, QSystemTrayIcon::Critical);
    result_ = FirmwareCheckFailed;
}

// Both checks end at the first difference, so this is reported at most once per run.
void FirmwareWriter::differs(const QString& text)
{
    result_ = FirmwareCheckFailed;
    emit progressMessage(text);
    emit completed(false);
    emit setTrayInfo(kErrorTitle, text, QSystemTrayIcon::Critical);
}
