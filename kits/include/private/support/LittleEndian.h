#pragma once

// Little-endian integers in byte buffers: every flattened form of the layer
// (messages, frames, clipboard files) stores its numbers this way, whatever
// the host's byte order. The caller checks that the bytes are there.

#include <support/SupportDefs.h>

namespace BPrivate {

inline void put16(uint8* out, uint16 value)
{
	out[0] = static_cast<uint8>(value);
	out[1] = static_cast<uint8>(value >> 8);
}

inline void put32(uint8* out, uint32 value)
{
	for (int i = 0; i < 4; i++)
		out[i] = static_cast<uint8>(value >> (8 * i));
}

inline void put64(uint8* out, uint64 value)
{
	for (int i = 0; i < 8; i++)
		out[i] = static_cast<uint8>(value >> (8 * i));
}

inline uint16 get16(const uint8* in)
{
	return static_cast<uint16>(in[0] | (in[1] << 8));
}

inline uint32 get32(const uint8* in)
{
	uint32 value = 0;
	for (int i = 0; i < 4; i++)
		value |= static_cast<uint32>(in[i]) << (8 * i);
	return value;
}

inline uint64 get64(const uint8* in)
{
	uint64 value = 0;
	for (int i = 0; i < 8; i++)
		value |= static_cast<uint64>(in[i]) << (8 * i);
	return value;
}

} // namespace BPrivate
