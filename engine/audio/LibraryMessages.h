#pragma once

// alsa-lib and libjack print their own diagnostics to stderr ("ALSA lib ...", "Cannot connect to server
// socket ..."). These handlers send them to the engine's logger instead, with a prefix of their own.
class LibraryMessages {
public:
    // Installs the handlers once; later calls do nothing.
    static void RouteToLogger();
};
