#pragma once

// One simulated card, plugged in and opened by this process as its holder, with short forms of
// the requests the card library sends.

#include "driver/tests/DriverFixture.h"

#include "sim/card/CardRegisterFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tvdtest {

// A profile of the given type, firmware and controller counts.
inline sim::pci::PciCardProfile cardProfile(uint32_t type, uint32_t firmware = sim::pci::kCurrentFirmware,
                                            uint32_t fr = 0xFF, uint32_t can = 0xFF)
{
    sim::pci::PciCardProfile p = type == tv::card::kVorudarII   ? sim::pci::vorudarIIProfile()
                               : type == tv::card::kVorudarIISE ? sim::pci::vorudarIISEProfile()
                               : type == tv::card::kPmc         ? sim::pci::pmcProfile()
                                                                : sim::pci::pmcIIProfile();
    sim::CardDescription& d = p.description;
    d.firmwareVersion = firmware;
    if (fr != 0xFF)
        d.flexray = fr;
    if (can != 0xFF) {
        d.can = can;
        d.canPresentMask = (1u << can) - 1;
    }
    d.selfSync = d.flexray == 1 ? 1 : 0;
    p.barSizes = sim::pci::windowSizes(d);
    return p;
}

// What ends a command that runs: a stop of the card, its surprise removal, a cancel of the request.
enum class CommandEnd { Stop, SurpriseRemoval, Cancel };

class CommandTest : public DriverTest {
protected:
    size_t slot = 0;
    tvk::Handle holder;
    TVD_DEVICE_EXTENSION* e = nullptr;

    void TearDown() override
    {
        if (holder)
            io.close(holder);
        DriverTest::TearDown();
    }

    void plugAndOpen(sim::pci::PciCardProfile profile = sim::pci::pmcIIProfile(310004, 2, 4),
                     Between between = Between::Nothing)
    {
        slot = plug(std::move(profile), between);
        ASSERT_EQ(lastPlugStatus, Status::Success);
        holder = openOk(0, pid);
        e = ext(slot);
    }

    sim::SimCard& model() { return card(slot).model(); }

    // A request with a reply of its own record type.
    template <class Request, class Reply>
    tvk::IoResult ask(uint32_t code, const Request& request, Reply& reply, const tvk::Handle* on = nullptr)
    {
        std::vector<uint8_t> out(sizeof(Reply));
        const tvk::IoResult r =
            io.deviceControl(on ? *on : holder, code, &request, sizeof request, out.data(), out.size());
        std::memcpy(&reply, out.data(), std::min(out.size(), size_t(r.bytesReturned)));
        return r;
    }
    template <class Reply>
    tvk::IoResult read(uint32_t code, Reply& reply, const tvk::Handle* on = nullptr)
    {
        std::vector<uint8_t> out(sizeof(Reply));
        const tvk::IoResult r = io.deviceControl(on ? *on : holder, code, nullptr, 0, out.data(), out.size());
        std::memcpy(&reply, out.data(), std::min(out.size(), size_t(r.bytesReturned)));
        return r;
    }
    template <class Request>
    Status send(uint32_t code, const Request& request, const tvk::Handle* on = nullptr)
    {
        return io.deviceControl(on ? *on : holder, code, &request, sizeof request, nullptr, 0).status;
    }
    Status sendBytes(uint32_t code, const std::vector<uint8_t>& request)
    {
        return io.deviceControl(holder, code, request.data(), request.size(), nullptr, 0).status;
    }

    // Once `afterNs` have passed on the virtual clock, ends the command then running; the time it
    // did so goes to `at`.
    void endRunningCommandAfter(uint64_t afterNs, CommandEnd end, uint64_t* at = nullptr)
    {
        runtime.queueWorkAfter(afterNs, [this, end, at] {
            if (at)
                *at = clock.nowNs();
            if (end == CommandEnd::Stop) {
                EXPECT_EQ(bus.stop(slot), Status::Success);
            } else if (end == CommandEnd::SurpriseRemoval) {
                EXPECT_EQ(bus.surpriseRemove(slot), Status::Success);
            } else {
                tvk::Irp* running = bus.physicalDevice(slot)->attachedDevice->currentIrp;
                ASSERT_NE(running, nullptr);
                io.cancelIrp(*running);
            }
        });
    }

    Status init(uint32_t version = 2)
    {
        tvd::InitReply reply{};
        return ask(tvd::IOCTL_TVD_INIT, tvd::InitRequest{pid, version}, reply).status;
    }

    // Card register writes and reads since the access log was last cleared.
    std::vector<sim::RegisterAccess> writes(sim::Space space)
    {
        std::vector<sim::RegisterAccess> out;
        for (const sim::RegisterAccess& a : model().accessLog())
            if (a.write && a.space == space)
                out.push_back(a);
        return out;
    }
};

} // namespace tvdtest
