#pragma once

// BString: an owned, growable byte string (UTF-8 by convention). String()
// never returns null; an empty string gives "".
//
// Thread rule: a string is a value; one thread at a time may use one string.
//
// Positions and lengths are in bytes unless a name says chars. Out-of-range
// positions are clamped, never read or written past the end.

#include <support/SupportDefs.h>

#include <string>
#include <string_view>

class BString {
public:
	BString();
	BString(const char* string);
	BString(const char* string, int32 maxLength);
	BString(const std::string& string);
	BString(std::string_view string);
	BString(const BString& other);
	BString(BString&& other) noexcept;
	~BString();

	// Access.
	const char* String() const { return fData.c_str(); }
	int32 Length() const { return static_cast<int32>(fData.size()); }
	int32 CountChars() const;
	bool IsEmpty() const { return fData.empty(); }
	char ByteAt(int32 index) const;
	char operator[](int32 index) const { return ByteAt(index); }
	const std::string& StdString() const { return fData; }
	operator std::string_view() const { return fData; }

	// Assignment.
	BString& operator=(const BString& other);
	BString& operator=(BString&& other) noexcept;
	BString& operator=(const char* string);
	BString& operator=(char c);
	BString& SetTo(const char* string);
	BString& SetTo(const char* string, int32 maxLength);
	BString& SetTo(const BString& from);
	BString& SetTo(const BString& from, int32 maxLength);
	BString& SetTo(char c, int32 count);
	// Takes the contents of from and leaves it empty.
	BString& Adopt(BString& from);
	BString& Adopt(BString& from, int32 maxLength);

	// Appending and inserting.
	BString& operator+=(const BString& string);
	BString& operator+=(const char* string);
	BString& operator+=(char c);
	BString& Append(const BString& string);
	BString& Append(const char* string);
	BString& Append(const BString& string, int32 length);
	BString& Append(const char* string, int32 length);
	BString& Append(char c, int32 count);
	BString& Prepend(const char* string);
	BString& Prepend(const BString& string);
	BString& Prepend(const char* string, int32 length);
	BString& Prepend(char c, int32 count);
	BString& Insert(const char* string, int32 position);
	BString& Insert(const char* string, int32 length, int32 position);
	BString& Insert(const BString& string, int32 position);
	BString& Insert(char c, int32 count, int32 position);

	// Removing.
	// Keeps the first newLength bytes.
	BString& Truncate(int32 newLength, bool lazy = true);
	BString& Remove(int32 from, int32 length);
	BString& RemoveFirst(const char* string);
	BString& RemoveLast(const char* string);
	BString& RemoveAll(const char* string);
	BString& MakeEmpty();

	// Comparing (byte-wise; ICompare folds ASCII case).
	int Compare(const BString& string) const;
	int Compare(const char* string) const;
	int Compare(const BString& string, int32 length) const;
	int Compare(const char* string, int32 length) const;
	int ICompare(const BString& string) const;
	int ICompare(const char* string) const;
	int ICompare(const BString& string, int32 length) const;
	int ICompare(const char* string, int32 length) const;

	bool operator==(const BString& string) const { return fData == string.fData; }
	bool operator!=(const BString& string) const { return fData != string.fData; }
	bool operator<(const BString& string) const { return fData < string.fData; }
	bool operator<=(const BString& string) const { return fData <= string.fData; }
	bool operator>(const BString& string) const { return fData > string.fData; }
	bool operator>=(const BString& string) const { return fData >= string.fData; }
	bool operator==(const char* string) const { return Compare(string) == 0; }
	bool operator!=(const char* string) const { return Compare(string) != 0; }
	bool operator<(const char* string) const { return Compare(string) < 0; }
	bool operator<=(const char* string) const { return Compare(string) <= 0; }
	bool operator>(const char* string) const { return Compare(string) > 0; }
	bool operator>=(const char* string) const { return Compare(string) >= 0; }

	// Searching. Each returns a byte offset, B_ERROR when not found, or
	// B_BAD_VALUE for a null string. An empty string is found at the start.
	int32 FindFirst(const BString& string) const;
	int32 FindFirst(const char* string) const;
	int32 FindFirst(const BString& string, int32 fromOffset) const;
	int32 FindFirst(const char* string, int32 fromOffset) const;
	int32 FindFirst(char c) const;
	int32 FindFirst(char c, int32 fromOffset) const;
	int32 FindLast(const BString& string) const;
	int32 FindLast(const char* string) const;
	// Searches for a match that starts at or before beforeOffset.
	int32 FindLast(const char* string, int32 beforeOffset) const;
	int32 FindLast(char c) const;
	int32 FindLast(char c, int32 beforeOffset) const;
	int32 IFindFirst(const BString& string) const;
	int32 IFindFirst(const char* string) const;
	int32 IFindFirst(const char* string, int32 fromOffset) const;
	int32 IFindLast(const char* string) const;

	// Replacing.
	BString& ReplaceFirst(const char* replaceThis, const char* withThis);
	BString& ReplaceLast(const char* replaceThis, const char* withThis);
	BString& ReplaceAll(const char* replaceThis, const char* withThis, int32 fromOffset = 0);
	BString& ReplaceFirst(char replaceThis, char withThis);
	BString& ReplaceAll(char replaceThis, char withThis, int32 fromOffset = 0);

	// Case (ASCII letters only; other bytes are left as they are).
	BString& ToLower();
	BString& ToUpper();

	// Makes room for at least length bytes, so that appending up to that
	// length moves nothing; the text stays as it is.
	void Reserve(int32 length);

	// Direct buffer access: LockBuffer(maxLength) makes room for at least
	// maxLength bytes plus a terminator and returns the buffer; write into it,
	// then UnlockBuffer(length) sets the length (-1: up to the first NUL).
	// Do not call other methods in between.
	char* LockBuffer(int32 maxLength);
	BString& UnlockBuffer(int32 length = -1);

	// Formatting appends.
	BString& operator<<(const char* string);
	BString& operator<<(const BString& string);
	BString& operator<<(char c);
	BString& operator<<(int value);
	BString& operator<<(unsigned int value);
	BString& operator<<(long value);
	BString& operator<<(unsigned long value);
	BString& operator<<(long long value);
	BString& operator<<(unsigned long long value);
	BString& operator<<(float value);
	BString& operator<<(double value);

private:
	std::string fData;
	bool fBufferLocked = false;
};

bool operator==(const char* a, const BString& b);
bool operator!=(const char* a, const BString& b);
bool operator<(const char* a, const BString& b);
BString operator+(const BString& a, const BString& b);
BString operator+(const BString& a, const char* b);
BString operator+(const char* a, const BString& b);

int Compare(const BString& a, const BString& b);
int ICompare(const BString& a, const BString& b);
