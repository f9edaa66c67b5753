#pragma once
// Runs a JACK server with its dummy driver (paced in real time, no sound card needed) under a
// private server name, for tests of JACK clients. Construction points this process's JACK clients
// at it through JACK_DEFAULT_SERVER and starts it; stop() and the destructor end it by process id.
// The server dies with the test program (parent-death signal), so it never outlives a crash.
//
//     JackServerProcess jack;            // started, clients can connect
//     jack.stop();                       // as if the server went away
//     jack.start();                      // again, under the same name
//
// The server's output goes to a log file (logPath()) for when a test needs to know why.

#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class JackServerProcess {
public:
    explicit JackServerProcess(int rate = 48000, int period = 256)
        : m_rate(rate)
        , m_period(period)
        , m_name("tolvar-test-" + std::to_string(getpid()) + "-" + std::to_string(NextIndex()))
        , m_logPath("/tmp/" + m_name + ".log")
    {
        setenv("JACK_DEFAULT_SERVER", m_name.c_str(), 1);
        start();
    }

    ~JackServerProcess()
    {
        stop();
        unlink(m_logPath.c_str());
    }

    JackServerProcess(const JackServerProcess&) = delete;
    JackServerProcess& operator=(const JackServerProcess&) = delete;

    const std::string& name() const { return m_name; }
    const std::string& logPath() const { return m_logPath; }
    int rate() const { return m_rate; }
    bool running() const { return m_pid > 0; }

    // Starts the server and waits (up to 10 s) until a client can connect.
    void start()
    {
        if (m_pid > 0)
            return;
        const std::string rate = std::to_string(m_rate);
        const std::string period = std::to_string(m_period);
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid < 0)
            throw std::runtime_error("fork");
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(1);
            const int log = open(m_logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (log >= 0) {
                dup2(log, 1);
                dup2(log, 2);
            }
            // Synchronous: each cycle waits for every client, so a client that is late on a busy
            // machine delays the cycle instead of leaving its peers a torn or stale period.
            execlp("jackd", "jackd", "-n", m_name.c_str(), "--no-realtime", "--sync", "-d", "dummy", "-r", rate.c_str(),
                "-p", period.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Probed from another process: in this one, a client that fails to open while a client of an
        // earlier server is still allocated makes the JACK library free that client under its owner.
        // A server that is still coming up may also refuse a client it already sees: ask again.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!Run({"jack_lsp", "-s", m_name.c_str()})) {
            int exitStatus = 0;
            if (waitpid(m_pid, &exitStatus, WNOHANG) == m_pid) {
                m_pid = -1;
                throw std::runtime_error("jackd exited; see " + m_logPath);
            }
            if (std::chrono::steady_clock::now() > deadline) {
                stop();
                throw std::runtime_error("jackd did not accept clients within 10 s; see " + m_logPath);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // Ends the server (SIGTERM, SIGKILL after 5 s) and reaps it.
    void stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 500; ++i) {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    // Runs a program with this environment and no output; true when it exits with status 0.
    static bool Run(std::vector<const char*> argv)
    {
        argv.push_back(nullptr);
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int spawned = posix_spawnp(&pid, argv[0], &quiet, nullptr, const_cast<char* const*>(argv.data()), environ);
        posix_spawn_file_actions_destroy(&quiet);
        if (spawned != 0)
            return false;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    static int NextIndex()
    {
        static std::atomic<int> index {0};
        return ++index;
    }

    const int m_rate;
    const int m_period;
    const std::string m_name;
    const std::string m_logPath;
    pid_t m_pid = -1;
};
