#pragma once

// Everything of the library.

#include "tolvek/BitwiseCopy.h"
#include "tolvek/Encoder.h"
#include "tolvek/Format.h"
#include "tolvek/FormatElement.h"
#include "tolvek/Formats.h"
#include "tolvek/FrameCheck.h"
#include "tolvek/FrameCodec.h"
#include "tolvek/PacketFactory.h"
#include "tolvek/PatternFormats.h"
#include "tolvek/Record.h"
#include "tolvek/WsprMessage.h"
