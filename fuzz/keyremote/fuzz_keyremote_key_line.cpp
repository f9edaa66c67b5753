// The output of the libinput tool as keyremote reads it: bytes cut into lines, each line read for
// a key. The same bytes read in other pieces give the same lines, none over the line limit.
#include "KeyLine.h"
#include "LineBuffer.h"

#include <cstddef>
#include <cstdint>

namespace {

QList<QByteArray> Lines(const QByteArray& stream, int piece)
{
    LineBuffer buffer;
    QList<QByteArray> lines;
    for (int at = 0; at < stream.size(); at += piece)
        lines += buffer.append(stream.mid(at, piece));
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte sets the size of the reads, the rest is the tool's output.
    const int piece = 1 + data[0] % 64;
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    const QList<QByteArray> whole = Lines(stream, stream.size() > 0 ? stream.size() : 1);
    if (whole != Lines(stream, piece))
        __builtin_trap();
    for (const QByteArray& line : whole) {
        if (line.size() > LineBuffer::MaxLineBytes || line.contains('\n'))
            __builtin_trap();
        QString name;
        QString state;
        if (KeyLine::Parse(line, &name, &state) && (name.isEmpty() || state.isEmpty()))
            __builtin_trap();
    }
    return 0;
}
