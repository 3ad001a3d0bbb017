// The wrapper's firmware operations: write or delete a flash slot with a writer thread and a
// progress sink, read the slots' image information, select the image a card starts from.
#include "plugins/mantlet/FirmwareWriter.h"
#include "plugins/mantlet/Firmwaredialog.h"
#include "plugins/mantlet/FirwamareConsole.h"
#include "plugins/mantlet/Mantlet.h"
#include "plugins/mantlet/MantletForward.h"

#include "interfaces/HandOver.h"
#include "interfaces/ProgramEnd.h"

#include <memory>

namespace {

// Admits the flash reconfiguration functions on the handle.
constexpr uint32_t kOpenForReconfiguration = 0x20000000;

constexpr int kPmcII = 9;
constexpr int kUsb = 14;

// An empty slot reads all ones: version major, minor and build 255 (the update part is not read).
bool holdsImage(const tvFWImageInfo& info)
{
    return !(info.Version[0] == 255 && info.Version[1] == 255 && info.Version[3] == 255);
}

} // namespace

tvErrorValue Mantlet::openForReconfiguration(tvHandle* handle, uint32_t cardId)
{
    return mantlet::forward(entries_.tvbOpenInternal, handle, cardId, kOpenForReconfiguration);
}

int Mantlet::updateFirmware(const QByteArray* image, uint32_t targetSlot, bool deleteSlot, uint32_t cardId,
                            QWidget* parent)
{
    // Writing nothing would erase the slot and report success: the image is refused before the
    // card is touched.
    if (!deleteSlot && (image == nullptr || image->isEmpty()))
        return FirmwareFileInvalid;
    // An unknown card leaves the record cleared: device type 0, written in slot 0.
    TarvicInfo info;
    getInfoByCardId(info, cardId);
    // Once started, the write or delete runs to its end whatever ends the program; none starts once
    // the program is to end.
    const DeviceId device = info.getDeviceId();
    const uint32_t slot = device == kPmcII || device == kUsb ? targetSlot : 0;
    const ProgramEnd::Operation operation(deleteSlot ? QStringLiteral("the firmware deletion of slot %1").arg(slot)
                                                     : QStringLiteral("the firmware update of slot %1").arg(slot));
    if (!operation.admitted())
        return FirmwareAborted;
    tvHandle handle = nullptr;
    if (const tvErrorValue opened = openForReconfiguration(&handle, cardId); opened != 0)
        return tvGetErrorCode(opened) == mantlet::kNotImplementedCode ? FirmwareNotSupported : FirmwareOpenFailed;

    qRegisterMetaType<QSystemTrayIcon::MessageIcon>("QSystemTrayIcon::MessageIcon");
    // Writer and sink belong to this call, not to the wrapper, which may live in another thread.
    auto writer = std::make_unique<FirmwareWriter>(this);
    connect(writer.get(), &FirmwareWriter::logMessage, this, &iMantlet::MantletIF::logMessage);
    std::unique_ptr<Firmwaredialog> dialog;
    std::unique_ptr<FirwamareConsole> console;
    if (parent != nullptr) {
        dialog = std::make_unique<Firmwaredialog>(parent);
        dialog->setProgress(0);
        // The writer's signals reach the dialog in its thread, in the order emitted, as queued
        // connections would take them; each as a task the writer's thread makes and hands over
        // itself, so the ThreadSanitizer sees the hand-over (a queued signal's event and the copy
        // of its arguments are made inside Qt, where nothing can show them). The queue is the
        // dialog's child: what the writer posted after the dialog closed goes with it unrun.
        Firmwaredialog* sink = dialog.get();
        auto* toDialog = new HandOverQueue(sink);
        const auto handOver = [writer = writer.get(), toDialog](auto signal, auto slot) {
            QObject::connect(
                writer, signal, toDialog,
                [toDialog, slot](auto... values) { toDialog->post([slot, values...] { slot(values...); }); },
                Qt::DirectConnection);
        };
        handOver(&FirmwareWriter::progress, [sink](int value) { sink->setProgress(value); });
        handOver(&FirmwareWriter::progressMessage, [sink](const QString& text) { sink->setMessage(text); });
        handOver(&FirmwareWriter::completed, [sink](bool state) { sink->onComplete(state); });
        handOver(&FirmwareWriter::busyState, [sink](bool state) { sink->setBusy(state); });
        handOver(&FirmwareWriter::setTrayInfo,
                 [sink](const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon) {
                     sink->setTrayInfo(title, text, icon);
                 });
    } else {
        console = std::make_unique<FirwamareConsole>();
        connect(writer.get(), &FirmwareWriter::progress, console.get(), &FirwamareConsole::setProgress,
                Qt::DirectConnection);
        connect(writer.get(), &FirmwareWriter::progressMessage, console.get(), &FirwamareConsole::setMessage,
                Qt::DirectConnection);
        connect(writer.get(), &FirmwareWriter::completed, console.get(), &FirwamareConsole::onComplete,
                Qt::DirectConnection);
        connect(writer.get(), &FirmwareWriter::busyState, console.get(), &FirwamareConsole::setBusy,
                Qt::DirectConnection);
    }
    writer->startUpdate(image, targetSlot, deleteSlot, handle, info.getDeviceId());
    if (dialog != nullptr) {
        // Ok after completion, a confirmed Cancel, or the window's own close end it.
        dialog->exec();
        writer->abort();
    }
    writer->wait();
    const int result = writer->getResult();
    tvbClose(handle);
    dialog.reset();
    console.reset();
    return result;
}

tvErrorValue Mantlet::getImageInfo(uint32_t cardId, FirmwareSlotList& slotList)
{
    TarvicInfo info;
    if (const tvErrorValue found = getInfoByCardId(info, cardId); found != 0)
        return found;
    tvHandle handle = nullptr;
    if (const tvErrorValue opened = openForReconfiguration(&handle, cardId); opened != 0)
        return opened;
    const DeviceId device = info.getDeviceId();
    const uint32_t lastSlot = device == kPmcII ? 8 : device == kUsb ? 2 : 0;
    for (uint32_t slot = 0; slot <= lastSlot; ++slot) {
        tvFWImageInfo image{};
        if (const tvErrorValue read = tvbFWGetImageInfo(handle, slot, &image); read != 0) {
            tvbClose(handle);
            return read;
        }
        slotList.images.append(image);
        slotList.occupied.append(holdsImage(image));
    }
    if (const tvErrorValue closed = tvbClose(handle); closed != 0)
        return closed;
    return slotList.images.size() == slotList.occupied.size() ? 0 : tvErrorValue(-1);
}

tvErrorValue Mantlet::activateImage(uint32_t cardId, uint32_t slot)
{
    tvHandle handle = nullptr;
    if (const tvErrorValue opened = openForReconfiguration(&handle, cardId); opened != 0)
        return opened;
    const tvErrorValue selected = tvbFWSelectImage(handle, slot);
    if (entries_.tvbReconfigureStop != nullptr)
        entries_.tvbReconfigureStop(handle);
    const tvErrorValue closed = tvbClose(handle);
    return selected != 0 ? selected : closed;
}
