// Flash reconfiguration and the firmware image table. The card's flash is reached through one of
// two register interfaces: the first form moves one word at a time, the second (PMC II cards, and
// the other cards from the firmware generation with DMA reception on) also moves 16-word blocks.
// The flash is erased in 128 KB sectors. On PMC II cards the first sector holds the boot loader
// and is never addressed: every address is an offset above it, and image slot n covers 28
// sectors from n x 0x380000 + 0x20000.

#include "driver/CommandRecords.h"
#include "driver/Driver.h"

#include "protocol/CardModels.h"
#include "protocol/TVK310Protocol.h"

#include <cstring>

namespace {

using tvk::Status;

constexpr uint32_t kSectorBytes = 0x20000;
// Cards other than PMC II: the flash commands address 4 MB.
constexpr uint64_t kFlashLimit = 0x400000;
// PMC II: slots 0..8 of 28 sectors each above the boot sector.
constexpr uint32_t kSlotBase = 0x20000;
constexpr uint32_t kSlotBytes = 0x380000;
constexpr uint32_t kSlotSectors = kSlotBytes / kSectorBytes;
constexpr uint32_t kHighestSlot = 8;
constexpr uint32_t kWordBytes = 4;
constexpr uint32_t kBlockBytes = 4 * FLASH_BLOCK_WORDS;

// The registers of one flash interface; the first form also has its write data register.
struct FlashForm {
    uint32_t address, control, readData;
};
constexpr FlashForm kFirstForm{REG_FLASH_ADDRESS, REG_FLASH_CONTROL, REG_FLASH_READ_DATA};
constexpr FlashForm kSecondForm{REG_FLASH2_ADDRESS, REG_FLASH2_CONTROL, REG_FLASH2_READ_DATA};

bool isPmcII(const TVD_DEVICE_EXTENSION* ext)
{
    return ext->ulCardType == tv::card::kPmcII;
}

bool hasFlash(const TVD_DEVICE_EXTENSION* ext)
{
    switch (ext->ulCardType) {
    case tv::card::kVorudarII:
    case tv::card::kPmc:
    case tv::card::kVorudarIISE:
    case tv::card::kPmcII:
        return true;
    default:
        return false;
    }
}

// PMC II cards always use the second form; the others from the DMA generation on, which brought it.
bool usesSecondForm(const TVD_DEVICE_EXTENSION* ext)
{
    return isPmcII(ext) || (hasFlash(ext) && ext->ulFirmwareVersion >= tv::firmware::kDmaReception);
}

const FlashForm& formOf(const TVD_DEVICE_EXTENSION* ext)
{
    return usesSecondForm(ext) ? kSecondForm : kFirstForm;
}

uint32_t flashRead(TVD_DEVICE_EXTENSION* ext, uint32_t offset)
{
    return tvdReadRegister(ext, offset, TVD_REGION_CARD, TVD_CC_NONE, 0);
}

void flashWrite(TVD_DEVICE_EXTENSION* ext, uint32_t offset, uint32_t value)
{
    tvdWriteCardRegister(ext, offset, value);
}

bool busy(TVD_DEVICE_EXTENSION* ext, const FlashForm& form)
{
    return (flashRead(ext, form.control) & FLASH_CONTROL_BUSY) != 0;
}

Status pollStatus(TvdPollOutcome outcome)
{
    switch (outcome) {
    case TvdPollOutcome::Done:
        return Status::Success;
    case TvdPollOutcome::Aborted:
        return Status::Cancelled;
    case TvdPollOutcome::TimedOut:
        break;
    }
    return tvdStatus(TVD_MSG_TIMEOUT);
}

// Starts an operation (its bit alone, or a block command) and polls its bit back to back.
Status runOperation(TVD_DEVICE_EXTENSION* ext, const FlashForm& form, uint32_t command, uint32_t bit)
{
    flashWrite(ext, form.control, command);
    return pollStatus(tvdPoll(ext, tvdBudget::kFlashAccess, [&] { return (flashRead(ext, form.control) & bit) == 0; }));
}

// The reset pulse; an interface still busy after it does not answer.
Status resetFlash(TVD_DEVICE_EXTENSION* ext, const FlashForm& form)
{
    flashWrite(ext, form.control, FLASH_CONTROL_RESET);
    if (tvdCommandWait(ext, tvdBudget::kFlashResetPulseNs))
        return Status::Cancelled;
    flashWrite(ext, form.control, 0);
    return busy(ext, form) ? tvdStatus(TVD_MSG_TIMEOUT) : Status::Success;
}

Status tvdEraseFlashSector(TVD_DEVICE_EXTENSION* ext, const FlashForm& form, uint32_t address)
{
    if (!hasFlash(ext))
        return tvdInvalidParameter();
    flashWrite(ext, form.address, address);
    flashWrite(ext, form.control, FLASH_CONTROL_ERASE);
    // Every poll follows a wait: an erase takes far longer than one.
    for (uint32_t poll = 0; poll < tvdBudget::kFlashErase.polls; ++poll) {
        if (tvdCommandWait(ext, tvdBudget::kFlashErase.intervalNs))
            return Status::Cancelled;
        if ((flashRead(ext, form.control) & FLASH_CONTROL_ERASE) == 0)
            return Status::Success;
    }
    return tvdStatus(TVD_MSG_TIMEOUT);
}

// Where an access of `bytes` at `address` of a slot lies in the flash. PMC II cards bound it to
// the slot, the other cards (which have no slots) to their 4 MB; both in 64 bits, so that no
// address wraps into range. The older commands of PMC II cards address slot 0.
bool flashAddress(const TVD_DEVICE_EXTENSION* ext, uint32_t address, uint32_t slot, uint32_t bytes, uint32_t& out)
{
    if (isPmcII(ext)) {
        if (slot > kHighestSlot || uint64_t(address) + bytes > kSlotBytes)
            return false;
        out = address + slot * kSlotBytes + kSlotBase;
        return true;
    }
    if (uint64_t(address) + bytes > kFlashLimit)
        return false;
    out = address;
    return true;
}

Status readWord(TVD_DEVICE_EXTENSION* ext, const FlashForm& form, uint32_t address, uint32_t& value)
{
    if (busy(ext, form))
        return tvdStatus(TVD_MSG_TIMEOUT);
    flashWrite(ext, form.address, address);
    if (const Status status = runOperation(ext, form, FLASH_CONTROL_READ, FLASH_CONTROL_READ);
        status != Status::Success)
        return status;
    value = flashRead(ext, form.readData);
    return Status::Success;
}

TvdCommandResult wordReply(tvk::Irp& irp, Status status, uint32_t value)
{
    if (status != Status::Success)
        return tvdDone(status);
    return tvdReply(irp, value);
}

// Image table requests: PMC II cards with the table's firmware, slots 0..8.
Status imageTableStatus(const TVD_DEVICE_EXTENSION* ext, uint32_t slot)
{
    if (!isPmcII(ext))
        return tvdStatus(TVD_MSG_PMC2_ONLY);
    if (ext->ulFirmwareVersion < tv::firmware::kImageTable)
        return tvdStatus(TVD_MSG_FIRMWARE_LT_S6V1);
    if (slot > kHighestSlot)
        return tvdInvalidParameter();
    return Status::Success;
}

} // namespace

