#pragma once

// 64-bit FNV-1a: a cheap hash that spreads short keys well. The values are
// kept on disk and in names (roster entries, attribute checksums), so they
// never change.

#include <support/SupportDefs.h>

#include <string_view>

namespace BPrivate {

constexpr uint64 kFnv1aBasis = 14695981039346656037ull;
constexpr uint64 kFnv1aPrime = 1099511628211ull;

// The hash of what came before (`hash`) followed by `byte`.
constexpr uint64 fnv1a_step(uint64 hash, unsigned char byte)
{
	return (hash ^ byte) * kFnv1aPrime;
}

constexpr uint64 fnv1a(std::string_view bytes)
{
	uint64 hash = kFnv1aBasis;
	for (char c : bytes)
		hash = fnv1a_step(hash, static_cast<unsigned char>(c));
	return hash;
}

} // namespace BPrivate
