#pragma once

// The commit the program was built from, fixed at build time.
class Revision {
public:
    static const char* SourceRevision();
};
