#include "platform/qt/single_instance_guard.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_lock.h"

namespace kelmor::qt {
namespace {

constexpr char kAcknowledgement[] = "ok\n";
// The answer to a message that is too long or not one of ours: the instance is there, and the
// second launch must not take its name.
constexpr char kRefusal[] = "refused\n";
constexpr int kIdleClientMs = 5000;

std::size_t encoded_size(const std::string& text) { return to_compact_json(Json(text)).size(); }

// Claims on the name take turns: a claim holds this lock from its look for a running instance
// until it listens on the name itself, so two launches at the same moment never both find
// nobody and both take the name. The lock file sits beside the socket (a bare name's socket is
// in the temporary folder), in the user's private runtime folder when there is one. A claim
// that cannot have the lock in time (the holder frozen, or no lock file to be had) goes on
// without it, as when nobody answers.
Result<FileLock> lock_claims(const std::string& name, const GuardTiming& timing,
                             const std::function<void()>& on_wait) {
    const std::string socket_path =
        name.starts_with('/') ? name : QDir::cleanPath(QDir::tempPath()).toStdString() + "/" + name;
    return FileLock::acquire(socket_path + ".lock", timing.claim_wait, on_wait);
}

}  // namespace

std::string encode_second_launch(const SecondLaunch& launch) {
    return to_compact_json(Json{{"args", launch.args}, {"cwd", launch.cwd}}) + "\n";
}

std::optional<SecondLaunch> decode_second_launch(const std::string& text) {
    const auto value = parse_one_json_value(text);
    if (!value || !value->is_object()) return std::nullopt;
    const Json& parsed = *value;
    auto args = parsed.find("args");
    auto cwd = parsed.find("cwd");
    if (args == parsed.end() || !args->is_array() || cwd == parsed.end() || !cwd->is_string()) return std::nullopt;
    SecondLaunch launch;
    for (const Json& arg : *args) {
        if (!arg.is_string()) return std::nullopt;
        launch.args.push_back(arg.get<std::string>());
    }
    launch.cwd = cwd->get<std::string>();
    return launch;
}

SecondLaunch fit_second_launch(const SecondLaunch& launch, std::size_t bound) {
    SecondLaunch fitted;
    fitted.cwd = launch.cwd;
    std::size_t size = encode_second_launch(fitted).size();
    if (size > bound) {
        fitted.cwd.clear();
        size = encode_second_launch(fitted).size();
    }
    for (const std::string& arg : launch.args) {
        // Each argument adds its JSON text and, after the first, a comma.
        const std::size_t more = encoded_size(arg) + (fitted.args.empty() ? 0 : 1);
        if (size + more > bound) break;
        fitted.args.push_back(arg);
        size += more;
    }
    return fitted;
}

std::string single_instance_name(const std::string& identifier, unsigned uid, const char* runtime_dir) {
    std::string name = identifier + "-" + std::to_string(uid);
    struct stat folder {};
    if (runtime_dir && runtime_dir[0] == '/' && ::stat(runtime_dir, &folder) == 0 && S_ISDIR(folder.st_mode) &&
        folder.st_uid == uid && (folder.st_mode & 077) == 0) {
        return std::string(runtime_dir) + "/" + name;
    }
    return name;
}

bool peer_is_same_user(QLocalSocket& socket) {
    ucred peer{};
    socklen_t length = sizeof peer;
    const auto fd = static_cast<int>(socket.socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
    return peer.uid == ::getuid();
}

SingleInstanceGuard::SingleInstanceGuard(std::string name, std::function<void(const SecondLaunch&)> on_second_launch,
                                         GuardTiming timing)
    : name_(std::move(name)), on_second_launch_(std::move(on_second_launch)), timing_(timing) {}

SingleInstanceGuard::~SingleInstanceGuard() { release(); }

bool SingleInstanceGuard::holds() const { return server_thread_ != nullptr; }

void SingleInstanceGuard::set_claim_hooks(ClaimHooks hooks) { hooks_ = std::move(hooks); }

void SingleInstanceGuard::release() {
    if (!server_thread_) return;
    // The server goes with its thread, and its socket file with it.
    server_thread_->quit();
    server_thread_->wait();
    server_thread_.reset();
}

SingleInstanceGuard::Answer SingleInstanceGuard::hand_over(const SecondLaunch& self) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(name_));
    if (!socket.waitForConnected(static_cast<int>(timing_.connect.count()))) return Answer::None;
    // Our arguments and folder go only to a launcher of this user.
    if (!peer_is_same_user(socket)) return Answer::None;
    // What does not fit in one message is left out, so the running instance always takes it.
    const std::string message = encode_second_launch(fit_second_launch(self));
    socket.write(message.data(), static_cast<qint64>(message.size()));
    QDeadlineTimer deadline(timing_.acknowledge);
    QByteArray reply;
    while (!deadline.hasExpired() && !reply.contains('\n')) {
        if (socket.bytesToWrite() > 0) socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()));
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) break;
        reply += socket.readAll();
        if (reply.size() > static_cast<qsizetype>(sizeof kRefusal)) break;
    }
    // The instance may close its end right after answering; what it sent is still there.
    reply += socket.readAll();
    if (reply == kAcknowledgement) return Answer::Taken;
    if (reply == kRefusal) return Answer::Refused;
    return Answer::None;
}

