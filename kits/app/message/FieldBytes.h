#pragma once

// The bytes of one message field: either a vector of its own or a range of
// a buffer that the field shares with other fields and messages (a received
// message read in place, or a message taken out of one). A shared range is
// copied into a vector of the field's own on its first change, so a change
// never reaches another holder of the buffer.
//
// Thread rule: as for std::vector (one writer, no concurrent readers); a
// shared buffer is written only before a second holder has it, so holders
// on other threads may read it.
//
// The mutable accessors (data(), begin(), end(), operator[] and every
// change) make the bytes the field's own first. A pointer taken from the
// const accessors stays valid only while the field, or another holder of
// the same buffer (Backing()), keeps it.

#include <support/SupportDefs.h>

#include <cstring>
#include <memory>
#include <vector>

namespace BPrivate {

class FieldBytes {
public:
	using iterator = std::vector<uint8>::iterator;
	using const_iterator = std::vector<uint8>::const_iterator;

	FieldBytes() = default;

	// The field's bytes become [bytes, bytes + size), which lie in the
	// buffer that backing keeps alive.
	void Share(std::shared_ptr<const uint8> backing, const uint8* bytes, size_t size)
	{
		fOwned.clear();
		fBacking = std::move(backing);
		fShared = bytes;
		fSharedSize = size;
	}

	bool IsShared() const { return fBacking != nullptr; }
	// What keeps shared bytes alive; null for bytes of the field's own.
	const std::shared_ptr<const uint8>& Backing() const { return fBacking; }

	const uint8* data() const { return IsShared() ? fShared : fOwned.data(); }
	size_t size() const { return IsShared() ? fSharedSize : fOwned.size(); }
	bool empty() const { return size() == 0; }
	const uint8& operator[](size_t index) const { return data()[index]; }

	uint8* data()
	{
		_Own();
		return fOwned.data();
	}
	uint8& operator[](size_t index)
	{
		_Own();
		return fOwned[index];
	}
	iterator begin()
	{
		_Own();
		return fOwned.begin();
	}
	iterator end()
	{
		_Own();
		return fOwned.end();
	}

	template <typename Iterator>
	iterator insert(const_iterator position, Iterator first, Iterator last)
	{
		_Own();
		return fOwned.insert(position, first, last);
	}
	iterator erase(const_iterator first, const_iterator last)
	{
		_Own();
		return fOwned.erase(first, last);
	}
	void assign(const uint8* first, const uint8* last)
	{
		_Release();
		fOwned.assign(first, last);
	}
	void resize(size_t size)
	{
		_Own();
		fOwned.resize(size);
	}
	void reserve(size_t capacity)
	{
		_Own();
		fOwned.reserve(capacity);
	}

	bool operator==(const FieldBytes& other) const
	{
		return size() == other.size() && (empty() || memcmp(data(), other.data(), size()) == 0);
	}

private:
	void _Own()
	{
		if (!IsShared())
			return;
		fOwned.assign(fShared, fShared + fSharedSize);
		_Release();
	}

	void _Release()
	{
		fBacking.reset();
		fShared = nullptr;
		fSharedSize = 0;
	}

	std::vector<uint8> fOwned;
	std::shared_ptr<const uint8> fBacking;
	const uint8* fShared = nullptr;
	size_t fSharedSize = 0;
};

} // namespace BPrivate
