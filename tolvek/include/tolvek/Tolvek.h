// SPDX-License-Identifier: MIT
#pragma once

// tolvek packs a bit string of up to 8 frames' worth into 13-character text
// frames shaped like WSPR, FT4 and JT9 messages, and unpacks received frames
// back into the bits; header-only, without heap, exceptions or RTTI. This
// header brings in everything of the library.

// The library's version; the build checks that it equals the project's.
#define TOLVEK_VERSION_MAJOR 1
#define TOLVEK_VERSION_MINOR 1
#define TOLVEK_VERSION_PATCH 0
#define TOLVEK_VERSION "1.1.0"

// The public headers; the internals under detail/ come in through them.
#include "tolvek/Config.h"
#include "tolvek/Encoder.h"
#include "tolvek/Format.h"
#include "tolvek/Formats.h"
#include "tolvek/FrameCheck.h"
#include "tolvek/PacketFactory.h"
#include "tolvek/Record.h"
#include "tolvek/Schedule.h"
#include "tolvek/WsprMessage.h"
