#pragma once
// Starts the media server fixture (engine/test/fixtures/media-server.js) as a child process on
// loopback ports, for tests that talk to a real HTTP server. The child exits when its stdin
// closes, so it never outlives the test program.

#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

class MediaServerProcess {
public:
    // mediaDir: the folder served under /media/ and transcoded (default: the fixture's own).
    // With ports given, one listener on each (0: any free port) instead of `listeners`.
    explicit MediaServerProcess(int listeners = 1, const std::string& mediaDir = std::string(),
        const std::vector<int>& ports = {})
    {
        std::string portList;
        for (int port : ports)
            portList += (portList.empty() ? "" : ",") + std::to_string(port);
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            const std::string count = std::to_string(listeners);
            const std::string script = ScriptPath();
            std::vector<const char*> args {"node", script.c_str()};
            if (portList.empty())
                args.insert(args.end(), {"--listeners", count.c_str()});
            else
                args.insert(args.end(), {"--ports", portList.c_str()});
            if (!mediaDir.empty())
                args.insert(args.end(), {"--media-dir", mediaDir.c_str()});
            args.push_back(nullptr);
            execvp("node", const_cast<char* const*>(args.data()));
            _exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_stdin = in[1];
        FILE* output = fdopen(out[0], "r");
        char line[256] = {};
        if (!output || !fgets(line, sizeof(line), output))
            throw std::runtime_error("media server did not start");
        fclose(output);
        std::istringstream words(line);
        std::string word;
        words >> word;
        int port = 0;
        while (words >> port)
            m_ports.push_back(port);
    }

    ~MediaServerProcess()
    {
        ::close(m_stdin);
        int status = 0;
        if (m_pid > 0)
            waitpid(m_pid, &status, 0);
    }

    // Ends the server at once, as a crash would: open transfers break off mid-body.
    void kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

    MediaServerProcess(const MediaServerProcess&) = delete;
    MediaServerProcess& operator=(const MediaServerProcess&) = delete;

    int port(size_t listener = 0) const { return m_ports.at(listener); }
    std::string url(size_t listener = 0) const { return "http://127.0.0.1:" + std::to_string(port(listener)); }

    // The requests the server has seen, as JSON text (clears the log when asked).
    std::string requestLog(bool clear = false, size_t listener = 0) const
    {
        return Get(url(listener) + "/_control/log" + (clear ? "?clear=1" : ""));
    }

    static std::string Get(const std::string& address)
    {
        std::string body;
        CURL* handle = curl_easy_init();
        curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(
            handle, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* target) {
                static_cast<std::string*>(target)->append(data, size * count);
                return size * count;
            });
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
        curl_easy_perform(handle);
        curl_easy_cleanup(handle);
        return body;
    }

    static void Put(const std::string& address, const std::string& body)
    {
        CURL* handle = curl_easy_init();
        curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_perform(handle);
        curl_easy_cleanup(handle);
    }

    // A loopback port on which nothing listens: connections to it are refused.
    static int ClosedPort()
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return ntohs(address.sin_port);
    }

    // Byte i of the fixture's generated files (same formula as media-content.js).
    static uint8_t PatternByte(uint64_t i)
    {
        return static_cast<uint8_t>((static_cast<uint32_t>(i) * 0x9e3779b1u) >> 24);
    }

    // Index of the first byte of data that differs from the pattern at offset, or -1.
    static int64_t PatternMismatch(const uint8_t* data, size_t size, uint64_t offset)
    {
        for (size_t i = 0; i < size; ++i) {
            if (data[i] != PatternByte(offset + i))
                return static_cast<int64_t>(i);
        }
        return -1;
    }

private:
    // __FILE__ may be relative to the build directory, which is not where ctest runs the tests.
    static std::string ScriptPath()
    {
#ifdef TOLVAR_TEST_FIXTURES
        return std::string(TOLVAR_TEST_FIXTURES) + "/media-server.js";
#else
        std::string here = __FILE__;
        // A relative name is relative to the build directory, where the compiler ran: the parent of
        // the test program's folder (ctest runs the program from elsewhere).
        if (!here.empty() && here[0] != '/') {
            char exe[4096] = {};
            const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
            std::string build(exe, n > 0 ? static_cast<size_t>(n) : 0);
            build = build.substr(0, build.rfind('/'));
            build = build.substr(0, build.rfind('/'));
            here = build + "/" + here;
        }
        return here.substr(0, here.rfind('/')) + "/../test/fixtures/media-server.js";
#endif
    }

    pid_t m_pid = -1;
    int m_stdin = -1;
    std::vector<int> m_ports;
};
