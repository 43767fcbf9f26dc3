#pragma once

// Basic types of the platform layer. Everything here is plain data.

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include <support/Errors.h>

typedef int8_t int8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;

typedef int32 status_t;
typedef int64 bigtime_t;
typedef uint32 type_code;
typedef uint32 perform_code;

typedef int32 team_id;
typedef int32 port_id;
typedef int32 thread_id;
typedef int32 image_id;

constexpr bigtime_t B_INFINITE_TIMEOUT = INT64_MAX;

// Messenger handler tokens: no handler, or the looper's preferred handler.
constexpr int32 B_NULL_TOKEN = -1;
constexpr int32 B_PREFERRED_TOKEN = -2;

template <typename T> constexpr T min_c(T a, T b)
{
	return a < b ? a : b;
}
template <typename T> constexpr T max_c(T a, T b)
{
	return a > b ? a : b;
}
