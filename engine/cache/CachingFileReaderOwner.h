#pragma once

// The object a reader streams for (a track stream). The reader holds it weakly and marks it
// errored when the network fails for good.
class CachingFileReaderOwner {
public:
    virtual ~CachingFileReaderOwner() = default;
    virtual void setErrored() = 0;
};
