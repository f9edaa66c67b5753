#define LOG_UNIT "libinput"
#include "LibInput.h"

#include "ChildProcess.h"
#include "KeyLine.h"
#include "Log.h"

#include <QMetaEnum>
#include <QProcess>
#include <QThread>

namespace {

const QString Program = QStringLiteral("stdbuf");
// Line-buffered output of the event dump of every device of seat0, with real key names.
const QStringList Arguments = {QStringLiteral("-oL"), QStringLiteral("libinput"), QStringLiteral("debug-events"),
    QStringLiteral("--show-keycodes"), QStringLiteral("--udev"), QStringLiteral("seat0")};

// How long the tool gets to end on SIGTERM before it is killed.
constexpr int StopWaitMs = 3000;

} // namespace

LibInput* LibInput::instance()
{
    static LibInput* const s_instance = new LibInput;
    return s_instance;
}

LibInput::LibInput()
    : m_process(new ChildProcess(this))
{
    KR_DEBUG << "LibInput::LibInput() in thread" << QThread::currentThreadId();
    connect(m_process, &QProcess::started, this, &LibInput::started);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &LibInput::readyRead);
    // Nobody reads the tool's error output here; let it reach our own (the journal)
    // instead of piling up in a buffer for the life of the process.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    KR_INFO << "LibInput::LibInput() starting process " << Program << " with arguments " << Arguments;
    m_process->start(Program, Arguments, QIODevice::ReadWrite);
}

LibInput::~LibInput()
{
    KR_DEBUG << "LibInput::~LibInput";
    stop();
}

void LibInput::stop()
{
    if (m_process->state() == QProcess::NotRunning)
        return;
    KR_INFO << "LibInput::stop() ending the key tool";
    m_process->terminate();
    if (!m_process->waitForFinished(StopWaitMs)) {
        KR_WARN << "LibInput::stop() the key tool did not end on SIGTERM, killing it";
        m_process->kill();
        m_process->waitForFinished(StopWaitMs);
    }
    KR_INFO << "LibInput::stop() key tool ended";
}

void LibInput::started()
{
    KR_INFO << "LibInput::started()";
}

void LibInput::readyRead()
{
    // One read may bring several key lines, or end in the middle of one.
    for (QByteArray& line : m_lines.append(m_process->readAllStandardOutput()))
        handleLine(std::move(line));
}

void LibInput::handleLine(QByteArray line)
{
    QString name;
    QString state;
    if (!KeyLine::Parse(std::move(line), &name, &state))
        return;
    KR_INFO << "LibInput::readyRead() KEYBOARD_KEY: " << name << ", with event: " << state;
    if (state != QLatin1String("pressed"))
        return;

    bool known = false;
    const int value = QMetaEnum::fromType<KeyType>().keyToValue(name.toUtf8().constData(), &known);
    const KeyType key = known ? static_cast<KeyType>(value) : UNKNOWN;
    KR_DEBUG << "LibInput::readyRead() enum value: " << key;
    ++m_pressCounter;
    KR_DEBUG << "LibInput::readyRead() key pressed counter: " << m_pressCounter;
    emit keyPressed(key);
}
