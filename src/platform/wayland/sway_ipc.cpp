// sway's IPC over its Unix socket: GET_TREE for the focused container, RUN_COMMAND to focus one.
#include "platform/wayland/sway_ipc.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>

namespace orvella::platform::wayland::sway {

namespace {

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::uint32_t kRunCommand = 0;
constexpr std::uint32_t kGetTree = 4;
// sway answers at once; a compositor that does not is treated as having no answer.
constexpr int kTimeoutMs = 500;

bool send_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool receive_all(int fd, char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t got = recv(fd, data, size, 0);
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

std::optional<std::string> ask(const std::string& socket_path, std::uint32_t type, const std::string& payload)
{
    sockaddr_un address{};
    if (socket_path.empty() || socket_path.size() >= sizeof address.sun_path)
        return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    timeval timeout{0, kTimeoutMs * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    std::optional<std::string> reply;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        std::string message(kMagic, sizeof kMagic);
        const auto length = static_cast<std::uint32_t>(payload.size());
        message.append(reinterpret_cast<const char*>(&length), 4);
        message.append(reinterpret_cast<const char*>(&type), 4);
        message += payload;
        char header[sizeof kMagic + 8];
        if (send_all(fd, message.data(), message.size()) && receive_all(fd, header, sizeof header) &&
            std::memcmp(header, kMagic, sizeof kMagic) == 0) {
            std::uint32_t size = 0;
            std::memcpy(&size, header + sizeof kMagic, 4);
            std::string body(size, '\0');
            if (receive_all(fd, body.data(), body.size()))
                reply = std::move(body);
        }
    }
    close(fd);
    return reply;
}

using Json = nlohmann::json;

// The tree's flags, read without trusting its shape (a wrong type would throw).
bool is_focused(const Json& node)
{
    if (!node.is_object())
        return false;
    auto flag = node.find("focused");
    return flag != node.end() && flag->is_boolean() && flag->get<bool>();
}

// Depth-first over tiled and floating children; the first node for which `match` holds.
const Json* find_node(const Json& node, const auto& match)
{
    if (!node.is_object())
        return nullptr;
    if (match(node))
        return &node;
    for (const char* children : {"nodes", "floating_nodes"}) {
        auto list = node.find(children);
        if (list == node.end() || !list->is_array())
            continue;
        for (const Json& child : *list)
            if (const Json* found = find_node(child, match))
                return found;
    }
    return nullptr;
}

std::optional<Window> as_window(const Json* node)
{
    // A workspace or an output can hold the focus too; only a view has a process.
    if (!node)
        return std::nullopt;
    auto pid = node->find("pid");
    auto id = node->find("id");
    if (pid == node->end() || !pid->is_number_unsigned() || id == node->end() || !id->is_number_unsigned())
        return std::nullopt;
    return Window{id->get<std::uint64_t>(), pid->get<std::uint32_t>()};
}

std::optional<Json> tree(const std::string& socket)
{
    auto reply = ask(socket, kGetTree, "");
    if (!reply)
        return std::nullopt;
    Json parsed = Json::parse(*reply, nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

}  // namespace

std::optional<Window> focused_in_tree(std::string_view tree_json)
{
    Json parsed = Json::parse(tree_json, nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return as_window(find_node(parsed, is_focused));
}

std::optional<Window> focused_window(const std::string& socket)
{
    auto parsed = tree(socket);
    if (!parsed)
        return std::nullopt;
    return as_window(find_node(*parsed, is_focused));
}

std::uint32_t window_pid(const std::string& socket, std::uint64_t id)
{
    auto parsed = tree(socket);
    if (!parsed)
        return 0;
    auto window = as_window(find_node(*parsed, [id](const Json& n) {
        auto found = n.find("id");
        return found != n.end() && found->is_number_unsigned() && found->get<std::uint64_t>() == id;
    }));
    return window ? window->pid : 0;
}

bool focus_window(const std::string& socket, std::uint64_t id)
{
    auto reply = ask(socket, kRunCommand, "[con_id=" + std::to_string(id) + "] focus");
    if (!reply)
        return false;
    Json parsed = Json::parse(*reply, nullptr, false);
    if (!parsed.is_array() || parsed.empty() || !parsed[0].is_object())
        return false;
    auto success = parsed[0].find("success");
    return success != parsed[0].end() && success->is_boolean() && success->get<bool>();
}

}  // namespace orvella::platform::wayland::sway