TvdCommandResult tvdIoctlReconfigureStart(TVD_DEVICE_EXTENSION* ext, tvk::Irp&)
{
    if (!hasFlash(ext))
        return tvdDone(tvdInvalidParameter());
    if (const Status status = resetFlash(ext, kFirstForm); status != Status::Success)
        return tvdDone(status);
    if (!isPmcII(ext))
        return tvdDone(tvdEraseFlashSector(ext, kFirstForm, 0));
    flashWrite(ext, REG_FLASH_ADDRESS, FLASH_SIZE_QUERY);
    const uint64_t size = flashRead(ext, REG_FLASH_ADDRESS);
    // Slot 0 only: erasing on up to 4 MB would reach into the first sectors of slot 1.
    for (uint64_t address = kSlotBase; address < size && address < kSlotBase + kSlotBytes; address += kSectorBytes)
        if (const Status status = tvdEraseFlashSector(ext, kFirstForm, uint32_t(address)); status != Status::Success)
            return tvdDone(status);
    return tvdDone();
}

TvdCommandResult tvdIoctlReconfigureStartV2(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::ReconfigureSlotRequest>(irp);
    if (!hasFlash(ext))
        return tvdDone(tvdInvalidParameter());
    const FlashForm& form = formOf(ext);
    if (!isPmcII(ext)) {
        if (const Status status = resetFlash(ext, form); status != Status::Success)
            return tvdDone(status);
        return tvdDone(tvdEraseFlashSector(ext, form, 0));
    }
    if (request.imageIndex > kHighestSlot)
        return tvdDone(tvdInvalidParameter());
    if (const Status status = resetFlash(ext, form); status != Status::Success)
        return tvdDone(status);
    flashWrite(ext, form.address, FLASH_SIZE_QUERY);
    (void)flashRead(ext, form.address);
    const uint32_t base = request.imageIndex * kSlotBytes + kSlotBase;
    for (uint32_t sector = 0; sector < kSlotSectors; ++sector) {
        const Status status = tvdEraseFlashSector(ext, form, base + sector * kSectorBytes);
        if (status == Status::Cancelled)
            return tvdDone(status);
        // The library reads a failed slot erase as a parameter fault, whatever the erase said.
        if (status != Status::Success)
            return tvdDone(tvdInvalidParameter());
    }
    return tvdDone();
}

