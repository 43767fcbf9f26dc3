#pragma once

// BRect: a rectangle in float coordinates; right and bottom are inclusive, so
// a rectangle from 0 to 9 is 10 wide but Width() is 9, as the platform has it.
// A value; thread rule: as any value.

class BRect {
public:
	float left = 0;
	float top = 0;
	float right = -1;
	float bottom = -1;

	constexpr BRect() = default;
	constexpr BRect(float l, float t, float r, float b) : left(l), top(t), right(r), bottom(b) {}

	constexpr float Width() const { return right - left; }
	constexpr float Height() const { return bottom - top; }
	constexpr bool IsValid() const { return left <= right && top <= bottom; }

	constexpr bool operator==(const BRect& other) const = default;
};
