#pragma once

#include "cardapi/api/tvBase.h"
#include "plugins/mantlet/cardinfo/TarvicInfo.h"

#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// A card's status asked on a thread of its own. Looking a card up enumerates every card, and
// checking its versions may open it: both wait on the card library, which waits on the driver
// host, and that may be slow to answer or gone (a driver-host daemon started anew). The GUI thread
// asks for the status picture from its paints and must never wait on either.
//
// One check runs at a time; its answer is kept until taken, and no check starts before it is taken.
// Calls come from the owner's thread.
// The owner never waits for a check: one still running when the owner goes is abandoned, and ends
// on its own within the card library's bounds; at the program's quit endAll cuts short what still
// waits on the driver host and lets every check end.
class StatusCheck : public std::enable_shared_from_this<StatusCheck> {
public:
    struct Question {
        QString identifier;        // the card looked up
        tvHandle handle = nullptr; // its versions checked on this handle when one is held, else
                                   // on the card found, opened and closed around the check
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

    // `answered` runs on the check's thread once an answer waits to be taken, never after abandon.
    static std::shared_ptr<StatusCheck> make(std::function<void()> answered);
    ~StatusCheck();
    StatusCheck(const StatusCheck&) = delete;
    StatusCheck& operator=(const StatusCheck&) = delete;

    bool running() const;
    // Starts a check; false while one runs or the answer of the last waits to be taken (the owner
    // takes it in its own thread a moment after the check has ended: a check started before would
    // throw that answer away unseen, and follow a slow check at once).
    bool ask(const Question& question);
    // The answer of the check that ended, once.
    std::optional<Answer> take();
    // Waits until the check that runs has ended, `bound` at the most; false when it still runs.
    bool wait(std::chrono::milliseconds bound);
    // A version check by card id holds the card from its open to its close, and an open of the card
    // in that moment fails, whoever makes it: the check's owner, or another object of the card made
    // after the check's owner went. The holds are counted by card id over every check of the process.
    // How many holds of the card have ended.
    static quint64 cardHoldsEnded(uint32_t cardId);
    // Whether a check holds the card now or has held it since cardHoldsEnded answered `ended`.
    static bool cardHeldSince(uint32_t cardId, quint64 ended);
    // Waits until no check holds the card for its version check, `bound` at the most: an open that
    // met the card held by a check tries again then. False when a check holds it still.
    static bool waitUntilCardFree(uint32_t cardId, std::chrono::milliseconds bound);
    // The owner goes: its answer is wanted no longer. A check still running ends on its own (its
    // thread detached, the check kept whole until the thread has left it), and opens the card no
    // more: one that has not yet begun its version check by card id leaves it out; one that holds
    // the card already lets it go at the end of its version check.
    void abandon();

    // The program quits: checks still waiting on the card library are cut short (every wait on the
    // driver host ends at once, as its end would, and no later call of the process reaches it) and
    // every check, abandoned ones too, has ended when this returns.
    static void endAll();

private:
    explicit StatusCheck(std::function<void()> answered);
    void run(Question question);
    void join();

    mutable std::mutex mutex_; // everything below
    std::function<void()> answered_;
    std::condition_variable changed_;
    bool running_ = false;
    bool abandoned_ = false; // its owner has gone: it opens the card no more
    std::optional<Answer> answer_;
    std::thread thread_;
};
