// Test helper: an HTTP network camera on 127.0.0.1 that streams a moving picture as multipart
// MJPEG (multipart/x-mixed-replace), as cheap IP cameras and phone camera apps do. It can be
// stopped and started again on the same port to play an outage. Test thread; one thread per client.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <functional>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testnet {

class MjpegServer {
public:
    // port 0: a free port is chosen at the first Start and kept for later ones.
    explicit MjpegServer(int fps = 10, int width = 320, int height = 240) : m_fps(fps), m_w(width), m_h(height) {}
    ~MjpegServer() { Stop(); }
    MjpegServer(const MjpegServer&) = delete;
    MjpegServer& operator=(const MjpegServer&) = delete;

    // What the pictures show from now on: scene(img, n) draws picture n of a stream (img has the
    // server's size). Without one, a block moves a little in every picture.
    void SetScene(std::function<void(cv::Mat& img, int n)> scene)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_scene = std::move(scene);
    }

    // Starts listening (again); false when the port cannot be bound.
    bool Start()
    {
        Stop();
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(m_port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
            ::close(fd);
            return false;
        }
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_listen = fd;
        m_stop = false;
        m_acceptor = std::thread([this] { AcceptLoop(); });
        return true;
    }

    // Closes the listener and every client connection.
    void Stop()
    {
        m_stop = true;
        if (m_acceptor.joinable())
            m_acceptor.join();
        std::vector<std::thread> clients;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            clients.swap(m_clients);
        }
        for (std::thread& t : clients)
            t.join();
        if (m_listen >= 0) {
            ::close(m_listen);
            m_listen = -1;
        }
    }

    int Port() const { return m_port; }
    std::string Url(const std::string& path = "/video") const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    int Connections() const { return m_connections.load(); }

private:
    void AcceptLoop()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            ++m_connections;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_clients.emplace_back([this, c] { Serve(c); });
        }
    }

    static bool SendAll(int fd, const char* p, size_t n)
    {
        while (n > 0) {
            ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
            if (k <= 0)
                return false;
            p += k;
            n -= static_cast<size_t>(k);
        }
        return true;
    }

    void Serve(int fd)
    {
        // Read the request head (nothing in it matters here).
        std::string head;
        char buf[1024];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384 && !m_stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            head.append(buf, static_cast<size_t>(n));
        }
        // Only the camera's own path has a stream, as on a real camera.
        const size_t pathStart = head.find(' ') + 1;
        if (head.compare(pathStart, 6, "/video") != 0) {
            const std::string missing = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            SendAll(fd, missing.data(), missing.size());
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
            return;
        }
        const std::string reply = "HTTP/1.0 200 OK\r\nCache-Control: no-cache\r\nConnection: close\r\n"
                                  "Content-Type: multipart/x-mixed-replace; boundary=wardexframe\r\n\r\n";
        bool ok = SendAll(fd, reply.data(), reply.size());
        cv::Mat img(m_h, m_w, CV_8UC3);
        std::vector<uchar> jpeg;
        auto next = std::chrono::steady_clock::now();
        for (int n = 0; ok && !m_stop; ++n) {
            std::function<void(cv::Mat&, int)> scene;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                scene = m_scene;
            }
            if (scene) {
                scene(img, n);
            } else {
                img.setTo(cv::Scalar(40, 90, 30));
                const int x = (n * 7) % std::max(1, m_w - 40);
                cv::rectangle(img, cv::Rect(x, m_h / 3, 40, 40), cv::Scalar(255, 255, 255), cv::FILLED);
            }
            cv::imencode(".jpg", img, jpeg);
            std::string part = "--wardexframe\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                               std::to_string(jpeg.size()) + "\r\n\r\n";
            ok = SendAll(fd, part.data(), part.size()) &&
                 SendAll(fd, reinterpret_cast<const char*>(jpeg.data()), jpeg.size()) && SendAll(fd, "\r\n", 2);
            next += std::chrono::milliseconds(1000 / std::max(1, m_fps));
            while (!m_stop && std::chrono::steady_clock::now() < next)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

    int m_fps, m_w, m_h;
    int m_port = 0;
    int m_listen = -1;
    std::atomic<bool> m_stop{true};
    std::atomic<int> m_connections{0};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::thread> m_clients;
    std::function<void(cv::Mat&, int)> m_scene;  // guarded by m_mutex
};

}  // namespace testnet
