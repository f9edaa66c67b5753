#pragma once

#include <memory>
#include <vector>

// Holds the references a reader takes while it calls out (itself, its observer, its owner). On a
// buffering thread one of them may be the last when the call is over, and what it would end there
// (a stream, the reader itself) must not: that thread can neither join itself nor outlive its
// reader. There they are let go on the buffering notifier's thread; elsewhere, at once.
class DeferredRelease {
public:
    explicit DeferredRelease(std::shared_ptr<void> first) { m_kept.push_back(std::move(first)); }
    ~DeferredRelease();
    DeferredRelease(const DeferredRelease&) = delete;
    DeferredRelease& operator=(const DeferredRelease&) = delete;

    template <typename T>
    std::shared_ptr<T> keep(std::shared_ptr<T> reference)
    {
        m_kept.push_back(reference);
        return reference;
    }

    // Called first thing on every buffering thread.
    static void MarkBufferingThread();

private:
    std::vector<std::shared_ptr<void>> m_kept;
};
