#pragma once

// The audio library's handle and callback types, for layers above audio/ that hold handles or pass
// callbacks through it but call the library only through this layer.
#include <audiolib/audiolib.h>