TvdCommandResult tvdIoctlReconfigureStop(TVD_DEVICE_EXTENSION* ext, tvk::Irp&)
{
    // From now on the card refuses to sleep on the systems whose sleep loses a new image.
    ext->bReconfigured = 1;
    return tvdDone();
}

TvdCommandResult tvdIoctlReconfigureRead(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::ReconfigureRequest>(irp);
    uint32_t address = 0;
    if (!flashAddress(ext, request.address, 0, kWordBytes, address))
        return tvdDone(tvdInvalidParameter());
    uint32_t value = 0;
    const Status status = readWord(ext, kFirstForm, address, value);
    return wordReply(irp, status, value);
}

TvdCommandResult tvdIoctlReconfigureReadV2(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::ReconfigureSlotRequest>(irp);
    uint32_t address = 0;
    if (!flashAddress(ext, request.address, request.imageIndex, kWordBytes, address))
        return tvdDone(tvdInvalidParameter());
    uint32_t value = 0;
    const Status status = readWord(ext, formOf(ext), address, value);
    return wordReply(irp, status, value);
}

TvdCommandResult tvdIoctlReconfigureReadV3(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::ReconfigureSlotRequest>(irp);
    if (ext->ulFirmwareVersion < tv::firmware::kTimestampSource)
        return tvdDone(tvdStatus(TVD_MSG_FIRMWARE_LT_S6V2));
    uint32_t address = 0;
    if (!hasFlash(ext) || request.imageIndex > kHighestSlot
        || !flashAddress(ext, request.address, request.imageIndex, kBlockBytes, address))
        return tvdDone(tvdInvalidParameter());
    if (busy(ext, kSecondForm))
        return tvdDone(tvdStatus(TVD_MSG_TIMEOUT));
    flashWrite(ext, kSecondForm.address, address);
    if (const Status status =
            runOperation(ext, kSecondForm, FLASH_CONTROL_BLOCK | FLASH_CONTROL_READ, FLASH_CONTROL_READ);
        status != Status::Success)
        return tvdDone(status);
    uint32_t block[FLASH_BLOCK_WORDS];
    for (uint32_t i = 0; i < FLASH_BLOCK_WORDS; ++i)
        block[i] = flashRead(ext, REG_FLASH2_READ_BLOCK + 4 * i);
    return tvdReply(irp, block);
}

