#include "plugins/vantrixhw/StatusCheck.h"

#include "interfaces/MantletIF.h"
#include "plugins/vantrixhw/PluginFactory.h"

StatusCheck::StatusCheck(std::function<void()> answered) : answered_(std::move(answered)) {}

StatusCheck::~StatusCheck()
{
    wait();
}

bool StatusCheck::running() const
{
    std::lock_guard lock(mutex_);
    return running_;
}

bool StatusCheck::ask(const Question& question)
{
    std::lock_guard lock(mutex_);
    if (running_)
        return false;
    // The thread of the last check has ended its work; it only remains to be joined.
    if (thread_.joinable())
        thread_.join();
    running_ = true;
    answer_.reset();
    thread_ = std::thread([this, question] { run(question); });
    return true;
}

void StatusCheck::wait()
{
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return !running_; });
    if (thread_.joinable())
        thread_.join();
}

std::optional<StatusCheck::Answer> StatusCheck::take()
{
    std::lock_guard lock(mutex_);
    return std::exchange(answer_, std::nullopt);
}

void StatusCheck::run(Question question)
{
    Answer answer;
    answer.lookup = gMantlet->getInfoByIdentifier(answer.fresh, question.identifier);
    // A card open elsewhere is of no use to the asker, which then checks nothing on it.
    if (answer.lookup == 0 && (!answer.fresh.isOpened() || question.handle != nullptr)) {
        answer.versionChecked = true;
        answer.version = question.handle != nullptr ? gMantlet->tvbCheckVersion(question.handle)
                                                    : gMantlet->checkVersionByCardId(question.cardId);
    }
    answer.question = std::move(question);
    {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
        running_ = false;
        ended_.notify_all();
    }
    answered_();
}
