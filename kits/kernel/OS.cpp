/*
 * Answers with a constant zero; no sensor or other state is read.
 */
#include <kernel/OS.h>

double is_computer_on_fire()
{
	return 0.0;
}
