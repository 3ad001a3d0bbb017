/*
 * Turns the PCI-family entries of a hardware description into simulated devices and puts them on
 * the bus. Indexes count the devices built, not the description's entries: after a USB card, the
 * first PCI card is 0. The devices and their bus slots share that index, so unplugging works only
 * once plugInto has filled the slots.
 */
#include "devicehost/SimPciSlots.h"

namespace devicehost {

SimPciSlots::SimPciSlots(const sim::HardwareDescription& hardware, platform::Clock& clock,
                         sim::pci::SimPciCard::Options options, std::string* error)
{
    for (const sim::CardDescription& card : hardware.cards) {
        if (card.family != sim::CardFamily::Pci)
            continue;
        sim::pci::PciCardProfile profile;
        if (!sim::pci::profileFor(card, profile)) {
            if (error && error->empty())
                *error = "card " + card.serial + ": type " + std::to_string(card.type) + " is no PCI-family card";
            continue;
        }
        devices_.push_back(std::make_unique<SimPciDevice>(std::move(profile), clock, options));
    }
}

SimPciSlots::~SimPciSlots() = default;

tvk::Status SimPciSlots::plugInto(tvk::PciBus& bus, tvk::DriverObject& driver)
{
    bus_ = &bus;
    tvk::Status first = tvk::Status::Success;
    for (auto& device : devices_) {
        size_t slot = SIZE_MAX;
        const tvk::Status status = bus.plugIn(*device, driver, slot);
        // Recorded even when plugging in failed, so that later cards' slots still line up with
        // their devices.
        slots_.push_back(slot);
        if (!tvk::isSuccess(status) && tvk::isSuccess(first))
            first = status;
    }
    return first;
}

tvk::Status SimPciSlots::unplug(size_t card)
{
    if (!bus_ || card >= slots_.size())
        return tvk::Status::InvalidParameter;
    return devices_.at(card)->unplug(*bus_, slots_[card]);
}

} // namespace devicehost
