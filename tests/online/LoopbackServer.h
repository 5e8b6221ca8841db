// Test helpers: a small HTTP server on 127.0.0.1 that records what it was asked, a port
// that refuses connections, and a listener that accepts and then never answers. Test thread.
#pragma once
#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace loopback {

// Sets both the lower-case and upper-case spellings because HTTP clients differ in which one they
// read; the last argument 1 overwrites any value already in the environment, so requests to the
// loopback address always go direct.
inline void BypassProxies()
{
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
}

// A listening socket on 127.0.0.1 and its port.
inline int Listen(int& port)
{
    // No error is checked on any step; the function returns whatever descriptor socket gave.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname below reads back the one it chose,
    // converted from network byte order.
    a.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// Loops because send may write only part of the buffer; MSG_NOSIGNAL keeps a peer that already
// closed from raising SIGPIPE, and any error or zero write just ends the loop with the rest
// unsent.
inline void SendAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// A small HTTP/1.1 server: one thread per connection, one request per connection.
class Server {
public:
    // Only the request path and the User-Agent header are kept; the body and all other headers are
    // ignored.
    struct Request {
        std::string path;
        std::string userAgent;
    };
    // Writes the whole answer (status line, headers, body) to the connection.
    using Handler = std::function<void(const Request&, int fd)>;

    // The socket is listening before the accept thread starts, so Url is usable as soon as the
    // constructor returns.
    Server()
    {
        BypassProxies();
        m_fd = Listen(m_port);
        m_acceptor = std::thread([this] { AcceptLoop(); });
    }
    // Connection threads are swapped out under the lock and joined outside it, because each one
    // locks m_mutex in Serve; joining while holding the lock could wait forever. The acceptor is
    // joined first, within about one 50 ms poll, so no new thread is added after the swap.
    ~Server()
    {
        m_stop = true;
        m_acceptor.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(m_mutex);
            threads.swap(m_connections);
        }
        for (auto& t : threads)
            t.join();
        ::close(m_fd);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The reason phrase is always "X" and Content-Length is the body size, e.g. body "ab" gives
    // "Content-Length: 2". Each header in extraHeaders must end in \r\n itself, since it goes just
    // before the blank line.
    static std::string Answer(int status, const std::string& body, const std::string& extraHeaders = "")
    {
        return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: text/xml\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
    }
    // Serves body with status at path.
    void Serve(const std::string& path, const std::string& body, int status = 200)
    {
        // Body and status are captured by value, so the caller's strings may go away after this
        // returns.
        Handle(path, [body, status](const Request&, int fd) { SendAll(fd, Answer(status, body)); });
    }
    void Handle(const std::string& path, Handler handler)
    {
        std::lock_guard lock(m_mutex);
        // Paths match exactly, query string included; registering the same path again replaces the
        // earlier handler.
        m_handlers[path] = std::move(handler);
    }

    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    // Returns a copy taken under the lock, with one entry per request in arrival order, unknown
    // paths included.
    std::vector<std::string> Paths()
    {
        std::lock_guard lock(m_mutex);
        return m_paths;
    }
    // Pushed in the same locked step as Paths, so index i of both vectors describes the same
    // request; a missing header gives an empty string.
    std::vector<std::string> Agents()
    {
        std::lock_guard lock(m_mutex);
        return m_agents;
    }

private:
    // The 50 ms poll timeout is what lets m_stop end the loop; a blocking accept would never
    // return once tests stop connecting.
    void AcceptLoop()
    {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            std::lock_guard lock(m_mutex);
            // The lambda calls the private Serve(int) overload, not the public Serve(path, body).
            m_connections.emplace_back([this, c] { Serve(c); });
        }
    }
    void Serve(int c)
    {
        std::string head;
        char buf[4096];
        // Reads only up to the blank line that ends the headers, or until 64 KiB or the peer
        // closes; a request body is never read.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            head.append(buf, static_cast<size_t>(n));
        }
        Request req;
        // The path is the text between the first two spaces of the request line, e.g. "GET /doc
        // HTTP/1.1" gives "/doc"; if either space is missing the path stays empty.
        size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
        if (sp1 != std::string::npos && sp2 != std::string::npos)
            req.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
        // Matching is case-sensitive and needs a preceding CRLF; 14 is the length of
        // "\r\nUser-Agent: ".
        size_t ua = head.find("\r\nUser-Agent: ");
        if (ua != std::string::npos) {
            size_t s = ua + 14;
            req.userAgent = head.substr(s, head.find("\r\n", s) - s);
        }
        // The handler is copied under the lock and run outside it, so a slow handler blocks
        // neither other connections nor Handle calls.
        Handler handler;
        {
            std::lock_guard lock(m_mutex);
            m_paths.push_back(req.path);
            m_agents.push_back(req.userAgent);
            auto it = m_handlers.find(req.path);
            if (it != m_handlers.end())
                handler = it->second;
        }
        if (handler)
            handler(req, c);
        else
            SendAll(c, Answer(404, "no such document"));
        ::shutdown(c, SHUT_WR);
        ::close(c);
    }

    int m_fd = -1, m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::thread> m_connections;
    std::map<std::string, Handler> m_handlers;
    std::vector<std::string> m_paths, m_agents;
};

// An address on 127.0.0.1 where nothing listens: connecting is refused at once.
inline std::string RefusingUrl(const std::string& path = "/url/Wardex.xml")
{
    int port = 0;
    int fd = Listen(port);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

// Accepts connections, sends `prefix` (may be empty) and then sends nothing more until destroyed.
class Staller {
public:
    explicit Staller(std::string prefix = "") : m_prefix(std::move(prefix))
    {
        BypassProxies();
        m_fd = Listen(m_port);
        // Uses select with the same 50 ms timeout as Server so the stop flag is seen; the prefix
        // is written once per connection and each socket is kept open, so the client waits for
        // more that never comes.
        m_thread = std::thread([this] {
            while (!m_stop) {
                timeval tv{0, 50000};
                fd_set set;
                FD_ZERO(&set);
                FD_SET(m_fd, &set);
                if (::select(m_fd + 1, &set, nullptr, nullptr, &tv) <= 0)
                    continue;
                int c = ::accept(m_fd, nullptr, nullptr);
                if (c < 0)
                    continue;
                // Atomic because the test thread reads it through Accepted while this thread
                // counts.
                ++m_accepted;
                if (!m_prefix.empty())
                    (void)!::write(c, m_prefix.data(), m_prefix.size());
                m_clients.push_back(c);
            }
        });
    }
    ~Staller()
    {
        m_stop = true;
        m_thread.join();
        for (int c : m_clients)
            ::close(c);
        ::close(m_fd);
    }
    std::string Url(const std::string& path = "/url/Wardex.xml") const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    int Accepted() const { return m_accepted; }

private:
    std::string m_prefix;
    int m_fd = -1, m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
    std::vector<int> m_clients;  // owned by the accepting thread until it has ended
};

}  // namespace loopback
