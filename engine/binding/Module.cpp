#include "binding/AudioPlayerNode.h"

#include <node.h>
#include <node_version.h>

static_assert(NODE_MODULE_VERSION == 115, "tolvar is built for the module ABI of Node.js 20");

// The entry point the host looks up when it loads the addon.
extern "C" NODE_MODULE_EXPORT void node_register_module_v115(v8::Local<v8::Object> exports,
    v8::Local<v8::Value> /*module*/, v8::Local<v8::Context> /*context*/)
{
    AudioPlayerNode::Init(exports);
}
