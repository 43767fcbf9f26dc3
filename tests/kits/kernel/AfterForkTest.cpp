/*
 * Forks once to check that a registered hook runs in the child only, after the fork generation has
 * gone up. The hook leaves its results in atomics, of which the child has its own copy after the
 * fork. The child judges them and reports through its exit status, while the parent checks that
 * its own copy is unchanged.
 */
#include <private/kernel/AfterFork.h>

#include <gtest/gtest.h>

#include <atomic>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::atomic<int> sHookRuns{0};
std::atomic<uint32> sGenerationSeenByHook{0};

void count_run()
{
	sGenerationSeenByHook.store(BPrivate::fork_generation());
	sHookRuns.fetch_add(1);
}

// A registered hook runs once in each child, after the fork count went up,
// and never in the parent.
TEST(AfterForkTest, RegisteredHookRunsInTheChildAfterTheCount)
{
	EXPECT_EQ(BPrivate::register_after_fork(nullptr), B_BAD_VALUE);
	ASSERT_EQ(BPrivate::register_after_fork(count_run), B_OK);
	uint32 parentGeneration = BPrivate::fork_generation();

	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		bool ranOnce = sHookRuns.load() == 1;
		bool counted = BPrivate::fork_generation() == parentGeneration + 1
			&& sGenerationSeenByHook.load() == parentGeneration + 1;
		// _exit() ends the child without running the exit handlers and stream flushes it inherited
		// from the parent.
		_exit(!ranOnce ? 1 : !counted ? 2 : 0);
	}
	int childStatus = 0;
	ASSERT_EQ(waitpid(child, &childStatus, 0), child);
	ASSERT_TRUE(WIFEXITED(childStatus));
	EXPECT_EQ(WEXITSTATUS(childStatus), 0)
		<< "1: the hook did not run once; 2: the count was not up";
	EXPECT_EQ(sHookRuns.load(), 0);
	EXPECT_EQ(BPrivate::fork_generation(), parentGeneration);
}

} // namespace
