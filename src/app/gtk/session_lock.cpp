// The lock file and request socket of the session's one panel (see session_lock.h).
#include "app/gtk/session_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace orvella::app::gtk {

namespace {

std::string error_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// A folder we made or found: ours, a real folder, nobody else may enter it.
Status check_private_folder(const std::string& path)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return fail(error_text("cannot read " + path));
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0)
        return fail(path + " is not a private folder of this user");
    return {};
}

Result<sockaddr_un> socket_address(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return fail("the socket path " + path + " is too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Asks the lock's holder to come forward: one connection is one request. False while its socket
// is not there yet (it is starting, or a crashed holder's socket is left over).
bool ask_holder(const sockaddr_un& address)
{
    const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0)
        return false;
    const bool connected = connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (connected) {
        static constexpr char kRequest[] = "forward\n";
        // MSG_NOSIGNAL: a holder that closes first must not end this start with SIGPIPE.
        (void)!send(client, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL);
    }
    close(client);
    return connected;
}

}  // namespace

Result<std::string> SessionLock::folder(std::string_view identifier)
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
        return std::string(runtime);
    const char* temp = std::getenv("TMPDIR");
    const std::string path = std::string(temp != nullptr && temp[0] == '/' ? temp : "/tmp") + "/"
                             + std::string(identifier) + "-" + std::to_string(geteuid());
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(error_text("cannot make " + path));
    if (Status ours = check_private_folder(path); !ours)
        return ours.failure();
    return path;
}

Result<SessionLock> SessionLock::claim(const std::string& folder, std::string_view identifier,
                                       std::chrono::milliseconds patience)
{
    const std::string base = folder + "/" + std::string(identifier);
    Result<sockaddr_un> address = socket_address(base + ".socket");
    if (!address)
        return address.failure();

    SessionLock lock;
    lock.m_lock = open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock.m_lock < 0)
        return fail(error_text("cannot open " + base + ".lock"));

    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (flock(lock.m_lock, LOCK_EX | LOCK_NB) == 0)
            break;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return fail(error_text("cannot lock " + base + ".lock"));
        if (ask_holder(*address)) {
            lock.m_role = InstanceRole::Secondary;
            return lock;
        }
        // The holder has the lock but is not listening yet: it started a moment ago. If it dies
        // meanwhile, the kernel frees the lock and the next round takes it.
        if (std::chrono::steady_clock::now() > deadline)
            return fail("the running panel holds " + base + ".lock but does not answer on its socket");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // Ours. A socket left by a holder that crashed is in the way of bind(); nobody listens on it.
    lock.m_role = InstanceRole::Primary;
    (void)unlink(address->sun_path);
    lock.m_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (lock.m_listener < 0)
        return fail(error_text("cannot make a socket"));
    if (bind(lock.m_listener, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0
        || listen(lock.m_listener, 16) != 0)
        return fail(error_text("cannot listen on " + base + ".socket"));
    return lock;
}

SessionLock::SessionLock(SessionLock&& other) noexcept
    : m_role(other.m_role), m_lock(std::exchange(other.m_lock, -1)), m_listener(std::exchange(other.m_listener, -1))
{
}

SessionLock& SessionLock::operator=(SessionLock&& other) noexcept
{
    if (this != &other) {
        release();
        m_role = other.m_role;
        m_lock = std::exchange(other.m_lock, -1);
        m_listener = std::exchange(other.m_listener, -1);
    }
    return *this;
}

SessionLock::~SessionLock() { release(); }

void SessionLock::release() noexcept
{
    if (m_listener >= 0)
        close(m_listener);
    if (m_lock >= 0)
        close(m_lock);  // releases the flock
    m_listener = m_lock = -1;
}

int SessionLock::accept_requests()
{
    int count = 0;
    for (;;) {
        const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return count;
        close(client);
        ++count;
    }
}

}  // namespace orvella::app::gtk
