#pragma once

#include "cardapi/api/tvBase.h"
#include "plugins/mantlet/cardinfo/TarvicInfo.h"

#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

// A card's status asked on a thread of its own. Looking a card up enumerates every card, and
// checking its versions may open it: both wait on the card library, which waits on the driver
// host, and that may be slow to answer or gone (a driver-host daemon started anew). The GUI thread
// asks for the status picture from its paints and must never wait on either.
//
// One check runs at a time; its answer is kept until taken. Calls come from the owner's thread.
class StatusCheck {
public:
    struct Question {
        QString identifier;        // the card looked up
        tvHandle handle = nullptr; // its versions checked on this handle when one is held,
        uint32_t cardId = 0;       // else on the card opened and closed around the check
        quint64 generation = 0;    // the asker's state the answer belongs to
    };
    struct Answer {
        Question question;
        tvErrorValue lookup = 0; // the look-up's result: 0 found
        TarvicInfo fresh;
        // Whether the versions were checked: only for a card found that is not open elsewhere or
        // whose handle the asker holds.
        bool versionChecked = false;
        tvErrorValue version = 0;
    };

    // `answered` runs on the check's thread once an answer waits to be taken.
    explicit StatusCheck(std::function<void()> answered);
    // Waits for a check that runs.
    ~StatusCheck();
    StatusCheck(const StatusCheck&) = delete;
    StatusCheck& operator=(const StatusCheck&) = delete;

    bool running() const;
    // Starts a check; false while one runs.
    bool ask(const Question& question);
    // Waits until no check runs.
    void wait();
    // The answer of the check that ended, once.
    std::optional<Answer> take();

private:
    void run(Question question);

    const std::function<void()> answered_;
    mutable std::mutex mutex_; // everything below
    std::condition_variable ended_;
    bool running_ = false;
    std::optional<Answer> answer_;
    std::thread thread_;
};
