/*
 * Copies each field of a state record onto a script object through NodeProperties, so a key the
 * host refuses is skipped while the rest are still set. Only the buffered value varies:
 * RoundBuffered takes the record's roundedBuffered(), ExactBuffered the raw buffered field.
 */
#include "binding/StateObject.h"

#include "binding/NodeProperties.h"

void StateObject::Fill(v8::Local<v8::Object> object, const StateRecord& record, Buffered buffered)
{
    NodeProperties::SetString(object, "state", record.state);
    NodeProperties::SetNumber(object, "time", record.time);
    NodeProperties::SetNumber(object, "duration", record.duration);
    NodeProperties::SetNumber(object, "volume", record.volume);
    NodeProperties::SetString(object, "identifier", record.identifier);
    NodeProperties::SetNumber(object, "buffered",
        buffered == RoundBuffered ? record.roundedBuffered() : record.buffered);
    NodeProperties::SetNumber(object, "rate", record.rate);
    NodeProperties::SetBool(object, "dynamicBoost", record.dynamicBoost);
    NodeProperties::SetBool(object, "silenceCompression", record.silenceCompression);
    NodeProperties::SetString(object, "container", record.container);
    NodeProperties::SetString(object, "codec", record.codec);
    NodeProperties::SetNumber(object, "bitrate", record.bitrate);
    NodeProperties::SetBool(object, "transcoding", record.transcoding);
    NodeProperties::SetBool(object, "looping", record.looping);
}
