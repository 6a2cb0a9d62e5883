// SPDX-License-Identifier: MIT
// Config.h on its own gives the whole configuration, and keeps a codec the
// build chose before it. Checked at compile time: built into the default
// suite and into the narrow one, which forces TOLVEK_CODEC_NARROW.

#include <type_traits>

#if defined(TOLVEK_CODEC)
#define TOLVEK_TEST_CODEC_FORCED 1
#else
#define TOLVEK_TEST_CODEC_FORCED 0
#endif

#include <tolvek/Config.h>

#if !defined(TOLVEK_CODEC_WIDE) || !defined(TOLVEK_CODEC_NARROW) || !defined(TOLVEK_FRAME_INLINE) || \
    !defined(TOLVEK_NARROW_INLINE) || !defined(TOLVEK_LITTLE_ENDIAN_WORDS)
#error "Config.h leaves a setting to another header"
#endif

#if TOLVEK_TEST_CODEC_FORCED
static_assert(TOLVEK_CODEC == TOLVEK_CODEC_NARROW, "a codec defined before Config.h is kept");
#elif defined(__SIZEOF_INT128__)
static_assert(TOLVEK_CODEC == TOLVEK_CODEC_WIDE, "a 128-bit integer chooses the wide codec");
#else
static_assert(TOLVEK_CODEC == TOLVEK_CODEC_NARROW, "without a 128-bit integer the codec is narrow");
#endif

static_assert(std::is_same_v<decltype(Protocol::Tolvek::MaxSubframes), const unsigned>);
static_assert(Protocol::Tolvek::MaxSubframes == 8);
