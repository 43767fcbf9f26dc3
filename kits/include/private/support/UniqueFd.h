#pragma once

// UniqueFd: the one owner of a file descriptor, closed when the owner goes.
//
// Thread rule: one UniqueFd belongs to one owner at a time; moving it hands
// the descriptor on.

namespace BPrivate {

class UniqueFd {
public:
	UniqueFd() = default;
	explicit UniqueFd(int fd)
		: fFd(fd)
	{
	}
	~UniqueFd() { Reset(); }
	UniqueFd(UniqueFd&& other) noexcept
		: fFd(other.Release())
	{
	}
	UniqueFd& operator=(UniqueFd&& other) noexcept;
	UniqueFd(const UniqueFd&) = delete;
	UniqueFd& operator=(const UniqueFd&) = delete;

	int Get() const { return fFd; }
	bool IsValid() const { return fFd >= 0; }
	// Gives the descriptor up without closing it.
	int Release();
	// Closes the descriptor held, if any, and takes `fd`.
	void Reset(int fd = -1);
	// Closes the descriptor and says how it went: a write-back error of a
	// file can first show here. 0, or the errno of close().
	int Close();

private:
	int fFd = -1;
};

} // namespace BPrivate
