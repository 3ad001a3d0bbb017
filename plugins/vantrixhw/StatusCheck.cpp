#include "plugins/vantrixhw/StatusCheck.h"

#include "interfaces/MantletIF.h"
#include "plugins/vantrixhw/PluginFactory.h"
#include "plugins/vantrixhw/VantrixHwLogging.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

namespace {

// How long the quit waits for a check once its waits on the driver host are cut short. What is
// left to it then (a USB card's answer, the in-process driver) ends within the card library's
// own bounds, far below this.
constexpr std::chrono::seconds kEndBound{30};

// Every check of the process, to cut short and end at the quit, and the abandoned ones, kept
// until their threads have left them. Never destroyed: a check may still be ending when the
// process's statics go.
struct Registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<StatusCheck>> all;
    std::vector<std::shared_ptr<StatusCheck>> abandoned;
};

Registry& registry()
{
    static Registry* const checks = new Registry;
    return *checks;
}

// The holds of the cards by the version checks of every check of the process, by card id. Its lock
// is taken last, under no other. Never destroyed, like the registry.
struct CardHolds {
    struct Card {
        int holding = 0;   // checks between their open and their close of the card now
        quint64 ended = 0; // holds that have ended
    };
    std::mutex mutex;
    std::condition_variable letGo;
    std::map<uint32_t, Card> cards;
};

CardHolds& cardHolds()
{
    static CardHolds* const holds = new CardHolds;
    return *holds;
}

} // namespace

std::shared_ptr<StatusCheck> StatusCheck::make(std::function<void()> answered)
{
    std::shared_ptr<StatusCheck> check(new StatusCheck(std::move(answered)));
    Registry& checks = registry();
    std::lock_guard lock(checks.mutex);
    std::erase_if(checks.all, [](const std::weak_ptr<StatusCheck>& entry) { return entry.expired(); });
    checks.all.push_back(check);
    return check;
}

StatusCheck::StatusCheck(std::function<void()> answered) : answered_(std::move(answered)) {}

StatusCheck::~StatusCheck()
{
    // Only an owner's last reference or the registry ends a check, and neither while it runs.
    join();
}

bool StatusCheck::running() const
{
    std::lock_guard lock(mutex_);
    return running_;
}

bool StatusCheck::ask(const Question& question)
{
    {
        // Abandoned checks whose threads have left them go now.
        Registry& checks = registry();
        std::lock_guard lock(checks.mutex);
        std::erase_if(checks.abandoned, [](const std::shared_ptr<StatusCheck>& check) { return !check->running(); });
    }
    std::lock_guard lock(mutex_);
    if (running_ || answer_)
        return false;
    // The thread of the last check has ended its work; it only remains to be joined.
    if (thread_.joinable())
        thread_.join();
    running_ = true;
    thread_ = std::thread([this, question] { run(question); });
    return true;
}

std::optional<StatusCheck::Answer> StatusCheck::take()
{
    std::lock_guard lock(mutex_);
    return std::exchange(answer_, std::nullopt);
}

bool StatusCheck::wait(std::chrono::milliseconds bound)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [this] { return !running_; });
}

quint64 StatusCheck::cardHoldsEnded(uint32_t cardId)
{
    CardHolds& holds = cardHolds();
    std::lock_guard lock(holds.mutex);
    const auto card = holds.cards.find(cardId);
    return card == holds.cards.end() ? 0 : card->second.ended;
}

bool StatusCheck::cardHeldSince(uint32_t cardId, quint64 ended)
{
    CardHolds& holds = cardHolds();
    std::lock_guard lock(holds.mutex);
    const auto card = holds.cards.find(cardId);
    return card != holds.cards.end() && (card->second.holding > 0 || card->second.ended != ended);
}

bool StatusCheck::waitUntilCardFree(uint32_t cardId, std::chrono::milliseconds bound)
{
    CardHolds& holds = cardHolds();
    std::unique_lock lock(holds.mutex);
    return holds.letGo.wait_for(lock, bound, [&] {
        const auto card = holds.cards.find(cardId);
        return card == holds.cards.end() || card->second.holding == 0;
    });
}

void StatusCheck::abandon()
{
    std::unique_lock lock(mutex_);
    answered_ = nullptr;
    abandoned_ = true;
    if (!running_)
        return;
    // Its thread ends on its own and nobody joins it; the registry keeps the check whole until then.
    thread_.detach();
    lock.unlock();
    Registry& checks = registry();
    std::lock_guard registryLock(checks.mutex);
    checks.abandoned.push_back(shared_from_this());
}

void StatusCheck::join()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !running_; });
    if (thread_.joinable())
        thread_.join();
}

void StatusCheck::endAll()
{
    std::vector<std::shared_ptr<StatusCheck>> checks;
    {
        Registry& registered = registry();
        std::lock_guard lock(registered.mutex);
        for (const std::weak_ptr<StatusCheck>& entry : registered.all)
            if (std::shared_ptr<StatusCheck> check = entry.lock())
                checks.push_back(std::move(check));
    }
    if (std::none_of(checks.cbegin(), checks.cend(), [](const auto& check) { return check->running(); }))
        return;
    if (gMantlet != nullptr)
        gMantlet->tvbEndDriverWaits();
    for (const std::shared_ptr<StatusCheck>& check : checks) {
        if (!check->wait(kEndBound)) {
            qCWarning(lcVantrixHw) << "a card's status check still waits on the card library at the quit";
            continue;
        }
        std::lock_guard lock(check->mutex_);
        if (check->thread_.joinable())
            check->thread_.join();
    }
    Registry& registered = registry();
    std::lock_guard lock(registered.mutex);
    std::erase_if(registered.abandoned, [](const std::shared_ptr<StatusCheck>& check) { return !check->running(); });
}

void StatusCheck::run(Question question)
{
    Answer answer;
    answer.lookup = gMantlet->getInfoByIdentifier(answer.fresh, question.identifier);
    // A card open elsewhere is of no use to the asker, which then checks nothing on it.
    if (answer.lookup == 0 && (!answer.fresh.isOpened() || question.handle != nullptr)) {
        if (question.handle != nullptr) {
            answer.versionChecked = true;
            answer.version = gMantlet->tvbCheckVersion(question.handle);
        } else {
            // The card as found now: one absent when the asker was made is known to it by name only.
            const uint32_t cardId = answer.fresh.getCardId();
            bool holds = false;
            {
                std::lock_guard lock(mutex_);
                // An owner that has gone wants no answer, and the card is not opened for it: another
                // object of the card, made since, would meet the card held by a check not its own,
                // and its open would fail.
                holds = !abandoned_;
                if (holds) {
                    CardHolds& held = cardHolds();
                    std::lock_guard heldLock(held.mutex);
                    ++held.cards[cardId].holding;
                }
            }
            if (holds) {
                answer.versionChecked = true;
                answer.version = gMantlet->checkVersionByCardId(cardId);
                CardHolds& held = cardHolds();
                std::lock_guard heldLock(held.mutex);
                CardHolds::Card& card = held.cards[cardId];
                --card.holding;
                ++card.ended;
                held.letGo.notify_all();
            }
        }
    }
    answer.question = std::move(question);
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
    running_ = false;
    changed_.notify_all();
    // Under the lock, so that an owner that abandons the check meanwhile is never called.
    if (answered_)
        answered_();
}
