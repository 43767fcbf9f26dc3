/*
 * The add-on file is also a program. Executing it, the kernel hands the file
 * to the dynamic loader named in .interp, which maps its libraries and jumps
 * to the entry point given at link time: songtrail_program_entry. The C
 * library's start-up code is not involved, so the add-on's own static
 * constructors do not run here; main needs none of them (its descriptor and
 * record classes matter only when a host loads the add-on).
 */

#include <stdlib.h>

int main(int argc, char** argv);

const char songtrail_interp[] __attribute__((section(".interp"), used)) = SONGTRAIL_INTERP;

#if !defined(__x86_64__)
#error "songtrail_program_entry reads the x86-64 process start-up stack"
#endif

__attribute__((noreturn, used)) static void songtrail_program_start(long* stack)
{
	exit(main((int)stack[0], (char**)(stack + 1)));
}

/* The loader jumps here with the stack pointer on argc, argv just above it,
 * and the stack aligned for a start routine rather than for a called
 * function: hand the start of that block on, on a realigned stack. */
__attribute__((naked, noreturn, used)) void songtrail_program_entry(void)
{
	__asm__("mov %rsp, %rdi\n\t"
			"and $-16, %rsp\n\t"
			"call songtrail_program_start\n\t"
			"hlt");
}
