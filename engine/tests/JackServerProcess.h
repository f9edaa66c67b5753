#pragma once
// Runs a JACK server with its dummy driver (paced in real time, no sound card needed) under a
// private server name, for tests of JACK clients. Construction starts it and points this process's
// JACK clients at it through JACK_DEFAULT_SERVER; stop() and the destructor end it by process id.
// The server dies with the test program (parent-death signal).
//
//     JackServerProcess jack;            // started, clients can connect
//     jack.stop();                       // as if the server went away
//     jack.start();                      // again, under the same name
//     jack.setFormat(44100, 1024);       // the next start() runs at this rate and period
//
// JACK keeps eight server slots per machine (/dev/shm/jack-shm-registry) and frees a slot only when
// its server exits cleanly or a server of the same name starts again. So names come from a small
// pool ("tolvar-jack-0" to "-7"): a slot that a killed test leaked goes back to the next test that
// takes its name. When every slot is held by a server that no longer runs (left by other programs),
// each is taken back by starting and cleanly stopping a server of its name.
// The server's output goes to a log file (logPath()) for when a test needs to know why.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class JackServerProcess {
public:
    explicit JackServerProcess(int rate = 48000, int period = 256)
        : m_rate(rate)
        , m_period(period)
    {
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
    int period() const { return m_period; }
    // Takes effect at the next start(): a server that comes back at another rate or period.
    void setFormat(int rate, int period)
    {
        m_rate = rate;
        m_period = period;
    }
    bool running() const { return m_pid > 0; }

    // Starts the server and waits (up to 30 s, for a starved machine) until a client can connect.
    void start()
    {
        if (m_pid > 0)
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int candidate = int(getpid() % kNames);
        for (;;) {
            if (m_fixedName.empty())
                useName("tolvar-jack-" + std::to_string(candidate));
            m_pid = Spawn(m_name, m_logPath, {"--sync"}, m_rate, m_period);
            // Probed from another process: in this one, a client that fails to open while a client
            // of an earlier server is still allocated makes the JACK library free that client under
            // its owner. A server still coming up may also refuse a client it already sees.
            while (!Run({"jack_lsp", "-s", m_name.c_str()})) {
                int status = 0;
                if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                    m_pid = -1;
                    break;
                }
                if (std::chrono::steady_clock::now() > deadline) {
                    stop();
                    throw std::runtime_error("jackd did not accept clients within 30 s; see " + m_logPath);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (m_pid > 0 && RegisteredPid(m_name) == m_pid) {
                m_fixedName = m_name; // a restart keeps the name the clients know
                return;
            }
            if (m_pid > 0) { // the server that answered is another test's of the same name
                int status = 0;
                waitpid(m_pid, &status, 0);
                m_pid = -1;
            }
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("jackd exited; see " + m_logPath);
            std::string log = ReadFile(m_logPath);
            std::transform(log.begin(), log.end(), log.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            if (log.find("too many servers") != std::string::npos)
                ReclaimDeadServers(m_logPath);
            else if (m_fixedName.empty() && log.find("already active") != std::string::npos)
                candidate = (candidate + 1) % kNames; // another test's running server
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

    // Ends the server (SIGTERM, SIGKILL after 10 s) and reaps it.
    void stop() { Stop(m_pid); }

private:
    static constexpr int kNames = 8;

    void useName(const std::string& name)
    {
        m_name = name;
        m_logPath = "/tmp/" + name + "-" + std::to_string(getpid()) + ".log";
        setenv("JACK_DEFAULT_SERVER", m_name.c_str(), 1);
    }

    static pid_t Spawn(const std::string& name, const std::string& logPath, std::vector<const char*> options, int rate,
        int period)
    {
        const std::string rateText = std::to_string(rate);
        const std::string periodText = std::to_string(period);
        std::vector<const char*> argv {"jackd", "-n", name.c_str(), "--no-realtime"};
        argv.insert(argv.end(), options.begin(), options.end());
        for (const char* arg : {"-d", "dummy", "-r", rateText.c_str(), "-p", periodText.c_str()})
            argv.push_back(arg);
        argv.push_back(nullptr);
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid < 0)
            throw std::runtime_error("fork");
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(1);
            const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (log >= 0) {
                dup2(log, 1);
                dup2(log, 2);
            }
            // Synchronous (--sync): each cycle waits for every client, so a client that is late on a
            // busy machine delays the cycle instead of leaving its peers a torn or stale period.
            execvp("jackd", const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        return pid;
    }

    static void Stop(pid_t& pid)
    {
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 1000; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGKILL); // leaks its slot; the next server of its name takes it back
        waitpid(pid, &status, 0);
        pid = -1;
    }

    // The registry holds, after a 24-byte header, eight entries of a process id and a name
    // "jack-<uid>:<server>:" (264 bytes each). Answers (process id, server name) of the used ones.
    static std::vector<std::pair<int32_t, std::string>> RegistryEntries()
    {
        std::vector<std::pair<int32_t, std::string>> entries;
        const std::string registry = ReadFile("/dev/shm/jack-shm-registry");
        constexpr size_t kHeader = 24, kEntry = 264;
        if (registry.size() < kHeader + kNames * kEntry || registry.compare(0, 4, "KCAJ") != 0)
            return entries;
        for (int i = 0; i < kNames; ++i) {
            const char* entry = registry.data() + kHeader + size_t(i) * kEntry;
            int32_t pid = 0;
            std::memcpy(&pid, entry, sizeof pid);
            const std::string prefix(entry + 4, strnlen(entry + 4, kEntry - 4));
            const size_t first = prefix.find(':');
            const size_t last = prefix.rfind(':');
            if (pid > 0 && first != std::string::npos && last > first + 1)
                entries.emplace_back(pid, prefix.substr(first + 1, last - first - 1));
        }
        return entries;
    }

    static pid_t RegisteredPid(const std::string& name)
    {
        for (const auto& [pid, server] : RegistryEntries()) {
            if (server == name)
                return pid;
        }
        return 0;
    }

    // Takes back the slots of servers that no longer run.
    static void ReclaimDeadServers(const std::string& logPath)
    {
        for (const auto& [pid, name] : RegistryEntries()) {
            if (kill(pid, 0) == 0 || errno != ESRCH)
                continue;
            pid_t server = Spawn(name, logPath + ".reclaim", {}, 48000, 1024);
            for (int t = 0; t < 100 && !Run({"jack_lsp", "-s", name.c_str()}); ++t) {
                int status = 0;
                if (waitpid(server, &status, WNOHANG) == server) {
                    server = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            Stop(server);
        }
        unlink((logPath + ".reclaim").c_str());
    }

    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // Runs a program with this environment and no output; true when it exits with status 0.
    static bool Run(std::vector<const char*> argv)
    {
        argv.push_back(nullptr);
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int spawned =
            posix_spawnp(&pid, argv[0], &quiet, nullptr, const_cast<char* const*>(argv.data()), environ);
        posix_spawn_file_actions_destroy(&quiet);
        if (spawned != 0)
            return false;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    int m_rate;
    int m_period;
    std::string m_name;
    std::string m_fixedName;
    std::string m_logPath;
    pid_t m_pid = -1;
};
