#include "ChildProcess.h"

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

ChildProcess::ChildProcess(QObject* parent)
    : QProcess(parent)
    , m_parent(::getpid())
{
}

void ChildProcess::setupChildProcess()
{
    // In the child between fork and exec: only async-signal-safe calls. The request
    // survives the exec of stdbuf and of the tool it runs.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died before the request was made.
    if (::getppid() != m_parent)
        ::raise(SIGTERM);
}
