/*
 * Keeps four edges and works out size, corners and hit tests from them on each call. Nothing puts
 * the edges in order, so a rectangle can become inverted, which IsValid reports. Offsets and
 * insets change the rectangle and return it for chaining; their Copy forms leave it alone.
 */
#pragma once

// BRect: a rectangle in float coordinates; right and bottom are inclusive, so
// a rectangle from 0 to 9 is 10 wide but Width() is 9, as the platform has it.
// A value; thread rule: as any value.

#include <interface/Point.h>

#include <algorithm>

class BRect {
public:
	float left = 0;
	float top = 0;
	// With -1 here a default rectangle is invalid; 0 would make it a valid one with Width() 0.
	float right = -1;
	float bottom = -1;

	constexpr BRect() = default;
	constexpr BRect(float l, float t, float r, float b)
		: left(l),
		  top(t),
		  right(r),
		  bottom(b)
	{
	}
	constexpr BRect(BPoint leftTop, BPoint rightBottom)
		: left(leftTop.x),
		  top(leftTop.y),
		  right(rightBottom.x),
		  bottom(rightBottom.y)
	{
	}

	constexpr void Set(float l, float t, float r, float b)
	{
		left = l;
		top = t;
		right = r;
		bottom = b;
	}

	constexpr float Width() const { return right - left; }
	constexpr float Height() const { return bottom - top; }
	constexpr bool IsValid() const { return left <= right && top <= bottom; }

	constexpr BPoint LeftTop() const { return BPoint(left, top); }
	constexpr BPoint RightBottom() const { return BPoint(right, bottom); }
	constexpr BPoint LeftBottom() const { return BPoint(left, bottom); }
	constexpr BPoint RightTop() const { return BPoint(right, top); }

	constexpr BRect& OffsetBy(float dx, float dy)
	{
		left += dx;
		right += dx;
		top += dy;
		bottom += dy;
		return *this;
	}
	constexpr BRect& OffsetBy(BPoint delta) { return OffsetBy(delta.x, delta.y); }
	// Shifts by the distance to the new corner, which keeps the size: 10 to 19 moved to 0 becomes
	// 0 to 9.
	constexpr BRect& OffsetTo(float x, float y) { return OffsetBy(x - left, y - top); }
	constexpr BRect& OffsetTo(BPoint where) { return OffsetTo(where.x, where.y); }
	constexpr BRect OffsetByCopy(float dx, float dy) const
	{
		BRect copy = *this;
		return copy.OffsetBy(dx, dy);
	}
	constexpr BRect OffsetToCopy(float x, float y) const
	{
		BRect copy = *this;
		return copy.OffsetTo(x, y);
	}

	// Both sides move, so the width drops by twice dx: 0 to 9 inset by 2 is 2 to 7, and by 5 is 5
	// to 4, invalid.
	constexpr BRect& InsetBy(float dx, float dy)
	{
		left += dx;
		right -= dx;
		top += dy;
		bottom -= dy;
		return *this;
	}
	constexpr BRect InsetByCopy(float dx, float dy) const
	{
		BRect copy = *this;
		return copy.InsetBy(dx, dy);
	}

	constexpr bool Contains(BPoint point) const
	{
		return point.x >= left && point.x <= right && point.y >= top && point.y <= bottom;
	}
	// Validity is not checked: a default rectangle counts as inside 0 to 9.
	constexpr bool Contains(const BRect& other) const
	{
		return other.left >= left && other.right <= right && other.top >= top
			&& other.bottom <= bottom;
	}
	constexpr bool Intersects(const BRect& other) const
	{
		// Touching edges count: 0 to 9 meets 9 to 12 but not 10 to 12.
		return IsValid() && other.IsValid() && other.left <= right && other.right >= left
			&& other.top <= bottom && other.bottom >= top;
	}

	// Intersection and union.
	constexpr BRect operator&(const BRect& other) const
	{
		// Disjoint operands give an invalid result: 0 to 3 with 5 to 9 yields left 5, right 3.
		return BRect(std::max(left, other.left), std::max(top, other.top),
			std::min(right, other.right), std::min(bottom, other.bottom));
	}
	constexpr BRect operator|(const BRect& other) const
	{
		// An invalid operand still contributes its edges: a default rectangle joined with 5 to 9
		// gives 0 to 9.
		return BRect(std::min(left, other.left), std::min(top, other.top),
			std::max(right, other.right), std::max(bottom, other.bottom));
	}

	constexpr bool operator==(const BRect& other) const = default;
};
