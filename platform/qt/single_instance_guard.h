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

class QLocalServer;
class QLocalSocket;

namespace kelmor::qt {

struct SecondLaunch {
    std::vector<std::string> args;
    std::string cwd;
};

// The message a second launch sends, and its reading (nullopt for anything else).
std::string encode_second_launch(const SecondLaunch& launch);
std::optional<SecondLaunch> decode_second_launch(const std::string& text);

// The guard's socket name: in the user's private runtime folder when there is one (no other
// user can take or watch the name there), else a name in the temporary folder.
std::string single_instance_name(const std::string& identifier, unsigned uid, const char* runtime_dir);

// True when the other end of a connected local socket runs as this process's user.
bool peer_is_same_user(QLocalSocket& socket);

// How long a second launch waits for the running instance to take the connection and to
// acknowledge the hand-over before it counts the instance as gone.
struct GuardTiming {
    std::chrono::milliseconds connect{1000};
    std::chrono::milliseconds acknowledge{3000};
};

class SingleInstanceGuard : public QObject {
    Q_OBJECT
public:
    enum class Outcome { First, HandedOver };

    SingleInstanceGuard(std::string name, std::function<void(const SecondLaunch&)> on_second_launch,
                        GuardTiming timing = {});
    ~SingleInstanceGuard() override;

    // Hands over to a running instance (HandedOver) or becomes the running instance (First).
    // An instance that does not answer in time counts as gone. Needs a QCoreApplication.
    Result<Outcome> claim(const SecondLaunch& self);
    // Stops answering: a later launch starts as the first instance.
    void release();
    bool holds() const;

private:
    void accept_connections();
    void serve(QLocalSocket* socket);
    bool hand_over(const SecondLaunch& self);

    std::string name_;
    std::function<void(const SecondLaunch&)> on_second_launch_;
    GuardTiming timing_;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace kelmor::qt
