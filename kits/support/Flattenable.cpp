/*
 * Accepts a type code only when it equals the object's own TypeCode().
 */
#include <support/Flattenable.h>

bool BFlattenable::AllowsTypeCode(type_code code) const
{
	return code == TypeCode();
}
