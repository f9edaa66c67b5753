#pragma once

// alsa-lib and libjack print their own diagnostics to stderr ("ALSA lib ...", "Cannot connect to server
// socket ..."). These handlers send them to the engine's logger instead, with a prefix of their own.
class LibraryMessages {
public:
    // Installs the handlers once; later calls do nothing.
    static void RouteToLogger();

    // What a handler logs for one message: the prefix and the text without its trailing line breaks.
    static void LogAlsa(const char* file, int line, const char* function, int error, const char* text);
    static void LogJack(bool error, const char* text);
};
