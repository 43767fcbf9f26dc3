/*
 * The add-on file is also a program. Executing it, the kernel hands the file
 * to the dynamic loader named in .interp, which maps its libraries and jumps
 * to the entry point given at link time: songtrail_program_entry. The C
 * library's start-up code is not involved, so the add-on's own static
 * constructors do not run here; main needs none of them (its descriptor and
 * record classes matter only when a host loads the add-on).
 */

#include <stdlib.h>

int main(void);

const char songtrail_interp[] __attribute__((section(".interp"), used)) = SONGTRAIL_INTERP;

/* The loader enters with the stack aligned for a start routine, not for a
 * called function: realign it before anything else runs. */
__attribute__((force_align_arg_pointer, noreturn, used)) void songtrail_program_entry(void)
{
	exit(main());
}
