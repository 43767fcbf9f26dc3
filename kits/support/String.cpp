/*
 * Implements BString as a byte string over a std::string, fData, with int32 offsets and lengths
 * that count bytes, not characters. Editing methods change fData in place and return the object so
 * that calls can be chained. Null pointers are caught before std::string sees them: edits take
 * them as empty text, searches answer B_BAD_VALUE. Searches return a byte offset, or B_ERROR for
 * no match. LockBuffer and UnlockBuffer belong together: the first lends out the raw buffer, the
 * second settles the length afterwards.
 */
#include <support/String.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Length of at most maxLength bytes of string, stopping at its NUL.
size_t clamped_length(const char* string, int32 maxLength)
{
	if (string == nullptr || maxLength <= 0)
		return 0;
	// Reads no further than maxLength, so string needs no NUL if it has that many bytes. "hello"
	// with 3 gives 3, "hi" with 10 gives 2.
	return strnlen(string, static_cast<size_t>(maxLength));
}

// Changes ASCII letters alone, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass through unharmed.
char ascii_lower(char c)
{
	return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char ascii_upper(char c)
{
	return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

int compare_bytes(std::string_view a, std::string_view b)
{
	int result = a.compare(b);
	// Reduced to -1, 0 or 1, since the size of compare's result carries no meaning.
	return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

int i_compare_bytes(std::string_view a, std::string_view b)
{
	size_t common = std::min(a.size(), b.size());
	for (size_t i = 0; i < common; i++) {
		// Compared as unsigned so that bytes from 0x80 up sort after ASCII, as they do in
		// compare_bytes, even where char is signed.
		unsigned char ca = static_cast<unsigned char>(ascii_lower(a[i]));
		unsigned char cb = static_cast<unsigned char>(ascii_lower(b[i]));
		if (ca != cb)
			return ca < cb ? -1 : 1;
	}
	// With equal common parts the shorter string comes first: "ab" against "ABC" gives -1.
	if (a.size() == b.size())
		return 0;
	return a.size() < b.size() ? -1 : 1;
}

// Offset of the first case-insensitive match of needle at or after from.
size_t i_find(std::string_view haystack, std::string_view needle, size_t from)
{
	// The first test keeps the unsigned subtraction in the second from wrapping round. An empty
	// needle passes both and matches at from, even at the very end.
	if (from > haystack.size() || needle.size() > haystack.size() - from)
		return std::string::npos;
	for (size_t i = from; i + needle.size() <= haystack.size(); i++) {
		if (i_compare_bytes(haystack.substr(i, needle.size()), needle) == 0)
			return i;
	}
	return std::string::npos;
}

int32 to_offset(size_t position)
{
	return position == std::string::npos ? B_ERROR : static_cast<int32>(position);
}

} // namespace

BString::BString() = default;

BString::BString(const char* string)
	: fData(string == nullptr ? "" : string)
{
}

BString::BString(const char* string, int32 maxLength)
	: fData(string == nullptr ? "" : string, clamped_length(string, maxLength))
{
}

BString::BString(const std::string& string)
	: fData(string)
{
}

BString::BString(std::string_view string)
	: fData(string)
{
}

BString::BString(const BString& other) = default;

BString::BString(BString&& other) noexcept
	: fData(std::move(other.fData))
{
	// A moved-from std::string holds unspecified contents; clearing it guarantees that other is
	// empty.
	other.fData.clear();
}

BString::~BString() = default;

int32 BString::CountChars() const
{
	int32 count = 0;
	for (char c : fData) {
		// Counts the bytes that start a UTF-8 character by skipping those of the form 10xxxxxx.
		// The two bytes C3 A9 count as one: A9 masked with C0 is 80.
		if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
			count++;
	}
	return count;
}

char BString::ByteAt(int32 index) const
{
	if (index < 0 || index >= Length())
		return '\0';
	return fData[index];
}

BString& BString::operator=(const BString& other)
{
	if (this != &other)
		fData = other.fData;
	return *this;
}

BString& BString::operator=(BString&& other) noexcept
{
	// Without this test, assigning a string to itself would end with the clear below and lose the
	// text.
	if (this != &other) {
		fData = std::move(other.fData);
		other.fData.clear();
	}
	return *this;
}

BString& BString::operator=(const char* string)
{
	return SetTo(string);
}

BString& BString::operator=(char c)
{
	fData.assign(1, c);
	return *this;
}

BString& BString::SetTo(const char* string)
{
	if (string == nullptr)
		fData.clear();
	else
		fData.assign(string);
	return *this;
}

BString& BString::SetTo(const char* string, int32 maxLength)
{
	size_t length = clamped_length(string, maxLength);
	// string may point into our own buffer; assign copes with that.
	if (length == 0)
		fData.clear();
	else
		fData.assign(string, length);
	return *this;
}

BString& BString::SetTo(const BString& from)
{
	return *this = from;
}

BString& BString::SetTo(const BString& from, int32 maxLength)
{
	// A negative maxLength would turn into a huge size_t and copy everything, so it is caught
	// first. One beyond the end of from copies all of it.
	if (maxLength <= 0)
		fData.clear();
	else
		fData.assign(from.fData, 0, static_cast<size_t>(maxLength));
	return *this;
}

BString& BString::SetTo(char c, int32 count)
{
	fData.assign(count > 0 ? static_cast<size_t>(count) : 0, c);
	return *this;
}

BString& BString::Adopt(BString& from)
{
	if (this != &from) {
		fData = std::move(from.fData);
		from.fData.clear();
	}
	return *this;
}

BString& BString::Adopt(BString& from, int32 maxLength)
{
	// The source ends up empty whatever maxLength is: adopting "hello" with 2 leaves "he" here and
	// drops the other three bytes. Adopting from itself just truncates.
	Adopt(from);
	return Truncate(maxLength);
}

BString& BString::operator+=(const BString& string)
{
	fData += string.fData;
	return *this;
}

BString& BString::operator+=(const char* string)
{
	if (string != nullptr)
		fData += string;
	return *this;
}

BString& BString::operator+=(char c)
{
	fData += c;
	return *this;
}

BString& BString::Append(const BString& string)
{
	return *this += string;
}

BString& BString::Append(const char* string)
{
	return *this += string;
}

BString& BString::Append(const BString& string, int32 length)
{
	if (length > 0)
		fData.append(string.fData, 0, static_cast<size_t>(length));
	return *this;
}

BString& BString::Append(const char* string, int32 length)
{
	fData.append(string == nullptr ? "" : string, clamped_length(string, length));
	return *this;
}

BString& BString::Append(char c, int32 count)
{
	if (count > 0)
		fData.append(static_cast<size_t>(count), c);
	return *this;
}

BString& BString::Prepend(const char* string)
{
	return Insert(string, 0);
}

BString& BString::Prepend(const BString& string)
{
	return Insert(string, 0);
}

BString& BString::Prepend(const char* string, int32 length)
{
	return Insert(string, length, 0);
}

BString& BString::Prepend(char c, int32 count)
{
	return Insert(c, count, 0);
}

BString& BString::Insert(const char* string, int32 position)
{
	// INT32_MAX stands for no limit, so the length is found from the NUL.
	return Insert(string, INT32_MAX, position);
}

BString& BString::Insert(const char* string, int32 length, int32 position)
{
	size_t count = clamped_length(string, length);
	if (count == 0)
		return *this;
	// A position out of range is moved to the nearer end: inserting into "abc" at 9 appends, at -1
	// prepends.
	size_t at = static_cast<size_t>(std::clamp(position, int32(0), Length()));
	// Copy first: string may point into our own buffer.
	std::string piece(string, count);
	fData.insert(at, piece);
	return *this;
}

BString& BString::Insert(const BString& string, int32 position)
{
	size_t at = static_cast<size_t>(std::clamp(position, int32(0), Length()));
	// Copied first because string may be this very object.
	std::string piece(string.fData);
	fData.insert(at, piece);
	return *this;
}

BString& BString::Insert(char c, int32 count, int32 position)
{
	if (count <= 0)
		return *this;
	size_t at = static_cast<size_t>(std::clamp(position, int32(0), Length()));
	fData.insert(at, static_cast<size_t>(count), c);
	return *this;
}

BString& BString::Truncate(int32 newLength, bool lazy)
{
	if (newLength < 0)
		newLength = 0;
	if (newLength < Length())
		fData.resize(static_cast<size_t>(newLength));
	// A lazy cut keeps the memory for later growth; otherwise the spare capacity is offered back,
	// even when the length did not change.
	if (!lazy)
		fData.shrink_to_fit();
	return *this;
}

BString& BString::Remove(int32 from, int32 length)
{
	if (from < 0 || from >= Length() || length <= 0)
		return *this;
	// erase stops at the end of the text, so removing 10 bytes from offset 3 of "hello" leaves
	// "hel".
	fData.erase(static_cast<size_t>(from), static_cast<size_t>(length));
	return *this;
}

BString& BString::RemoveFirst(const char* string)
{
	return ReplaceFirst(string, "");
}

BString& BString::RemoveLast(const char* string)
{
	return ReplaceLast(string, "");
}

BString& BString::RemoveAll(const char* string)
{
	return ReplaceAll(string, "");
}

BString& BString::MakeEmpty()
{
	fData.clear();
	return *this;
}

int BString::Compare(const BString& string) const
{
	return compare_bytes(fData, string.fData);
}

int BString::Compare(const char* string) const
{
	return compare_bytes(fData, string == nullptr ? "" : string);
}

int BString::Compare(const BString& string, int32 length) const
{
	if (length <= 0)
		return 0;
	std::string_view a(fData), b(string.fData);
	// substr cuts at the end of a shorter string, so length may exceed both. "abcd" and "abxy" are
	// equal for length 2 and differ for 3.
	return compare_bytes(a.substr(0, length), b.substr(0, length));
}

int BString::Compare(const char* string, int32 length) const
{
	if (length <= 0)
		return 0;
	std::string_view a(fData);
	// The view is bounded by both length and the NUL, so string may lack a terminator if it has
	// length bytes.
	std::string_view b(string == nullptr ? "" : string, clamped_length(string, length));
	return compare_bytes(a.substr(0, length), b);
}

int BString::ICompare(const BString& string) const
{
	return i_compare_bytes(fData, string.fData);
}

int BString::ICompare(const char* string) const
{
	return i_compare_bytes(fData, string == nullptr ? "" : string);
}

int BString::ICompare(const BString& string, int32 length) const
{
	if (length <= 0)
		return 0;
	std::string_view a(fData), b(string.fData);
	return i_compare_bytes(a.substr(0, length), b.substr(0, length));
}

int BString::ICompare(const char* string, int32 length) const
{
	if (length <= 0)
		return 0;
	std::string_view a(fData);
	std::string_view b(string == nullptr ? "" : string, clamped_length(string, length));
	return i_compare_bytes(a.substr(0, length), b);
}

int32 BString::FindFirst(const BString& string) const
{
	return to_offset(fData.find(string.fData));
}

int32 BString::FindFirst(const char* string) const
{
	if (string == nullptr)
		return B_BAD_VALUE;
	return to_offset(fData.find(string));
}

int32 BString::FindFirst(const BString& string, int32 fromOffset) const
{
	// An offset equal to Length() is allowed; only an empty string can be found there.
	if (fromOffset < 0 || fromOffset > Length())
		return B_ERROR;
	return to_offset(fData.find(string.fData, static_cast<size_t>(fromOffset)));
}

int32 BString::FindFirst(const char* string, int32 fromOffset) const
{
	if (string == nullptr)
		return B_BAD_VALUE;
	if (fromOffset < 0 || fromOffset > Length())
		return B_ERROR;
	return to_offset(fData.find(string, static_cast<size_t>(fromOffset)));
}

int32 BString::FindFirst(char c) const
{
	return to_offset(fData.find(c));
}

int32 BString::FindFirst(char c, int32 fromOffset) const
{
	if (fromOffset < 0 || fromOffset > Length())
		return B_ERROR;
	return to_offset(fData.find(c, static_cast<size_t>(fromOffset)));
}

int32 BString::FindLast(const BString& string) const
{
	return to_offset(fData.rfind(string.fData));
}

int32 BString::FindLast(const char* string) const
{
	if (string == nullptr)
		return B_BAD_VALUE;
	return to_offset(fData.rfind(string));
}

int32 BString::FindLast(const char* string, int32 beforeOffset) const
{
	if (string == nullptr)
		return B_BAD_VALUE;
	if (beforeOffset < 0)
		return B_ERROR;
	// beforeOffset is the last offset at which a match may start, and the match may run past it.
	// Looking for "abc" in "abcabc" gives 3 for an offset of 3, and 0 for an offset of 2.
	return to_offset(fData.rfind(string, static_cast<size_t>(beforeOffset)));
}

int32 BString::FindLast(char c) const
{
	return to_offset(fData.rfind(c));
}

int32 BString::FindLast(char c, int32 beforeOffset) const
{
	if (beforeOffset < 0)
		return B_ERROR;
	return to_offset(fData.rfind(c, static_cast<size_t>(beforeOffset)));
}

int32 BString::IFindFirst(const BString& string) const
{
	return to_offset(i_find(fData, string.fData, 0));
}

int32 BString::IFindFirst(const char* string) const
{
	return IFindFirst(string, 0);
}

int32 BString::IFindFirst(const char* string, int32 fromOffset) const
{
	if (string == nullptr)
		return B_BAD_VALUE;
	if (fromOffset < 0)
		return B_ERROR;
	return to_offset(i_find(fData, string, static_cast<size_t>(fromOffset)));
}

int32 BString::IFindLast(const char* string) const
{
	if (string == nullptr)
		return B_BAD_VALUE;
	std::string_view needle(string);
	if (needle.size() > fData.size())
		return B_ERROR;
	// Tries the last possible start first. The test comes before the decrement, so the body still
	// runs for 0 and the unsigned index does not wrap in use. With 5 bytes and a needle of 2, i
	// runs from 3 down to 0; an empty needle matches at the end.
	for (size_t i = fData.size() - needle.size() + 1; i-- > 0;) {
		if (i_compare_bytes(std::string_view(fData).substr(i, needle.size()), needle) == 0)
			return static_cast<int32>(i);
	}
	return B_ERROR;
}

BString& BString::ReplaceFirst(const char* replaceThis, const char* withThis)
{
	if (replaceThis == nullptr || *replaceThis == '\0')
		return *this;
	size_t at = fData.find(replaceThis);
	if (at != std::string::npos)
		fData.replace(at, strlen(replaceThis), withThis == nullptr ? "" : withThis);
	return *this;
}

BString& BString::ReplaceLast(const char* replaceThis, const char* withThis)
{
	if (replaceThis == nullptr || *replaceThis == '\0')
		return *this;
	size_t at = fData.rfind(replaceThis);
	if (at != std::string::npos)
		fData.replace(at, strlen(replaceThis), withThis == nullptr ? "" : withThis);
	return *this;
}

BString& BString::ReplaceAll(const char* replaceThis, const char* withThis, int32 fromOffset)
{
	// An empty replaceThis must be refused: it would match at every position without moving
	// forward, and the loop below would not end.
	if (replaceThis == nullptr || *replaceThis == '\0' || fromOffset < 0 || fromOffset > Length()) {
		return *this;
	}
	std::string_view from(replaceThis);
	std::string_view with(withThis == nullptr ? "" : withThis);
	// The result is built apart from fData, so both arguments may point into this string, and
	// replaced text is not searched again: turning "a" into "aa" in "aaa" gives six letters.
	// Everything before fromOffset is copied unchanged.
	std::string result(fData, 0, static_cast<size_t>(fromOffset));
	size_t position = static_cast<size_t>(fromOffset);
	while (true) {
		size_t at = fData.find(from, position);
		if (at == std::string::npos)
			break;
		result.append(fData, position, at - position);
		result.append(with);
		position = at + from.size();
	}
	// Copies what follows the last match, or everything from fromOffset on if there was none.
	result.append(fData, position, std::string::npos);
	fData = std::move(result);
	return *this;
}

BString& BString::ReplaceFirst(char replaceThis, char withThis)
{
	size_t at = fData.find(replaceThis);
	if (at != std::string::npos)
		fData[at] = withThis;
	return *this;
}

BString& BString::ReplaceAll(char replaceThis, char withThis, int32 fromOffset)
{
	if (fromOffset < 0)
		return *this;
	// An offset beyond the end runs no step, so just the negative one needs a test above.
	for (size_t i = static_cast<size_t>(fromOffset); i < fData.size(); i++) {
		if (fData[i] == replaceThis)
			fData[i] = withThis;
	}
	return *this;
}

BString& BString::ToLower()
{
	std::transform(fData.begin(), fData.end(), fData.begin(), ascii_lower);
	return *this;
}

BString& BString::ToUpper()
{
	std::transform(fData.begin(), fData.end(), fData.begin(), ascii_upper);
	return *this;
}

void BString::Reserve(int32 length)
{
	if (length > 0)
		fData.reserve(static_cast<size_t>(length));
}

// Grows the text with NUL bytes to give maxLength writable bytes, and does not shrink it for a
// smaller value. Until UnlockBuffer is called, Length() includes that padding. The pointer holds
// until the string is next changed by another call that moves or ends its buffer.
char* BString::LockBuffer(int32 maxLength)
{
	if (maxLength > Length())
		fData.resize(static_cast<size_t>(maxLength));
	fBufferLocked = true;
	return fData.data();
}

BString& BString::UnlockBuffer(int32 length)
{
	if (!fBufferLocked)
		return *this;
	fBufferLocked = false;
	// A negative length means up to the first NUL; any other is capped at the buffer's size. After
	// LockBuffer(10) on an empty string and writing "hello", UnlockBuffer(-1) leaves 5 bytes, the
	// padding gone.
	size_t newLength = length < 0 ? strnlen(fData.data(), fData.size())
								  : std::min(static_cast<size_t>(length), fData.size());
	fData.resize(newLength);
	return *this;
}

BString& BString::operator<<(const char* string)
{
	return *this += string;
}

BString& BString::operator<<(const BString& string)
{
	return *this += string;
}

BString& BString::operator<<(char c)
{
	return *this += c;
}

BString& BString::operator<<(int value)
{
	fData += std::to_string(value);
	return *this;
}

BString& BString::operator<<(unsigned int value)
{
	fData += std::to_string(value);
	return *this;
}

BString& BString::operator<<(long value)
{
	fData += std::to_string(value);
	return *this;
}

BString& BString::operator<<(unsigned long value)
{
	fData += std::to_string(value);
	return *this;
}

BString& BString::operator<<(long long value)
{
	fData += std::to_string(value);
	return *this;
}

BString& BString::operator<<(unsigned long long value)
{
	fData += std::to_string(value);
	return *this;
}

BString& BString::operator<<(float value)
{
	return *this << static_cast<double>(value);
}

BString& BString::operator<<(double value)
{
	// The first call just measures, since a large double can need over 300 digits. The second
	// writes into the string itself, with one extra byte for snprintf's NUL that the final resize
	// cuts off. 3.14159 is appended as "3.14", given a locale with a decimal point.
	int length = snprintf(nullptr, 0, "%.2f", value);
	if (length <= 0)
		return *this;
	size_t oldLength = fData.size();
	fData.resize(oldLength + static_cast<size_t>(length) + 1);
	snprintf(fData.data() + oldLength, static_cast<size_t>(length) + 1, "%.2f", value);
	fData.resize(oldLength + static_cast<size_t>(length));
	return *this;
}

bool operator==(const char* a, const BString& b)
{
	return b == a;
}

bool operator!=(const char* a, const BString& b)
{
	return b != a;
}

bool operator<(const char* a, const BString& b)
{
	// Swapping the operands turns the comparison round, so the member operator of BString can do
	// the work.
	return b > a;
}

BString operator+(const BString& a, const BString& b)
{
	// Works on a copy, so neither operand changes; a null b adds nothing.
	BString result(a);
	result += b;
	return result;
}

BString operator+(const BString& a, const char* b)
{
	BString result(a);
	result += b;
	return result;
}

BString operator+(const char* a, const BString& b)
{
	BString result(a);
	result += b;
	return result;
}

int Compare(const BString& a, const BString& b)
{
	return a.Compare(b);
}

int ICompare(const BString& a, const BString& b)
{
	return a.ICompare(b);
}
