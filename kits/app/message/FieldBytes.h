#pragma once

// The bytes of one message field: either a vector of its own or a range of
// a buffer that the field shares with other fields and messages (a received
// message read in place, or a message taken out of one). A shared range is
// copied into a vector of the field's own on its first change, so a change
// never reaches another holder of the buffer. The message that holds the
// field keeps the buffer alive (BMessage::fSharedBytes), not the field: one
// reference for all the fields of a message.
//
// Thread rule: as for std::vector (one writer, no concurrent readers); a
// shared buffer is written only before a second holder has it, so holders
// on other threads may read it.
//
// The mutable accessors (data(), begin(), end(), operator[] and every
// change) make the bytes the field's own first. A pointer taken from the
// const accessors into shared bytes stays valid while the message keeps
// their buffer, also across that first change.

#include <support/SupportDefs.h>

#include <cstring>
#include <vector>

namespace BPrivate {

class FieldBytes {
public:
	using iterator = std::vector<uint8>::iterator;
	using const_iterator = std::vector<uint8>::const_iterator;

	FieldBytes() = default;

	// The field's bytes become [bytes, bytes + size), which lie in a buffer
	// that the message holding the field keeps.
	void Share(const uint8* bytes, size_t size)
	{
		fOwned.clear();
		fShared = bytes;
		fSharedSize = size;
	}

	bool IsShared() const { return fShared != nullptr; }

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
		fShared = nullptr;
		fSharedSize = 0;
	}

	std::vector<uint8> fOwned;
	const uint8* fShared = nullptr;
	size_t fSharedSize = 0;
};

} // namespace BPrivate
