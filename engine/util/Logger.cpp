#include "util/Logger.h"

#include "util/FileLogger.h"
#include "util/Singleton.h"

#include <csignal>

std::shared_ptr<Logger> Logger::GetShared()
{
    return ProcessSingleton(&CreateSingletonStatic);
}

std::shared_ptr<Logger> Logger::CreateSingletonStatic()
{
    return std::shared_ptr<Logger>(new Logger());
}

Logger::Logger()
{
    // Writing to a closed socket or pipe anywhere in the engine must return an error, not kill the host.
    struct sigaction action { };
    action.sa_handler = SIG_IGN;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

void Logger::outputMessage(LogLevel level, const char* tag, const std::string& text)
{
    if (Callback callback = m_callback.load())
        callback(level, text);
    if (auto fileLogger = std::atomic_load(&m_fileLogger))
        fileLogger->log(level, tag ? tag : "", text);
}

void Logger::setCallback(Callback callback)
{
    m_callback.store(callback);
}

void Logger::initializeFileLogging(const std::string& basePath)
{
    // An empty base would write ".log" into whatever the working directory is; a later call may still start the sink.
    if (basePath.empty()) {
        output(LogError, "", "Logger: Not logging to a file: the base path is empty.");
        return;
    }
    std::lock_guard<RankedMutex> lock(m_fileLoggerCreation);
    if (std::atomic_load(&m_fileLogger))
        return;
    std::atomic_store(&m_fileLogger, std::make_shared<FileLogger>(basePath));
}

std::shared_ptr<FileLogger> Logger::fileLogger() const
{
    return std::atomic_load(&m_fileLogger);
}
