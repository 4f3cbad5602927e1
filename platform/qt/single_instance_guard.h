#pragma once
// One launcher per user: a local socket named from the application identifier and the user.
// A second launch hands its arguments and working directory to the running instance and ends.
#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

class QLocalSocket;
class QThread;

namespace kelmor::qt {

struct SecondLaunch {
    std::vector<std::string> args;
    std::string cwd;
};

// The longest message, line feed included, that the running instance takes; a longer one is
// refused.
inline constexpr std::size_t kMaxSecondLaunchBytes = 1 << 20;

// The message a second launch sends, and its reading (nullopt for anything else).
std::string encode_second_launch(const SecondLaunch& launch);
std::optional<SecondLaunch> decode_second_launch(const std::string& text);
// The launch cut to what fits in a message of at most `bound` bytes: the arguments in order up
// to the first that does not fit; the working directory goes too when it alone is too long.
SecondLaunch fit_second_launch(const SecondLaunch& launch, std::size_t bound = kMaxSecondLaunchBytes);

// The guard's socket name: in the user's private runtime folder when there is one (no other
// user can take or watch the name there), else a name in the temporary folder.
std::string single_instance_name(const std::string& identifier, unsigned uid, const char* runtime_dir);

// True when the other end of a connected local socket runs as this process's user.
bool peer_is_same_user(QLocalSocket& socket);

// How long a second launch waits for the running instance to take the connection and to
// acknowledge the hand-over before it counts the instance as gone, and how long a launch waits
// for another launch's claim to end before it counts that one as stuck (a claim waits at most
// connect + acknowledge for an answer, then takes the name at once).
struct GuardTiming {
    std::chrono::milliseconds connect{1000};
    std::chrono::milliseconds acknowledge{3000};
    std::chrono::milliseconds claim_wait{10000};
};

// Points inside a claim where a test stops or watches it.
struct ClaimHooks {
    // Another claim on the same name is under way; this one waits for it to end.
    std::function<void()> waiting;
    // Nobody answered on the name, which is not taken yet.
    std::function<void()> nobody_answered;
};

class SingleInstanceGuard : public QObject {
    Q_OBJECT
public:
    enum class Outcome { First, HandedOver };

    // `on_second_launch` runs on the event loop of the thread that made the guard.
    SingleInstanceGuard(std::string name, std::function<void(const SecondLaunch&)> on_second_launch,
                        GuardTiming timing = {});
    ~SingleInstanceGuard() override;

    // Hands over to a running instance (HandedOver) or becomes the running instance (First).
    // An instance that answers, even to refuse the message, is running and keeps its name; one
    // that cannot be reached or does not answer in time counts as gone. One claim on the name
    // runs at a time, so of launches at the same moment one becomes the instance and the others
    // hand over to it. Needs a QCoreApplication.
    Result<Outcome> claim(const SecondLaunch& self);
    // Stops answering: a later launch starts as the first instance.
    void release();
    // Takes the name back after release() (a successor that could not be started), unless a
    // launcher that started meanwhile answers on it.
    Result<void> reclaim();
    bool holds() const;
    void set_claim_hooks(ClaimHooks hooks);

private:
    enum class Answer { Taken, Refused, None };

    // Runs on the server's thread.
    void serve(QLocalSocket* socket);
    Answer hand_over(const SecondLaunch& self);
    Result<void> take_name();

    std::string name_;
    std::function<void(const SecondLaunch&)> on_second_launch_;
    GuardTiming timing_;
    ClaimHooks hooks_;
    // Listens on the name while it runs (take_name).
    std::unique_ptr<QThread> server_thread_;
};

}  // namespace kelmor::qt
