#pragma once

// BFlattenable: an object that can turn itself into bytes of one type code
// and back. Messages store such objects as typed data (AddFlat / FindFlat).
//
// Thread rule: as for the object implementing it.

#include <support/SupportDefs.h>

class BFlattenable {
public:
	virtual ~BFlattenable() = default;

	// True when every object of this class flattens to the same size.
	virtual bool IsFixedSize() const = 0;
	virtual type_code TypeCode() const = 0;
	virtual ssize_t FlattenedSize() const = 0;
	// Writes FlattenedSize() bytes; B_BAD_VALUE when the buffer is too small.
	virtual status_t Flatten(void* buffer, ssize_t size) const = 0;
	// Whether Unflatten accepts bytes of this type code (by default only
	// the class's own TypeCode()).
	virtual bool AllowsTypeCode(type_code code) const;
	virtual status_t Unflatten(type_code code, const void* buffer, ssize_t size) = 0;
};