Result<void> SingleInstanceGuard::take_name() {
    // Whatever holds the name is gone or hung, so the name is taken over.
    QLocalServer::removeServer(QString::fromStdString(name_));
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(QString::fromStdString(name_))) {
        return fail("single-instance guard: " + server->errorString().toStdString());
    }
    // The name is answered on a thread of its own: a launch waits only so long for the answer,
    // and this launcher's main thread may be busy for longer (building the window on a loaded
    // machine), which must not make the launch take the name from a launcher that runs.
    auto thread = std::make_unique<QThread>();
    // Qt gives the system thread this name when it starts (top -H, a debugger).
    thread->setObjectName(QStringLiteral("instance-guard"));
    QLocalServer* listening = server.release();
    listening->moveToThread(thread.get());
    connect(listening, &QLocalServer::newConnection, listening, [this, listening] {
        while (listening->hasPendingConnections()) serve(listening->nextPendingConnection());
    });
    connect(thread.get(), &QThread::finished, listening, &QObject::deleteLater);
    thread->start();
    server_thread_ = std::move(thread);
    return {};
}

Result<SingleInstanceGuard::Outcome> SingleInstanceGuard::claim(const SecondLaunch& self) {
    // Held until the claim ends, the name taken or handed over.
    const auto turn = lock_claims(name_, timing_, hooks_.waiting);
    if (hand_over(self) != Answer::None) return Outcome::HandedOver;
    if (hooks_.nobody_answered) hooks_.nobody_answered();
    if (auto taken = take_name(); !taken) return fail(taken.error());
    return Outcome::First;
}

Result<void> SingleInstanceGuard::reclaim() {
    if (holds()) return {};
    const auto turn = lock_claims(name_, timing_, hooks_.waiting);
    QLocalSocket probe;
    probe.connectToServer(QString::fromStdString(name_));
    if (probe.waitForConnected(static_cast<int>(timing_.connect.count())) && peer_is_same_user(probe)) {
        return fail("single-instance guard: another launcher holds the name");
    }
    probe.abort();
    return take_name();
}

void SingleInstanceGuard::serve(QLocalSocket* socket) {
    if (!peer_is_same_user(*socket)) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // A message too long to take is read on to its end all the same, so that the second launch,
    // done writing, hears the refusal instead of a closed connection.
    struct Incoming {
        QByteArray line;
        bool too_long = false;
        QMetaObject::Connection reading;
    };
    auto incoming = std::make_shared<Incoming>();
    QTimer::singleShot(kIdleClientMs, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    incoming->reading = connect(socket, &QLocalSocket::readyRead, socket, [this, socket, incoming] {
        const QByteArray chunk = socket->readAll();
        const qsizetype end = chunk.indexOf('\n');
        if (!incoming->too_long) {
            incoming->line += end < 0 ? chunk : chunk.left(end + 1);
            if (static_cast<std::size_t>(incoming->line.size()) > kMaxSecondLaunchBytes) {
                incoming->too_long = true;
                incoming->line.clear();
            }
        }
        if (end < 0) return;
        std::optional<SecondLaunch> launch;
        if (!incoming->too_long) launch = decode_second_launch(incoming->line.chopped(1).toStdString());
        incoming->line.clear();
        // Read no more of this connection; the answer still goes out before it closes.
        disconnect(incoming->reading);
        // Handed to this guard's own thread (the main thread) before the second launch hears
        // the answer and ends.
        if (launch) {
            QMetaObject::invokeMethod(this, [this, taken = *launch] {
                if (on_second_launch_) on_second_launch_(taken);
            }, Qt::QueuedConnection);
        }
        socket->write(launch ? kAcknowledgement : kRefusal);
        socket->flush();
        socket->disconnectFromServer();
    });
}

}  // namespace kelmor::qt
