#pragma once

// Little-endian integers in byte buffers: every flattened form of the layer
// (messages, frames, clipboard files) stores its numbers this way, whatever
// the host's byte order. The caller checks that the bytes are there.
//
// Each number is one unaligned load or store, turned around only on a
// big-endian host: built byte by byte, the compiler did not always merge
// the bytes, and reading a message's field heads went a byte at a time.

#include <support/SupportDefs.h>

#include <bit>
#include <cstring>

namespace BPrivate {

namespace little_endian {

template <typename T> inline T to_host(T value)
{
	if constexpr (std::endian::native == std::endian::big) {
		if constexpr (sizeof(T) == 2)
			return static_cast<T>(__builtin_bswap16(value));
		else if constexpr (sizeof(T) == 4)
			return static_cast<T>(__builtin_bswap32(value));
		else
			return static_cast<T>(__builtin_bswap64(value));
	}
	return value;
}

template <typename T> inline T get(const uint8* in)
{
	T value;
	memcpy(&value, in, sizeof(value));
	return to_host(value);
}

template <typename T> inline void put(uint8* out, T value)
{
	value = to_host(value);
	memcpy(out, &value, sizeof(value));
}

} // namespace little_endian

inline void put16(uint8* out, uint16 value)
{
	little_endian::put(out, value);
}

inline void put32(uint8* out, uint32 value)
{
	little_endian::put(out, value);
}

inline void put64(uint8* out, uint64 value)
{
	little_endian::put(out, value);
}

inline uint16 get16(const uint8* in)
{
	return little_endian::get<uint16>(in);
}

inline uint32 get32(const uint8* in)
{
	return little_endian::get<uint32>(in);
}

inline uint64 get64(const uint8* in)
{
	return little_endian::get<uint64>(in);
}

} // namespace BPrivate
