/*
 * Checks the translation of errno values into status codes and the text for each status. Positive
 * and negative errno values must give the same code, and an errno without a code of its own still
 * becomes a negative status.
 */
#include <support/SupportDefs.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

TEST(ErrorsTest, ErrnoValuesMapToTheirStatusCodes)
{
	// ENODATA, with which Linux reports a missing attribute, shares B_ENTRY_NOT_FOUND with ENOENT.
	struct Case {
		int error;
		status_t status;
	} cases[] = {
		{0, B_OK},
		{ENOENT, B_ENTRY_NOT_FOUND},
		{-ENOENT, B_ENTRY_NOT_FOUND},
		{ENOMEM, B_NO_MEMORY},
		{EACCES, B_PERMISSION_DENIED},
		{EINVAL, B_BAD_VALUE},
		{ETIMEDOUT, B_TIMED_OUT},
		{EAGAIN, B_WOULD_BLOCK},
		{EEXIST, B_FILE_EXISTS},
		{ENOTDIR, B_NOT_A_DIRECTORY},
		{ENOSPC, B_DEVICE_FULL},
		{EPIPE, B_BUSTED_PIPE},
		{ENODATA, B_ENTRY_NOT_FOUND},
		{ENOTSUP, B_UNSUPPORTED},
	};
	for (const Case& c : cases)
		EXPECT_EQ(status_from_errno(c.error), c.status) << "errno " << c.error;
}

TEST(ErrorsTest, UnmappedErrnoStaysAnErrorWithItsOwnText)
{
	// The original errno must remain recoverable from the status, since strerror_status has to
	// give the system's text for it.
	status_t status = status_from_errno(ECONNREFUSED);
	EXPECT_LT(status, 0);
	EXPECT_STREQ(strerror_status(status), strerror(ECONNREFUSED));
}

TEST(ErrorsTest, EveryStatusHasAText)
{
	status_t known[] = {B_OK, B_ERROR, B_NO_INIT, B_BAD_VALUE, B_BAD_INDEX, B_BAD_TYPE,
		B_NAME_NOT_FOUND, B_TIMED_OUT, B_BAD_PORT_ID, B_BAD_SCRIPT_SYNTAX, B_ENTRY_NOT_FOUND,
		B_NOT_A_MESSAGE, B_UNSUPPORTED};
	for (status_t status : known) {
		ASSERT_NE(strerror_status(status), nullptr);
		EXPECT_STRNE(strerror_status(status), "Unknown error") << status;
	}
	EXPECT_STREQ(strerror_status(12345), "Unknown error");
}

} // namespace
