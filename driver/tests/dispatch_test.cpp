/*
 * Sends control requests to a freshly plugged card and checks what dispatch decides from the code,
 * the buffer lengths, the card's state and the caller's process id. Two tests walk the protocol's
 * command table and compare the driver's handler table with it, so the two must be changed
 * together. Others write fields of the device extension to put the card into a given state, and
 * the last one replaces the handler lookup so that it can act while a command is running.
 */
#include "driver/tests/DriverFixture.h"

#include <algorithm>
#include <functional>

namespace tvdtest {
namespace {

class Dispatch : public DriverTest {
protected:
    size_t slot = 0;
    tvk::Handle holder;

    void SetUp() override
    {
        DriverTest::SetUp();
        slot = plug();
        ASSERT_EQ(lastPlugStatus, Status::Success);
        holder = openOk(0, pid);
    }
    void TearDown() override
    {
        // The handle is still empty when SetUp stopped at the failed plug check, so it is closed
        // only if it was opened.
        if (holder)
            io.close(holder);
        DriverTest::TearDown();
    }
    // Lengths that satisfy a rule, for the current interface version.
    std::pair<uint32_t, uint32_t> goodLengths(const tvd::CommandRule& r)
    {
        // The version-dependent lengths are asked for at call time, so they follow a changed
        // ulInterfaceVersion. For Receive the tests below expect 8 bytes in version 1 and 16 in
        // version 2.
        switch (r.rule) {
        case tvd::LengthRule::Receive:
            return {tvd::receiveRequestLength(ext(slot)->ulInterfaceVersion), 64};
        case tvd::LengthRule::EventHandle:
            return {tvd::eventHandleRequestLength(ext(slot)->ulInterfaceVersion), 0};
        default:
            return {r.inMin, r.outMin};
        }
    }
};

// Every code of the table: wrong lengths are refused before anything runs; right lengths pass
// to the owner check (codes that check it) and to the command, which may not be assigned yet.
TEST_F(Dispatch, EveryCommandsLengthRuleAndOwnerCheck)
{
    const uint32_t stranger = pid + 1;
    for (const tvd::CommandRule& r : tvd::kCommandTable) {
        SCOPED_TRACE(std::string(r.name));
        const auto [in, out] = goodLengths(r);
        switch (r.rule) {
        case tvd::LengthRule::Exact:
            EXPECT_EQ(raw(holder, r.code, in + 1, out, pid).status, Status::InvalidParameter);
            // The lengths are unsigned: 0 - 1 would be 4294967295, not a length one too short.
            if (in > 0) {
                EXPECT_EQ(raw(holder, r.code, in - 1, out, pid).status, Status::InvalidParameter);
            }
            EXPECT_EQ(raw(holder, r.code, in, out + 1, pid).status, Status::InvalidParameter);
            if (out > 0) {
                EXPECT_EQ(raw(holder, r.code, in, out - 1, pid).status, Status::InvalidParameter);
            }
            break;
        case tvd::LengthRule::AtLeastInput:
            EXPECT_EQ(raw(holder, r.code, in - 1, out, pid).status, Status::InvalidParameter);
            EXPECT_EQ(raw(holder, r.code, in, out + 1, pid).status, Status::InvalidParameter);
            // 400 bytes above the minimum still pass. Sent as the stranger, the request ends at
            // the owner check where the code has one, instead of running on a padded input.
            EXPECT_NE(raw(holder, r.code, in + 400, out, stranger).status, Status::InvalidParameter);
            break;
        case tvd::LengthRule::InputRange:
            EXPECT_EQ(raw(holder, r.code, r.inMax + 1, out, pid).status, Status::InvalidParameter);
            EXPECT_EQ(raw(holder, r.code, r.inMin - 1, out, pid).status, Status::InvalidParameter);
            EXPECT_EQ(raw(holder, r.code, in, out + 1, pid).status, Status::InvalidParameter);
            EXPECT_NE(raw(holder, r.code, r.inMax, out, stranger).status, Status::InvalidParameter);
            break;
        case tvd::LengthRule::Receive:
            // In version 1 this is 8 + 8 = 16, the length version 2 wants, so a request laid out
            // for the other version is refused.
            EXPECT_EQ(raw(holder, r.code, in + 8, out, pid).status, Status::InvalidParameter);
            EXPECT_EQ(raw(holder, r.code, in, 0, pid).status, Status::InvalidParameter);
            break;
        case tvd::LengthRule::EventHandle:
        case tvd::LengthRule::MemoryAccess:
            break; // judged by their commands
        }
        const Status foreign = raw(holder, r.code, in, out, stranger).status;
        const Status own = raw(holder, r.code, in, out, pid).status;
        // A code checked InHandler has nothing to check the owner while its handler is
        // tvdNotAssigned, so no access denial is expected from it. Queued codes are checked
        // whether or not a handler is assigned.
        const bool ownerChecked = r.owner == tvd::OwnerCheck::Queued ||
                                  (r.owner == tvd::OwnerCheck::InHandler && tvdFindHandler(r.code) != tvdNotAssigned);
        if (ownerChecked) {
            EXPECT_EQ(foreign, tvdStatus(TVD_MSG_ACCESS_DENIED));
            EXPECT_NE(own, tvdStatus(TVD_MSG_ACCESS_DENIED));
        } else {
            EXPECT_NE(foreign, tvdStatus(TVD_MSG_ACCESS_DENIED)) << "served for any opener";
        }
        // An event kind of 0 is the handler's to refuse; the lengths passed.
        if (r.rule != tvd::LengthRule::EventHandle) {
            EXPECT_NE(own, Status::InvalidParameter);
        }
    }
}

// The command table names what runs for every code of the protocol: a handler, or no handler yet,
// in which case the code answers as an unknown one.
TEST_F(Dispatch, EveryCodeHasAHandlerOrIsNotYetAssigned)
{
    const auto table = tvdCommandTable();
    // Equal sizes, one entry for each protocol code and, at the end, a protocol rule for each
    // entry together make the two tables match one to one.
    EXPECT_EQ(table.size(), tvd::kCommandTable.size());
    for (const tvd::CommandRule& r : tvd::kCommandTable) {
        SCOPED_TRACE(std::string(r.name));
        const auto entries = std::count_if(table.begin(), table.end(), [&](const auto& e) { return e.code == r.code; });
        ASSERT_EQ(entries, 1) << "every code has exactly one entry";
        const TvdCommandHandler handler = tvdFindHandler(r.code);
        const auto [in, out] = goodLengths(r);
        const Status status = raw(holder, r.code, in, out, pid).status;
        if (handler == tvdNotAssigned)
            EXPECT_EQ(status, Status::InvalidDeviceRequest);
        else
            EXPECT_NE(status, Status::InvalidDeviceRequest);
    }
    for (const TvdCommandEntry& e : table)
        EXPECT_NE(tvd::findCommand(e.code), nullptr) << std::hex << e.code << " is not a code of the protocol";
    EXPECT_EQ(tvdFindHandler(0x12345678), nullptr);
}

TEST_F(Dispatch, UnknownAndUnassignedCodes)
{
    EXPECT_EQ(raw(holder, tvd::controlCode(0xA03), 4, 0, pid).status, Status::InvalidDeviceRequest);
    EXPECT_EQ(raw(holder, 0x12345678, 4, 0, pid).status, Status::InvalidDeviceRequest);
    // This code has a length rule, so it wants 8 bytes and then answers NotSupported to owner and
    // stranger alike; the codes above get InvalidDeviceRequest instead.
    EXPECT_EQ(raw(holder, tvd::IOCTL_TVD_UNASSIGNED_B0A, 8, 0, pid).status, Status::NotSupported);
    EXPECT_EQ(raw(holder, tvd::IOCTL_TVD_UNASSIGNED_B0A, 8, 0, pid + 1).status, Status::NotSupported);
    for (size_t in : {0, 4, 7, 9, 12})
        EXPECT_EQ(raw(holder, tvd::IOCTL_TVD_UNASSIGNED_B0A, in, 0, pid).status, Status::InvalidParameter) << in;
}

TEST_F(Dispatch, ReceiveRequestLengthFollowsTheInterfaceVersion)
{
    // The version changes under an open handle, and the accepted length goes from 16 to 8 with it:
    // the length is worked out for the request, not fixed at open.
    ext(slot)->ulInterfaceVersion = 2;
    EXPECT_EQ(raw(holder, tvd::IOCTL_TVD_RECEIVE, 8, 64, pid).status, Status::InvalidParameter);
    EXPECT_NE(raw(holder, tvd::IOCTL_TVD_RECEIVE, 16, 64, pid).status, Status::InvalidParameter);
    EXPECT_EQ(raw(holder, tvd::IOCTL_TVD_RECEIVE, 16, 0, pid).status, Status::InvalidParameter);
    ext(slot)->ulInterfaceVersion = 1;
    EXPECT_EQ(raw(holder, tvd::IOCTL_TVD_RECEIVE, 16, 64, pid).status, Status::InvalidParameter);
    EXPECT_NE(raw(holder, tvd::IOCTL_TVD_RECEIVE, 8, 64, pid).status, Status::InvalidParameter);
}

TEST_F(Dispatch, TriggerModeIsSetEvenForAForeignOwner)
{
    // The denial does not undo the mode: this code leaves ulTriggerMode at 1 and the next one at
    // 2. Moving the owner check ahead of that store would break the test.
    EXPECT_EQ(raw(holder, tvd::IOCTL_TVD_TRIGGER, 20, 0, pid + 1).status, tvdStatus(TVD_MSG_ACCESS_DENIED));
    EXPECT_EQ(ext(slot)->ulTriggerMode, 1u);
    EXPECT_EQ(raw(holder, tvd::IOCTL_TVD_SET_TRIGGER, 68, 0, pid + 1).status, tvdStatus(TVD_MSG_ACCESS_DENIED));
    EXPECT_EQ(ext(slot)->ulTriggerMode, 2u);
}

TEST_F(Dispatch, CardStateGatesEveryRequest)
{
    TVD_DEVICE_EXTENSION* e = ext(slot);
    tvd::SwitchWithValueRequest level{pid, 1, {}, 50};
    std::atomic_ref<int32_t>(e->bUnavailable).store(1);
    EXPECT_EQ(control(holder, tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, level).status, Status::DeviceNotConnected);
    std::atomic_ref<int32_t>(e->bUnavailable).store(0);
    e->ulPowerState = TVD_D3;
    EXPECT_EQ(control(holder, tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, level).status, Status::DeviceNotConnected);
    e->ulPowerState = TVD_D0;
    e->bStopping = 1;
    EXPECT_EQ(control(holder, tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, level).status, Status::DeletePending);
    e->bStopping = 0;
    // A count of 1 is the resting value with no request under way; three refusals that each kept
    // theirs would show 4 here.
    EXPECT_EQ(e->lIoCount, 1) << "every refused request gave its I/O count back";
    EXPECT_EQ(control(holder, tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, level).status, Status::Success);
}

TEST_F(Dispatch, ReceiveLevelNotificationThreshold)
{
    struct Case {
        bool autoMode;
        uint8_t on;
        uint32_t level;
        uint32_t threshold;
    };
    // Automatic mode: a percentage of the ring; manual mode: of 2 MB whatever the ring.
    const Case cases[] = {{true, 1, 50, 1048576}, {true, 1, 0, 0}, {true, 0, 50, 0}, {false, 1, 25, 524288}};
    TVD_DEVICE_EXTENSION* e = ext(slot);
    for (const Case& c : cases) {
        e->bAutoDmaMode = c.autoMode;
        tvd::SwitchWithValueRequest request{pid, c.on, {}, c.level};
        ASSERT_EQ(control(holder, tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, request).status, Status::Success);
        // 50 percent of 2097152 bytes is 1048576 and 25 percent is 524288. The switched-off case
        // expects 0 although its level is 50, so the switch outranks the level.
        EXPECT_EQ(reg(slot, REG_LEVEL_THRESHOLD), c.threshold);
        EXPECT_EQ(reg(slot, REG_DMA_INT_CONFIG) & (DMA_INT_LEVEL | DMA_INT_GLOBAL),
                  (c.on ? DMA_INT_LEVEL : 0) | DMA_INT_GLOBAL);
    }
}

// A command that runs a test action while it executes: what another thread would do meanwhile.
std::function<void(tvk::Irp&)> gDuringCommand;
constexpr uint32_t kActingCode = tvd::IOCTL_TVD_RESET_TIMESTAMP;
int gCommandsRun = 0;

TvdCommandResult actingCommand(TVD_DEVICE_EXTENSION*, tvk::Irp& irp)
{
    ++gCommandsRun;
    // The action is taken out before it runs, so it happens once; a second command started from
    // inside it would otherwise repeat it.
    if (auto action = std::exchange(gDuringCommand, nullptr))
        action(irp);
    return {Status::Success, 0};
}

TvdCommandHandler actingLookup(uint32_t code)
{
    return code == kActingCode ? actingCommand : nullptr;
}

TEST_F(Dispatch, CancelQueuedAndRunningCommands)
{
    tvdSetHandlerOverride(actingLookup);
    gCommandsRun = 0;
    const uint32_t owner = pid;
    std::optional<tvk::IoRequest> queued;
    // The action runs inside the deviceControl call below, while its own command occupies the
    // device; that is what keeps the second request waiting in the queue.
    gDuringCommand = [&](tvk::Irp&) {
        // Behind the running command: queued, then cancelled before it could run.
        queued.emplace(io.submitDeviceControl(holder, kActingCode, &owner, 4, nullptr, 0));
        EXPECT_FALSE(queued->finished());
        queued->cancel();
        EXPECT_TRUE(queued->finished());
    };
    EXPECT_EQ(io.deviceControl(holder, kActingCode, &owner, 4, nullptr, 0).status, Status::Success);
    EXPECT_EQ(queued->result().status, Status::Cancelled);
    EXPECT_EQ(gCommandsRun, 1) << "the cancelled command never reached the card";

    // Cancelling the running command: it finishes its work and completes cancelled.
    gDuringCommand = [&](tvk::Irp& irp) { io.cancelIrp(irp); };
    EXPECT_EQ(io.deviceControl(holder, kActingCode, &owner, 4, nullptr, 0).status, Status::Cancelled);
    EXPECT_EQ(gCommandsRun, 2);
    // Both ways of cancelling must leave the device idle: no current request, and the I/O count
    // back at 1.
    EXPECT_EQ(ext(slot)->pCurrentIrp, nullptr);
    EXPECT_EQ(ext(slot)->lIoCount, 1);
}

} // namespace
} // namespace tvdtest