TvdCommandResult tvdIoctlReconfigureWrite(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::ReconfigureRequest>(irp);
    uint32_t address = 0;
    if (!flashAddress(ext, request.address, 0, kWordBytes, address))
        return tvdDone(tvdInvalidParameter());
    if (busy(ext, kFirstForm))
        return tvdDone(tvdStatus(TVD_MSG_TIMEOUT));
    flashWrite(ext, REG_FLASH_ADDRESS, address);
    flashWrite(ext, REG_FLASH_WRITE_DATA, request.value);
    return tvdDone(runOperation(ext, kFirstForm, FLASH_CONTROL_WRITE, FLASH_CONTROL_WRITE));
}

TvdCommandResult tvdIoctlReconfigureWriteV2(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::ReconfigureWriteV2Request>(irp);
    uint32_t words[FLASH_BLOCK_WORDS];
    std::memcpy(words, request.data, sizeof words);
    if (!hasFlash(ext))
        return tvdDone(tvdInvalidParameter());
    uint32_t address = 0;
    if (!flashAddress(ext, request.address, request.imageIndex, kBlockBytes, address))
        return tvdDone(tvdInvalidParameter());
    // A busy interface ignores the block it is given, so it is not handed one.
    if (busy(ext, usesSecondForm(ext) ? kSecondForm : kFirstForm))
        return tvdDone(tvdStatus(TVD_MSG_TIMEOUT));
    if (!usesSecondForm(ext)) {
        for (uint32_t i = 0; i < FLASH_BLOCK_WORDS; ++i) {
            flashWrite(ext, REG_FLASH_WRITE_DATA, words[i]);
            flashWrite(ext, REG_FLASH_ADDRESS, address + 4 * i);
            if (const Status status = runOperation(ext, kFirstForm, FLASH_CONTROL_WRITE, FLASH_CONTROL_WRITE);
                status != Status::Success)
                return tvdDone(status);
        }
        return tvdDone();
    }
    for (uint32_t i = 0; i < FLASH_BLOCK_WORDS; ++i)
        flashWrite(ext, REG_FLASH2_WRITE_BLOCK + 4 * i, words[i]);
    flashWrite(ext, REG_FLASH2_ADDRESS, address);
    return tvdDone(runOperation(ext, kSecondForm, FLASH_CONTROL_BLOCK | FLASH_CONTROL_WRITE, FLASH_CONTROL_WRITE));
}

TvdCommandResult tvdIoctlFwGetImageInfo(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::ImageInfoRecord>(irp);
    const uint32_t slot = request.imageIndex;
    if (const Status status = imageTableStatus(ext, slot); status != Status::Success)
        return tvdDone(status);
    tvdWriteField(ext, tvdRegisterMap::ImageLatch, 1);
    // The card takes its snapshot of the table meanwhile.
    if (tvdCommandWait(ext, tvdBudget::kImageLatchNs))
        return tvdDone(Status::Cancelled);
    const uint32_t selected = tvdReadField(ext, tvdRegisterMap::ImageSelected);
    const uint32_t selection = tvdReadField(ext, tvdRegisterMap::ImageMode);
    const uint32_t header = flashRead(ext, REG_IMAGE_HEADER + IMAGE_SLOT_STRIDE * slot);
    const uint32_t version = flashRead(ext, REG_IMAGE_VERSION + IMAGE_SLOT_STRIDE * slot);

    tvd::ImageInfoRecord reply{};
    reply.headerField0 = uint8_t(header & 0xF);
    reply.headerField1 = uint8_t((header >> 4) & 0xF);
    reply.version[0] = (version >> 16) & 0xFF;
    reply.version[1] = (version >> 8) & 0xFF;
    reply.version[3] = version & 0xFF;
    // Slot 0 runs unless an application image was selected; slot n when it was and n is the one.
    const bool active = slot == 0 ? selection == 0 : selection == 1 && selected == slot;
    reply.flags = active ? 1 : 0;
    return tvdReply(irp, reply);
}

TvdCommandResult tvdIoctlFwSelectImage(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::OwnerWordRequest>(irp);
    if (const Status status = imageTableStatus(ext, request.value); status != Status::Success)
        return tvdDone(status);
    tvdWriteField(ext, tvdRegisterMap::ImageSelect, request.value);
    (void)tvdReadField(ext, tvdRegisterMap::ImageSelect);
    return tvdDone();
}
