#pragma once

// A vector of trivially copyable values whose first few values live inside
// the object itself, so that the common case (a message field with one
// value) costs no allocation. Only what the message's fields use is offered.
//
// Thread rule: as for std::vector (one writer, no concurrent readers).
//
// Unlike std::vector, the values move with the object: never keep a pointer
// to them across a move of the vector or of what contains it.

#include <support/SupportDefs.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

namespace BPrivate {

template <typename T, uint32 InlineCount> class InlineVector {
	static_assert(std::is_trivially_copyable_v<T>, "values are copied as bytes");
	static_assert(InlineCount > 0, "an inline vector keeps at least one value in place");

public:
	using value_type = T;
	using iterator = T*;
	using const_iterator = const T*;

	InlineVector() = default;
	InlineVector(const InlineVector& other) { assign(other.begin(), other.end()); }
	InlineVector(InlineVector&& other) noexcept { _Take(other); }
	~InlineVector() { _Release(); }

	InlineVector& operator=(const InlineVector& other)
	{
		if (this != &other)
			assign(other.begin(), other.end());
		return *this;
	}

	InlineVector& operator=(InlineVector&& other) noexcept
	{
		if (this != &other) {
			_Release();
			_Take(other);
		}
		return *this;
	}

	size_t size() const { return fSize; }
	bool empty() const { return fSize == 0; }
	T* data() { return fHeap != nullptr ? fHeap : fInline; }
	const T* data() const { return fHeap != nullptr ? fHeap : fInline; }
	iterator begin() { return data(); }
	iterator end() { return data() + fSize; }
	const_iterator begin() const { return data(); }
	const_iterator end() const { return data() + fSize; }
	T& operator[](size_t index) { return data()[index]; }
	const T& operator[](size_t index) const { return data()[index]; }

	void reserve(size_t count)
	{
		if (count > fCapacity)
			_Reallocate(count);
	}

	// New values are zero.
	void resize(size_t count)
	{
		reserve(count);
		if (count > fSize)
			memset(data() + fSize, 0, (count - fSize) * sizeof(T));
		fSize = static_cast<uint32>(count);
	}

	void push_back(T value)
	{
		if (fSize == fCapacity)
			_Reallocate(_GrownCapacity(fSize + size_t(1)));
		data()[fSize++] = value;
	}

	// [first, last) must not lie inside this vector.
	void assign(const T* first, const T* last)
	{
		assert(!_Overlaps(first, last));
		size_t count = static_cast<size_t>(last - first);
		fSize = 0;
		reserve(count);
		if (count > 0)
			memcpy(data(), first, count * sizeof(T));
		fSize = static_cast<uint32>(count);
	}

	iterator erase(const_iterator position)
	{
		size_t index = static_cast<size_t>(position - begin());
		assert(index < fSize);
		memmove(data() + index, data() + index + 1, (fSize - index - 1) * sizeof(T));
		fSize--;
		return data() + index;
	}

	bool operator==(const InlineVector& other) const
	{
		return fSize == other.fSize
			&& (fSize == 0 || memcmp(data(), other.data(), fSize * sizeof(T)) == 0);
	}

private:
	bool _Overlaps(const T* first, const T* last) const
	{
		return first != last && first < end() && last > begin();
	}

	static size_t _GrownCapacity(size_t needed) { return std::max(needed, needed * 2); }

	void _Reallocate(size_t capacity)
	{
		if (capacity > std::numeric_limits<uint32>::max()
			|| capacity > std::numeric_limits<size_t>::max() / sizeof(T))
			throw std::bad_alloc();
		T* grown = static_cast<T*>(::operator new(capacity * sizeof(T)));
		if (fSize > 0)
			memcpy(grown, data(), fSize * sizeof(T));
		if (fHeap != nullptr)
			::operator delete(fHeap);
		fHeap = grown;
		fCapacity = static_cast<uint32>(capacity);
	}

	void _Take(InlineVector& other)
	{
		fSize = other.fSize;
		fCapacity = other.fCapacity;
		if (other.fHeap != nullptr) {
			fHeap = other.fHeap;
			other.fHeap = nullptr;
		} else if (fSize > 0)
			memcpy(fInline, other.fInline, fSize * sizeof(T));
		other.fSize = 0;
		other.fCapacity = InlineCount;
	}

	void _Release()
	{
		if (fHeap != nullptr)
			::operator delete(fHeap);
		fHeap = nullptr;
		fSize = 0;
		fCapacity = InlineCount;
	}

	T* fHeap = nullptr;
	uint32 fSize = 0;
	uint32 fCapacity = InlineCount;
	T fInline[InlineCount] = {};
};

} // namespace BPrivate
