// A JACK client for the first-audio benchmark: it listens to two output ports of another client and
// tells, on the CLOCK_MONOTONIC clock, in which processing cycle the first sample above a threshold
// arrived. Built by bench/first-audio; commands on stdin, one answer line each on stdout:
//   quiet [LEVEL]  "quiet" once 20 cycles in a row carried nothing above the threshold (the previous
//                  sound has ended)
//   arm [LEVEL]    "armed" at once, then "sound NS" with the monotonic time in ns at which the first
//                  loud sample's cycle ran, or "timeout" after 10 s
// LEVEL (a linear sample value) replaces the threshold from then on.
//
//   jack-first-sound SOURCE_PORT_1 SOURCE_PORT_2 THRESHOLD
#include <jack/jack.h>

#include <semaphore.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

namespace {

constexpr int kQuietCycles = 20;

jack_port_t* g_inputs[2];
std::atomic<float> g_threshold {1e-4f};
std::atomic<bool> g_armed {false};
std::atomic<long long> g_soundAt {0};
std::atomic<int> g_silentCycles {0};
sem_t g_sound;

long long MonotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Real-time thread: reads the buffers, keeps a count and posts a semaphore, nothing else.
int Process(jack_nframes_t frames, void*)
{
    const long long now = MonotonicNs();
    const float threshold = g_threshold.load();
    bool loud = false;
    for (jack_port_t* port : g_inputs) {
        const auto* samples = static_cast<const float*>(jack_port_get_buffer(port, frames));
        for (jack_nframes_t i = 0; i < frames && !loud; ++i)
            loud = std::fabs(samples[i]) > threshold;
    }
    g_silentCycles.store(loud ? 0 : std::min(g_silentCycles.load() + 1, kQuietCycles));
    if (loud && g_armed.exchange(false)) {
        g_soundAt = now;
        sem_post(&g_sound);
    }
    return 0;
}

bool Connect(jack_client_t* client, const char* source, jack_port_t* input)
{
    const int result = jack_connect(client, source, jack_port_name(input));
    return result == 0 || result == EEXIST;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SOURCE_PORT_1 SOURCE_PORT_2 THRESHOLD\n", argv[0]);
        return 2;
    }
    g_threshold = std::strtof(argv[3], nullptr);
    sem_init(&g_sound, 0, 0);
    jack_status_t status {};
    jack_client_t* client = jack_client_open("first-sound", JackNoStartServer, &status);
    if (!client) {
        std::fprintf(stderr, "cannot open a JACK client (status 0x%x)\n", unsigned(status));
        return 1;
    }
    g_inputs[0] = jack_port_register(client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    g_inputs[1] = jack_port_register(client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (!g_inputs[0] || !g_inputs[1] || jack_set_process_callback(client, Process, nullptr) != 0
        || jack_activate(client) != 0) {
        std::fprintf(stderr, "cannot set up the JACK client\n");
        return 1;
    }
    if (!Connect(client, argv[1], g_inputs[0]) || !Connect(client, argv[2], g_inputs[1])) {
        std::fprintf(stderr, "cannot connect %s and %s\n", argv[1], argv[2]);
        return 1;
    }
    std::cout << "ready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        float level = 0.0f;
        words >> command;
        if (words >> level) {
            g_threshold = level;
            g_silentCycles = 0;
        }
        if (command == "quiet") {
            while (g_silentCycles.load() < kQuietCycles) {
                const timespec pause {0, 2000000};
                nanosleep(&pause, nullptr);
            }
            std::cout << "quiet" << std::endl;
        } else if (command == "arm") {
            while (sem_trywait(&g_sound) == 0) { }
            g_armed = true;
            std::cout << "armed" << std::endl;
            timespec deadline {};
            clock_gettime(CLOCK_REALTIME, &deadline);
            deadline.tv_sec += 10;
            int waited;
            while ((waited = sem_timedwait(&g_sound, &deadline)) != 0 && errno == EINTR) { }
            g_armed = false;
            if (waited == 0)
                std::cout << "sound " << g_soundAt.load() << std::endl;
            else
                std::cout << "timeout" << std::endl;
        }
    }
    jack_client_close(client);
    return 0;
}
