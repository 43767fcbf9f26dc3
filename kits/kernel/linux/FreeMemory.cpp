/*
 * Asks the C library to return unused heap memory to the system.
 */
#include <private/kernel/FreeMemory.h>

#include <malloc.h>

namespace BPrivate {

void release_free_memory()
{
	malloc_trim(0);
}

} // namespace BPrivate
