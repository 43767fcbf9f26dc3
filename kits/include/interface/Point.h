/*
 * Adds, subtracts and compares coordinate pairs; + and - return a new point, while += and -=
 * change this one and return it.
 */
#pragma once

// BPoint: a point in float coordinates. A value; thread rule: as any value.

class BPoint {
public:
	float x = 0;
	float y = 0;

	constexpr BPoint() = default;
	constexpr BPoint(float px, float py)
		: x(px),
		  y(py)
	{
	}

	constexpr void Set(float px, float py)
	{
		x = px;
		y = py;
	}

	constexpr BPoint operator+(const BPoint& other) const
	{
		return BPoint(x + other.x, y + other.y);
	}
	constexpr BPoint operator-(const BPoint& other) const
	{
		return BPoint(x - other.x, y - other.y);
	}
	constexpr BPoint& operator+=(const BPoint& other)
	{
		x += other.x;
		y += other.y;
		return *this;
	}
	constexpr BPoint& operator-=(const BPoint& other)
	{
		x -= other.x;
		y -= other.y;
		return *this;
	}
	// Compares floats exactly, without tolerance, so a NaN coordinate makes a point unequal even
	// to itself.
	constexpr bool operator==(const BPoint& other) const = default;
};

constexpr BPoint B_ORIGIN(0, 0);
